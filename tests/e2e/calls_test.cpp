/* Calls to the serving agent over TCP: libtirpc's rpcinfo as a client written elsewhere, then hand-made calls:
 * several calls in one write, malformed headers, credential flavours, connection ends (peer close, a request
 * that stalls) and the scrambling switch of the settings file.
 *
 * Only procedures 0 and 54 are called: the dispatcher answers both PROC_UNAVAIL for good. */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_support.h"

namespace {

using namespace e2e;

// Drives a running agent through a TCP socket: a test builds a call message, wraps it in a record,
// sends it, and matches the reply by transaction id and status. The Serving fixture starts an
// agent before a test and expects status 0 from SIGTERM afterwards, while the Settings tests start
// one per settings file named in BRVCONFIG. Thread and descriptor counts of the agent process show
// from outside whether a connection has been cleaned up. The status constants follow the nesting
// of an RPC reply, so the same number means different things at different levels.
enum : uint32_t {
    PROG = 300272,
    ACCEPTED = 0,
    DENIED = 1,
    PROG_UNAVAIL = 1,
    PROG_MISMATCH = 2,
    PROC_UNAVAIL = 3,
    AUTH_ERROR = 1,
    AUTH_BADCRED = 1,
    AUTH_REJECTEDCRED = 2,
};

const char kRpcinfo[] = "/usr/sbin/rpcinfo";

// Runs the command through the shell with standard error folded into the returned text. The pipe
// is read to its end before pclose, as a child that filled it would otherwise block while we wait
// for it. A child ended by a signal gives status -1.
std::string run(const std::string &cmd, int *status)
{
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

struct Serving : ::testing::Test {
    TempDir dir;
    Agent agent;
    uint16_t port = 0;

    // Split from SetUp so that a derived fixture can choose another executable and environment.
    // The port is taken from what the agent announced, so nothing here depends on a fixed number
    // being free.
    void start(const std::string &exe = BRV_AGENT_EXE, const Env &env = {})
    {
        ASSERT_TRUE(agent.start(exe, {"+loglevel", "7", "+logfile", dir.file("agent.log")}, dir.path, env))
            << agent.error;
        ASSERT_EQ(agent.ports.size(), 1u);
        port = static_cast<uint16_t>(agent.ports[0]);
    }
    void SetUp() override { start(); }
    void TearDown() override
    {
        // TearDown also runs when SetUp failed, and then there is no agent to stop. The status
        // check makes a crash during any test of the fixture show up here, even if its replies
        // were right.
        if (agent.started) {
            EXPECT_EQ(agent.stop(SIGTERM), 0);
        }
    }
    int connect() { return tcp_connect(port); }
    pid_t pid() const { return agent.child.pid; }
};

TEST_F(Serving, RpcinfoReadsOurReplies)
{
    if (access(kRpcinfo, X_OK) != 0)
        GTEST_SKIP() << kRpcinfo << " is not installed";
    // The universal address form of TI-RPC: the port follows the host as two decimal bytes, high
    // one first. Port 40001 becomes 127.0.0.1.156.65, since 156 * 256 + 65 = 40001.
    std::string address = "127.0.0.1." + std::to_string(port / 256) + "." + std::to_string(port % 256);
    struct Case {
        const char *what;
        const char *says;
    } cases[] = {
        {"300272 2", "Procedure unavailable"},
        {"300272 1", "Program/version mismatch; low version = 2, high version = 2"},
        {"300273 2", "Program unavailable"},
        {"1 2", "Program unavailable"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int status;
        std::string out = run(std::string(kRpcinfo) + " -a " + address + " -T tcp " + c.what, &status);
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        // rpcinfo calls procedure 0, which this agent does not offer, so even the right program
        // and version are reported as not available, with status 1. What tells the cases apart is
        // the reason it prints.
        EXPECT_NE(out.find("is not available"), std::string::npos) << out;
        EXPECT_EQ(status, 1);
    }
    // After all these refusals the agent must still be running.
    EXPECT_FALSE(broker_poll_exit(&agent.child));
}

TEST_F(Serving, ProgramsVersionsProcedures)
{
    struct Case {
        uint32_t prog, vers, proc;
        uint32_t stat, low, high;
    } cases[] = {
        {PROG, 2, 0, PROC_UNAVAIL, 0, 0},
        {PROG, 2, 54, PROC_UNAVAIL, 0, 0},
        {PROG, 1, 0, PROG_MISMATCH, 2, 2},
        {PROG, 3, 1, PROG_MISMATCH, 2, 2},
        {PROG + 1, 2, 0, PROG_UNAVAIL, 0, 0},
    };
    int fd = connect();
    ASSERT_GE(fd, 0);
    uint32_t xid = 0x100;
    // The program is judged first, then the version, then the procedure: version 3 with procedure
    // 1 gets PROG_MISMATCH and the range 2 to 2, not PROC_UNAVAIL. Where no range is expected, low
    // and high must read 0.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.prog) + "/" + std::to_string(c.vers) + "/" + std::to_string(c.proc));
        ASSERT_TRUE(send_all(fd, record(call_message(++xid, c.prog, c.vers, c.proc))));
        Reply r;
        ASSERT_TRUE(read_reply(fd, &r));
        EXPECT_EQ(r.xid, xid);
        EXPECT_EQ(r.reply_stat, ACCEPTED);
        EXPECT_EQ(r.stat, c.stat);
        EXPECT_EQ(r.low, c.low);
        EXPECT_EQ(r.high, c.high);
    }
    close(fd);
}

TEST_F(Serving, TwoCallsInOneWriteGetTwoRepliesInOrder)
{
    int fd = connect();
    ASSERT_GE(fd, 0);
    // The second record can already be in the agent's hands when it answers the first. An agent
    // that threw away the bytes after the first record would leave the second read without a
    // reply.
    ASSERT_TRUE(send_all(fd, record(call_message(11, PROG, 2, 0)) + record(call_message(12, PROG, 2, 54))));
    Reply a, b;
    ASSERT_TRUE(read_reply(fd, &a));
    ASSERT_TRUE(read_reply(fd, &b));
    EXPECT_EQ(a.xid, 11u);
    EXPECT_EQ(b.xid, 12u);
    EXPECT_EQ(a.stat, PROC_UNAVAIL);
    EXPECT_EQ(b.stat, PROC_UNAVAIL);
    close(fd);
}

TEST_F(Serving, MalformedHeadersAreDroppedAndTheConnectionLives)
{
    // Each message is damaged before it is wrapped, so its record mark still gives the true length
    // and the stream stays in step. The short header, for instance, is a complete record of 20
    // bytes, which ends before the procedure number.
    struct Case {
        const char *what;
        std::string message;
    } cases[] = {
        {"RPC version 3", call_message(1, PROG, 2, 0, {0, ""}, {0, ""}, 3)},
        {"a REPLY message", call_message(2, PROG, 2, 0, {0, ""}, {0, ""}, 2, 1)},
        {"credential over 400 bytes", call_message(3, PROG, 2, 0, {0, std::string(404, 'c')})},
        {"AUTH_UNIX credential over 400 bytes", call_message(4, PROG, 2, 0, {1, std::string(401, 'u')})},
        {"verifier over 400 bytes", call_message(5, PROG, 2, 0, {0, ""}, {0, std::string(404, 'v')})},
        {"header cut short", call_message(6, PROG, 2, 0).substr(0, 20)},
    };
    int fd = connect();
    ASSERT_GE(fd, 0);
    // Good calls count from 1001 and the malformed ones use 1 to 6, so an answer to a malformed
    // call would be recognised by its id.
    uint32_t good = 1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        /* The dropped call and a good one; the first reply that comes is the good one's. */
        ASSERT_TRUE(send_all(fd, record(c.message) + record(call_message(++good, PROG, 2, 0))));
        Reply r;
        ASSERT_TRUE(read_reply(fd, &r));
        EXPECT_EQ(r.xid, good);
        EXPECT_EQ(r.stat, PROC_UNAVAIL);
    }
    close(fd);
}

TEST_F(Serving, CredentialFlavours)
{
    // AUTH_UNIX allows at most 16 groups, so these lists stand on either side of that limit.
    std::vector<uint32_t> sixteen(16, 7), seventeen(17, 7);
    struct Case {
        const char *what;
        Cred cred;
        // For a denied call, stat holds the reason for the rejection and auth_stat the detail. The
        // 99 in the accepted rows is a filler that is not compared.
        uint32_t reply_stat, stat, auth_stat;
    } cases[] = {
        {"AUTH_NONE", {0, ""}, ACCEPTED, PROC_UNAVAIL, 99},
        {"AUTH_UNIX", {1, auth_unix_body("client", 1000, 100, {100, 200})}, ACCEPTED, PROC_UNAVAIL, 99},
        {"AUTH_UNIX at its limits", {1, auth_unix_body(std::string(255, 'm'), 0, 0, sixteen)}, ACCEPTED,
         PROC_UNAVAIL, 99},
        {"AUTH_UNIX machine name of 300", {1, auth_unix_body(std::string(300, 'm'), 0, 0, {})}, DENIED, AUTH_ERROR,
         AUTH_BADCRED},
        {"AUTH_UNIX with 17 groups", {1, auth_unix_body("client", 0, 0, seventeen)}, DENIED, AUTH_ERROR,
         AUTH_BADCRED},
        {"AUTH_UNIX cut short", {1, auth_unix_body("client", 0, 0, {1, 2}).substr(0, 24)}, DENIED, AUTH_ERROR,
         AUTH_BADCRED},
        {"AUTH_SHORT", {2, "shorthand"}, DENIED, AUTH_ERROR, AUTH_REJECTEDCRED},
        {"flavour 3", {3, ""}, DENIED, AUTH_ERROR, AUTH_REJECTEDCRED},
        {"flavour 0x80000000", {0x80000000u, ""}, DENIED, AUTH_ERROR, AUTH_REJECTEDCRED},
    };
    int fd = connect();
    ASSERT_GE(fd, 0);
    uint32_t xid = 500;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(send_all(fd, record(call_message(++xid, PROG, 2, 0, c.cred))));
        Reply r;
        ASSERT_TRUE(read_reply(fd, &r)); /* the same connection serves every case */
        EXPECT_EQ(r.xid, xid);
        EXPECT_EQ(r.reply_stat, c.reply_stat);
        EXPECT_EQ(r.stat, c.stat);
        if (c.reply_stat == DENIED) {
            EXPECT_EQ(r.auth_stat, c.auth_stat);
        }
    }
    close(fd);
}

