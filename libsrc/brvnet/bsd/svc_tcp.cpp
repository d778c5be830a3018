/* svc_tcp: the TCP transport's listener: its operations and the creation of listeners and connections; the
 * connections themselves are the stream transport of svc_stream.cpp. See svc_tcp.h. */
#include "brvnet/bsd/svc_tcp.h"

#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "brvnet/bsd/svc_conn.h"
#include "brvnet/bsd/svc_stream.h"

namespace brv {

namespace {

StreamKind g_tcp_kind = {1};  /* carries SSL */

bool svctcp_rendezvous_request(SVCXPRT *xprt, struct rpc_msg *msg);
XprtStat svctcp_rendezvous_stat(SVCXPRT *) { return XPRT_IDLE; }
// A listener never has a call in progress, so there are no arguments to decode or free and no
// reply to send; these operations just report failure.
bool svctcp_rendezvous_getargs(SVCXPRT *, xdrproc_t, void *) { return false; }
bool svctcp_rendezvous_reply(SVCXPRT *, struct rpc_msg *) { return false; }
bool svctcp_rendezvous_freeargs(SVCXPRT *, xdrproc_t, void *) { return false; }
void svctcp_destroy(SVCXPRT *xprt);
bool svctcp_control(SVCXPRT *xprt, uint32_t request, void *arg);

const XprtOps svctcp_rendezvous_op = {svctcp_rendezvous_request, svctcp_rendezvous_stat,
                                      svctcp_rendezvous_getargs, svctcp_rendezvous_reply,
                                      svctcp_rendezvous_freeargs, svctcp_destroy,
                                      svctcp_control};

// Takes one connection per invocation and always returns false: no call has been read yet, so
// there is nothing to dispatch. msg stays untouched; calls arrive later through the connection's
// own transport.
bool svctcp_rendezvous_request(SVCXPRT *xprt, struct rpc_msg *)
{
    TcpListener *l = static_cast<TcpListener *>(xprt->xp_p1);
    struct sockaddr_storage peer;
    socklen_t len = sizeof peer;
    int sock = svc_conn_accept(xprt->xp_sock, &peer, &len);
    if (sock < 0)
        return false;
    // A connection may wait for its next request without limit, so keepalive probes are needed to
    // notice a peer that vanished without closing. Failure to set either option is ignored, as the
    // connection works without it.
    int keepalive = 1;
    (void)setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &keepalive, sizeof keepalive);
    /* A reply larger than one fragment goes out as several writes; with the tail held back for the client's
     * delayed acknowledgement, every such reply would wait 40 ms. */
    int one = 1;
    (void)setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SVCXPRT *conn = svctcp_makefd_xprt(l->ssl_ctx, sock, l->sendsize, l->recvsize);
    // The socket is still open when creation fails, so it must be closed here or the descriptor
    // would leak.
    if (!conn) {
        close(sock);
        return false;
    }
    // The reported length may exceed the room in xp_raddr, so the copy is cut to fit and
    // xp_addrlen records what was kept.
    uint32_t keep = len < sizeof conn->xp_raddr ? len : sizeof conn->xp_raddr;
    memcpy(conn->xp_raddr, &peer, keep);
    conn->xp_addrlen = static_cast<int32_t>(keep);
    // This comes last: in threaded mode the connection may already be running, or be destroyed,
    // when the call returns, so conn is not touched afterwards.
    svc_stream_serve(conn, l->threaded);
    return false;
}

/* Listeners stay registered until the process ends; this runs when one is given up. */
void svctcp_destroy(SVCXPRT *xprt)
{
    // Unregister while the descriptor is still open; once closed, its number can be reused by
    // another socket.
    xprt_unregister(xprt);
    if (xprt->xp_sock >= 0)
        close(xprt->xp_sock);
    xprt->xp_port = 0;
    free(xprt->xp_p1);
    free(xprt);
}

// The queries accept a null arg, and then the return value alone is the answer.
bool svctcp_control(SVCXPRT *xprt, uint32_t request, void *arg)
{
    TcpListener *l = static_cast<TcpListener *>(xprt->xp_p1);
    switch (request) {
    // arg is ignored, and no request here switches back to unthreaded service.
    case SVC_CTL_THREADED:
        l->threaded = 1;
        return true;
    case SVC_CTL_CAN_SSL:
        if (arg)
            *static_cast<uint32_t *>(arg) = 1;
        return true;
    case SVC_CTL_GET_SSL_CTX:
        if (arg)
            *static_cast<struct ssl_ctx_st **>(arg) = l->ssl_ctx;
        return true;
    // Null is accepted and makes later connections start in clear. The previous context is not
    // freed, since the listener just borrows the pointer.
    case SVC_CTL_SET_SSL_CTX:
        l->ssl_ctx = static_cast<struct ssl_ctx_st *>(arg);
        return true;
    case SVC_CTL_GET_SSL:
        if (arg)
            *static_cast<struct ssl_st **>(arg) = nullptr;
        return true;
    default:
        return false;
    }
}

}  // namespace

