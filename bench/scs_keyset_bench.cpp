/* scs_keyset_bench: keyset-driven and dynamic cursors of the scrollable cursor layer over the driver on the
 * stand-in, against forward-only fetch of the same rows.
 *
 * Tables K1 (one key column) and K3 (a key of three columns) hold the same 100,000 rows, built once in a
 * temporary instance; the layer is installed over the driver's table and every call goes through it.
 *   BM_ForwardFetch/k   the rows through a forward-only cursor, 100 a fetch: the floor
 *   BM_KeysetFetch/k    a keyset-driven cursor, rowset 100: the keyset read at execute, then every rowset
 *                       read back by its keys (one key column: one block per rowset; three: 85 rows a block,
 *                       two executes per rowset). Target: at most 3x (k = 1) and 4x (k = 3) the floor.
 *   BM_KeysetOpen/k     the execute of BM_KeysetFetch alone: the keyset query read into the cache (reported)
 *   BM_DynamicFetch/k   a dynamic cursor, rowset 100, NEXT to the end: a window of keys and its rows at every
 *                       fetch (reported). */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_oci.h"
#include "bench/bench_scs.h"

namespace {

const int kRows = 100000;

const char *kTables =
    "CREATE TABLE K1 (ID NUMBER(10) NOT NULL PRIMARY KEY, AMOUNT NUMBER(12,2), NAME VARCHAR2(20),"
    " CODE VARCHAR2(10), D DATE);"
    "CREATE TABLE K3 (ID NUMBER(10) NOT NULL, CODE VARCHAR2(10) NOT NULL, NAME VARCHAR2(20) NOT NULL,"
    " AMOUNT NUMBER(12,2), D DATE, PRIMARY KEY (ID, CODE, NAME));";
const char *kFill = "INSERT INTO K1 SELECT ID, AMOUNT, NAME, CODE, D FROM T;"
                    "INSERT INTO K3 SELECT ID, CODE, NAME, AMOUNT, D FROM T;";

struct Fixture : bench::ScsConnection {
    bench::OciInstance inst{"scs_keyset_bench", {"BENCH"}};
    Fixture()
    {
        if (!bench::bench_load_rows(inst.schema("BENCH"), kTables, kRows, kFill)) {
            fprintf(stderr, "loading the tables failed\n");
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

std::string sql_of(int keys)
{
    return keys == 1 ? "SELECT ID, AMOUNT, NAME, CODE, D FROM K1" : "SELECT ID, AMOUNT, NAME, CODE, D FROM K3";
}

using bench::scs_open_cursor;
using bench::scs_scroll;

void BM_ForwardFetch(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        uint32_t c = scs_open_cursor(f, SCS_CT_FORWARD, sql_of(static_cast<int>(state.range(0))));
        uint64_t got = bench::scs_forward_fetch_all(f, c);
        f.T->DRV_CursorFree(c);
        if (got != kRows)
            state.SkipWithError("rows missing");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ForwardFetch)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_KeysetFetch(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        uint32_t c = scs_open_cursor(f, SCS_CT_KEYSET, sql_of(static_cast<int>(state.range(0))));
        uint64_t got = 0;
        for (int32_t row = 1; row <= kRows; row += 100)
            got += scs_scroll(f, c, row, 5);
        f.T->DRV_CursorFree(c);
        if (got != kRows)
            state.SkipWithError("rows missing");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_KeysetFetch)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

/* The keyset read at execute alone (the part of BM_KeysetFetch that does not depend on the rowsets). */
void BM_KeysetOpen(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        uint32_t c = scs_open_cursor(f, SCS_CT_KEYSET, sql_of(static_cast<int>(state.range(0))));
        f.T->DRV_CursorFree(c);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_KeysetOpen)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_DynamicFetch(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        uint32_t c = scs_open_cursor(f, SCS_CT_DYNAMIC, sql_of(static_cast<int>(state.range(0))));
        uint64_t got = 0;
        for (;;) {
            uint32_t n = scs_scroll(f, c, 0, 1);
            got += n;
            if (n == 0)
                break;
        }
        f.T->DRV_CursorFree(c);
        if (got != kRows)
            state.SkipWithError("rows missing");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_DynamicFetch)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
