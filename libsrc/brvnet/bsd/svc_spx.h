/* svc_spx: the SPX II transport. It works like the TCP transport without SSL: a listener accepts connections,
 * each connection reads calls and writes replies through a record stream (scrambled when DataEncryption is
 * on), on a thread of its own in threaded mode or served by the main thread otherwise. A connection dies when
 * the peer closes, a read or write fails, or a record stalls for longer than the limit shared with TCP
 * (svc_conn.h: 35 seconds). No control request of the SSL group is served: a client that names a key file
 * on an SPX connection is refused.
 *
 * The sockets are the Unix-domain stand-in of net_ipx.h; the listener's port is its IPX socket number. */
#ifndef BRV_BRVNET_BSD_SVC_SPX_H
#define BRV_BRVNET_BSD_SVC_SPX_H

#include <cstdint>

#include "brvnet/bsd/net_ipx.h"
#include "rpc/svc.h"

namespace brv {

struct SpxListener {
    uint32_t sendsize;
    uint32_t recvsize;
    uint32_t threaded;          /* accepted connections get a thread of their own */
    char path[NET_IPX_PATH_ROOM];            /* the socket file made for this listener, removed with it ("" when none) */
    uint64_t path_ino;
};

struct SpxConnection {
    uint32_t status;            /* XPRT_IDLE, or XPRT_DIED after a failed read or write */
    uint32_t xid;               /* of the call being served */
    XDR xdrs;                   /* the record stream, with the transport as handle */
    char verf_body[MAX_AUTH_BYTES];
    uint32_t registered;        /* 1: served by the main thread; 0: runs on its own thread */
};

/* A listener over sock (-1: a socket made and bound here), listening, registered. Empty on failure, with a
 * socket made here closed again. */
SVCXPRT *svcspx_create(int32_t sock, uint32_t sendsize, uint32_t recvsize);
SVCXPRT *svcspx_makefd_xprt(int32_t sock, uint32_t sendsize, uint32_t recvsize);
void svcspx_conn_thread(SVCXPRT *xprt);
int32_t readspx(void *handle, char *buf, uint32_t len);
int32_t writespx(void *handle, const char *buf, uint32_t len);

/* Connection transports alive now (made and not yet destroyed). */
int32_t svcspx_connection_count();

}  // namespace brv

#endif
