// Transport addresses, the TCP port range and listener creation.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <unistd.h>

#include "brvnet/bsd/svc.h"

namespace brv {
namespace {

// Checks how TCP listeners take their ports from the range given to net_set_port_range, and how
// transport addresses are printed, compared and converted. The range is shared by the whole
// process, so the fixture destroys the listeners a test made and then puts the range back to 0 to
// 60000. Tests that need particular ports first probe them with real sockets, since another
// program may hold them. No test here sends a call, so the dispatch function serves only as the
// callback that registration takes.
void null_dispatch(SvcRequest *, SVCXPRT *x) { svcerr_noproc(x); }

// A TCP socket bound (and listening) on a loopback port; -1 when the port is taken.
int occupy(uint16_t port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    // The socket is closed on either failure, so a probe that finds the port taken leaks no
    // descriptor.
    if (bind(s, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) != 0 || listen(s, 1) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Binds and closes each port in turn, so the result holds only for that moment. The last port,
// first + count - 1, must not pass 65535, because the cast would wrap it to 0, which lets the
// system choose a port.
bool ports_free(uint16_t first, int count)
{
    for (int i = 0; i < count; i++) {
        int s = occupy(static_cast<uint16_t>(first + i));
        if (s < 0)
            return false;
        close(s);
    }
    return true;
}

// The fixture owns each listener in made. A test that destroys one itself must take it out of the
// list first, or TearDown would destroy it a second time.
class ListenerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (SVCXPRT *x : made)
            x->xp_ops->xp_destroy(x);
        net_set_port_range(0, 60000);
    }
    // A TCP listener on loopback through the port range; empty on failure.
    SVCXPRT *listener(uint32_t kind = TADDR_TCP)
    {
        TransportAddress a;
        taddr_init(&a, kind);
        a.u.ip.addr = htonl(INADDR_LOOPBACK);
        int32_t sock = -1;
        SVCXPRT *x = svc_listener_create(&a, &sock, 400500, 1, null_dispatch);
        // Null is kept out of the list because TearDown calls through every pointer in it.
        if (x)
            made.push_back(x);
        return x;
    }
    std::vector<SVCXPRT *> made;
};

TEST_F(ListenerTest, PortRangeTakesSuccessiveFreePorts)
{
    uint16_t base = 0;
    for (int attempt = 0; attempt < 50 && !base; attempt++) {
        // Process id 1000 gives 27000 on the first attempt and 27131 on the next. The base stays
        // between 20000 and 29999, so base + 2 is a valid port, and test processes running side by
        // side tend to start at different places.
        uint16_t b = static_cast<uint16_t>(20000 + ((getpid() * 7 + attempt * 131) % 10000));
        if (ports_free(b, 3))
            base = b;
    }
    ASSERT_NE(base, 0) << "no three free ports found";
    int other = occupy(base);  // another program holds the first port
    ASSERT_GE(other, 0);
    net_set_port_range(base, base + 2);

    // The first port is held by the other socket, so the two listeners must get base + 1 and base
    // + 2, which leaves nothing for a third.
    SVCXPRT *a = listener();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->xp_port, base + 1);
    SVCXPRT *b = listener();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->xp_port, base + 2);

    testing::internal::CaptureStderr();
    EXPECT_EQ(listener(), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("unable to create listener ("), std::string::npos) << log;

    // A UDP socket ignores the range.
    TransportAddress u;
    taddr_init(&u, TADDR_UDP);
    u.u.ip.addr = htonl(INADDR_LOOPBACK);
    int32_t usock = -1;
    ASSERT_EQ(net_socket_bind_listen(&usock, &u, 0), 0);
    // The address passed in is updated with the port that was bound, in network byte order.
    EXPECT_NE(ntohs(u.u.ip.port), 0);
    net_socket_close(usock);
    // This socket did not come from listener(), so TearDown does not know of it.
    close(other);
}

TEST_F(ListenerTest, RangeWrapsAfter65535)
{
    if (!ports_free(65534, 2))
        GTEST_SKIP() << "ports 65534 and 65535 are in use";
    net_set_port_range(65534, 65535);
    SVCXPRT *a = listener();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->xp_port, 65534);
    SVCXPRT *b = listener();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->xp_port, 65535);
    // a is the first entry in made and leaves the list before it is destroyed by hand.
    made.erase(made.begin());
    a->xp_ops->xp_destroy(a);  // frees 65534, the port tried after 65535
    // After 65535 the search must return to the low end of the range, not run on to port 0, so the
    // port just freed is found again.
    SVCXPRT *c = listener();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->xp_port, 65534);
}

