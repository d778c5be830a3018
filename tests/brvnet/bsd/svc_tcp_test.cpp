// The TCP transport in this process: a listener in threaded mode, a raw client over a loopback socket that
// speaks record marking (with and without scrambling), and a test program whose procedures echo, send a large
// reply, or reply after the client has gone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <openssl/ssl.h>

#include "brvnet/bsd/svc.h"
#include "brvnet/bsd/svc_conn.h"
#include "brvnet/bsd/svc_stream.h"
#include "brvnet/bsd/svc_tcp.h"
#include "rpc/xdr_rec.h"
#include "rpc_client.h"

namespace brv {
namespace {

const uint32_t kProg = 400600, kVers = 1;
const uint32_t kBigReply = 20000;

std::atomic<int> g_late_reply{0};  // 0 not yet, 1 sent, 2 refused

struct BigResult {
    char *data;
    u_int len;
};

bool_t xdr_big(XDR *x, BigResult *r) { return xdr_bytes(x, &r->data, &r->len, kBigReply); }
bool_t xdr_big_then_fail(XDR *x, BigResult *r) { return xdr_big(x, r) && FALSE; }

void test_dispatch(SvcRequest *r, SVCXPRT *x)
{
    switch (r->rq_proc) {
    case 1: {  // echo + 1
        uint32_t v = 0;
        if (!x->xp_ops->xp_getargs(x, reinterpret_cast<xdrproc_t>(xdr_uint32_t), &v)) {
            svcerr_decode(x);
            return;
        }
        v++;
        svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_uint32_t), &v);
        return;
    }
    case 2: {  // reply once the peer has reset the connection
        struct pollfd p = {x->xp_sock, POLLIN, 0};
        poll(&p, 1, 10000);
        uint32_t v = 7;
        g_late_reply = svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_uint32_t), &v) ? 1 : 2;
        return;
    }
    case 3: {
        std::string body(kBigReply, 'z');
        BigResult br = {body.data(), kBigReply};
        svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_big), &br);
        return;
    }
    case 4: {  // results that fail to encode after more than a buffer's worth went out
        std::string body(kBigReply, 'y');
        BigResult br = {body.data(), kBigReply};
        svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_big_then_fail), &br);
        return;
    }
    default:
        svcerr_noproc(x);
    }
}

using brv_test::be;
using brv_test::keystream;
using brv_test::record;
using brv_test::scrambled_record;
using brv_test::word_at;

std::string call_body(uint32_t xid, uint32_t proc, const std::string &args = "")
{
    return brv_test::call_msg(xid, proc, args, kProg, kVers);
}

