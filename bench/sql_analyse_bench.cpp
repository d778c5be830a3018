/* Benchmarks of the SQL analyser: the analysis of a client SELECT (scan, parse, render, flags), a rewrite
 * with its rendering, and the parameter probes of an UPDATE. */
#include <benchmark/benchmark.h>

#include <string>

#include "scrs/sql/scr.h"
#include "scrs/sql/scr_param.h"

static const char *const kSelect =
    "SELECT o.id, o.customer, c.name, SUM(l.amount) FROM orders o INNER JOIN customers c ON o.customer = c.id, "
    "lines l WHERE l.order_id = o.id AND o.placed BETWEEN ? AND ? AND c.region IN ('N', 'S', ?) "
    "GROUP BY o.id, o.customer, c.name HAVING SUM(l.amount) > ? ORDER BY 4 DESC, c.name";

static void BM_AnalyseSelect(benchmark::State &state)
{
    SCR_ANALYSIS a;
    SCR_AnalysisInit(&a);
    for (auto _ : state) {
        uint32_t rc = SCR_AnalyseSQL(&a, kSelect, 0, 1);
        benchmark::DoNotOptimize(rc);
    }
    SCR_AnalysisReset(&a);
}
BENCHMARK(BM_AnalyseSelect);

static void BM_AnalyseAndRewriteWhere(benchmark::State &state)
{
    SCR_ANALYSIS a;
    SCR_AnalysisInit(&a);
    for (auto _ : state) {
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
        uint32_t rc = SCR_ParamDescAnalyse(&p, "UPDATE orders SET status = ?, amount = ? WHERE id = ? AND customer = ?");
        benchmark::DoNotOptimize(rc);
    }
    SCR_ParamDescFree(&p);
}
BENCHMARK(BM_ParamProbes);

/* A select list of n items: rendering copies each list level's text, so the cost grows with n squared. */
static void BM_AnalyseLongSelectList(benchmark::State &state)
{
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
BENCHMARK(BM_AnalyseLongSelectList)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK_MAIN();
