/* Start-up through the broker: the reply, the port range from the settings file, the signal entry's
 * address, failed transports, a broker that never connects, a peer of another user, and the watched pipe of
 * the inherited-descriptor form. */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_support.h"

namespace {

using namespace e2e;

/* A port range of 20 ports that parallel tests are unlikely to share. */
uint32_t range_low()
{
    return 42000 + static_cast<uint32_t>(getpid() % 1000) * 20;
}

/* The broker program's child: the agent. */
pid_t child_of(pid_t pid)
{
    std::string s = slurp("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    return static_cast<pid_t>(atoi(s.c_str()));
}

/* The load address of an executable's image in a process: its first mapping at file offset 0. */
unsigned long image_base(pid_t pid, const std::string &exe)
{
    char real[PATH_MAX];
    if (realpath(exe.c_str(), real) == nullptr)
        return 0;
    std::string maps = slurp("/proc/" + std::to_string(pid) + "/maps");
    size_t at = 0;
    while (at < maps.size()) {
        size_t end = maps.find('\n', at);
        std::string line = maps.substr(at, end - at);
        unsigned long lo, off;
        char path[PATH_MAX] = "";
        if (sscanf(line.c_str(), "%lx-%*x %*s %lx %*s %*s %4095s", &lo, &off, path) == 3 && off == 0 &&
            strcmp(path, real) == 0)
            return lo;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return 0;
}

/* The offset of agent_signal in the executable's symbol table. */
unsigned long symbol_offset(const std::string &exe)
{
    std::string cmd = "nm '" + exe + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return 0;
    char line[512];
    unsigned long off = 0;
    while (fgets(line, sizeof line, p) != nullptr) {
        unsigned long v;
        char kind;
        char name[256];
        if (sscanf(line, "%lx %c %255s", &v, &kind, name) == 3 && strcmp(name, "_Z12agent_signalj") == 0)
            off = v;
    }
    pclose(p);
    return off;
}

bool call_answered(uint16_t port)
{
    int fd = tcp_connect(port);
    if (fd < 0)
        return false;
    Reply r;
    bool ok = send_all(fd, record(call_message(7, 300272, 2, 0))) && read_reply(fd, &r) && r.xid == 7 &&
              r.reply_stat == 0 && r.stat == 3;
    close(fd);
    return ok;
}

/* The form of the link: "Socket" or "Inherited". */
class ThroughTheBroker : public ::testing::TestWithParam<std::string> {};

TEST_P(ThroughTheBroker, ReplyPortRangeServingAndStop)
{
    TempDir dir;
    uint32_t low = range_low();
    dir.write("brv.ini", "[protocol tcp]\nPortLow=" + std::to_string(low) + "\nPortHigh=" + std::to_string(low + 19) +
                             "\n");
    std::vector<std::string> argv = {BRV_BROKER_EXE};
    Env env = {{"TMPDIR", dir.path}, {"BRVCONFIG", dir.file("brv.ini")}};
    const char *exe = BRV_AGENT_EXE;
    if (GetParam() == "Inherited") {
        argv.push_back("-i");
        exe = BRV_AGENT_SEAMS_EXE;
        env.push_back({"BRV_SEAM_PLATFORM", "1"});
    }
    for (const char *a : {"-t", "tcp", exe, "+loglevel", "7", "+logfile"})
        argv.push_back(a);
    argv.push_back(dir.file("agent.log"));
    Process broker;
    ASSERT_TRUE(broker.start(argv, env));
    ASSERT_TRUE(broker.read_lines(2)) << broker.out << slurp(dir.file("agent.log"));
    std::vector<std::string> lines = broker.lines();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, std::regex("(0x[0-9a-f]+),([0-9]+)"))) << lines[0];
    uint32_t port = static_cast<uint32_t>(std::stoul(m[2]));
    EXPECT_GE(port, low);
    EXPECT_LE(port, low + 19);
    EXPECT_EQ(lines[1], "tcp " + std::string(m[2]));

    pid_t agent = child_of(broker.pid);
    ASSERT_GT(agent, 0);
    unsigned long base = image_base(agent, exe);
    ASSERT_NE(base, 0ul);
    EXPECT_EQ(std::stoul(m[1], nullptr, 16), base + symbol_offset(exe)) << "the reply names agent_signal";

    EXPECT_TRUE(call_answered(static_cast<uint16_t>(port)));
    ASSERT_EQ(kill(broker.pid, SIGINT), 0); /* Ctrl+C at the broker: the agent gets SIGTERM */
    EXPECT_EQ(broker.finish(), 0) << broker.err;
    std::string log = slurp(dir.file("agent.log"));
    EXPECT_NE(log.find("server shutting down"), std::string::npos) << log;
    EXPECT_EQ(log.find("<ctrl-C>"), std::string::npos) << "the agent saw the broker's SIGTERM, not a Ctrl+C";
    struct stat st;
    EXPECT_NE(lstat((dir.path + "/brvagent" + std::to_string(agent)).c_str(), &st), 0) << "socket path removed";
}

INSTANTIATE_TEST_SUITE_P(Forms, ThroughTheBroker, ::testing::Values("Socket", "Inherited"),
                         [](const auto &info) { return info.param; });

TEST(StartUp, UnknownTransportEndsTheAgent)
{
    TempDir dir;
    for (const char *list : {"ipx", "tcp, ipx", "Tcp"}) {
        SCOPED_TRACE(list);
        Process broker;
        ASSERT_TRUE(broker.start({BRV_BROKER_EXE, "-t", list, BRV_AGENT_EXE}, {{"TMPDIR", dir.path}}));
        EXPECT_EQ(broker.finish(), 1);
        std::string name = strchr(list, ',') != nullptr ? "ipx" : list;
        EXPECT_TRUE(std::regex_search(broker.err, std::regex("unable to install " + name + " protocol \\([0-9]+\\)\n")))
            << broker.err;
        EXPECT_EQ(broker.out, ""); /* no reply */
    }
}

TEST(StartUp, BrokerThatNeverConnects)
{
    TempDir dir;
    struct Case {
        const char *exe;
        Env env;
    } cases[] = {
        {BRV_AGENT_SEAMS_EXE, {{"TMPDIR", dir.path}, {"BRV_SEAM_BROKER_TIMEOUT_MS", "200"}}},
        {BRV_AGENT_EXE, {{"TMPDIR", dir.path}}}, /* the real limit of 10000 ms */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.exe);
        Process agent;
        ASSERT_TRUE(agent.start({c.exe, "+internal", "x"}, c.env));
        EXPECT_EQ(agent.finish(), 1);
        EXPECT_EQ(agent.err, "server starting\nBroker communication failed (" + std::to_string(ETIMEDOUT) +
                                 ")\nserver shutting down\n");
        EXPECT_EQ(system(("test -z \"$(ls -A '" + dir.path + "')\"").c_str()), 0) << "socket path removed";
    }
}

