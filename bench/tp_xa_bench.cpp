/* tp_xa_bench: the cost of the worker thread of an XA connection, through the whole engine on the stand-in.
 *
 * One table T of 1,000 rows (bench_oci.h); the engine is set up as the agent sets it up (failover wrappers,
 * driver, scrollable cursor layer, worker-thread layer) and two connections of user BENCH are made: a plain
 * one, and one opened for XA with a worker thread and inside a global transaction (a started branch), where
 * every call is handed to the worker and its answer waited for.
 *   BM_OneRowPlain       prepare, execute, fetch and close of a one-row query on the plain connection: the floor
 *   BM_OneRowXaWorker    the same on the XA connection, every call on its worker
 *   BM_OneRowSideBySide  both in turn in one loop, each timed on its own; counters: the min and median of each
 *                        (microseconds) and ratio_min / ratio_median of the XA connection over the plain one.
 *                        Target: ratio_median at most 1.5. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_oci.h"
#include "drv_ora8/o-info.h"
#include "engsetup/engsetup.h"
#include "records/xdr_types.h"
#include "util/dataset.h"

namespace {

constexpr int32_t kTmNoFlags = 0, kTmSuccess = 0x04000000, kTmOnePhase = 0x40000000;
const char *kQuery = "SELECT ID, NAME FROM T WHERE ID = 1";

struct Fixture {
    bench::OciInstance inst{"tp_xa_bench", {"BENCH"}};
    EngineDescriptor desc = {};
    const EngineTable *T = nullptr;
    uint32_t env = 0, plain = 0, xa = 0, plain_cur = 0, xa_cur = 0;
    XID xid = {};

    uint32_t connect()
    {
        ConnectInfo info{};
        info.user = const_cast<char *>("BENCH");
        info.password = const_cast<char *>(inst.pw.c_str());
        info.database = const_cast<char *>("ORCL");
        info.client_id = const_cast<char *>("bench");
        uint32_t conn = 0;
        if (T->DRV_Connect(env, &info, &conn) != 0)
            fail("connect");
        return conn;
    }
    [[noreturn]] static void fail(const char *what)
    {
        fprintf(stderr, "set-up failed: %s\n", what);
        abort();
    }
    Fixture()
    {
        if (!bench::bench_load_rows(inst.schema("BENCH"), "", 1000, ""))
            fail("loading table T");
        Engine_Setup(&desc);
        T = desc.table;
        EnvOpenArgs args{};
        char text[32] = {};
        uint16_t len = 0;
        if (T->DRV_EnvOpen(&args, &env) != 0 || T->DRV_GetInfo(env, ATTR_ENV_AGENT_TYPE, text, sizeof text, &len) != 0)
            fail("environment");
        plain = connect();
        xa = connect();
        xid.formatID = 1;
        xid.gtrid_length = 5;
        xid.bqual_length = 1;
        memcpy(xid.data, "benchb", 6);
        if (T->DRV_XaOpen(xa, 1, "", 0, kTmNoFlags) != 0 || T->DRV_XaStart(xa, &xid, 0, kTmNoFlags) != 0)
            fail("XA open and start");
        if (T->DRV_CursorAlloc(plain, &plain_cur) != 0 || T->DRV_CursorAlloc(xa, &xa_cur) != 0)
            fail("cursors");
    }
    ~Fixture()
    {
        T->DRV_CursorFree(plain_cur);
        T->DRV_CursorFree(xa_cur);
        T->DRV_XaEnd(xa, &xid, 0, kTmSuccess);
        T->DRV_XaCommit(xa, &xid, 0, kTmOnePhase);
        T->DRV_XaClose(xa, "", 0, kTmNoFlags);
        T->DRV_Disconnect(xa);
        T->DRV_Disconnect(plain);
        T->DRV_EnvClose(env);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

/* Prepare, execute, fetch (the one row) and close on cursor c. */
void one_row(const Fixture &f, uint32_t c, benchmark::State &state)
{
    Dataset ds{};
    if (f.T->DRV_Prepare(c, kQuery) != 0 || f.T->DRV_Execute(c) != 0 || f.T->DRV_Fetch(c, 10, &ds) != 0 ||
        ds.nrows != 1)
        state.SkipWithError("the one-row query failed");
    Dataset_Free(&ds);
    f.T->DRV_CloseCursor(c);
}

void BM_OneRowPlain(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state)
        one_row(f, f.plain_cur, state);
}
BENCHMARK(BM_OneRowPlain)->Repetitions(5)->ComputeStatistics("min", [](const std::vector<double> &v) {
    return *std::min_element(v.begin(), v.end());
});

void BM_OneRowXaWorker(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state)
        one_row(f, f.xa_cur, state);
}
BENCHMARK(BM_OneRowXaWorker)->Repetitions(5)->ComputeStatistics("min", [](const std::vector<double> &v) {
    return *std::min_element(v.begin(), v.end());
});

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_OneRowSideBySide(benchmark::State &state)
{
    Fixture &f = fixture();
    std::vector<double> plain_us, xa_us;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        auto t0 = clock::now();
        one_row(f, f.plain_cur, state);
        auto t1 = clock::now();
        one_row(f, f.xa_cur, state);
        auto t2 = clock::now();
        plain_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        xa_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    if (plain_us.empty())
        return;
    double pmin = *std::min_element(plain_us.begin(), plain_us.end());
    double xmin = *std::min_element(xa_us.begin(), xa_us.end());
    double pmed = median(plain_us), xmed = median(xa_us);
    state.counters["plain_us_min"] = pmin;
    state.counters["plain_us_median"] = pmed;
    state.counters["xa_us_min"] = xmin;
    state.counters["xa_us_median"] = xmed;
    state.counters["ratio_min"] = xmin / pmin;
    state.counters["ratio_median"] = xmed / pmed;
}
BENCHMARK(BM_OneRowSideBySide)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
