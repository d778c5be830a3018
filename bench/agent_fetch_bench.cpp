/* agent_fetch_bench: 1,000,000 rows x 5 columns (NUMBER(10), NUMBER(12,2), two VARCHAR2, DATE) fetched by a
 * client of the agent over TCP loopback, against the stand-in's own fetch in one process and against a
 * PostgreSQL 15 server serving the same rows to libpq.
 *   BM_AgentFetch      the test client library: EnvOpen, the agent-type GetInfo, Connect, CursorAlloc,
 *                      Prepare, Execute, Fetch in rowsets of 1,000 until a rowset comes back empty; the agent
 *                      (Release build) started through the broker program on a demo instance of ocisqlite-admin;
 *                      counter agent_cpu_ms: the agent's CPU time per session (the rest is this client's);
 *   BM_AgentFetchSendSize64K  the same with the setting SendSize at 65,536 (fragments of that size, not 4,000);
 *   BM_OciFetch        the same query through the client library in this process, OCIStmtFetch of 1,000 rows
 *                      a call into defines (SQLT_INT, SQLT_BDOUBLE, two SQLT_STR, SQLT_DAT);
 *   BM_PgExec          libpq: PQexec of the query, one whole result, every value read with PQgetvalue;
 *   BM_PgCursor        libpq: DECLARE a cursor and FETCH 1000 from it until it is empty, in one transaction.
 * The PostgreSQL cluster is a throwaway one: initdb and pg_ctl of /usr/lib/postgresql/15/bin in a temporary
 * directory (as user nobody when this runs as root), a loopback port, removed at the end. Where that server is
 * not installed the two PostgreSQL benchmarks are skipped.
 * Targets: BM_AgentFetch at least 0.5 times the speed of BM_OciFetch; the PostgreSQL ratios are reported.
 *
 *   BM_AgentPeakMemory/N  a fresh agent per run fetches N rows (100,000 from T100K, 1,000,000 from T) as above;
 *                      counters: the agent's VmHWM after Connect (rest_MB) and after the fetch (peak_MB), from
 *                      /proc/PID/status of the agent process. Target: the peak does not grow with N. */
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "bench/agent_support.h"
#include "bench/bench_oci.h"

