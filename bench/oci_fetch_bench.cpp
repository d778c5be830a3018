/* oci_fetch_bench: array fetch through the client library against a direct SQLite step loop.
 *
 * One table of 1,000,000 rows x 5 columns (integer, double, two texts, date), built once in a temporary
 * instance. BM_OciFetch executes the query and fetches every row with OCIStmtFetch, 100 rows per call, into
 * defines (SQLT_INT, SQLT_BDOUBLE, two SQLT_STR, SQLT_DAT); BM_SqliteStep reads the same columns of the same
 * file with sqlite3_step and the sqlite3_column_* calls. The ratio of the two times is the figure to watch
 * (target: the library at least 0.7 times the speed of the direct loop). */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

void BM_OciFetch(benchmark::State &state) {
    Fixture &f = fixture();
    OCIEnv *env;
    OCIError *err;
    OCIServer *srv;
    OCISvcCtx *svc;
    OCISession *ses;
    OCIStmt *st;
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
    if (OCISessionBegin(svc, err, ses, OCI_CRED_RDBMS, OCI_DEFAULT) != OCI_SUCCESS) {
        state.SkipWithError("logon failed");
        return;
    }
    const int n = 100;
    static sb8 id[n];
    static double amount[n];
    static char name[n][24], code[n][12];
    static ub1 date[n][7];
    static sb2 ind[5][n];
    static ub2 len[5][n];
    long rows = 0;
    for (auto _ : state) {
        OCIStmtPrepare(st, err, (const OraText *)kQuery, sizeof kQuery - 1, OCI_NTV_SYNTAX, OCI_DEFAULT);
        OCIStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, OCI_DEFAULT);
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
        rows = after;
        benchmark::DoNotOptimize(sum);
    }
    state.counters["rows"] = (double)rows;
    OCISessionEnd(svc, err, ses, OCI_DEFAULT);
    OCIServerDetach(srv, err, OCI_DEFAULT);
    OCIHandleFree(st, OCI_HTYPE_STMT);
    OCIHandleFree(ses, OCI_HTYPE_SESSION);
    OCIHandleFree(svc, OCI_HTYPE_SVCCTX);
    OCIHandleFree(srv, OCI_HTYPE_SERVER);
    OCIHandleFree(err, OCI_HTYPE_ERROR);
    OCIHandleFree(env, OCI_HTYPE_ENV);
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

BENCHMARK_MAIN();
