// libtirpc's rpcinfo pings the test server over UDP (no rpcbind) and must get the answers it gets over TCP.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "server_process.h"

namespace {

// Runs one server on UDP and one on TCP, puts the same questions to both through rpcinfo and
// compares the printed text and exit status.
const char kRpcinfo[] = "/usr/sbin/rpcinfo";

std::string ping(unsigned port, const char *transport, const std::string &what, int *status)
{
    std::string uaddr = "127.0.0.1." + std::to_string(port / 256) + "." + std::to_string(port % 256);
    return run_command(std::string(kRpcinfo) + " -a " + uaddr + " -T " + transport + " " + what, status);
}

TEST(RpcinfoUdp, AnswersAsOverTcp)
{
    if (access(kRpcinfo, X_OK) != 0)
        GTEST_SKIP() << kRpcinfo << " is not installed";
    // Both are stopped by their destructors, also when a failed assertion leaves the test early.
    ServerProcess udp, tcp;
    std::string why;
    ASSERT_TRUE(udp.start({"--udp"}, &why)) << why;
    ASSERT_TRUE(tcp.start({}, &why)) << why;
    const char *cases[] = {"300272 2", "300272 1", "300273 2", "300272"};
    for (const char *what : cases) {
        SCOPED_TRACE(what);
        int st_udp, st_tcp;
        std::string over_udp = ping(udp.port, "udp", what, &st_udp);
        std::string over_tcp = ping(tcp.port, "tcp", what, &st_tcp);
        // The comparison is verbatim, so it relies on rpcinfo printing neither the port nor the
        // transport.
        EXPECT_EQ(over_udp, over_tcp);
        EXPECT_EQ(st_udp, st_tcp);
        EXPECT_NE(over_udp.find("is not available"), std::string::npos) << over_udp;
    }
    int status;
    // Equal answers could still both be wrong, so one of them is also checked against fixed text.
    std::string mismatch = ping(udp.port, "udp", "300272 1", &status);
    EXPECT_NE(mismatch.find("Program/version mismatch; low version = 2, high version = 2"), std::string::npos)
        << mismatch;
    EXPECT_TRUE(udp.alive());
}

}  // namespace
