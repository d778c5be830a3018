/* taf_bench: what the failover wrappers cost a call while no failover runs. One connection of user BENCH
 * with failover reporting enabled (BRV_TAF_ENABLE=Y) and switched on for the connection (option
 * 0x22030500), called through the driver's table with the wrappers written in and through the driver's
 * operations directly, side by side in one run:
 *   BM_GetInfo/0 and /1      a connection information item (autocommit), the cheapest call of the driver:
 *                            the wrapper's overhead at its most visible;
 *   BM_ExecFetch/0 and /1    one execute and a one-row fetch of a prepared query on table T (100 rows).
 * /0 is the driver directly, /1 through the wrappers. Target: /1 at most 1.05 times /0 (compare "min" and
 * "median" of --benchmark_repetitions). */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_drv.h"
#include "bench/bench_oci.h"
#include "drv_ora8/o-engine.h"
#include "drv_ora8/o-info.h"
#include "drv_ora8/o-taf.h"
#include "records/records.h"
#include "records/xdr_types.h"
#include "util/dataset.h"

namespace {

constexpr uint32_t ATTR_CONN_AUTOCOMMIT_ITEM = 0x22030000u;

struct Fixture {
    bench::OciInstance inst{"taf_bench", {"BENCH"}};
    EngineTable direct{};  /* the driver's operations */
    EngineTable wrapped{}; /* the same with the failover wrappers written in */
    uint32_t env = 0, conn = 0, cursor = 0;
    Fixture()
    {
        if (!bench::bench_load_rows(inst.schema("BENCH"), "", 100, "")) {
            fprintf(stderr, "loading table T failed\n");
            abort();
        }
        setenv("BRV_TAF_ENABLE", "Y", 1);
        direct = ORA_EngineTable;
        wrapped = ORA_EngineTable;
        EngineDescriptor d = {ENGINE_VERSION, &wrapped};
        TAF_Install(&d);
        uint32_t on = 1;
        if (!bench::bench_drv_connect(direct, inst.pw, &env, &conn) ||
            direct.DRV_SetOption(conn, ATTR_CONN_FAILOVER, &on) != 0 ||
            direct.DRV_CursorAlloc(conn, &cursor) != 0 ||
            direct.DRV_Prepare(cursor, "SELECT ID, NAME FROM T WHERE ID = 7") != 0) {
            fprintf(stderr, "connect or prepare failed\n");
            abort();
        }
    }
    const EngineTable &table(int64_t through_wrappers) const { return through_wrappers ? wrapped : direct; }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void BM_GetInfo(benchmark::State &state)
{
    Fixture &f = fixture();
    const EngineTable &t = f.table(state.range(0));
    for (auto _ : state) {
        uint32_t v = 0;
        uint16_t len = 0;
        if (t.DRV_GetInfo(f.conn, ATTR_CONN_AUTOCOMMIT_ITEM, &v, sizeof v, &len) != 0)
            state.SkipWithError("GetInfo failed");
        benchmark::DoNotOptimize(v);
    }
}

void BM_ExecFetch(benchmark::State &state)
{
    Fixture &f = fixture();
    const EngineTable &t = f.table(state.range(0));
    for (auto _ : state) {
        Dataset ds{};
        if (t.DRV_Execute(f.cursor) != 0 || t.DRV_Fetch(f.cursor, 1, &ds) != 0 || ds.nrows != 1)
            state.SkipWithError("execute or fetch failed");
        Dataset_Free(&ds);
    }
}

/* With --benchmark_repetitions, "min" is the figure least disturbed by other load on the machine. */
double fastest(const std::vector<double> &v)
{
    return *std::min_element(v.begin(), v.end());
}

} // namespace

BENCHMARK(BM_GetInfo)->Arg(0)->Arg(1)->ComputeStatistics("min", fastest);
BENCHMARK(BM_ExecFetch)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

BENCHMARK_MAIN();
