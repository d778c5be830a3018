/* Benchmarks of the SQL analyser: the analysis of a client SELECT (scan, parse, render, flags), a rewrite
 * with its rendering, the parameter probes of an UPDATE, long select lists, and a mix of 100,000 typical
 * client statements analysed against SQLite's own sqlite3_prepare_v2 of the same texts on a schema that
 * has their tables (the analyser's rate should be at least SQLite's: BM_MixAnalyseVsPrepare reports the
 * ratio as analyse_vs_prepare). */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>
#include <sqlite3.h>

#include "scrs/sql/scr.h"
#include "scrs/sql/scr_param.h"

// Times calls into the SCR analyser with the benchmark library, first on single statements and
// then on a large mix. The single-statement benchmarks initialise one analysis or parameter object
// before the timed loop, reuse it in each iteration and release it afterwards. The mix is built by
// MixStatement on the first call of Mix() and shared from then on. The benchmarks that need SQLite
// open an in-memory database of their own, run MixCheck before timing and close the database on
// each way out. In the mix loops failures are only counted, and they are reported once the loop is
// done.
static const char *const kSelect =
    "SELECT o.id, o.customer, c.name, SUM(l.amount) FROM orders o INNER JOIN customers c ON o.customer = c.id, "
    "lines l WHERE l.order_id = o.id AND o.placed BETWEEN ? AND ? AND c.region IN ('N', 'S', ?) "
    "GROUP BY o.id, o.customer, c.name HAVING SUM(l.amount) > ? ORDER BY 4 DESC, c.name";

static void BM_AnalyseSelect(benchmark::State &state)
{
    SCR_ANALYSIS a;
    SCR_AnalysisInit(&a);
    for (auto _ : state) {
        // Initialisation and reset stay outside the loop, so an iteration measures the analysis on
        // an object that has already been used, not the setup of a new one.
        uint32_t rc = SCR_AnalyseSQL(&a, kSelect, 0, 1);
        benchmark::DoNotOptimize(rc);
    }
    SCR_AnalysisReset(&a);
}
BENCHMARK(BM_AnalyseSelect);

// Uses the same text and arguments as BM_AnalyseSelect, so the difference between the two times is
// roughly the cost of the rewrite.
static void BM_AnalyseAndRewriteWhere(benchmark::State &state)
{
    SCR_ANALYSIS a;
    SCR_AnalysisInit(&a);
    for (auto _ : state) {
        // The rewrite takes the analysis object itself, so the text is analysed anew in each
        // iteration; otherwise later rounds would start from the result of an earlier rewrite.
        SCR_AnalyseSQL(&a, kSelect, 0, 1);
        uint32_t rc = scr_p_WhereToMarker(&a);
        benchmark::DoNotOptimize(rc);
    }
    SCR_AnalysisReset(&a);
}
BENCHMARK(BM_AnalyseAndRewriteWhere);

static void BM_ParamProbes(benchmark::State &state)
{
    SCR_PARAMDESC_ANALYSIS p;
    SCR_ParamDescInit(&p, "to_char(NULL)");
    for (auto _ : state) {
        // The statement has four markers, two assigned in SET and two compared in WHERE, so both
        // places are covered by one call.
        uint32_t rc = SCR_ParamDescAnalyse(&p, "UPDATE orders SET status = ?, amount = ? WHERE id = ? AND customer = ?");
        benchmark::DoNotOptimize(rc);
    }
    SCR_ParamDescFree(&p);
}
BENCHMARK(BM_ParamProbes);

/* A select list of n items: the cost should grow with n, not faster. */
static void BM_AnalyseLongSelectList(benchmark::State &state)
{
    // Column c0 is written first so that each further item can bring its own comma; n = 10 gives
    // c0 to c9. The text is finished before the timed loop and not changed in it, which keeps
    // c_str() valid throughout.
    std::string sql = "SELECT c0";
    for (int i = 1; i < state.range(0); i++)
        sql += ", c" + std::to_string(i);
    sql += " FROM t";
    SCR_ANALYSIS a;
    SCR_AnalysisInit(&a);
    for (auto _ : state) {
        uint32_t rc = SCR_AnalyseSQL(&a, sql.c_str(), 0, 1);
        benchmark::DoNotOptimize(rc);
    }
    SCR_AnalysisReset(&a);
}
// The sizes mostly grow tenfold, so with linear cost the time should also grow about tenfold from
// one to the next, and fivefold at the last step.
BENCHMARK(BM_AnalyseLongSelectList)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Arg(50000);

/* The mix: twenty shapes of statement as client applications send them, 50 to 500 bytes, each written
 * with varying numbers, texts and columns so that no two neighbours are the same text. */