TEST_F(ListenerTest, RangeSettings)
{
    // Each bad row breaks a limit: 4999 is one below its low end, -1 is negative, 65536 is one
    // past the largest port, and 70000 is too large as a low end whatever the high end means.
    struct {
        const char *name;
        int32_t low, high;
        bool ok;
    } cases[] = {
        {"any_port", 0, 60000, true},  {"high_below_low", 5000, 4999, false},
        {"low_negative", -1, 100, false}, {"high_too_big", 1000, 65536, false},
        {"low_too_big", 70000, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Setting a bad range reports nothing here; the error shows up when a listener is created.
        net_set_port_range(c.low, c.high);
        testing::internal::CaptureStderr();
        SVCXPRT *x = listener();
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(x != nullptr, c.ok);
        if (!c.ok) {
            EXPECT_NE(log.find("unable to create listener ("), std::string::npos);
            // Reading the captured text ended the first capture, so the second failure needs its
            // own to keep its message out of the test output.
            testing::internal::CaptureStderr();
            EXPECT_EQ(listener(), nullptr);  // the checks are made again at the next call
            testing::internal::GetCapturedStderr();
        }
    }
}

TEST_F(ListenerTest, HighZeroMeansUpTo60000)
{
    if (!ports_free(59999, 2))
        GTEST_SKIP() << "ports 59999 and 60000 are in use";
    // With the high end taken as 60000, the range holds exactly two ports, 59999 and 60000, so the
    // third listener must fail.
    net_set_port_range(59999, 0);
    SVCXPRT *a = listener();
    SVCXPRT *b = listener();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->xp_port, 59999);
    EXPECT_EQ(b->xp_port, 60000);
    testing::internal::CaptureStderr();
    EXPECT_EQ(listener(), nullptr);
    testing::internal::GetCapturedStderr();
}

TEST_F(ListenerTest, LocalAddressAndKindsWithoutTransport)
{
    SVCXPRT *x = listener();
    ASSERT_NE(x, nullptr);
    TransportAddress local;
    // The kind is worked out from the length of the bound address, which is the same for TCP and
    // UDP. Even a TCP listener therefore reports UDP, and this field cannot tell the two apart.
    ASSERT_EQ(svc_local_address(&local, x), 0);
    EXPECT_EQ(local.kind, static_cast<uint32_t>(TADDR_UDP));  // a 16-byte socket address
    EXPECT_EQ(ntohs(local.u.ip.port), x->xp_port);
    EXPECT_EQ(local.u.ip.addr, htonl(INADDR_LOOPBACK));

    testing::internal::CaptureStderr();
    EXPECT_EQ(listener(TADDR_IPX), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("unable to create listener"), std::string::npos);
}

TEST(TransportAddress, TextAndComparisons)
{
    TransportAddress a, b;
    taddr_init(&a, TADDR_TCP);
    a.u.ip.addr = htonl(0x7F000001);
    a.u.ip.port = htons(5000);
    // The second argument picks the form: 1 gives host and port, 2 the host alone, and 0 is not a
    // known form.
    EXPECT_STREQ(taddr_text(&a, 1), "127.0.0.1.5000");
    EXPECT_STREQ(taddr_text(&a, 2), "127.0.0.1");
    EXPECT_STREQ(taddr_text(&a, 0), "unknown");

    unsigned char sa[16];
    ASSERT_EQ(taddr_to_sockaddr(&a, sa), 0);
    // The kind is passed in again because the socket address does not say whether it was TCP or
    // UDP.
    ASSERT_EQ(taddr_from_sockaddr(sa, TADDR_TCP, &b), 0);
    EXPECT_TRUE(taddr_equal(&a, &b));
    b.u.ip.port = htons(5001);
    EXPECT_FALSE(taddr_equal(&a, &b));
    // The ports now differ, 5000 against 5001, which matters to taddr_equal but not to
    // taddr_same_host. A different kind, set next, makes the host comparison fail too.
    EXPECT_TRUE(taddr_same_host(&a, &b));
    b.kind = TADDR_UDP;
    EXPECT_FALSE(taddr_same_host(&a, &b));

    TransportAddress x, y;
    taddr_init(&x, TADDR_SPX);
    const uint8_t net[4] = {0, 0, 0x12, 0x34}, node[6] = {1, 2, 3, 0xAB, 0xCD, 0xEF};
    memcpy(x.u.ipx.net, net, 4);
    memcpy(x.u.ipx.node, node, 6);
    // An IPX socket number is printed in hexadecimal, so 0x8060 reads 8060, while the IP port
    // above is printed in decimal.
    x.u.ipx.socket = htons(0x8060);
    EXPECT_STREQ(taddr_text(&x, 1), "00001234.010203ABCDEF.8060");
    EXPECT_STREQ(taddr_text(&x, 2), "00001234.010203ABCDEF");
    unsigned char sipx[14];
    ASSERT_EQ(taddr_to_sockaddr(&x, sipx), 0);
    ASSERT_EQ(taddr_from_sockaddr(sipx, TADDR_SPX, &y), 0);
    EXPECT_TRUE(taddr_equal(&x, &y));

    TransportAddress none;
    // Kind 9 has no address format, so both conversions return -1 and the text is "unknown" even
    // in a valid form.
    taddr_init(&none, 9);
    EXPECT_EQ(taddr_to_sockaddr(&none, sa), -1);
    EXPECT_EQ(taddr_from_sockaddr(sa, 9, &b), -1);
    EXPECT_STREQ(taddr_text(&none, 1), "unknown");
    EXPECT_EQ(taddr_sockaddr_len(TADDR_TCP), 16);
    EXPECT_EQ(taddr_sockaddr_len(TADDR_SPX), 14);
    EXPECT_EQ(taddr_sockaddr_len(5), 0);
    int32_t s = -1;
    EXPECT_EQ(net_socket_open(&s, 7), -1);
}

}  // namespace
}  // namespace brv
