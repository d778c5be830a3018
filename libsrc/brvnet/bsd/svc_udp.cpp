/* svc_udp: the UDP transport and its reply cache; see svc_udp.h.
 *
 * The memory stream is set up afresh over the current buffer for every datagram (decoding exactly the bytes
 * received) and for every reply (encoding into the whole buffer), so it never reads stale bytes of an earlier
 * datagram and always follows the buffer that the cache hands back. */
#include "brvnet/bsd/svc_udp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brv {

namespace {

const uint32_t kMinCall = 16;  /* shorter datagrams cannot hold a call header */

UdpData *data_of(SVCXPRT *xprt) { return static_cast<UdpData *>(xprt->xp_p2); }
char *buffer_of(SVCXPRT *xprt) { return static_cast<char *>(xprt->xp_p1); }

bool svcudp_recv(SVCXPRT *xprt, struct rpc_msg *msg);
XprtStat svcudp_stat(SVCXPRT *) { return XPRT_IDLE; }
bool svcudp_getargs(SVCXPRT *xprt, xdrproc_t coder, void *args);
bool svcudp_reply(SVCXPRT *xprt, struct rpc_msg *msg);
bool svcudp_freeargs(SVCXPRT *xprt, xdrproc_t coder, void *args);
void svcudp_destroy(SVCXPRT *xprt);
bool svcudp_control(SVCXPRT *, uint32_t, void *) { return false; }

const XprtOps svcudp_op = {svcudp_recv,     svcudp_stat,    svcudp_getargs, svcudp_reply,
                           svcudp_freeargs, svcudp_destroy, svcudp_control};

/* One datagram into the buffer: its length, or -1 for a failed receive or a datagram that did not fit. */
ssize_t receive_datagram(SVCXPRT *xprt, UdpData *su)
{
    struct sockaddr_storage from;
    struct iovec iov = {buffer_of(xprt), su->su_iosz};
    struct msghdr mh;
    ssize_t got;
    // The header is rebuilt on every try because recvmsg writes the address length and flags back
    // into it. A wait interrupted by a signal simply starts again.
    do {
        memset(&from, 0, sizeof from);
        memset(&mh, 0, sizeof mh);
        mh.msg_name = &from;
        mh.msg_namelen = sizeof from;
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        got = recvmsg(xprt->xp_sock, &mh, 0);
    } while (got < 0 && errno == EINTR);
    // The length alone would not reveal a cut: with a buffer of 1000 bytes, a datagram of 1200
    // gives got = 1000 and sets MSG_TRUNC.
    if (got < 0 || (mh.msg_flags & MSG_TRUNC))
        return -1;  /* longer than the buffer: dropped whole */
    socklen_t keep = mh.msg_namelen < sizeof xprt->xp_raddr ? mh.msg_namelen : sizeof xprt->xp_raddr;
    // Cleared first because the cache compares a fixed number of address bytes, including those
    // beyond keep. Leftovers of an earlier address there would make a repeated call look new.
    memset(xprt->xp_raddr, 0, sizeof xprt->xp_raddr);
    memcpy(xprt->xp_raddr, &from, keep);
    xprt->xp_addrlen = static_cast<int32_t>(keep);
    return got;
}

bool send_to_caller(SVCXPRT *xprt, const char *bytes, uint32_t len)
{
    ssize_t put;
    do {
        put = sendto(xprt->xp_sock, bytes, len, MSG_NOSIGNAL, reinterpret_cast<struct sockaddr *>(xprt->xp_raddr),
                     static_cast<socklen_t>(xprt->xp_addrlen));
    } while (put < 0 && errno == EINTR);
    return put == static_cast<ssize_t>(len);
}

// Returns true when a new call is ready to be dispatched. The header is decoded here and the
// stream is left at the first argument, where svcudp_getargs continues.
bool svcudp_recv(SVCXPRT *xprt, struct rpc_msg *msg)
{
    UdpData *su = data_of(xprt);
    ssize_t got = receive_datagram(xprt, su);
    // The cast keeps the comparison signed, so the -1 of a failed receive is also below 16 and
    // ends here.
    if (got < static_cast<ssize_t>(kMinCall))
        return false;
    XDR *xdrs = &su->su_xdrs;
    xdrmem_create(xdrs, buffer_of(xprt), static_cast<u_int>(got), XDR_DECODE);
    if (!xdr_callmsg(xdrs, msg))
        return false;
    // Kept because the reply is built in a message of its own; svcudp_reply and the cache both
    // take the transaction id from here.
    su->su_xid = msg->rm_xid;
    if (su->su_cache) {
        char *reply;
        uint32_t replylen;
        if (svcudp_cache_get(xprt, msg, &reply, &replylen)) {
            (void)send_to_caller(xprt, reply, replylen);
            return false;  /* answered already: the call is not executed again */
        }
    }
    return true;
}

// Decodes from where xdr_callmsg stopped. It must run before svcudp_reply, which encodes into the
// same buffer and overwrites the request.
bool svcudp_getargs(SVCXPRT *xprt, xdrproc_t coder, void *args)
{
    XDR *xdrs = &data_of(xprt)->su_xdrs;
    xdrs->x_op = XDR_DECODE;
    return coder(xdrs, args);
}

bool svcudp_freeargs(SVCXPRT *xprt, xdrproc_t coder, void *args)
{
    XDR *xdrs = &data_of(xprt)->su_xdrs;
    // In this mode the coder releases what decoding allocated and does not read the stream, so it
    // works even after the reply has moved the stream to another buffer.
    xdrs->x_op = XDR_FREE;
    return coder(xdrs, args);
}

bool svcudp_reply(SVCXPRT *xprt, struct rpc_msg *msg)
{
    UdpData *su = data_of(xprt);
    XDR *xdrs = &su->su_xdrs;
    xdrmem_create(xdrs, buffer_of(xprt), su->su_iosz, XDR_ENCODE);
    msg->rm_xid = su->su_xid;
    if (!xdr_replymsg(xdrs, msg))
        return false;  /* for one, results beyond the buffer: nothing is sent */
    // The position after encoding is the number of bytes to send, and the same length is stored
    // with the cached reply.
    uint32_t len = XDR_GETPOS(xdrs);
    if (!send_to_caller(xprt, buffer_of(xprt), len))
        return false;
    // Reached only after a successful send. A reply that could not be sent is not cached, so a
    // repeat of that call is executed again.
    if (su->su_cache)
        svcudp_cache_set(xprt, len);
    return true;
}

void cache_free(UdpCache *uc)
{
    if (!uc)
        return;
    // Each entry sits in one FIFO slot and also in a hash chain. Freeing by slot releases it
    // exactly once; slots not yet filled are null.
    for (uint32_t i = 0; i < uc->uc_size; i++) {
        if (uc->uc_fifo[i]) {
            free(uc->uc_fifo[i]->cache_reply);
            free(uc->uc_fifo[i]);
        }
    }
    free(uc->uc_entries);
    free(uc->uc_fifo);
    free(uc);
}

void svcudp_destroy(SVCXPRT *xprt)
{
    UdpData *su = data_of(xprt);
    xprt_unregister(xprt);
    if (xprt->xp_sock >= 0)
        close(xprt->xp_sock);
    XDR_DESTROY(&su->su_xdrs);
    cache_free(su->su_cache);
    // The current buffer belongs to the transport, not to the cache, whose entries own other
    // buffers, so both are freed without overlap.
    free(xprt->xp_p1);
    free(su);
    free(xprt);
}

// There are four buckets per entry, which keeps chains short: with a size of 4 there are 16
// buckets, and xid 37 falls into bucket 5. The product cannot wrap, because svcudp_enablecache
// limits the size.
uint32_t bucket_of(const UdpCache *uc, uint32_t xid) { return xid % (4 * uc->uc_size); }

}  // namespace