TEST_F(Serving, PeerCloseEndsTheConnectionThread)
{
    // Both baselines are taken before the first connection; the expectations below are differences
    // from them.
    int threads = thread_count(pid());
    int fds = fd_count(pid());
    ASSERT_GT(threads, 0);
    for (bool mid_request : {false, true}) {
        SCOPED_TRACE(mid_request ? "closed in the middle of a request" : "closed between requests");
        int fd = connect();
        ASSERT_GE(fd, 0);
        // A full exchange comes first, so the agent has certainly accepted the connection before
        // its thread and socket are counted.
        ASSERT_TRUE(send_all(fd, record(call_message(1, PROG, 2, 0))));
        Reply r;
        ASSERT_TRUE(read_reply(fd, &r));
        // The counts change some time after the socket event, so they are polled for. An open
        // connection costs the agent one thread and one descriptor.
        EXPECT_EQ(wait_value(threads + 1, 20, thread_count, pid()), threads + 1);
        EXPECT_EQ(wait_value(fds + 1, 20, fd_count, pid()), fds + 1);
        if (mid_request) {
            // Ten bytes are the 4-byte record mark and 6 bytes of the message, so the agent is
            // left waiting for a rest that never comes.
            ASSERT_TRUE(send_all(fd, record(call_message(2, PROG, 2, 0)).substr(0, 10)));
        }
        close(fd);
        EXPECT_EQ(wait_value(threads, 20, thread_count, pid()), threads) << "the thread ends";
        EXPECT_EQ(wait_value(fds, 20, fd_count, pid()), fds) << "the transport's socket is closed";
    }
    int fd = connect(); /* the listener goes on */
    ASSERT_TRUE(send_all(fd, record(call_message(3, PROG, 2, 0))));
    Reply r;
    EXPECT_TRUE(read_reply(fd, &r));
    close(fd);
}