namespace {

const int kRows = 1000000;
const uint16_t kRowset = 1000;
const char kQuery[] = "SELECT ID, AMOUNT, NAME, CODE, D FROM T";
const char kQuery100K[] = "SELECT ID, AMOUNT, NAME, CODE, D FROM T100K";
const char kPgBin[] = "/usr/lib/postgresql/15/bin";

bench::BenchDemo &demo()
{
    static bench::BenchDemo d(kRows);
    return d;
}

bench::BenchAgent g_agent;

/* ---- the agent ---- */

/* One whole session fetching sql; the rows, -1 with the reason in *error. */
long agent_fetch(uint16_t port, const char *sql, std::string *error, pid_t agent = -1, long *rest_kb = nullptr)
{
    bench::BenchSession s;
    uint32_t cursor = 0;
    if (!s.open_env(port) || !s.connect(demo()) || !s.cursor_alloc(&cursor)) {
        *error = s.error;
        return -1;
    }
    if (rest_kb != nullptr)
        *rest_kb = bench::bench_status_kb(agent, "VmHWM:");
    long rows = s.fetch_all(cursor, sql, kRowset);
    if (rows < 0 || !s.handle_call(9, "CursorFree", cursor)) {
        *error = s.error;
        return -1;
    }
    return rows;
}

void BM_AgentFetch(benchmark::State &state)
{
    if (!demo().ok) {
        state.SkipWithError("demo instance set-up failed");
        return;
    }
    std::string error;
    long rows = 0;
    double cpu_before = bench::bench_cpu_s(g_agent.agent);
    for (auto _ : state)
        if ((rows = agent_fetch(g_agent.port, kQuery, &error)) != kRows) {
            state.SkipWithError(error.empty() ? "wrong row count" : error.c_str());
            break;
        }
    state.counters["agent_cpu_ms"] =
        benchmark::Counter((bench::bench_cpu_s(g_agent.agent) - cpu_before) * 1000.0, benchmark::Counter::kAvgIterations);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

/* The same with the agent's connections writing fragments of 65,536 bytes (setting SendSize) in place of
 * the default 4,000: the share of the time that goes to one send per fragment. */
void BM_AgentFetchSendSize64K(benchmark::State &state)
{
    if (!demo().ok) {
        state.SkipWithError("demo instance set-up failed");
        return;
    }
    std::string ini = demo().root + "/brv.ini";
    FILE *f = fopen(ini.c_str(), "w");
    if (f == nullptr) {
        state.SkipWithError("cannot write the settings file");
        return;
    }
    fputs("[Communications]\nSendSize=65536\n", f);
    fclose(f);
    setenv("BRVCONFIG", ini.c_str(), 1);
    bench::BenchAgent agent;
    bool started = agent.start();
    unsetenv("BRVCONFIG");
    if (!started) {
        state.SkipWithError("agent did not start");
        return;
    }
    std::string error;
    long rows = 0;
    double cpu_before = bench::bench_cpu_s(agent.agent);
    for (auto _ : state)
        if ((rows = agent_fetch(agent.port, kQuery, &error)) != kRows) {
            state.SkipWithError(error.empty() ? "wrong row count" : error.c_str());
            break;
        }
    state.counters["agent_cpu_ms"] =
        benchmark::Counter((bench::bench_cpu_s(agent.agent) - cpu_before) * 1000.0, benchmark::Counter::kAvgIterations);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_AgentPeakMemory(benchmark::State &state)
{
    if (!demo().ok) {
        state.SkipWithError("demo instance set-up failed");
        return;
    }
    long want = state.range(0);
    const char *sql = want == kRows ? kQuery : kQuery100K;
    double rest_mb = 0, peak_mb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench::BenchAgent agent;
        if (!agent.start()) {
            state.SkipWithError("agent did not start");
            return;
        }
        state.ResumeTiming();
        std::string error;
        long rest = 0;
        long rows = agent_fetch(agent.port, sql, &error, agent.agent, &rest);
        state.PauseTiming();
        long peak = bench::bench_status_kb(agent.agent, "VmHWM:");
        agent.stop();
        state.ResumeTiming();
        if (rows != want) {
            state.SkipWithError(error.empty() ? "wrong row count" : error.c_str());
            return;
        }
        rest_mb = std::max(rest_mb, rest / 1024.0);
        peak_mb = std::max(peak_mb, peak / 1024.0);
    }
    state.counters["rows"] = static_cast<double>(want);
    state.counters["rest_MB"] = rest_mb;
    state.counters["peak_MB"] = peak_mb;
}

/* ---- the stand-in in this process ---- */

long oci_fetch_all(bench::OciSession &b)
{
    static sb8 id[kRowset];
    static double amount[kRowset];
    static char name[kRowset][24], code[kRowset][12];
    static ub1 date[kRowset][7];
    static sb2 ind[5][kRowset];
    static ub2 len[5][kRowset];
    OCIStmt *st = b.st;
    OCIError *err = b.err;
    OCIStmtPrepare(st, err, (const OraText *)kQuery, sizeof kQuery - 1, OCI_NTV_SYNTAX, OCI_DEFAULT);
    if (OCIStmtExecute(b.svc, st, err, 0, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS)
        return -1;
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
        rc = OCIStmtFetch(st, err, kRowset, OCI_FETCH_NEXT, OCI_DEFAULT);
        OCIAttrGet(st, OCI_HTYPE_STMT, &after, nullptr, OCI_ATTR_ROW_COUNT, err);
        for (ub4 i = 0; i < after - before; i++)
            sum += id[i] + len[2][i] + len[3][i] + date[i][3];
        before = after;
    } while (rc == OCI_SUCCESS);
    benchmark::DoNotOptimize(sum);
    return after;
}

void BM_OciFetch(benchmark::State &state)
{
    if (!demo().ok) {
        state.SkipWithError("demo instance set-up failed");
        return;
    }
    long rows = 0;
    for (auto _ : state) {
        bench::OciSession b("DEMO", demo().password);
        if (!b.ok || (rows = oci_fetch_all(b)) != kRows) {
            state.SkipWithError("stand-in fetch failed");
            break;
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

/* ---- PostgreSQL ---- */

struct PgCluster {
    std::string root, data;
    uint16_t port = 0;
    bool ok = false;
    std::string why;
    std::string as_user; /* "runuser -u nobody -- " when this runs as root */

    bool run(const std::string &cmd)
    {
        std::string full = as_user + cmd + " >>'" + root + "/setup.log' 2>&1";
        if (system(full.c_str()) == 0)
            return true;
        why = "failed: " + cmd + " (see " + root + "/setup.log)";
        return false;
    }
    static uint16_t free_port()
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in sin = {};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sin;
        uint16_t p = 0;
        if (bind(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) == 0 &&
            getsockname(fd, reinterpret_cast<struct sockaddr *>(&sin), &len) == 0)
            p = ntohs(sin.sin_port);
        close(fd);
        return p;
    }
    PgCluster()
    {
        std::string initdb = std::string(kPgBin) + "/initdb";
        if (access(initdb.c_str(), X_OK) != 0) {
            why = "PostgreSQL 15 is not installed";
            return;
        }
        char tmpl[] = "/tmp/agent_fetch_pg.XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        root = tmpl;
        data = root + "/data";
        if (geteuid() == 0) {
            struct passwd *pw = getpwnam("nobody");
            if (pw == nullptr || chown(root.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
                why = "no user to run PostgreSQL as";
                return;
            }
            as_user = "runuser -u nobody -- ";
        }
        port = free_port();
        std::string p = std::to_string(port);
        ok = run(initdb + " -D '" + data + "' -U bench -A trust -E UTF8 --no-sync --locale=C") &&
             run(std::string(kPgBin) + "/pg_ctl -D '" + data + "' -w -l '" + root + "/server.log' -o \"-p " + p +
                 " -k '" + root + "' -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off\" start");
        if (!ok)
            return;
        PGconn *c = connect();
        PGresult *r = PQexec(c,
                             "CREATE TABLE t (id integer, amount numeric(12,2), name varchar(20), code varchar(10),"
                             " d timestamp(0));"
                             "INSERT INTO t SELECT i, i * 0.25, 'name-' || i, 'C' || lpad((i % 100000)::text, 5, '0'),"
                             " make_timestamp(2000 + i % 30, i % 12 + 1, i % 28 + 1, 12, i % 60, i % 59)"
                             " FROM generate_series(0, 999999) AS s(i)");
        ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        r = PQexec(c, "VACUUM ANALYZE t");
        ok = ok && PQresultStatus(r) == PGRES_COMMAND_OK;
        if (!ok)
            why = PQerrorMessage(c);
        PQclear(r);
        PQfinish(c);
    }
    PGconn *connect() const
    {
        std::string info = "host=127.0.0.1 port=" + std::to_string(port) + " user=bench dbname=postgres";
        return PQconnectdb(info.c_str());
    }
    ~PgCluster()
    {
        if (root.empty())
            return;
        if (port != 0)
            run(std::string(kPgBin) + "/pg_ctl -D '" + data + "' -w -m fast stop");
        std::string cmd = "rm -rf '" + root + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "cleanup of %s failed\n", root.c_str());
    }
};

PgCluster *g_pg = nullptr;

/* Reads every value of r as a client would; the rows. */
long pg_read(PGresult *r)
{
    int n = PQntuples(r), cols = PQnfields(r);
    long sum = 0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < cols; j++)
            sum += PQgetvalue(r, i, j)[0] + PQgetlength(r, i, j);
    benchmark::DoNotOptimize(sum);
    return n;
}

bool pg_ready(benchmark::State &state)
{
    if (g_pg == nullptr || !g_pg->ok) {
        state.SkipWithError(g_pg ? g_pg->why.c_str() : "no cluster");
        return false;
    }
    return true;
}

void BM_PgExec(benchmark::State &state)
{
    if (!pg_ready(state))
        return;
    long rows = 0;
    for (auto _ : state) {
        PGconn *c = g_pg->connect();
        PGresult *r = PQexec(c, "SELECT id, amount, name, code, d FROM t");
        rows = PQresultStatus(r) == PGRES_TUPLES_OK ? pg_read(r) : -1;
        PQclear(r);
        PQfinish(c);
        if (rows != kRows) {
            state.SkipWithError("PostgreSQL query failed");
            break;
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PgCursor(benchmark::State &state)
{
    if (!pg_ready(state))
        return;
    long rows = 0;
    for (auto _ : state) {
        PGconn *c = g_pg->connect();
        PQclear(PQexec(c, "BEGIN"));
        PGresult *r = PQexec(c, "DECLARE c NO SCROLL CURSOR FOR SELECT id, amount, name, code, d FROM t");
        bool good = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        rows = 0;
        while (good) {
            r = PQexec(c, "FETCH 1000 FROM c");
            good = PQresultStatus(r) == PGRES_TUPLES_OK;
            long n = good ? pg_read(r) : 0;
            PQclear(r);
            if (n == 0)
                break;
            rows += n;
        }
        PQclear(PQexec(c, "CLOSE c"));
        PQclear(PQexec(c, "COMMIT"));
        PQfinish(c);
        if (!good || rows != kRows) {
            state.SkipWithError("PostgreSQL cursor failed");
            break;
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_AgentFetch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AgentFetchSendSize64K)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OciFetch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PgExec)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PgCursor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AgentPeakMemory)->Arg(100000)->Arg(kRows)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (!demo().ok || !g_agent.start()) {
        fprintf(stderr, "could not set up the demo instance or start the agent\n");
        return 1;
    }
    PgCluster pg;
    g_pg = &pg;
    if (!pg.ok)
        fprintf(stderr, "PostgreSQL benchmarks skipped: %s\n", pg.why.c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_agent.stop();
    return 0;
}
