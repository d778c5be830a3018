/* svc_tcp: the TCP transport. A listener accepts connections; each connection reads calls and writes replies
 * through a record stream, on a thread of its own in threaded mode (one thread per connection, which loops over
 * svc_getreq_xprt until the connection dies) or served by the main thread otherwise. A connection dies when the
 * peer closes, a read or write fails, or a record stalls: a wait for data inside a request is limited to 35
 * seconds, while a wait for the next request is not limited.
 *
 * SSL: the control requests 2 to 5 hand an SSL context to a connection, which then starts SSL right after its
 * next reply: the reply goes out in clear, the handshake follows on the same socket (within the same 35-second
 * limit), and from then on every byte goes through the SSL object. Bytes that the connection had already read in
 * clear behind the call that asked for SSL end the connection instead: nothing sent in clear is ever taken as if
 * it had come through SSL. A failed handshake, or a reply that could not be sent whole, ends the connection. */
#ifndef BRV_BRVNET_BSD_SVC_TCP_H
#define BRV_BRVNET_BSD_SVC_TCP_H

#include <cstdint>

#include "rpc/svc.h"

struct ssl_ctx_st;  /* OpenSSL's SSL_CTX */
struct ssl_st;      /* OpenSSL's SSL */

namespace brv {

enum : uint32_t { SVCTCP_READ_TIMEOUT_MS = 35000 };

struct TcpListener {
    uint32_t sendsize;
    uint32_t recvsize;
    uint32_t threaded;          /* accepted connections get a thread of their own */
    struct ssl_ctx_st *ssl_ctx; /* connections accepted later start SSL at once */
};

struct TcpConnection {
    uint32_t status;            /* XPRT_IDLE, or XPRT_DIED once a read, write or SSL start failed */
    uint32_t xid;               /* of the call being served */
    XDR xdrs;                   /* the record stream, with the transport as handle */
    char verf_body[MAX_AUTH_BYTES];
    uint32_t registered;        /* 1: served by the main thread; 0: runs on its own thread */
    uint32_t start_ssl;         /* start SSL after the next reply */
    struct ssl_ctx_st *pending_ctx;
    struct ssl_st *ssl;         /* empty until SSL starts */
};

SVCXPRT *svctcp_create(int32_t sock, uint32_t sendsize, uint32_t recvsize);
SVCXPRT *svctcp_create_ssl(struct ssl_ctx_st *ctx, int32_t sock, uint32_t sendsize, uint32_t recvsize);
SVCXPRT *svcfd_create(int32_t sock, uint32_t sendsize, uint32_t recvsize);
SVCXPRT *svctcp_makefd_xprt(struct ssl_ctx_st *ctx, int32_t sock, uint32_t sendsize, uint32_t recvsize);
void svctcp_conn_thread(SVCXPRT *xprt);
int32_t svctcp_readtcp(void *handle, char *buf, uint32_t len);
int32_t svctcp_writetcp(void *handle, const char *buf, uint32_t len);
void svctcp_start_ssl(SVCXPRT *xprt);

/* The limit of a wait for data inside a request, in milliseconds (35 seconds unless changed); the limit is
 * shared with the SPX transport (svc_conn_set_read_timeout). */
void svctcp_set_read_timeout(int32_t ms);
/* Connection transports alive now (made and not yet destroyed). */
int32_t svctcp_connection_count();

}  // namespace brv

#endif
