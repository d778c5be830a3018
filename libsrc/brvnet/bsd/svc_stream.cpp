/* svc_stream: the connection transport shared by TCP and SPX: operations, the record stream's read and write
 * routines, SSL on a connection; see svc_stream.h.
 *
 * Sends use MSG_NOSIGNAL (a peer that went away gives an error, never SIGPIPE); interrupted system calls are
 * retried, and interrupted waits go on against the same deadline. */
#include "brvnet/bsd/svc_stream.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>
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
#include "util/utwait.h"

namespace brv {

namespace {

StreamConnection *conn_of(SVCXPRT *xprt) { return static_cast<StreamConnection *>(xprt->xp_p1); }

/* ---- SSL on a connection ----
 *
 * Once SSL is on, the socket is non-blocking and every wait happens in poll: a read that the library cannot
 * finish (half a TLS record) waits like a plain read, within the limit of a wait inside a request, and the
 * handshake as a whole has that same limit. Errors of the library are cleared on the thread that got them. */

/* Makes an SSL object on the socket in the accept state and completes the handshake; empty on failure. */
SSL *stream_ssl_accept(SSL_CTX *ctx, int32_t sock)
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
    int64_t deadline = utwait_deadline(svc_conn_read_timeout());
    for (;;) {
        int rc = SSL_do_handshake(ssl);
        if (rc == 1)
            return ssl;
        int err = SSL_get_error(ssl, rc);
        bool again = (err == SSL_ERROR_WANT_READ && utwait_fd(sock, POLLIN, deadline) == 0) ||
                     (err == SSL_ERROR_WANT_WRITE && utwait_fd(sock, POLLOUT, deadline) == 0);
        if (!again || utwait_now_ms() >= deadline)
            break;
    }
    SSL_free(ssl);
    ERR_clear_error();
    return nullptr;
}

/* Bytes read or written (above 0), 0 to try again, -1 on failure. A read that finds no whole record answers 0
 * and its caller waits for the socket; a library that must write first (or a full send buffer) is waited for
 * here, within the write limit. */
int stream_ssl_read(SSL *ssl, char *buf, uint32_t len)
{
    ERR_clear_error();
    int got = SSL_read(ssl, buf, static_cast<int>(len > INT32_MAX ? INT32_MAX : len));
    if (got > 0)
        return got;
    int err = SSL_get_error(ssl, got);
    if (err == SSL_ERROR_WANT_READ)
        return 0;
    if (err == SSL_ERROR_WANT_WRITE &&
        utwait_fd(SSL_get_fd(ssl), POLLOUT, utwait_deadline(svc_conn_write_timeout())) == 0)
        return 0;
    ERR_clear_error();
    return -1;
}

int stream_ssl_write(SSL *ssl, const char *buf, uint32_t len)
{
    ERR_clear_error();
    int put = SSL_write(ssl, buf, static_cast<int>(len > INT32_MAX ? INT32_MAX : len));
    if (put > 0)
        return put;
    int err = SSL_get_error(ssl, put);
    /* a peer that takes nothing for the write limit is given up, as on a plain connection */
    int64_t deadline = utwait_deadline(svc_conn_write_timeout());
    if (err == SSL_ERROR_WANT_READ && utwait_fd(SSL_get_fd(ssl), POLLIN, deadline) == 0)
        return 0;
    if (err == SSL_ERROR_WANT_WRITE && utwait_fd(SSL_get_fd(ssl), POLLOUT, deadline) == 0)
        return 0;
    ERR_clear_error();
    return -1;
}

/* The limit of the next wait for data: the stall limit, or less when the call's record deadline is nearer
 * (0 once it has passed). */
int32_t read_limit(const StreamConnection *c)
{
    int32_t limit = svc_conn_read_timeout();
    if (c->record_deadline < 0)
        return limit;
    int64_t left = c->record_deadline - utwait_now_ms();
    if (left <= 0)
        return 0;
    return limit < 0 || left < limit ? static_cast<int32_t>(left) : limit;
}

/* True when no byte is buffered for the next call: neither in the record stream nor in the SSL object. */
bool stream_drained(StreamConnection *c)
{
    return brv::xdrrec_eof(&c->xdrs) && !(c->ssl && SSL_pending(c->ssl));
}

/* ---- the seven connection operations ---- */

bool stream_recv(SVCXPRT *xprt, struct rpc_msg *msg)
{
    StreamConnection *c = conn_of(xprt);
    if (!c->registered && stream_drained(c)) {
        if (!svc_conn_wait_readable(xprt->xp_sock, -1)) {
            c->status = XPRT_DIED;
            return false;
        }
    }
    /* The call has begun to arrive: the whole of it, header and arguments, must be in by the record
     * deadline, however slowly its bytes trickle in. */
    c->record_deadline = utwait_deadline(svc_conn_record_timeout());
    bool ok = svc_conn_read_call(&c->xdrs, msg, &c->status, &c->xid);
    if (!ok)
        c->record_deadline = -1;
    return ok;
}

XprtStat stream_stat(SVCXPRT *xprt)
{
    StreamConnection *c = conn_of(xprt);
    if (c->status == XPRT_DIED)
        return XPRT_DIED;
    bool drained = stream_drained(c);  /* may read, and so may find the connection dead */
    if (c->status == XPRT_DIED)
        return XPRT_DIED;
    return drained ? XPRT_IDLE : XPRT_MOREREQS;
}

bool stream_getargs(SVCXPRT *xprt, xdrproc_t coder, void *args)
{
    StreamConnection *c = conn_of(xprt);
    c->xdrs.x_op = XDR_DECODE;
    bool ok = coder(&c->xdrs, args);
    c->record_deadline = -1;
    return ok;
}

bool stream_freeargs(SVCXPRT *xprt, xdrproc_t coder, void *args)
{
    StreamConnection *c = conn_of(xprt);
    c->xdrs.x_op = XDR_FREE;
    return coder(&c->xdrs, args);
}

bool stream_reply(SVCXPRT *xprt, struct rpc_msg *msg)
{
    StreamConnection *c = conn_of(xprt);
    if (c->status == XPRT_DIED)
        return false;  /* the request was lost with the connection */
    bool ok = svc_conn_write_reply(&c->xdrs, msg, c->xid, &c->status);
    if (c->start_ssl) {
        c->start_ssl = 0;
        if (ok)
            svc_stream_start_ssl(xprt);
        else
            c->status = XPRT_DIED;  /* the peer never learns that SSL was to start: the two ends are out of step */
    }
    return ok;
}

void stream_destroy(SVCXPRT *xprt)
{
    StreamConnection *c = conn_of(xprt);
    /* The one place a connection ends, whatever ended it: what its calls made is released first, on this
     * thread, after its last reply. */
    svc_owner_end(xprt);
    if (c->registered)
        xprt_unregister(xprt);
    close(xprt->xp_sock);
    XDR_DESTROY(&c->xdrs);
    if (c->ssl)
        SSL_free(c->ssl);
    c->kind->live.fetch_sub(1);
    free(c);
    free(xprt);
}

/* Control requests of a connection: 1 (threaded) is accepted and does nothing; 16 gives the connection up;
 * 2 to 5, the SSL group, only where the kind can carry SSL. */
bool stream_control(SVCXPRT *xprt, uint32_t request, void *arg)
{
    StreamConnection *c = conn_of(xprt);
    if (request == SVC_CTL_THREADED)
        return true;
    if (request == SVC_CTL_CLOSE) {
        c->status = XPRT_DIED;
        return true;
    }
    if (!c->kind->can_ssl)
        return false;
    switch (request) {
    case SVC_CTL_CAN_SSL:
        if (arg)
            *static_cast<uint32_t *>(arg) = 1;
        return true;
    case SVC_CTL_GET_SSL_CTX:
        if (arg)
            *static_cast<struct ssl_ctx_st **>(arg) = c->pending_ctx;
        return true;
    case SVC_CTL_SET_SSL_CTX:
        if (c->pending_ctx || !arg)
            return false;
        c->pending_ctx = static_cast<struct ssl_ctx_st *>(arg);
        c->start_ssl = 1;
        return true;
    case SVC_CTL_GET_SSL:
        if (arg)
            *static_cast<struct ssl_st **>(arg) = c->ssl;
        return true;
    default:
        return false;
    }
}

const XprtOps stream_op = {stream_recv,     stream_stat,    stream_getargs, stream_reply,
                           stream_freeargs, stream_destroy, stream_control};

}  // namespace

