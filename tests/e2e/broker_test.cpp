/* The broker's reading of the agent's reply, and the broker program's own usage errors. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker/broker.h"
#include "e2e_support.h"

namespace {

// Checks the broker at two levels: the first test calls the reply parser in-process with a table
// of strings, and the second runs the broker program as a child process. The program is judged
// from outside, by exit status and by what lands on each output stream. Its TMPDIR points into a
// directory owned by the test.
TEST(BrokerReply, PortsOfAReply)
{
    struct Case {
        const char *reply;
        int rc;
        std::vector<uint32_t> ports;
    } cases[] = {
        {"0x55d0c1a2b3c4,40001", 0, {40001}},
        {"0x55d0c1a2b3c4", 0, {}},
        {"0x1,1,65535,0", 0, {1, 65535, 0}},
        {"0x1,65536", -1, {}},
        {"0x1,,5", -1, {}},
        {"0x1,5x", -1, {}},
        {"0x1,", -1, {}},
        {"0x1,-5", -1, {}},
        {"", -1, {}},
        {",5", -1, {}},
        {"0x1,1,2,3,4", -1, {}}, /* more ports than room */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        uint32_t ports[3];
        // Starts at a value that no case expects, so a successful parse that left the count unset
        // could not pass as the reply without ports.
        size_t count = 99;
        ASSERT_EQ(broker_parse_reply(c.reply, ports, 3, &count), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(std::vector<uint32_t>(ports, ports + count), c.ports);
        }
    }
}

TEST(BrokerProgram, UsageAndAnAgentThatCannotStart)
{
    e2e::TempDir dir;
    e2e::Process p;
    ASSERT_TRUE(p.start({BRV_BROKER_EXE}, {{"TMPDIR", dir.path}}));
    EXPECT_EQ(p.finish(), 2);
    // rfind with position 0 is a prefix test: the usage line must come first, and more text may
    // follow it.
    EXPECT_EQ(p.err.rfind("usage: brvbroker [-i] [-t transports] [-w ms] agent-path [agent options...]\n", 0),
              0u)
        << p.err;
    EXPECT_EQ(p.out, "");
    // Asked for, the same usage goes to standard output with status 0.
    for (const char *ask : {"--help", "-h"}) {
        e2e::Process h;
        ASSERT_TRUE(h.start({BRV_BROKER_EXE, ask}, {{"TMPDIR", dir.path}}));
        EXPECT_EQ(h.finish(), 0) << ask;
        EXPECT_EQ(h.out, p.err) << ask;
        EXPECT_EQ(h.err, "") << ask;
    }

    e2e::Process q;
    // One character over the limit of 60. The status is 1 here, apart from the 2 of the bare usage
    // error.
    ASSERT_TRUE(q.start({BRV_BROKER_EXE, "-t", std::string(61, 't'), BRV_AGENT_EXE}, {{"TMPDIR", dir.path}}));
    EXPECT_EQ(q.finish(), 1);
    EXPECT_NE(q.err.find("transport list over 60 bytes"), std::string::npos) << q.err;

    e2e::Process r;
    ASSERT_TRUE(r.start({BRV_BROKER_EXE, dir.file("no-such-agent")}, {{"TMPDIR", dir.path}}));
    // 127 is the status a shell gives for a command it cannot find.
    EXPECT_EQ(r.finish(), 127);
    EXPECT_NE(r.err.find("cannot start"), std::string::npos) << r.err;
}

}  // namespace
