// The SPX transport in this process, on its Unix-domain stand-in: a listener in threaded mode, raw clients
// that connect to its socket file and speak record marking (plain and scrambled), the test thread accepting
// as the main loop would.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "brvnet/bsd/net_ipx.h"
#include "brvnet/bsd/svc.h"
#include "brvnet/bsd/svc_conn.h"
#include "brvnet/bsd/svc_spx.h"
#include "rpc/xdr_rec.h"
#include "rpc_client.h"

namespace brv {
namespace {

using namespace brv_test;

// Waits (bounded) until the number of live SPX connections is n.
bool connections_reach(int n)
{
    for (int i = 0; i < 2000; i++) {
        if (svcspx_connection_count() == n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string path_of(uint16_t socknum)
{
    char path[NET_IPX_PATH_ROOM];
    EXPECT_EQ(net_ipx_path(path, sizeof path, socknum), 0);
    return path;
}

class SpxTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tmp.dir.empty());
        base_connections = svcspx_connection_count();
        svc_set_buffer_sizes(0, 0);
        TransportAddress a;
        taddr_init(&a, TADDR_SPX);
        int32_t sock = -1;
        listener = svc_listener_create(&a, &sock, kTestProg, kTestVers, test_dispatch);
        ASSERT_NE(listener, nullptr);
        ASSERT_TRUE(listener->xp_ops->xp_control(listener, SVC_CTL_THREADED, nullptr));
        path = path_of(listener->xp_port);
    }
    void TearDown() override
    {
        for (int fd : clients)
            close(fd);
        EXPECT_TRUE(connections_reach(base_connections));
        if (listener)
            listener->xp_ops->xp_destroy(listener);
        xdrrec_set_scramble(0);
        svc_conn_set_read_timeout(SVC_CONN_READ_TIMEOUT_MS);
        svc_conn_set_record_timeout(SVC_CONN_RECORD_TIMEOUT_MS);
        svc_conn_set_write_timeout(SVC_CONN_WRITE_TIMEOUT_MS);
    }
    // Connects a client and lets the listener accept it (the connection gets its thread).
    int connect_client()
    {
        int fd = connect_unix(path);
        EXPECT_GE(fd, 0) << path;
        EXPECT_EQ(svc_getreq_xprt(listener), XPRT_IDLE);
        clients.push_back(fd);
        return fd;
    }
    PrivateTmpdir tmp;  // first member: the socket files live in it
    SVCXPRT *listener = nullptr;
    std::string path;
    std::vector<int> clients;
    int base_connections = 0;
};

TEST_F(SpxTransportTest, ListenerAddressAndSocketFile)
{
    EXPECT_GE(listener->xp_port, NET_IPX_SOCKET_FIRST);
    EXPECT_LE(listener->xp_port, NET_IPX_SOCKET_LAST);
    TransportAddress local;
    ASSERT_EQ(svc_local_address(&local, listener), 0);
    EXPECT_EQ(local.kind, static_cast<uint32_t>(TADDR_IPX));  // a 14-byte socket address
    EXPECT_EQ(ntohs(local.u.ipx.socket), listener->xp_port);
    const uint8_t zero[4] = {0, 0, 0, 0};
    EXPECT_EQ(memcmp(local.u.ipx.net, zero, 4), 0);
    EXPECT_EQ(memcmp(local.u.ipx.node, NET_IPX_HOST_NODE, 6), 0);

    char want[32];
    snprintf(want, sizeof want, "brvspx.%04x", listener->xp_port);
    EXPECT_EQ(path.substr(path.rfind('/') + 1), want);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // only the agent's user can connect
    EXPECT_EQ(st.st_uid, geteuid());

    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(getsockopt(listener->xp_sock, SOL_SOCKET, SO_ACCEPTCONN, &on, &len), 0);
    EXPECT_EQ(on, 1);
}

TEST_F(SpxTransportTest, CallsOnAThreadPerConnection)
{
    int a = connect_client();
    int b = connect_client();
    EXPECT_TRUE(connections_reach(base_connections + 2));
    ASSERT_TRUE(send_all(a, record(call_msg(11, 1, be(41))) + record(call_msg(12, 1, be(99)))));
    ASSERT_TRUE(send_all(b, record(call_msg(21, 9))));
    std::string body;
    ASSERT_TRUE(read_record(b, &body));
    EXPECT_EQ(parse(body).xid, 21u);
    EXPECT_EQ(parse(body).accept, PROC_UNAVAIL);
    ASSERT_TRUE(read_record(a, &body));
    EXPECT_EQ(parse(body).xid, 11u);
    EXPECT_EQ(parse(body).value, 42u);
    ASSERT_TRUE(read_record(a, &body));
    EXPECT_EQ(parse(body).value, 100u);

    // A large reply goes out whole, in fragments.
    ASSERT_TRUE(send_all(a, record(call_msg(13, 3, be(kMaxReply)))));
    std::vector<uint32_t> headers;
    ASSERT_TRUE(read_record(a, &body, &headers));
    EXPECT_GE(headers.size(), 5u);
    EXPECT_EQ(body.size(), 24u + 4 + kMaxReply);
}

TEST_F(SpxTransportTest, ScrambledStream)
{
    xdrrec_set_scramble(1);
    int fd = connect_client();
    ASSERT_TRUE(send_all(fd, scrambled_record(call_msg(31, 1, be(9)), 0x5eed1u) + record(call_msg(32, 1, be(19)))));
    for (uint32_t want : {10u, 20u}) {
        std::vector<uint32_t> headers;
        std::string body;
        ASSERT_TRUE(read_record(fd, &body, &headers));
        ASSERT_EQ(headers.size(), 1u);
        EXPECT_EQ(headers[0], 0xC0000000u | static_cast<uint32_t>(body.size() + 4));
        EXPECT_EQ(parse(body).value, want);
    }
}

TEST_F(SpxTransportTest, StallInsideARecordEndsTheConnection)
{
    svc_conn_set_read_timeout(300);
    int idle = connect_client();
    int stall = connect_client();
    std::string call = record(call_msg(5, 1, be(1)));
    ASSERT_TRUE(send_all(stall, call.substr(0, 18)));  // the header and part of the call
    EXPECT_TRUE(peer_closed(stall));
    EXPECT_TRUE(connections_reach(base_connections + 1));

    // A connection that waits between requests is not limited.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    ASSERT_TRUE(send_all(idle, call));
    std::string body;
    ASSERT_TRUE(read_record(idle, &body));
    EXPECT_EQ(parse(body).value, 2u);
}

/* A call whose bytes trickle in, each well within the stall limit, must still be in whole by its record
 * deadline; a call that arrives in time is served. */
TEST_F(SpxTransportTest, ACallMustArriveWholeByItsDeadline)
{
    svc_conn_set_record_timeout(400);
    int slow = connect_client();
    std::string call = record(call_msg(7, 1, be(1)));
    auto start = std::chrono::steady_clock::now();
    bool closed = false;
    for (size_t i = 0; i < call.size() && !closed; i++) {
        ASSERT_TRUE(send_all(slow, call.substr(i, 1)));
        struct pollfd p = {slow, POLLIN, 0};
        closed = poll(&p, 1, 100) == 1; // the pace of the trickle; the agent's close ends it
    }
    EXPECT_TRUE(closed);
    // The agent closes with the trickle's last byte possibly still unread, which the peer sees as a reset
    // rather than an orderly end; either way the connection is gone.
    char c;
    ssize_t got = recv(slow, &c, 1, 0);
    EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << got << " " << strerror(errno);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), 3000); // the stall limit (35 s) was never reached
    int quick = connect_client();
    ASSERT_TRUE(send_all(quick, call));
    std::string body;
    ASSERT_TRUE(read_record(quick, &body));
    EXPECT_EQ(parse(body).value, 2u);
}