bool svc_stream_is_connection(const SVCXPRT *xprt) { return xprt->xp_ops == &stream_op; }

SVCXPRT *svc_stream_create(StreamKind *kind, struct ssl_ctx_st *ctx, int32_t sock, uint32_t sendsize,
                           uint32_t recvsize)
{
    struct ssl_st *ssl = nullptr;
    if (ctx) {
        ssl = stream_ssl_accept(ctx, sock);
        if (!ssl)
            return nullptr;
    }
    SVCXPRT *xprt = static_cast<SVCXPRT *>(calloc(1, sizeof(SVCXPRT)));
    StreamConnection *c = static_cast<StreamConnection *>(calloc(1, sizeof(StreamConnection)));
    if (!xprt || !c || !brv::xdrrec_create(&c->xdrs, sendsize, recvsize, xprt, svc_stream_read, svc_stream_write,
                                         XDRREC_SEND_AREA)) {
        free(xprt);
        free(c);
        if (ssl)
            SSL_free(ssl);
        return nullptr;
    }
    c->kind = kind;
    c->status = XPRT_IDLE;
    c->record_deadline = -1;
    c->registered = 1;
    c->pending_ctx = ctx;
    c->ssl = ssl;
    xprt->xp_sock = sock;
    xprt->xp_port = 0;
    xprt->xp_ops = &stream_op;
    xprt->xp_verf.oa_flavor = AUTH_NONE;
    xprt->xp_verf.oa_base = c->verf_body;
    xprt->xp_p1 = c;
    xprt->xp_owner = svc_owner_new();
    kind->live.fetch_add(1);
    return xprt;
}

