/* svc_udp: the UDP transport. One transport serves every client: one datagram carries one call message with
 * its arguments, one datagram carries the reply back to its sender. Calls are decoded from and replies encoded
 * into one buffer through an XDR memory stream (no record marking, so nothing on UDP is scrambled); calls and
 * replies are at most 8800 bytes. The transport is registered and served on the main thread, one call at a time.
 *
 * A datagram that does not fit the buffer whole is dropped, never decoded in part; a datagram too short for a
 * call header or that does not decode is dropped without a reply; a reply that does not fit is not sent.
 *
 * The optional reply cache (svcudp_enablecache; the agent never switches it on) keeps the last replies sent:
 * a retransmitted call (same xid, program, version, procedure and sender) gets its stored reply again and is
 * not executed a second time. A stored reply keeps the buffer it was encoded in; the transport goes on with
 * the buffer of the entry it replaced (or a new one), and its memory stream with it. */
#ifndef BRV_BRVNET_BSD_SVC_UDP_H
#define BRV_BRVNET_BSD_SVC_UDP_H

#include <cstdint>

#include "rpc/svc.h"

namespace brv {

enum : uint32_t { SVCUDP_BUFSIZE = 8800 };

struct UdpCache;

/* The transport's private data; the buffer itself is the transport's first private pointer. */
struct UdpData {
    uint32_t su_iosz;                     /* buffer size: the larger of send and receive size, a multiple of 4 */
    uint32_t su_xid;                      /* of the call being served */
    XDR su_xdrs;                          /* memory stream over the current buffer */
    char su_verfbody[MAX_AUTH_BYTES];     /* the reply verifier's body */
    UdpCache *su_cache;                   /* empty unless the reply cache is on */
};

struct UdpCacheEntry {
    uint32_t cache_xid;
    uint32_t cache_proc;
    uint32_t cache_vers;
    uint32_t cache_prog;
    unsigned char cache_addr[16];         /* the caller's socket address */
    char *cache_reply;                    /* a buffer of I/O size holding the encoded reply */
    uint32_t cache_replylen;
    UdpCacheEntry *cache_next;            /* in the bucket */
};

struct UdpCache {
    uint32_t uc_size;                     /* number of entries */
    UdpCacheEntry **uc_entries;           /* 4 x size buckets, by xid */
    UdpCacheEntry **uc_fifo;              /* size entries, oldest replaced first */
    uint32_t uc_nextvictim;
    uint32_t uc_prog;                     /* of the call last looked up, for the next store */
    uint32_t uc_vers;
    uint32_t uc_proc;
    unsigned char uc_addr[16];
};

SVCXPRT *svcudp_create(int32_t sock);
/* Without a socket (-1) makes one and binds it (a reserved port, else any). Empty on failure, with a socket
 * made here closed again. */
SVCXPRT *svcudp_bufcreate(int32_t sock, uint32_t sendsize, uint32_t recvsize);

/* Switches the reply cache on with size entries; false when it is on already, size is 0 or too large, or
 * memory is short. */
bool svcudp_enablecache(SVCXPRT *xprt, uint32_t size);
/* Stores the reply of replylen bytes just sent from the transport's buffer for the call last looked up. */
void svcudp_cache_set(SVCXPRT *xprt, uint32_t replylen);
/* The stored reply of the call (xid in the transport, the rest in msg and the transport's remote address);
 * when there is none, remembers the call for the next store. */
bool svcudp_cache_get(SVCXPRT *xprt, struct rpc_msg *msg, char **reply, uint32_t *replylen);

}  // namespace brv

#endif