TEST_F(Serving, StalledRequestDoesNotHoldUpOtherConnections)
{
    int stalled = connect();
    ASSERT_GE(stalled, 0);
    // The record mark and the first two words of the header. This connection stays half read while
    // three others are opened and served in turn.
    ASSERT_TRUE(send_all(stalled, record(call_message(1, PROG, 2, 0)).substr(0, 12)));
    for (int i = 0; i < 3; i++) {
        int fd = connect();
        ASSERT_TRUE(send_all(fd, record(call_message(10 + i, PROG, 2, 0))));
        Reply r;
        ASSERT_TRUE(read_reply(fd, &r));
        EXPECT_EQ(r.xid, static_cast<uint32_t>(10 + i));
        close(fd);
    }
    /* The stalled one is still waiting for the rest, and takes it. */
    ASSERT_TRUE(send_all(stalled, record(call_message(1, PROG, 2, 0)).substr(12)));
    Reply r;
    ASSERT_TRUE(read_reply(stalled, &r));
    EXPECT_EQ(r.xid, 1u);
    close(stalled);
}

/* The limit of a stalled request, shortened for the test build. */
struct ShortStallLimit : Serving {
    // Starts the build that takes its read limit from the environment, here 300 ms. TearDown is
    // inherited, so a clean exit is still required.
    void SetUp() override { start(BRV_AGENT_SEAMS_EXE, {{"BRV_SEAM_READ_TIMEOUT_MS", "300"}}); }
};

