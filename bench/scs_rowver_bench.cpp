/* scs_rowver_bench: the dynamic fetch of the scrollable cursor layer with row versions against without, over
 * the driver on the stand-in.
 *
 * Table R of 2,000 rows (ID NUMBER(10) PRIMARY KEY, AMOUNT NUMBER(12,2), NAME VARCHAR2(20)) in BENCH's schema
 * and the row-version table VIRODE in a schema of its own (RVOWNER) granted to BENCH, built once in a
 * temporary instance; the layer is installed over the driver's table and every call goes through it.
 *   BM_DynamicFetch/0       a dynamic cursor, rowset 100, NEXT to the end and freed: the floor
 *   BM_DynamicFetch/1       the same in row-version mode: every row of every rowset is looked up in VIRODE
 *                           (one SELECT a row) and, new to the cursor, written there (one INSERT a row, one
 *                           commit a rowset); the cursor's rows go again when it is freed
 *   BM_DynamicRefetch/0, 1  the first rowset fetched again and again on one open cursor: with row versions
 *                           every row is known, so one SELECT a row and no write
 * Reported (no target): the ratio with / without and the cost per row, from the min and median of the
 * repetitions (run with --benchmark_repetitions=5). */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_oci.h"
#include "bench/bench_scs.h"
#include "ocisqlite/ocisqlite.h"

namespace {

const int kRows = 2000;

struct Fixture : bench::ScsConnection {
    bench::OciInstance inst{"scs_rowver_bench", {"BENCH", "RVOWNER"}};
    Fixture()
    {
        std::string err;
        if (!bench::bench_load_rows(inst.schema("BENCH"),
                                    "CREATE TABLE R (ID NUMBER(10) NOT NULL PRIMARY KEY, AMOUNT NUMBER(12,2),"
                                    " NAME VARCHAR2(20));",
                                    kRows, "INSERT INTO R SELECT ID, AMOUNT, NAME FROM T;") ||
            osq_run_script(inst.home, "ORCL", "RVOWNER",
                           "CREATE TABLE VIRODE (HCONN VARCHAR2(16), HCURS VARCHAR2(16), KEYVER VARCHAR2(32),"
                           " ROWVER VARCHAR2(32));",
                           &err) != 0) {
            fprintf(stderr, "loading the tables failed %s\n", err.c_str());
            abort();
        }
        for (const char *priv : {"SELECT", "INSERT", "UPDATE", "DELETE"})
            if (osq_grant(inst.home, "ORCL", "BENCH", "RVOWNER", "VIRODE", priv, &err) != 0) {
                fprintf(stderr, "grant failed: %s\n", err.c_str());
                abort();
            }
        open(inst.pw, true);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

/* A dynamic cursor over R, rowset 100, in row-version mode when asked, prepared and executed. */
uint32_t open_dynamic(Fixture &f, bool versions)
{
    uint32_t c = 0, type = SCS_CT_DYNAMIC, rowset = 100, conc = versions ? SCS_CC_ROW_VERSIONS : SCS_CC_READ_ONLY;
    if (f.T->DRV_CursorAlloc(f.conn, &c) != 0 || f.T->DRV_SetOption(c, ATTR_CURS_CURSOR_TYPE, &type) != 0) {
        fprintf(stderr, "cursor failed\n");
        abort();
    }
    SCS_CURSOR *s = scs_p_State(c);
    if (s == nullptr) {
        fprintf(stderr, "no layer state\n");
        abort();
    }
    s->rowversion_mode = versions ? 1 : 0;
    f.T->DRV_SetOption(c, ATTR_CURS_CONCURRENCY, &conc); /* may answer "option changed" */
    if (f.T->DRV_SetOption(c, ATTR_CURS_ROWSET_SIZE, &rowset) != 0 ||
        f.T->DRV_Prepare(c, "SELECT ID, AMOUNT, NAME FROM R") != 0 || f.T->DRV_Execute(c) != 0) {
        fprintf(stderr, "opening the cursor failed\n");
        abort();
    }
    return c;
}

double min_of(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

void BM_DynamicFetch(benchmark::State &state)
{
    Fixture &f = fixture();
    bool versions = state.range(0) != 0;
    for (auto _ : state) {
        uint32_t c = open_dynamic(f, versions);
        uint64_t got = 0;
        for (;;) {
            uint32_t n = bench::scs_scroll(f, c, 0, 1);
            got += n;
            if (n == 0)
                break;
        }
        f.T->DRV_CursorFree(c);
        if (got != kRows) {
            state.SkipWithError("rows missing");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_DynamicFetch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);

void BM_DynamicRefetch(benchmark::State &state)
{
    Fixture &f = fixture();
    uint32_t c = open_dynamic(f, state.range(0) != 0);
    if (bench::scs_scroll(f, c, 0, 2) != 100) {
        state.SkipWithError("first rowset failed");
        f.T->DRV_CursorFree(c);
        return;
    }
    for (auto _ : state) {
        if (bench::scs_scroll(f, c, 0, 2) != 100) {
            state.SkipWithError("rowset failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 100);
    f.T->DRV_CursorFree(c);
}
BENCHMARK(BM_DynamicRefetch)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", min_of);

} // namespace

BENCHMARK_MAIN();
