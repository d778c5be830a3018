// Switching TCP connections to TLS: the option exchange over a real listener and the test client, the
// process-wide context, the refusals, and the soundness of the switch (no plaintext taken across it, decrypted
// bytes served without waiting, the handshake limit). A small dispatcher stands in for procedure 2 and serves
// an echo procedure to show that calls travel through TLS afterwards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "brvnet/bsd/svc.h"
#include "brvnet/bsd/svc_conn.h"
#include "brvnet/bsd/svc_spx.h"
#include "brvnet/bsd/svc_tcp.h"
#include "brvnet/bsd/svc_udp.h"
#include "dbsv/dbsv_ssl.h"
#include "rpc/commcfg.h"
#include "rpc/xdr_rec.h"
#include "rpc/xdr_support.h"
#include "testclient/testclient.h"
#include "tls_listener.h"

namespace brv {
namespace {

const uint32_t kProg = 400700, kVers = 1;
const uint32_t kBig = 20000;

struct BigBytes {
    char *data;
    u_int len;
};
bool_t xdr_bigbytes(XDR *x, BigBytes *b) { return xdr_bytes(x, &b->data, &b->len, 1u << 20); }

// Procedure 2 in its wire form: handle, attribute, value kind, then a text (length counting its NUL) or a number.
bool_t xdr_setoption_args(XDR *x, std::string *text)
{
    uint32_t handle, attr;
    int32_t kind, len;
    if (!xdr_uint32_t(x, &handle) || !xdr_uint32_t(x, &attr) || !xdr_int32_t(x, &kind))
        return FALSE;
    text->assign(std::to_string(attr) + ":");
    if (kind != 1)
        return kind == 0 || kind == 2;
    if (!xdr_int32_t(x, &len) || len < 0 || len > 4096)
        return FALSE;
    if (len == 0) {
        text->push_back('-');  // no text at all
        return TRUE;
    }
    std::string body(static_cast<size_t>(len - 1), '\0');
    if (len > 1 && !xdr_opaque(x, body.data(), static_cast<u_int>(len - 1)))
        return FALSE;
    text->append("=" + body);
    return TRUE;
}

void ssl_dispatch(SvcRequest *r, SVCXPRT *x)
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
    case 2: {
        std::string a;
        if (!x->xp_ops->xp_getargs(x, reinterpret_cast<xdrproc_t>(xdr_setoption_args), &a)) {
            svcerr_decode(x);
            return;
        }
        uint32_t rc = 1;
        size_t colon = a.find(':');
        uint32_t attr = static_cast<uint32_t>(std::stoul(a.substr(0, colon)));
        std::string rest = a.substr(colon + 1);
        if (attr == DBSV_ATTR_SSL_INIT)
            rc = dbsv_SslInit(x, rest == "-" ? nullptr : rest.empty() ? "" : rest.substr(1).c_str());
        else if (attr == DBSV_ATTR_SSL_START)
            rc = dbsv_SslStart(x);
        svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_uint32_t), &rc);
        return;
    }
    case 3: {  // the length of a large argument, in a large reply
        BigBytes in = {nullptr, 0};
        if (!x->xp_ops->xp_getargs(x, reinterpret_cast<xdrproc_t>(xdr_bigbytes), &in)) {
            svcerr_decode(x);
            return;
        }
        std::string body(kBig, 'z');
        memcpy(body.data(), &in.len, sizeof in.len);
        BigBytes out = {body.data(), kBig};
        svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_bigbytes), &out);
        x->xp_ops->xp_freeargs(x, reinterpret_cast<xdrproc_t>(xdr_bigbytes), &in);
        return;
    }
    default:
        svcerr_noproc(x);
    }
}

