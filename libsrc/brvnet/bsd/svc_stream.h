/* svc_stream: the connection transport of the stream kinds, TCP and SPX. Both read calls and write replies
 * through a record stream over a connected socket, on a thread of their own in threaded mode (one thread per
 * connection, which loops over svc_getreq_xprt until the connection dies) or served by the main thread
 * otherwise; their seven operations are the ones here, and the kinds differ only in SSL, which TCP can carry
 * and SPX cannot. A connection dies when the peer closes, a read or write fails, or a record stalls: a wait
 * for data inside a request is limited (svc_conn.h: 35 seconds), the whole call from its first byte to its
 * last argument has the record deadline (120 seconds), a reply the peer takes no byte of has the write limit
 * (60 seconds); a wait for the next request is not limited.
 *
 *   svc_stream_create       a connection transport over an accepted socket (SSL started first with a context)
 *   svc_stream_serve        a new connection: registered for the main thread, or on a thread of its own
 *   svc_stream_read / svc_stream_write   the record stream's read and write routines
 *   svc_stream_start_ssl    start SSL on a connection after the reply that asked for it
 *   svc_stream_is_connection   true for a transport made here
 *
 * SSL (TCP only): the control requests 2 to 5 hand an SSL context to a connection, which then starts SSL right
 * after its next reply: the reply goes out in clear, the handshake follows on the same socket (within the
 * limit of a wait inside a request), and from then on every byte goes through the SSL object. Bytes that the
 * connection had already read in clear behind the call that asked for SSL end the connection instead: nothing
 * sent in clear is ever taken as if it had come through SSL. A failed handshake, or a reply that could not be
 * sent whole, ends the connection. On SPX no control request of the SSL group is served.
 *
 * Every connection is an owner of its own (svc_owner_new): its destroy operation, the one place a connection
 * ends, runs the owner end hook (rpc/svc.h) before it closes the socket.
 *
 * A connection's records are touched by the thread that serves it only. */
#ifndef BRV_BRVNET_BSD_SVC_STREAM_H
#define BRV_BRVNET_BSD_SVC_STREAM_H

#include <atomic>
#include <cstdint>

#include "rpc/svc.h"

struct ssl_ctx_st;  /* OpenSSL's SSL_CTX */
struct ssl_st;      /* OpenSSL's SSL */

namespace brv {

/* What sets one stream kind apart: one record per kind, for the life of the process. */
struct StreamKind {
    uint32_t can_ssl;                 /* 1: the SSL control requests are served (TCP) */
    std::atomic<int32_t> live{0};     /* connection transports of this kind made and not yet destroyed */
};

struct StreamConnection {
    StreamKind *kind;
    uint32_t status;            /* XPRT_IDLE, or XPRT_DIED once a read, write or SSL start failed */
    uint32_t xid;               /* of the call being served */
    XDR xdrs;                   /* the record stream, with the transport as handle */
    char verf_body[MAX_AUTH_BYTES];
    uint32_t registered;        /* 1: served by the main thread; 0: runs on its own thread */
    uint32_t start_ssl;         /* start SSL after the next reply */
    struct ssl_ctx_st *pending_ctx;
    struct ssl_st *ssl;         /* empty until SSL starts */
    int64_t record_deadline;    /* when the call being read must be in whole (utwait clock); -1 between calls */
};

/* A connection transport of kind over sock, not registered. With a context (TCP only) the SSL handshake runs
 * first; empty when it fails or memory runs out, with the socket left open for the caller. */
SVCXPRT *svc_stream_create(StreamKind *kind, struct ssl_ctx_st *ctx, int32_t sock, uint32_t sendsize,
                           uint32_t recvsize);
/* A connection just accepted: not threaded, it is registered for the main thread; threaded, it gets a
 * thread of its own, and is destroyed when no thread can be started. */
void svc_stream_serve(SVCXPRT *conn, uint32_t threaded);
int32_t svc_stream_read(void *handle, char *buf, uint32_t len);
int32_t svc_stream_write(void *handle, const char *buf, uint32_t len);
void svc_stream_start_ssl(SVCXPRT *xprt);
bool svc_stream_is_connection(const SVCXPRT *xprt);

}  // namespace brv

#endif