/* A client that takes no byte of its replies for the write limit is given up: its connection ends (and with
 * it whatever its calls hold) instead of pinning the replies and the thread. */
TEST_F(SpxTransportTest, AClientThatReadsNoReplyIsGivenUp)
{
    svc_conn_set_write_timeout(300);
    int deaf = connect_client();
    int small = 4096;
    setsockopt(deaf, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string calls;
    for (uint32_t i = 0; i < 200; i++)
        calls += record(call_msg(100 + i, 3, be(kMaxReply))); // 4 MB of replies in all
    ASSERT_TRUE(send_all(deaf, calls));
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(connections_reach(base_connections));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), 15000);
}

TEST_F(SpxTransportTest, PeerCloseEndsTheConnectionThread)
{
    int fd = connect_client();
    ASSERT_TRUE(send_all(fd, record(call_msg(1, 1, be(1)))));
    std::string body;
    ASSERT_TRUE(read_record(fd, &body));
    ASSERT_TRUE(connections_reach(base_connections + 1));
    close(fd);
    clients.clear();
    EXPECT_TRUE(connections_reach(base_connections));
}

TEST_F(SpxTransportTest, NoSslRequestsAreServed)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    SVCXPRT *conn = svcspx_makefd_xprt(sv[0], 0, 0);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->xp_port, 0);
    for (SVCXPRT *x : {listener, conn}) {
        EXPECT_TRUE(x->xp_ops->xp_control(x, SVC_CTL_THREADED, nullptr));
        for (uint32_t req : {0u, 2u, 3u, 4u, 5u, 6u}) {
            SCOPED_TRACE(req);
            uint32_t can = 7;
            EXPECT_FALSE(x->xp_ops->xp_control(x, req, &can));
            EXPECT_EQ(can, 7u);
        }
    }
    // Served by this thread: the connection is registered and answers calls.
    std::string call = record(call_msg(70, 1, be(6)));
    ASSERT_EQ(write(sv[1], call.data(), call.size()), static_cast<ssize_t>(call.size()));
    EXPECT_EQ(svc_getreq_xprt(conn), XPRT_IDLE);
    std::string body;
    ASSERT_TRUE(read_record(sv[1], &body));
    EXPECT_EQ(parse(body).value, 7u);
    close(sv[1]);
    EXPECT_EQ(svc_getreq_xprt(conn), XPRT_DIED);  // the peer closed: destroyed with its socket
}

