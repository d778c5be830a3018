/* agent_clients_bench: 200 clients at once against the agent, each with its own connection: EnvOpen, the
 * agent-type GetInfo, Connect and CursorAlloc once, then 100 short queries (Prepare, Execute, Fetch and
 * CloseCursor of a one-row SELECT of the demo instance). Every query must come back with its one row.
 *   BM_Clients200/1    the agent (with its broker) under taskset -c 0;
 *   BM_Clients200/8    the same under taskset -c 0-7.
 * The time is that of the query phase: from the moment all 200 are connected (each logon hashes its password,
 * which is the connect's cost, not the queries') to the last answer; connect_s is the connect phase and
 * agent_cpu_s the agent's CPU time in the query phase.
 * The clients run in this process, kept off the agent's cores (on 8 and above) where the machine has them.
 * Counter queries/s; target: with 8 cores at least 5 times the throughput of 1. */
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <sched.h>
#include <thread>

#include "bench/agent_support.h"

namespace {

const int kClients = 200;
const int kQueries = 100;
const char kQuery[] = "SELECT NAME, SALARY FROM STAFF WHERE ID = 3";

bench::BenchDemo &demo()
{
    static bench::BenchDemo d(0);
    return d;
}

/* The start line of the query phase: every client waits there once connected. */
struct StartLine {
    std::mutex m;
    std::condition_variable cv;
    int ready = 0;
    bool go = false;
    void arrive()
    {
        std::unique_lock<std::mutex> lock(m);
        ready++;
        cv.notify_all();
        cv.wait(lock, [this] { return go; });
    }
};

/* One client's whole run; the queries answered with their one row. A client that cannot connect still
 * arrives at the start line, so that the others are not held. */
long client(uint16_t port, StartLine *line, std::string *error)
{
    bench::BenchSession s;
    uint32_t cursor = 0;
    bool ready = s.open_env(port) && s.connect(demo()) && s.cursor_alloc(&cursor);
    line->arrive();
    if (!ready) {
        *error = s.error;
        return 0;
    }
    long answered = 0;
    for (int i = 0; i < kQueries; i++) {
        uint32_t rows = 0;
        if (!s.prepare_execute(cursor, kQuery) || !s.fetch(cursor, 10, &rows) ||
            !s.handle_call(21, "CloseCursor", cursor)) {
            *error = s.error;
            break;
        }
        answered += rows == 1;
    }
    s.handle_call(9, "CursorFree", cursor);
    return answered;
}

double now_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_Clients200(benchmark::State &state)
{
    if (!demo().ok) {
        state.SkipWithError("demo instance set-up failed");
        return;
    }
    const char *cpus = state.range(0) == 1 ? "0" : "0-7";
    bench::BenchAgent agent;
    if (!agent.start(cpus)) {
        state.SkipWithError("agent did not start");
        return;
    }
    fprintf(stderr, "agent on cpus %s: process %d\n", cpus, static_cast<int>(agent.agent));
    long answered = 0, failed = 0;
    double connect_s = 0, query_s = 0, query_cpu_s = 0;
    std::string first_error;
    for (auto _ : state) {
        StartLine line;
        std::vector<std::thread> threads;
        std::vector<long> got(kClients, 0);
        std::vector<std::string> errors(kClients);
        double t0 = now_s();
        for (int t = 0; t < kClients; t++)
            threads.emplace_back([&, t] { got[t] = client(agent.port, &line, &errors[t]); });
        double t1, cpu1;
        {
            std::unique_lock<std::mutex> lock(line.m);
            line.cv.wait(lock, [&] { return line.ready == kClients; });
            t1 = now_s();
            cpu1 = bench::bench_cpu_s(agent.agent);
            line.go = true;
            line.cv.notify_all();
        }
        for (auto &th : threads)
            th.join();
        double t2 = now_s();
        query_cpu_s += bench::bench_cpu_s(agent.agent) - cpu1;
        connect_s += t1 - t0;
        query_s += t2 - t1;
        state.SetIterationTime(t2 - t1);
        for (int t = 0; t < kClients; t++) {
            answered += got[t];
            failed += kQueries - got[t];
            if (first_error.empty() && !errors[t].empty())
                first_error = errors[t];
        }
    }
    state.counters["answered"] = static_cast<double>(answered);
    state.counters["failed"] = static_cast<double>(failed);
    state.counters["connect_s"] = connect_s;
    state.counters["agent_cpu_s"] = query_cpu_s;
    state.counters["queries/s"] = query_s > 0 ? static_cast<double>(answered) / query_s : 0;
    if (failed != 0)
        state.SkipWithError(("not every query was answered: " + first_error).c_str());
}

BENCHMARK(BM_Clients200)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (!demo().ok) {
        fprintf(stderr, "could not set up the demo instance\n");
        return 1;
    }
    /* the clients keep to the cores the agent does not use */
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n > 9) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (long i = 8; i < n; i++)
            CPU_SET(i, &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
