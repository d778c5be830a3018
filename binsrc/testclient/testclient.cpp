/* testclient: connections, calls and the TLS switch of the test client; see testclient.h.
 *
 * The socket stays blocking; a receive time-out (SO_RCVTIMEO) bounds every wait for the server on a stream,
 * with or without TLS. Over UDP the waits are polls against the call's deadline. One call path serves the
 * three transports: only the sending of a call and the finding of the next reply differ. */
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
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <rpc/auth.h>
#include <rpc/rpc_msg.h>

#include <openssl/err.h>

#include "rpc/xdr_db.h"
#include "rpc/xdr_msg.h"
#include "rpc/xdr_prim.h"
#include "rpc/xdr_rec.h"
#include "util/utpath.h"

namespace {

// Carries RPC calls to the server over TCP, UDP or a local stream socket and brings back their
// decoded results. tc_open_kind connects and allocates a TcConn, which holds the socket, the XDR
// stream, the transaction id and the last error, and which tc_close releases. tc_call encodes
// through tc_send_call, then takes messages from tc_next_reply until one bears its transaction id.
// On streams the bytes pass through tc_read and tc_write, which turn to TLS as soon as
// tc_tls_handshake has set the ssl field. A stream that loses its place is marked closed, and
// later calls then fail at once.
enum : int32_t { TC_DEFAULT_TIMEOUT_MS = 30000 };
/* The receive buffer: a long reply comes in with a read per 64 KiB rather than one per fragment. */
enum : uint32_t { TC_RECV_SIZE = 256u << 10 };

// Replaces the previous text; a message longer than the err field is cut.
void tc_fail(TcConn *c, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(c->err, sizeof c->err, fmt, ap);
    va_end(ap);
}

// The record stream calls this for more bytes. It answers a positive count, possibly below len, or
// -1; an orderly close by the peer counts as a failure too, so 0 is not returned.
int32_t tc_read(void *handle, char *buf, uint32_t len)
{
    TcConn *c = static_cast<TcConn *>(handle);
    for (;;) {
        if (c->ssl) {
            // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier
            // operation would make this result look like a failure.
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

// Either the whole buffer goes out or -1 is returned; partial writes are continued from done.
// Unlike tc_read it does not mark the connection closed, which is left to tc_send_call.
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
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and by default end the process.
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
    // A dotted address is taken as it stands, which spares a name lookup; otherwise the first IPv4
    // address found is used.
    if (inet_pton(AF_INET, host, &sin->sin_addr) == 1)
        return true;
    struct addrinfo hints, *res = nullptr;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res)
        return false;
    // The cast holds because the hints ask for AF_INET only. The address is copied before the list
    // is freed, and the port set above stays.
    sin->sin_addr = reinterpret_cast<struct sockaddr_in *>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

void tc_set_timeout(TcConn *c)
{
    // Splits milliseconds into seconds and microseconds: 1500 gives 1 and 500000.
    struct timeval tv = {c->timeout_ms / 1000, (c->timeout_ms % 1000) * 1000};
    setsockopt(c->sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(c->sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

/* The address of the kind's socket: host:port for TCP and UDP, the SPX socket file of socket number port. */
bool tc_address(uint32_t kind, const char *host, uint16_t port, struct sockaddr_storage *ss, socklen_t *len,
                char *err, size_t errlen)
{
    memset(ss, 0, sizeof *ss);
    if (kind == TC_KIND_SPX) {
        struct sockaddr_un *sun = reinterpret_cast<struct sockaddr_un *>(ss);
        sun->sun_family = AF_UNIX;
        char dir[sizeof sun->sun_path];
        size_t n = path_temp_dir(dir, sizeof dir);
        // The directory is joined without a separator, so it has to end in one. Port 4660 gives
        // the file name "brvspx.1234".
        int w = n ? snprintf(sun->sun_path, sizeof sun->sun_path, "%sbrvspx.%04x", dir, port) : -1;
        // snprintf answers the length it wanted to write, so a value at or above the size means a
        // cut path, which could name another socket.
        if (w < 0 || static_cast<size_t>(w) >= sizeof sun->sun_path) {
            snprintf(err, errlen, "the socket path of SPX socket %04x does not fit", port);
            return false;
        }
        *len = sizeof *sun;
        return true;
    }
    struct sockaddr_in *sin = reinterpret_cast<struct sockaddr_in *>(ss);
    if (!host || !tc_resolve(host, port, sin)) {
        snprintf(err, errlen, "cannot resolve host %s", host ? host : "(none)");
        return false;
    }
    *len = sizeof *sin;
    return true;
}

/* A socket of the kind connected to its address; -1 with the reason in err. */
int tc_connect(uint32_t kind, const char *host, uint16_t port, char *err, size_t errlen)
{
    struct sockaddr_storage ss;
    socklen_t len = 0;
    if (!tc_address(kind, host, port, &ss, &len, err, errlen))
        return -1;
    int sock = kind == TC_KIND_SPX   ? socket(AF_UNIX, SOCK_STREAM, 0)
               : kind == TC_KIND_UDP ? socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)
                                     : socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock < 0) {
        snprintf(err, errlen, "socket: %s", strerror(errno));
        return -1;
    }
    int r;
    do {
        // For UDP this sends nothing but fixes the peer: plain send and recv then work, and
        // datagrams from other addresses are not delivered.
        r = connect(sock, reinterpret_cast<struct sockaddr *>(&ss), len);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        if (kind == TC_KIND_SPX)
            snprintf(err, errlen, "connect to SPX socket %04x: %s", port, strerror(errno));
        else
            snprintf(err, errlen, "connect to %s:%u: %s", host, port, strerror(errno));
        close(sock);
        return -1;
    }
    if (kind == TC_KIND_TCP) {
        int one = 1;
        // Turns off Nagle's algorithm, which could hold back a small call while earlier data
        // awaits its acknowledgement.
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return sock;
}

bool tc_stream(const TcConn *c) { return c->kind != TC_KIND_UDP; }

/* A stream whose bytes can no longer be followed is given up; a datagram socket has no state to lose. */
void tc_broken(TcConn *c)
{
    if (tc_stream(c))
        c->closed = 1;
}

int64_t tc_now_ms()
{
    struct timespec ts;
    // The monotonic clock does not jump when the system time is set, so deadlines computed from it
    // stay valid.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

/* The waits of one call over UDP: the call is sent again at resend_at, the reply given up at deadline. */
struct TcWait {
    // Zero means that no second sending is pending.
    int64_t resend_at;
    int64_t deadline;
};

// Writes the header and then the arguments at the current position of c->xdrs, which the caller
// must have set to encode. The transaction id is the one tc_call has just counted up.
bool tc_encode_call(TcConn *c, uint32_t proc, xdrproc_t xargs, void *args)
{
    struct rpc_msg call;
    // Zeroing also gives the credential and the verifier a length of 0, which is what AUTH_NONE
    // carries.
    memset(&call, 0, sizeof call);
    call.rm_xid = c->xid;
    call.rm_direction = CALL;
    call.rm_call.cb_rpcvers = 2;
    call.rm_call.cb_prog = c->prog;
    call.rm_call.cb_vers = c->vers;
    call.rm_call.cb_proc = proc;
    call.rm_call.cb_cred.oa_flavor = AUTH_NONE;
    call.rm_call.cb_verf.oa_flavor = AUTH_NONE;
    xdrproc_t put = xargs ? xargs : reinterpret_cast<xdrproc_t>(tc_no_args);
    return xdr_callmsg(&c->xdrs, &call) && put(&c->xdrs, args);
}

bool tc_send_datagram(TcConn *c)
{
    ssize_t put;
    do {
        put = send(c->sock, c->dgram_out, c->out_len, MSG_NOSIGNAL);
    } while (put < 0 && errno == EINTR);
    return put == static_cast<ssize_t>(c->out_len);
}

TcStatus tc_send_call(TcConn *c, uint32_t proc, xdrproc_t xargs, void *args)
{
    if (!tc_stream(c)) {
        // A fresh memory stream starts at offset 0, and its size makes the encoding fail when the
        // call exceeds TC_UDP_MAX.
        xdrmem_create(&c->xdrs, c->dgram_out, TC_UDP_MAX, XDR_ENCODE);
        if (!tc_encode_call(c, proc, xargs, args)) {
            tc_fail(c, "the call of procedure %u could not be encoded in %u bytes", proc, TC_UDP_MAX);
            return TC_ESEND;
        }
        // The length must be stored before sending, as tc_send_datagram uses it here and again for
        // the retry.
        c->out_len = xdr_getpos(&c->xdrs);
        if (!tc_send_datagram(c)) {
            tc_fail(c, "the call of procedure %u could not be sent: %s", proc, strerror(errno));
            return TC_ESEND;
        }
        return TC_OK;
    }
    c->xdrs.x_op = XDR_ENCODE;
    if (!tc_encode_call(c, proc, xargs, args)) {
        // A failed encoding may leave part of a record behind, which would precede the next call.
        // If it cannot be discarded, the stream is given up.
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
    return TC_OK;
}

/* Over UDP: waits for the next datagram of at most TC_UDP_MAX bytes (longer ones are dropped), sending the
 * call again once at the resend time, and puts the memory stream on it. */
bool tc_next_datagram(TcConn *c, TcWait *w)
{
    for (;;) {
        int64_t now = tc_now_ms();
        if (w->resend_at && now >= w->resend_at) {
            // Cleared before the sending, so the call goes out at most twice; the wait then runs
            // on to the deadline.
            w->resend_at = 0;
            if (!tc_send_datagram(c))
                return false;
        }
        int64_t until = w->resend_at ? w->resend_at : w->deadline;
        if (now >= w->deadline)
            return false;
        struct pollfd p = {c->sock, POLLIN, 0};
        // Both times left are above zero here: a resend time that has passed was cleared above,
        // and a deadline that has passed has returned.
        int r = poll(&p, 1, static_cast<int>(until - now));
        if (r < 0 && errno != EINTR)
            return false;
        // After a time-out or a signal the loop reads the clock again, which decides between
        // sending again, waiting on and giving up.
        if (r <= 0)
            continue;
        // MSG_TRUNC makes recv answer the datagram's real length, so one of 9000 bytes shows as
        // larger than 8800 and is dropped instead of being decoded cut off.
        ssize_t got = recv(c->sock, c->dgram_in, TC_UDP_MAX, MSG_TRUNC);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;  /* refused: nothing listens on the port */
        if (got > static_cast<ssize_t>(TC_UDP_MAX))
            continue;
        xdrmem_create(&c->xdrs, c->dgram_in, static_cast<u_int>(got), XDR_DECODE);
        return true;
    }
}

/* Puts c->xdrs at the start of the next reply message. */
bool tc_next_reply(TcConn *c, TcWait *w)
{
    if (!tc_stream(c))
        return tc_next_datagram(c, w);
    // One XDR object serves both directions on a stream, so the direction must be switched back
    // after the call was encoded.
    c->xdrs.x_op = XDR_DECODE;
    if (brv::xdrrec_skiprecord(&c->xdrs))
        return true;
    c->closed = 1;
    return false;
}

}  // namespace

// On success the caller owns the connection and ends it with tc_close; on failure the socket and
// the memory taken so far are released here.
TcConn *tc_open_kind(uint32_t kind, const char *host, uint16_t port, uint32_t scramble, char *err, size_t errlen)
{
    if (kind > TC_KIND_SPX) {
        snprintf(err, errlen, "unknown transport %u", kind);
        return nullptr;
    }
    int sock = tc_connect(kind, host, port, err, errlen);
    if (sock < 0)
        return nullptr;
    TcConn *c = static_cast<TcConn *>(calloc(1, sizeof(TcConn)));
    if (c && kind == TC_KIND_UDP) {
        c->dgram_out = static_cast<char *>(calloc(1, TC_UDP_MAX));
        c->dgram_in = static_cast<char *>(calloc(1, TC_UDP_MAX));
    }
    if (!c || (kind == TC_KIND_UDP && (!c->dgram_out || !c->dgram_in))) {
        snprintf(err, errlen, "out of memory");
        if (c) {
            free(c->dgram_out);
            free(c->dgram_in);
        }
        free(c);
        close(sock);
        return nullptr;
    }
    c->sock = sock;
    c->kind = kind;
    c->prog = TC_PROG;
    c->vers = TC_VERS;
    c->timeout_ms = TC_DEFAULT_TIMEOUT_MS;
    c->accept_stat = -1;
    // The process id in the upper half makes clients in different processes start at different
    // ids: process 1234 starts at 80871424, and its first call uses 80871425.
    c->xid = static_cast<uint32_t>(getpid()) << 16;
    tc_set_timeout(c);
    // A datagram connection needs no stream yet; tc_send_call creates a memory stream for each
    // call.
    if (kind == TC_KIND_UDP)
        return c;
    uint32_t was = brv::xdrrec_get_scramble();
    brv::xdrrec_set_scramble(scramble);
    bool made = brv::xdrrec_create(&c->xdrs, 0, TC_RECV_SIZE, c, tc_read, tc_write);
    // The old switch is restored before the result is looked at, so a failed creation does not
    // leave the process-wide setting changed.
    brv::xdrrec_set_scramble(was);
    if (!made) {
        snprintf(err, errlen, "out of memory");
        close(sock);
        free(c);
        return nullptr;
    }
    return c;
}

TcConn *tc_open(const char *host, uint16_t port, uint32_t scramble, char *err, size_t errlen)
{
    return tc_open_kind(TC_KIND_TCP, host, port, scramble, err, errlen);
}

void tc_set_wait(TcConn *c, int32_t ms)
{
    // Zero or a negative value selects the default of 30000 ms. The socket options are renewed as
    // well, because the stream transports take their limit from them.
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
    // A context passed in by the caller stays the caller's to free.
    if (c->own_ctx)
        SSL_CTX_free(c->ctx);
    // Over UDP the memory stream owns nothing, and without a call it was not even created.
    if (tc_stream(c))
        XDR_DESTROY(&c->xdrs);
    close(c->sock);
    free(c->dgram_out);
    free(c->dgram_in);
    ERR_clear_error();
    free(c);
}

// res is filled only after a reply with this call's id was accepted with SUCCESS. Failures over
// UDP leave the connection usable, whereas on a stream a failed read, or a message that is no
// reply, closes it.
TcStatus tc_call(TcConn *c, uint32_t proc, xdrproc_t xargs, void *args, xdrproc_t xres, void *res)
{
    if (c->closed) {
        tc_fail(c, "the connection has failed");
        return TC_ERECV;
    }
    c->accept_stat = -1;
    ++c->xid;
    int64_t start = tc_now_ms();
    // Half the limit is rounded up: with 30000 ms the second sending falls due after 15000 ms and
    // the wait ends after 30000. The stream transports do not use these times.
    TcWait wait = {start + (c->timeout_ms + 1) / 2, start + c->timeout_ms};
    TcStatus st = tc_send_call(c, proc, xargs, args);
    if (st != TC_OK)
        return st;
    for (;;) {
        if (!tc_next_reply(c, &wait)) {
            tc_fail(c, "no reply to procedure %u: the connection failed, closed or timed out", proc);
            return TC_ERECV;
        }
        struct rpc_msg reply;
        memset(&reply, 0, sizeof reply);
        reply.acpted_rply.ar_verf = _null_auth;
        reply.acpted_rply.ar_results.where = nullptr;
        // xdr_replymsg runs this coder for an accepted, successful reply. Reading nothing, it
        // leaves the stream at the first byte of the results for xres.
        reply.acpted_rply.ar_results.proc = reinterpret_cast<xdrproc_t>(tc_skip_results);
        /* The header first, without results: the xid decides whether the results are ours. */
        c->xdrs.x_op = XDR_DECODE;
        if (!xdr_replymsg(&c->xdrs, &reply)) {
            if (c->closed) {
                tc_fail(c, "no reply to procedure %u: the connection failed, closed or timed out", proc);
                return TC_ERECV;
            }
            tc_broken(c);  /* whatever the peer sends, it is not this program's stream */
            tc_fail(c, "the reply to procedure %u is not a reply message", proc);
            return TC_EDECODE;
        }
        // Happens after an earlier call gave up waiting. Its unread results are passed over when
        // the next record or datagram is fetched, and the UDP deadline is not extended.
        if (reply.rm_xid != c->xid)
            continue;  /* a late reply to an earlier call */
        if (reply.rm_reply.rp_stat != MSG_ACCEPTED) {
            tc_fail(c, "the call of procedure %u was rejected", proc);
            return TC_EREJECTED;
        }
        // Decoding allocates the body of a non-empty verifier; running the coder with XDR_FREE
        // releases it, and the direction is set back to decode further down.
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
        xdrmsg_allowance_reset(); /* each reply has the decode allowance of one message */
        /* a rowset's text and binary cells into one block per column, not one allocation per cell */
        bool was = xdr_set_cell_blocks(true);
        // XDR coders commonly allocate where a pointer is null and write through it otherwise,
        // which is why res has to be zeroed by the caller.
        bool decoded = xres == nullptr || xres(&c->xdrs, res);
        xdr_set_cell_blocks(was);
        if (!decoded) {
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

// Runs the coder in free mode, which releases what res points to but not res itself.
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
    // Written after a failed call too, where it is normally still 0, so the status has to be
    // checked before the code.
    if (rc)
        *rc = got;
    return st;
}

TcStatus tc_tls_handshake(TcConn *c, SSL_CTX *ctx)
{
    if (c->kind != TC_KIND_TCP) {
        tc_fail(c, "TLS runs over TCP only");
        return TC_ETLS;
    }
    if (!ctx) {
        ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
            SSL_CTX_free(ctx);
            tc_fail(c, "no client TLS context");
            return TC_ETLS;
        }
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);  /* the test certificate is self-signed */
        // Set once the context is complete, so that tc_close frees it even if the steps below
        // fail.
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
        // The handshake may have stopped halfway, so neither plain records nor TLS could follow on
        // this socket.
        c->closed = 1;
        return TC_ETLS;
    }
    // From here on tc_read and tc_write use TLS. Setting the field after the handshake keeps a
    // half-made object out of their reach; the record stream itself is kept.
    c->ssl = ssl;
    return TC_OK;
}

TcStatus tc_start_tls(TcConn *c, const char *keyfile, SSL_CTX *ctx, uint32_t *rc)
{
    uint32_t got = 0;
    TcStatus st;
    if (c->kind != TC_KIND_TCP) {
        tc_fail(c, "TLS runs over TCP only");
        return TC_ETLS;
    }
    if (keyfile && keyfile[0]) {
        st = tc_set_option(c, 0, TC_ATTR_SSL_KEY_FILE, TC_VALUE_TEXT, keyfile, 0, &got);
        if (st != TC_OK)
            return st;
        // Answer 22 means the context exists already, so the switch goes on to the start request.
        if (got != 0 && got != 22) {
            if (rc)
                *rc = got;
            tc_fail(c, "the key file request was answered %u", got);
            return TC_EANSWER;
        }
    }
    // This request and its reply still travel in plain form; the handshake may begin only after a
    // 0 answer, when the server expects TLS on the socket.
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