SVCXPRT *svcudp_create(int32_t sock) { return svcudp_bufcreate(sock, SVCUDP_BUFSIZE, SVCUDP_BUFSIZE); }

SVCXPRT *svcudp_bufcreate(int32_t sock, uint32_t sendsize, uint32_t recvsize)
{
    bool made = false;
    if (sock == -1) {
        sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (sock < 0)
            return nullptr;
        made = true;
    }
    /* Both binds fail quietly on a socket that is bound already. */
    struct sockaddr_in any;
    memset(&any, 0, sizeof any);
    any.sin_family = AF_INET;
    if (bindresvport(sock, &any) != 0) {
        // The address is reset because bindresvport may have written a port into it; port 0 lets
        // the kernel choose one.
        memset(&any, 0, sizeof any);
        any.sin_family = AF_INET;
        (void)bind(sock, reinterpret_cast<struct sockaddr *>(&any), sizeof any);
    }
    struct sockaddr_in bound;
    socklen_t len = sizeof bound;
    // One buffer serves both directions, so it takes the larger size, rounded up to the 4-byte XDR
    // unit: 8801 becomes 8804. Sizes above 0xFFFFFFFC wrap round to 0, which the check below
    // rejects.
    uint32_t iosz = (sendsize > recvsize ? sendsize : recvsize);
    iosz = (iosz + 3) & ~3u;
    SVCXPRT *xprt = nullptr;
    UdpData *su = nullptr;
    char *buf = nullptr;
    if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&bound), &len) != 0 || bound.sin_family != AF_INET ||
        iosz == 0)
        goto fail;
    xprt = static_cast<SVCXPRT *>(calloc(1, sizeof(SVCXPRT)));
    su = static_cast<UdpData *>(calloc(1, sizeof(UdpData)));
    buf = static_cast<char *>(calloc(1, iosz));
    if (!xprt || !su || !buf)
        goto fail;
    su->su_iosz = iosz;
    // Sets the stream up before any datagram arrives, so that svcudp_destroy has a valid stream to
    // destroy.
    xdrmem_create(&su->su_xdrs, buf, iosz, XDR_DECODE);
    xprt->xp_sock = sock;
    xprt->xp_port = ntohs(bound.sin_port);
    xprt->xp_ops = &svcudp_op;
    xprt->xp_verf.oa_flavor = AUTH_NONE;
    // The verifier body lies inside su, so it lives as long as the transport and needs no free of
    // its own.
    xprt->xp_verf.oa_base = su->su_verfbody;
    xprt->xp_p1 = buf;
    xprt->xp_p2 = su;
    xprt_register(xprt);
    return xprt;
