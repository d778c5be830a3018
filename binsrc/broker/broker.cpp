/* broker: the broker's side of the broker link (see broker.h for the two forms). */
#include "broker/broker.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "util/utpath.h"
#include "util/utwait.h"

namespace {

// Starts an agent process, sends it a transport list, reads one NUL-terminated reply and follows
// the process to its end. broker_start fills the BrokerChild that the later calls share;
// broker_exchange then talks either over a Unix socket named after the agent's process id or over
// pipes inherited through exec. A pipe exchange closes the reply end, so it can be done once per
// child. broker_poll_exit and broker_wait collect the exit status and keep it in the child, while
// broker_release closes descriptors without stopping or waiting for the agent.
void say(char *err, size_t room, const char *format, ...) __attribute__((format(printf, 3, 4)));

void say(char *err, size_t room, const char *format, ...)
{
    // Callers that want no text may pass a null or empty buffer. Longer texts are cut to fit and
    // still terminated.
    if (err == nullptr || room == 0)
        return;
    va_list ap;
    va_start(ap, format);
    vsnprintf(err, room, format, ap);
    va_end(ap);
}

// Follows the shell's convention: exit code 3 gives 3, death by signal 9 gives 137.
int status_of(int st)
{
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    if (WIFSIGNALED(st))
        return 128 + WTERMSIG(st);
    return 1;
}

/* A pipe whose ends lie above the standard descriptors and are closed on exec. */
int pipe_above_std(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    for (int i = 0; i < 2; i++) {
        // If the broker runs with a standard descriptor closed, pipe2 can hand out 0, 1 or 2,
        // which the agent would then take for its standard streams.
        if (fds[i] > 2)
            continue;
        // Picks the lowest free number from 3 up. On failure both entries still name open
        // descriptors, which the caller has to close.
        int moved = fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
        if (moved < 0)
            return -1;
        close(fds[i]);
        fds[i] = moved;
    }
    return 0;
}

// Setting -1 makes a second call harmless; otherwise it could close an unrelated descriptor that
// has since been given the same number.
void close_fd(int *fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

/* The agent's socket path; the agent makes it the same way (temporary directory, "brvagent", process id). */
bool socket_path(char *out, size_t room, pid_t pid)
{
    char dir[sizeof(((struct sockaddr_un *)nullptr)->sun_path)];
    if (path_temp_dir(dir, sizeof dir) == 0)
        return false;
    // No separator is added, so the directory text must end in one: "/tmp/" and process 4321 give
    // "/tmp/brvagent4321". A result of room or more means the path was cut, and it is refused.
    int len = snprintf(out, room, "%sbrvagent%u", dir, static_cast<unsigned>(pid));
    return len > 0 && static_cast<size_t>(len) < room;
}

/* Connects to the agent's socket, retrying while it is not there yet and the agent runs. */
int connect_agent(BrokerChild *child, int64_t end, char *err, size_t room)
{
    struct sockaddr_un sun;
    memset(&sun, 0, sizeof sun);
    sun.sun_family = AF_UNIX;
    if (!socket_path(sun.sun_path, sizeof sun.sun_path, child->pid)) {
        say(err, room, "socket path too long");
        return -1;
    }
    for (;;) {
        // Each attempt uses a new socket, because the state of one after a failed connect is
        // unspecified. SOCK_SEQPACKET keeps message boundaries, which read_reply relies on.
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            say(err, room, "socket: %s", strerror(errno));
            return -1;
        }
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&sun), sizeof sun) == 0) {
            struct ucred cred;
            socklen_t len = sizeof cred;
            // The path alone does not show who is listening, so the kernel's record of the peer
            // must match the process started here and the broker's effective user.
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid != child->pid ||
                cred.uid != geteuid()) {
                close(fd);
                say(err, room, "%s does not belong to the agent", sun.sun_path);
                return -1;
            }
            return fd;
        }
        int e = errno;
        close(fd);
        // These errors can pass: no socket file yet, nobody listening yet, a full queue or an
        // interrupted call. Any other ends the attempt.
        if (e != ENOENT && e != ECONNREFUSED && e != EAGAIN && e != EINTR) {
            say(err, room, "connect %s: %s", sun.sun_path, strerror(e));
            return -1;
        }
        // Checked on each round, so that a dead agent is reported at once and not waited for until
        // the deadline, or forever when end is negative.
        if (broker_poll_exit(child)) {
            say(err, room, "agent ended with status %d before it answered", child->status);
            return -1;
        }
        if (end >= 0 && utwait_now_ms() >= end) {
            say(err, room, "agent did not open %s in time", sun.sun_path);
            return -1;
        }
        struct timespec ts = {0, 5 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
}