bool connections_reach(int n)
{
    for (int i = 0; i < 3000; i++) {
        if (svctcp_connection_count() == n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

SSL_CTX *client_ctx(int min, int max)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    if (max < TLS1_2_VERSION) {
        SSL_CTX_set_security_level(ctx, 0);
        SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
    }
    SSL_CTX_set_min_proto_version(ctx, min);
    SSL_CTX_set_max_proto_version(ctx, max);
    return ctx;
}

class SslSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        dbsv_ssl_forget_context();
        TlsListener t;
        tls_listener_start(&t, "/tmp/dbsv_ssl.XXXXXX", kProg, kVers, ssl_dispatch);
        dir = t.dir;
        keyfile = t.keyfile;
        listener = t.listener;
        base = t.base;
        if (HasFatalFailure())
            return;
    }
    void TearDown() override
    {
        for (TcConn *c : conns)
            tc_close(c);
        EXPECT_TRUE(connections_reach(base));
        if (listener)
            listener->xp_ops->xp_destroy(listener);
        svctcp_set_read_timeout(SVC_CONN_READ_TIMEOUT_MS);
        comm_config_free();
        dbsv_ssl_forget_context();
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // A client connection, accepted by the listener (the connection gets its thread).
    TcConn *open()
    {
        char err[256];
        TcConn *c = tc_open("127.0.0.1", listener->xp_port, 0, err, sizeof err);
        EXPECT_NE(c, nullptr) << err;
        if (!c)
            return nullptr;
        c->prog = kProg;
        c->vers = kVers;
        EXPECT_EQ(svc_getreq_xprt(listener), XPRT_IDLE);
        conns.push_back(c);
        return c;
    }
    uint32_t echo(TcConn *c, uint32_t v)
    {
        uint32_t out = 0;
        EXPECT_EQ(tc_call(c, 1, reinterpret_cast<xdrproc_t>(xdr_uint32_t), &v,
                          reinterpret_cast<xdrproc_t>(xdr_uint32_t), &out), TC_OK) << c->err;
        return out;
    }
    uint32_t setup(TcConn *c, const char *path)
    {
        uint32_t rc = 999;
        EXPECT_EQ(tc_set_option(c, 0, TC_ATTR_SSL_KEY_FILE, TC_VALUE_TEXT, path, 0, &rc), TC_OK) << c->err;
        return rc;
    }
    uint32_t start(TcConn *c)
    {
        uint32_t rc = 999;
        EXPECT_EQ(tc_set_option(c, 0, TC_ATTR_SSL_START, TC_VALUE_NONE, nullptr, 0, &rc), TC_OK) << c->err;
        return rc;
    }
    bool peer_closed(TcConn *c)
    {
        char ch;
        return recv(c->sock, &ch, 1, 0) == 0;
    }

    std::string dir, keyfile;
    SVCXPRT *listener = nullptr;
    std::vector<TcConn *> conns;
    int base = 0;
};

TEST_F(SslSwitch, Tls13And12AfterTheOptionExchange)
{
    struct Case {
        int version;
        uint32_t setup_rc;  // the first set-up makes the context, the later one finds it
    } cases[] = {{TLS1_3_VERSION, 0}, {TLS1_2_VERSION, 22}};
    for (const Case &k : cases) {
        TcConn *c = open();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(echo(c, 1), 2u);  // in clear
        EXPECT_EQ(setup(c, keyfile.c_str()), k.setup_rc);
        EXPECT_EQ(c->ssl, nullptr) << "no TLS before the start request";
        // The start request's reply is read in clear; the handshake follows on the same socket.
        EXPECT_EQ(start(c), 0u);
        SSL_CTX *ctx = client_ctx(k.version, k.version);
        ASSERT_EQ(tc_tls_handshake(c, ctx), TC_OK) << c->err;
        EXPECT_EQ(SSL_version(c->ssl), k.version);
        EXPECT_EQ(echo(c, 41), 42u);
        EXPECT_EQ(echo(c, 99), 100u);
        SSL_CTX_free(ctx);  // the SSL object keeps its own reference
    }
    EXPECT_NE(dbsv_ssl_context(), nullptr);
}

TEST_F(SslSwitch, Tls11IsRefusedAndEndsTheConnection)
{
    TcConn *c = open();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(setup(c, keyfile.c_str()), 0u);
    ASSERT_EQ(start(c), 0u);
    SSL_CTX *ctx = client_ctx(TLS1_1_VERSION, TLS1_1_VERSION);
    EXPECT_EQ(tc_tls_handshake(c, ctx), TC_ETLS);
    SSL_CTX_free(ctx);
    EXPECT_TRUE(connections_reach(base));
}

TEST_F(SslSwitch, SecondStartAnswers54)
{
    TcConn *c = open();
    ASSERT_NE(c, nullptr);
    uint32_t rc = 999;
    ASSERT_EQ(tc_start_tls(c, keyfile.c_str(), nullptr, &rc), TC_OK) << c->err;
    EXPECT_EQ(start(c), 54u);  // over TLS; the connection goes on
    EXPECT_EQ(echo(c, 5), 6u);
}

TEST_F(SslSwitch, RefusalsBeforeAContextExists)
{
    TcConn *c = open();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(start(c), 1u);  // no set-up yet
    struct Case {
        const char *path;
        uint32_t rc;
        const char *log;
    } cases[] = {
        {nullptr, 21, "no SSLKeyFile specified"},
        {"", 21, "no SSLKeyFile specified"},
        {"/etc/hostname", 15, "unable to initialize SSL from '/etc/hostname'"},
        {"missing.pem", 15, "unable to initialize SSL from 'missing.pem'"},
    };
    for (const Case &k : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(setup(c, k.path), k.rc) << (k.path ? k.path : "(none)");
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(k.log), std::string::npos) << log;
    }
    EXPECT_EQ(dbsv_ssl_context(), nullptr);
    EXPECT_EQ(start(c), 1u);
    EXPECT_EQ(echo(c, 7), 8u);  // still in clear, still served
    // The refusals leave the way open: a good key file then makes the context.
    EXPECT_EQ(setup(c, keyfile.c_str()), 0u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(setup(c, ""), 21u);  // the empty path is refused before the context is looked at
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(setup(c, "/etc/hostname"), 22u);
}

TEST_F(SslSwitch, PlaintextBehindTheStartRequestEndsTheConnection)
{
    TcConn *c = open();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(setup(c, keyfile.c_str()), 0u);
    // The start request and, in the same packet, a call in clear that must never be served.
    std::string bytes = call_record(500, 2, be(0) + be(TC_ATTR_SSL_START) + be(0), kProg, kVers) +
                        call_record(501, 1, be(1), kProg, kVers);
    ASSERT_EQ(send(c->sock, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    // The reply to the start request comes, in clear; then the connection ends without a handshake.
    char reply[32];
    size_t got = 0;
    while (got < 32) {
        ssize_t n = recv(c->sock, reply + got, 32 - got, 0);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    uint32_t w[8];
    memcpy(w, reply, 32);
    EXPECT_EQ(ntohl(w[0]), 0x80000000u | 28u);
    EXPECT_EQ(ntohl(w[1]), 500u);
    EXPECT_EQ(ntohl(w[7]), 0u);
    EXPECT_TRUE(peer_closed(c));
    EXPECT_TRUE(connections_reach(base));
}

TEST_F(SslSwitch, DecryptedBytesAreServedWithoutWaiting)
{
    TcConn *c = open();
    ASSERT_NE(c, nullptr);
    uint32_t rc;
    ASSERT_EQ(tc_start_tls(c, keyfile.c_str(), nullptr, &rc), TC_OK) << c->err;
    // A call larger than the stream's buffer and a small one behind it in one TLS record: once the first is
    // served the second lies decrypted in the SSL object while the socket has nothing more to read.
    std::string arg(6000, 'a');
    std::string bytes = call_record(600, 3, be(6000) + arg, kProg, kVers) + call_record(601, 1, be(9), kProg, kVers);
    ASSERT_LT(bytes.size(), 16384u);
    ASSERT_EQ(SSL_write(c->ssl, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    // Both replies, read straight from the client's stream: the large one whole (several SSL writes), then
    // the echo.
    BigBytes out = {nullptr, 0};
    for (uint32_t xid : {600u, 601u}) {
        c->xdrs.x_op = XDR_DECODE;
        ASSERT_TRUE(brv::xdrrec_skiprecord(&c->xdrs));
        struct rpc_msg m;
        memset(&m, 0, sizeof m);
        m.acpted_rply.ar_verf = _null_auth;
        uint32_t echo_out = 0;
        if (xid == 600) {
            m.acpted_rply.ar_results.where = reinterpret_cast<caddr_t>(&out);
            m.acpted_rply.ar_results.proc = reinterpret_cast<xdrproc_t>(xdr_bigbytes);
        } else {
            m.acpted_rply.ar_results.where = reinterpret_cast<caddr_t>(&echo_out);
            m.acpted_rply.ar_results.proc = reinterpret_cast<xdrproc_t>(xdr_uint32_t);
        }
        ASSERT_TRUE(xdr_replymsg(&c->xdrs, &m));
        EXPECT_EQ(m.rm_xid, xid);
        if (xid == 601) {
            EXPECT_EQ(echo_out, 10u);
        }
    }
    ASSERT_EQ(out.len, kBig);
    uint32_t len;
    memcpy(&len, out.data, sizeof len);
    EXPECT_EQ(len, 6000u);
    EXPECT_EQ(std::string(out.data + kBig - 8, 8), std::string(8, 'z'));
    tc_free_result(reinterpret_cast<xdrproc_t>(xdr_bigbytes), &out);
}

TEST_F(SslSwitch, HandshakeThatNeverComesEndsTheConnection)
{
    svctcp_set_read_timeout(300);
    TcConn *c = open();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(setup(c, keyfile.c_str()), 0u);
    ASSERT_EQ(start(c), 0u);
    // No ClientHello: the server gives up within its limit.
    EXPECT_TRUE(peer_closed(c));
    EXPECT_TRUE(connections_reach(base));

    // Half a ClientHello is no better.
    TcConn *d = open();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(start(d), 0u);
    std::string hello = be(0x16030100u) + "\x01";
    ASSERT_GT(send(d->sock, hello.data(), hello.size(), MSG_NOSIGNAL), 0);
    EXPECT_TRUE(peer_closed(d));
}

// A transport for the set-up alone: its control request 2 answers yes, slowly, and is counted.
std::atomic<int> g_can_ssl_asked{0};

bool fake_control(SVCXPRT *x, uint32_t request, void *arg)
{
    if (request != SVC_CTL_CAN_SSL)
        return request == SVC_CTL_SET_SSL_CTX;
    g_can_ssl_asked++;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // widens the window between test and creation
    *static_cast<uint32_t *>(arg) = 1;
    return true;
}

SVCXPRT *fake_transport(XprtOps *ops, SVCXPRT *x)
{
    memset(ops, 0, sizeof *ops);
    ops->xp_control = fake_control;
    memset(x, 0, sizeof *x);
    x->xp_ops = ops;
    x->xp_sock = -1;
    return x;
}

TEST_F(SslSwitch, TwoFirstTimeSetupsAtOnceMakeOneContext)
{
    XprtOps ops;
    SVCXPRT x;
    fake_transport(&ops, &x);
    for (int round = 0; round < 5; round++) {
        dbsv_ssl_forget_context();
        g_can_ssl_asked = 0;
        std::atomic<int> ready{0};
        uint32_t rc[4];
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; i++) {
            threads.emplace_back([&, i] {
                ready++;
                while (ready.load() < 4) {
                }
                rc[i] = dbsv_SslInit(&x, keyfile.c_str());
            });
        }
        for (auto &t : threads)
            t.join();
        int made = 0, found = 0;
        for (uint32_t r : rc) {
            made += r == 0;
            found += r == 22;
        }
        EXPECT_EQ(made, 1);
        EXPECT_EQ(found, 3);
        EXPECT_EQ(g_can_ssl_asked.load(), 1) << "only the set-up that made the context got past the test";
    }
    EXPECT_EQ(dbsv_SslStart(&x), 0u);
}

TEST_F(SslSwitch, UdpAndSpxCannotCarrySsl)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    SVCXPRT *spx = svcspx_makefd_xprt(sv[0], 0, 0);
    ASSERT_NE(spx, nullptr);
    SVCXPRT *udp = svcudp_create(-1);
    ASSERT_NE(udp, nullptr);
    for (SVCXPRT *x : {spx, udp}) {
        EXPECT_EQ(dbsv_SslInit(x, keyfile.c_str()), 1u);
        EXPECT_EQ(dbsv_SslStart(x), 1u);  // and no context was made
    }
    EXPECT_EQ(dbsv_ssl_context(), nullptr);
    // Once a TCP client made the context: a set-up answers 22 first, a start is refused by the transport.
    TcConn *c = open();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(setup(c, keyfile.c_str()), 0u);
    for (SVCXPRT *x : {spx, udp}) {
        EXPECT_EQ(dbsv_SslInit(x, keyfile.c_str()), 22u);
        EXPECT_EQ(dbsv_SslStart(x), 54u);
    }
    udp->xp_ops->xp_destroy(udp);
    spx->xp_ops->xp_destroy(spx);
    close(sv[1]);
}

}  // namespace
}  // namespace brv

namespace brv {
namespace {

// The command-line client against the listener: its items, its TLS switch, its output.
std::string run_client(SVCXPRT *listener, const std::string &args, int *status)
{
    std::thread accept([listener] {
        if (listener)
            svc_getreq_xprt(listener);
    });
    std::string cmd = std::string(BRV_CLIENT_EXE) + " -w 20000 " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    *status = p ? pclose(p) : -1;
    accept.join();
    return out;
}

TEST_F(SslSwitch, CommandLineClient)
{
    std::string at = "-p " + std::to_string(kProg) + "." + std::to_string(kVers) + " 127.0.0.1 " +
                     std::to_string(listener->xp_port) + " ";
    int status;
    // A text item with its NUL counted: the key-file set-up itself, by hand.
    std::string out = run_client(listener, at + "2 u:0 u:0x11030001 i:1 n:" + keyfile, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "accept: 0 (SUCCESS)\nresult: 00000000\ncode: 0\n");
    // Then a call through TLS (the context exists: the set-up answers 22, taken as done).
    out = run_client(listener, "-k " + keyfile + " " + at + "1 u:41", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "tls: TLSv1.3\naccept: 0 (SUCCESS)\nresult: 0000002a\ncode: 42\n");
    out = run_client(listener, "-K -e " + at + "1 i:-2", &status);
    EXPECT_EQ(out, "tls: TLSv1.3\naccept: 0 (SUCCESS)\nresult: ffffffff\ncode: 4294967295\n");
    // An unknown procedure is answered, not a failure of the client.
    out = run_client(listener, at + "9", &status);
    EXPECT_EQ(out, "accept: 3 (PROC_UNAVAIL)\n");
    EXPECT_EQ(status, 0);
    // A bad item is refused before any connection is made.
    out = run_client(nullptr, at + "1 q:1", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("bad item 'q:1'"), std::string::npos) << out;
}

}  // namespace
}  // namespace brv

namespace brv {
namespace {

TEST_F(SslSwitch, TestClientFailuresAreReported)
{
    // Nobody listens: no connection, and the reason.
    char err[256] = "";
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin), 0);
    socklen_t len = sizeof sin;
    getsockname(probe, reinterpret_cast<struct sockaddr *>(&sin), &len);
    close(probe);  // a port that was free a moment ago
    EXPECT_EQ(tc_open("127.0.0.1", ntohs(sin.sin_port), 0, err, sizeof err), nullptr);
    EXPECT_NE(std::string(err).find("connect to 127.0.0.1:"), std::string::npos) << err;

    // The agent ends the connection (a start request whose handshake never comes): the call in flight fails,
    // and so does every later one, at once.
    svctcp_set_read_timeout(200);
    TcConn *c = open();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(setup(c, keyfile.c_str()), 0u);
    ASSERT_EQ(start(c), 0u);
    ASSERT_TRUE(connections_reach(base));  // the agent gave the connection up
    uint32_t v = 1, out = 0;
    EXPECT_EQ(tc_call(c, 1, reinterpret_cast<xdrproc_t>(xdr_uint32_t), &v, reinterpret_cast<xdrproc_t>(xdr_uint32_t),
                      &out),
              TC_ERECV);
    EXPECT_EQ(tc_call(c, 1, reinterpret_cast<xdrproc_t>(xdr_uint32_t), &v, reinterpret_cast<xdrproc_t>(xdr_uint32_t),
                      &out),
              TC_ERECV);
    EXPECT_NE(std::string(c->err).find("failed"), std::string::npos) << c->err;

    // A procedure the program does not serve: accepted, with its accept status.
    TcConn *d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(tc_call(d, 9, nullptr, nullptr, nullptr, nullptr), TC_EACCEPT);
    EXPECT_EQ(d->accept_stat, PROC_UNAVAIL);
    EXPECT_EQ(echo(d, 1), 2u);
}

}  // namespace
}  // namespace brv

namespace brv {
namespace {

TEST_F(SslSwitch, ListenerWithAContextStartsEveryConnectionInTls)
{
    ASSERT_EQ(dbsv_SslInit(listener, keyfile.c_str()), 0u);  // a listener can carry SSL as its connections can
    ASSERT_TRUE(listener->xp_ops->xp_control(listener, SVC_CTL_SET_SSL_CTX, dbsv_ssl_context()));
    // The accept runs the handshake, so it needs a thread of its own here.
    std::thread accept([this] { svc_getreq_xprt(listener); });
    char err[256];
    TcConn *c = tc_open("127.0.0.1", listener->xp_port, 0, err, sizeof err);
    ASSERT_NE(c, nullptr) << err;
    conns.push_back(c);
    c->prog = kProg;
    c->vers = kVers;
    EXPECT_EQ(tc_tls_handshake(c, nullptr), TC_OK) << c->err;
    accept.join();
    EXPECT_EQ(echo(c, 20), 21u);
    EXPECT_EQ(start(c), 54u);  // SSL is on already
    ASSERT_TRUE(listener->xp_ops->xp_control(listener, SVC_CTL_SET_SSL_CTX, nullptr));
}

}  // namespace
}  // namespace brv