static const char *const kSchema =
    "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT, region TEXT, city TEXT, created DATE, "
    "credit NUMERIC);"
    "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer INTEGER, placed DATE, status TEXT, amount NUMERIC, "
    "shipped DATE);"
    "CREATE TABLE lines (order_id INTEGER, line_no INTEGER, product INTEGER, quantity INTEGER, amount NUMERIC);"
    "CREATE TABLE products (id INTEGER PRIMARY KEY, name TEXT, category TEXT, price NUMERIC, stock INTEGER);"
    "CREATE TABLE employees (id INTEGER PRIMARY KEY, name TEXT, dept INTEGER, salary NUMERIC, manager INTEGER, "
    "hired DATE);"
    "CREATE TABLE departments (id INTEGER PRIMARY KEY, name TEXT, budget NUMERIC);";

// Builds statement i of the mix. The text depends on i alone, so each run works on the same mix. i
// % 20 picks the shape, and the other values derived from i fill in its numbers and names. SQLite
// resolves names when it prepares, so a table or column used here must also exist in kSchema.
static std::string MixStatement(int i)
{
    static const char *const customer_cols[] = {"name", "region", "city", "credit"};
    static const char *const order_cols[] = {"placed", "status", "amount", "shipped"};
    static const char *const categories[] = {"TOOLS", "GARDEN", "KITCHEN", "TOYS"};
    // a runs from 100 to 9099 and b lies 500 to 576 above it, so BETWEEN a AND b is never an empty
    // range. For i = 9, 9 * 37 = 333 gives a = 433 and b = 433 + 500 + 9 = 942. The largest
    // product, 99999 * 37, still fits an int.
    const int a = 100 + (i * 37) % 9000, b = a + 500 + i % 77;
    // The shape already fixes i % 4, so cc is the same each time a shape comes round, for example
    // city in shapes 10 and 18. Dividing first lets oc and cat change between rounds: shape 2
    // takes placed at i = 2, status at 22 and amount at 42.
    const char *cc = customer_cols[i % 4], *oc = order_cols[(i / 4) % 4], *cat = categories[(i / 3) % 4];
    char buf[1024];
    switch (i % 20) {
    case 0:
        snprintf(buf, sizeof buf, "SELECT id, name, %s FROM customers WHERE id = ?", cc);
        break;
    case 1:
        snprintf(buf, sizeof buf, "SELECT * FROM orders WHERE customer = %d AND status = 'OPEN' ORDER BY placed DESC",
                 a);
        break;
    case 2:
        snprintf(buf, sizeof buf,
                 "SELECT o.id, o.%s, c.name FROM orders o INNER JOIN customers c ON o.customer = c.id "
                 "WHERE o.amount > %d",
                 oc, a);
        break;
    case 3:
        snprintf(buf, sizeof buf,
                 "SELECT c.region, COUNT(*), SUM(o.amount) FROM customers c, orders o WHERE o.customer = c.id "
                 "GROUP BY c.region HAVING SUM(o.amount) > %d ORDER BY 2 DESC",
                 b);
        break;
    case 4:
        snprintf(buf, sizeof buf,
                 "SELECT o.id, o.customer, c.name, SUM(l.amount) FROM orders o INNER JOIN customers c "
                 "ON o.customer = c.id, lines l WHERE l.order_id = o.id AND o.placed BETWEEN ? AND ? "
                 "AND c.region IN ('N', 'S', ?) GROUP BY o.id, o.customer, c.name HAVING SUM(l.amount) > %d "
                 "ORDER BY 4 DESC, c.name",
                 a);
        break;
    case 5:
        snprintf(buf, sizeof buf, "UPDATE orders SET status = 'SHIPPED', shipped = ? WHERE id = %d", a);
        break;
    case 6:
        snprintf(buf, sizeof buf,
                 "INSERT INTO lines (order_id, line_no, product, quantity, amount) VALUES (%d, %d, ?, ?, ?)", a,
                 i % 9 + 1);
        break;
    case 7:
        snprintf(buf, sizeof buf, "DELETE FROM lines WHERE order_id = %d AND line_no > ?", a);
        break;
    case 8:
        // The doubled percent sign leaves one in the text as the LIKE wildcard: i = 8 gives LIKE
        // 'KITCHEN%' AND stock > 8.
        snprintf(buf, sizeof buf,
                 "SELECT name, price FROM products WHERE category LIKE '%s%%' AND stock > %d ORDER BY price", cat,
                 i % 50);
        break;
    case 9:
        snprintf(buf, sizeof buf,
                 "SELECT e.name, d.name FROM employees e LEFT OUTER JOIN departments d ON e.dept = d.id "
                 "WHERE e.salary BETWEEN %d AND %d",
                 a, b);
        break;
    case 10:
        snprintf(buf, sizeof buf,
                 "SELECT id, name FROM customers WHERE id IN (SELECT customer FROM orders WHERE amount > %d) "
                 "ORDER BY %s",
                 a, cc);
        break;
    case 11:
        // b comes before a because CASE takes the first branch that holds; with the smaller bound
        // first, the MID branch could never be reached.
        snprintf(buf, sizeof buf,
                 "SELECT id, name, CASE WHEN salary > %d THEN 'HIGH' WHEN salary > %d THEN 'MID' ELSE 'LOW' END, "
                 "dept, manager, hired FROM employees WHERE dept IN (1, 2, 3, %d) ORDER BY name, hired DESC",
                 b, a, i % 40);
        break;
    case 12:
        snprintf(buf, sizeof buf,
                 "SELECT id FROM orders WHERE status = 'OPEN' UNION SELECT order_id FROM lines WHERE quantity > %d",
                 i % 100);
        break;
    case 13:
        snprintf(buf, sizeof buf, "SELECT COUNT(*) FROM orders WHERE placed >= ? AND status <> 'CANCELLED'");
        break;
    case 14:
        snprintf(buf, sizeof buf,
                 "SELECT p.id, p.name, p.price * l.quantity FROM products p, lines l WHERE l.product = p.id "
                 "AND l.order_id = %d",
                 a);
        break;
    case 15:
        snprintf(buf, sizeof buf,
                 "UPDATE products SET price = price * 1.05, stock = stock - ? WHERE category = '%s' AND id = %d",
                 cat, a);
        break;
    case 16:
        snprintf(buf, sizeof buf,
                 "INSERT INTO customers (id, name, region, city, created, credit) "
                 "VALUES (%d, 'Customer %d', 'N', 'Springfield', ?, %d)",
                 a, i, b);
        break;
    case 17:
        snprintf(buf, sizeof buf,
                 "SELECT d.name, AVG(e.salary), MAX(e.salary), MIN(e.hired) FROM departments d, employees e "
                 "WHERE e.dept = d.id AND e.hired > ? GROUP BY d.name ORDER BY d.name");
        break;
    case 18:
        snprintf(buf, sizeof buf,
                 "SELECT c.id, c.name, c.region, c.city, o.id, o.placed, o.status, o.amount, o.shipped "
                 "FROM customers c, orders o WHERE c.id = o.customer AND NOT (o.status = 'CANCELLED' "
                 "OR o.amount < %d) AND c.city IS NOT NULL AND o.placed BETWEEN ? AND ? "
                 "AND c.%s LIKE ? ORDER BY c.name, o.id DESC",
                 a, cc);
        break;
    default:
        // Takes shape 19, the one remainder without a case of its own. A new shape needs a larger
        // modulus in the switch and the same larger bound in MixCheck.
        snprintf(buf, sizeof buf,
                 "SELECT id, name, credit FROM customers WHERE EXISTS (SELECT id FROM orders "
                 "WHERE orders.customer = customers.id AND amount > %d)",
                 b);
        break;
    }
    // The text is copied into the returned string, so the local buffer may go. snprintf cuts a
    // text at 1023 characters without a message, which a longer shape would have to allow for.
    return buf;
}

