/* svc_tcp: the TCP transport: listener and connection operations, connection threads, the read and write
 * routines of the record stream; see svc_tcp.h.
 *
 * A connection's records are touched by the thread that serves it only. Sends use MSG_NOSIGNAL (a peer that
 * went away gives an error, never SIGPIPE); interrupted system calls are retried. */
#include "brvnet/bsd/svc_tcp.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "brvnet/bsd/svc_conn.h"
#include "rpc/xdr_rec.h"

namespace brv {

namespace {

std::atomic<int32_t> g_live_connections{0};

TcpConnection *conn_of(SVCXPRT *xprt) { return static_cast<TcpConnection *>(xprt->xp_p1); }

/* Waits until the socket is readable (events POLLIN) or writable (POLLOUT); timeout_ms -1 waits without limit.
 * True when ready (or the socket reports an error or hang-up, which the next call then meets). */
bool wait_socket(int32_t sock, short events, int timeout_ms)
{
    for (;;) {
        struct pollfd p = {sock, events, 0};
        int got = poll(&p, 1, timeout_ms);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;  /* a failure, or the time-out */
        if (p.revents & (events | POLLHUP | POLLERR | POLLNVAL))
            return true;
    }
}

int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

/* ---- SSL on a connection ----
 *
 * Once SSL is on, the socket is non-blocking and every wait happens in poll: a read that the library cannot
 * finish (half a TLS record) waits like a plain read, within the limit of a wait inside a request, and the
 * handshake as a whole has that same limit. Errors of the library are cleared on the thread that got them. */

/* Makes an SSL object on the socket in the accept state and completes the handshake; empty on failure. */
SSL *tcp_ssl_accept(SSL_CTX *ctx, int32_t sock)
{
    int flags = fcntl(sock, F_GETFL);
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0)
        return nullptr;
    /* The library writes a flight as several small records (and, with TLS 1.3, session tickets behind the
     * handshake); held back for a delayed acknowledgement each would cost a round of 40 ms. */
    int one = 1;
    (void)setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ERR_clear_error();
    SSL *ssl = SSL_new(ctx);
    if (!ssl || SSL_set_fd(ssl, sock) != 1) {
        SSL_free(ssl);
        ERR_clear_error();
        return nullptr;
    }
    SSL_set_accept_state(ssl);
    int64_t deadline = now_ms() + svc_conn_read_timeout();
    for (;;) {
        int rc = SSL_do_handshake(ssl);
        if (rc == 1)
            return ssl;
        int err = SSL_get_error(ssl, rc);
        int left = static_cast<int>(deadline - now_ms());
        bool again = left > 0 && ((err == SSL_ERROR_WANT_READ && wait_socket(sock, POLLIN, left)) ||
                                  (err == SSL_ERROR_WANT_WRITE && wait_socket(sock, POLLOUT, left)));
        if (!again)
            break;
    }
    SSL_free(ssl);
    ERR_clear_error();
    return nullptr;
}

int tcp_ssl_pending(SSL *ssl) { return SSL_pending(ssl); }

/* Bytes read or written (above 0), 0 to try again, -1 on failure. A read that finds no whole record answers 0
 * and its caller waits for the socket; a library that must write first (or a full send buffer) is waited for
 * here, without limit, as a plain send would block. */
int tcp_ssl_read(SSL *ssl, char *buf, uint32_t len)
{
    ERR_clear_error();
    int got = SSL_read(ssl, buf, static_cast<int>(len > INT32_MAX ? INT32_MAX : len));
    if (got > 0)
        return got;
    int err = SSL_get_error(ssl, got);
    if (err == SSL_ERROR_WANT_READ)
        return 0;
    if (err == SSL_ERROR_WANT_WRITE && wait_socket(SSL_get_fd(ssl), POLLOUT, -1))
        return 0;
    ERR_clear_error();
    return -1;
}

int tcp_ssl_write(SSL *ssl, const char *buf, uint32_t len)
{
    ERR_clear_error();
    int put = SSL_write(ssl, buf, static_cast<int>(len > INT32_MAX ? INT32_MAX : len));
    if (put > 0)
        return put;
    int err = SSL_get_error(ssl, put);
    if (err == SSL_ERROR_WANT_READ && wait_socket(SSL_get_fd(ssl), POLLIN, -1))
        return 0;
    if (err == SSL_ERROR_WANT_WRITE && wait_socket(SSL_get_fd(ssl), POLLOUT, -1))
        return 0;
    ERR_clear_error();
    return -1;
}

void tcp_ssl_free(SSL *ssl) { SSL_free(ssl); }

bool rendezvous_request(SVCXPRT *xprt, struct rpc_msg *msg);
XprtStat rendezvous_stat(SVCXPRT *) { return XPRT_IDLE; }
bool rendezvous_getargs(SVCXPRT *, xdrproc_t, void *) { return false; }
bool rendezvous_reply(SVCXPRT *, struct rpc_msg *) { return false; }
bool rendezvous_freeargs(SVCXPRT *, xdrproc_t, void *) { return false; }
bool svctcp_recv(SVCXPRT *xprt, struct rpc_msg *msg);
XprtStat svctcp_stat(SVCXPRT *xprt);
bool svctcp_getargs(SVCXPRT *xprt, xdrproc_t coder, void *args);
bool svctcp_reply(SVCXPRT *xprt, struct rpc_msg *msg);
bool svctcp_freeargs(SVCXPRT *xprt, xdrproc_t coder, void *args);
void svctcp_destroy(SVCXPRT *xprt);
bool svctcp_control(SVCXPRT *xprt, uint32_t request, void *arg);

const XprtOps svctcp_rendezvous_op = {rendezvous_request, rendezvous_stat,  rendezvous_getargs,
                                      rendezvous_reply,   rendezvous_freeargs, svctcp_destroy,
                                      svctcp_control};
const XprtOps svctcp_op = {svctcp_recv,     svctcp_stat,    svctcp_getargs, svctcp_reply,
                           svctcp_freeargs, svctcp_destroy, svctcp_control};

bool is_listener(const SVCXPRT *xprt) { return xprt->xp_ops == &svctcp_rendezvous_op; }

bool rendezvous_request(SVCXPRT *xprt, struct rpc_msg *)
{
    TcpListener *l = static_cast<TcpListener *>(xprt->xp_p1);
    struct sockaddr_storage peer;
    socklen_t len = sizeof peer;
    int sock = svc_conn_accept(xprt->xp_sock, &peer, &len);
    if (sock < 0)
        return false;
    int keepalive = 1;
    (void)setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &keepalive, sizeof keepalive);
    SVCXPRT *conn = svctcp_makefd_xprt(l->ssl_ctx, sock, l->sendsize, l->recvsize);
    if (!conn) {
        close(sock);
        return false;
    }
    uint32_t keep = len < sizeof conn->xp_raddr ? len : sizeof conn->xp_raddr;
    memcpy(conn->xp_raddr, &peer, keep);
    conn->xp_addrlen = static_cast<int32_t>(keep);
    if (!l->threaded) {
        xprt_register(conn);
        return false;
    }
    conn_of(conn)->registered = 0;
    if (!svc_conn_start_thread(svctcp_conn_thread, conn))
        svctcp_destroy(conn);
    return false;
}

