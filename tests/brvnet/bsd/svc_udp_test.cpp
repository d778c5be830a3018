// The UDP transport in this process: a listener on a loopback port, clients that send datagrams made by hand,
// and the test thread serving the transport the way the main loop does (one datagram per turn). Loopback
// delivers a datagram before sendto returns, so once a turn is served its reply, if any, is already waiting.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "brvnet/bsd/svc.h"
#include "brvnet/bsd/svc_udp.h"
#include "rpc_client.h"

namespace brv {
namespace {

using namespace brv_test;

class UdpTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TransportAddress a;
        taddr_init(&a, TADDR_UDP);
        a.u.ip.addr = htonl(INADDR_LOOPBACK);
        int32_t sock = -1;
        udp = svc_listener_create(&a, &sock, kTestProg, kTestVers, test_dispatch);
        ASSERT_NE(udp, nullptr);
        port = udp->xp_port;
        client = udp_socket();
        g_echo_runs = 0;
    }
    void TearDown() override
    {
        close(client);
        if (udp)
            udp->xp_ops->xp_destroy(udp);
    }
    // Serves one waiting datagram, as the main loop would once the socket is readable.
    void serve()
    {
        struct pollfd p = {udp->xp_sock, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 20000), 1) << "no datagram reached the transport";
        EXPECT_EQ(svc_getreq_xprt(udp), XPRT_IDLE);
    }
    // Sends a datagram, serves it, and returns the reply (false when none came).
    bool exchange(const std::string &datagram, Reply *r, int from = -1)
    {
        int fd = from < 0 ? client : from;
        EXPECT_TRUE(udp_send(fd, port, datagram));
        serve();
        if (!udp_pending(fd))
            return false;
        std::string got;
        EXPECT_TRUE(udp_recv(fd, &got));
        *r = parse(got);
        return true;
    }
    SVCXPRT *udp = nullptr;
    uint16_t port = 0;
    int client = -1;
};

TEST_F(UdpTransportTest, CallIsAnsweredToItsSender)
{
    int other = udp_socket();
    Reply r;
    ASSERT_TRUE(exchange(call_msg(7, 1, be(41)), &r));
    EXPECT_EQ(r.xid, 7u);
    EXPECT_EQ(r.accept, SUCCESS);
    EXPECT_EQ(r.value, 42u);
    ASSERT_TRUE(exchange(call_msg(8, 9), &r, other));
    EXPECT_EQ(r.xid, 8u);
    EXPECT_EQ(r.accept, PROC_UNAVAIL);
    EXPECT_FALSE(udp_pending(client));  // the other client's reply went to it only

    ASSERT_TRUE(exchange(call_msg(9, 1, be(1), 400701), &r));
    EXPECT_EQ(r.accept, PROG_UNAVAIL);
    close(other);
}

