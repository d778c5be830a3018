/* Handle-table allocation: a run of N allocations on a fresh table, N = 6,000 and 60,000. The table grows by
 * 5 slots at a time, so the time of a run should grow linearly with N (not with N squared). */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "util/handle.h"

static void BM_HandleAllocRun(benchmark::State &state)
{
    const auto n = static_cast<uint32_t>(state.range(0));
    const bool locked = state.range(1) != 0;
    static int object;
    for (auto _ : state) {
        HandleTable t{};
        HT_Init(&t, 0xCCCC);
        if (locked)
            HT_EnableLocking(&t);
        for (uint32_t i = 0; i < n; i++) {
            uint32_t h = 0;
            if (HT_Alloc(&t, &h, &object) != 0)
                state.SkipWithError("allocation failed");
            benchmark::DoNotOptimize(h);
        }
        HT_Destroy(&t);
    }
    state.counters["per_alloc_ns"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
/* With --benchmark_repetitions, "min" is the figure least disturbed by other load on the machine. */
static double fastest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }
BENCHMARK(BM_HandleAllocRun)
    ->ArgsProduct({{6000, 60000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastest);

/* Churn on a full-sized table: free a handle and take a slot again, lowest first. */
static void BM_HandleFreeRealloc(benchmark::State &state)
{
    const auto n = static_cast<uint32_t>(state.range(0));
    static int object;
    HandleTable t{};
    HT_Init(&t, 0x77);
    std::vector<uint32_t> handles(n);
    for (uint32_t i = 0; i < n; i++)
        HT_Alloc(&t, &handles[i], &object);
    uint32_t k = 0;
    for (auto _ : state) {
        uint32_t i = (k++ * 7919u) % n;
        HT_Free(&t, handles[i]);
        HT_Alloc(&t, &handles[i], &object);
        benchmark::DoNotOptimize(HT_Lookup(&t, handles[i]));
    }
    HT_Destroy(&t);
}
BENCHMARK(BM_HandleFreeRealloc)->Arg(6000)->Arg(60000);

BENCHMARK_MAIN();
