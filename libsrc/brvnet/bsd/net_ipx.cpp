/* net_ipx: IPX socket addresses over Unix-domain sockets; see net_ipx.h.
 *
 * Binding runs on the main thread during start-up; the rotation of free socket numbers is process-wide and
 * unlocked, like the TCP port range. */
#include "brvnet/bsd/net_ipx.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "util/utpath.h"

namespace brv {

const uint8_t NET_IPX_HOST_NODE[6] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01};

namespace {

const char kPrefix[] = "brvspx.";
const uint32_t kNumbers = NET_IPX_SOCKET_LAST - NET_IPX_SOCKET_FIRST + 1;

uint32_t g_next_number;  /* offset of the next number to try; starts at a place of the process's own */
bool g_next_set;

/* What is at a socket file's place. */
enum PathState { PATH_FREE, PATH_BUSY };

/* Frees path when it holds a stale socket of ours: nobody accepts on it any more. Anything else in the way
 * (another user's file, a file that is not a socket, a socket somebody listens on) keeps the place busy. */
PathState claim_path(const char *path)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return errno == ENOENT ? PATH_FREE : PATH_BUSY;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
        return PATH_BUSY;
    int probe = socket(AF_UNIX, SOCK_STREAM, 0);
    if (probe < 0)
        return PATH_BUSY;
    struct sockaddr_un sun;
    memset(&sun, 0, sizeof sun);
    sun.sun_family = AF_UNIX;
    memcpy(sun.sun_path, path, strlen(path) + 1);
    int rc = connect(probe, reinterpret_cast<struct sockaddr *>(&sun), sizeof sun);
    int why = errno;
    close(probe);
    if (rc == 0 || why != ECONNREFUSED)
        return PATH_BUSY;
    return unlink(path) == 0 || errno == ENOENT ? PATH_FREE : PATH_BUSY;
}

/* Binds sock to the file of socknum and limits the file to this user. 0, or -1 with errno. */
int bind_number(int32_t sock, uint16_t socknum)
{
    struct sockaddr_un sun;
    memset(&sun, 0, sizeof sun);
    sun.sun_family = AF_UNIX;
    if (net_ipx_path(sun.sun_path, sizeof sun.sun_path, socknum) != 0)
        return -1;
    if (claim_path(sun.sun_path) != PATH_FREE) {
        errno = EADDRINUSE;
        return -1;
    }
    if (bind(sock, reinterpret_cast<struct sockaddr *>(&sun), sizeof sun) != 0)
        return -1;
    /* Nobody can connect before listen, so the mode is in place before the first peer can come. */
    struct stat st;
    if (lstat(sun.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode) || chmod(sun.sun_path, 0600) != 0) {
        int why = errno ? errno : EPERM;
        unlink(sun.sun_path);
        errno = why;
        return -1;
    }
    return 0;
}

/* The socket number in a socket file's name, or -1 when the name is not one of ours. */
int32_t number_of(const char *path)
{
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    size_t n = sizeof kPrefix - 1;
    if (strncmp(base, kPrefix, n) != 0 || strlen(base + n) != 4)
        return -1;
    uint32_t v = 0;
    for (const char *p = base + n; *p; p++) {
        int d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else
            return -1;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    return static_cast<int32_t>(v);
}

}  // namespace

