/* db_exec_bench: the OCI access layer's execute and fetch, and its array insert, against the client
 * library's own calls doing the same work, and against SQLite read directly.
 *
 * One table of 1,000,000 rows x 5 columns (NUMBER(10), NUMBER(12,2), two VARCHAR2, DATE), built once in a
 * temporary instance.
 *   BM_LayerFetch       DB_Prepare, DB_Execute, DB_DescribeOutput, then DB_Fetch and DB_PostProcess of
 *                       1,000-row datasets until the end: the values arrive as the agent's C types
 *                       (NUMBER(10) and NUMBER(12,2) as decimal text, two counted texts, timestamp
 *                       records).
 *   BM_OciFetch         the same query with OCIStmtFetch of 1,000 rows a call into defines of the same
 *                       external types as the layer (VCS, VCS, VCS, VCS, DAT), no conversion after.
 *   BM_SqliteNoMutex    the same columns read with sqlite3_step from a connection opened with
 *                       SQLITE_OPEN_NOMUTEX: the floor under both.
 * Target: BM_LayerFetch at least 0.8 times the speed of BM_OciFetch.
 *
 *   BM_LayerInsert      100,000 rows into a table of 5 columns through one prepared INSERT and 100
 *                       executes of 1,000-row parameter datasets (i32, double, two NUL-terminated texts,
 *                       date records);
 *   BM_OciArrayInsert   the same rows with OCIBindByPos arrays and 100 OCIStmtExecute calls of 1,000
 *                       iterations.
 * Each insert iteration is rolled back. Target: BM_LayerInsert at least 0.8 times BM_OciArrayInsert. */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sqlite3.h>
#include <string>

#include "bench/bench_oci.h"
#include "drv_ora8/db-curs.h"
#include "drv_ora8/db-exec.h"
#include "records/records.h"
#include "ocisqlite/oci.h"
#include "util/dataset.h"