TEST_F(ShortStallLimit, StallInsideARequestEndsTheConnection)
{
    int threads = thread_count(pid());
    struct Case {
        const char *what;
        size_t keep; /* bytes of the record sent before the stall */
    } cases[] = {
        {"inside the record mark", 2},
        {"inside the message", 20},
    };
    // Two bytes stop within the 4-byte record mark; twenty are the mark and 16 bytes of the
    // message. The limit has to hold in both places.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int fd = connect();
        ASSERT_TRUE(send_all(fd, record(call_message(1, PROG, 2, 0)).substr(0, c.keep)));
        // Must come before our own close, or the thread could end because of the peer's close and
        // prove nothing about the limit.
        EXPECT_TRUE(wait_closed(fd, 30));
        close(fd);
        EXPECT_EQ(wait_value(threads, 20, thread_count, pid()), threads);
    }
}

TEST_F(ShortStallLimit, WaitBetweenRequestsIsNotLimited)
{
    int fd = connect();
    ASSERT_TRUE(send_all(fd, record(call_message(1, PROG, 2, 0))));
    Reply r;
    ASSERT_TRUE(read_reply(fd, &r));
    usleep(1500 * 1000); /* five times the limit, between two requests */
    // An answer on this same connection shows that the limit does not run while the agent waits
    // for a new request to begin.
    ASSERT_TRUE(send_all(fd, record(call_message(2, PROG, 2, 0))));
    ASSERT_TRUE(read_reply(fd, &r));
    EXPECT_EQ(r.xid, 2u);
    close(fd);
}

TEST_F(Serving, StallInsideARequestEndsTheConnectionAfter35Seconds)
{
    int fd = connect();
    ASSERT_TRUE(send_all(fd, record(call_message(1, PROG, 2, 0)).substr(0, 20)));
    struct pollfd p = {fd, POLLIN, 0};
    // poll returning 0 means neither data nor end of stream in 25 seconds; a connection closed
    // early would make the socket readable. This test runs in real time against the ordinary
    // build, hence its length.
    EXPECT_EQ(poll(&p, 1, 25 * 1000), 0) << "still open well within the limit";
    EXPECT_TRUE(wait_closed(fd, 40));
    close(fd);
}

