/* dict_bench: the data dictionary of the client library under the driver's catalog query texts.
 *
 * Two schemas in a temporary instance: BIG with 2,000 tables and SMALL with 20, each table of five columns
 * (a composite primary key among them). BM_ColumnsOneTable runs the columns text for one table (schema and
 * table given, as a client's SQLColumns does) and fetches its rows, in the schema of 20 tables and in the
 * schema of 2,000, with the remarks and synonyms flags off and on. BM_ColumnsRatio runs both one after the
 * other and reports ratio = time in 2,000 tables / time in 20 tables (target: at most 3, since the
 * dictionary reads only the named table's catalog entries). BM_TablesText2000 runs the tables text over
 * every table of BIG; BM_SqliteMaster2000 reads the same names from sqlite_master through the same
 * library, the floor the dictionary is measured against. */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sqlite3.h>

#include "drv_ora8/o-cattext.h"
#include "ocisqlite/oci.h"
#include "ocisqlite/ocisqlite.h"
#include "scrs/sql/qtemplate.h"

namespace {

struct Fixture {
    std::string root, home, pw;
    Fixture() {
        char tmpl[] = "/tmp/dict_bench.XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        root = tmpl;
        home = root + "/inst";
        std::string err;
        if (osq_instance_create(home, "ORCL", &err) || osq_password_generate(12, &pw) ||
            osq_user_create(home, "ORCL", "BIG", &pw, &err) || osq_user_create(home, "ORCL", "SMALL", &pw, &err)) {
            fprintf(stderr, "set-up failed: %s\n", err.c_str());
            abort();
        }
        setenv("OCISQLITE_HOME", home.c_str(), 1);
        make_tables("BIG", 2000);
        make_tables("SMALL", 20);
    }
    void make_tables(const char *user, int n) {
        sqlite3 *db = nullptr;
        sqlite3_open(osq_schema_path(home, "ORCL", user).c_str(), &db);
        std::string sql = "BEGIN;";
        char buf[512];
        for (int i = 0; i < n; i++) {
            snprintf(buf, sizeof buf,
                     "CREATE TABLE T%04d (ID NUMBER(10) NOT NULL, PART CHAR(2) NOT NULL, NAME VARCHAR2(30),"
                     " AMOUNT NUMBER(12,2) DEFAULT 0, D DATE, CONSTRAINT PK_T%04d PRIMARY KEY (ID, PART));",
                     i, i);
            sql += buf;
        }
        sql += "COMMIT;";
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) abort();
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

struct BenchSession {
    OCIEnv *env = nullptr;
    OCIError *err = nullptr;
    OCIServer *srv = nullptr;
    OCISvcCtx *svc = nullptr;
    OCISession *ses = nullptr;
    OCIStmt *st = nullptr;
    bool ok = false;
    BenchSession(const Fixture &f, const std::string &user) {
        OCIEnvCreate(&env, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        OCIHandleAlloc(env, (void **)&err, OCI_HTYPE_ERROR, 0, nullptr);
        OCIHandleAlloc(env, (void **)&srv, OCI_HTYPE_SERVER, 0, nullptr);
        OCIHandleAlloc(env, (void **)&svc, OCI_HTYPE_SVCCTX, 0, nullptr);
        OCIHandleAlloc(env, (void **)&ses, OCI_HTYPE_SESSION, 0, nullptr);
        OCIHandleAlloc(env, (void **)&st, OCI_HTYPE_STMT, 0, nullptr);
        OCIServerAttach(srv, err, (const OraText *)"ORCL", 4, OCI_DEFAULT);
        OCIAttrSet(svc, OCI_HTYPE_SVCCTX, srv, 0, OCI_ATTR_SERVER, err);
        OCIAttrSet(ses, OCI_HTYPE_SESSION, (void *)user.c_str(), (ub4)user.size(), OCI_ATTR_USERNAME, err);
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

std::string expand(CatQuery id, std::vector<const char *> params) {
    const CatTextEntry *e = ORA_CatText(id);
    CatParams p;
    ORA_CatParamsInit(&p, e->param_count);
    for (uint32_t i = 0; i < e->param_count && i < params.size(); i++) ORA_CatParamsSet(&p, i, params[i], e->kinds[i]);
    std::string out;
    db_ExpandQueryTemplate(&out, e->text, p.argv, p.count);
    return out;
}

/* Prepares, executes and fetches every row (first column, 100 rows a call); answers the rows, -1 on failure. */
long run(BenchSession &b, const std::string &sql) {
    if (OCIStmtPrepare(b.st, b.err, (const OraText *)sql.c_str(), (ub4)sql.size(), OCI_NTV_SYNTAX, OCI_DEFAULT) ||
        OCIStmtExecute(b.svc, b.st, b.err, 0, 0, nullptr, nullptr, OCI_DEFAULT))
        return -1;
    static char col[100][132];
    static sb2 ind[100];
    OCIDefine *d = nullptr;
    OCIDefineByPos(b.st, &d, b.err, 1, col, 132, SQLT_STR, ind, nullptr, nullptr, OCI_DEFAULT);
    for (;;) {
        sword rc = OCIStmtFetch(b.st, b.err, 100, OCI_FETCH_NEXT, OCI_DEFAULT);
        if (rc != OCI_SUCCESS) {
            ub4 rows = 0; /* rows fetched so far by the statement */
            OCIAttrGet(b.st, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, b.err);
            return rc == OCI_NO_DATA ? (long)rows : -1;
        }
    }
}

std::string columns_text(const char *schema, bool flags) {
    return expand(CQ_COLUMNS, {nullptr, schema, "T0007", nullptr, "1", flags ? "Y" : "", flags ? "Y" : ""});
}

void BM_ColumnsOneTable(benchmark::State &state) {
    Fixture &f = fixture();
    const char *user = state.range(0) == 2000 ? "BIG" : "SMALL";
    BenchSession b(f, user);
    std::string sql = columns_text(user, state.range(1) != 0);
    for (auto _ : state) {
        long n = run(b, sql);
        if (n != 5) {
            state.SkipWithError("wrong row count");
            break;
        }
    }
}
BENCHMARK(BM_ColumnsOneTable)->ArgsProduct({{20, 2000}, {0, 1}})->Unit(benchmark::kMicrosecond);

void BM_ColumnsRatio(benchmark::State &state) {
    Fixture &f = fixture();
    BenchSession big(f, "BIG"), small(f, "SMALL");
    bool flags = state.range(0) != 0;
    std::string qb = columns_text("BIG", flags), qs = columns_text("SMALL", flags);
    double tb = 0, ts = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        long nb = run(big, qb);
        auto t1 = std::chrono::steady_clock::now();
        long ns = run(small, qs);
        auto t2 = std::chrono::steady_clock::now();
        if (nb != 5 || ns != 5) {
            state.SkipWithError("wrong row count");
            break;
        }
        tb += std::chrono::duration<double>(t1 - t0).count();
        ts += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = ts > 0 ? tb / ts : 0;
}
BENCHMARK(BM_ColumnsRatio)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_TablesText2000(benchmark::State &state) {
    Fixture &f = fixture();
    BenchSession b(f, "BIG");
    std::string sql = expand(CQ_TABLES, {nullptr, nullptr, nullptr, nullptr, "", ""});
    for (auto _ : state)
        if (run(b, sql) != 2000) {
            state.SkipWithError("wrong row count");
            break;
        }
}
BENCHMARK(BM_TablesText2000)->Unit(benchmark::kMillisecond);

void BM_SqliteMaster2000(benchmark::State &state) {
    Fixture &f = fixture();
    BenchSession b(f, "BIG");
    std::string sql = "SELECT name, type FROM sqlite_master WHERE type = 'table' ORDER BY name";
    for (auto _ : state)
        if (run(b, sql) != 2000) {
            state.SkipWithError("wrong row count");
            break;
        }
}
BENCHMARK(BM_SqliteMaster2000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
