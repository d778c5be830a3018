/* agent_getinfo_bench: the round trip of one GetInfo call of a client session against a bare libtirpc
 * server's NULLPROC, over TCP loopback, both through the test client library.
 *   BM_GetInfo_Agent   the agent (Release build, started through the broker program): GetInfo (procedure 1)
 *                      of the environment's agent-type item 0x11010000 after EnvOpen, answered "oracle11";
 *   BM_Null_Tirpc      tirpc_null_server (beside this benchmark): procedure 0 of the same program.
 * The client side is the same code for both, so the ratio of the two times is the servers' difference.
 * Pinned: both servers run on one core and this client on another (the two idlest this process may run on),
 * so that no wake-up moves between cores at random.
 * Target: the agent's round trip at most 1.2 times the libtirpc one. */
#include <benchmark/benchmark.h>

#include <sched.h>

#include "bench/agent_support.h"

namespace {

int g_client_core = -1, g_server_core = -1;

/* The two idlest cores this process may run on (one, twice, when it has only one). */
void choose_cores()
{
    bench::bench_idle_cores(&g_client_core, &g_server_core);
}

bench::BenchAgent g_agent;
pid_t g_tirpc = -1;
uint16_t g_tirpc_port = 0;

void BM_GetInfo_Agent(benchmark::State &state)
{
    bench::BenchSession s;
    if (!s.open_env(g_agent.port)) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state)
        if (!s.get_info()) {
            state.SkipWithError(s.error.c_str());
            break;
        }
}

void BM_Null_Tirpc(benchmark::State &state)
{
    char err[256] = "";
    TcConn *c = tc_open("127.0.0.1", g_tirpc_port, 0, err, sizeof err);
    if (c == nullptr) {
        state.SkipWithError(err);
        return;
    }
    for (auto _ : state)
        if (tc_call(c, 0, nullptr, nullptr, nullptr, nullptr) != TC_OK) {
            state.SkipWithError(c->err);
            break;
        }
    tc_close(c);
}

BENCHMARK(BM_GetInfo_Agent)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Null_Tirpc)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    choose_cores();
    std::string core = std::to_string(g_server_core);
    std::string text;
    g_tirpc = bench::bench_start_printing(
        {"/usr/bin/taskset", "-c", core, bench::bench_beside("bench/tirpc_null_server")}, "\n", &text);
    g_tirpc_port = static_cast<uint16_t>(atoi(text.c_str()));
    if (g_tirpc <= 0 || g_tirpc_port == 0 || !g_agent.start(core.c_str())) {
        fprintf(stderr, "could not start the servers\n");
        return 1;
    }
    if (g_client_core >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(g_client_core, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_agent.stop();
    kill(g_tirpc, SIGTERM);
    waitpid(g_tirpc, nullptr, 0);
    return 0;
}
