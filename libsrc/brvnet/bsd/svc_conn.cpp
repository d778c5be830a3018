/* svc_conn: socket helpers of the stream transports (TCP and SPX); see svc_conn.h. */
#include "brvnet/bsd/svc_conn.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <poll.h>
#include <system_error>
#include <thread>

#include "rpc/xdr_rec.h"
#include "util/log.h"
#include "util/utenv.h"
#include "util/utwait.h"

namespace brv {

namespace {

std::atomic<int32_t> g_read_timeout_ms{SVC_CONN_READ_TIMEOUT_MS};
std::atomic<int32_t> g_write_timeout_ms{SVC_CONN_WRITE_TIMEOUT_MS};
std::atomic<int32_t> g_record_timeout_ms{SVC_CONN_RECORD_TIMEOUT_MS};
std::atomic<bool> g_out_of_descriptors{false};  /* accept failed for want of descriptors, not logged again */

}  // namespace

void svc_conn_set_read_timeout(int32_t ms) { g_read_timeout_ms.store(ms); }

int32_t svc_conn_read_timeout() { return g_read_timeout_ms.load(); }

void svc_conn_set_record_timeout(int32_t ms) { g_record_timeout_ms.store(ms > 0 ? ms : -1); }

int32_t svc_conn_record_timeout() { return g_record_timeout_ms.load(); }

void svc_conn_set_write_timeout(int32_t ms) { g_write_timeout_ms.store(ms > 0 ? ms : -1); }

int32_t svc_conn_write_timeout() { return g_write_timeout_ms.load(); }

bool svc_conn_wait_readable(int32_t sock, int32_t timeout_ms)
{
    return utwait_fd(sock, POLLIN, utwait_deadline(timeout_ms)) == 0;
}

int32_t svc_conn_recv(int32_t sock, char *buf, uint32_t len)
{
    return svc_conn_recv_within(sock, buf, len, svc_conn_read_timeout());
}

int32_t svc_conn_recv_within(int32_t sock, char *buf, uint32_t len, int32_t timeout_ms)
{
    /* Bytes already there are taken without a wait first: the common case, since the loop has just seen the
     * socket readable, costs one system call instead of two. */
    for (;;) {
        ssize_t got = recv(sock, buf, len, MSG_DONTWAIT);
        if (got > 0)
            return static_cast<int32_t>(got);
        if (got == 0)
            return -1;  /* the peer closed */
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;  /* the read failed */
        if (timeout_ms == 0 || !svc_conn_wait_readable(sock, timeout_ms))
            return -1;  /* a failure, a stall inside the request, or a call past its deadline */
    }
}

int32_t svc_conn_send(int32_t sock, const char *buf, uint32_t len, uint32_t more)
{
    /* The sends do not block: a peer that takes no byte for the write limit is given up, so that a client
     * that stops reading cannot pin its reply and its thread for good. */
    uint32_t done = 0;
    int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0);
    while (done < len) {
        ssize_t put = send(sock, buf + done, len - done, flags);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (utwait_fd(sock, POLLOUT, utwait_deadline(svc_conn_write_timeout())) != 0)
                return -1; /* no byte taken within the limit, or the wait failed */
            continue;
        }
        if (put <= 0)
            return -1;
        done += static_cast<uint32_t>(put);
    }
    return static_cast<int32_t>(len);
}

int32_t svc_conn_accept(int32_t sock, void *peer, socklen_t *len)
{
    socklen_t room = *len;
    int fd;
    do {
        *len = room;
        fd = accept(sock, static_cast<struct sockaddr *>(peer), len);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        g_out_of_descriptors.store(false);
        return fd;
    }
    int err = errno;
    if ((err == EMFILE || err == ENFILE) && !g_out_of_descriptors.exchange(true)) {
        /* Once per spell: a listener that stays readable fails every 100 ms until descriptors are free. */
        log_printf(LOGL_ERROR, "svc_conn", __LINE__, "accept failed: %s; new connections wait", errno_text(err));
    }
    if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        /* The connection stays queued, so the listener stays readable and the loop would spin on it: pause
         * briefly before the loop polls again. */
        struct timespec pause = {0, 100 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    errno = err;
    return fd;
}

bool svc_conn_start_thread(void (*body)(SVCXPRT *), SVCXPRT *xprt)
{
    try {
        std::thread(body, xprt).detach();  /* default stack, well above PTHREAD_STACK_MIN */
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void svc_conn_loop(SVCXPRT *xprt)
{
    while (svc_getreq_xprt(xprt) != XPRT_DIED) {
    }
}

bool svc_conn_read_call(XDR *xdrs, struct rpc_msg *msg, uint32_t *status, uint32_t *xid)
{
    xdrs->x_op = XDR_DECODE;
    if (!brv::xdrrec_skiprecord(xdrs)) {
        *status = XPRT_DIED;  /* a failed read, or framing that cannot be followed */
        return false;
    }
    if (!xdr_callmsg(xdrs, msg))
        return false;
    *xid = msg->rm_xid;
    return true;
}

bool svc_conn_write_reply(XDR *xdrs, struct rpc_msg *msg, uint32_t xid, uint32_t *status)
{
    xdrs->x_op = XDR_ENCODE;
    msg->rm_xid = xid;
    bool ok = xdr_replymsg(xdrs, msg);
    if (ok)
        return brv::xdrrec_endofrecord(xdrs, true);
    if (!brv::xdrrec_discard(xdrs))
        *status = XPRT_DIED;  /* part of the record went out already: the peer holds a reply cut short */
    return false;
}

}  // namespace brv