bool svctcp_recv(SVCXPRT *xprt, struct rpc_msg *msg)
{
    TcpConnection *c = conn_of(xprt);
    if (!c->registered && brv::xdrrec_eof(&c->xdrs) && !(c->ssl && tcp_ssl_pending(c->ssl))) {
        if (!svc_conn_wait_readable(xprt->xp_sock, -1)) {
            c->status = XPRT_DIED;
            return false;
        }
    }
    return svc_conn_read_call(&c->xdrs, msg, &c->status, &c->xid);
}

XprtStat svctcp_stat(SVCXPRT *xprt)
{
    TcpConnection *c = conn_of(xprt);
    if (c->status == XPRT_DIED)
        return XPRT_DIED;
    if (brv::xdrrec_eof(&c->xdrs) && !(c->ssl && tcp_ssl_pending(c->ssl)))
        return c->status == XPRT_DIED ? XPRT_DIED : XPRT_IDLE;
    return c->status == XPRT_DIED ? XPRT_DIED : XPRT_MOREREQS;
}

bool svctcp_getargs(SVCXPRT *xprt, xdrproc_t coder, void *args)
{
    TcpConnection *c = conn_of(xprt);
    c->xdrs.x_op = XDR_DECODE;
    return coder(&c->xdrs, args);
}

bool svctcp_freeargs(SVCXPRT *xprt, xdrproc_t coder, void *args)
{
    TcpConnection *c = conn_of(xprt);
    c->xdrs.x_op = XDR_FREE;
    return coder(&c->xdrs, args);
}

