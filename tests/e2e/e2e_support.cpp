/* Helpers of the end-to-end tests (see e2e_support.h). */
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace e2e {

namespace {

// These are removed before a test's own settings are applied, so a value left in the surrounding
// shell cannot change a run. A test that wants one of them has to pass it in its Env.
const char *const kClearedVariables[] = {"BRVCONFIG", "BRV_SEAM_PLATFORM", "BRV_SEAM_ENGINE", "BRV_SEAM_BROKER",
                                         "BRV_SEAM_BROKER_TIMEOUT_MS", "BRV_SEAM_READ_TIMEOUT_MS",
                                         "BRV_SEAM_SVC_RUN", "BRV_SEAM_EXIT_HOOK", "POSIXLY_CORRECT"};

/* A sanitizer build's leak checker (run at exit, and by the agent's shutdown before _exit) ends a process
 * that lost memory with this status; the children get it through LSAN_OPTIONS, after the caller's own
 * options, so that a leak is told from every other exit status. */
constexpr int kLeakStatus = 23;

void set_leak_status()
{
    // Built once, on the first call, and reused. Agent::start changes the environment of the test
    // process itself, so reading the variable anew each time would append the suffix again and
    // again. Given "a=1", the result is "a=1:exitcode=23".
    static const std::string options = [] {
        const char *given = getenv("LSAN_OPTIONS");
        std::string o = given != nullptr && given[0] != '\0' ? std::string(given) + ":" : "";
        return o + "exitcode=" + std::to_string(kLeakStatus);
    }();
    setenv("LSAN_OPTIONS", options.c_str(), 1);
}

/* Fails the running test when a process ended with the leak checker's status. */
void check_leak_status(const char *what, int status, const std::string &err)
{
    if (status == kLeakStatus)
        ADD_FAILURE() << what << " ended with status " << kLeakStatus
                      << ", the leak checker's: it lost memory (the report is on standard error)\n"
                      << err;
}

// Changes the environment of the calling process: the forked child in Process::start, but the test
// process itself in Agent::start, where the settings outlast the call. The order matters: clearing
// comes first and env last, so an entry in env overrides the removal, the leak options and tmpdir.
void apply_env(const std::string &tmpdir, const Env &env)
{
    for (const char *name : kClearedVariables)
        unsetenv(name);
    set_leak_status();
    if (!tmpdir.empty())
        setenv("TMPDIR", tmpdir.c_str(), 1);
    for (const auto &kv : env)
        setenv(kv.first.c_str(), kv.second.c_str(), 1);
}

// The monotonic clock keeps deadlines right when the system time is changed during a test.
double now_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Turns a deadline from now_s() into a poll timeout. The added millisecond makes up for the
// truncation: 0.4 ms left gives 1, not 0, so the callers' loops do not spin just before the end. A
// deadline already past gives 0, which makes poll only look and return.
int wait_ms_left(double end)
{
    double left = end - now_s();
    return left > 0 ? static_cast<int>(left * 1000) + 1 : 0;
}

// Leaves out names that begin with a dot, among them "." and "..". A directory that cannot be
// opened gives -1, which is distinct from an empty one.
int count_entries(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return -1;
    int n = 0;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            n++;
    closedir(d);
    return n;
}

void put32(std::string *s, uint32_t v)
{
    *s += be(v);
}

// XDR variable-length data: the length, the bytes, then zeros up to a multiple of four. A body of
// 5 bytes gets 3 zeros; the outer remainder makes a body of 8 get none instead of 4.
void put_opaque(std::string *s, const std::string &body)
{
    put32(s, static_cast<uint32_t>(body.size()));
    s->append(body);
    s->append((4 - body.size() % 4) % 4, '\0');
}

/* Reads exactly n bytes before end; false on time-out, error or end of file. */
bool read_exact(int fd, char *buf, size_t n, double end)
{
    size_t have = 0;
    while (have < n) {
        struct pollfd p = {fd, POLLIN, 0};
        // The time left is worked out again from the same deadline on every round, so a peer that
        // sends byte by byte cannot stretch the limit.
        int got = poll(&p, 1, wait_ms_left(end));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        ssize_t r = recv(fd, buf + have, n - have, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        have += static_cast<size_t>(r);
    }
    return true;
}

// Reads one big-endian word and moves on. Past the end it clears *ok, returns 0 and leaves *at
// alone. It does not set *ok to true, so a caller can make a run of reads and test the flag once
// afterwards.
uint32_t get32(const std::string &s, size_t *at, bool *ok)
{
    if (*at + 4 > s.size()) {
        *ok = false;
        return 0;
    }
    uint32_t v;
    memcpy(&v, s.data() + *at, 4);
    *at += 4;
    return ntohl(v);
}

}  // namespace

TempDir::TempDir()
{
    // mkdtemp writes the chosen name into this array, so it has to be writable. On failure path
    // stays empty, and the destructor then removes nothing.
    char tmpl[] = "/tmp/brve2eXXXXXX";
    if (mkdtemp(tmpl) != nullptr)
        path = tmpl;
}

TempDir::~TempDir()
{
    if (!path.empty()) {
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", path.c_str());
    }
}

void TempDir::write(const std::string &name, const std::string &text) const
{
    FILE *f = fopen(file(name).c_str(), "w");
    if (f != nullptr) {
        fputs(text.c_str(), f);
        fclose(f);
    }
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string slurp(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr)
        return "";
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

// True means only that the fork succeeded. A program that cannot be executed shows up later, as
// status 127 from finish(). argv must not be empty, and its first entry has to be a path, since
// execv does not search PATH.
bool Process::start(const std::vector<std::string> &argv, const Env &env)
{
    int o[2], e[2];
    if (pipe2(o, O_CLOEXEC) != 0 || pipe2(e, O_CLOEXEC) != 0)
        return false;
    pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // The duplicates on 1 and 2 do not inherit the close-on-exec flag, so the program keeps
        // these two while the original pipe ends vanish at the exec.
        dup2(o[1], 1);
        dup2(e[1], 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        std::string tmpdir;
        for (const auto &kv : env)
            if (kv.first == "TMPDIR")
                tmpdir = kv.second;
        apply_env(tmpdir, env);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // _exit skips the exit handlers and the flushing of stdio buffers that the child copied
        // from the test process; exit would run them a second time.
        _exit(127);
    }
    // The parent has to give up its write ends, or the reads in finish() would never meet the end
    // of file.
    close(o[1]);
    close(e[1]);
    out_fd = o[0];
    err_fd = e[0];
    return true;
}

// Here n counts all complete lines received since the start, not further ones: after
// read_lines(1), waiting for two more takes read_lines(3). On a time-out or end of file it returns
// false, and what did arrive stays in out.
bool Process::read_lines(size_t n, double limit_s)
{
    double end = now_s() + limit_s;
    for (;;) {
        size_t count = 0;
        for (char c : out)
            count += c == '\n';
        if (count >= n)
            return true;
        struct pollfd p = {out_fd, POLLIN, 0};
        int got = poll(&p, 1, wait_ms_left(end));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        char buf[4096];
        ssize_t r = read(out_fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        out.append(buf, static_cast<size_t>(r));
    }
}

// Text after the last newline is left out, so "a\nb" gives only "a".
std::vector<std::string> Process::lines() const
{
    std::vector<std::string> v;
    size_t start = 0;
    for (size_t i = 0; i < out.size(); i++)
        if (out[i] == '\n') {
            v.push_back(out.substr(start, i - start));
            start = i + 1;
        }
    return v;
}

// Collects both outputs to their end before waiting, since a child blocked on a full pipe could
// not exit and the leak report has to be complete in err. The descriptors and pid are reset on the
// way, so a second call just returns the stored status.
int Process::finish()
{
    for (int *fd : {&out_fd, &err_fd}) {
        if (*fd < 0)
            continue;
        std::string &into = fd == &out_fd ? out : err;
        char buf[4096];
        for (;;) {
            ssize_t r = read(*fd, buf, sizeof buf);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            into.append(buf, static_cast<size_t>(r));
        }
        close(*fd);
        *fd = -1;
    }
    if (pid > 0) {
        int st;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        // Death by a signal is reported as a shell does it: SIGKILL (9) gives 137.
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid = -1;
        check_leak_status("a child process", status, err);
    }
    return status;
}

// A child that a test left running is killed first, because finish() would otherwise wait for it
// to end by itself.
Process::~Process()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        finish();
    }
}

// Starts the agent, sends it the transport list and keeps the ports from its answer in the order
// given there. On failure error holds the reason.
bool Agent::start(const std::string &exe, const std::vector<std::string> &options, const std::string &tmpdir,
                  const Env &env, const std::string &transports, uint32_t form)
{
    apply_env(tmpdir, env);
    std::vector<const char *> argv;
    argv.push_back(exe.c_str());
    for (const auto &o : options)
        argv.push_back(o.c_str());
    argv.push_back(nullptr);
    char err[256];
    if (broker_start(&child, form, argv.data(), err, sizeof err) != 0) {
        error = err;
        return false;
    }
    // Set before the exchange, so an agent that starts but answers badly is still killed and
    // released by the destructor.
    started = true;
    char buf[BROKER_ANSWER_MAX];
    if (broker_exchange(&child, transports.c_str(), 60000, buf, sizeof buf, err, sizeof err) != 0) {
        error = err;
        return false;
    }
    reply = buf;
    uint32_t p[BROKER_ANSWER_MAX];
    size_t count = 0;
    if (broker_parse_reply(buf, p, BROKER_ANSWER_MAX, &count) != 0) {
        error = "malformed reply " + reply;
        return false;
    }
    ports.assign(p, p + count);
    if (form == BROKER_FORM_SOCKET) {
        /* The agent closes the link's sockets and then removes the path: wait for that, so that what a test
         * counts in the agent afterwards no longer holds them. */
        std::string path = (tmpdir.empty() ? std::string("/tmp") : tmpdir) + "/brvagent" + std::to_string(child.pid);
        // The wait is bounded, and a path still present after 20 seconds does not make the start
        // fail.
        double end = now_s() + 20;
        while (access(path.c_str(), F_OK) == 0 && now_s() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Signals the agent only if it has not exited already; in both cases the result is its exit
// status. An agent that was never started gives -1.
int Agent::stop(int sig)
{
    if (!started)
        return -1;
    if (!broker_poll_exit(&child))
        kill(child.pid, sig);
    return wait();
}

int Agent::wait()
{
    int status = broker_wait(&child);
    broker_release(&child);
    check_leak_status("the agent", status, "");
    return status;
}

Agent::~Agent()
{
    if (started && !broker_poll_exit(&child)) {
        kill(child.pid, SIGKILL);
        broker_wait(&child);
    }
    if (started)
        broker_release(&child);
}

// Linux lists one entry per thread here. The result is -1 when the process is gone.
int thread_count(pid_t pid)
{
    return count_entries("/proc/" + std::to_string(pid) + "/task");
}

int fd_count(pid_t pid)
{
    return count_entries("/proc/" + std::to_string(pid) + "/fd");
}

// Samples f every 5 ms until it gives want or the time is up, and returns the last sample rather
// than a success flag, so a failed comparison in the test shows the actual number. f is called at
// least once, even with a limit of zero.
int wait_value(int want, double limit_s, int (*f)(pid_t), pid_t pid)
{
    double end = now_s() + limit_s;
    int v = f(pid);
    while (v != want && now_s() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        v = f(pid);
    }
    return v;
}

// Lays out an AUTH_UNIX credential body; call_message adds the flavour and the length. Sizes are
// not checked, so a name or group list longer than the protocol permits is encoded as given.
std::string auth_unix_body(const std::string &machine, uint32_t uid, uint32_t gid, const std::vector<uint32_t> &gids)
{
    std::string s;
    put32(&s, 0x12345678);
    put_opaque(&s, machine);
    put32(&s, uid);
    put32(&s, gid);
    put32(&s, static_cast<uint32_t>(gids.size()));
    for (uint32_t g : gids)
        put32(&s, g);
    return s;
}

// Builds the RPC call header without a record mark, which a TCP sender has to put in front. With
// two empty bodies it is six words plus two for each credential, 40 bytes. The fields are written
// unchecked, so a wrong version or direction goes out as passed.
std::string call_message(uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc, const Cred &cred,
                         const Cred &verf, uint32_t rpcvers, uint32_t direction)
{
    std::string s;
    put32(&s, xid);
    put32(&s, direction);
    put32(&s, rpcvers);
    put32(&s, prog);
    put32(&s, vers);
    put32(&s, proc);
    put32(&s, cred.flavour);
    put_opaque(&s, cred.body);
    put32(&s, verf.flavour);
    put_opaque(&s, verf.body);
    return s;
}

int tcp_connect(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) != 0) {
        close(fd);
        return -1;
    }
    // Without this, small writes could be held back and merged while earlier data is
    // unacknowledged.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool send_all(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // With MSG_NOSIGNAL a peer that has closed causes an error return instead of a SIGPIPE
        // that would end the test process. send may take only part of the bytes, hence the loop.
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Joins the fragments of one record, then decodes the reply header; any procedure results after it
// are ignored. One deadline covers the whole record.
bool read_reply(int fd, Reply *reply, double limit_s)
{
    double end = now_s() + limit_s;
    std::string body;
    bool first = true;
    for (;;) {
        uint32_t header;
        if (!read_exact(fd, reinterpret_cast<char *>(&header), 4, end))
            return false;
        header = ntohl(header);
        // Stored before any check, so a caller can still examine the header of a scrambled reply
        // although the function returns false for it.
        if (first)
            reply->first_header = header;
        first = false;
        if ((header & 0x40000000u) != 0)
            return false; /* scrambled: only the header is looked at */
        // The top bit marks the last fragment and the rest is the length: 0x80000018 is a final
        // fragment of 24 bytes. The scrambling bit is known to be clear by now.
        uint32_t len = header & 0x7fffffffu;
        // Checked before the buffer is allocated, so a wild length cannot ask for up to 2 GB.
        if (len > (1u << 20))
            return false;
        std::string frag(len, '\0');
        if (len > 0 && !read_exact(fd, frag.data(), len, end))
            return false;
        body += frag;
        if ((header & 0x80000000u) != 0)
            break;
    }
    bool ok = true;
    size_t at = 0;
    reply->xid = get32(body, &at, &ok);
    if (get32(body, &at, &ok) != 1)
        return false;
    reply->reply_stat = get32(body, &at, &ok);
    if (reply->reply_stat == 0) {
        get32(body, &at, &ok); /* verifier flavour */
        uint32_t vlen = get32(body, &at, &ok);
        if (vlen > 400)
            return false;
        // Skips the verifier with its padding: 5 bytes take up 8. If this lands beyond the body,
        // the next get32 clears ok.
        at += (vlen + 3) & ~3u;
        reply->stat = get32(body, &at, &ok);
        // Of the accepted replies, only a program version mismatch (2) carries the lowest and
        // highest supported versions.
        if (reply->stat == 2) {
            reply->low = get32(body, &at, &ok);
            reply->high = get32(body, &at, &ok);
        }
    } else {
        reply->stat = get32(body, &at, &ok);
        // A denied reply carries either the supported RPC version range (0) or the reason the
        // authentication failed.
        if (reply->stat == 0) {
            reply->low = get32(body, &at, &ok);
            reply->high = get32(body, &at, &ok);
        } else {
            reply->auth_stat = get32(body, &at, &ok);
        }
    }
    // Truncation anywhere above is reported here, so on false the fields may hold zeros.
    return ok;
}

// Discards whatever still arrives and waits for the peer to close. A reset counts as closed too;
// it can replace the orderly end when the peer closes with unread data.
bool wait_closed(int fd, double limit_s)
{
    double end = now_s() + limit_s;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int got = poll(&p, 1, wait_ms_left(end));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        char buf[512];
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r == 0 || (r < 0 && errno == ECONNRESET))
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

}  // namespace e2e
