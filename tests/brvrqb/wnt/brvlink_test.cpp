/* Tests of the broker link, in process: the listeners and the reply for a request, the socket form (socket
 * file, stale files, time limit, request bound, refused exchanges) and the inherited-descriptor form with its
 * watcher. The test plays the broker on another thread. */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "brvlink.h"
#include "ntagent.h"
#include "util/log.h"
#include "util/shutdown.h"

namespace {

/* Collects what is logged while it lives. No sink is opened, so the lines go raw to standard error, which is
 * captured: the logger stays as the other tests of this executable expect it (no sink ever opened). */
struct LogCapture {
    // gtest hands out a capture once, and asking for it ends the capture. The flag lets all() be
    // called again, and lets the destructor call it, without asking a second time.
    bool done = false;
    std::string text;

    LogCapture() { ::testing::internal::CaptureStderr(); }
    // Ends the capture even when a test never looked at the log. gtest allows one standard error
    // capture at a time, so the next LogCapture in a loop over cases could not start otherwise.
    ~LogCapture() { all(); }
    const std::string &all()
    {
        // The first call fixes the text: what is logged later is no longer collected. Tests with
        // an agent thread therefore join it before they look.
        if (!done) {
            text = ::testing::internal::GetCapturedStderr();
            done = true;
        }
        return text;
    }
    /* True when a line starts with start. */
    bool has(const std::string &start)
    {
        const std::string &t = all();
        // Steps from line start to line start, so a match in the middle of a line does not count.
        // A last line shorter than start compares unequal, without an error.
        for (size_t at = 0; at < t.size();) {
            if (t.compare(at, start.size(), start) == 0)
                return true;
            size_t nl = t.find('\n', at);
            if (nl == std::string::npos)
                break;
            at = nl + 1;
        }
        return false;
    }
};

// The link runs in this process, so the address it puts in front of its reply must print the same
// as the one formatted here.
std::string signal_text()
{
    char buf[32];
    snprintf(buf, sizeof buf, "%p", reinterpret_cast<void *>(&agent_signal));
    return buf;
}

/* The ports after the address of a reply; false when the reply does not start with the address. */
bool reply_ports(const std::string &reply, std::vector<unsigned> *ports)
{
    // After the address each port follows a comma: the tail ",40001,40002" gives 40001 and 40002.
    // A reply that is the address alone is good too and leaves the list empty.
    std::string head = signal_text();
    if (reply.compare(0, head.size(), head) != 0)
        return false;
    ports->clear();
    size_t at = head.size();
    while (at < reply.size()) {
        if (reply[at] != ',')
            return false;
        size_t end;
        // end counts the digits read after the comma. For ",40001" it is 5, so at moves on by 6,
        // to the next comma or the end. Text that is no number makes stoul throw, which fails the
        // test.
        unsigned long v = std::stoul(reply.substr(at + 1), &end);
        ports->push_back(static_cast<unsigned>(v));
        at += 1 + end;
    }
    return true;
}

// The kernel completes a connect as soon as the port is listening, so this proves a listener
// without anything having to accept the connection.
bool tcp_port_open(unsigned port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) == 0;
    close(fd);
    return ok;
}

TEST(BrokerInstall, RequestItemsAndReply)
{
    // Blanks and tabs around an item are dropped, and names are compared with case. An empty
    // request is good and installs nothing, but a comma makes an item of whatever follows it, so
    // "tcp," fails on an empty name. The number of ports is checked for the good requests.
    struct Case {
        const char *request;
        uint32_t ok;
        size_t ports;
        const char *failure; /* the log line's start when it fails */
    } cases[] = {
        {"tcp", 1, 1, nullptr},
        {" tcp ,\ttcp ", 1, 2, nullptr},
        {"", 1, 0, nullptr},
        {"tcp,tcp,tcp,tcp,tcp,tcp,tcp,tcp,tcp,tcp,tcp,tcp,tcp,tcp,tcp", 1, 15, nullptr}, /* 59 bytes */
        {"tcp,ipx", 0, 0, "unable to install ipx protocol ("},
        {"TCP", 0, 0, "unable to install TCP protocol ("},
        {"tcp,", 0, 0, "unable to install  protocol ("},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        LogCapture log;
        char reply[BROKER_REPLY_MAX];
        ASSERT_EQ(brvlink_install(c.request, reply, sizeof reply), c.ok) << log.all();
        if (!c.ok) {
            EXPECT_TRUE(log.has(c.failure)) << log.all();
            continue;
        }
        std::vector<unsigned> ports;
        ASSERT_TRUE(reply_ports(reply, &ports)) << reply;
        ASSERT_EQ(ports.size(), c.ports) << reply;
        for (size_t i = 0; i < ports.size(); i++) {
            EXPECT_TRUE(tcp_port_open(ports[i])) << ports[i];
            // Two items of the same protocol must give two listeners, not the same port twice.
            for (size_t k = 0; k < i; k++)
                EXPECT_NE(ports[i], ports[k]);
        }
        // The longest case has 15 * 3 letters and 14 commas, 59 bytes, just under the 60 a request
        // may have. Its 15 ports must still fit the reply buffer together with the NUL.
        EXPECT_LT(strlen(reply) + 1, static_cast<size_t>(BROKER_REPLY_MAX));
    }
}

