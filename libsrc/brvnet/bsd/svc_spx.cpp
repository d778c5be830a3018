/* svc_spx: the SPX II transport: listener and connection operations, connection threads, the read and write
 * routines of the record stream; see svc_spx.h. A connection's records are touched by the thread that serves
 * it only. */
#include "brvnet/bsd/svc_spx.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "brvnet/bsd/net_ipx.h"
#include "brvnet/bsd/svc_conn.h"
#include "rpc/xdr_rec.h"

namespace brv {

namespace {

std::atomic<int32_t> g_live_connections{0};

SpxConnection *conn_of(SVCXPRT *xprt) { return static_cast<SpxConnection *>(xprt->xp_p1); }

bool svcspx_rendezvous_request(SVCXPRT *xprt, struct rpc_msg *msg);
XprtStat svcspx_rendezvous_stat(SVCXPRT *) { return XPRT_IDLE; }
bool svcspx_rendezvous_getargs(SVCXPRT *, xdrproc_t, void *) { return false; }
bool svcspx_rendezvous_reply(SVCXPRT *, struct rpc_msg *) { return false; }
bool svcspx_rendezvous_freeargs(SVCXPRT *, xdrproc_t, void *) { return false; }
bool svcspx_recv(SVCXPRT *xprt, struct rpc_msg *msg);
XprtStat svcspx_stat(SVCXPRT *xprt);
bool svcspx_getargs(SVCXPRT *xprt, xdrproc_t coder, void *args);
bool svcspx_reply(SVCXPRT *xprt, struct rpc_msg *msg);
bool svcspx_freeargs(SVCXPRT *xprt, xdrproc_t coder, void *args);
void svcspx_destroy(SVCXPRT *xprt);
bool svcspx_control(SVCXPRT *xprt, uint32_t request, void *arg);

const XprtOps svcspx_rendezvous_op = {svcspx_rendezvous_request, svcspx_rendezvous_stat, svcspx_rendezvous_getargs,
                                      svcspx_rendezvous_reply,   svcspx_rendezvous_freeargs, svcspx_destroy,
                                      svcspx_control};
const XprtOps svcspx_op = {svcspx_recv,     svcspx_stat,    svcspx_getargs, svcspx_reply,
                           svcspx_freeargs, svcspx_destroy, svcspx_control};

bool is_listener(const SVCXPRT *xprt) { return xprt->xp_ops == &svcspx_rendezvous_op; }

bool svcspx_rendezvous_request(SVCXPRT *xprt, struct rpc_msg *)
{
    SpxListener *l = static_cast<SpxListener *>(xprt->xp_p1);
    struct sockaddr_storage peer;
    socklen_t len = sizeof peer;
    int sock = svc_conn_accept(xprt->xp_sock, &peer, &len);
    if (sock < 0)
        return false;
    SVCXPRT *conn = svcspx_makefd_xprt(sock, l->sendsize, l->recvsize);
    if (!conn) {
        close(sock);
        return false;
    }
    SockaddrIpx from;
    net_ipx_peer_address(&from);  /* Unix-domain peers have no address of their own */
    memcpy(conn->xp_raddr, &from, sizeof from);
    conn->xp_addrlen = static_cast<int32_t>(sizeof from);
    if (!l->threaded) {
        xprt_register(conn);
        return false;
    }
    conn_of(conn)->registered = 0;
    if (!svc_conn_start_thread(svcspx_conn_thread, conn))
        svcspx_destroy(conn);
    return false;
}

bool svcspx_recv(SVCXPRT *xprt, struct rpc_msg *msg)
{
    SpxConnection *c = conn_of(xprt);
    if (!c->registered && brv::xdrrec_eof(&c->xdrs)) {
        if (!svc_conn_wait_readable(xprt->xp_sock, -1)) {
            c->status = XPRT_DIED;
            return false;
        }
    }
    return svc_conn_read_call(&c->xdrs, msg, &c->status, &c->xid);
}

XprtStat svcspx_stat(SVCXPRT *xprt)
{
    SpxConnection *c = conn_of(xprt);
    if (c->status == XPRT_DIED)
        return XPRT_DIED;
    if (brv::xdrrec_eof(&c->xdrs))
        return c->status == XPRT_DIED ? XPRT_DIED : XPRT_IDLE;
    return XPRT_MOREREQS;
}

bool svcspx_getargs(SVCXPRT *xprt, xdrproc_t coder, void *args)
{
    SpxConnection *c = conn_of(xprt);
    c->xdrs.x_op = XDR_DECODE;
    return coder(&c->xdrs, args);
}

bool svcspx_freeargs(SVCXPRT *xprt, xdrproc_t coder, void *args)
{
    SpxConnection *c = conn_of(xprt);
    c->xdrs.x_op = XDR_FREE;
    return coder(&c->xdrs, args);
}

bool svcspx_reply(SVCXPRT *xprt, struct rpc_msg *msg)
{
    SpxConnection *c = conn_of(xprt);
    if (c->status == XPRT_DIED)
        return false;  /* the request was lost with the connection */
    return svc_conn_write_reply(&c->xdrs, msg, c->xid, &c->status);
}

void svcspx_destroy(SVCXPRT *xprt)
{
    if (is_listener(xprt)) {
        SpxListener *l = static_cast<SpxListener *>(xprt->xp_p1);
        xprt_unregister(xprt);
        if (xprt->xp_sock >= 0) {
            close(xprt->xp_sock);
            net_ipx_unbind(l->path, l->path_ino);
        }
        xprt->xp_port = 0;
    } else {
        SpxConnection *c = conn_of(xprt);
        if (c->registered)
            xprt_unregister(xprt);
        close(xprt->xp_sock);
        XDR_DESTROY(&c->xdrs);
        g_live_connections.fetch_sub(1);
    }
    free(xprt->xp_p1);
    free(xprt);
}

bool svcspx_control(SVCXPRT *xprt, uint32_t request, void *)
{
    if (request != SVC_CTL_THREADED)
        return false;  /* no SSL on SPX */
    if (is_listener(xprt))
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

int32_t svcspx_connection_count() { return g_live_connections.load(); }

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
    if (net_ipx_bound_file(sock, l->path, sizeof l->path, &l->path_ino) != 0)
        l->path[0] = '\0';
    xprt->xp_sock = sock;
    xprt->xp_port = ntohs(bound.sa_socket);
    xprt->xp_ops = &svcspx_rendezvous_op;
    xprt->xp_verf.oa_flavor = AUTH_NONE;
    xprt->xp_p1 = l;
    xprt_register(xprt);
    return xprt;
fail:
    free(xprt);
    free(l);
    if (made) {
        char path[NET_IPX_PATH_ROOM];
        uint64_t ino;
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
    SVCXPRT *xprt = static_cast<SVCXPRT *>(calloc(1, sizeof(SVCXPRT)));
    SpxConnection *c = static_cast<SpxConnection *>(calloc(1, sizeof(SpxConnection)));
    if (!xprt || !c || !brv::xdrrec_create(&c->xdrs, sendsize, recvsize, xprt, readspx, writespx)) {
        free(xprt);
        free(c);
        return nullptr;
    }
    c->status = XPRT_IDLE;
    c->registered = 1;
    xprt->xp_sock = sock;
    xprt->xp_port = 0;
    xprt->xp_ops = &svcspx_op;
    xprt->xp_verf.oa_flavor = AUTH_NONE;
    xprt->xp_verf.oa_base = c->verf_body;
    xprt->xp_p1 = c;
    g_live_connections.fetch_add(1);
    return xprt;
}

void svcspx_conn_thread(SVCXPRT *xprt) { svc_conn_loop(xprt); }

int32_t readspx(void *handle, char *buf, uint32_t len)
{
    SVCXPRT *xprt = static_cast<SVCXPRT *>(handle);
    int32_t got = svc_conn_recv(xprt->xp_sock, buf, len);
    if (got < 0)
        conn_of(xprt)->status = XPRT_DIED;
    return got;
}

int32_t writespx(void *handle, const char *buf, uint32_t len)
{
    SVCXPRT *xprt = static_cast<SVCXPRT *>(handle);
    int32_t put = svc_conn_send(xprt->xp_sock, buf, len);
    if (put < 0)
        conn_of(xprt)->status = XPRT_DIED;
    return put;
}

}  // namespace brv