// A multiple of 20, so each shape occurs equally often, 5,000 times.
enum { MIX_COUNT = 100000 };

static const std::vector<std::string> &Mix()
{
    // A static local is initialised once, on the first call, and the reference returned stays
    // valid until the program ends. Callers can therefore walk the mix again and again without
    // paying for its construction.
    static const std::vector<std::string> mix = [] {
        std::vector<std::string> m;
        m.reserve(MIX_COUNT);
        for (int i = 0; i < MIX_COUNT; i++)
            m.push_back(MixStatement(i));
        return m;
    }();
    return mix;
}

/* An in-memory database with the mix's tables; null (and a message) when it cannot be made. */
static sqlite3 *MixDatabase(std::string *error)
{
    // The caller owns the database returned and must close it. sqlite3_open can hand back a handle
    // even when it fails, so the error path closes it too; closing a null handle does nothing.
    sqlite3 *db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK || sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        *error = db != nullptr ? sqlite3_errmsg(db) : "sqlite3_open failed";
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

/* Every statement of the mix must be analysed and prepared, or the comparison means nothing. */
static bool MixCheck(sqlite3 *db, std::string *error)
{
    SCR_ANALYSIS a;
    SCR_AnalysisInit(&a);
    bool ok = true;
    // The first 20 statements hold each shape exactly once, so this tests every shape without
    // going through all 100,000 texts. The loop stops at the first failure, whose text goes into
    // the error.
    for (int i = 0; i < 20 && ok; i++) {
        const std::string &sql = Mix()[i];
        sqlite3_stmt *stmt = nullptr;
        if (SCR_AnalyseSQL(&a, sql.c_str(), 0, 1) != 0) {
            *error = "analysis fails: " + sql;
            ok = false;
        } else if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            *error = std::string("prepare fails: ") + sqlite3_errmsg(db) + ": " + sql;
            ok = false;
        }
        // stmt is still null when the analysis or the prepare failed, and finalizing a null
        // statement does nothing, so one call serves all branches.
        sqlite3_finalize(stmt);
    }
    SCR_AnalysisReset(&a);
    return ok;
}