TEST(BrokerInstall, ReplyThatWouldNotFitFails)
{
    LogCapture log;
    // With an address of 8 characters and ports of five digits, one port needs 8 + 6 + 1 = 15
    // bytes and two need 21. The failure is logged as EMSGSIZE under the protocol that was being
    // added.
    char reply[20]; /* room for the address, not for two ports */
    EXPECT_EQ(brvlink_install("tcp,tcp,tcp", reply, sizeof reply), 0u);
    EXPECT_TRUE(log.has("unable to install tcp protocol (" + std::to_string(EMSGSIZE) + ")")) << log.all();
    // Even after the failure the buffer must hold a terminated string.
    EXPECT_LT(strlen(reply), sizeof reply);
}

/* A fresh temporary directory as TMPDIR, the socket form, and a broker on a thread of its own. */
struct SocketForm : ::testing::Test {
    std::string dir, path, saved_tmpdir;
    bool had_tmpdir = false;
    // Stays -1 until broker_connect has returned on the agent thread, so a missing result cannot
    // pass for 0 or 1.
    std::atomic<int> result{-1};
    std::thread agent;

    void SetUp() override
    {
        char tmpl[] = "/tmp/brvlinkXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // The old value is copied before setenv, which may make the pointer from getenv invalid.
        const char *t = getenv("TMPDIR");
        had_tmpdir = t != nullptr;
        if (had_tmpdir)
            saved_tmpdir = t;
        setenv("TMPDIR", dir.c_str(), 1);
        // Must follow the link's own naming rule, TMPDIR, "/brvagent" and the process id, or the
        // waits below would look for a file that never comes.
        path = dir + "/brvagent" + std::to_string(getpid());
        platform_mode = 0;
        // Long enough that a slow machine does not run into it. A test about the time limit sets a
        // short one itself.
        broker_set_timeout(20000);
    }
    void TearDown() override
    {
        // A test that stopped at a failed ASSERT leaves its thread running. It is joined before
        // TMPDIR and the time limit change under it, and because destroying a joinable std::thread
        // ends the process.
        if (agent.joinable())
            agent.join();
        broker_set_timeout(BROKER_TIMEOUT_MS);
        if (had_tmpdir)
            setenv("TMPDIR", saved_tmpdir.c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void start() { agent = std::thread([this] { result = static_cast<int>(broker_connect()); }); }
    int finish()
    {
        // After the join the thread object is empty, so TearDown skips it and start() can be used
        // again for the next case.
        agent.join();
        return result;
    }
    /* Waits for the agent's socket to appear (the test's own time limit guards against a hang). */
    void wait_for_socket()
    {
        struct stat st;
        // lstat does not follow links, so a symbolic link at the path does not count as the
        // socket. A stale socket file does count; connect_broker then goes on trying until the
        // agent has put its own in place.
        while (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    int connect_broker()
    {
        wait_for_socket();
        // This socket type keeps message bounds: one send arrives as one message, and one recv
        // returns a whole reply.
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        struct sockaddr_un sun = {};
        sun.sun_family = AF_UNIX;
        strcpy(sun.sun_path, path.c_str());
        while (connect(fd, reinterpret_cast<struct sockaddr *>(&sun), sizeof sun) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); /* bound but not listening yet */
        return fd;
    }
    bool exists() const
    {
        struct stat st;
        // Looks at the name itself, so a symbolic link counts as existing whatever it points to.
        return lstat(path.c_str(), &st) == 0;
    }
};

TEST_F(SocketForm, ExchangeThroughAPrivateSocket)
{
    LogCapture log;
    start();
    wait_for_socket();
    struct stat st;
    // The mode is read before the exchange, since the file is gone once the agent has finished.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u); /* only the agent's user may connect */
    int fd = connect_broker();
    ASSERT_EQ(send(fd, "tcp", 3, 0), 3);
    char reply[256];
    ssize_t n = recv(fd, reply, sizeof reply, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(reply[n - 1], '\0'); /* sent with its NUL, as one message */
    EXPECT_EQ(strlen(reply) + 1, static_cast<size_t>(n));
    std::vector<unsigned> ports;
    EXPECT_TRUE(reply_ports(reply, &ports)) << reply;
    EXPECT_EQ(ports.size(), 1u);
    EXPECT_EQ(recv(fd, reply, sizeof reply, 0), 0); /* then the agent closes its end */
    close(fd);
    EXPECT_EQ(finish(), 1) << log.all();
    EXPECT_FALSE(exists());
}

TEST_F(SocketForm, RequestTextEndsAtItsNul)
{
    start();
    int fd = connect_broker();
    // The array has 8 bytes: "tcp", a NUL, "ipx" and the closing NUL. Had the link read past the
    // first NUL, the unknown protocol would have failed the request. One port and status 1 show
    // that it stopped there.
    const char request[] = "tcp\0ipx";
    ASSERT_EQ(send(fd, request, sizeof request, 0), static_cast<ssize_t>(sizeof request));
    char reply[256];
    ASSERT_GT(recv(fd, reply, sizeof reply, 0), 0);
    std::vector<unsigned> ports;
    EXPECT_TRUE(reply_ports(reply, &ports));
    EXPECT_EQ(ports.size(), 1u);
    close(fd);
    EXPECT_EQ(finish(), 1);
}

TEST_F(SocketForm, StaleSocketIsReplaced)
{
    int old = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    struct sockaddr_un sun = {};
    sun.sun_family = AF_UNIX;
    strcpy(sun.sun_path, path.c_str());
    ASSERT_EQ(bind(old, reinterpret_cast<struct sockaddr *>(&sun), sizeof sun), 0);
    close(old); /* the file stays: a stale socket */
    start();
    int fd = connect_broker();
    // Sends a message of no bytes, which the link must tell apart from a broker that has closed
    // its end: the first is answered, the second is an error.
    ASSERT_EQ(send(fd, "", 0, 0), 0);
    char reply[256];
    ASSERT_GT(recv(fd, reply, sizeof reply, 0), 0);
    EXPECT_EQ(std::string(reply), signal_text()); /* an empty request: the address alone */
    close(fd);
    EXPECT_EQ(finish(), 1);
}

TEST_F(SocketForm, AnythingButASocketIsLeftAlone)
{
    std::string target = dir + "/target";
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "symbolic link" : "regular file");
        FILE *f = fopen(target.c_str(), "w");
        fputs("keep", f);
        fclose(f);
        // The first round moves the file itself to the socket's path, the second leaves it at
        // target and puts a link there. The later stat follows the link, so in both rounds it
        // looks at the file with the four bytes "keep".
        ASSERT_EQ(link ? symlink(target.c_str(), path.c_str()) : rename(target.c_str(), path.c_str()), 0);
        LogCapture log;
        // Called without a second thread, because it has to fail before it waits for a broker.
        EXPECT_EQ(broker_connect(), 0u);
        EXPECT_TRUE(log.has("unable to create a named pipe")) << log.all();
        EXPECT_TRUE(exists());
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0); /* the file, or the link's target, is untouched */
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 4);
        // Frees the name for the next round, whose symlink call would otherwise fail.
        unlink(path.c_str());
    }
}

TEST_F(SocketForm, PathTooLongForASocket)
{
    // 101 characters of directory and 14 of "/brvagent12345" make 115, more than the 108 bytes of
    // a Linux socket address. The output buffer has 256, so the -1 comes from the socket's limit
    // and not from the buffer.
    std::string deep = "/" + std::string(100, 'd');
    setenv("TMPDIR", deep.c_str(), 1);
    char out[256];
    EXPECT_EQ(brvlink_socket_path(out, sizeof out, 12345), -1);
    LogCapture log;
    EXPECT_EQ(broker_connect(), 0u);
    EXPECT_TRUE(log.has("unable to create a named pipe")) << log.all();
}

TEST_F(SocketForm, SocketPathFromTheTemporaryDirectory)
{
    // A slash at the end of TMPDIR is not doubled, and a directory that is not absolute is passed
    // over for /tmp.
    struct Case {
        const char *tmpdir;
        const char *path;
    } cases[] = {
        {"/var/tmp", "/var/tmp/brvagent812"},
        {"/var/tmp/", "/var/tmp/brvagent812"},
        {"relative", "/tmp/brvagent812"},
    };
    for (const Case &c : cases) {
        setenv("TMPDIR", c.tmpdir, 1);
        char out[128];
        ASSERT_EQ(brvlink_socket_path(out, sizeof out, 812), 0);
        EXPECT_STREQ(out, c.path);
    }
}

TEST_F(SocketForm, BrokerThatNeverConnects)
{
    // No broker comes, so the call returns on this thread after about 50 ms. The socket file must
    // go on this way out too.
    broker_set_timeout(50);
    LogCapture log;
    EXPECT_EQ(broker_connect(), 0u);
    EXPECT_TRUE(log.has("Broker communication failed (" + std::to_string(ETIMEDOUT) + ")")) << log.all();
    EXPECT_FALSE(exists());
}

TEST_F(SocketForm, RefusedExchanges)
{
    // 61 bytes is the first length over the limit. err is the errno value that the log line shows
    // in parentheses.
    struct Case {
        const char *what;
        std::string request; /* sent as one message; empty with close_first */
        bool close_first;
        int err;
    } cases[] = {
        {"request over 60 bytes", std::string(61, 'x'), false, EMSGSIZE},
        {"broker gone before the reply", "", true, EPIPE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        start();
        int fd = connect_broker();
        if (c.close_first)
            close(fd);
        else
            ASSERT_EQ(send(fd, c.request.data(), c.request.size(), 0), static_cast<ssize_t>(c.request.size()));
        // Joined before the log is read, as the agent thread may still be writing its failure
        // line.
        EXPECT_EQ(finish(), 0);
        EXPECT_TRUE(log.has("Broker communication failed (" + std::to_string(c.err) + ")")) << log.all();
        EXPECT_FALSE(exists());
        if (!c.close_first) {
            char buf[8];
            EXPECT_EQ(recv(fd, buf, sizeof buf, 0), 0); /* no reply */
            close(fd);
        }
    }
}

/* The inherited-descriptor form; the exit hook keeps the process alive when the watcher fires. */
std::atomic<int> hook_calls{0};
// Set before hook_calls is raised, so a test that has seen the count also finds the signal that
// belongs to it.
std::atomic<uint32_t> hook_signal{0};
// The result 1 asks the stop not to end the process; without it the watcher would take the test
// program down.
int32_t keep_running(uint32_t signal)
{
    hook_signal = signal;
    hook_calls++;
    return 1;
}

struct InheritedForm : ::testing::Test {
    // Three pipes, with index 0 to read and 1 to write. The broker writes requests to req[1],
    // reads replies from rep[0] and holds watch[1] open for as long as it lives; the agent gets
    // the other ends.
    int req[2], rep[2], watch[2];
    // internal points into this array, so it has to last until TearDown clears the pointer.
    char value[64];

    void SetUp() override
    {
        ASSERT_EQ(pipe(req), 0);
        ASSERT_EQ(pipe(rep), 0);
        ASSERT_EQ(pipe(watch), 0);
        // Descriptors travel as pointer values in hexadecimal: 5, 8 and 9 become "0x5,0x8,0x9".
        // The order is request, reply, watch.
        snprintf(value, sizeof value, "%p,%p,%p", reinterpret_cast<void *>(static_cast<intptr_t>(req[0])),
                 reinterpret_cast<void *>(static_cast<intptr_t>(rep[1])),
                 reinterpret_cast<void *>(static_cast<intptr_t>(watch[0])));
        internal = value;
        platform_mode = 1;
        broker_set_timeout(20000);
        hook_calls = 0;
        hook_signal = 0;
        // In place before a test connects, because a watcher may fire from then on.
        agent_exit_hook.store(keep_running);
    }
    void TearDown() override
    {
        agent_exit_hook.store(nullptr);
        internal = nullptr;
        platform_mode = 0;
        broker_set_timeout(BROKER_TIMEOUT_MS);
        // A test sets an end to -1 once it is closed, since its number may have been given to
        // another open file by now.
        for (int fd : {req[0], req[1], rep[0], rep[1], watch[0], watch[1]})
            close(fd); /* some are closed already: EBADF is fine */
    }
    void wait_hook(int calls)
    {
        // The watcher runs on a thread of its own, so the call comes some time after the pipe is
        // closed.
        while (hook_calls.load() < calls)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
};

TEST_F(InheritedForm, ExchangeThenWatchTheBroker)
{
    // Both directions fit in the pipes' buffers, so the broker's part can be played before and
    // after the call on one thread. req[1] stays open: the link must answer without waiting for
    // the end of the request pipe.
    ASSERT_EQ(write(req[1], "tcp", 3), 3);
    LogCapture log;
    ASSERT_EQ(broker_connect(), 1u) << log.all();
    rep[1] = -1; /* closed by the link after the reply */
    std::string reply;
    char buf[64];
    ssize_t n;
    // Ends when the last write end is closed, so the loop also proves that the link closed its
    // reply descriptor.
    while ((n = read(rep[0], buf, sizeof buf)) > 0)
        reply.append(buf, static_cast<size_t>(n));
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.back(), '\0');
    reply.pop_back();
    std::vector<unsigned> ports;
    EXPECT_TRUE(reply_ports(reply, &ports)) << reply;
    EXPECT_EQ(ports.size(), 1u);
    EXPECT_NE(fcntl(req[0], F_GETFD), -1); /* the read descriptor stays open */

    EXPECT_EQ(hook_calls.load(), 0);
    // Closing the last write end is how the agent learns that the broker is gone. The hook then
    // gets 15, the terminate signal.
    close(watch[1]);
    watch[1] = -1;
    wait_hook(1);
    EXPECT_EQ(hook_signal.load(), 15u);
}

TEST_F(InheritedForm, BadValuesFail)
{
    // A value that does not give three items is EINVAL. Three items that parse but name no open
    // descriptor, -1 among them, are EBADF.
    struct Case {
        const char *value;
        int err;
    } cases[] = {
        {"", EINVAL},
        {"nothing", EINVAL},
        {"0x3,0x4", EINVAL},
        {"-1,0x4,0x5", EBADF},
        {"0x3fff,0x3ffe,0x3ffd", EBADF}, /* not open */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        internal = const_cast<char *>(c.value);
        LogCapture log;
        EXPECT_EQ(broker_connect(), 0u);
        EXPECT_TRUE(log.has("Broker communication failed (" + std::to_string(c.err) + ")")) << log.all();
    }
}

TEST_F(InheritedForm, RequestOver60BytesIsRefused)
{
    // A pipe keeps no message bounds, so the excess shows only as bytes beyond the 60th. The text
    // starts with a good item, so installing before checking the length would leave a listener
    // behind.
    std::string request = "tcp," + std::string(57, ' ') + "x"; /* 62 bytes */
    ASSERT_EQ(write(req[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
    LogCapture log;
    EXPECT_EQ(broker_connect(), 0u);
    EXPECT_TRUE(log.has("Broker communication failed (" + std::to_string(EMSGSIZE) + ")")) << log.all();
    EXPECT_FALSE(log.has("unable to install")) << "nothing of it was installed";
}

TEST_F(InheritedForm, BrokerClosedBeforeTheRequest)
{
    // The link reads an end of file in place of a request and reports it as EPIPE, as in the
    // socket form.
    close(req[1]);
    req[1] = -1;
    LogCapture log;
    EXPECT_EQ(broker_connect(), 0u);
    EXPECT_TRUE(log.has("Broker communication failed (" + std::to_string(EPIPE) + ")")) << log.all();
}

TEST_F(InheritedForm, WatcherIgnoresDataAndStopsAtTheEnd)
{
    // Runs the watcher directly, without an exchange, so its return can be seen with join.
    std::thread t([this] { broker_watch(watch[0]); });
    ASSERT_EQ(write(watch[1], "x", 1), 1);
    // Gives the watcher time to read the byte, so that a wrong call of the hook would show here.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(hook_calls.load(), 0);
    close(watch[1]);
    watch[1] = -1;
    t.join(); /* the watcher returns once the hook kept the agent running */
    EXPECT_EQ(hook_calls.load(), 1);
    EXPECT_EQ(hook_signal.load(), 15u);

    broker_watch(0x3fff); /* a descriptor that is not open: the watcher just ends */
    EXPECT_EQ(hook_calls.load(), 1);
}

}  // namespace
