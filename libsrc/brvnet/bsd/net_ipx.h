/* net_ipx: IPX socket addresses on a host without an IPX stack. SPX II streams run over Unix-domain stream
 * sockets: the IPX socket number N of this host is the socket file "%sbrvspx.%04x" (temporary directory, N).
 * Every address of this host has network number 0 and the fixed node NET_IPX_HOST_NODE.
 *
 *   net_ipx_path          the file of an IPX socket number
 *   net_ipx_bind          bind a Unix-domain socket to an IPX address (socket number 0: any free number)
 *   net_ipx_unbind        remove the file of a bound socket, when it is still the one bound
 *   net_getsockname       getsockname, with Unix-domain names given as IPX addresses (14 bytes)
 *   net_ipx_peer_address  the address recorded for an accepted SPX peer
 *
 * The socket files are the agent user's own: a file in the way is removed only when it is a socket owned by
 * that user on which nobody listens any more (left by an agent that ended without cleaning up); and a new
 * socket's file is made readable and writable by that user only before anyone can connect (before listen). */
#ifndef BRV_BRVNET_BSD_NET_IPX_H
#define BRV_BRVNET_BSD_NET_IPX_H

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <sys/un.h>

#include "brvnet/bsd/svc.h"

namespace brv {

enum : uint16_t {
    NET_IPX_SOCKET_FIRST = 0x4000,  /* the numbers handed out for socket number 0 */
    NET_IPX_SOCKET_LAST = 0x7FFF,
};

/* Room for a socket file's path with its NUL. */
enum : uint32_t { NET_IPX_PATH_ROOM = sizeof(((struct sockaddr_un *)nullptr)->sun_path) };

extern const uint8_t NET_IPX_HOST_NODE[6];

/* The file of IPX socket number socknum (host order) into out; 0, or -1 with errno ENAMETOOLONG when the path
 * does not fit a Unix-domain socket address or out. */
int net_ipx_path(char *out, size_t room, uint16_t socknum);

/* Binds the Unix-domain socket sock to the IPX address (socket number in network order; 0 takes the next free
 * number of NET_IPX_SOCKET_FIRST..LAST). 0, or -1 with errno set (EADDRINUSE when the number is taken). */
int net_ipx_bind(int32_t sock, const SockaddrIpx *sa);

/* The socket file and its inode that sock is bound to (kept for net_ipx_unbind); -1 when sock is not bound to
 * an IPX socket file. */
int net_ipx_bound_file(int32_t sock, char *path, size_t room, uint64_t *ino);
/* Removes path when it is still the socket file of this user with the given inode. */
void net_ipx_unbind(const char *path, uint64_t ino);

/* getsockname; a socket bound by net_ipx_bind is reported as its 14-byte IPX address. */
int net_getsockname(int32_t sock, void *sa, socklen_t *len);

/* The address recorded for an accepted SPX peer: this host, socket number 0 (its own is not known). */
void net_ipx_peer_address(SockaddrIpx *sa);

}  // namespace brv

#endif
