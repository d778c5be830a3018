/* brvlink: the broker link, the agent's side of its one exchange with the broker that started it.
 *
 * Request (broker to agent): at most 60 bytes, a comma-separated list of transport names, "udp", "tcp" or "spx",
 * compared exactly; blanks around an item are ignored. The text ends at its first NUL, or after the bytes read.
 * Reply (agent to broker): the address of agent_signal printed with "%p", then for every item in request order
 * a comma and the listener's port printed with "%u"; sent with its NUL, never more than 128 bytes in all.
 *
 * Socket form (platform mode 0): the agent creates a Unix-domain SOCK_SEQPACKET socket at "%sbrvagent%u"
 * (temporary directory, process id) that only its own user may connect to, removing a stale socket first (and
 * refusing to touch anything at that path that is not a socket). It accepts one broker within the time limit;
 * the peer must have the agent's own user id. Request and reply are one message each; a request message over
 * 60 bytes is refused. Then the connection and the socket are closed and the path removed.
 *
 * Inherited form (platform mode 1): the internal option holds three descriptors printed with "%p,%p,%p": the
 * one to read the request from, the one to write the reply to, and the one to watch, the read end of a pipe
 * whose write end the broker keeps. End of file or a hang-up there means the broker is gone: the watcher thread
 * then stops the agent as for signal 15. The request is one read of at most 60 bytes; more bytes waiting
 * behind 60 without a NUL are refused. The read descriptor stays open; the write descriptor is closed after
 * the reply.
 *
 * Every wait for the broker (connection, request, reply) is limited by broker_set_timeout. */
#include "brvlink.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "brvnet/bsd/svc.h"
#include "dbsv/dbsv_prog.h"
#include "ntagent.h"
#include "util/log.h"
#include "util/utpath.h"
#include "util/uttext.h"
#include "util/utwait.h"

