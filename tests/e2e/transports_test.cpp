/* The agent started through the broker's code with UDP, TCP and SPX listeners in several orders and mixes:
 * the reply lists a port (or IPX socket number) per item in request order, and every listener answers a
 * call; with DataEncryption on, SPX replies are scrambled like TCP ones and UDP replies are not. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "e2e_support.h"

namespace {

using namespace e2e;

// Each test starts an agent in a temporary directory of its own, takes the numbers from its reply
// and probes them with the helpers here. An SPX listener is reached through a Unix-domain socket
// file whose name is built from the socket number, so the path builder and the directory scan must
// agree on the prefix. SPX and TCP share one stream check that takes a connected descriptor, while
// UDP has its own because its datagrams carry no record header. The order matters: the agent must
// have replied before a path or port can be formed, and must have stopped before the directory is
// checked for leftovers.
std::string spx_path(const TempDir &dir, uint32_t socknum)
{
    // The number is padded to four hexadecimal digits, not cut to four: 0x2a gives brvspx.002a.
    // Even eight digits need only 16 bytes with the terminator.
    char name[32];
    snprintf(name, sizeof name, "brvspx.%04x", socknum);
    return dir.file(name);
}

int spx_connect(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un sun;
    memset(&sun, 0, sizeof sun);
    sun.sun_family = AF_UNIX;
    // The path must leave room for its terminator, which the copy below includes, so a path
    // exactly as long as sun_path is refused too.
    if (fd < 0 || path.size() >= sizeof sun.sun_path) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    memcpy(sun.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sun), sizeof sun) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* A call of procedure 0 over UDP: true when its reply (procedure unavailable, xid 9) came back in clear. */
bool udp_answered(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    std::string call = call_message(9, 300272, 2, 0);
    bool ok = false;
    if (sendto(fd, call.data(), call.size(), 0, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) ==
        static_cast<ssize_t>(call.size())) {
        struct pollfd p = {fd, POLLIN, 0};
        char buf[9000];
        // The wait is bounded, so a lost datagram makes the check fail after 20 seconds instead of
        // hanging the test.
        ssize_t got = poll(&p, 1, 20000) == 1 ? recv(fd, buf, sizeof buf, 0) : -1;
        std::string r = got > 0 ? std::string(buf, static_cast<size_t>(got)) : "";
        // The reply is six words, 24 bytes: xid 9, REPLY, MSG_ACCEPTED, two verifier words that
        // are not compared, and PROC_UNAVAIL at offset 20. A scrambled reply would not match these
        // values.
        ok = r.size() == 24 && word_at(r, 0) == 9 && word_at(r, 4) == 1 && word_at(r, 8) == 0 && word_at(r, 20) == 3;
    }
    close(fd);
    return ok;
}

/* A call of procedure 0 over a stream socket; the reply, or false. */
bool stream_answered(int fd, Reply *r)
{
    // A failed connect's -1 is accepted, so callers can pass the connect call directly. Otherwise
    // this function owns fd and closes it whatever the outcome.
    if (fd < 0)
        return false;
    bool ok = send_all(fd, record(call_message(7, 300272, 2, 0))) && read_reply(fd, r) && r->xid == 7 &&
              r->reply_stat == 0 && r->stat == 3;
    close(fd);
    return ok;
}

TEST(Transports, EveryRequestedListenerAnswersInRequestOrder)
{
    const char *requests[] = {"udp, tcp", "spx", "tcp,udp,spx", "spx , udp,spx"};
    for (const char *request : requests) {
        SCOPED_TRACE(request);
        TempDir dir;
        Agent agent;
        ASSERT_TRUE(agent.start(BRV_AGENT_EXE, {}, dir.path, {}, request)) << agent.error;
        std::vector<std::string> items;
        // Leading blanks are skipped and three characters kept, which also drops a trailing blank:
        // "spx , udp,spx" becomes spx, udp, spx.
        std::stringstream ss(request);
        std::string item;
        while (std::getline(ss, item, ','))
            items.push_back(item.substr(item.find_first_not_of(' '), 3));
        // The loop below indexes ports by item, so a differing count must end the test here.
        ASSERT_EQ(agent.ports.size(), items.size()) << agent.reply;
        for (size_t i = 0; i < items.size(); i++) {
            SCOPED_TRACE(items[i]);
            uint16_t port = static_cast<uint16_t>(agent.ports[i]);
            ASSERT_NE(port, 0);
            Reply r;
            if (items[i] == "udp") {
                EXPECT_TRUE(udp_answered(port));
            } else if (items[i] == "tcp") {
                EXPECT_TRUE(stream_answered(tcp_connect(port), &r));
            } else {
                struct stat st;
                ASSERT_EQ(lstat(spx_path(dir, port).c_str(), &st), 0) << "socket file of socket number " << port;
                EXPECT_TRUE(S_ISSOCK(st.st_mode));
                EXPECT_EQ(st.st_mode & 0777, 0600u);
                EXPECT_TRUE(stream_answered(spx_connect(spx_path(dir, port)), &r));
            }
        }
        EXPECT_EQ(agent.stop(), 0);
    }
}

