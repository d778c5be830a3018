/* Logger throughput: lines per second through two sinks, from 1 and 8 threads.
 * Callback sinks measure the logger itself (prefix, expansion, formatting, the line lock); /dev/null stream
 * sinks add the stdio write and flush of the agent's file and debug sinks. */
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>

#include "util/log.h"

namespace {

std::atomic<uint64_t> emitted{0};

void count_emit(LogSink *, int32_t, const char *line)
{
    benchmark::DoNotOptimize(line);
    emitted.fetch_add(1, std::memory_order_relaxed);
}

void run_lines(benchmark::State &state)
{
    for (auto _ : state)
        log_printf(LOGL_INFO, "bench", __LINE__, "request %d from %s took %d us", 42, "client-7", 1234);
    state.SetItemsProcessed(state.iterations());
}

void BM_LogTwoCallbackSinks(benchmark::State &state)
{
    static LogSink *a, *b;
    if (state.thread_index() == 0) {
        a = log_open_callback(count_emit, nullptr, 7, ~0u, LOGSTYLE_DAY | LOGSTYLE_TIME);
        b = log_open_callback(count_emit, nullptr, 7, ~0u, LOGSTYLE_PROGRAM);
    }
    run_lines(state);
    if (state.thread_index() == 0) {
        log_close(a);
        log_close(b);
    }
}
BENCHMARK(BM_LogTwoCallbackSinks)->Threads(1)->Threads(8)->UseRealTime();

void BM_LogTwoDevNullStreams(benchmark::State &state)
{
    static LogSink *a, *b;
    if (state.thread_index() == 0) {
        FILE *f1 = fopen("/dev/null", "a");
        FILE *f2 = fopen("/dev/null", "a");
        setvbuf(f1, nullptr, _IONBF, 0); /* the agent's file sink is unbuffered */
        a = log_open_fp(f1, 7, ~0u, LOGSTYLE_DAY | LOGSTYLE_TIME);
        b = log_open_fp(f2, 7, ~0u, LOGSTYLE_PROGRAM);
    }
    run_lines(state);
    if (state.thread_index() == 0) {
        log_close(a);
        log_close(b);
    }
}
BENCHMARK(BM_LogTwoDevNullStreams)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