fail:
    free(xprt);
    free(su);
    free(buf);
    if (made)
        close(sock);
    return nullptr;
}

bool svcudp_enablecache(SVCXPRT *xprt, uint32_t size)
{
    UdpData *su = data_of(xprt);
    // A second cache is refused. Size 0 would make both modulo operations divide by zero, and a
    // size above 1073741823 would make four times the size wrap in 32 bits.
    if (su->su_cache || size == 0 || size > UINT32_MAX / 4)
        return false;
    UdpCache *uc = static_cast<UdpCache *>(calloc(1, sizeof(UdpCache)));
    if (!uc)
        return false;
    uc->uc_size = size;
    uc->uc_entries = static_cast<UdpCacheEntry **>(calloc(4 * static_cast<size_t>(size), sizeof(UdpCacheEntry *)));
    uc->uc_fifo = static_cast<UdpCacheEntry **>(calloc(size, sizeof(UdpCacheEntry *)));
    if (!uc->uc_entries || !uc->uc_fifo) {
        free(uc->uc_entries);
        free(uc->uc_fifo);
        free(uc);
        return false;
    }
    su->su_cache = uc;
    return true;
}

// Stores the reply without copying it: the entry takes over the buffer just sent, and the
// transport gets the evicted entry's buffer or a new one. The key comes from su_xid and the fields
// svcudp_cache_get saved on its miss, so no other datagram may be received between the two.
void svcudp_cache_set(SVCXPRT *xprt, uint32_t replylen)
{
    UdpData *su = data_of(xprt);
    UdpCache *uc = su->su_cache;
    UdpCacheEntry *victim = uc->uc_fifo[uc->uc_nextvictim];
    char *newbuf;
    if (victim) {
        // Unlinking must precede the change of cache_xid, since the old xid determines the bucket.
        // link points at the pointer leading to the entry, so the head of a chain needs no special
        // case.
        UdpCacheEntry **link = &uc->uc_entries[bucket_of(uc, victim->cache_xid)];
        while (*link && *link != victim)
            link = &(*link)->cache_next;
        if (*link)
            *link = victim->cache_next;
        newbuf = victim->cache_reply;
    } else {
        victim = static_cast<UdpCacheEntry *>(calloc(1, sizeof(UdpCacheEntry)));
        newbuf = static_cast<char *>(calloc(1, su->su_iosz));
        // Nothing has been changed yet at this point, so the transport keeps its current buffer
        // and the slot stays free for the next reply.
        if (!victim || !newbuf) {
            free(victim);
            free(newbuf);
            return;  /* the reply went out; it is just not kept */
        }
    }
    victim->cache_replylen = replylen;
    victim->cache_reply = buffer_of(xprt);
    xprt->xp_p1 = newbuf;
    xdrmem_create(&su->su_xdrs, newbuf, su->su_iosz, XDR_DECODE);  /* the stream follows the buffer */
    victim->cache_xid = su->su_xid;
    victim->cache_proc = uc->uc_proc;
    victim->cache_vers = uc->uc_vers;
    victim->cache_prog = uc->uc_prog;
    memcpy(victim->cache_addr, uc->uc_addr, sizeof victim->cache_addr);
    UdpCacheEntry **head = &uc->uc_entries[bucket_of(uc, victim->cache_xid)];
    victim->cache_next = *head;
    *head = victim;
    uc->uc_fifo[uc->uc_nextvictim] = victim;
    // The index runs round the slots, so the oldest reply is evicted first: with a size of 2, the
    // third reply replaces the first.
    uc->uc_nextvictim = (uc->uc_nextvictim + 1) % uc->uc_size;
}

