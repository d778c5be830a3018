/* proc_call_bench: a stored procedure call with two IN and one OUT argument through the driver's engine
 * table, against the same work done by a plain statement through the same table.
 *
 *   BM_ProcCall     {call ADDUP(?, ?, ?)} prepared once; per call: a 2-column parameter dataset, execute
 *                   (80), a fetch of 0 rows handing out the output value. ADDUP's body is C := A + B.
 *   BM_PlainSelect  SELECT ? + ? FROM DUAL prepared once; per call: the same dataset, execute, a fetch of
 *                   one row.
 * Each benchmark makes kCalls calls per run; the summary gives the call's time against the statement's
 * (min and median of the runs). */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_drv.h"
#include "bench/bench_oci.h"
#include "drv_ora8/o-engine.h"
#include "drv_ora8/o-info.h"
#include "ocisqlite/ocisqlite.h"
#include "records/agentopt.h"
#include "records/engine.h"
#include "records/xdr_types.h"
#include "util/dataset.h"
#include "util/rescode.h"

namespace {

const int kCalls = 2000;
const EngineTable &T = ORA_EngineTable;

struct Fixture {
    bench::OciInstance inst{"proc_call_bench", {"BENCH"}};
    uint32_t env = 0, conn = 0;
    Fixture()
    {
        std::string err;
        if (osq_run_script(inst.home, "ORCL", "BENCH",
                           "CREATE PROCEDURE ADDUP(A IN NUMBER, B IN NUMBER, C OUT NUMBER) IS BEGIN\n"
                           "  C := A + B;\nEND;\n/\n",
                           &err) != 0) {
            fprintf(stderr, "set-up failed: %s\n", err.c_str());
            abort();
        }
        if (!bench::bench_drv_connect(T, inst.pw, &env, &conn)) {
            fprintf(stderr, "connect failed\n");
            abort();
        }
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

Dataset *two_numbers(int32_t a, int32_t b)
{
    Dataset *ds = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    Dataset_Init(ds, 2);
    for (int c = 0; c < 2; c++) {
        ds->cols[c].ctype = CT_LONG;
        ds->cols[c].elem_size = 4;
    }
    ds->ncols = 2;
    Dataset_AllocRows(ds, 1);
    ds->nrows = 1;
    memcpy(ds->cols[0].data, &a, 4);
    memcpy(ds->cols[1].data, &b, 4);
    ds->cols[0].ind[0] = ds->cols[1].ind[0] = IND_VALUE;
    return ds;
}

std::vector<double> g_call, g_plain;

/* kCalls executes of the prepared cursor; fetch_rows 0 for the output values of a call. */
double run_calls(uint32_t cur, uint32_t expect, uint16_t fetch_rows, benchmark::State &state)
{
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; i++) {
        if (T.DRV_SetParams(cur, two_numbers(i, 1)) != RC_OK || T.DRV_Execute(cur) != expect) {
            state.SkipWithError("execute failed");
            break;
        }
        Dataset ds{};
        if (T.DRV_Fetch(cur, fetch_rows, &ds) != RC_OK || ds.nrows != 1) {
            state.SkipWithError("fetch failed");
            Dataset_Free(&ds);
            break;
        }
        Dataset_Free(&ds);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ProcCall(benchmark::State &state)
{
    Fixture &f = fixture();
    uint32_t cur = 0;
    T.DRV_CursorAlloc(f.conn, &cur);
    if (T.DRV_Prepare(cur, "{call ADDUP(?, ?, ?)}") != RC_OK) {
        state.SkipWithError("prepare failed");
        return;
    }
    ParamDesc d[3] = {};
    for (ParamDesc &p : d) {
        p.sql_type = 4;
        p.ctype = CT_LONG;
        p.column_size = 9;
    }
    T.DRV_SetParamDescs(cur, 3, d);
    for (auto _ : state)
        g_call.push_back(run_calls(cur, RC_HAS_OUTPUT_PARAMETERS, 0, state));
    T.DRV_CursorFree(cur);
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_PlainSelect(benchmark::State &state)
{
    Fixture &f = fixture();
    uint32_t cur = 0;
    T.DRV_CursorAlloc(f.conn, &cur);
    if (T.DRV_Prepare(cur, "SELECT ? + ? FROM DUAL") != RC_OK) {
        state.SkipWithError("prepare failed");
        return;
    }
    for (auto _ : state)
        g_plain.push_back(run_calls(cur, RC_OK, 1, state));
    T.DRV_CursorFree(cur);
    state.SetItemsProcessed(state.iterations() * kCalls);
}

BENCHMARK(BM_ProcCall)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_PlainSelect)->Unit(benchmark::kMillisecond)->Iterations(7);

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_call.empty() && !g_plain.empty()) {
        double cmin = *std::min_element(g_call.begin(), g_call.end());
        double pmin = *std::min_element(g_plain.begin(), g_plain.end());
        printf("\n%d calls: procedure %.3f / %.3f s, plain statement %.3f / %.3f s (min / median)\n", kCalls, cmin,
               median(g_call), pmin, median(g_plain));
        printf("procedure call time against the plain statement's: %.2fx min, %.2fx median\n", cmin / pmin,
               median(g_call) / median(g_plain));
    }
    return 0;
}