void svctcp_set_read_timeout(int32_t ms) { svc_conn_set_read_timeout(ms); }

int32_t svctcp_connection_count() { return g_tcp_kind.live.load(); }

SVCXPRT *svctcp_create(int32_t sock, uint32_t sendsize, uint32_t recvsize)
{
    return svctcp_create_ssl(nullptr, sock, sendsize, recvsize);
}

SVCXPRT *svctcp_create_ssl(struct ssl_ctx_st *ctx, int32_t sock, uint32_t sendsize, uint32_t recvsize)
{
    // Records who owns the socket: one made here is closed on failure, one passed in stays open
    // for the caller.
    bool made = false;
    if (sock == -1) {
        sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (sock < 0)
            return nullptr;
        made = true;
        struct sockaddr_in any;
        memset(&any, 0, sizeof any);
        any.sin_family = AF_INET;
        (void)bind(sock, reinterpret_cast<struct sockaddr *>(&any), sizeof any);
    }
    struct sockaddr_in bound;
    socklen_t len = sizeof bound;
    // Both are set to null ahead of the first goto, because C++ forbids jumping past an
    // initialisation and the fail path frees them.
    SVCXPRT *xprt = nullptr;
    TcpListener *l = nullptr;
    if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&bound), &len) != 0 || listen(sock, 32) != 0)
        goto fail;
    xprt = static_cast<SVCXPRT *>(calloc(1, sizeof(SVCXPRT)));
    l = static_cast<TcpListener *>(calloc(1, sizeof(TcpListener)));
    if (!xprt || !l)
        goto fail;
    l->sendsize = sendsize;
    l->recvsize = recvsize;
    l->ssl_ctx = ctx;
    xprt->xp_sock = sock;
    // The address holds the port in network byte order: the bytes 0x1F 0x90 become 8080 here.
    xprt->xp_port = ntohs(bound.sin_port);
    xprt->xp_ops = &svctcp_rendezvous_op;
    xprt->xp_verf.oa_flavor = AUTH_NONE;
    xprt->xp_p1 = l;
    xprt_register(xprt);
    return xprt;
fail:
    free(xprt);
    free(l);
    if (made)
        close(sock);
    return nullptr;
}

SVCXPRT *svcfd_create(int32_t sock, uint32_t sendsize, uint32_t recvsize)
{
    return svctcp_makefd_xprt(nullptr, sock, sendsize, recvsize);
}

SVCXPRT *svctcp_makefd_xprt(struct ssl_ctx_st *ctx, int32_t sock, uint32_t sendsize, uint32_t recvsize)
{
    return svc_stream_create(&g_tcp_kind, ctx, sock, sendsize, recvsize);
}

}  // namespace brv
