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
 *                       fetch (reported).
 *   BM_SqliteKeyset/k   the work of BM_KeysetFetch done by SQLite alone on the schema file: the keys read in
 *                       key order, then every rowset read back by the same key-equality statement (prepared
 *                       once, the last block padded with its last key) with every value read as text. What
 *                       the layer and the stand-in add is the difference (reported). */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sqlite3.h>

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

/* The key-equality statement of the layer for per rows of keys: "( k1 = ? AND ... OR ... )". */
std::string sqlite_reread_sql(int keys, uint32_t per)
{
    std::string one = keys == 1 ? "ID = ?" : "ID = ? AND CODE = ? AND NAME = ?";
    std::string sql = sql_of(keys) + " WHERE ( ";
    for (uint32_t i = 0; i < per; i++)
        sql += (i ? " OR " : "") + one;
    return sql + (keys == 1 ? " ) ORDER BY ID" : " ) ORDER BY ID, CODE, NAME");
}

void BM_SqliteKeyset(benchmark::State &state)
{
    Fixture &f = fixture();
    const int keys = static_cast<int>(state.range(0));
    const uint32_t per = keys == 1 ? 100 : 85; /* rows per block under 255 markers */
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(f.inst.schema("BENCH").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("the schema file does not open");
        sqlite3_close(db);
        return;
    }
    std::string key_sql = keys == 1 ? "SELECT ID FROM K1 ORDER BY ID" : "SELECT ID, CODE, NAME FROM K3 ORDER BY ID, CODE, NAME";
    sqlite3_stmt *key_vm = nullptr, *row_vm = nullptr;
    bool ok = sqlite3_prepare_v2(db, key_sql.c_str(), -1, &key_vm, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, sqlite_reread_sql(keys, per).c_str(), -1, &row_vm, nullptr) == SQLITE_OK;
    for (auto _ : state) {
        if (!ok)
            break;
        /* the keyset: every key, kept as the layer keeps it (numbers and texts) */
        std::vector<int64_t> ids;
        std::vector<std::string> codes, names;
        while (sqlite3_step(key_vm) == SQLITE_ROW) {
            ids.push_back(sqlite3_column_int64(key_vm, 0));
            if (keys == 3) {
                codes.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(key_vm, 1)));
                names.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(key_vm, 2)));
            }
        }
        sqlite3_reset(key_vm);
        uint64_t got = 0;
        for (size_t first = 0; first < ids.size(); first += 100) {
            size_t end = first + 100 < ids.size() ? first + 100 : ids.size();
            for (size_t b = first; b < end; b += per) {
                size_t in_block = end - b < per ? end - b : per;
                for (uint32_t j = 0; j < per; j++) {
                    size_t k = b + (j < in_block ? j : in_block - 1);
                    int m = static_cast<int>(j) * keys;
                    sqlite3_bind_int64(row_vm, m + 1, ids[k]);
                    if (keys == 3) {
                        sqlite3_bind_text(row_vm, m + 2, codes[k].c_str(), -1, SQLITE_STATIC);
                        sqlite3_bind_text(row_vm, m + 3, names[k].c_str(), -1, SQLITE_STATIC);
                    }
                }
                while (sqlite3_step(row_vm) == SQLITE_ROW) {
                    for (int c = 0; c < 5; c++)
                        benchmark::DoNotOptimize(sqlite3_column_text(row_vm, c));
                    got++;
                }
                sqlite3_reset(row_vm);
            }
        }
        if (got != kRows)
            state.SkipWithError("rows missing");
    }
    if (!ok)
        state.SkipWithError("the statements do not prepare");
    sqlite3_finalize(key_vm);
    sqlite3_finalize(row_vm);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SqliteKeyset)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
