/* svc (network side): transport addresses, sockets and listeners.
 *
 * One address record serves the four transport kinds: 1 UDP and 2 TCP (IPv4 address and port, network order),
 * 3 IPX datagrams and 4 SPX II streams (network, node and socket number). TCP listeners bind within the
 * configured port range, which rotates process-wide so that successive listeners take successive free ports.
 * SPX sockets are the Unix-domain stand-in of net_ipx.h; IPX datagrams have no socket here. Neither UDP nor
 * TCP sockets are bound with SO_REUSEADDR, so no other socket can share their port.
 *
 *   taddr_init, taddr_sockaddr_len, taddr_to_sockaddr, taddr_from_sockaddr, taddr_equal, taddr_same_host,
 *   taddr_text                       the address record
 *   net_socket_open / net_socket_close / net_socket_bind_listen / net_bind_port_range   sockets
 *   net_set_port_range, svc_set_buffer_sizes   the settings these operations use (set at start-up)
 *   svc_listener_create              a registered listener of an address's kind
 *   svc_local_address / svc_caller_address   a transport's own and its peer's address
 *
 * Everything here runs on the main thread during start-up; the port-range state is process-wide and unlocked. */
#ifndef BRV_BRVNET_BSD_SVC_H
#define BRV_BRVNET_BSD_SVC_H

#include <cstdint>
#include <sys/socket.h>

#include "rpc/svc.h"

namespace brv {

enum : uint32_t {
    TADDR_NONE = 0,
    TADDR_UDP = 1,
    TADDR_TCP = 2,
    TADDR_IPX = 3,
    TADDR_SPX = 4,
};

struct TransportAddress {
    uint32_t kind;
    union {
        struct {
            uint32_t addr;     /* IPv4 address, network order */
            uint16_t port;     /* network order */
        } ip;
        struct {
            uint8_t net[4];
            uint8_t node[6];
            uint16_t socket;   /* network order */
        } ipx;
    } u;
};

/* The IPX socket address (14 bytes): the layer's own record, since the platform has no IPX family. */
struct SockaddrIpx {
    uint16_t sa_family;
    uint8_t sa_netnum[4];
    uint8_t sa_nodenum[6];
    uint16_t sa_socket;        /* network order */
};
static_assert(sizeof(SockaddrIpx) == 14, "IPX socket address is 14 bytes");

enum : uint16_t { NET_AF_IPX = 4 };

void taddr_init(TransportAddress *addr, uint32_t kind);
int32_t taddr_sockaddr_len(uint32_t kind);
int taddr_to_sockaddr(const TransportAddress *addr, void *sa);
int taddr_from_sockaddr(const void *sa, uint32_t kind, TransportAddress *addr);
bool taddr_equal(const TransportAddress *a, const TransportAddress *b);
bool taddr_same_host(const TransportAddress *a, const TransportAddress *b);
/* Mode 1: the full address ("127.0.0.1.5000"); mode 2 or more: the host part. One static buffer, overwritten by
 * every call; "unknown" for another kind or mode 0 (no name lookup is offered). */
const char *taddr_text(const TransportAddress *addr, int mode);

int net_socket_open(int32_t *sock, uint32_t kind);
void net_socket_close(int32_t sock);
/* Binds *sock (opened here when -1) to addr, listens when backlog is not 0 and writes the bound address back.
 * -1 on failure, with a socket opened here closed again and *sock left -1. */
int net_socket_bind_listen(int32_t *sock, TransportAddress *addr, int backlog);
int net_bind_port_range(int32_t sock, struct sockaddr *sa, socklen_t len);

/* PortLow and PortHigh; also restarts the rotation. */
void net_set_port_range(int32_t low, int32_t high);
/* SendSize and ReceiveSize for the record streams of connections accepted by later listeners. */
void svc_set_buffer_sizes(uint32_t sendsize, uint32_t recvsize);

SVCXPRT *svc_listener_create(TransportAddress *addr, int32_t *sock, uint32_t prog, uint32_t vers,
                             SvcDispatch dispatch);
int svc_local_address(TransportAddress *addr, const SVCXPRT *xprt);
void svc_caller_address(TransportAddress *addr, const SVCXPRT *xprt);

}  // namespace brv

#endif
