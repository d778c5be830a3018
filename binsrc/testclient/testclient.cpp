/* testclient: connections, calls and the TLS switch of the test client; see testclient.h.
 *
 * The socket stays blocking; a receive time-out (SO_RCVTIMEO) bounds every wait for the server, with or
 * without TLS. */
#include "testclient/testclient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <rpc/auth.h>
#include <rpc/rpc_msg.h>

#include <openssl/err.h>

#include "rpc/xdr_msg.h"
#include "rpc/xdr_prim.h"
#include "rpc/xdr_rec.h"

namespace {

enum : int32_t { TC_DEFAULT_TIMEOUT_MS = 30000 };

void tc_fail(TcConn *c, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(c->err, sizeof c->err, fmt, ap);
    va_end(ap);
}

int32_t tc_read(void *handle, char *buf, uint32_t len)
{
    TcConn *c = static_cast<TcConn *>(handle);
    for (;;) {
        if (c->ssl) {
            ERR_clear_error();
            int got = SSL_read(c->ssl, buf, static_cast<int>(len));
            if (got > 0)
                return got;
            int e = SSL_get_error(c->ssl, got);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
                continue;
            ERR_clear_error();
            c->closed = 1;
            return -1;
        }
        ssize_t got = recv(c->sock, buf, len, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            c->closed = 1;  /* closed, failed or timed out: nothing more can be read in step */
        return got > 0 ? static_cast<int32_t>(got) : -1;
    }
}

int32_t tc_write(void *handle, const char *buf, uint32_t len)
{
    TcConn *c = static_cast<TcConn *>(handle);
    uint32_t done = 0;
    while (done < len) {
        if (c->ssl) {
            ERR_clear_error();
            int put = SSL_write(c->ssl, buf + done, static_cast<int>(len - done));
            if (put <= 0) {
                int e = SSL_get_error(c->ssl, put);
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
                    continue;
                ERR_clear_error();
                return -1;
            }
            done += static_cast<uint32_t>(put);
            continue;
        }
        ssize_t put = send(c->sock, buf + done, len - done, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return -1;
        done += static_cast<uint32_t>(put);
    }
    return static_cast<int32_t>(len);
}

bool_t tc_no_args(XDR *, void *) { return TRUE; }

/* Skips the results: they are whatever is left of the record. */
bool_t tc_skip_results(XDR *, void *) { return TRUE; }

bool tc_resolve(const char *host, uint16_t port, struct sockaddr_in *sin)
{
    memset(sin, 0, sizeof *sin);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port);
    if (inet_pton(AF_INET, host, &sin->sin_addr) == 1)
        return true;
    struct addrinfo hints, *res = nullptr;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res)
        return false;
    sin->sin_addr = reinterpret_cast<struct sockaddr_in *>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

void tc_set_timeout(TcConn *c)
{
    struct timeval tv = {c->timeout_ms / 1000, (c->timeout_ms % 1000) * 1000};
    setsockopt(c->sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(c->sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

TcConn *tc_open(const char *host, uint16_t port, uint32_t scramble, char *err, size_t errlen)
{
    struct sockaddr_in sin;
    if (!host || !tc_resolve(host, port, &sin)) {
        snprintf(err, errlen, "cannot resolve host %s", host ? host : "(none)");
        return nullptr;
    }
    int sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock < 0) {
        snprintf(err, errlen, "socket: %s", strerror(errno));
        return nullptr;
    }
    int r;
    do {
        r = connect(sock, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        snprintf(err, errlen, "connect to %s:%u: %s", host, port, strerror(errno));
        close(sock);
        return nullptr;
    }
    int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    TcConn *c = static_cast<TcConn *>(calloc(1, sizeof(TcConn)));
    if (!c) {
        snprintf(err, errlen, "out of memory");
        close(sock);
        return nullptr;
    }
    c->sock = sock;
    c->prog = TC_PROG;
    c->vers = TC_VERS;
    c->timeout_ms = TC_DEFAULT_TIMEOUT_MS;
    c->accept_stat = -1;
    c->xid = static_cast<uint32_t>(getpid()) << 16;
    tc_set_timeout(c);
    uint32_t was = brv::xdrrec_get_scramble();
    brv::xdrrec_set_scramble(scramble);
    bool made = brv::xdrrec_create(&c->xdrs, 0, 0, c, tc_read, tc_write);
    brv::xdrrec_set_scramble(was);
    if (!made) {
        snprintf(err, errlen, "out of memory");
        close(sock);
        free(c);
        return nullptr;
    }
    return c;
}

void tc_set_wait(TcConn *c, int32_t ms)
{
    c->timeout_ms = ms > 0 ? ms : TC_DEFAULT_TIMEOUT_MS;
    tc_set_timeout(c);
}

void tc_close(TcConn *c)
{
    if (!c)
        return;
    if (c->ssl) {
        SSL_shutdown(c->ssl);
        SSL_free(c->ssl);
    }
    if (c->own_ctx)
        SSL_CTX_free(c->ctx);
    XDR_DESTROY(&c->xdrs);
    close(c->sock);
    ERR_clear_error();
    free(c);
}

TcStatus tc_call(TcConn *c, uint32_t proc, xdrproc_t xargs, void *args, xdrproc_t xres, void *res)
{
    if (c->closed) {
        tc_fail(c, "the connection has failed");
        return TC_ERECV;
    }
    c->accept_stat = -1;
    struct rpc_msg call;
    memset(&call, 0, sizeof call);
    call.rm_xid = ++c->xid;
    call.rm_direction = CALL;
    call.rm_call.cb_rpcvers = 2;
    call.rm_call.cb_prog = c->prog;
    call.rm_call.cb_vers = c->vers;
    call.rm_call.cb_proc = proc;
    call.rm_call.cb_cred.oa_flavor = AUTH_NONE;
    call.rm_call.cb_verf.oa_flavor = AUTH_NONE;
    c->xdrs.x_op = XDR_ENCODE;
    xdrproc_t put = xargs ? xargs : reinterpret_cast<xdrproc_t>(tc_no_args);
    if (!xdr_callmsg(&c->xdrs, &call) || !put(&c->xdrs, args)) {
        if (!brv::xdrrec_discard(&c->xdrs))
            c->closed = 1;
        tc_fail(c, "the call of procedure %u could not be encoded", proc);
        return TC_ESEND;
    }
    if (!brv::xdrrec_endofrecord(&c->xdrs, true)) {
        c->closed = 1;
        tc_fail(c, "the call of procedure %u could not be sent", proc);
        return TC_ESEND;
    }
    for (;;) {
        c->xdrs.x_op = XDR_DECODE;
        if (!brv::xdrrec_skiprecord(&c->xdrs)) {
            c->closed = 1;
            tc_fail(c, "no reply to procedure %u: the connection failed, closed or timed out", proc);
            return TC_ERECV;
        }
        struct rpc_msg reply;
        memset(&reply, 0, sizeof reply);
        reply.acpted_rply.ar_verf = _null_auth;
        reply.acpted_rply.ar_results.where = nullptr;
        reply.acpted_rply.ar_results.proc = reinterpret_cast<xdrproc_t>(tc_skip_results);
        /* The header first, without results: the xid decides whether the results are ours. */
        if (!xdr_replymsg(&c->xdrs, &reply)) {
            if (c->closed) {
                tc_fail(c, "no reply to procedure %u: the connection failed, closed or timed out", proc);
                return TC_ERECV;
            }
            c->closed = 1;  /* whatever the peer sends, it is not this program's stream */
            tc_fail(c, "the reply to procedure %u is not a reply message", proc);
            return TC_EDECODE;
        }
        if (reply.rm_xid != c->xid)
            continue;  /* a late reply to an earlier call */
        if (reply.rm_reply.rp_stat != MSG_ACCEPTED) {
            tc_fail(c, "the call of procedure %u was rejected", proc);
            return TC_EREJECTED;
        }
        if (reply.acpted_rply.ar_verf.oa_base) {
            c->xdrs.x_op = XDR_FREE;
            xdr_opaque_auth(&c->xdrs, &reply.acpted_rply.ar_verf);
        }
        c->accept_stat = static_cast<int32_t>(reply.acpted_rply.ar_stat);
        if (reply.acpted_rply.ar_stat != SUCCESS) {
            tc_fail(c, "procedure %u answered accept status %d", proc, c->accept_stat);
            return TC_EACCEPT;
        }
        c->xdrs.x_op = XDR_DECODE;
        if (xres && !xres(&c->xdrs, res)) {
            if (c->closed) {
                tc_fail(c, "the reply to procedure %u was cut short: the connection failed", proc);
                return TC_ERECV;
            }
            tc_fail(c, "the results of procedure %u did not decode", proc);
            return TC_EDECODE;
        }
        return TC_OK;
    }
}

void tc_free_result(xdrproc_t xres, void *res)
{
    if (xres && res)
        xdr_free(xres, static_cast<char *>(res));
}

TcStatus tc_set_option(TcConn *c, uint32_t handle, uint32_t attr, int16_t kind, const char *text, int32_t number,
                       uint32_t *rc)
{
    SetOptionArgs a = {handle, attr, {kind, const_cast<char *>(text), number}};
    uint32_t got = 0;
    TcStatus st = tc_call(c, TC_PROC_SETOPTION, reinterpret_cast<xdrproc_t>(xdr_SetOptionArgs), &a,
                          reinterpret_cast<xdrproc_t>(xdr_RetCode), &got);
    if (rc)
        *rc = got;
    return st;
}

TcStatus tc_tls_handshake(TcConn *c, SSL_CTX *ctx)
{
    if (!ctx) {
        ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
            SSL_CTX_free(ctx);
            tc_fail(c, "no client TLS context");
            return TC_ETLS;
        }
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);  /* the test certificate is self-signed */
        c->own_ctx = 1;
    }
    c->ctx = ctx;
    ERR_clear_error();
    SSL *ssl = SSL_new(ctx);
    if (!ssl || SSL_set_fd(ssl, c->sock) != 1) {
        SSL_free(ssl);
        tc_fail(c, "no TLS object");
        return TC_ETLS;
    }
    SSL_set_connect_state(ssl);
    int r = SSL_do_handshake(ssl);
    if (r != 1) {
        char text[160];
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        tc_fail(c, "TLS handshake failed: %s", text);
        SSL_free(ssl);
        ERR_clear_error();
        c->closed = 1;
        return TC_ETLS;
    }
    c->ssl = ssl;
    return TC_OK;
}

TcStatus tc_start_tls(TcConn *c, const char *keyfile, SSL_CTX *ctx, uint32_t *rc)
{
    uint32_t got = 0;
    TcStatus st;
    if (keyfile && keyfile[0]) {
        st = tc_set_option(c, 0, TC_ATTR_SSL_KEY_FILE, TC_VALUE_TEXT, keyfile, 0, &got);
        if (st != TC_OK)
            return st;
        if (got != 0 && got != 22) {
            if (rc)
                *rc = got;
            tc_fail(c, "the key file request was answered %u", got);
            return TC_EANSWER;
        }
    }
    st = tc_set_option(c, 0, TC_ATTR_SSL_START, TC_VALUE_NONE, nullptr, 0, &got);
    if (rc)
        *rc = got;
    if (st != TC_OK)
        return st;
    if (got != 0) {
        tc_fail(c, "the start request was answered %u", got);
        return TC_EANSWER;
    }
    return tc_tls_handshake(c, ctx);
}
