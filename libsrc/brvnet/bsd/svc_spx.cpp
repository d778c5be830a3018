/* svc_spx: the SPX II transport's listener: its operations, the creation of listeners and connections, and the
 * removal of the listeners' socket files; the connections are the stream transport of svc_stream.cpp. See
 * svc_spx.h. */
#include "brvnet/bsd/svc_spx.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

#include "brvnet/bsd/net_ipx.h"
#include "brvnet/bsd/svc_conn.h"
#include "brvnet/bsd/svc_stream.h"

namespace brv {

namespace {

// Turns a socket into a registered SPX listener and each connection accepted on it into a stream
// transport. svcspx_create binds and listens, then hangs an SpxListener on xp_p1, where the
// operations in svcspx_rendezvous_op find it again. A readable listener leads to
// svcspx_rendezvous_request, which accepts one peer and passes it to svc_stream_serve. The
// listener list and its lock let svcspx_remove_files reach the socket files without going through
// the transports.
StreamKind g_spx_kind = {0};  /* no SSL */

/* The open listeners, for svcspx_remove_files: written at creation and destruction, read at the end. */
std::mutex g_listeners_lock;
SpxListener *g_listeners;

void listener_link(SpxListener *l)
{
    std::lock_guard<std::mutex> hold(g_listeners_lock);
    l->next = g_listeners;
    g_listeners = l;
}

// Walks the links rather than the nodes, so removing the head needs no special case; a listener
// not on the list changes nothing.
void listener_unlink(SpxListener *l)
{
    std::lock_guard<std::mutex> hold(g_listeners_lock);
    for (SpxListener **at = &g_listeners; *at; at = &(*at)->next) {
        if (*at == l) {
            *at = l->next;
            break;
        }
    }
}

bool svcspx_rendezvous_request(SVCXPRT *xprt, struct rpc_msg *msg);
XprtStat svcspx_rendezvous_stat(SVCXPRT *) { return XPRT_IDLE; }
bool svcspx_rendezvous_getargs(SVCXPRT *, xdrproc_t, void *) { return false; }
bool svcspx_rendezvous_reply(SVCXPRT *, struct rpc_msg *) { return false; }
bool svcspx_rendezvous_freeargs(SVCXPRT *, xdrproc_t, void *) { return false; }
void svcspx_destroy(SVCXPRT *xprt);
bool svcspx_control(SVCXPRT *xprt, uint32_t request, void *arg);

const XprtOps svcspx_rendezvous_op = {svcspx_rendezvous_request, svcspx_rendezvous_stat, svcspx_rendezvous_getargs,
                                      svcspx_rendezvous_reply,   svcspx_rendezvous_freeargs, svcspx_destroy,
                                      svcspx_control};

// Returns false even after a successful accept, because no call was read into the message: calls
// arrive on the new connection.
bool svcspx_rendezvous_request(SVCXPRT *xprt, struct rpc_msg *)
{
    SpxListener *l = static_cast<SpxListener *>(xprt->xp_p1);
    struct sockaddr_storage peer;
    socklen_t len = sizeof peer;
    int sock = svc_conn_accept(xprt->xp_sock, &peer, &len);
    if (sock < 0)
        return false;
    SVCXPRT *conn = svcspx_makefd_xprt(sock, l->sendsize, l->recvsize);
    // A failed creation leaves the socket open and still owned here, so it must be closed.
    if (!conn) {
        close(sock);
        return false;
    }
    SockaddrIpx from;
    net_ipx_peer_address(&from);  /* Unix-domain peers have no address of their own */
    // The address goes in before svc_stream_serve, which may start a thread that uses and frees
    // conn, or destroy it when no thread starts; conn must not be touched after that call.
    memcpy(conn->xp_raddr, &from, sizeof from);
    conn->xp_addrlen = static_cast<int32_t>(sizeof from);
    svc_stream_serve(conn, l->threaded);
    return false;
}

/* Listeners stay registered until the process ends; this runs when one is given up. */
void svcspx_destroy(SVCXPRT *xprt)
{
    SpxListener *l = static_cast<SpxListener *>(xprt->xp_p1);
    // Leaves the list before anything is freed, so svcspx_remove_files, which walks it under the
    // same lock, cannot meet a freed record.
    listener_unlink(l);
    xprt_unregister(xprt);
    if (xprt->xp_sock >= 0) {
        close(xprt->xp_sock);
        net_ipx_unbind(l->path, l->path_ino);
    }
    xprt->xp_port = 0;
    free(l);
    free(xprt);
}

bool svcspx_control(SVCXPRT *xprt, uint32_t request, void *)
{
    if (request != SVC_CTL_THREADED)
        return false;  /* no SSL on SPX */
    // Affects only connections accepted from now on, since the flag is read at each accept.
    static_cast<SpxListener *>(xprt->xp_p1)->threaded = 1;
    return true;
}

bool is_listening(int32_t sock)
{
    int on = 0;
    socklen_t len = sizeof on;
    return getsockopt(sock, SOL_SOCKET, SO_ACCEPTCONN, &on, &len) == 0 && on;
}

}  // namespace

int32_t svcspx_connection_count() { return g_spx_kind.live.load(); }

void svcspx_remove_files()
{
    std::lock_guard<std::mutex> hold(g_listeners_lock);
    for (SpxListener *l = g_listeners; l; l = l->next) {
        net_ipx_unbind(l->path, l->path_ino);
        // The emptied path records that this listener's file has already been dealt with.
        l->path[0] = '\0';
    }
}

SVCXPRT *svcspx_create(int32_t sock, uint32_t sendsize, uint32_t recvsize)
{
    bool made = false;
    if (sock == -1) {
        if (net_socket_open(&sock, TADDR_SPX) != 0)
            return nullptr;
        made = true;
    }
    SockaddrIpx bound;
    socklen_t len = sizeof bound;
    if (net_getsockname(sock, &bound, &len) != 0) {
        /* Not bound yet: any network, node and socket number. */
        SockaddrIpx any;
        memset(&any, 0, sizeof any);
        any.sa_family = NET_AF_IPX;
        (void)net_ipx_bind(sock, &any);
    }
    SVCXPRT *xprt = nullptr;
    SpxListener *l = nullptr;
    // Reset because the first query may have changed it; this second query also decides whether
    // the bind above worked, which is why its result is ignored.
    len = sizeof bound;
    if (net_getsockname(sock, &bound, &len) != 0 || len != sizeof bound)
        goto fail;
    if (!is_listening(sock) && listen(sock, 2) != 0)
        goto fail;
    xprt = static_cast<SVCXPRT *>(calloc(1, sizeof(SVCXPRT)));
    l = static_cast<SpxListener *>(calloc(1, sizeof(SpxListener)));
    if (!xprt || !l)
        goto fail;
    l->sendsize = sendsize;
    l->recvsize = recvsize;
    // Failing to find a socket file is not fatal: the listener works on with an empty path.
    if (net_ipx_bound_file(sock, l->path, sizeof l->path, &l->path_ino) != 0)
        l->path[0] = '\0';
    xprt->xp_sock = sock;
    // Kept in host order: socket bytes 0x40 0x01 become port 0x4001, which is 16385.
    xprt->xp_port = ntohs(bound.sa_socket);
    xprt->xp_ops = &svcspx_rendezvous_op;
    xprt->xp_verf.oa_flavor = AUTH_NONE;
    xprt->xp_p1 = l;
    listener_link(l);
    xprt_register(xprt);
    return xprt;
// Both pointers start out null and nothing is linked or registered before the last jump here, so
// plain frees are enough. A socket passed in by the caller stays open.
fail:
    free(xprt);
    free(l);
    if (made) {
        char path[NET_IPX_PATH_ROOM];
        uint64_t ino;
        // The file is looked up through the socket, so this has to come before the close.
        if (net_ipx_bound_file(sock, path, sizeof path, &ino) == 0) {
            close(sock);
            net_ipx_unbind(path, ino);
        } else {
            close(sock);
        }
    }
    return nullptr;
}

SVCXPRT *svcspx_makefd_xprt(int32_t sock, uint32_t sendsize, uint32_t recvsize)
{
    // The null context means no SSL handshake is attempted; on failure sock remains the caller's
    // to close.
    return svc_stream_create(&g_spx_kind, nullptr, sock, sendsize, recvsize);
}

}  // namespace brv