int net_ipx_path(char *out, size_t room, uint16_t socknum)
{
    char dir[sizeof(((struct sockaddr_un *)nullptr)->sun_path)];
    size_t dirlen = path_temp_dir(dir, sizeof dir);
    size_t limit = room < sizeof dir ? room : sizeof dir;
    if (dirlen == 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int n = snprintf(out, room, "%s%s%04x", dir, kPrefix, static_cast<unsigned>(socknum));
    if (n < 0 || static_cast<size_t>(n) >= limit) {
        if (room)
            out[0] = '\0';
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

int net_ipx_bind(int32_t sock, const SockaddrIpx *sa)
{
    uint16_t wanted = ntohs(sa->sa_socket);
    if (wanted != 0)
        return bind_number(sock, wanted);
    if (!g_next_set) {
        /* Spread by a multiplicative hash, so that agents started one after another (neighbouring process
         * ids) start far apart and rarely meet each other's sockets. */
        g_next_number = static_cast<uint32_t>((static_cast<uint64_t>(getpid()) * 2654435761u) % kNumbers);
        g_next_set = true;
    }
    for (uint32_t tries = 0; tries < kNumbers; tries++) {
        uint16_t num = static_cast<uint16_t>(NET_IPX_SOCKET_FIRST + g_next_number);
        g_next_number = (g_next_number + 1) % kNumbers;
        if (bind_number(sock, num) == 0)
            return 0;
        if (errno != EADDRINUSE)
            return -1;
    }
    errno = EADDRINUSE;
    return -1;
}

int net_ipx_bound_file(int32_t sock, char *path, size_t room, uint64_t *ino)
{
    struct sockaddr_un sun;
    socklen_t len = sizeof sun;
    memset(&sun, 0, sizeof sun);
    if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&sun), &len) != 0 || sun.sun_family != AF_UNIX ||
        len <= offsetof(struct sockaddr_un, sun_path) || sun.sun_path[0] == '\0')
        return -1;
    sun.sun_path[sizeof sun.sun_path - 1] = '\0';
    if (number_of(sun.sun_path) < 0 || strlen(sun.sun_path) >= room)
        return -1;
    struct stat st;
    if (lstat(sun.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode))
        return -1;
    memcpy(path, sun.sun_path, strlen(sun.sun_path) + 1);
    *ino = static_cast<uint64_t>(st.st_ino);
    return 0;
}

void net_ipx_unbind(const char *path, uint64_t ino)
{
    struct stat st;
    if (path[0] && lstat(path, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid() &&
        static_cast<uint64_t>(st.st_ino) == ino)
        unlink(path);
}

int net_getsockname(int32_t sock, void *sa, socklen_t *len)
{
    struct sockaddr_storage ss;
    socklen_t got = sizeof ss;
    memset(&ss, 0, sizeof ss);
    if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&ss), &got) != 0)
        return -1;
    if (ss.ss_family != AF_UNIX) {
        socklen_t keep = got < *len ? got : *len;
        memcpy(sa, &ss, keep);
        *len = got;
        return 0;
    }
    const struct sockaddr_un *sun = reinterpret_cast<const struct sockaddr_un *>(&ss);
    char name[sizeof sun->sun_path + 1];
    size_t namelen = got > offsetof(struct sockaddr_un, sun_path) ? got - offsetof(struct sockaddr_un, sun_path) : 0;
    if (namelen > sizeof sun->sun_path)
        namelen = sizeof sun->sun_path;
    memcpy(name, sun->sun_path, namelen);
    name[namelen] = '\0';
    int32_t num = namelen && name[0] ? number_of(name) : -1;
    if (num < 0 || *len < sizeof(SockaddrIpx)) {
        errno = EAFNOSUPPORT;  /* not bound, or bound to a name that is not an IPX socket file */
        return -1;
    }
    SockaddrIpx ipx;
    ipx.sa_family = NET_AF_IPX;
    memset(ipx.sa_netnum, 0, sizeof ipx.sa_netnum);
    memcpy(ipx.sa_nodenum, NET_IPX_HOST_NODE, sizeof ipx.sa_nodenum);
    ipx.sa_socket = htons(static_cast<uint16_t>(num));
    memcpy(sa, &ipx, sizeof ipx);
    *len = sizeof ipx;
    return 0;
}

void net_ipx_peer_address(SockaddrIpx *sa)
{
    sa->sa_family = NET_AF_IPX;
    memset(sa->sa_netnum, 0, sizeof sa->sa_netnum);
    memcpy(sa->sa_nodenum, NET_IPX_HOST_NODE, sizeof sa->sa_nodenum);
    sa->sa_socket = 0;
}

}  // namespace brv
