/* scs_static_bench: static cursors of the scrollable cursor layer over the driver on the stand-in.
 *
 * One table T of 1,000,000 rows x 5 columns (bench_oci.h), built once in a temporary instance; the layer is
 * installed over the driver's table and every call goes through it, as in the agent.
 *   BM_StaticPeakMemory/N   a static read-only cursor over the first N rows of T (ID < N), rowset 100:
 *                           fetched to the end rowset by rowset, then 1,000 absolute fetches at random rows.
 *                           Counter peak_rss_mb: the process's peak resident memory during the run (the
 *                           peak is reset before it). Target: the peak of N = 1,000,000 at most 1.5 times the
 *                           peak of N = 10,000 (the cache keeps at most its row limit and one window in
 *                           memory, whatever the size of the result).
 *   BM_StaticFetchAll       100,000 rows fetched to the end through a static cursor (rowset 100): the rows
 *                           are read below into the cache (spilling to the files) and served from it.
 *   BM_ForwardFetchAll      the same rows through a forward-only cursor, 100 rows a fetch from the driver:
 *                           the floor. The ratio of the two is the cache's own cost (reported). */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "bench/bench_oci.h"
#include "bench/bench_scs.h"

namespace {

const int kRows = 1000000;

struct Fixture : bench::ScsConnection {
    bench::OciInstance inst{"scs_static_bench", {"BENCH"}};
    Fixture()
    {
        if (!bench::bench_load_rows(inst.schema("BENCH"), "", kRows, "")) {
            fprintf(stderr, "loading table T failed\n");
            abort();
        }
        open(inst.pw);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

long status_kb(const char *key)
{
    FILE *f = fopen("/proc/self/status", "r");
    if (f == nullptr)
        return -1;
    char line[256];
    long v = -1;
    size_t n = strlen(key);
    while (fgets(line, sizeof line, f) != nullptr)
        if (strncmp(line, key, n) == 0)
            v = atol(line + n);
    fclose(f);
    return v;
}

void reset_peak()
{
    FILE *f = fopen("/proc/self/clear_refs", "w");
    if (f != nullptr) {
        fputs("5", f);
        fclose(f);
    }
}

using bench::scs_open_cursor;
using bench::scs_scroll;

void BM_StaticPeakMemory(benchmark::State &state)
{
    Fixture &f = fixture();
    const int n = static_cast<int>(state.range(0));
    long peak = 0;
    for (auto _ : state) {
        reset_peak();
        uint32_t c = scs_open_cursor(f, SCS_CT_STATIC, "SELECT ID, AMOUNT, NAME, CODE, D FROM T WHERE ID < " +
                                                       std::to_string(n) + " ORDER BY ID");
        uint64_t got = 0;
        for (int32_t row = 1; row <= n; row += 100)
            got += scs_scroll(f, c, row);
        std::mt19937 rng(42);
        std::uniform_int_distribution<int32_t> pick(1, n);
        for (int i = 0; i < 1000; i++)
            got += scs_scroll(f, c, pick(rng));
        benchmark::DoNotOptimize(got);
        peak = status_kb("VmHWM:");
        f.T->DRV_CursorFree(c);
        if (got < static_cast<uint64_t>(n)) {
            state.SkipWithError("rows missing");
            return;
        }
    }
    state.counters["peak_rss_mb"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_StaticPeakMemory)->Arg(10000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

const char *kFetchSql = "SELECT ID, AMOUNT, NAME, CODE, D FROM T WHERE ID < 100000";

void BM_StaticFetchAll(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        uint32_t c = scs_open_cursor(f, SCS_CT_STATIC, kFetchSql);
        uint64_t got = 0;
        for (int32_t row = 1;; row += 100) {
            uint32_t n = scs_scroll(f, c, row);
            got += n;
            if (n < 100)
                break;
        }
        f.T->DRV_CursorFree(c);
        if (got != 100000)
            state.SkipWithError("rows missing");
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_StaticFetchAll)->Unit(benchmark::kMillisecond);

void BM_ForwardFetchAll(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        uint32_t c = scs_open_cursor(f, SCS_CT_FORWARD, kFetchSql);
        uint64_t got = bench::scs_forward_fetch_all(f, c);
        f.T->DRV_CursorFree(c);
        if (got != 100000)
            state.SkipWithError("rows missing");
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ForwardFetchAll)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
