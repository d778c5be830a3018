/* oci_fetch_bench: array fetch through the client library against a direct SQLite step loop, the memory
 * that fetch needs, and the statement cache against plain prepare.
 *
 * One table of 1,000,000 rows x 5 columns (integer, double, two texts, date), built once in a temporary
 * instance. BM_OciFetch executes the query and fetches every row with OCIStmtFetch, 100 rows per call, into
 * defines (SQLT_INT, SQLT_BDOUBLE, two SQLT_STR, SQLT_DAT); BM_SqliteStep reads the same columns of the same
 * file with sqlite3_step and the sqlite3_column_* calls. The ratio of the two times is the figure to watch
 * (target: the library at least 0.7 times the speed of the direct loop).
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

#include "ocisqlite/oci.h"
#include "ocisqlite/ocisqlite.h"

namespace {

const int kRows = 1000000;

struct Fixture {
    std::string root, home, pw, file;
    Fixture() {
        char tmpl[] = "/tmp/oci_fetch_bench.XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        root = tmpl;
        home = root + "/inst";
        std::string err;
        if (osq_instance_create(home, "ORCL", &err) || osq_password_generate(12, &pw) ||
            osq_user_create(home, "ORCL", "BENCH", &pw, &err)) {
            fprintf(stderr, "set-up failed: %s\n", err.c_str());
            abort();
        }
        setenv("OCISQLITE_HOME", home.c_str(), 1);
        file = osq_schema_path(home, "ORCL", "BENCH");
        sqlite3 *db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(db,
                     "CREATE TABLE T (ID NUMBER(10), AMOUNT NUMBER(12,2), NAME VARCHAR2(20), CODE VARCHAR2(10), D DATE);"
                     "CREATE TABLE U (A NUMBER(10), B VARCHAR2(20));"
                     "BEGIN;",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt *ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO T VALUES (?1, ?2, ?3, ?4, ?5)", -1, &ins, nullptr);
        char name[32], code[16], date[32];
        for (int i = 0; i < kRows; i++) {
            snprintf(name, sizeof name, "name-%d", i);
            snprintf(code, sizeof code, "C%05d", i % 100000);
            snprintf(date, sizeof date, "20%02d-%02d-%02d 12:%02d:%02d", i % 30, i % 12 + 1, i % 28 + 1, i % 60, i % 59);
            sqlite3_bind_int64(ins, 1, i);
            sqlite3_bind_double(ins, 2, i * 0.25);
            sqlite3_bind_text(ins, 3, name, -1, SQLITE_STATIC);
            sqlite3_bind_text(ins, 4, code, -1, SQLITE_STATIC);
            sqlite3_bind_text(ins, 5, date, -1, SQLITE_STATIC);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    ~Fixture() {
        std::string cmd = "rm -rf '" + root + "'";
        if (system(cmd.c_str()) != 0) fprintf(stderr, "cleanup failed\n");
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

const char kQuery[] = "SELECT ID, AMOUNT, NAME, CODE, D FROM T";

/* One logged-on session of the bench user. */
struct BenchSession {
    OCIEnv *env = nullptr;
    OCIError *err = nullptr;
    OCIServer *srv = nullptr;
    OCISvcCtx *svc = nullptr;
    OCISession *ses = nullptr;
    OCIStmt *st = nullptr;
    bool ok = false;
    explicit BenchSession(const Fixture &f) {
        OCIEnvCreate(&env, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        OCIHandleAlloc(env, (void **)&err, OCI_HTYPE_ERROR, 0, nullptr);
        OCIHandleAlloc(env, (void **)&srv, OCI_HTYPE_SERVER, 0, nullptr);
        OCIHandleAlloc(env, (void **)&svc, OCI_HTYPE_SVCCTX, 0, nullptr);
        OCIHandleAlloc(env, (void **)&ses, OCI_HTYPE_SESSION, 0, nullptr);
        OCIHandleAlloc(env, (void **)&st, OCI_HTYPE_STMT, 0, nullptr);
        OCIServerAttach(srv, err, (const OraText *)"ORCL", 4, OCI_DEFAULT);
        OCIAttrSet(svc, OCI_HTYPE_SVCCTX, srv, 0, OCI_ATTR_SERVER, err);
        OCIAttrSet(ses, OCI_HTYPE_SESSION, (void *)"BENCH", 5, OCI_ATTR_USERNAME, err);
        OCIAttrSet(ses, OCI_HTYPE_SESSION, (void *)f.pw.c_str(), (ub4)f.pw.size(), OCI_ATTR_PASSWORD, err);
        ok = OCISessionBegin(svc, err, ses, OCI_CRED_RDBMS, OCI_DEFAULT) == OCI_SUCCESS;
        if (ok) OCIAttrSet(svc, OCI_HTYPE_SVCCTX, ses, 0, OCI_ATTR_SESSION, err);
    }
    ~BenchSession() {
        if (ok) OCISessionEnd(svc, err, ses, OCI_DEFAULT);
        OCIServerDetach(srv, err, OCI_DEFAULT);
        OCIHandleFree(st, OCI_HTYPE_STMT);
        OCIHandleFree(ses, OCI_HTYPE_SESSION);
        OCIHandleFree(svc, OCI_HTYPE_SVCCTX);
        OCIHandleFree(srv, OCI_HTYPE_SERVER);
        OCIHandleFree(err, OCI_HTYPE_ERROR);
        OCIHandleFree(env, OCI_HTYPE_ENV);
    }
};

/* Executes the query and fetches every row, 100 per call; answers the rows fetched. */
long fetch_all(BenchSession &b) {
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
    BenchSession b(f);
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
    BenchSession b(f);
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
    BenchSession b(fixture());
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
    BenchSession b(fixture());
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
    sqlite3_open_v2(f.file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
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