namespace {

int32_t g_timeout_ms = BROKER_TIMEOUT_MS;

void comm_failed(int err)
{
    log_printf(LOGL_ERROR, "brvlink", __LINE__, "Broker communication failed (%d)", err);
}

/* Waits for events on fd for up to timeout_ms (negative: no limit): 0, or -1 with errno (ETIMEDOUT). */
int pipe_wait(int fd, short events, int32_t timeout_ms)
{
    return utwait_fd(fd, events, utwait_deadline(timeout_ms));
}

/* The transport kind of a request item, or TADDR_NONE. */
uint32_t transport_kind(const char *name)
{
    if (strcmp(name, "udp") == 0)
        return brv::TADDR_UDP;
    if (strcmp(name, "tcp") == 0)
        return brv::TADDR_TCP;
    if (strcmp(name, "spx") == 0)
        return brv::TADDR_SPX;
    return brv::TADDR_NONE;
}

/* One listener for one request item; its port (host order) into *port. false with errno set on failure. */
bool install_one(const char *name, uint16_t *port)
{
    uint32_t kind = transport_kind(name);
    if (kind == brv::TADDR_NONE) {
        errno = EPROTONOSUPPORT;
        return false;
    }
    brv::TransportAddress addr;
    brv::taddr_init(&addr, kind);
    int32_t sock = -1;
    brv::SVCXPRT *xprt = brv::svc_listener_create(&addr, &sock, DBSV_PROG, DBSV_VERS, dbsv_prog_2);
    if (xprt == nullptr)
        return false;
    brv::TransportAddress local;
    if (brv::svc_local_address(&local, xprt) != 0)
        return false;
    *port = kind == brv::TADDR_SPX ? ntohs(local.u.ipx.socket) : ntohs(local.u.ip.port);
    if ((kind == brv::TADDR_TCP || kind == brv::TADDR_SPX) && (engine_descriptor.version & 2) != 0)
        xprt->xp_ops->xp_control(xprt, brv::SVC_CTL_THREADED, nullptr);
    if (!brv::svc_register(xprt, DBSV_PROG, DBSV_VERS, dbsv_prog_2, 0)) {
        errno = EEXIST;
        return false;
    }
    return true;
}

/* ---- socket form ---- */

struct SocketLink {
    char path[sizeof(((struct sockaddr_un *)nullptr)->sun_path)];
    int listen_fd;
    int conn_fd;
};

void socket_link_close(SocketLink *link)
{
    if (link->conn_fd >= 0)
        close(link->conn_fd);
    if (link->listen_fd >= 0) {
        close(link->listen_fd);
        unlink(link->path);
    }
    link->conn_fd = link->listen_fd = -1;
}

/* Creates the listening socket: a stale socket at the path is removed first; anything else there is left
 * alone and fails. The socket file gets mode 0600. */
bool socket_create(SocketLink *link)
{
    if (brvlink_socket_path(link->path, sizeof link->path, static_cast<uint32_t>(getpid())) != 0) {
        log_printf(LOGL_ERROR, "brvlink", __LINE__, "unable to create a named pipe");
        return false;
    }
    struct stat st;
    if (lstat(link->path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || unlink(link->path) != 0) {
            log_printf(LOGL_ERROR, "brvlink", __LINE__, "unable to create a named pipe");
            return false;
        }
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log_printf(LOGL_ERROR, "brvlink", __LINE__, "unable to create a named pipe");
        return false;
    }
    struct sockaddr_un sun;
    memset(&sun, 0, sizeof sun);
    sun.sun_family = AF_UNIX;
    memcpy(sun.sun_path, link->path, strlen(link->path) + 1);
    /* The mode comes from the umask at bind time; only the main thread runs here, and nothing else creates
     * files meanwhile. */
    mode_t old = umask(0177);
    int rc = bind(fd, reinterpret_cast<struct sockaddr *>(&sun), sizeof sun);
    umask(old);
    if (rc != 0) {
        close(fd);
        log_printf(LOGL_ERROR, "brvlink", __LINE__, "unable to create a named pipe");
        return false;
    }
    link->listen_fd = fd; /* from here on the path is ours to remove */
    if (listen(fd, 1) != 0) {
        log_printf(LOGL_ERROR, "brvlink", __LINE__, "unable to create a named pipe");
        return false;
    }
    return true;
}

/* Accepts the broker, checks its user id and reads the request into buf (BROKER_REQUEST_MAX + 1 bytes). */
bool socket_request(SocketLink *link, char *buf)
{
    if (pipe_wait(link->listen_fd, POLLIN, g_timeout_ms) != 0)
        return false;
    link->conn_fd = accept4(link->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (link->conn_fd < 0)
        return false;
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(link->conn_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    if (len != sizeof cred || cred.uid != geteuid()) {
        errno = EACCES;
        return false;
    }
    if (pipe_wait(link->conn_fd, POLLIN, g_timeout_ms) != 0)
        return false;
    struct iovec iov = {buf, BROKER_REQUEST_MAX};
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t got;
    do
        got = recvmsg(link->conn_fd, &msg, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return false;
    if ((msg.msg_flags & MSG_TRUNC) != 0) {
        errno = EMSGSIZE;
        return false;
    }
    buf[got] = '\0'; /* the text ends at the first NUL among the bytes, or after them */
    return true;
}

bool socket_reply(SocketLink *link, const char *reply)
{
    if (pipe_wait(link->conn_fd, POLLOUT, g_timeout_ms) != 0)
        return false;
    size_t len = strlen(reply) + 1;
    ssize_t sent;
    do
        sent = send(link->conn_fd, reply, len, MSG_NOSIGNAL | MSG_EOR);
    while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return false;
    if (static_cast<size_t>(sent) != len) {
        errno = EMSGSIZE;
        return false;
    }
    return true;
}

uint32_t connect_socket_form()
{
    SocketLink link;
    link.listen_fd = link.conn_fd = -1;
    if (!socket_create(&link)) {
        socket_link_close(&link);
        return 0;
    }
    char request[BROKER_REQUEST_MAX + 1];
    if (!socket_request(&link, request)) {
        comm_failed(errno);
        socket_link_close(&link);
        return 0;
    }
    char reply[BROKER_REPLY_MAX];
    if (brvlink_install(request, reply, sizeof reply) == 0) {
        socket_link_close(&link);
        return 0;
    }
    if (!socket_reply(&link, reply)) {
        comm_failed(errno);
        socket_link_close(&link);
        return 0;
    }
    socket_link_close(&link);
    return 1;
}

/* ---- inherited form ---- */

/* Scans "%p,%p,%p" into three descriptors. */
bool scan_descriptors(const char *text, int fds[3])
{
    void *v[3];
    if (text == nullptr || sscanf(text, "%p,%p,%p", &v[0], &v[1], &v[2]) != 3) {
        errno = EINVAL;
        return false;
    }
    for (int i = 0; i < 3; i++) {
        uintptr_t n = reinterpret_cast<uintptr_t>(v[i]);
        if (n > static_cast<uintptr_t>(INT_MAX)) {
            errno = EBADF;
            return false;
        }
        fds[i] = static_cast<int>(n);
    }
    return true;
}

bool inherited_request(int fd, char *buf)
{
    if (pipe_wait(fd, POLLIN, g_timeout_ms) != 0)
        return false;
    ssize_t got;
    do
        got = read(fd, buf, BROKER_REQUEST_MAX);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return false;
    if (got == 0) {
        errno = EPIPE; /* the broker closed its end before sending */
        return false;
    }
    int more = 0;
    if (got == BROKER_REQUEST_MAX && memchr(buf, '\0', BROKER_REQUEST_MAX) == nullptr &&
        ioctl(fd, FIONREAD, &more) == 0 && more > 0) {
        errno = EMSGSIZE; /* a request over 60 bytes is refused, as in the socket form */
        return false;
    }
    buf[got] = '\0'; /* the text ends at the first NUL among the bytes, or after them */
    return true;
}

bool inherited_reply(int fd, const char *reply)
{
    size_t len = strlen(reply) + 1;
    size_t done = 0;
    while (done < len) {
        if (pipe_wait(fd, POLLOUT, g_timeout_ms) != 0)
            return false;
        ssize_t n = write(fd, reply + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void *watch_thread(void *arg)
{
    broker_watch(static_cast<int32_t>(reinterpret_cast<intptr_t>(arg)));
    return nullptr;
}

bool start_watcher(int fd)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    size_t stack = std::max<size_t>(PTHREAD_STACK_MIN, 64 * 1024);
    pthread_attr_setstacksize(&attr, stack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, watch_thread, reinterpret_cast<void *>(static_cast<intptr_t>(fd)));
    pthread_attr_destroy(&attr);
    if (rc != 0)
        errno = rc;
    return rc == 0;
}

uint32_t connect_inherited_form()
{
    int fds[3];
    char request[BROKER_REQUEST_MAX + 1];
    if (!scan_descriptors(internal, fds) || !inherited_request(fds[0], request)) {
        comm_failed(errno);
        return 0;
    }
    char reply[BROKER_REPLY_MAX];
    if (brvlink_install(request, reply, sizeof reply) == 0)
        return 0;
    if (!inherited_reply(fds[1], reply)) {
        comm_failed(errno);
        return 0;
    }
    close(fds[1]);
    if (!start_watcher(fds[2])) {
        comm_failed(errno); /* without the watcher the agent would outlive its broker */
        return 0;
    }
    return 1;
}

}  // namespace

void broker_set_timeout(int32_t ms)
{
    g_timeout_ms = ms;
}

int brvlink_socket_path(char *out, size_t room, uint32_t pid)
{
    char dir[sizeof(((struct sockaddr_un *)nullptr)->sun_path)];
    size_t limit = std::min(room, sizeof dir);
    if (path_temp_dir(dir, sizeof dir) == 0)
        return -1;
    int len = snprintf(out, room, "%sbrvagent%u", dir, pid);
    if (len < 0 || static_cast<size_t>(len) >= limit) {
        if (room > 0)
            out[0] = '\0';
        return -1;
    }
    return 0;
}

uint32_t brvlink_install(const char *request, char *reply, size_t room)
{
    if (room > BROKER_REPLY_MAX)
        room = BROKER_REPLY_MAX;
    int len = snprintf(reply, room, "%p", reinterpret_cast<void *>(&agent_signal));
    if (len < 0 || static_cast<size_t>(len) >= room)
        return 0;
    size_t used = static_cast<size_t>(len);
    for (uint32_t n = 1;; n++) {
        char *item = str_list_item(request, n);
        if (item == nullptr)
            break;
        uint16_t port = 0;
        bool ok = install_one(item, &port);
        if (ok) {
            int add = snprintf(reply + used, room - used, ",%u", static_cast<unsigned>(port));
            ok = add > 0 && static_cast<size_t>(add) < room - used;
            if (ok)
                used += static_cast<size_t>(add);
            else
                errno = EMSGSIZE; /* the reply would not fit its 128 bytes */
        }
        if (!ok) {
            log_printf(LOGL_ERROR, "brvlink", __LINE__, "unable to install %s protocol (%d)", item, errno);
            free(item);
            reply[used] = '\0';
            return 0;
        }
        free(item);
    }
    return 1;
}

void broker_watch(int32_t fd)
{
    if (fd < 0)
        return;
    for (;;) {
        short revents = 0;
        if (utwait_fd(fd, POLLIN, -1, &revents) != 0)
            return;
        if ((revents & POLLNVAL) != 0)
            return;
        if ((revents & (POLLHUP | POLLERR)) == 0) {
            char buf[64];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0 || (n < 0 && errno == EINTR))
                continue; /* the broker wrote something: not a sign of its end */
            if (n < 0)
                return;
        }
        agent_signal(15);
        return;
    }
}

uint32_t broker_connect()
{
    return platform_mode == 1 ? connect_inherited_form() : connect_socket_form();
}