static size_t MixBytes()
{
    size_t n = 0;
    for (const std::string &s : Mix())
        n += s.size();
    return n;
}

/* Analyses the whole mix once; the number of failed analyses. */
static int MixAnalyse(SCR_ANALYSIS *a)
{
    // The comparison binds tighter than the addition, so each failing statement adds exactly 1,
    // whatever error code it returned.
    int failed = 0;
    for (const std::string &sql : Mix())
        failed += SCR_AnalyseSQL(a, sql.c_str(), 0, 1) != 0;
    return failed;
}

/* Prepares (and finalizes) the whole mix once; the number of failed prepares. */
static int MixPrepare(sqlite3 *db)
{
    int failed = 0;
    for (const std::string &sql : Mix()) {
        sqlite3_stmt *stmt = nullptr;
        // Statements are prepared but never stepped, so the INSERT, UPDATE and DELETE shapes leave
        // the tables empty and each pass compiles against the same schema.
        failed += sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK;
        sqlite3_finalize(stmt);
    }
    return failed;
}

static void BM_MixAnalyse(benchmark::State &state)
{
    SCR_ANALYSIS a;
    SCR_AnalysisInit(&a);
    int failed = 0;
    for (auto _ : state)
        failed += MixAnalyse(&a);
    SCR_AnalysisReset(&a);
    if (failed != 0)
        state.SkipWithError("an analysis of the mix failed");
    // The library divides these totals by the measured time to give statements and bytes per
    // second. One iteration is a whole pass, hence the factor MIX_COUNT.
    state.SetItemsProcessed(state.iterations() * MIX_COUNT);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * MixBytes()));
}
BENCHMARK(BM_MixAnalyse)->Unit(benchmark::kMillisecond);

static void BM_MixSqlitePrepare(benchmark::State &state)
{
    std::string error;
    sqlite3 *db = MixDatabase(&error);
    // MixCheck runs only if the database was made. It also calls Mix(), so the texts exist before
    // the timed loop begins.
    if (db == nullptr || !MixCheck(db, &error)) {
        // The error has to be reported before returning, because the library does not accept a
        // benchmark that leaves without running its loop unless it was skipped.
        state.SkipWithError(error.c_str());
        sqlite3_close(db);
        return;
    }
    int failed = 0;
    for (auto _ : state)
        failed += MixPrepare(db);
    sqlite3_close(db);
    if (failed != 0)
        state.SkipWithError("a prepare of the mix failed");
    state.SetItemsProcessed(state.iterations() * MIX_COUNT);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * MixBytes()));
}
BENCHMARK(BM_MixSqlitePrepare)->Unit(benchmark::kMillisecond);

/* Both over the mix in each iteration, timed apart: analyse_vs_prepare is SQLite's time over the
 * analyser's, so 1 or more means the analyser keeps up with SQLite. */
static void BM_MixAnalyseVsPrepare(benchmark::State &state)
{
    std::string error;
    sqlite3 *db = MixDatabase(&error);
    if (db == nullptr || !MixCheck(db, &error)) {
        state.SkipWithError(error.c_str());
        sqlite3_close(db);
        return;
    }
    SCR_ANALYSIS a;
    SCR_AnalysisInit(&a);
    double analyse_s = 0, prepare_s = 0;
    int failed = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        failed += MixAnalyse(&a);
        // t1 ends the analyser's share and starts SQLite's, so no work falls between the two.
        // Alternating them in each iteration exposes both to much the same load on the machine.
        auto t1 = std::chrono::steady_clock::now();
        failed += MixPrepare(db);
        auto t2 = std::chrono::steady_clock::now();
        analyse_s += std::chrono::duration<double>(t1 - t0).count();
        prepare_s += std::chrono::duration<double>(t2 - t1).count();
    }
    SCR_AnalysisReset(&a);
    sqlite3_close(db);
    if (failed != 0)
        state.SkipWithError("an analysis or a prepare of the mix failed");
    // The braces refuse a narrowing conversion but accept this constant, because 100000 is exactly
    // representable as a double.
    double n = static_cast<double>(state.iterations()) * double{MIX_COUNT};
    state.counters["analyse_per_s"] = n / analyse_s;
    state.counters["prepare_per_s"] = n / prepare_s;
    // Both sides handle the same number of statements, so the ratio of rates reduces to a ratio of
    // times: 0.3 s for prepare against 0.2 s for analysis gives 1.5.
    state.counters["analyse_vs_prepare"] = prepare_s / analyse_s;
}
BENCHMARK(BM_MixAnalyseVsPrepare)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