/* Reads the reply: one message on the socket, or the bytes up to the NUL (or the end) on the reply pipe. */
int read_reply(BrokerChild *child, int fd, int64_t end, char *reply, size_t room, char *err, size_t errroom)
{
    // The extra byte lets a reply that is too long be told from one that just fits.
    char buf[BROKER_ANSWER_MAX + 1];
    size_t have = 0;
    for (;;) {
        if (utwait_fd(fd, POLLIN, end) != 0) {
            say(err, errroom, "no reply from the agent: %s", strerror(errno));
            return -1;
        }
        // MSG_TRUNC makes recv return the full length of the message even if it was cut, so the
        // size check below sees the real size. The pipe form appends, since a reply may arrive in
        // pieces.
        ssize_t n = child->form == BROKER_FORM_SOCKET ? recv(fd, buf, sizeof buf, MSG_TRUNC)
                                                       : read(fd, buf + have, sizeof buf - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            say(err, errroom, "reading the reply: %s", strerror(errno));
            return -1;
        }
        if (child->form == BROKER_FORM_SOCKET) {
            if (n == 0) {
                say(err, errroom, "the agent closed the link without a reply");
                return -1;
            }
            if (static_cast<size_t>(n) > BROKER_ANSWER_MAX) {
                say(err, errroom, "reply of %zd bytes is over %u", n, BROKER_ANSWER_MAX);
                return -1;
            }
            have = static_cast<size_t>(n);
            break;
        }
        if (n == 0)
            break;
        have += static_cast<size_t>(n);
        if (memchr(buf, '\0', have) != nullptr)
            break;
        // Also ensures that the next read has room: with the buffer full, have is
        // BROKER_ANSWER_MAX + 1 and the loop ends here.
        if (have > BROKER_ANSWER_MAX) {
            say(err, errroom, "reply is over %u bytes", BROKER_ANSWER_MAX);
            return -1;
        }
    }
    if (have == 0 || memchr(buf, '\0', have) == nullptr) {
        say(err, errroom, "the agent closed the link without a complete reply");
        return -1;
    }
    // Reached by a pipe reply whose NUL falls in the extra byte, because the NUL test leaves the
    // loop before the size test.
    if (strlen(buf) + 1 > BROKER_ANSWER_MAX) {
        say(err, errroom, "reply is over %u bytes", BROKER_ANSWER_MAX);
        return -1;
    }
    if (strlen(buf) + 1 > room) {
        say(err, errroom, "reply does not fit");
        return -1;
    }
    memcpy(reply, buf, strlen(buf) + 1);
    return 0;
}

}  // namespace

int broker_start(BrokerChild *child, uint32_t form, const char *const *argv, char *err, size_t room)
{
    // Set before anything can fail, so that broker_release and the wait functions work on a child
    // that never started.
    child->pid = -1;
    child->form = form;
    child->request_fd = child->reply_fd = child->watch_fd = -1;
    child->exited = 0;
    child->status = 0;
    int req[2] = {-1, -1}, rep[2] = {-1, -1}, watch[2] = {-1, -1};
    char internal[64] = "broker";
    if (form == BROKER_FORM_INHERITED) {
        if (pipe_above_std(req) != 0 || pipe_above_std(rep) != 0 || pipe_above_std(watch) != 0) {
            say(err, room, "pipe: %s", strerror(errno));
            for (int *fd : {&req[0], &req[1], &rep[0], &rep[1], &watch[0], &watch[1]})
                close_fd(fd);
            return -1;
        }
        // The agent gets the numbers of its own ends as pointer text: request read end, reply
        // write end, watch read end. With glibc, descriptors 5, 8 and 9 become "0x5,0x8,0x9".
        snprintf(internal, sizeof internal, "%p,%p,%p", reinterpret_cast<void *>(static_cast<intptr_t>(req[0])),
                 reinterpret_cast<void *>(static_cast<intptr_t>(rep[1])),
                 reinterpret_cast<void *>(static_cast<intptr_t>(watch[0])));
    }
    // Built before the fork, because allocating in the child of a threaded process could hang on a
    // lock held by another thread.
    std::vector<const char *> args;
    for (const char *const *a = argv; *a != nullptr; a++)
        args.push_back(*a);
    args.push_back("+internal");
    args.push_back(internal);
    args.push_back(nullptr);

    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        say(err, room, "fork: %s", strerror(errno));
        for (int *fd : {&req[0], &req[1], &rep[0], &rep[1], &watch[0], &watch[1]})
            close_fd(fd);
        return -1;
    }
    if (pid == 0) {
        // A process group of its own keeps terminal signals meant for the broker's group from
        // reaching the agent.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM); /* a broker that dies stops its agent, whatever the form */
        // If the broker died before prctl took effect, no signal would ever come; the changed
        // parent id reveals that.
        if (getppid() != parent)
            _exit(127);
        if (form == BROKER_FORM_INHERITED)
            for (int fd : {req[0], rep[1], watch[0]})
                fcntl(fd, F_SETFD, 0); /* the agent's three ends survive the exec */
        // Blocked and ignored signals carry over through exec, so both are reset for the agent.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE, SIGCHLD})
            signal(sig, SIG_DFL);
        execv(args[0], const_cast<char *const *>(args.data()));
        fprintf(stderr, "brvbroker: cannot start %s: %s\n", args[0], strerror(errno));
        // _exit skips the broker's exit handlers and buffered output, copied by fork. A failed
        // exec thus shows up later as status 127, after broker_start has returned 0.
        _exit(127);
    }
    setpgid(pid, pid); /* also here, so that it holds whichever side runs first */
    child->pid = pid;
    if (form == BROKER_FORM_INHERITED) {
        // The agent's ends must be closed here: while the broker held rep[1] open, its own read of
        // the reply pipe would never see the end of file.
        close(req[0]);
        close(rep[1]);
        close(watch[0]);
        child->request_fd = req[1];
        child->reply_fd = rep[0];
        child->watch_fd = watch[1];
    }
    return 0;
}

