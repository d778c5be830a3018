/* scs_pos_bench: positioned updates of the scrollable cursor layer over the driver on the stand-in.
 *
 * One table P of 10,000 rows (ID NUMBER(10) PRIMARY KEY, NAME VARCHAR2(20)), built once in a temporary
 * instance; the layer is installed over the driver's table and every call goes through it, as in the agent.
 *   BM_SetPosUpdate    a keyset-driven cursor (lock concurrency, rowset 1) positioned on a row; each iteration
 *                      updates that row's NAME through SetPos (the layer builds the key UPDATE, binds the key
 *                      taken from the keyset and runs it on its helper cursor)
 *   BM_DirectUpdate    the same UPDATE ... WHERE ID = ? prepared once on a plain cursor of the driver and run
 *                      with a new parameter set each iteration: the floor.
 * Target: SetPos update at most 3 times the direct UPDATE (the ratio is read from the two times, min and
 * median of --benchmark_repetitions=5). The helper keeps the UPDATE it prepared, so a repeated update of the
 * rowset runs it again without preparing it anew. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_oci.h"
#include "bench/bench_scs.h"

namespace {

struct Fixture : bench::ScsConnection {
    bench::OciInstance inst{"scs_pos_bench", {"BENCH"}};
    Fixture()
    {
        sqlite3 *db = nullptr;
        std::string sql = "CREATE TABLE P (ID NUMBER(10) PRIMARY KEY, NAME VARCHAR2(20)); BEGIN;";
        for (int i = 1; i <= 10000; i++)
            sql += "INSERT INTO P VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "');";
        sql += "COMMIT;";
        if (sqlite3_open(inst.schema("BENCH").c_str(), &db) != SQLITE_OK ||
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            fprintf(stderr, "loading table P failed\n");
            abort();
        }
        sqlite3_close(db);
        open(inst.pw);
    }
};

double min_of(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

Fixture &fixture()
{
    static Fixture f;
    return f;
}

Dataset *one_text(const char *s)
{
    Dataset *ds = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    Dataset_Init(ds, 1);
    ds->ncols = 1;
    ds->cols[0].ctype = CT_STRING;
    ds->cols[0].elem_size = 21;
    Dataset_AllocRows(ds, 1);
    ds->nrows = 1;
    memcpy(ds->cols[0].data, s, strlen(s) + 1);
    ds->cols[0].ind[0] = IND_VALUE;
    return ds;
}

void BM_SetPosUpdate(benchmark::State &state)
{
    Fixture &f = fixture();
    uint32_t c = 0, type = SCS_CT_KEYSET, conc = SCS_CC_LOCK, rowset = 1;
    if (f.T->DRV_CursorAlloc(f.conn, &c) != 0 || f.T->DRV_SetOption(c, ATTR_CURS_CURSOR_TYPE, &type) != 0 ||
        f.T->DRV_SetOption(c, ATTR_CURS_CONCURRENCY, &conc) != 0 ||
        f.T->DRV_SetOption(c, ATTR_CURS_ROWSET_SIZE, &rowset) != 0 ||
        f.T->DRV_Prepare(c, "SELECT ID, NAME FROM P ORDER BY ID") != 0 || f.T->DRV_Execute(c) != 0) {
        state.SkipWithError("opening the cursor failed");
        return;
    }
    bench::scs_scroll(f, c, 5000);
    int i = 0;
    for (auto _ : state) {
        uint16_t *cols = static_cast<uint16_t *>(malloc(sizeof(uint16_t)));
        cols[0] = 2;
        uint16_t *st = nullptr;
        uint32_t n = 0;
        std::string v = "s" + std::to_string(i++ % 1000);
        if (f.T->DRV_SetPos(c, 1, 2, 0, &st, &n, one_text(v.c_str()), cols, 1) != 0) {
            state.SkipWithError("SetPos failed");
            break;
        }
        free(st);
    }
    f.T->DRV_CursorFree(c);
}
BENCHMARK(BM_SetPosUpdate)->ComputeStatistics("min", min_of);

void BM_DirectUpdate(benchmark::State &state)
{
    Fixture &f = fixture();
    const EngineTable *D = &ORA_EngineTable;
    uint32_t c = 0;
    if (D->DRV_CursorAlloc(f.conn, &c) != 0 || D->DRV_Prepare(c, "UPDATE P SET NAME = ? WHERE ID = ?") != 0) {
        state.SkipWithError("prepare failed");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        Dataset *ds = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
        Dataset_Init(ds, 2);
        ds->ncols = 2;
        ds->cols[0].ctype = CT_STRING;
        ds->cols[0].elem_size = 21;
        ds->cols[1].ctype = CT_LONG;
        ds->cols[1].elem_size = 4;
        Dataset_AllocRows(ds, 1);
        ds->nrows = 1;
        std::string v = "d" + std::to_string(i++ % 1000);
        memcpy(ds->cols[0].data, v.c_str(), v.size() + 1);
        int32_t id = 5000;
        memcpy(ds->cols[1].data, &id, 4);
        ds->cols[0].ind[0] = ds->cols[1].ind[0] = IND_VALUE;
        if (D->DRV_SetParams(c, ds) != 0 || D->DRV_Execute(c) != 0) {
            state.SkipWithError("execute failed");
            break;
        }
    }
    D->DRV_CursorFree(c);
}
BENCHMARK(BM_DirectUpdate)->ComputeStatistics("min", min_of);

} // namespace

BENCHMARK_MAIN();
