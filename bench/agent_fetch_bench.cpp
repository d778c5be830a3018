/* agent_fetch_bench: 1,000,000 rows x 5 columns (INTEGER, NUMBER(10,2), VARCHAR2(30), DATE, VARCHAR2(100)) of
 * table F fetched by a client of the agent over TCP loopback in rowsets of 1,000, against the stand-in's own
 * fetch in one process and against a PostgreSQL 15 server serving the same rows to libpq, all in one run.
 *   BM_AgentFetch/<variant>/<pin>  the test client library: EnvOpen, the agent-type GetInfo, Connect,
 *                      CursorAlloc, Prepare, Execute, Fetch until a rowset comes back empty; the agent (Release
 *                      build) started through the broker program on a demo instance of ocisqlite-admin, with the
 *                      agent process pinned to one core and this client to another (pin 0, "separate") or to
 *                      the same one (pin 1, "same"); counters agent_cpu_s and client_cpu_s: the CPU time of
 *                      the agent process and of this client's thread per session;
 *                      <variant> is a row of kAgentVariants: the agent's settings for the run (the default
 *                      ones, and FetchAhead=No: no rowset read ahead while a reply is on the wire);
 *   BM_AgentFetchSendSize64K  the same (separate cores) with the setting SendSize at 65,536;
 *   BM_OciFetch        the same query through the client library in this process, OCIStmtFetch of 1,000 rows
 *                      a call into defines of the external types the agent asks for (SQLT_VCS for the
 *                      numbers and texts, SQLT_DAT): the same conversions, without the wire;
 *   BM_OciFetchBinary  the same into binary defines (SQLT_INT, SQLT_BDOUBLE, SQLT_STR, SQLT_DAT, SQLT_STR);
 *   BM_PgExec          libpq: PQexec of the query, one whole result, every value read with PQgetvalue;
 *   BM_PgCursor        libpq: DECLARE a cursor and FETCH 1000 from it until it is empty, in one transaction.
 * The PostgreSQL server is pinned to the agent's core of pin 0, its client (this thread) to the client's. The
 * cluster is a throwaway one: initdb and pg_ctl of /usr/lib/postgresql/15/bin in a temporary directory (as
 * user nobody when this runs as root), a loopback port, removed at the end. Where that server is not
 * installed the two PostgreSQL benchmarks are skipped.
 * At the end a table gives each benchmark's wall time (min / median of its runs) and the agent's speed
 * against the others: the other's time over the agent's. Targets: at least 0.6 against BM_OciFetch, at least
 * 1.3 against BM_PgExec and 1.5 against BM_PgCursor; the agent's CPU at most 0.5 s and the client's 0.25 s.
 *
 *   BM_AgentPeakMemory/N  a fresh agent per run fetches N rows (100,000 from F100K, 1,000,000 from F) as above;
 *                      counters: the agent's VmHWM after Connect (rest_MB) and after the fetch (peak_MB), from
 *                      /proc/PID/status of the agent process. Target: the peak does not grow with N. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <ctime>
#include <libpq-fe.h>
#include <map>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "bench/agent_support.h"
#include "bench/bench_oci.h"

namespace {

const int kRows = 1000000;
const int kReps = 5;
const uint16_t kRowset = 1000;
const char kQuery[] = "SELECT ID, AMOUNT, NAME, D, NOTE FROM F";
const char kQuery100K[] = "SELECT ID, AMOUNT, NAME, D, NOTE FROM F100K";
const char kPgBin[] = "/usr/lib/postgresql/15/bin";

/* The agent's settings of a run of BM_AgentFetch: a name for the report and the text of the settings file
 * (empty: the defaults). A comparison of a switch adds a row here; both run side by side in one run. */
struct AgentVariant {
    const char *name;
    const char *settings;
};
const AgentVariant kAgentVariants[] = {
    {"default", ""},
    {"no-read-ahead", "[Communications]\nFetchAhead=No\n"},
};
const int kAgentVariantCount = static_cast<int>(sizeof kAgentVariants / sizeof kAgentVariants[0]);

/* ---- table F ---- */