// On a hit, the reply still belongs to the cache and is valid until its entry is evicted, so the
// caller must send it at once and not free it.
bool svcudp_cache_get(SVCXPRT *xprt, struct rpc_msg *msg, char **reply, uint32_t *replylen)
{
    UdpData *su = data_of(xprt);
    UdpCache *uc = su->su_cache;
    uint32_t prog = static_cast<uint32_t>(msg->rm_call.cb_prog);
    uint32_t vers = static_cast<uint32_t>(msg->rm_call.cb_vers);
    uint32_t proc = static_cast<uint32_t>(msg->rm_call.cb_proc);
    for (UdpCacheEntry *e = uc->uc_entries[bucket_of(uc, su->su_xid)]; e; e = e->cache_next) {
        // The whole key must match: different xids can share a bucket, and different clients can
        // pick the same xid.
        if (e->cache_xid == su->su_xid && e->cache_proc == proc && e->cache_vers == vers &&
            e->cache_prog == prog && memcmp(e->cache_addr, xprt->xp_raddr, sizeof e->cache_addr) == 0) {
            *reply = e->cache_reply;
            *replylen = e->cache_replylen;
            return true;
        }
    }
    // On a miss the call's identity is saved for svcudp_cache_set, which has no access to the call
    // message by then.
    uc->uc_prog = prog;
    uc->uc_vers = vers;
    uc->uc_proc = proc;
    memcpy(uc->uc_addr, xprt->xp_raddr, sizeof uc->uc_addr);
    return false;
}

}  // namespace brv
