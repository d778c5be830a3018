/* agent_support: what the benchmarks of a client session over the wire share.
 *
 *   bench_beside          a program of this build folder, found from the benchmark's own path
 *   bench_start_printing  starts a program with its standard output on a pipe, reads up to a wanted text
 *   bench_idle_cores      the two idlest cores this process may run on, for the pinned benchmarks
 *   BenchAgent            the agent (Release build) started through the broker program on a TCP loopback
 *                         port, optionally under taskset; its own process id for /proc
 *   BenchDemo             a demo instance made with ocisqlite-admin (user DEMO, random password), plus the
 *                         table T of n rows x 5 columns (integer, decimal, two texts, date), loaded by
 *                         bench_load_rows of bench_oci.h
 *   bench_session         one client session through the test client library: EnvOpen, the agent-type
 *                         GetInfo, Connect; then cursor calls (CursorAlloc, Prepare, Execute, Fetch)
 *
 * Header only: each benchmark executable includes it once. */
#ifndef BRV_BENCH_AGENT_SUPPORT_H
#define BRV_BENCH_AGENT_SUPPORT_H

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench_oci.h"
#include "ocisqlite/ocisqlite.h"
#include "rpc/xdr_msg.h"
#include "testclient/testclient.h"
#include "util/dataset.h"
#include "util/rescode.h"

namespace bench {

inline std::string bench_beside(const char *rel)
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return rel;
    self[n] = '\0';
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/')); /* .../bench */
    dir = dir.substr(0, dir.rfind('/')); /* the build folder */
    return dir + "/" + rel;
}

/* Starts argv[0] (a path) with its standard output on a pipe and reads until the output holds wanted and ends
 * a line; the text read in *out. -1 when it could not start or closed its output first. */
inline pid_t bench_start_printing(const std::vector<std::string> &argv, const char *wanted, std::string *out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buf[512];
    while (text.find(wanted) == std::string::npos || text.back() != '\n') {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fds[0]);
            return pid > 0 ? (waitpid(pid, nullptr, 0), -1) : -1;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    *out = text;
    return pid;
}

/* A size line of /proc/PID/status ("VmRSS:", "VmHWM:") in kB, or -1. */
inline long bench_status_kb(pid_t pid, const char *key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t n = strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0)
            return atol(line.c_str() + n);
    return -1;
}