void svc_stream_serve(SVCXPRT *conn, uint32_t threaded)
{
    if (!threaded) {
        xprt_register(conn);
        return;
    }
    conn_of(conn)->registered = 0;
    if (!svc_conn_start_thread(svc_conn_loop, conn))
        stream_destroy(conn);
}

void svc_stream_start_ssl(SVCXPRT *xprt)
{
    StreamConnection *c = conn_of(xprt);
    if (c->status == XPRT_DIED || c->ssl)
        return;
    /* Bytes that arrived in clear behind the call that asked for SSL must not be taken later as if they had
     * come through SSL: a connection with such bytes buffered is given up. (xdrrec_eof skips what is left of
     * the current call's record; the status tells whether that read failed.) */
    if (!brv::xdrrec_eof(&c->xdrs) || c->status == XPRT_DIED) {
        c->status = XPRT_DIED;
        return;
    }
    struct ssl_st *ssl = c->pending_ctx ? stream_ssl_accept(c->pending_ctx, xprt->xp_sock) : nullptr;
    if (!ssl) {
        c->status = XPRT_DIED;
        return;
    }
    c->ssl = ssl;
}

int32_t svc_stream_read(void *handle, char *buf, uint32_t len)
{
    SVCXPRT *xprt = static_cast<SVCXPRT *>(handle);
    StreamConnection *c = conn_of(xprt);
    if (!c->ssl) {
        int32_t got = svc_conn_recv_within(xprt->xp_sock, buf, len, read_limit(c));
        if (got < 0)
            c->status = XPRT_DIED;
        return got;
    }
    for (;;) {
        if (!SSL_pending(c->ssl)) {
            int32_t limit = read_limit(c);
            if (limit == 0 || !svc_conn_wait_readable(xprt->xp_sock, limit))
                break;  /* a failure, a stall inside the request, or a call past its deadline */
        }
        int got = stream_ssl_read(c->ssl, buf, len);
        if (got == 0)
            continue;
        if (got < 0)
            break;
        return got;
    }
    c->status = XPRT_DIED;
    return -1;
}

/* True when the last whole fragment among the bytes written at once ends its record (bytes that frame no
 * fragment count as an end: nothing is held back for them). */
static bool stream_ends_record(const char *buf, uint32_t len)
{
    bool last = true;
    uint32_t at = 0;
    while (len - at >= 4) {
        uint32_t header;
        memcpy(&header, buf + at, 4);
        header = ntohl(header);
        last = (header & XDRREC_LAST_FRAG) != 0;
        uint32_t body = header & ((header & XDRREC_SCRAMBLED) ? 0x3FFFFFFFu : 0x7FFFFFFFu);
        if (body > len - at - 4)
            break;
        at += 4 + body;
    }
    return last;
}

int32_t svc_stream_write(void *handle, const char *buf, uint32_t len)
{
    SVCXPRT *xprt = static_cast<SVCXPRT *>(handle);
    StreamConnection *c = conn_of(xprt);
    if (!c->ssl) {
        /* Fragments that do not end their record are sent as "more to come": the kernel joins the fragments
         * of a long reply into full segments, and the record's last one pushes them all out at once. */
        uint32_t more = stream_ends_record(buf, len) ? 0 : 1;
        int32_t put = svc_conn_send(xprt->xp_sock, buf, len, more);
        if (put < 0)
            c->status = XPRT_DIED;
        return put;
    }
    uint32_t done = 0;
    while (done < len) {
        int put = stream_ssl_write(c->ssl, buf + done, len - done);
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
