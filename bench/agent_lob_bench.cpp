/* agent_lob_bench: one CLOB value fetched with its row by a client of the agent over TCP loopback, against the
 * stand-in's own OCILobRead of the same value in one process.
 *   BM_AgentClob/MB      the test client library: Prepare and Execute of SELECT C FROM DOCS WHERE ID = MB,
 *                        one Fetch of the row (the value read with the row, in one call into a block of the
 *                        length its locator tells) and CloseCursor, on one session; the agent (Release build)
 *                        started through the broker program on a demo instance of ocisqlite-admin;
 *   BM_OciLobRead/MB     the same query through the client library in this process: define of a locator,
 *                        fetch, OCILobRead of the whole value in one call.
 * Targets: BM_AgentClob/8 at most 10 times BM_AgentClob/1 (the transfer is linear in the size), and
 * BM_AgentClob/1 at least 0.5 times the speed of BM_OciLobRead/1. */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/agent_support.h"
#include "bench/bench_oci.h"

namespace {

bench::BenchDemo &demo()
{
    static bench::BenchDemo d(0);
    static bool filled = false;
    if (d.ok && !filled) {
        filled = true;
        sqlite3 *db = nullptr;
        if (sqlite3_open(d.file.c_str(), &db) != SQLITE_OK) {
            d.ok = false;
            return d;
        }
        sqlite3_exec(db, "CREATE TABLE DOCS (ID NUMBER(5), C CLOB)", nullptr, nullptr, nullptr);
        sqlite3_stmt *ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO DOCS VALUES (?1, ?2)", -1, &ins, nullptr);
        for (int mb : {1, 8}) {
            std::string v((size_t)mb << 20, 'x');
            for (size_t i = 0; i < v.size(); i++)
                v[i] = (char)('a' + i % 26);
            sqlite3_bind_int(ins, 1, mb);
            sqlite3_bind_text(ins, 2, v.data(), (int)v.size(), SQLITE_TRANSIENT);
            if (sqlite3_step(ins) != SQLITE_DONE)
                d.ok = false;
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_close(db);
    }
    return d;
}

bench::BenchAgent g_agent;

void BM_AgentClob(benchmark::State &state)
{
    if (!demo().ok || (g_agent.port == 0 && !g_agent.start())) {
        state.SkipWithError("set-up failed");
        return;
    }
    bench::BenchSession s;
    uint32_t cursor = 0;
    if (!s.open_env(g_agent.port) || !s.connect(demo()) || !s.cursor_alloc(&cursor)) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    std::string sql = "SELECT C FROM DOCS WHERE ID = " + std::to_string(state.range(0));
    double cpu0 = bench::bench_cpu_s(g_agent.agent);
    for (auto _ : state) {
        uint32_t rows = 0;
        if (!s.prepare_execute(cursor, sql.c_str()) || !s.fetch(cursor, 1, &rows) || rows != 1 ||
            !s.handle_call(21, "CloseCursor", cursor)) {
            state.SkipWithError(s.error.empty() ? "no row" : s.error.c_str());
            return;
        }
    }
    state.counters["agent_cpu_ms"] = (bench::bench_cpu_s(g_agent.agent) - cpu0) * 1000.0 / (double)state.iterations();
    state.SetBytesProcessed((int64_t)state.iterations() * (state.range(0) << 20));
}
BENCHMARK(BM_AgentClob)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OciLobRead(benchmark::State &state)
{
    if (!demo().ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    bench::OciSession s("DEMO", demo().password);
    if (!s.ok) {
        state.SkipWithError("logon failed");
        return;
    }
    std::string sql = "SELECT C FROM DOCS WHERE ID = " + std::to_string(state.range(0));
    std::vector<char> buf((size_t)state.range(0) << 20);
    OCILobLocator *loc = nullptr;
    OCIDescriptorAlloc(s.env, (void **)&loc, OCI_DTYPE_LOB, 0, nullptr);
    for (auto _ : state) {
        sb2 ind = 0;
        OCIDefine *d = nullptr;
        ub4 amt = (ub4)buf.size();
        if (OCIStmtPrepare(s.st, s.err, (const OraText *)sql.c_str(), (ub4)sql.size(), OCI_NTV_SYNTAX,
                           OCI_DEFAULT) != OCI_SUCCESS ||
            OCIStmtExecute(s.svc, s.st, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS ||
            OCIDefineByPos(s.st, &d, s.err, 1, &loc, sizeof loc, SQLT_CLOB, &ind, nullptr, nullptr,
                           OCI_DEFAULT) != OCI_SUCCESS ||
            OCIStmtFetch(s.st, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT) != OCI_SUCCESS ||
            OCILobRead(s.svc, s.err, loc, &amt, 1, buf.data(), (ub4)buf.size(), nullptr, nullptr, 0,
                       SQLCS_IMPLICIT) != OCI_SUCCESS ||
            amt != buf.size()) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(buf.data());
    }
    OCIDescriptorFree(loc, OCI_DTYPE_LOB);
    state.SetBytesProcessed((int64_t)state.iterations() * (state.range(0) << 20));
}
BENCHMARK(BM_OciLobRead)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    g_agent.stop();
    benchmark::Shutdown();
    return 0;
}