bool recv_all(int fd, char *buf, size_t n)
{
    while (n > 0) {
        ssize_t got = recv(fd, buf, n, 0);
        if (got <= 0)
            return false;
        buf += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Reads one reply record; its fragment headers in *headers.
bool read_record(int fd, std::string *body, std::vector<uint32_t> *headers = nullptr)
{
    body->clear();
    for (;;) {
        char h[4];
        if (!recv_all(fd, h, 4))
            return false;
        uint32_t hdr = word_at(std::string(h, 4), 0);
        if (headers)
            headers->push_back(hdr);
        uint32_t len = hdr & 0x7FFFFFFFu;
        if (hdr & 0x40000000u)
            len = hdr & 0x3FFFFFFFu;
        std::string frag(len, '\0');
        if (len && !recv_all(fd, frag.data(), len))
            return false;
        if (hdr & 0x40000000u)
            frag = keystream(frag.substr(4), word_at(frag, 0));
        *body += frag;
        if (hdr & 0x80000000u)
            return true;
    }
}

struct Reply {
    uint32_t xid = 0;
    int accept = -1;
    uint32_t value = 0;
};

Reply parse(const std::string &body)
{
    Reply r;
    r.xid = word_at(body, 0);
    EXPECT_EQ(word_at(body, 4), 1u);   // REPLY
    EXPECT_EQ(word_at(body, 8), 0u);   // MSG_ACCEPTED
    r.accept = static_cast<int>(word_at(body, 20));
    if (r.accept == SUCCESS && body.size() >= 28)
        r.value = word_at(body, 24);
    return r;
}

// Waits (bounded) until the number of live connections is n.
bool connections_reach(int n)
{
    for (int i = 0; i < 2000; i++) {
        if (svctcp_connection_count() == n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class TcpTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        net_set_port_range(0, 60000);
        base_connections = svctcp_connection_count();
        TransportAddress a;
        taddr_init(&a, TADDR_TCP);
        a.u.ip.addr = htonl(INADDR_LOOPBACK);
        int32_t sock = -1;
        svc_set_buffer_sizes(0, 0);
        listener = svc_listener_create(&a, &sock, kProg, kVers, test_dispatch);
        ASSERT_NE(listener, nullptr);
        ASSERT_TRUE(listener->xp_ops->xp_control(listener, SVC_CTL_THREADED, nullptr));
    }
    void TearDown() override
    {
        for (int fd : clients)
            close(fd);
        EXPECT_TRUE(connections_reach(base_connections));
        if (listener)
            listener->xp_ops->xp_destroy(listener);
        xdrrec_set_scramble(0);
        svctcp_set_read_timeout(SVC_CONN_READ_TIMEOUT_MS);
    }
    // Connects a client and lets the listener accept it (the connection gets its thread).
    int connect_client()
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct timeval guard = {30, 0};  // a broken server fails the test instead of hanging it
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        struct sockaddr_in sin;
        memset(&sin, 0, sizeof sin);
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin.sin_port = htons(listener->xp_port);
        EXPECT_EQ(connect(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin), 0);
        EXPECT_EQ(svc_getreq_xprt(listener), XPRT_IDLE);
        clients.push_back(fd);
        return fd;
    }
    void send_bytes(int fd, const std::string &s)
    {
        ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
    }
    bool peer_closed(int fd)
    {
        char c;
        return recv(fd, &c, 1, 0) == 0;
    }
    SVCXPRT *listener = nullptr;
    std::vector<int> clients;
    int base_connections = 0;
};

TEST_F(TcpTransportTest, CallsOnAThreadPerConnection)
{
    int a = connect_client();
    int b = connect_client();
    EXPECT_TRUE(connections_reach(base_connections + 2));
    // Two calls in one write are answered back to back; the other connection is served meanwhile.
    send_bytes(a, record(call_body(11, 1, be(41))) + record(call_body(12, 1, be(99))));
    send_bytes(b, record(call_body(21, 9)));
    std::string body;
    ASSERT_TRUE(read_record(b, &body));
    EXPECT_EQ(parse(body).xid, 21u);
    EXPECT_EQ(parse(body).accept, PROC_UNAVAIL);
    ASSERT_TRUE(read_record(a, &body));
    Reply r = parse(body);
    EXPECT_EQ(r.xid, 11u);
    EXPECT_EQ(r.value, 42u);
    ASSERT_TRUE(read_record(a, &body));
    EXPECT_EQ(parse(body).value, 100u);

    // Arguments that do not decode, then a good call on the same connection.
    send_bytes(a, record(call_body(13, 1, std::string("\x01\x02", 2))) + record(call_body(14, 1, be(1))));
    ASSERT_TRUE(read_record(a, &body));
    EXPECT_EQ(parse(body).accept, GARBAGE_ARGS);
    ASSERT_TRUE(read_record(a, &body));
    EXPECT_EQ(parse(body).value, 2u);
}

TEST_F(TcpTransportTest, PeerCloseEndsTheConnectionThread)
{
    int fd = connect_client();
    send_bytes(fd, record(call_body(1, 1, be(1))));
    std::string body;
    ASSERT_TRUE(read_record(fd, &body));
    ASSERT_TRUE(connections_reach(base_connections + 1));
    close(fd);
    clients.clear();
    EXPECT_TRUE(connections_reach(base_connections));
}

TEST_F(TcpTransportTest, StallInsideARecordEndsTheConnection)
{
    svctcp_set_read_timeout(300);
    int idle = connect_client();
    int stall = connect_client();
    std::string call = record(call_body(5, 1, be(1)));
    send_bytes(stall, call.substr(0, 18));  // the header and part of the call
    EXPECT_TRUE(peer_closed(stall));
    EXPECT_TRUE(connections_reach(base_connections + 1));

    // A connection that waits between requests is not limited.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    send_bytes(idle, call);
    std::string body;
    ASSERT_TRUE(read_record(idle, &body));
    EXPECT_EQ(parse(body).value, 2u);
}

TEST_F(TcpTransportTest, StallInsideTheArgumentsEndsTheConnection)
{
    svctcp_set_read_timeout(300);
    int fd = connect_client();
    // A record of two fragments whose second one never comes: the arguments stall.
    std::string first = call_body(6, 1);
    send_bytes(fd, be(static_cast<uint32_t>(first.size())) + first);
    EXPECT_TRUE(peer_closed(fd));
}

TEST_F(TcpTransportTest, WriteErrorEndsTheConnection)
{
    g_late_reply = 0;
    int fd = connect_client();
    send_bytes(fd, record(call_body(8, 2)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    struct linger reset = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);  // a reset: the reply cannot be written (and must raise no SIGPIPE here)
    clients.clear();
    EXPECT_TRUE(connections_reach(base_connections));
    EXPECT_EQ(g_late_reply.load(), 2);
}

TEST_F(TcpTransportTest, BrokenFramingEndsTheConnection)
{
    int fd = connect_client();
    send_bytes(fd, be(0xC0000002u) + "ab" + record(call_body(1, 1, be(1))));
    EXPECT_TRUE(peer_closed(fd));
}

TEST_F(TcpTransportTest, ScrambledStream)
{
    xdrrec_set_scramble(1);
    int fd = connect_client();
    // A scrambled call and a plain one are both read; every reply is scrambled.
    send_bytes(fd, scrambled_record(call_body(31, 1, be(9)), 0x31337u) + record(call_body(32, 1, be(19))));
    for (uint32_t want : {10u, 20u}) {
        std::vector<uint32_t> headers;
        std::string body;
        ASSERT_TRUE(read_record(fd, &body, &headers));
        ASSERT_EQ(headers.size(), 1u);
        EXPECT_EQ(headers[0], 0xC0000000u | static_cast<uint32_t>(body.size() + 4));
        EXPECT_EQ(parse(body).value, want);
    }
    // A reply larger than the buffer goes out in fragments, each with its seed; only the last is marked.
    send_bytes(fd, record(call_body(33, 3)));
    std::vector<uint32_t> headers;
    std::string body;
    ASSERT_TRUE(read_record(fd, &body, &headers));
    ASSERT_GE(headers.size(), 5u);
    for (size_t i = 0; i < headers.size(); i++) {
        EXPECT_TRUE(headers[i] & 0x40000000u);
        EXPECT_EQ((headers[i] & 0x80000000u) != 0, i + 1 == headers.size());
    }
    EXPECT_EQ(body.size(), 24u + 4 + kBigReply);
    EXPECT_EQ(body.substr(28, 16), std::string(16, 'z'));
}

TEST_F(TcpTransportTest, ReplyThatFailsAfterPartWentOutEndsTheConnection)
{
    int fd = connect_client();
    // The call behind it must not be answered: its reply could not be told apart from the rest of the broken one.
    send_bytes(fd, record(call_body(45, 4)) + record(call_body(46, 1, be(1))));
    std::vector<uint32_t> headers;
    std::string body;
    EXPECT_FALSE(read_record(fd, &body, &headers));  // fragments, but never the last one
    ASSERT_GE(headers.size(), 1u);
    for (uint32_t h : headers)
        EXPECT_EQ(h & 0x80000000u, 0u);
    EXPECT_TRUE(connections_reach(base_connections));
}

TEST_F(TcpTransportTest, LargePlainReply)
{
    int fd = connect_client();
    send_bytes(fd, record(call_body(40, 3)));
    std::vector<uint32_t> headers;
    std::string body;
    ASSERT_TRUE(read_record(fd, &body, &headers));
    EXPECT_EQ(headers[0], 3996u);  // a full 4000-byte buffer, not the last fragment
    EXPECT_EQ(body.size(), 24u + 4 + kBigReply);
    EXPECT_EQ(body.substr(body.size() - 8), std::string(8, 'z'));
}

// The server side of a client socket: the descriptor whose peer is the client's own address.
int server_side_of(int client)
{
    struct sockaddr_in mine, peer;
    socklen_t len = sizeof mine;
    getsockname(client, reinterpret_cast<struct sockaddr *>(&mine), &len);
    for (int fd = 3; fd < 1024; fd++) {
        if (fd == client)
            continue;
        len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&peer), &len) == 0 && len == sizeof peer &&
            peer.sin_port == mine.sin_port && peer.sin_addr.s_addr == mine.sin_addr.s_addr)
            return fd;
    }
    return -1;
}

