/* oci_fetch_bench: array fetch through the client library against a direct SQLite step loop, the memory
 * that fetch needs, and the statement cache against plain prepare.
 *
 * One table of 1,000,000 rows x 5 columns (integer, double, two texts, date), built once in a temporary
 * instance. BM_OciFetch executes the query and fetches every row with OCIStmtFetch, 100 rows per call, into
 * defines (SQLT_INT, SQLT_BDOUBLE, two SQLT_STR, SQLT_DAT); BM_SqliteStep reads the same columns of the same
 * file, opened with SQLITE_OPEN_NOMUTEX, with sqlite3_step and the sqlite3_column_* calls. The ratio of the two
 * times is the figure to watch (target: the library at least 0.7 times the speed of the direct loop).
 *
 * BM_OciFetchPeakMemory runs the same fetch once per iteration after resetting the process's peak resident
 * size (/proc/self/clear_refs); its counter peak_above_rest_MB is the peak during the fetch less the resident
 * size at rest (target: at most 32 MB, since rows stream and are not all held).
 *
 * BM_InsertPlainPrepare and BM_InsertCachedPrepare each run 10,000 executions of one INSERT with two bound
 * values: prepared with OCIStmtPrepare every time, or taken from and given back to the statement cache with
 * OCIStmtPrepare2 / OCIStmtRelease (target: the cache is faster). Each iteration's rows are rolled back. */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sqlite3.h>

#include "bench/bench_oci.h"

namespace {

const int kRows = 1000000;

/* The instance with user BENCH, table T of kRows rows and the empty table U the inserts go to. */
struct Fixture {
    bench::OciInstance inst{"oci_fetch_bench", {"BENCH"}};
    std::string file = inst.schema("BENCH");
    Fixture() {
        if (!bench::bench_load_rows(file, "CREATE TABLE U (A NUMBER(10), B VARCHAR2(20));", kRows, "")) {
            fprintf(stderr, "loading table T failed\n");
            abort();
        }
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

const char kQuery[] = "SELECT ID, AMOUNT, NAME, CODE, D FROM T";

/* Executes the query and fetches every row, 100 per call; answers the rows fetched. */
long fetch_all(bench::OciSession &b) {
    const int n = 100;
    static sb8 id[n];
    static double amount[n];
    static char name[n][24], code[n][12];
    static ub1 date[n][7];
    static sb2 ind[5][n];
    static ub2 len[5][n];
    OCIStmt *st = b.st;
    OCIError *err = b.err;
    OCIStmtPrepare(st, err, (const OraText *)kQuery, sizeof kQuery - 1, OCI_NTV_SYNTAX, OCI_DEFAULT);
    OCIStmtExecute(b.svc, st, err, 0, 0, nullptr, nullptr, OCI_DEFAULT);
    OCIDefine *d[5] = {};
    OCIDefineByPos(st, &d[0], err, 1, id, 8, SQLT_INT, ind[0], len[0], nullptr, OCI_DEFAULT);
    OCIDefineByPos(st, &d[1], err, 2, amount, 8, SQLT_BDOUBLE, ind[1], len[1], nullptr, OCI_DEFAULT);
    OCIDefineByPos(st, &d[2], err, 3, name, 24, SQLT_STR, ind[2], len[2], nullptr, OCI_DEFAULT);
    OCIDefineByPos(st, &d[3], err, 4, code, 12, SQLT_STR, ind[3], len[3], nullptr, OCI_DEFAULT);
    OCIDefineByPos(st, &d[4], err, 5, date, 7, SQLT_DAT, ind[4], len[4], nullptr, OCI_DEFAULT);
    ub4 before = 0, after = 0;
    long sum = 0;
    sword rc;
    do {
        rc = OCIStmtFetch(st, err, n, OCI_FETCH_NEXT, OCI_DEFAULT);
        OCIAttrGet(st, OCI_HTYPE_STMT, &after, nullptr, OCI_ATTR_ROW_COUNT, err);
        for (ub4 i = 0; i < after - before; i++) sum += id[i] + len[2][i] + len[3][i] + date[i][3];
        before = after;
    } while (rc == OCI_SUCCESS);
    benchmark::DoNotOptimize(sum);
    return after;
}

void BM_OciFetch(benchmark::State &state) {
    Fixture &f = fixture();
    bench::OciSession b("BENCH", f.inst.pw);
    if (!b.ok) {
        state.SkipWithError("logon failed");
        return;
    }
    long rows = 0;
    for (auto _ : state) rows = fetch_all(b);
    state.counters["rows"] = (double)rows;
}

/* A size line of /proc/self/status ("VmRSS:", "VmHWM:") in kB, or -1. */
long status_kb(const char *key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t n = strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0) return atol(line.c_str() + n);
    return -1;
}

/* Resets the peak resident size to the present one; false where the kernel does not offer it. */
bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return out.good();
}

void BM_OciFetchPeakMemory(benchmark::State &state) {
    Fixture &f = fixture();
    bench::OciSession b("BENCH", f.inst.pw);
    if (!b.ok) {
        state.SkipWithError("logon failed");
        return;
    }
    double worst = 0, rest_mb = 0;
    long rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!reset_peak()) {
            state.SkipWithError("peak resident size cannot be reset here");
            return;
        }
        long rest = status_kb("VmRSS:");
        state.ResumeTiming();
        rows = fetch_all(b);
        state.PauseTiming();
        long peak = status_kb("VmHWM:");
        double above = (double)(peak - rest) / 1024.0;
        if (above > worst) worst = above;
        rest_mb = (double)rest / 1024.0;
        state.ResumeTiming();
    }
    state.counters["rows"] = (double)rows;
    state.counters["rest_MB"] = rest_mb;
    state.counters["peak_above_rest_MB"] = worst;
}