bool svctcp_reply(SVCXPRT *xprt, struct rpc_msg *msg)
{
    TcpConnection *c = conn_of(xprt);
    if (c->status == XPRT_DIED)
        return false;  /* the request was lost with the connection */
    bool ok = svc_conn_write_reply(&c->xdrs, msg, c->xid, &c->status);
    if (c->start_ssl) {
        c->start_ssl = 0;
        if (ok)
            svctcp_start_ssl(xprt);
        else
            c->status = XPRT_DIED;  /* the peer never learns that SSL was to start: the two ends are out of step */
    }
    return ok;
}

void svctcp_destroy(SVCXPRT *xprt)
{
    if (is_listener(xprt)) {
        xprt_unregister(xprt);
        if (xprt->xp_sock >= 0)
            close(xprt->xp_sock);
        xprt->xp_port = 0;
    } else {
        TcpConnection *c = conn_of(xprt);
        if (c->registered)
            xprt_unregister(xprt);
        close(xprt->xp_sock);
        XDR_DESTROY(&c->xdrs);
        if (c->ssl)
            tcp_ssl_free(c->ssl);
        g_live_connections.fetch_sub(1);
    }
    free(xprt->xp_p1);
    free(xprt);
}

bool svctcp_control(SVCXPRT *xprt, uint32_t request, void *arg)
{
    bool listener = is_listener(xprt);
    TcpListener *l = listener ? static_cast<TcpListener *>(xprt->xp_p1) : nullptr;
    TcpConnection *c = listener ? nullptr : conn_of(xprt);
    switch (request) {
    case SVC_CTL_THREADED:
        if (l)
            l->threaded = 1;
        return true;
    case SVC_CTL_CAN_SSL:
        if (arg)
            *static_cast<uint32_t *>(arg) = 1;
        return true;
    case SVC_CTL_GET_SSL_CTX:
        if (arg)
            *static_cast<struct ssl_ctx_st **>(arg) = l ? l->ssl_ctx : c->pending_ctx;
        return true;
    case SVC_CTL_SET_SSL_CTX:
        if (l) {
            l->ssl_ctx = static_cast<struct ssl_ctx_st *>(arg);
            return true;
        }
        if (c->pending_ctx || !arg)
            return false;
        c->pending_ctx = static_cast<struct ssl_ctx_st *>(arg);
        c->start_ssl = 1;
        return true;
    case SVC_CTL_GET_SSL:
        if (arg)
            *static_cast<struct ssl_st **>(arg) = l ? nullptr : c->ssl;
        return true;
    default:
        return false;
    }
}

}  // namespace

void svctcp_set_read_timeout(int32_t ms) { svc_conn_set_read_timeout(ms); }

int32_t svctcp_connection_count() { return g_live_connections.load(); }

SVCXPRT *svctcp_create(int32_t sock, uint32_t sendsize, uint32_t recvsize)
{
    return svctcp_create_ssl(nullptr, sock, sendsize, recvsize);
}

SVCXPRT *svctcp_create_ssl(struct ssl_ctx_st *ctx, int32_t sock, uint32_t sendsize, uint32_t recvsize)
{
    bool made = false;
    if (sock == -1) {
        sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (sock < 0)
            return nullptr;
        made = true;
        struct sockaddr_in any;
        memset(&any, 0, sizeof any);
        any.sin_family = AF_INET;
        (void)bind(sock, reinterpret_cast<struct sockaddr *>(&any), sizeof any);
    }
    struct sockaddr_in bound;
    socklen_t len = sizeof bound;
    SVCXPRT *xprt = nullptr;
    TcpListener *l = nullptr;
    if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&bound), &len) != 0 || listen(sock, 32) != 0)
        goto fail;
    xprt = static_cast<SVCXPRT *>(calloc(1, sizeof(SVCXPRT)));
    l = static_cast<TcpListener *>(calloc(1, sizeof(TcpListener)));
    if (!xprt || !l)
        goto fail;
    l->sendsize = sendsize;
    l->recvsize = recvsize;
    l->ssl_ctx = ctx;
    xprt->xp_sock = sock;
    xprt->xp_port = ntohs(bound.sin_port);
    xprt->xp_ops = &svctcp_rendezvous_op;
    xprt->xp_verf.oa_flavor = AUTH_NONE;
    xprt->xp_p1 = l;
    xprt_register(xprt);
    return xprt;
