/* svc_spx: the SPX II transport's listener. It accepts connections, each of which becomes a connection
 * transport of the stream kind (svc_stream.h), shared with TCP, with SSL left out: no control request of the
 * SSL group is served, so a client that names a key file on an SPX connection is refused. Records are
 * scrambled when DataEncryption is on.
 *
 * The sockets are the Unix-domain stand-in of net_ipx.h; the listener's port is its IPX socket number. The
 * socket file a listener made is removed with the listener, or by svcspx_remove_files when the process ends
 * with its listeners still open. */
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
    char path[NET_IPX_PATH_ROOM]; /* the socket file made for this listener, removed with it ("" when none) */
    uint64_t path_ino;
    SpxListener *next;            /* in the list of open listeners */
};

/* A listener over sock (-1: a socket made and bound here), listening, registered. Empty on failure, with a
 * socket made here closed again. */
SVCXPRT *svcspx_create(int32_t sock, uint32_t sendsize, uint32_t recvsize);
/* An SPX connection transport over an open socket, not registered (svc_stream_create). */
SVCXPRT *svcspx_makefd_xprt(int32_t sock, uint32_t sendsize, uint32_t recvsize);

/* Connection transports alive now (made and not yet destroyed). */
int32_t svcspx_connection_count();

/* Removes the socket file of every SPX listener still open, for a process about to end; safe on any thread.
 * The listeners keep their sockets, so clients already connected are not cut off by it. */
void svcspx_remove_files();

}  // namespace brv

#endif