const int kInserts = 10000;
const char kInsert[] = "INSERT INTO U (A, B) VALUES (:1, :2)";

/* Binds the two values of the INSERT on st. */
void bind_insert(OCIStmt *st, OCIError *err, sb4 *a, char *b) {
    OCIBind *b1 = nullptr, *b2 = nullptr;
    OCIBindByPos(st, &b1, err, 1, a, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    OCIBindByPos(st, &b2, err, 2, b, 20, SQLT_STR, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
}

void BM_InsertPlainPrepare(benchmark::State &state) {
    bench::OciSession b("BENCH", fixture().inst.pw);
    if (!b.ok) {
        state.SkipWithError("logon failed");
        return;
    }
    sb4 a = 0;
    char text[20];
    long failed = 0;
    for (auto _ : state) {
        for (int i = 0; i < kInserts; i++) {
            a = i;
            snprintf(text, sizeof text, "row-%d", i);
            OCIStmtPrepare(b.st, b.err, (const OraText *)kInsert, sizeof kInsert - 1, OCI_NTV_SYNTAX, OCI_DEFAULT);
            bind_insert(b.st, b.err, &a, text);
            failed += OCIStmtExecute(b.svc, b.st, b.err, 1, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS;
        }
        state.PauseTiming();
        OCITransRollback(b.svc, b.err, OCI_DEFAULT);
        state.ResumeTiming();
    }
    if (failed) state.SkipWithError("an execute failed");
    state.counters["executions"] = kInserts;
}

void BM_InsertCachedPrepare(benchmark::State &state) {
    bench::OciSession b("BENCH", fixture().inst.pw);
    if (!b.ok) {
        state.SkipWithError("logon failed");
        return;
    }
    ub4 size = 20;
    OCIAttrSet(b.svc, OCI_HTYPE_SVCCTX, &size, 0, OCI_ATTR_STMTCACHESIZE, b.err);
    sb4 a = 0;
    char text[20];
    long failed = 0;
    for (auto _ : state) {
        for (int i = 0; i < kInserts; i++) {
            a = i;
            snprintf(text, sizeof text, "row-%d", i);
            OCIStmt *st = nullptr;
            if (OCIStmtPrepare2(b.svc, &st, b.err, (const OraText *)kInsert, sizeof kInsert - 1, nullptr, 0,
                                OCI_NTV_SYNTAX, OCI_DEFAULT) != OCI_SUCCESS) {
                failed++;
                continue;
            }
            bind_insert(st, b.err, &a, text);
            failed += OCIStmtExecute(b.svc, st, b.err, 1, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS;
            OCIStmtRelease(st, b.err, nullptr, 0, OCI_DEFAULT);
        }
        state.PauseTiming();
        OCITransRollback(b.svc, b.err, OCI_DEFAULT);
        state.ResumeTiming();
    }
    if (failed) state.SkipWithError("an execute failed");
    state.counters["executions"] = kInserts;
}

void BM_SqliteStep(benchmark::State &state) {
    Fixture &f = fixture();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(f.file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    long rows = 0;
    for (auto _ : state) {
        sqlite3_stmt *q = nullptr;
        sqlite3_prepare_v2(db, kQuery, -1, &q, nullptr);
        long sum = 0;
        rows = 0;
        while (sqlite3_step(q) == SQLITE_ROW) {
            sum += sqlite3_column_int64(q, 0);
            double a = sqlite3_column_double(q, 1);
            benchmark::DoNotOptimize(a);
            const unsigned char *t1 = sqlite3_column_text(q, 2);
            sum += sqlite3_column_bytes(q, 2) + t1[0];
            const unsigned char *t2 = sqlite3_column_text(q, 3);
            sum += sqlite3_column_bytes(q, 3) + t2[0];
            const unsigned char *dt = sqlite3_column_text(q, 4);
            sum += dt[9];
            rows++;
        }
        sqlite3_finalize(q);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["rows"] = (double)rows;
    sqlite3_close(db);
}

} // namespace

BENCHMARK(BM_SqliteStep)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OciFetch)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OciFetchPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_InsertPlainPrepare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertCachedPrepare)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