TEST(Transports, ScramblingCoversTheStreamsOnly)
{
    TempDir dir;
    dir.write("brv.ini", "[Communications]\nDataEncryption=Yes\n");
    Agent agent;
    ASSERT_TRUE(agent.start(BRV_AGENT_EXE, {}, dir.path, {{"BRVCONFIG", dir.file("brv.ini")}}, "spx,tcp,udp"))
        << agent.error;
    ASSERT_EQ(agent.ports.size(), 3u);
    // Both connections are opened while the list is built, before the first call is sent.
    for (int fd : {spx_connect(spx_path(dir, agent.ports[0])), tcp_connect(static_cast<uint16_t>(agent.ports[1]))}) {
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, record(call_message(7, 300272, 2, 0))));
        Reply r;
        EXPECT_FALSE(read_reply(fd, &r));  /* a scrambled fragment is not read, its header kept */
        // The mask drops the length and keeps the top two bits. A clear 24-byte reply in one
        // fragment has the header 0x80000018, which has only the last-fragment bit and would fail
        // here.
        EXPECT_EQ(r.first_header & 0xC0000000u, 0xC0000000u);
        close(fd);
    }
    EXPECT_TRUE(udp_answered(static_cast<uint16_t>(agent.ports[2])));
    EXPECT_EQ(agent.stop(), 0);
}

/* The SPX socket files in dir. */
std::vector<std::string> spx_files(const TempDir &dir)
{
    std::vector<std::string> found;
    DIR *d = opendir(dir.path.c_str());
    // An unreadable directory gives the same empty list as one without socket files.
    if (d == nullptr)
        return found;
    while (struct dirent *e = readdir(d))
        if (strncmp(e->d_name, "brvspx.", 7) == 0)
            found.push_back(e->d_name);
    closedir(d);
    return found;
}

TEST(Transports, SpxSocketFilesGoWithTheAgent)
{
    const struct {
        const char *name;
        int sig;
        bool connected;  /* a client holds a connection open while the agent stops */
    } cases[] = {
        {"broker's stop", SIGTERM, false},
        {"broker's stop, client connected", SIGTERM, true},
        {"Ctrl+C", SIGINT, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Agent agent;
        ASSERT_TRUE(agent.start(BRV_AGENT_EXE, {}, dir.path, {}, "spx,tcp,spx")) << agent.error;
        ASSERT_EQ(agent.ports.size(), 3u) << agent.reply;
        // Finding both files first shows that the scan works, so the empty result after the stop
        // means they were removed.
        EXPECT_EQ(spx_files(dir).size(), 2u);
        int fd = c.connected ? spx_connect(spx_path(dir, agent.ports[0])) : -1;
        if (c.connected) {
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(send_all(fd, record(call_message(7, 300272, 2, 0))));
            Reply r;
            // Waiting for the reply makes sure the agent is already serving this connection when
            // it is told to stop, not merely holding it in the listen queue.
            ASSERT_TRUE(read_reply(fd, &r));
        }
        EXPECT_EQ(agent.stop(c.sig), 0);
        EXPECT_EQ(spx_files(dir), std::vector<std::string>{});
        // The client's end is closed only after the checks, so the connection stays open
        // throughout the agent's shutdown.
        if (fd >= 0)
            close(fd);
    }
}

}  // namespace