/* CPU time (user and system) of a process so far, in seconds, from /proc/PID/stat; -1 when unreadable. */
inline double bench_cpu_s(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = text.rfind(')');
    if (at == std::string::npos)
        return -1;
    /* after the name: state is field 3, utime 14, stime 15 */
    const char *p = text.c_str() + at + 2;
    unsigned long long utime = 0, stime = 0;
    if (sscanf(p, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/* The two cores of this process's set that were idlest over a short look at /proc/stat, in client and
 * server: pinned benchmarks take them, so that on a shared machine they do not land on the busiest cores.
 * Both the same core when the process may run on one only; -1 when the set cannot be read. */
inline void bench_idle_cores(int *client, int *server)
{
    *client = *server = -1;
    cpu_set_t all;
    CPU_ZERO(&all);
    if (sched_getaffinity(0, sizeof all, &all) != 0)
        return;
    auto idle_ticks = [](std::vector<unsigned long long> *idle) {
        std::ifstream in("/proc/stat");
        std::string line;
        while (std::getline(in, line)) {
            int cpu = -1;
            unsigned long long t[5] = {};
            if (sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu %llu", &cpu, &t[0], &t[1], &t[2], &t[3], &t[4]) == 6 &&
                cpu >= 0) {
                if (idle->size() <= static_cast<size_t>(cpu))
                    idle->resize(static_cast<size_t>(cpu) + 1, 0);
                (*idle)[static_cast<size_t>(cpu)] = t[3] + t[4]; /* idle and waiting for input or output */
            }
        }
    };
    std::vector<unsigned long long> before, after;
    idle_ticks(&before);
    usleep(300000);
    idle_ticks(&after);
    unsigned long long best[2] = {0, 0};
    for (int i = 0; i < CPU_SETSIZE; i++) {
        if (!CPU_ISSET(i, &all))
            continue;
        size_t k = static_cast<size_t>(i);
        unsigned long long idle = k < after.size() && k < before.size() ? after[k] - before[k] : 0;
        if (*client < 0 || idle > best[0]) {
            *server = *client;
            best[1] = best[0];
            *client = i;
            best[0] = idle;
        } else if (*server < 0 || idle > best[1]) {
            *server = i;
            best[1] = idle;
        }
    }
    if (*server < 0)
        *server = *client;
}

/* The agent behind the broker program. cpus, when given, is a taskset list ("0", "0-7") for broker and agent. */
struct BenchAgent {
    pid_t broker = -1;
    pid_t agent = -1;
    uint16_t port = 0;

    bool start(const char *cpus = nullptr)
    {
        std::vector<std::string> argv;
        if (cpus != nullptr)
            argv = {"/usr/bin/taskset", "-c", cpus};
        argv.push_back(bench_beside("binsrc/broker/brvbroker"));
        argv.insert(argv.end(), {"-t", "tcp", bench_beside("binsrc/brvrqb/wnt/brvagent")});
        std::string text;
        broker = bench_start_printing(argv, "\ntcp ", &text);
        if (broker <= 0)
            return false;
        port = static_cast<uint16_t>(atoi(text.c_str() + text.find("\ntcp ") + 5));
        /* taskset execs the broker in its own process; the agent is the broker's only child */
        std::ifstream children("/proc/" + std::to_string(broker) + "/task/" + std::to_string(broker) + "/children");
        long child = 0;
        children >> child;
        agent = static_cast<pid_t>(child);
        return port != 0 && agent > 0;
    }
    void stop()
    {
        if (broker > 0) {
            kill(broker, SIGTERM);
            waitpid(broker, nullptr, 0);
        }
        broker = agent = -1;
    }
    ~BenchAgent() { stop(); }
};

/* The demo instance in a fresh temporary directory, with table T of rows rows and T100K of its first 100,000. */
struct BenchDemo {
    std::string root, home, password, file;
    bool ok = false;

    explicit BenchDemo(int rows)
    {
        char tmpl[] = "/tmp/agent_bench.XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        root = tmpl;
        home = root + "/inst";
        std::string text;
        pid_t admin =
            bench_start_printing({bench_beside("binsrc/ocisqlite-admin/ocisqlite-admin"), "demo", home},
                                 "OCISQLITE_PASSWORD=", &text);
        if (admin <= 0)
            return;
        int status = 0;
        waitpid(admin, &status, 0);
        size_t at = text.find("OCISQLITE_PASSWORD=");
        password = text.substr(at + 19, text.find('\n', at) - at - 19);
        setenv("OCISQLITE_HOME", home.c_str(), 1);
        file = osq_schema_path(home, "ORCL", "DEMO");
        ok = status == 0 && !password.empty() && fill(rows);
    }
    /* Table T of rows rows and T100K of its first 100,000, loaded as every benchmark database is. */
    bool fill(int rows)
    {
        if (rows <= 0)
            return true;
        return bench_load_rows(file,
                               "CREATE TABLE T100K (ID NUMBER(10), AMOUNT NUMBER(12,2), NAME VARCHAR2(20),"
                               " CODE VARCHAR2(10), D DATE);",
                               rows, "INSERT INTO T100K SELECT * FROM T WHERE ID < 100000;");
    }
    ~BenchDemo()
    {
        if (!root.empty()) {
            std::string cmd = "rm -rf '" + root + "'";
            if (system(cmd.c_str()) != 0)
                fprintf(stderr, "cleanup of %s failed\n", root.c_str());
        }
    }
};

#define BENCH_CALL(c, proc, argc, args, resc, res)                                                            \
    tc_call((c), (proc), reinterpret_cast<xdrproc_t>(argc), (args), reinterpret_cast<xdrproc_t>(resc), (res))

/* One client session: a connection, its environment and its database connection. */
struct BenchSession {
    TcConn *c = nullptr;
    uint32_t env = 0, conn = 0;
    std::string error;

    bool fail(const char *what, uint32_t rc)
    {
        char buf[384];
        snprintf(buf, sizeof buf, "%s failed: rc %u, %s", what, rc, c ? c->err : "");
        error = buf;
        return false;
    }

    /* Opens the connection and the environment and asks the agent-type item. */
    bool open_env(uint16_t port)
    {
        char err[256] = "";
        c = tc_open("127.0.0.1", port, 0, err, sizeof err);
        if (c == nullptr) {
            error = err;
            return false;
        }
        tc_set_wait(c, 600000);
        EnvOpenArgs args = {nullptr, nullptr};
        HandleResult env_res = {};
        if (BENCH_CALL(c, 4, xdr_EnvOpenArgs, &args, xdr_HandleResult, &env_res) != TC_OK || env_res.rc != RC_OK)
            return fail("EnvOpen", env_res.rc);
        env = env_res.handle;
        return get_info();
    }
    /* GetInfo of the environment's agent-type item; true when it answered "oracle11". */
    bool get_info()
    {
        GetInfoArgs args = {env, 0x11010000u};
        GetInfoResult res = {};
        TcStatus st = BENCH_CALL(c, 1, xdr_GetInfoArgs, &args, xdr_GetInfoResult, &res);
        bool good = st == TC_OK && res.rc == RC_OK && res.value.kind == OPTVAL_TEXT && res.value.text != nullptr &&
                    strcmp(res.value.text, "oracle11") == 0;
        uint32_t rc = res.rc;
        if (st == TC_OK)
            tc_free_result(reinterpret_cast<xdrproc_t>(xdr_GetInfoResult), &res);
        return good || fail("GetInfo", rc);
    }
    bool connect(const BenchDemo &demo)
    {
        ConnectInfo info = {};
        info.client_id = const_cast<char *>("bench");
        info.database = const_cast<char *>("ORCL");
        info.user = const_cast<char *>("DEMO");
        info.password = const_cast<char *>(demo.password.c_str());
        ConnectArgs args = {env, &info};
        ConnectResult res = {};
        TcStatus st = BENCH_CALL(c, 6, xdr_ConnectArgs, &args, xdr_ConnectResult, &res);
        uint32_t rc = res.rc;
        conn = res.conn;
        if (st == TC_OK)
            tc_free_result(reinterpret_cast<xdrproc_t>(xdr_ConnectResult), &res);
        return (st == TC_OK && rc == RC_OK) || fail("Connect", rc);
    }
    bool cursor_alloc(uint32_t *cursor)
    {
        HandleResult res = {};
        if (BENCH_CALL(c, 8, xdr_Handle, &conn, xdr_HandleResult, &res) != TC_OK || res.rc != RC_OK)
            return fail("CursorAlloc", res.rc);
        *cursor = res.handle;
        return true;
    }
    bool handle_call(uint32_t proc, const char *what, uint32_t handle)
    {
        uint32_t rc = 999;
        if (BENCH_CALL(c, proc, xdr_Handle, &handle, xdr_RetCode, &rc) != TC_OK || rc != RC_OK)
            return fail(what, rc);
        return true;
    }
    bool prepare_execute(uint32_t cursor, const char *sql)
    {
        PrepareArgs args = {cursor, const_cast<char *>(sql)};
        uint32_t rc = 999;
        if (BENCH_CALL(c, 12, xdr_HandleTextArgs, &args, xdr_RetCode, &rc) != TC_OK || rc != RC_OK)
            return fail("Prepare", rc);
        return handle_call(14, "Execute", cursor);
    }
    /* One Fetch of up to max rows; the rows received in *rows. */
    bool fetch(uint32_t cursor, uint16_t max, uint32_t *rows)
    {
        FetchArgs args = {cursor, max};
        FetchResult res = {};
        TcStatus st = BENCH_CALL(c, 20, xdr_FetchArgs, &args, xdr_FetchResult, &res);
        uint32_t rc = res.rc;
        *rows = res.rows.nrows;
        if (st == TC_OK)
            tc_free_result(reinterpret_cast<xdrproc_t>(xdr_FetchResult), &res);
        return (st == TC_OK && rc == RC_OK) || fail("Fetch", rc);
    }
    /* Runs sql and fetches every row in rowsets of max; the rows fetched, -1 on failure. */
    long fetch_all(uint32_t cursor, const char *sql, uint16_t max)
    {
        if (!prepare_execute(cursor, sql))
            return -1;
        long total = 0;
        for (;;) {
            uint32_t n = 0;
            if (!fetch(cursor, max, &n))
                return -1;
            if (n == 0)
                break;
            total += n;
        }
        return handle_call(21, "CloseCursor", cursor) ? total : -1;
    }
    void close()
    {
        if (c == nullptr)
            return;
        if (conn != 0)
            handle_call(7, "Disconnect", conn);
        if (env != 0)
            handle_call(5, "EnvClose", env);
        tc_close(c);
        c = nullptr;
        conn = env = 0;
    }
    ~BenchSession() { close(); }
};

}  // namespace bench

#endif