/* The texts of row i of F: name 32 bytes, date 32, note 128. The amount is a cent value, negative for some. */
void fetch_row_values(int i, double *amount, char *name, char *date, char *note)
{
    *amount = static_cast<double>((static_cast<long long>(i) * 7919 % 100000000) - 5000000) / 100.0;
    snprintf(name, 32, "name-%d", i);
    snprintf(date, 32, "20%02d-%02d-%02d 12:%02d:%02d", i % 30, i % 12 + 1, i % 28 + 1, i % 60, i % 59);
    int n = snprintf(note, 128, "row %d: ", i);
    while (n < 110)
        n += snprintf(note + n, static_cast<size_t>(128 - n), "abcdefghij");
    note[30 + i % 70] = '\0';
}

/* Creates F (rows rows) and F100K (its first 100,000) in the schema file; true when every step succeeded. */
bool load_fetch_table(const std::string &file, int rows)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    const char *cols = "(ID INTEGER, AMOUNT NUMBER(10,2), NAME VARCHAR2(30), D DATE, NOTE VARCHAR2(100))";
    std::string ddl = std::string("CREATE TABLE F ") + cols + "; CREATE TABLE F100K " + cols + "; BEGIN;";
    bool good = sqlite3_exec(db, ddl.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt *ins = nullptr;
    good = good &&
           sqlite3_prepare_v2(db, "INSERT INTO F VALUES (?1, ?2, ?3, ?4, ?5)", -1, &ins, nullptr) == SQLITE_OK;
    char name[32], date[32], note[128];
    double amount;
    for (int i = 0; good && i < rows; i++) {
        fetch_row_values(i, &amount, name, date, note);
        sqlite3_bind_int64(ins, 1, i);
        sqlite3_bind_double(ins, 2, amount);
        sqlite3_bind_text(ins, 3, name, -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 4, date, -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 5, note, -1, SQLITE_STATIC);
        good = sqlite3_step(ins) == SQLITE_DONE;
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    good = good && sqlite3_exec(db,
                                "INSERT INTO F100K SELECT * FROM F WHERE ID < 100000; COMMIT;"
                                " PRAGMA wal_checkpoint(TRUNCATE);",
                                nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return good;
}

bench::BenchDemo &demo()
{
    static bench::BenchDemo d(0);
    static bool loaded = [] {
        d.ok = d.ok && load_fetch_table(d.file, kRows);
        return d.ok;
    }();
    (void)loaded;
    return d;
}

/* ---- cores ---- */

/* The cores of pin 0 (client, agent on separate cores) and pin 1 (both on the client's): the two idlest this
 * process may run on when the benchmark starts. */
struct Cores {
    int client = -1, agent = -1;
    cpu_set_t all;
};

Cores &cores()
{
    static Cores c = [] {
        Cores k;
        CPU_ZERO(&k.all);
        sched_getaffinity(0, sizeof k.all, &k.all);
        bench::bench_idle_cores(&k.client, &k.agent);
        return k;
    }();
    return c;
}

/* This thread on one core while it lives; back on every core it had at the end. */
struct PinThread {
    explicit PinThread(int core)
    {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    ~PinThread() { sched_setaffinity(0, sizeof cores().all, &cores().all); }
};

double thread_cpu_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double now_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/* ---- the figures of the run ---- */

struct Figures {
    std::vector<double> wall, agent_cpu, client_cpu;
};
std::map<std::string, Figures> g_figures;
std::vector<std::string> g_order; /* names in the order they ran */

Figures &figures(const std::string &name)
{
    if (g_figures.find(name) == g_figures.end())
        g_order.push_back(name);
    return g_figures[name];
}

double min_of(std::vector<double> v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

double median_of(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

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

/* Starts agent with the settings text (empty: none) and its process on core (-1: anywhere). */
bool start_agent(bench::BenchAgent *agent, const char *settings, int core)
{
    std::string ini;
    if (settings[0] != '\0') {
        ini = demo().root + "/brv-bench.ini";
        FILE *f = fopen(ini.c_str(), "w");
        if (f == nullptr)
            return false;
        fputs(settings, f);
        fclose(f);
        setenv("BRVCONFIG", ini.c_str(), 1);
    }
    std::string cpu = std::to_string(core);
    bool started = agent->start(core >= 0 ? cpu.c_str() : nullptr);
    if (!ini.empty())
        unsetenv("BRVCONFIG");
    return started;
}

/* The timed fetches of one agent, the figures under name. */
void agent_runs(benchmark::State &state, const std::string &name, const char *settings, bool same_core)
{
    if (!demo().ok) {
        state.SkipWithError("demo instance set-up failed");
        return;
    }
    bench::BenchAgent agent;
    if (!start_agent(&agent, settings, same_core ? cores().client : cores().agent)) {
        state.SkipWithError("agent did not start");
        return;
    }
    PinThread pin(cores().client);
    Figures &fig = figures(name);
    std::string error;
    long rows = 0;
    double agent_total = 0, client_total = 0;
    for (auto _ : state) {
        double a0 = bench::bench_cpu_s(agent.agent), c0 = thread_cpu_s(), t0 = now_s();
        rows = agent_fetch(agent.port, kQuery, &error);
        double t1 = now_s(), c1 = thread_cpu_s(), a1 = bench::bench_cpu_s(agent.agent);
        if (rows != kRows) {
            state.SkipWithError(error.empty() ? "wrong row count" : error.c_str());
            break;
        }
        fig.wall.push_back(t1 - t0);
        fig.agent_cpu.push_back(a1 - a0);
        fig.client_cpu.push_back(c1 - c0);
        agent_total += a1 - a0;
        client_total += c1 - c0;
    }
    state.counters["agent_cpu_s"] = benchmark::Counter(agent_total, benchmark::Counter::kAvgIterations);
    state.counters["client_cpu_s"] = benchmark::Counter(client_total, benchmark::Counter::kAvgIterations);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

/* range(0): the row of kAgentVariants; range(1): 0 separate cores, 1 the same core. */
void BM_AgentFetch(benchmark::State &state)
{
    const AgentVariant &v = kAgentVariants[state.range(0)];
    bool same = state.range(1) != 0;
    state.SetLabel(std::string(v.name) + (same ? ", same core" : ", separate cores"));
    agent_runs(state, std::string("agent ") + v.name + (same ? ", same core" : ", separate cores"), v.settings,
               same);
}

/* The same with the agent's connections writing fragments of 65,536 bytes (setting SendSize) in place of
 * the default 4,000: the share of the time that goes to one send per fragment. */
void BM_AgentFetchSendSize64K(benchmark::State &state)
{
    agent_runs(state, "agent SendSize=65536, separate cores", "[Communications]\nSendSize=65536\n", false);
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

/* The defines of one fetch: position, buffer, element size, external type. */
struct OciDefineSpec {
    void *buf;
    sb4 size;
    ub2 dty;
};

long oci_fetch_with(bench::OciSession &b, const OciDefineSpec (&spec)[5])
{
    static sb2 ind[5][kRowset];
    static ub2 len[5][kRowset];
    OCIStmt *st = b.st;
    OCIError *err = b.err;
    OCIStmtPrepare(st, err, (const OraText *)kQuery, sizeof kQuery - 1, OCI_NTV_SYNTAX, OCI_DEFAULT);
    if (OCIStmtExecute(b.svc, st, err, 0, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS)
        return -1;
    OCIDefine *d[5] = {};
    for (ub4 c = 0; c < 5; c++)
        OCIDefineByPos(st, &d[c], err, c + 1, spec[c].buf, spec[c].size, spec[c].dty, ind[c], len[c], nullptr,
                       OCI_DEFAULT);
    ub4 before = 0, after = 0;
    long sum = 0;
    sword rc;
    do {
        rc = OCIStmtFetch(st, err, kRowset, OCI_FETCH_NEXT, OCI_DEFAULT);
        OCIAttrGet(st, OCI_HTYPE_STMT, &after, nullptr, OCI_ATTR_ROW_COUNT, err);
        for (ub4 i = 0; i < after - before; i++)
            sum += len[0][i] + len[1][i] + len[2][i] + len[3][i] + len[4][i];
        before = after;
    } while (rc == OCI_SUCCESS);
    benchmark::DoNotOptimize(sum);
    return rc == OCI_NO_DATA ? static_cast<long>(after) : -1;
}

/* The external types the agent defines for F's columns: counted text of the declared sizes (a NUMBER of
 * precision p as p + 2 characters, INTEGER as NUMBER(38)) and the seven-byte date. */
long oci_fetch_agent_types(bench::OciSession &b)
{
    static char id[kRowset][42], amount[kRowset][14], name[kRowset][32], note[kRowset][102];
    static ub1 date[kRowset][7];
    const OciDefineSpec spec[5] = {{id, 42, SQLT_VCS},
                                   {amount, 14, SQLT_VCS},
                                   {name, 32, SQLT_VCS},
                                   {date, 7, SQLT_DAT},
                                   {note, 102, SQLT_VCS}};
    return oci_fetch_with(b, spec);
}

long oci_fetch_binary(bench::OciSession &b)
{
    static sb8 id[kRowset];
    static double amount[kRowset];
    static char name[kRowset][31], note[kRowset][101];
    static ub1 date[kRowset][7];
    const OciDefineSpec spec[5] = {{id, 8, SQLT_INT},
                                   {amount, 8, SQLT_BDOUBLE},
                                   {name, 31, SQLT_STR},
                                   {date, 7, SQLT_DAT},
                                   {note, 101, SQLT_STR}};
    return oci_fetch_with(b, spec);
}

void oci_runs(benchmark::State &state, const char *name, long (*fetch)(bench::OciSession &))
{
    if (!demo().ok) {
        state.SkipWithError("demo instance set-up failed");
        return;
    }
    PinThread pin(cores().client);
    Figures &fig = figures(name);
    long rows = 0;
    for (auto _ : state) {
        double t0 = now_s(), c0 = thread_cpu_s();
        bench::OciSession b("DEMO", demo().password);
        if (!b.ok || (rows = fetch(b)) != kRows) {
            state.SkipWithError("stand-in fetch failed");
            break;
        }
        fig.wall.push_back(now_s() - t0);
        fig.client_cpu.push_back(thread_cpu_s() - c0);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_OciFetch(benchmark::State &state)
{
    oci_runs(state, "stand-in in one process", oci_fetch_agent_types);
}

void BM_OciFetchBinary(benchmark::State &state)
{
    oci_runs(state, "stand-in in one process, binary defines", oci_fetch_binary);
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
    /* The server's processes on core (their children inherit it). */
    explicit PgCluster(int core)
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
        std::string pin = core >= 0 ? "/usr/bin/taskset -c " + std::to_string(core) + " " : "";
        ok = run(initdb + " -D '" + data + "' -U bench -A trust -E UTF8 --no-sync --locale=C") &&
             run(pin + std::string(kPgBin) + "/pg_ctl -D '" + data + "' -w -l '" + root + "/server.log' -o \"-p " +
                 p + " -k '" + root + "' -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off\" start");
        if (!ok)
            return;
        PGconn *c = connect();
        PGresult *r = PQexec(c,
                             "CREATE TABLE f (id integer, amount numeric(10,2), name varchar(30), d timestamp(0),"
                             " note varchar(100));"
                             "INSERT INTO f SELECT i, ((i::bigint * 7919) % 100000000 - 5000000) / 100.0,"
                             " 'name-' || i,"
                             " make_timestamp(2000 + i % 30, i % 12 + 1, i % 28 + 1, 12, i % 60, i % 59),"
                             " left('row ' || i || ': ' || repeat('abcdefghij', 11), 30 + i % 70)"
                             " FROM generate_series(0, 999999) AS s(i)");
        ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        r = PQexec(c, "VACUUM ANALYZE f");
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

/* One whole result of the query; the rows, -1 on failure. */
long pg_exec_once()
{
    PGconn *c = g_pg->connect();
    PGresult *r = PQexec(c, "SELECT id, amount, name, d, note FROM f");
    long rows = PQresultStatus(r) == PGRES_TUPLES_OK ? pg_read(r) : -1;
    PQclear(r);
    PQfinish(c);
    return rows;
}

/* The query through a cursor, 1,000 rows a FETCH; the rows, -1 on failure. */
long pg_cursor_once()
{
    PGconn *c = g_pg->connect();
    PQclear(PQexec(c, "BEGIN"));
    PGresult *r = PQexec(c, "DECLARE c NO SCROLL CURSOR FOR SELECT id, amount, name, d, note FROM f");
    bool good = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    long rows = 0;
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
    return good ? rows : -1;
}

void pg_runs(benchmark::State &state, const char *name, long (*once)())
{
    if (!pg_ready(state))
        return;
    PinThread pin(cores().client);
    Figures &fig = figures(name);
    long rows = 0;
    for (auto _ : state) {
        double t0 = now_s(), c0 = thread_cpu_s();
        rows = once();
        if (rows != kRows) {
            state.SkipWithError("PostgreSQL query failed");
            break;
        }
        fig.wall.push_back(now_s() - t0);
        fig.client_cpu.push_back(thread_cpu_s() - c0);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PgExec(benchmark::State &state)
{
    pg_runs(state, "PostgreSQL whole result", pg_exec_once);
}

void BM_PgCursor(benchmark::State &state)
{
    pg_runs(state, "PostgreSQL 1,000-row cursor", pg_cursor_once);
}

BENCHMARK(BM_AgentFetch)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kAgentVariantCount - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kReps)
    ->UseRealTime();
BENCHMARK(BM_AgentFetchSendSize64K)->Unit(benchmark::kMillisecond)->Iterations(kReps)->UseRealTime();
BENCHMARK(BM_OciFetch)->Unit(benchmark::kMillisecond)->Iterations(kReps)->UseRealTime();
BENCHMARK(BM_OciFetchBinary)->Unit(benchmark::kMillisecond)->Iterations(kReps)->UseRealTime();
BENCHMARK(BM_PgExec)->Unit(benchmark::kMillisecond)->Iterations(kReps)->UseRealTime();
BENCHMARK(BM_PgCursor)->Unit(benchmark::kMillisecond)->Iterations(kReps)->UseRealTime();
BENCHMARK(BM_AgentPeakMemory)->Arg(100000)->Arg(kRows)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

/* The table of the run: each benchmark's times and the agent runs' speed against the others. */
void print_figures()
{
    printf("\nfetch of %d rows x 5 columns, rowsets of %u; client on core %d, agent on core %d (separate)\n", kRows,
           kRowset, cores().client, cores().agent);
    printf("%-44s %17s %17s %17s\n", "", "wall s min/med", "agent CPU s", "client CPU s");
    for (const std::string &name : g_order) {
        const Figures &f = g_figures[name];
        if (f.wall.empty())
            continue;
        printf("%-44s %8.3f /%7.3f", name.c_str(), min_of(f.wall), median_of(f.wall));
        if (!f.agent_cpu.empty())
            printf(" %8.3f /%7.3f", min_of(f.agent_cpu), median_of(f.agent_cpu));
        else
            printf(" %17s", "");
        printf(" %8.3f /%7.3f\n", min_of(f.client_cpu), median_of(f.client_cpu));
    }
    const char *floors[] = {"stand-in in one process", "PostgreSQL whole result", "PostgreSQL 1,000-row cursor"};
    const double targets[] = {0.6, 1.3, 1.5};
    printf("\nthe agent's speed against (the other's time / the agent's; min / median) [target]\n");
    for (const std::string &name : g_order) {
        const Figures &a = g_figures[name];
        if (a.agent_cpu.empty() || a.wall.empty())
            continue;
        for (int k = 0; k < 3; k++) {
            auto it = g_figures.find(floors[k]);
            if (it == g_figures.end() || it->second.wall.empty())
                continue;
            const Figures &o = it->second;
            printf("  %-42s vs %-28s %6.2f / %5.2f  [%.1f]\n", name.c_str(), floors[k], min_of(o.wall) / min_of(a.wall),
                   median_of(o.wall) / median_of(a.wall), targets[k]);
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (!demo().ok) {
        fprintf(stderr, "could not set up the demo instance\n");
        return 1;
    }
    PgCluster pg(cores().agent);
    g_pg = &pg;
    if (!pg.ok)
        fprintf(stderr, "PostgreSQL benchmarks skipped: %s\n", pg.why.c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_figures();
    return 0;
}