TEST_F(TcpTransportTest, ConnectionServedByTheMainThread)
{
    // Without threaded mode the accepted connection joins the registry and is served from it.
    TransportAddress a;
    taddr_init(&a, TADDR_TCP);
    a.u.ip.addr = htonl(INADDR_LOOPBACK);
    int32_t sock = -1;
    SVCXPRT *plain = svc_listener_create(&a, &sock, kProg, kVers, test_dispatch);
    ASSERT_NE(plain, nullptr);
    uint32_t registered = svc_registered_count();

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct timeval guard = {30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(plain->xp_port);
    ASSERT_EQ(connect(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin), 0);
    svc_getreq(plain->xp_sock);
    EXPECT_EQ(svc_registered_count(), registered + 1);
    int served = server_side_of(fd);
    ASSERT_GE(served, 0);

    send_bytes(fd, record(call_body(61, 1, be(60))) + record(call_body(62, 1, be(70))));
    svc_getreq(served);
    std::string body;
    ASSERT_TRUE(read_record(fd, &body));
    EXPECT_EQ(parse(body).value, 61u);
    ASSERT_TRUE(read_record(fd, &body));
    EXPECT_EQ(parse(body).value, 71u);

    close(fd);
    svc_getreq(served);  // reads the end of the connection: destroyed and unregistered
    EXPECT_EQ(svc_registered_count(), registered);
    plain->xp_ops->xp_destroy(plain);
}

TEST(TcpControl, Requests)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    SVCXPRT *listener = svctcp_create(-1, 0, 0);
    ASSERT_NE(listener, nullptr);
    SVCXPRT *conn = svcfd_create(sv[0], 0, 0);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->xp_port, 0);
    EXPECT_NE(listener->xp_port, 0);

    for (SVCXPRT *x : {listener, conn}) {
        uint32_t can = 0;
        EXPECT_TRUE(x->xp_ops->xp_control(x, SVC_CTL_CAN_SSL, &can));
        EXPECT_EQ(can, 1u);
        struct ssl_st *ssl = reinterpret_cast<struct ssl_st *>(1);
        EXPECT_TRUE(x->xp_ops->xp_control(x, SVC_CTL_GET_SSL, &ssl));
        EXPECT_EQ(ssl, nullptr);
        EXPECT_FALSE(x->xp_ops->xp_control(x, 6, nullptr));
        EXPECT_FALSE(x->xp_ops->xp_control(x, 0, nullptr));
    }
    struct ssl_ctx_st *ctx = SSL_CTX_new(TLS_server_method());
    struct ssl_ctx_st *got = nullptr;
    EXPECT_TRUE(listener->xp_ops->xp_control(listener, SVC_CTL_SET_SSL_CTX, ctx));
    EXPECT_TRUE(listener->xp_ops->xp_control(listener, SVC_CTL_GET_SSL_CTX, &got));
    EXPECT_EQ(got, ctx);
    EXPECT_TRUE(listener->xp_ops->xp_control(listener, SVC_CTL_SET_SSL_CTX, nullptr));

    EXPECT_FALSE(conn->xp_ops->xp_control(conn, SVC_CTL_SET_SSL_CTX, nullptr));  // nothing to start with
    EXPECT_TRUE(conn->xp_ops->xp_control(conn, SVC_CTL_SET_SSL_CTX, ctx));
    EXPECT_FALSE(conn->xp_ops->xp_control(conn, SVC_CTL_SET_SSL_CTX, ctx));      // one is pending already
    EXPECT_TRUE(conn->xp_ops->xp_control(conn, SVC_CTL_GET_SSL_CTX, &got));
    EXPECT_EQ(got, ctx);

    // The reply to the call that asked for SSL goes out in clear; the handshake that should follow never comes
    // (nobody speaks TLS on the other end), so the connection dies within the limit.
    svctcp_set_read_timeout(200);
    std::string call = record(call_body(50, 1, be(4)));
    svc_register(nullptr, kProg, kVers, test_dispatch, 0);
    ASSERT_EQ(write(sv[1], call.data(), call.size()), static_cast<ssize_t>(call.size()));
    EXPECT_EQ(svc_getreq_xprt(conn), XPRT_DIED);
    std::string body;
    ASSERT_TRUE(read_record(sv[1], &body));
    EXPECT_EQ(parse(body).value, 5u);
    EXPECT_TRUE(recv(sv[1], &body[0], 1, 0) == 0);  // destroyed with its socket
    close(sv[1]);
    listener->xp_ops->xp_destroy(listener);
    SSL_CTX_free(ctx);
    svctcp_set_read_timeout(SVC_CONN_READ_TIMEOUT_MS);
}

TEST(TcpConnection, WriteToAClosedPeerFailsWithoutSignal)
{
    // A socket pair whose other end is gone: a send fails with EPIPE at once, which raises SIGPIPE (ending this
    // test) unless the send asks for no signal.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    SVCXPRT *conn = svcfd_create(sv[0], 0, 0);
    ASSERT_NE(conn, nullptr);
    close(sv[1]);
    EXPECT_EQ(svc_stream_write(conn, "abcd", 4), -1);
    EXPECT_EQ(conn->xp_ops->xp_stat(conn), XPRT_DIED);
    char c;
    EXPECT_EQ(svc_stream_read(conn, &c, 1), -1);
    conn->xp_ops->xp_destroy(conn);
}

}  // namespace
}  // namespace brv