/* Connects to path as user 65534 in a child; the child's exit code is 0 when the agent closed the link
 * without a reply, else the errno of the failed step (or 100 for a reply). */
int connect_as_nobody(const std::string &path)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(99);
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        struct sockaddr_un sun = {};
        sun.sun_family = AF_UNIX;
        strncpy(sun.sun_path, path.c_str(), sizeof sun.sun_path - 1);
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&sun), sizeof sun) != 0)
            _exit(errno);
        if (send(fd, "tcp", 3, MSG_NOSIGNAL) != 3)
            _exit(errno == EPIPE || errno == ECONNRESET ? 0 : errno); /* the agent may close first */
        char buf[256];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        _exit(n > 0 ? 100 : 0); /* a reply would be a fault; the agent closing (0, EPIPE, ECONNRESET) is not */
    }
    int st;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

/* True once a Unix-domain socket bound at path listens (the accept-connections flag in /proc/net/unix). */
bool listening(const std::string &path)
{
    std::string table = slurp("/proc/net/unix");
    size_t at = 0;
    while (at < table.size()) {
        size_t end = table.find('\n', at);
        std::string line = table.substr(at, end == std::string::npos ? std::string::npos : end - at);
        unsigned flags;
        if (line.size() > path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0 &&
            sscanf(line.c_str(), "%*s %*s %*s %x", &flags) == 1 && (flags & 0x10000u) != 0)
            return true;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

TEST(StartUp, PeerOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0); /* the other user may reach the socket file */
    Process agent;
    ASSERT_TRUE(agent.start({BRV_AGENT_EXE, "+internal", "x"}, {{"TMPDIR", dir.path}}));
    std::string path = dir.path + "/brvagent" + std::to_string(agent.pid);
    for (int i = 0; i < 5000 && !listening(path); i++)
        usleep(2000);
    ASSERT_TRUE(listening(path)) << agent.err;

    /* The socket's mode keeps the other user out. */
    EXPECT_EQ(connect_as_nobody(path), EACCES);
    /* Past the mode, the peer's user id is checked: the exchange fails and no reply is sent. */
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    EXPECT_EQ(connect_as_nobody(path), 0);
    EXPECT_EQ(agent.finish(), 1);
    EXPECT_EQ(agent.err, "server starting\nBroker communication failed (" + std::to_string(EACCES) +
                             ")\nserver shutting down\n");
}

TEST(StartUp, InheritedFormStopsWhenTheBrokerGoes)
{
    TempDir dir;
    Agent agent;
    ASSERT_TRUE(agent.start(BRV_AGENT_SEAMS_EXE, {"+loglevel", "7", "+logfile", dir.file("agent.log")}, dir.path,
                            {{"BRV_SEAM_PLATFORM", "1"}}, "tcp , tcp", BROKER_FORM_INHERITED))
        << agent.error;
    ASSERT_EQ(agent.ports.size(), 2u);
    EXPECT_NE(agent.ports[0], agent.ports[1]);
    for (uint32_t port : agent.ports)
        EXPECT_TRUE(call_answered(static_cast<uint16_t>(port)));
    broker_release(&agent.child); /* the broker goes: its end of the watched pipe closes */
    EXPECT_EQ(agent.wait(), 0);
    std::string log = slurp(dir.file("agent.log"));
    EXPECT_NE(log.find("server shutting down"), std::string::npos) << log;
}

/* One call over UDP; true when a PROC_UNAVAIL reply with the call's xid comes back. */
bool udp_call_answered(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string call = call_message(0x55, 300272, 2, 0);
    bool ok = false;
    if (sendto(fd, call.data(), call.size(), 0, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) ==
        static_cast<ssize_t>(call.size())) {
        struct pollfd p = {fd, POLLIN, 0};
        unsigned char buf[512];
        if (poll(&p, 1, 20000) == 1) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            /* xid, REPLY, MSG_ACCEPTED, verifier AUTH_NONE of length 0, PROC_UNAVAIL */
            ok = n == 24 && buf[3] == 0x55 && buf[7] == 1 && buf[11] == 0 && buf[23] == 3;
        }
    }
    close(fd);
    return ok;
}

