/* Calls whose arguments hand a dataset or column-number array to the engine, sent to the real agent without a
 * logon: the engine refuses each of them, and the agent keeps nothing of what it decoded. The agent's leak
 * check at its stop (a sanitizer build) fails the test through the end-to-end support otherwise. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <string>
#include <unistd.h>

#include "e2e_support.h"

namespace {

using namespace e2e;

constexpr uint32_t PROG = 300272;
constexpr uint32_t CT_LONGCHAR = 15;

TEST(Handover, RefusedCallsKeepNothingOfTheirDatasets)
{
    TempDir dir;
    Agent agent;
    ASSERT_TRUE(agent.start(BRV_AGENT_EXE, {"+logfile", dir.file("agent.log")}, dir.path, {})) << agent.error;
    ASSERT_EQ(agent.ports.size(), 1u);
    int fd = tcp_connect(static_cast<uint16_t>(agent.ports[0]));
    ASSERT_GE(fd, 0);

    // One row of 64 KB of long text.
    const std::string ds = words({1, 1, CT_LONGCHAR, 16, 0, 65536}) + std::string(65536, 'x');
    const struct {
        uint32_t proc;
        std::string args;
    } cases[] = {
        {13, words({9, 1}) + ds},                                       // SetParams
        {27, words({9, 1, 1, 0, 1}) + ds + words({2, 3, 4})},           // SetPos
        {43, words({9, 1, 1, 5, 1, 1}) + ds + words({1, 3, 1})},        // BulkOperations
        {44, words({9, 0, 1}) + ds + words({0})},                       // PrepareExecute
        {45, words({9, 0, 1}) + ds + words({0, 1})},                    // ExecuteDescribe
        {50, words({9, 2, 0, 0, 1}) + ds + words({0, 0, 1}) + ds},      // ExecBatch
        {53, words({9, 0, 1}) + ds + words({0, 1})},                    // ExecuteDescribeEx
        {55, words({9, 0, 1}) + ds + words({0})},                       // PrepareParamsExecute
    };
    uint32_t xid = 0;
    for (int round = 0; round < 4; round++)
        for (const auto &c : cases) {
            SCOPED_TRACE(c.proc);
            ASSERT_TRUE(send_all(fd, record(call_message(++xid, PROG, 2, c.proc) + c.args)));
            Reply r;
            ASSERT_TRUE(read_reply(fd, &r));
            EXPECT_EQ(r.xid, xid);
            EXPECT_EQ(r.reply_stat, 0u);
            EXPECT_EQ(r.stat, 0u) << "the arguments decode and the call is answered";
        }
    close(fd);
    EXPECT_EQ(agent.stop(SIGTERM), 0);
}

}  // namespace
