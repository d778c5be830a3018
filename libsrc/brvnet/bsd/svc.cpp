/* svc (network side): transport addresses, sockets, the TCP port range and listener creation; see svc.h. */
#include "brvnet/bsd/svc.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <unistd.h>

#include "brvnet/bsd/net_ipx.h"
#include "brvnet/bsd/svc_spx.h"
#include "brvnet/bsd/svc_tcp.h"
#include "brvnet/bsd/svc_udp.h"
#include "util/log.h"

namespace brv {

namespace {

// Zero switches the range off: net_bind_port_range then makes a plain bind, and a port of 0 is
// left to the system to choose.
int32_t g_port_low = 0;        /* PortLow */
int32_t g_port_high = 60000;   /* PortHigh */
uint32_t g_range_size = 0;     /* 0 until the range is first used */
// Kept between calls, so successive listeners move on through the range and do not all start at
// its low end.
uint16_t g_port_last = 0;      /* the last port tried */

uint32_t g_sendsize = 0;       /* SendSize */
uint32_t g_recvsize = 0;       /* ReceiveSize */

bool is_ip(uint32_t kind) { return kind == TADDR_UDP || kind == TADDR_TCP; }
bool is_ipx(uint32_t kind) { return kind == TADDR_IPX || kind == TADDR_SPX; }

}  // namespace

void taddr_init(TransportAddress *addr, uint32_t kind)
{
    // Clears the whole union too, so the fields that the kind does not use hold zeros and not
    // stale bytes.
    memset(addr, 0, sizeof *addr);
    addr->kind = kind;
}

int32_t taddr_sockaddr_len(uint32_t kind)
{
    if (is_ip(kind))
        return static_cast<int32_t>(sizeof(struct sockaddr_in));
    if (is_ipx(kind))
        return static_cast<int32_t>(sizeof(SockaddrIpx));
    return 0;
}

// Addresses and ports are held in network order, so they are copied without conversion. The caller
// gives room for the structure of addr's kind; sa needs no particular alignment, because the
// structure is built locally and copied over.
int taddr_to_sockaddr(const TransportAddress *addr, void *sa)
{
    if (is_ip(addr->kind)) {
        struct sockaddr_in sin;
        memset(&sin, 0, sizeof sin);
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = addr->u.ip.addr;
        sin.sin_port = addr->u.ip.port;
        memcpy(sa, &sin, sizeof sin);
        return 0;
    }
    if (is_ipx(addr->kind)) {
        // Needs no clearing, unlike sockaddr_in: the four fields take 2 + 4 + 6 + 2 bytes and fill
        // all 14.
        SockaddrIpx sipx;
        sipx.sa_family = NET_AF_IPX;
        memcpy(sipx.sa_netnum, addr->u.ipx.net, 4);
        memcpy(sipx.sa_nodenum, addr->u.ipx.node, 6);
        sipx.sa_socket = addr->u.ipx.socket;
        memcpy(sa, &sipx, sizeof sipx);
        return 0;
    }
    return -1;
}

// The reverse of taddr_to_sockaddr. The caller's kind alone decides how the bytes are read; the
// family stored in sa is not looked at. With a kind that has no address form, addr ends as
// TADDR_NONE and the result is -1.
int taddr_from_sockaddr(const void *sa, uint32_t kind, TransportAddress *addr)
{
    taddr_init(addr, kind);
    if (is_ip(kind)) {
        struct sockaddr_in sin;
        memcpy(&sin, sa, sizeof sin);
        addr->u.ip.addr = sin.sin_addr.s_addr;
        addr->u.ip.port = sin.sin_port;
        return 0;
    }
    if (is_ipx(kind)) {
        SockaddrIpx sipx;
        memcpy(&sipx, sa, sizeof sipx);
        memcpy(addr->u.ipx.net, sipx.sa_netnum, 4);
        memcpy(addr->u.ipx.node, sipx.sa_nodenum, 6);
        addr->u.ipx.socket = sipx.sa_socket;
        return 0;
    }
    addr->kind = TADDR_NONE;
    return -1;
}

// Kinds are compared first, so a UDP and a TCP address with the same host and port are unequal.
// Two addresses of the same kind without address fields, such as TADDR_NONE, count as equal.
bool taddr_equal(const TransportAddress *a, const TransportAddress *b)
{
    if (a->kind != b->kind)
        return false;
    if (is_ip(a->kind))
        return a->u.ip.addr == b->u.ip.addr && a->u.ip.port == b->u.ip.port;
    if (is_ipx(a->kind))
        return memcmp(a->u.ipx.net, b->u.ipx.net, 4) == 0 && memcmp(a->u.ipx.node, b->u.ipx.node, 6) == 0 &&
               a->u.ipx.socket == b->u.ipx.socket;
    return true;
}

bool taddr_same_host(const TransportAddress *a, const TransportAddress *b)
{
    if (a->kind != b->kind)
        return false;
    if (is_ip(a->kind))
        return a->u.ip.addr == b->u.ip.addr;
    // Only the node number tells IPX hosts apart here; the network number is left out, though
    // taddr_equal does compare it.
    if (is_ipx(a->kind))
        return memcmp(a->u.ipx.node, b->u.ipx.node, 6) == 0;
    return true;
}

const char *taddr_text(const TransportAddress *addr, int mode)
{
    static char text[128];
    if (mode < 1 || !(is_ip(addr->kind) || is_ipx(addr->kind))) {
        snprintf(text, sizeof text, "unknown");
        return text;
    }
    if (is_ip(addr->kind)) {
        char dotted[INET_ADDRSTRLEN];
        struct in_addr in;
        in.s_addr = addr->u.ip.addr;
        inet_ntop(AF_INET, &in, dotted, sizeof dotted);
        if (mode == 1)
            snprintf(text, sizeof text, "%s.%u", dotted, static_cast<unsigned>(ntohs(addr->u.ip.port)));
        else
            snprintf(text, sizeof text, "%s", dotted);
        return text;
    }
    const uint8_t *n = addr->u.ipx.node;
    uint32_t net;
    memcpy(&net, addr->u.ipx.net, 4);
    net = ntohl(net);
    if (mode == 1)
        snprintf(text, sizeof text, "%08lX.%02X%02X%02X%02X%02X%02X.%04X", static_cast<unsigned long>(net), n[0],
                 n[1], n[2], n[3], n[4], n[5], static_cast<unsigned>(ntohs(addr->u.ipx.socket)));
    else
        snprintf(text, sizeof text, "%08lX.%02X%02X%02X%02X%02X%02X", static_cast<unsigned long>(net), n[0], n[1],
                 n[2], n[3], n[4], n[5]);
    return text;
}

// *sock is written only on success, so a caller's -1 is still -1 after a failure.
int net_socket_open(int32_t *sock, uint32_t kind)
{
    int s = -1;
    switch (kind) {
    case TADDR_UDP:
        s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        break;
    case TADDR_TCP:
        s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        break;
    case TADDR_SPX:
        s = socket(AF_UNIX, SOCK_STREAM, 0);  /* the stand-in of net_ipx.h */
        break;
    default:
        /* IPX datagrams have no stand-in. */
        errno = EAFNOSUPPORT;
        return -1;
    }
    if (s < 0)
        return -1;
    *sock = s;
    return 0;
}

void net_socket_close(int32_t sock)
{
    if (sock >= 0)
        close(sock);
}

void net_set_port_range(int32_t low, int32_t high)
{
    g_port_low = low;
    g_port_high = high;
    // Makes the next bind check the new limits and start again from the low end.
    g_range_size = 0;
}

void svc_set_buffer_sizes(uint32_t sendsize, uint32_t recvsize)
{
    g_sendsize = sendsize;
    g_recvsize = recvsize;
}

// Tries each port of the range at most once, starting after the last one tried by any earlier
// call. sa must be an IPv4 address, and its port is replaced. With limits 5000 and 5002 the first
// call starts at 5000; if that binds, the next call starts at 5001.
int net_bind_port_range(int32_t sock, struct sockaddr *sa, socklen_t len)
{
    if (g_port_low == 0)
        return bind(sock, sa, len);
    int32_t low = g_port_low;
    int32_t high = g_port_high == 0 ? 60000 : g_port_high;
    if (g_range_size == 0) {
        // The limits are checked here and not when they are set. A bad pair leaves the size at 0,
        // so every later call fails with EINVAL as well until new limits are set.
        if (low < 0 || low > 65535 || high < 0 || high > 65535 || high < low) {
            errno = EINVAL;
            return -1;
        }
        g_range_size = static_cast<uint32_t>(high - low + 1);
        // Starting at the high end makes the first step below wrap round to low.
        g_port_last = static_cast<uint16_t>(high);
    }
    struct sockaddr_in sin;
    memcpy(&sin, sa, sizeof sin);
    for (uint32_t tries = 0; tries < g_range_size; tries++) {
        // Computed in 32 bits: after port 65535 this is 65536, which the test below sees as past
        // the end, where a 16-bit sum would already have become 0.
        int32_t next = static_cast<int32_t>(g_port_last) + 1;
        if (next > high || next < low)
            next = low;
        g_port_last = static_cast<uint16_t>(next);
        sin.sin_port = htons(g_port_last);
        if (bind(sock, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) == 0)
            return 0;
        // Only a port in use is a reason to try the next one; any other error ends the search with
        // its errno intact.
        if (errno != EADDRINUSE)
            return -1;
    }
    errno = EADDRINUSE;
    return -1;
}

// Opens a socket only when *sock is -1; otherwise it binds the caller's. On success addr is
// rewritten with the address really bound, so a request for port 0 comes back with the number
// obtained. On failure a socket opened here is closed and *sock is -1 again, while the caller's
// own stays open.
int net_socket_bind_listen(int32_t *sock, TransportAddress *addr, int backlog)
{
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    if (taddr_to_sockaddr(addr, &ss) != 0) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    socklen_t len = static_cast<socklen_t>(taddr_sockaddr_len(addr->kind));
    bool opened = false;
    if (*sock == -1) {
        if (net_socket_open(sock, addr->kind) != 0)
            return -1;
        opened = true;
    }
    /* Off for UDP as for TCP: with it, another user's socket could share the port and take our datagrams. */
    int reuse = is_ip(addr->kind) ? 0 : 1;
    (void)setsockopt(*sock, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);

    int rc;
    // Only TCP with port 0 uses the configured range; a UDP port of 0 is left to the system.
    if (addr->kind == TADDR_TCP && addr->u.ip.port == 0)
        rc = net_bind_port_range(*sock, reinterpret_cast<struct sockaddr *>(&ss), len);
    else if (is_ipx(addr->kind))
        rc = net_ipx_bind(*sock, reinterpret_cast<const SockaddrIpx *>(&ss));
    else
        rc = bind(*sock, reinterpret_cast<struct sockaddr *>(&ss), len);
    if (rc == 0 && backlog != 0)
        (void)listen(*sock, backlog);  /* not tested: a datagram socket does not listen, and the transports
                                          listen themselves where they must */
    if (rc == 0) {
        socklen_t got = sizeof ss;
        rc = net_getsockname(*sock, &ss, &got);
        if (rc == 0)
            taddr_from_sockaddr(&ss, addr->kind, addr);
    }
    if (rc != 0) {
        // Closing the socket may change errno, and the caller reports the cause from it.
        int saved = errno;
        if (opened) {
            net_socket_close(*sock);
            *sock = -1;
        }
        errno = saved;
        return -1;
    }
    return 0;
}

// Given *sock as -1, it makes the listening socket itself and updates addr; otherwise the caller's
// socket is used and addr supplies just the kind. On failure the result is null, and the socket is
// given up only if it was made here.
SVCXPRT *svc_listener_create(TransportAddress *addr, int32_t *sock, uint32_t prog, uint32_t vers,
                             SvcDispatch dispatch)
{
    uint32_t sendsize = g_sendsize, recvsize = g_recvsize;
    bool made = false;
    if (*sock == -1) {
        if (net_socket_bind_listen(sock, addr, 32) != 0) {
            log_printf(LOGL_ERROR, "svc.cpp", __LINE__, "unable to create listener (%m)");
            return nullptr;
        }
        made = true;
    }
    SVCXPRT *xprt = nullptr;
    switch (addr->kind) {
    case TADDR_UDP:
        xprt = svcudp_create(*sock);  /* always 8800-byte buffers */
        break;
    case TADDR_TCP:
        xprt = svctcp_create(*sock, sendsize, recvsize);
        break;
    case TADDR_SPX:
        xprt = svcspx_create(*sock, sendsize, recvsize);
        break;
    // A kind without a stream or datagram transport, such as TADDR_IPX, leaves xprt null and takes
    // the error path below.
    default:
        break;
    }
    if (xprt && svc_register(xprt, prog, vers, dispatch, 0))
        return xprt;
    log_printf(LOGL_ERROR, "svc.cpp", __LINE__, "unable to register transport layer");
    if (xprt) {
        // Unregistered while xp_sock still holds the real descriptor and before destroy ends the
        // transport's life.
        xprt_unregister(xprt);
        if (!made)
            xprt->xp_sock = -1;  /* the caller's socket stays open */
        xprt->xp_ops->xp_destroy(xprt);
        if (made)
            *sock = -1;
    } else if (made) {
        net_socket_close(*sock);
        *sock = -1;
    }
    return nullptr;
}

int svc_local_address(TransportAddress *addr, const SVCXPRT *xprt)
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (net_getsockname(xprt->xp_sock, &ss, &len) != 0) {
        taddr_init(addr, TADDR_NONE);
        return -1;
    }
    // The length tells the families apart: 16 bytes for IPv4, 14 for IPX. It cannot tell TCP from
    // UDP, so a TCP listener's address is given the kind TADDR_UDP and taddr_equal will not match
    // it with a TADDR_TCP one. An address of another length gives TADDR_NONE, still with result 0.
    if (len == sizeof(struct sockaddr_in))
        taddr_from_sockaddr(&ss, TADDR_UDP, addr);
    else if (len == sizeof(SockaddrIpx))
        taddr_from_sockaddr(&ss, TADDR_IPX, addr);
    else
        taddr_init(addr, TADDR_NONE);
    return 0;
}

// Works from the peer address stored in the transport and asks the system nothing. It assigns the
// same kinds as svc_local_address, so the results of both can be passed to taddr_same_host.
void svc_caller_address(TransportAddress *addr, const SVCXPRT *xprt)
{
    if (xprt->xp_addrlen == static_cast<int32_t>(sizeof(struct sockaddr_in)))
        taddr_from_sockaddr(xprt->xp_raddr, TADDR_UDP, addr);
    else if (xprt->xp_addrlen == static_cast<int32_t>(sizeof(SockaddrIpx)))
        taddr_from_sockaddr(xprt->xp_raddr, TADDR_IPX, addr);
    else
        taddr_init(addr, TADDR_NONE);
}

}  // namespace brv