TEST(StartUp, PortsInRequestOrder)
{
    TempDir dir;
    Agent agent;
    ASSERT_TRUE(agent.start(BRV_AGENT_EXE, {}, dir.path, {}, "udp, tcp,spx,tcp")) << agent.error;
    ASSERT_EQ(agent.ports.size(), 4u) << agent.reply;
    EXPECT_TRUE(udp_call_answered(static_cast<uint16_t>(agent.ports[0])));
    EXPECT_TRUE(call_answered(static_cast<uint16_t>(agent.ports[1])));
    char spx[64];
    snprintf(spx, sizeof spx, "/brvspx.%04x", agent.ports[2]); /* the SPX stand-in's socket, by socket number */
    struct stat st;
    EXPECT_EQ(lstat((dir.path + spx).c_str(), &st), 0) << spx;
    EXPECT_TRUE(call_answered(static_cast<uint16_t>(agent.ports[3])));
    EXPECT_NE(agent.ports[1], agent.ports[3]);
    EXPECT_EQ(agent.stop(SIGTERM), 0);
}

TEST(StartUp, EmptyRequestGivesTheAddressAlone)
{
    TempDir dir;
    Agent agent;
    ASSERT_TRUE(agent.start(BRV_AGENT_EXE, {}, dir.path, {}, "")) << agent.error;
    EXPECT_TRUE(std::regex_match(agent.reply, std::regex("0x[0-9a-f]+"))) << agent.reply;
    EXPECT_EQ(agent.stop(SIGTERM), 0);
}

TEST(StartUp, DescriptorLimitRaisedToTheHardLimit)
{
    /* Started with a low soft limit, the agent runs with its soft limit at the hard one. */
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = saved.rlim_max < 256 ? saved.rlim_max : 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    TempDir dir;
    Agent agent;
    bool started = agent.start(BRV_AGENT_EXE, {}, dir.path, {}, "tcp");
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(started) << agent.error;
    std::ifstream limits("/proc/" + std::to_string(agent.child.pid) + "/limits");
    std::string line, soft, hard;
    while (std::getline(limits, line)) {
        if (line.rfind("Max open files", 0) == 0) {
            std::istringstream words(line.substr(strlen("Max open files")));
            words >> soft >> hard;
        }
    }
    EXPECT_FALSE(soft.empty());
    EXPECT_EQ(soft, hard);
    EXPECT_EQ(agent.stop(SIGTERM), 0);
}

}  // namespace
