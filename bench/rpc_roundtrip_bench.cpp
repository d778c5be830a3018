/* Round trips of one ONC RPC call over TCP loopback, the same 44 request bytes and 28 reply bytes each time:
 *   Agent     the agent (Release build), started through the broker program, answers procedure 0 of
 *             program 300272 version 2 (PROC_UNAVAIL);
 *   Tirpc     a bare libtirpc server (tirpc_null_server, beside this benchmark) answers NULLPROC of the same
 *             program;
 *   RawTcp    a thread that reads the 44 bytes and writes 28 canned bytes back: the floor of the loopback.
 * Then 200 connections at once against the agent, each making 1,000 calls: every call answered, none refused.
 *
 * The agent and the libtirpc server run in processes of their own, so libtirpc's server side and the agent's
 * runtime never share an address space. The programs are found from this executable's build folder; the
 * agent is started as the client-session benchmarks start it (BenchAgent of agent_support.h).
 *
 * Pinned: for the round trips every server (the agent's process, the libtirpc server, the raw thread) runs on
 * one core and the client on another, the two idlest this process may run on; a wake-up that moves between
 * cores at random costs more than the difference the ratios are there to show. The 200 connections go to a
 * second agent that is not pinned. */
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/agent_support.h"

namespace {

constexpr uint32_t kProg = 300272;
constexpr uint32_t kVers = 2;

/* The call record: mark, xid, CALL, RPC 2, program, version, procedure 0, AUTH_NONE, AUTH_NONE. */
std::string call_record(uint32_t xid)
{
    uint32_t words[] = {0x80000000u | 40, xid, 0, 2, kProg, kVers, 0, 0, 0, 0, 0};
    std::string s;
    for (uint32_t w : words) {
        uint32_t n = htonl(w);
        s.append(reinterpret_cast<const char *>(&n), 4);
    }
    return s;
}
constexpr size_t kCallBytes = 44;
constexpr size_t kReplyBytes = 28; /* mark, xid, REPLY, accepted, verifier (2 words), accept status */

bool read_exact(int fd, char *buf, size_t n)
{
    size_t have = 0;
    while (have < n) {
        ssize_t r = recv(fd, buf + have, n - have, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        have += static_cast<size_t>(r);
    }
    return true;
}

bool write_all(int fd, const char *buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t w = send(fd, buf + done, n - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

int tcp_connect(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int tcp_listen(uint16_t *port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) != 0 || listen(fd, 256) != 0 ||
        getsockname(fd, reinterpret_cast<struct sockaddr *>(&sin), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(sin.sin_port);
    return fd;
}

/* ---- the servers ---- */

bench::BenchAgent g_agent;      /* pinned, for the round trips */
bench::BenchAgent g_agent_many; /* not pinned, for the 200 connections */
pid_t g_tirpc = -1;
uint16_t g_tirpc_port, g_raw_port;

/* The client's core and the servers' core; the same one when this process may run on one only. */
int g_client_core = -1, g_server_core = -1;
cpu_set_t g_all_cores;

void choose_cores()
{
    CPU_ZERO(&g_all_cores);
    sched_getaffinity(0, sizeof g_all_cores, &g_all_cores);
    bench::bench_idle_cores(&g_client_core, &g_server_core);
}

/* The calling thread on core; -1 puts it back on every core this process had. */
void pin_thread(int core)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    if (core >= 0)
        CPU_SET(core, &one);
    sched_setaffinity(0, sizeof one, core >= 0 ? &one : &g_all_cores);
}

bool start_tirpc()
{
    std::string text;
    std::string core = std::to_string(g_server_core);
    g_tirpc = bench::bench_start_printing(
        {"/usr/bin/taskset", "-c", core, bench::bench_beside("bench/tirpc_null_server")}, "\n", &text);
    g_tirpc_port = static_cast<uint16_t>(atoi(text.c_str()));
    return g_tirpc > 0 && g_tirpc_port != 0;
}

void raw_connection(int fd)
{
    char req[kCallBytes];
    char reply[kReplyBytes] = {};
    while (read_exact(fd, req, sizeof req)) {
        memcpy(reply + 4, req + 4, 4); /* the xid */
        if (!write_all(fd, reply, sizeof reply))
            break;
    }
    close(fd);
}

bool start_raw()
{
    int fd = tcp_listen(&g_raw_port);
    if (fd < 0)
        return false;
    std::thread([fd] {
        pin_thread(g_server_core); /* the connection threads it starts inherit the core */
        for (;;) {
            int c = accept(fd, nullptr, nullptr);
            if (c < 0)
                continue;
            int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::thread(raw_connection, c).detach();
        }
    }).detach();
    return true;
}

/* ---- the benchmarks ---- */

void round_trips(benchmark::State &state, uint16_t port)
{
    int fd = tcp_connect(port);
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    std::string call = call_record(1);
    char reply[kReplyBytes];
    pin_thread(g_client_core);
    for (auto _ : state) {
        if (!write_all(fd, call.data(), call.size()) || !read_exact(fd, reply, sizeof reply)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    pin_thread(-1);
    close(fd);
}

void BM_RoundTrip_Agent(benchmark::State &state) { round_trips(state, g_agent.port); }
void BM_RoundTrip_Tirpc(benchmark::State &state) { round_trips(state, g_tirpc_port); }
void BM_RoundTrip_RawTcp(benchmark::State &state) { round_trips(state, g_raw_port); }
BENCHMARK(BM_RoundTrip_Agent)->UseRealTime();
BENCHMARK(BM_RoundTrip_Tirpc)->UseRealTime();
BENCHMARK(BM_RoundTrip_RawTcp)->UseRealTime();

/* 200 connections at once, 1,000 calls each; counts what was answered and what was refused. */
void BM_Agent_200Connections(benchmark::State &state)
{
    const int conns = 200, calls = 1000;
    std::atomic<long> answered{0}, refused{0}, failed{0};
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int t = 0; t < conns; t++) {
            threads.emplace_back([&, t] {
                int fd = tcp_connect(g_agent_many.port);
                if (fd < 0) {
                    refused++;
                    return;
                }
                char reply[kReplyBytes];
                for (int i = 0; i < calls; i++) {
                    uint32_t xid = static_cast<uint32_t>(t) * 100000u + static_cast<uint32_t>(i);
                    std::string call = call_record(xid);
                    if (!write_all(fd, call.data(), call.size()) || !read_exact(fd, reply, sizeof reply)) {
                        failed++;
                        break;
                    }
                    uint32_t got;
                    memcpy(&got, reply + 4, 4);
                    if (ntohl(got) != xid || reply[27] != 3) { /* its own xid, PROC_UNAVAIL */
                        failed++;
                        break;
                    }
                    answered++;
                }
                close(fd);
            });
        }
        for (auto &th : threads)
            th.join();
    }
    state.counters["answered"] = static_cast<double>(answered.load());
    state.counters["refused"] = static_cast<double>(refused.load());
    state.counters["failed"] = static_cast<double>(failed.load());
    state.counters["calls/s"] =
        benchmark::Counter(static_cast<double>(answered.load()), benchmark::Counter::kIsRate);
    if (refused.load() != 0 || failed.load() != 0 || answered.load() != static_cast<long>(conns) * calls *
                                                                            static_cast<long>(state.iterations()))
        state.SkipWithError("not every call was answered");
}
BENCHMARK(BM_Agent_200Connections)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    choose_cores();
    std::string server_core = std::to_string(g_server_core);
    if (!start_tirpc() || !g_agent.start(server_core.c_str()) || !g_agent_many.start() || !start_raw()) {
        fprintf(stderr, "could not start the servers\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_agent.stop();
    g_agent_many.stop();
    kill(g_tirpc, SIGTERM);
    waitpid(g_tirpc, nullptr, 0);
    return 0;
}