TEST_F(UdpTransportTest, DatagramsThatAreNoCallGetNoReply)
{
    const std::string good = call_msg(20, 1, be(5));
    struct {
        const char *name;
        std::string datagram;
    } cases[] = {
        {"empty", ""},
        {"twelve_bytes", good.substr(0, 12)},
        {"header_cut_short", good.substr(0, 30)},
        {"a_reply", be(21) + be(1) + be(0) + be(0) + be(0) + be(0)},
        {"rpc_version_3", be(22) + be(0) + be(3) + good.substr(12)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Reply r;
        EXPECT_FALSE(exchange(c.datagram, &r));
    }
    EXPECT_EQ(g_echo_runs.load(), 0);
    Reply r;
    ASSERT_TRUE(exchange(good, &r));  // the transport goes on
    EXPECT_EQ(r.value, 6u);
}

TEST_F(UdpTransportTest, DatagramLongerThanTheBufferIsDroppedWhole)
{
    // A good call followed by padding: cut to 8800 bytes it would still decode and run.
    std::string call = call_msg(30, 1, be(10));
    std::string too_long = call + std::string(SVCUDP_BUFSIZE + 1 - call.size(), '\0');
    std::string exact = call + std::string(SVCUDP_BUFSIZE - call.size(), '\0');
    Reply r;
    EXPECT_FALSE(exchange(too_long, &r));
    EXPECT_EQ(g_echo_runs.load(), 0);
    ASSERT_TRUE(exchange(exact, &r));
    EXPECT_EQ(r.value, 11u);
}

TEST_F(UdpTransportTest, ArgumentsAreDecodedFromThisDatagramOnly)
{
    Reply r;
    ASSERT_TRUE(exchange(call_msg(40, 1, be(100)), &r));
    EXPECT_EQ(r.value, 101u);
    // The same call without its argument: the buffer still holds the last one, which must not be read.
    ASSERT_TRUE(exchange(call_msg(41, 1), &r));
    EXPECT_EQ(r.accept, GARBAGE_ARGS);
}

TEST_F(UdpTransportTest, ReplyLargerThanTheBufferIsNotSent)
{
    Reply r;
    ASSERT_TRUE(exchange(call_msg(50, 3, be(8000)), &r));
    EXPECT_EQ(r.size, 24u + 4 + 8000);
    EXPECT_FALSE(exchange(call_msg(51, 3, be(8800)), &r));
    ASSERT_TRUE(exchange(call_msg(52, 1, be(2)), &r));  // the transport goes on
    EXPECT_EQ(r.xid, 52u);
    EXPECT_EQ(r.value, 3u);
}

TEST_F(UdpTransportTest, ControlRequestsAreRefused)
{
    for (uint32_t req : {0u, 1u, 2u, 3u, 4u, 5u, 6u}) {  // threaded mode, the SSL group, unknown ones
        SCOPED_TRACE(req);
        uint32_t can = 7;
        EXPECT_FALSE(udp->xp_ops->xp_control(udp, req, &can));
        EXPECT_EQ(can, 7u);
    }
}

TEST_F(UdpTransportTest, PortIsNotSharedWithOtherSockets)
{
    int reuse = -1;
    socklen_t len = sizeof reuse;
    ASSERT_EQ(getsockopt(udp->xp_sock, SOL_SOCKET, SO_REUSEADDR, &reuse, &len), 0);
    EXPECT_EQ(reuse, 0);
    // A socket that asks for sharing cannot bind to the transport's port.
    int thief = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(thief, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    EXPECT_NE(bind(thief, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin), 0);
    EXPECT_EQ(errno, EADDRINUSE);
    close(thief);

    TransportAddress local;
    ASSERT_EQ(svc_local_address(&local, udp), 0);
    EXPECT_EQ(local.kind, static_cast<uint32_t>(TADDR_UDP));
    EXPECT_EQ(ntohs(local.u.ip.port), port);
}

TEST_F(UdpTransportTest, ReplyCacheAnswersRetransmissionsWithoutRunningThemAgain)
{
    EXPECT_FALSE(svcudp_enablecache(udp, 0));
    ASSERT_TRUE(svcudp_enablecache(udp, 2));
    EXPECT_FALSE(svcudp_enablecache(udp, 2));  // on already
    UdpData *su = static_cast<UdpData *>(udp->xp_p2);

    Reply r;
    ASSERT_TRUE(exchange(call_msg(60, 1, be(1)), &r));
    EXPECT_EQ(r.value, 2u);
    EXPECT_EQ(g_echo_runs.load(), 1);
    // The reply went into the cache with its buffer; the stream follows the buffer the transport has now.
    EXPECT_EQ(su->su_xdrs.x_base, static_cast<char *>(udp->xp_p1));

    ASSERT_TRUE(exchange(call_msg(60, 1, be(1)), &r));  // a retransmission
    EXPECT_EQ(r.xid, 60u);
    EXPECT_EQ(r.value, 2u);
    EXPECT_EQ(g_echo_runs.load(), 1);

    // Calls that differ from the stored one in any key are run.
    int other = udp_socket();
    ASSERT_TRUE(exchange(call_msg(60, 1, be(1)), &r, other));  // another sender
    EXPECT_EQ(g_echo_runs.load(), 2);
    ASSERT_TRUE(exchange(call_msg(61, 1, be(5)), &r));         // another xid
    EXPECT_EQ(r.value, 6u);
    EXPECT_EQ(g_echo_runs.load(), 3);
    ASSERT_TRUE(exchange(call_msg(61, 9), &r));                // another procedure
    EXPECT_EQ(r.accept, PROC_UNAVAIL);
    EXPECT_EQ(su->su_xdrs.x_base, static_cast<char *>(udp->xp_p1));

    // Two entries: the reply of xid 60 from this client has been replaced, so that call runs again.
    ASSERT_TRUE(exchange(call_msg(60, 1, be(1)), &r));
    EXPECT_EQ(r.value, 2u);
    EXPECT_EQ(g_echo_runs.load(), 4);
    // The last two are still held.
    ASSERT_TRUE(exchange(call_msg(61, 9), &r));
    EXPECT_EQ(r.accept, PROC_UNAVAIL);
    ASSERT_TRUE(exchange(call_msg(60, 1, be(1)), &r));
    EXPECT_EQ(g_echo_runs.load(), 4);
    close(other);
}

TEST(UdpCreate, OwnSocketAndBufferSize)
{
    SVCXPRT *x = svcudp_bufcreate(-1, 1001, 30);
    ASSERT_NE(x, nullptr);
    EXPECT_NE(x->xp_port, 0);
    EXPECT_EQ(static_cast<UdpData *>(x->xp_p2)->su_iosz, 1004u);
    uint32_t before = svc_registered_count();
    x->xp_ops->xp_destroy(x);
    EXPECT_EQ(svc_registered_count(), before - 1);
}

}  // namespace
}  // namespace brv