TEST(Settings, DataEncryptionScramblesTheReplies)
{
    struct Case {
        const char *ini;
        bool scrambled;
    } cases[] = {
        {"[Communications]\nDataEncryption=yes\n", true},
        {"[communications]\nDataEncryption=1\n", true},
        {"[Communications]\nDataEncryption=no\n", false},
        {"", false},
    };
    // The cases also pin that section names ignore case, that 1 and yes mean the same, and that an
    // empty file leaves scrambling off.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini);
        TempDir dir;
        dir.write("brv.ini", c.ini);
        Agent agent;
        ASSERT_TRUE(agent.start(BRV_AGENT_EXE, {}, dir.path, {{"BRVCONFIG", dir.file("brv.ini")}})) << agent.error;
        int fd = tcp_connect(static_cast<uint16_t>(agent.ports[0]));
        ASSERT_TRUE(send_all(fd, record(call_message(1, PROG, 2, 0))));
        Reply r;
        // The call itself is sent plain in every case, and the agent answers it even with
        // scrambling on. A scrambled reply does not read as a valid one, but its first header word
        // is still recorded.
        bool plain = read_reply(fd, &r);
        EXPECT_EQ(plain, !c.scrambled);
        // The second highest bit of the record mark flags a scrambled record. The highest is the
        // usual last-fragment bit and must be set either way.
        EXPECT_EQ((r.first_header & 0x40000000u) != 0, c.scrambled) << std::hex << r.first_header;
        EXPECT_NE(r.first_header & 0x80000000u, 0u);
        close(fd);
        EXPECT_EQ(agent.stop(SIGTERM), 0);
    }
}

TEST(Settings, PortRangeOfTheTcpListeners)
{
    // A block of 20 ports chosen by process id, so test processes running at once seldom compete.
    // Id 1234 gives 44000 + 234 * 20 = 48680, hence 48680 to 48699; the highest block ends at
    // 53999.
    uint32_t low = 44000 + static_cast<uint32_t>(getpid() % 500) * 20;
    char hex[16];
    snprintf(hex, sizeof hex, "0x%X", low);
    struct Case {
        std::string ini;
        uint32_t low, high;
    } cases[] = {
        {"[Protocol TCP]\nPortLow=" + std::to_string(low) + "\nPortHigh=" + std::to_string(low + 19) + "\n", low,
         low + 19},
        {"[Protocol TCP]\nPortLow=" + std::string(hex) + "\nPortHigh=" + std::to_string(low + 19) + "\n", low,
         low + 19},                                                 /* a number may be written in hexadecimal */
        {"[Protocol TCP]\nPortLow=59981\nPortHigh=\n", 59981, 60000}, /* empty: the default 60000 */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini);
        TempDir dir;
        dir.write("brv.ini", c.ini);
        Agent agent;
        // Two TCP listeners are asked for, so the range must also serve when one of its ports is
        // already taken by the same agent.
        ASSERT_TRUE(agent.start(BRV_AGENT_EXE, {}, dir.path, {{"BRVCONFIG", dir.file("brv.ini")}}, "tcp,tcp"))
            << agent.error;
        for (uint32_t port : agent.ports) {
            EXPECT_GE(port, c.low);
            EXPECT_LE(port, c.high);
        }
        EXPECT_EQ(agent.stop(SIGTERM), 0);
    }
}

TEST(Settings, MissingSettingsFileLeavesTheDefaults)
{
    TempDir dir;
    Agent agent;
    ASSERT_TRUE(agent.start(BRV_AGENT_EXE, {}, dir.path, {{"BRVCONFIG", dir.file("no-such.ini")}})) << agent.error;
    int fd = tcp_connect(static_cast<uint16_t>(agent.ports[0]));
    ASSERT_TRUE(send_all(fd, record(call_message(1, PROG, 2, 0))));
    Reply r;
    EXPECT_TRUE(read_reply(fd, &r)); /* plain: no scrambling by default */
    close(fd);
    EXPECT_EQ(agent.stop(SIGTERM), 0);
}

}  // namespace