fail:
    free(xprt);
    free(l);
    if (made)
        close(sock);
    return nullptr;
}

SVCXPRT *svcfd_create(int32_t sock, uint32_t sendsize, uint32_t recvsize)
{
    return svctcp_makefd_xprt(nullptr, sock, sendsize, recvsize);
}

SVCXPRT *svctcp_makefd_xprt(struct ssl_ctx_st *ctx, int32_t sock, uint32_t sendsize, uint32_t recvsize)
{
    struct ssl_st *ssl = nullptr;
    if (ctx) {
        ssl = tcp_ssl_accept(ctx, sock);
        if (!ssl)
            return nullptr;
    }
    SVCXPRT *xprt = static_cast<SVCXPRT *>(calloc(1, sizeof(SVCXPRT)));
    TcpConnection *c = static_cast<TcpConnection *>(calloc(1, sizeof(TcpConnection)));
    if (!xprt || !c || !brv::xdrrec_create(&c->xdrs, sendsize, recvsize, xprt, svctcp_readtcp, svctcp_writetcp)) {
        free(xprt);
        free(c);
        if (ssl)
            tcp_ssl_free(ssl);
        return nullptr;
    }
    c->status = XPRT_IDLE;
    c->registered = 1;
    c->pending_ctx = ctx;
    c->ssl = ssl;
    xprt->xp_sock = sock;
    xprt->xp_port = 0;
    xprt->xp_ops = &svctcp_op;
    xprt->xp_verf.oa_flavor = AUTH_NONE;
    xprt->xp_verf.oa_base = c->verf_body;
    xprt->xp_p1 = c;
    g_live_connections.fetch_add(1);
    return xprt;
}

void svctcp_conn_thread(SVCXPRT *xprt) { svc_conn_loop(xprt); }

void svctcp_start_ssl(SVCXPRT *xprt)
{
    TcpConnection *c = conn_of(xprt);
    if (c->status == XPRT_DIED || c->ssl)
        return;
    /* Bytes that arrived in clear behind the call that asked for SSL must not be taken later as if they had
     * come through SSL: a connection with such bytes buffered is given up. (xdrrec_eof skips what is left of
     * the current call's record; the status tells whether that read failed.) */
    if (!brv::xdrrec_eof(&c->xdrs) || c->status == XPRT_DIED) {
        c->status = XPRT_DIED;
        return;
    }
    struct ssl_st *ssl = c->pending_ctx ? tcp_ssl_accept(c->pending_ctx, xprt->xp_sock) : nullptr;
    if (!ssl) {
        c->status = XPRT_DIED;
        return;
    }
    c->ssl = ssl;
}

int32_t svctcp_readtcp(void *handle, char *buf, uint32_t len)
{
    SVCXPRT *xprt = static_cast<SVCXPRT *>(handle);
    TcpConnection *c = conn_of(xprt);
    if (!c->ssl) {
        int32_t got = svc_conn_recv(xprt->xp_sock, buf, len);
        if (got < 0)
            c->status = XPRT_DIED;
        return got;
    }
    for (;;) {
        if (!tcp_ssl_pending(c->ssl)) {
            if (!svc_conn_wait_readable(xprt->xp_sock, svc_conn_read_timeout()))
                break;  /* a failure, or a stall inside the request */
        }
        int got = tcp_ssl_read(c->ssl, buf, len);
        if (got == 0)
            continue;
        if (got < 0)
            break;
        return got;
    }
    c->status = XPRT_DIED;
    return -1;
}

int32_t svctcp_writetcp(void *handle, const char *buf, uint32_t len)
{
    SVCXPRT *xprt = static_cast<SVCXPRT *>(handle);
    TcpConnection *c = conn_of(xprt);
    if (!c->ssl) {
        int32_t put = svc_conn_send(xprt->xp_sock, buf, len);
        if (put < 0)
            c->status = XPRT_DIED;
        return put;
    }
    uint32_t done = 0;
    while (done < len) {
        int put = tcp_ssl_write(c->ssl, buf + done, len - done);
        if (put == 0)
            continue;
        if (put < 0)
            break;
        done += static_cast<uint32_t>(put);
    }
    if (done == len)
        return static_cast<int32_t>(len);
    c->status = XPRT_DIED;
    return -1;
}

}  // namespace brv
