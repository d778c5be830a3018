// A client that nobody here wrote: libtirpc's rpcinfo pings the test server directly (no rpcbind) and must
// read our replies as the protocol has them.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <unistd.h>

#include "server_process.h"

namespace {

// Starts a fresh test server for each test, with and without threads, and judges it by what the
// external rpcinfo program prints and returns. The pings go straight to the port the child
// announced. rpcinfo calls procedure 0, which this server answers as unavailable, so the expected
// outcome in every case is a failed ping whose text names the right reason.
const char kRpcinfo[] = "/usr/sbin/rpcinfo";

std::string universal_address(unsigned port)
{
    // The port is appended as its high and low byte: 5000 becomes 127.0.0.1.19.136.
    return "127.0.0.1." + std::to_string(port / 256) + "." + std::to_string(port % 256);
}

std::string ping(unsigned port, const std::string &what, int *status)
{
    return run_command(std::string(kRpcinfo) + " -a " + universal_address(port) + " -T tcp " + what, status);
}

struct PingCase {
    const char *what;
    const char *says;
};

const PingCase kCases[] = {
    {"300272 2", "Procedure unavailable"},
    {"300272 1", "Program/version mismatch; low version = 2, high version = 2"},
    {"300273 2", "Program unavailable"},
    {"300272", "Procedure unavailable"},  // finds the versions by the mismatch reply, then pings version 2
};

class RpcinfoTest : public ::testing::TestWithParam<std::vector<std::string>> {
protected:
    void SetUp() override
    {
        if (access(kRpcinfo, X_OK) != 0)
            GTEST_SKIP() << kRpcinfo << " is not installed";
        std::string why;
        ASSERT_TRUE(server.start(GetParam(), &why)) << why;
    }
    ServerProcess server;
};

TEST_P(RpcinfoTest, AnswersAsTheProtocolSays)
{
    for (const PingCase &c : kCases) {
        SCOPED_TRACE(c.what);
        int status;
        std::string out = ping(server.port, c.what, &status);
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_NE(out.find("is not available"), std::string::npos) << out;
        EXPECT_EQ(status, 1);
    }
    EXPECT_TRUE(server.alive());
}

TEST_P(RpcinfoTest, InterruptedServerLoopCarriesOn)
{
    int status;
    std::string out = ping(server.port, "300272 2", &status);  // the loop is waiting now
    // The server installs its SIGUSR1 handler before it prints its port, so after start() the
    // signal interrupts the loop's wait instead of ending the process.
    ASSERT_EQ(kill(server.pid, SIGUSR1), 0);
    out = ping(server.port, "300272 2", &status);
    EXPECT_NE(out.find("Procedure unavailable"), std::string::npos) << out;
    EXPECT_TRUE(server.alive());
}

// Test names may hold only letters, digits and underscores, so the option --unthreaded is mapped
// to a plain word.
INSTANTIATE_TEST_SUITE_P(Modes, RpcinfoTest,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--unthreaded"}),
                         [](const auto &info) { return info.param.empty() ? "Threaded" : "Unthreaded"; });

}  // namespace