int broker_exchange(BrokerChild *child, const char *transports, int32_t timeout_ms, char *reply, size_t room,
                    char *err, size_t errroom)
{
    size_t len = strlen(transports);
    if (len > BROKER_LIST_MAX) {
        say(err, errroom, "transport list over %u bytes", BROKER_LIST_MAX);
        return -1;
    }
    // One deadline covers connecting, sending and reading together.
    int64_t end = utwait_deadline(timeout_ms);
    if (child->form == BROKER_FORM_SOCKET) {
        int fd = connect_agent(child, end, err, errroom);
        if (fd < 0)
            return -1;
        int rc = -1;
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. The list goes without
        // its NUL, as the message boundary marks its end.
        if (utwait_fd(fd, POLLOUT, end) != 0 || send(fd, transports, len, MSG_NOSIGNAL | MSG_EOR) < 0)
            say(err, errroom, "sending the request: %s", strerror(errno));
        else
            rc = read_reply(child, fd, end, reply, room, err, errroom);
        close(fd);
        return rc;
    }
    ssize_t n;
    do
        n = write(child->request_fd, transports, len);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(len)) {
        say(err, errroom, "sending the request: %s", n < 0 ? strerror(errno) : "short write");
        return -1;
    }
    int rc = read_reply(child, child->reply_fd, end, reply, room, err, errroom);
    close_fd(&child->reply_fd);
    return rc;
}

// Skips the first field, which must not be empty, and reads the rest as ports: "x,1521,0" gives
// 1521 and 0, and "x" succeeds with none. "x,80," fails on the empty last field, with count left
// at 1.
int broker_parse_reply(const char *reply, uint32_t *ports, size_t max, size_t *count)
{
    *count = 0;
    const char *p = strchr(reply, ',');
    if (reply[0] == '\0' || reply[0] == ',')
        return -1;
    while (p != nullptr) {
        p++;
        char *stop;
        errno = 0;
        unsigned long v = strtoul(p, &stop, 10);
        if (stop == p || errno != 0 || v > 65535 || (*stop != ',' && *stop != '\0') || *count >= max)
            return -1;
        ports[(*count)++] = static_cast<uint32_t>(v);
        p = *stop == ',' ? stop : nullptr;
    }
    return 0;
}

int broker_poll_exit(BrokerChild *child)
{
    if (child->exited)
        return 1;
    if (child->pid < 0)
        return 0;
    int st;
    pid_t got;
    do
        got = waitpid(child->pid, &st, WNOHANG);
    while (got < 0 && errno == EINTR);
    // Zero means the agent still runs. A waitpid error also lands here and is reported as not
    // ended.
    if (got != child->pid)
        return 0;
    child->exited = 1;
    child->status = status_of(st);
    return 1;
}

int broker_wait(BrokerChild *child)
{
    // A status already collected is returned again without waiting; after a failed start this is
    // the initial 0.
    if (child->exited || child->pid < 0)
        return child->status;
    int st;
    while (waitpid(child->pid, &st, 0) < 0) {
        if (errno != EINTR)
            return 1;
    }
    child->exited = 1;
    child->status = status_of(st);
    return child->status;
}

void broker_release(BrokerChild *child)
{
    close_fd(&child->request_fd);
    close_fd(&child->reply_fd);
    close_fd(&child->watch_fd);
}
