/* svc_tcp: the TCP transport's listener. It accepts connections, each of which becomes a connection transport
 * of the stream kind (svc_stream.h), shared with SPX, which alone of the two can carry SSL; the SSL context a
 * listener holds makes the connections it accepts later start SSL at once. */
#ifndef BRV_BRVNET_BSD_SVC_TCP_H
#define BRV_BRVNET_BSD_SVC_TCP_H

#include <cstdint>

#include "rpc/svc.h"

struct ssl_ctx_st;  /* OpenSSL's SSL_CTX */

namespace brv {

struct TcpListener {
    uint32_t sendsize;
    uint32_t recvsize;
    uint32_t threaded;          /* accepted connections get a thread of their own */
    struct ssl_ctx_st *ssl_ctx; /* connections accepted later start SSL at once */
};

SVCXPRT *svctcp_create(int32_t sock, uint32_t sendsize, uint32_t recvsize);
SVCXPRT *svctcp_create_ssl(struct ssl_ctx_st *ctx, int32_t sock, uint32_t sendsize, uint32_t recvsize);
/* A TCP connection transport over an open socket, not registered (svc_stream_create); with a context the SSL
 * handshake runs first. svcfd_create: the same without SSL. */
SVCXPRT *svcfd_create(int32_t sock, uint32_t sendsize, uint32_t recvsize);
SVCXPRT *svctcp_makefd_xprt(struct ssl_ctx_st *ctx, int32_t sock, uint32_t sendsize, uint32_t recvsize);

/* The limit of a wait for data inside a request, in milliseconds (35 seconds unless changed); the limit is
 * shared with the SPX transport (svc_conn_set_read_timeout). */
void svctcp_set_read_timeout(int32_t ms);
/* Connection transports alive now (made and not yet destroyed). */
int32_t svctcp_connection_count();

}  // namespace brv

#endif