// Serves whatever registered transport is readable now, as one turn of the main loop (the set holds every
// readable descriptor; svc_getreqset picks the registered ones).
void serve_ready()
{
    std::vector<struct pollfd> fds;
    for (int fd = 3; fd < 1024; fd++)
        fds.push_back({fd, POLLIN, 0});
    ASSERT_GE(poll(fds.data(), fds.size(), 0), 0);
    SvcSocketSet ready;
    ready.fd_count = 0;
    for (const auto &p : fds)
        if ((p.revents & (POLLIN | POLLHUP)) && !(p.revents & POLLNVAL))
            ready.fd_array[ready.fd_count++] = p.fd;
    svc_getreqset(&ready);
}

TEST_F(SpxTransportTest, UnthreadedConnectionIsServedByTheMainLoop)
{
    SVCXPRT *plain = svcspx_create(-1, 0, 0);  // its own socket, bound here, threaded mode off
    ASSERT_NE(plain, nullptr);
    uint32_t registered = svc_registered_count();
    int fd = connect_unix(path_of(plain->xp_port));
    ASSERT_GE(fd, 0);
    serve_ready();  // the accept registers the connection
    EXPECT_EQ(svc_registered_count(), registered + 1);
    EXPECT_TRUE(connections_reach(base_connections + 1));

    ASSERT_TRUE(send_all(fd, record(call_msg(80, 1, be(8))) + record(call_msg(81, 1, be(9)))));
    struct pollfd p = {fd, POLLIN, 0};
    serve_ready();  // both buffered calls are answered in one turn
    std::string body;
    ASSERT_EQ(poll(&p, 1, 20000), 1);
    ASSERT_TRUE(read_record(fd, &body));
    EXPECT_EQ(parse(body).value, 9u);
    ASSERT_TRUE(read_record(fd, &body));
    EXPECT_EQ(parse(body).value, 10u);

    close(fd);
    serve_ready();  // end of file: destroyed and unregistered
    EXPECT_EQ(svc_registered_count(), registered);
    EXPECT_TRUE(connections_reach(base_connections));
    std::string file = path_of(plain->xp_port);
    plain->xp_ops->xp_destroy(plain);
    struct stat st;
    EXPECT_NE(lstat(file.c_str(), &st), 0);
}

TEST_F(SpxTransportTest, ListenerRemovesItsSocketFile)
{
    std::string file = path;
    listener->xp_ops->xp_destroy(listener);
    listener = nullptr;
    struct stat st;
    EXPECT_NE(lstat(file.c_str(), &st), 0);
}

}  // namespace
}  // namespace brv