namespace {

const int kRows = 1000000;
// Rows per fetch call and per parameter dataset. The insert benchmarks send kInsertBatches of
// these, so one iteration inserts 100 * 1,000 = 100,000 rows.
const uint32_t kRowset = 1000;
const int kInsertBatches = 100;

/* The instance with user BENCH, table T of kRows rows and the empty table U the inserts go to. */
struct Fixture {
    bench::OciInstance inst{"db_exec_bench", {"BENCH"}};
    // Must stay declared after inst, because members are initialised in declaration order and this
    // one calls inst.schema.
    std::string file = inst.schema("BENCH");
    Fixture()
    {
        // Creates U along with loading T. A failure aborts the process, since the benchmarks below
        // would otherwise time missing tables.
        if (!bench::bench_load_rows(file,
                                    "CREATE TABLE U (ID NUMBER(10), AMOUNT BINARY_DOUBLE, NAME VARCHAR2(20),"
                                    " CODE VARCHAR2(10), D DATE);",
                                    kRows, "")) {
            fprintf(stderr, "loading table T failed\n");
            abort();
        }
    }
};

// The function-local static is built on the first call and shared by the later benchmarks, so the
// million rows are loaded once per run.
Fixture &fixture()
{
    static Fixture f;
    return f;
}

// An array rather than a pointer, so that sizeof kQuery - 1 gives the text length without the NUL.
const char kQuery[] = "SELECT ID, AMOUNT, NAME, CODE, D FROM T";
const char kInsert[] = "INSERT INTO U VALUES (:1, :2, :3, :4, :5)";

/* The bench user's session as the connection object of the access layer: the session's handles lent to
 * the layer's connection record. */
struct Conn {
    // Declared first and so destroyed last: the records below hold copies of its handles.
    bench::OciSession oci;
    EnvRecord env{};
    ConnRecord rec{};
    DB_Conn db{};
    OciErrCtx err{};
    bool ok = false;
    // Wires the records to each other by address (rec to env and db, db back to rec and err), so a
    // Conn must not be copied or moved. Callers test ok before they use any handle.
    explicit Conn(const Fixture &f) : oci("BENCH", f.inst.pw)
    {
        rec.env = &env;
        rec.db = &db;
        db.conn = &rec;
        db.envhp = oci.env;
        err.errhp = oci.err;
        err.envhp = oci.env;
        db.err = &err;
        db.srvhp = oci.srv;
        db.svchp = oci.svc;
        db.authp = oci.ses;
        ok = oci.ok;
    }
    // Frees just the error list. The handles are borrowed from oci, whose own destructor runs
    // after this body.
    ~Conn() { ErrList_Free(&rec.errors); }
};

// A cursor record together with the layer's cursor made over it. It keeps pointers into the Conn
// it was given, so that Conn must outlive it.
struct Cursor {
    CursorRecord rec{};
    DB_Curs *curs = nullptr;
    explicit Cursor(Conn &c)
    {
        rec.conn = &c.rec;
        DB_Curs_New(&c.db, &rec, &curs);
    }
    // The layer's cursor goes first, because it was created over rec; the parts rec owns follow.
    // rec.params is released with free, so whoever sets it must hand over a malloc or calloc
    // block.
    ~Cursor()
    {
        DB_Curs_Delete(curs);
        if (rec.cols)
            coldesc_Free(rec.cols, rec.ncols);
        if (rec.params) {
            Dataset_Free(rec.params);
            free(rec.params);
        }
        ErrList_Free(&rec.errors);
    }
    // Stores the pointer without copying the text, so sql must stay valid while the cursor uses
    // it. The cast is there because the field is a plain char pointer; the texts passed here are
    // constants and must not be written or freed.
    void set_text(const char *sql, uint16_t kind, uint16_t flags)
    {
        rec.request.translated = const_cast<char *>(sql);
        rec.request.kind = kind;
        rec.request.flags = flags;
    }
};

long layer_fetch_all(Conn &conn)
{
    Cursor c(conn);
    c.set_text(kQuery, REQ_KIND_SELECT, 0);
    // A nonzero result means failure and stops the chain. The column descriptions in c.rec must be
    // filled by its end, as the dataset is shaped from them next.
    if (DB_Prepare(c.curs) || DB_Execute(c.curs, 0) || DB_DescribeOutput(c.curs, 1))
        return -1;
    Dataset ds{};
    if (Dataset_FromColDescs(c.rec.cols, c.rec.ncols, kRowset, &ds))
        return -1;
    long rows = 0, sum = 0;
    uint32_t end = 0;
    // end is tested after the rows have been counted, so rows delivered together with the end mark
    // are included, and an empty last dataset adds nothing.
    while (!end) {
        if (DB_Fetch(c.curs, &ds, 0, &end) || DB_PostProcess(c.curs, &ds, 0))
            return -1;
        rows += ds.nrows;
        for (uint32_t r = 0; r < ds.nrows; r++) {
            // Skips the two-byte count in front of the text and reads the first character of ID.
            // With an element size of 14, row 3 is read at 3 * 14 + 2 = 44.
            uint8_t id = ds.cols[0].data[(size_t)r * ds.cols[0].elem_size + 2];
            CtTimestamp t;
            // Copied out because the byte buffer gives no promise of alignment for a CtTimestamp.
            memcpy(&t, ds.cols[4].data + (size_t)r * ds.cols[4].elem_size, sizeof t);
            sum += id + t.day;
        }
    }
    benchmark::DoNotOptimize(sum);
    // The request still points at the constant kQuery; it is cleared before c's destructor hands
    // the cursor back to the layer.
    c.rec.request.translated = nullptr;
    Dataset_Free(&ds);
    return rows;
}

// Logon happens before the timed loop, while prepare, execute, describe and dataset allocation are
// timed in each pass. A failed last pass shows as -1 in the rows counter.
void BM_LayerFetch(benchmark::State &state)
{
    Conn conn(fixture());
    if (!conn.ok) {
        state.SkipWithError("logon failed");
        return;
    }
    long rows = 0;
    for (auto _ : state)
        rows = layer_fetch_all(conn);
    state.counters["rows"] = (double)rows;
}

long oci_fetch_all(Conn &conn, OCIStmt *st)
{
    const ub4 n = kRowset;
    // Each VCS row is a two-byte length followed by the text: 12 bytes hold the 10 digits and sign
    // of a NUMBER(10). The arrays are static to keep over 100 KB off the stack, so two threads
    // cannot run this function at once.
    static uint8_t id[kRowset][2 + 12];
    static uint8_t amount[kRowset][2 + 40], name[kRowset][2 + 20], code[kRowset][2 + 10];
    static ub1 date[kRowset][16];
    static sb2 ind[5][kRowset];
    static ub2 len[5][kRowset], rc[5][kRowset];
    OCIError *err = conn.err.errhp;
    OCIStmtPrepare(st, err, (const OraText *)kQuery, sizeof kQuery - 1, OCI_NTV_SYNTAX, OCI_DEFAULT);
    // Zero iterations execute the query without fetching, which lets the defines be made
    // afterwards, before the first fetch.
    if (OCIStmtExecute(conn.db.svchp, st, err, 0, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS)
        return -1;
    OCIDefine *d[5] = {};
    // The size passed is also the distance from one row to the next, so it must equal the size of
    // one array row.
    OCIDefineByPos(st, &d[0], err, 1, id, sizeof id[0], SQLT_VCS, ind[0], len[0], rc[0], OCI_DEFAULT);
    OCIDefineByPos(st, &d[1], err, 2, amount, sizeof amount[0], SQLT_VCS, ind[1], len[1], rc[1], OCI_DEFAULT);
    OCIDefineByPos(st, &d[2], err, 3, name, sizeof name[0], SQLT_VCS, ind[2], len[2], rc[2], OCI_DEFAULT);
    OCIDefineByPos(st, &d[3], err, 4, code, sizeof code[0], SQLT_VCS, ind[3], len[3], rc[3], OCI_DEFAULT);
    OCIDefineByPos(st, &d[4], err, 5, date, 16, SQLT_DAT, ind[4], len[4], rc[4], OCI_DEFAULT);
    ub4 before = 0, after = 0;
    long sum = 0;
    sword r;
    do {
        r = OCIStmtFetch(st, err, n, OCI_FETCH_NEXT, OCI_DEFAULT);
        // The attribute is a running total, so the rows of one call are the difference: after the
        // third full call, 3,000 - 2,000 = 1,000. It is read before r is tested because the call
        // that reports the end can still bring rows.
        OCIAttrGet(st, OCI_HTYPE_STMT, &after, nullptr, OCI_ATTR_ROW_COUNT, err);
        // Touches the first character of ID and the day byte of the date, about the same reading
        // that layer_fetch_all does.
        for (ub4 i = 0; i < after - before; i++)
            sum += id[i][2] + date[i][3];
        before = after;
    } while (r == OCI_SUCCESS);
    benchmark::DoNotOptimize(sum);
    return after;
}

void BM_OciFetch(benchmark::State &state)
{
    Conn conn(fixture());
    if (!conn.ok) {
        state.SkipWithError("logon failed");
        return;
    }
    OCIStmt *st = nullptr;
    OCIHandleAlloc(conn.db.envhp, (void **)&st, OCI_HTYPE_STMT, 0, nullptr);
    long rows = 0;
    for (auto _ : state)
        rows = oci_fetch_all(conn, st);
    OCIHandleFree(st, OCI_HTYPE_STMT);
    state.counters["rows"] = (double)rows;
}

void BM_SqliteNoMutex(benchmark::State &state)
{
    Fixture &f = fixture();
    sqlite3 *db = nullptr;
    // NOMUTEX leaves out the connection's locking, so this connection must stay on one thread.
    if (sqlite3_open_v2(f.file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        state.SkipWithError("open failed");
        return;
    }
    long rows = 0;
    for (auto _ : state) {
        sqlite3_stmt *vm = nullptr;
        sqlite3_prepare_v2(db, kQuery, -1, &vm, nullptr);
        long sum = 0;
        // Reset in each pass so the counter reports the rows of one pass, not a total.
        rows = 0;
        while (sqlite3_step(vm) == SQLITE_ROW) {
            sum += sqlite3_column_int64(vm, 0);
            benchmark::DoNotOptimize(sqlite3_column_double(vm, 1));
            sum += sqlite3_column_bytes(vm, 2) + sqlite3_column_bytes(vm, 3);
            // The pointer is valid just until the next step, and is null for a NULL date, which
            // then adds 0.
            const unsigned char *d = sqlite3_column_text(vm, 4);
            sum += d ? d[9] : 0;
            rows++;
        }
        sqlite3_finalize(vm);
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_close(db);
    state.counters["rows"] = (double)rows;
}

/* One batch of parameter rows, refilled for every execute as a client's dataset would arrive. */
void fill_batch(Dataset *ds, int base)
{
    for (uint32_t r = 0; r < kRowset; r++) {
        int32_t id = base + (int32_t)r;
        memcpy(ds->cols[0].data + 4 * (size_t)r, &id, 4);
        double amount = id * 0.25;
        memcpy(ds->cols[1].data + 8 * (size_t)r, &amount, 8);
        snprintf((char *)ds->cols[2].data + (size_t)r * ds->cols[2].elem_size, ds->cols[2].elem_size,
                 "name-%d", id);
        snprintf((char *)ds->cols[3].data + (size_t)r * ds->cols[3].elem_size, ds->cols[3].elem_size, "C%05d",
                 id % 100000);
        // The day stays within 1 to 28, so it is valid in any month. ID 7001 gives year 2000 + 11,
        // month 5 + 1 and day 1 + 1: 2011-06-02.
        CtDate d{(int16_t)(2000 + id % 30), (uint16_t)(id % 12 + 1), (uint16_t)(id % 28 + 1)};
        memcpy(ds->cols[4].data + (size_t)r * ds->cols[4].elem_size, &d, sizeof d);
        for (int c = 0; c < 5; c++)
            ds->cols[c].ind[r] = IND_VALUE;
    }
    ds->nrows = kRowset;
}

void BM_LayerInsert(benchmark::State &state)
{
    Conn conn(fixture());
    if (!conn.ok) {
        state.SkipWithError("logon failed");
        return;
    }
    Cursor c(conn);
    c.set_text(kInsert, REQ_KIND_DML, REQ_F_PARAMS);
    if (DB_Prepare(c.curs)) {
        state.SkipWithError("prepare failed");
        return;
    }
    // On the heap because ~Cursor releases rec.params with free; ownership passes to the cursor
    // when rec.params is set below.
    Dataset *ds = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    Dataset_Init(ds, 5);
    // Pairs of C type and text length. The lengths 20 and 10 match NAME and CODE in U; the
    // fixed-size types pass 0.
    const uint32_t shape[5][2] = {
        {CT_LONG, 0}, {CT_DOUBLE, 0}, {CT_STRING, 20}, {CT_STRING, 10}, {CT_DATE, 0}};
    for (int i = 0; i < 5; i++) {
        ds->cols[i].ctype = shape[i][0];
        ds->cols[i].elem_size = Dataset_CTypeSize(shape[i][0], shape[i][1]);
    }
    ds->ncols = 5;
    // Comes after the types, element sizes and column count, which determine how much room the
    // rows need.
    Dataset_AllocRows(ds, kRowset);
    c.rec.params = ds;
    long rows = 0;
    for (auto _ : state) {
        rows = 0;
        for (int b = 0; b < kInsertBatches; b++) {
            fill_batch(ds, b * (int)kRowset);
            if (DB_Execute(c.curs, 0)) {
                state.SkipWithError("execute failed");
                return;
            }
            rows += c.rec.rows_affected;
            // Done after each execute, while the prepared statement is kept for the next batch.
            DB_Curs_FreeBinds(c.curs);
        }
        // The rollback empties U again, so each iteration starts from the same state, and its cost
        // is kept out of the time.
        state.PauseTiming();
        OCITransRollback(conn.db.svchp, conn.err.errhp, OCI_DEFAULT);
        state.ResumeTiming();
    }
    c.rec.request.translated = nullptr;
    state.counters["rows"] = (double)rows;
}

void BM_OciArrayInsert(benchmark::State &state)
{
    Conn conn(fixture());
    if (!conn.ok) {
        state.SkipWithError("logon failed");
        return;
    }
    OCIError *err = conn.err.errhp;
    OCIStmt *st = nullptr;
    OCIHandleAlloc(conn.db.envhp, (void **)&st, OCI_HTYPE_STMT, 0, nullptr);
    OCIStmtPrepare(st, err, (const OraText *)kInsert, sizeof kInsert - 1, OCI_NTV_SYNTAX, OCI_DEFAULT);
    static int32_t id[kRowset];
    static double amount[kRowset];
    static char name[kRowset][21], code[kRowset][11];
    static ub1 date[kRowset][7];
    // Never written: static storage starts at zero, and an indicator of 0 means the value is not
    // null.
    static sb2 ind[5][kRowset];
    static ub2 len[5][kRowset];
    long rows = 0;
    for (auto _ : state) {
        rows = 0;
        for (int b = 0; b < kInsertBatches; b++) {
            for (uint32_t r = 0; r < kRowset; r++) {
                // Produces the same values as fill_batch; change both together or the two insert
                // times stop being comparable.
                int v = b * (int)kRowset + (int)r;
                id[r] = v;
                amount[r] = v * 0.25;
                snprintf(name[r], sizeof name[r], "name-%d", v);
                snprintf(code[r], sizeof code[r], "C%05d", v % 100000);
                int y = 2000 + v % 30;
                // Oracle's seven-byte date stores century and year plus 100, and the time parts
                // plus 1. Year 2011 becomes 120 and 111, and the three ones mean midnight.
                date[r][0] = (ub1)(y / 100 + 100);
                date[r][1] = (ub1)(y % 100 + 100);
                date[r][2] = (ub1)(v % 12 + 1);
                date[r][3] = (ub1)(v % 28 + 1);
                date[r][4] = date[r][5] = date[r][6] = 1;
                len[0][r] = 4;
                len[1][r] = 8;
                // The buffer size, not the string length: SQLT_STR values end at their NUL.
                len[2][r] = sizeof name[r];
                len[3][r] = sizeof code[r];
                len[4][r] = 7;
            }
            OCIBind *bd[5] = {};
            OCIBindByPos(st, &bd[0], err, 1, id, 4, SQLT_INT, ind[0], len[0], nullptr, 0, nullptr,
                         OCI_DEFAULT);
            OCIBindByPos(st, &bd[1], err, 2, amount, 8, SQLT_BDOUBLE, ind[1], len[1], nullptr, 0, nullptr,
                         OCI_DEFAULT);
            OCIBindByPos(st, &bd[2], err, 3, name, sizeof name[0], SQLT_STR, ind[2], len[2], nullptr, 0,
                         nullptr, OCI_DEFAULT);
            OCIBindByPos(st, &bd[3], err, 4, code, sizeof code[0], SQLT_STR, ind[3], len[3], nullptr, 0,
                         nullptr, OCI_DEFAULT);
            OCIBindByPos(st, &bd[4], err, 5, date, 7, SQLT_DAT, ind[4], len[4], nullptr, 0, nullptr,
                         OCI_DEFAULT);
            // The iteration count makes one call insert kRowset rows, taking one element of each
            // bound array per row.
            if (OCIStmtExecute(conn.db.svchp, st, err, kRowset, 0, nullptr, nullptr, OCI_DEFAULT) !=
                OCI_SUCCESS) {
                state.SkipWithError("execute failed");
                return;
            }
            ub4 n = 0;
            // For an INSERT this counts the rows of the latest execute, so it is added up, unlike
            // the running total of a fetch.
            OCIAttrGet(st, OCI_HTYPE_STMT, &n, nullptr, OCI_ATTR_ROW_COUNT, err);
            rows += n;
        }
        state.PauseTiming();
        OCITransRollback(conn.db.svchp, err, OCI_DEFAULT);
        state.ResumeTiming();
    }
    OCIHandleFree(st, OCI_HTYPE_STMT);
    state.counters["rows"] = (double)rows;
}

// Three fixed passes replace the benchmark library's own search for an iteration count.
BENCHMARK(BM_LayerFetch)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OciFetch)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteNoMutex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LayerInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OciArrayInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
