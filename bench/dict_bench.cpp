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

#include "bench/bench_oci.h"
#include "drv_ora8/o-cattext.h"
#include "scrs/sql/qtemplate.h"

namespace {

/* The instance with users BIG (2,000 tables) and SMALL (20). */
struct Fixture {
    bench::OciInstance inst{"dict_bench", {"BIG", "SMALL"}};
    Fixture() {
        make_tables("BIG", 2000);
        make_tables("SMALL", 20);
    }
    void make_tables(const char *user, int n) {
        sqlite3 *db = nullptr;
        sqlite3_open(inst.schema(user).c_str(), &db);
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
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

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
long run(bench::OciSession &b, const std::string &sql) {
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
    bench::OciSession b(user, f.inst.pw);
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
    bench::OciSession big("BIG", f.inst.pw), small("SMALL", f.inst.pw);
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
    bench::OciSession b("BIG", f.inst.pw);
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
    bench::OciSession b("BIG", f.inst.pw);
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
