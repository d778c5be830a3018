/* Tests of failover reporting through the driver's wrapped table on the stand-in: the outcome of each kind
 * of failover in the result of the call and in the connection's list, reporting switched off, events met
 * while a failover is still under way, the callback's log lines, the pause between retries, the gate that
 * holds a second call during a failover, and the gate's release being safe to repeat. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "drv_ora8/db-private.h"
#include "drv_ora8/o-engine.h"
#include "drv_ora8/o-info.h"
#include "drv_ora8/o-taf.h"
#include "drv_support.h"
#include "oci_support.h"
#include "ocisqlite/ocisqlite.h"
#include "records/agentopt.h"
#include "records/xdr_types.h"
#include "util/handle.h"
#include "util/log.h"

namespace {

/* The driver's table with the failover wrappers written into it (a copy: the driver's own stays plain for
 * the other tests of this program). */
const EngineTable &taf_table()
{
    static EngineTable table;
    static bool installed = [] {
        table = ORA_EngineTable;
        EngineDescriptor d = {ENGINE_VERSION, &table};
        TAF_Install(&d);
        return true;
    }();
    (void)installed;
    return table;
}

/* Every line logged while it lives, with its level. */
struct LevelLog {
    static std::mutex mu;
    static std::vector<std::pair<int, std::string>> lines;
    LogSink *sink;
    LevelLog()
    {
        std::lock_guard<std::mutex> lk(mu);
        lines.clear();
        sink = log_open_callback(emit, nullptr, LOGL_DEBUG, ~0u, 0);
    }
    ~LevelLog() { log_close(sink); }
    static void emit(LogSink *, int32_t level, const char *line)
    {
        std::lock_guard<std::mutex> lk(mu);
        lines.emplace_back(level, line);
    }
    /* the level of the first line holding text, -1 when none does */
    int level_of(const std::string &text) const
    {
        std::lock_guard<std::mutex> lk(mu);
        for (const auto &l : lines)
            if (l.second.find(text) != std::string::npos)
                return l.first;
        return -1;
    }
};
std::mutex LevelLog::mu;
std::vector<std::pair<int, std::string>> LevelLog::lines;

std::vector<uint32_t> g_pauses; /* pauses asked for through the seam */
void record_pause(uint32_t ms)
{
    g_pauses.push_back(ms);
}

/* SCOTT's connection through the wrapped table, failover reporting enabled with 2 retries and no pause,
 * and switched on for the connection; table T holds 1..3. */
class TafReport : public ::testing::Test {
protected:
    TestInstance inst;
    const EngineTable &T = taf_table();
    uint32_t env = 0, conn = 0;
    virtual void settings()
    {
        setenv("BRV_TAF_ENABLE", "Y", 1);
        setenv("BRV_TAF_MAX_RETRIES", "2", 1);
        setenv("BRV_TAF_RETRY_INTERVAL", "0", 1);
    }
    void SetUp() override
    {
        scrub_driver_variables();
        settings();
        AgentOpts = AgentOptions{};
        inst.run("SCOTT", "CREATE TABLE T (N NUMBER(5)); INSERT INTO T VALUES (1); INSERT INTO T VALUES (2);"
                          "INSERT INTO T VALUES (3);");
        ASSERT_NO_FATAL_FAILURE(drv_env_open(T, &env));
        ConnectInfo info = scott_connect_info(inst.scott_pw);
        ASSERT_EQ(RC_OK, T.DRV_Connect(env, &info, &conn));
        ASSERT_EQ(RC_OK, reporting(1));
    }
    void TearDown() override
    {
        osq_failover_disarm();
        TAF_Pause = nullptr;
        if (conn) {
            EXPECT_EQ(RC_OK, T.DRV_Disconnect(conn));
        }
        EXPECT_EQ(RC_OK, T.DRV_EnvClose(env));
        scrub_driver_variables();
    }
    uint32_t reporting(uint32_t on) { return T.DRV_SetOption(conn, ATTR_CONN_FAILOVER, &on); }
    ConnRecord *rec() { return static_cast<ConnRecord *>(HT_Lookup(&ConnMap, conn)); }
    DB_Conn *db() { return rec()->db; }
    std::string errors(uint32_t handle)
    {
        std::string out;
        EXPECT_EQ(RC_OK, drv_errors(T, handle, &out));
        return out;
    }
    uint32_t prepared(const char *sql)
    {
        uint32_t c = 0;
        EXPECT_EQ(RC_OK, T.DRV_CursorAlloc(conn, &c));
        EXPECT_EQ(RC_OK, T.DRV_Prepare(c, sql)) << errors(c);
        return c;
    }
    /* an execute that the armed plan interrupts; the cursor's errors into *cursor_errors when given */
    uint32_t interrupted_execute(const OsqFailoverPlan &p, std::string *cursor_errors = nullptr)
    {
        uint32_t c = prepared("SELECT N FROM T");
        osq_failover_arm_next(p);
        uint32_t rc = T.DRV_Execute(c);
        std::string e = errors(c);
        if (cursor_errors)
            *cursor_errors = e;
        EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
        return rc;
    }
    /* the callback as OCI calls it for this connection */
    int32_t event(uint32_t ev, uint32_t type = 2)
    {
        return TAF_FailoverCallback(db()->svchp, db()->envhp, db(), type, ev);
    }
    /* waits (bounded) until n calls wait at the connection's gate */
    bool gate_waiters(uint32_t n)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (TAF_GateWaiters(db()) != n) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::yield();
        }
        return true;
    }
};

/* The result a call that failed on its own gives without failover reporting. */
uint32_t own_failure_code()
{
    return RC_GENERAL_ERROR;
}

TEST_F(TafReport, OutcomeOfEachFailoverIsReportedOnceInTheCallsResult)
{
    struct Case {
        const char *name;
        OsqFailoverPlan plan;
        uint32_t rc;             /* 0: the call's own failure code */
        const char *conn_record; /* "" none */
        std::vector<const char *> log;
    } cases[] = {
        {"end", plan_of(0, false), RC_FAILOVER_COMPLETED, "",
         {"Failover OCI_FO_BEGIN event. [Type = SESSION]", "Failover OCI_FO_END event."}},
        {"two retries", plan_of(2, false), RC_FAILOVER_COMPLETED, "",
         {"Failover OCI_FO_ERROR event.", "Failover OCI_FO_END event."}},
        {"re-authentication", plan_of(0, false, 0, true, 4), RC_FAILOVER_COMPLETED, "",
         {"Failover OCI_FO_BEGIN event. [Type = SELECT]", "Failover OCI_FO_REAUTH event."}},
        {"abort", plan_of(1, true), RC_FAILOVER_ABORTED, "Failover aborted.",
         {"Failover OCI_FO_ABORT event."}},
        {"third error exceeds 2 retries", plan_of(3, false), RC_FAILOVER_ABORTED, "Failover aborted.",
         {"Failover - max. number of tries exceeded.", "Failover OCI_FO_ABORT event."}},
        {"own failure after end", plan_of(0, false, 25408), 0, "Failover completed.", {}},
        {"own failure after abort", plan_of(0, true, 25408), 0, "Failover aborted.", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LevelLog log;
        std::string cursor_errors;
        uint32_t rc = interrupted_execute(c.plan, &cursor_errors);
        EXPECT_EQ(c.rc != 0 ? c.rc : own_failure_code(), rc);
        std::string conn_errors = errors(conn);
        if (c.conn_record[0] == '\0') {
            EXPECT_EQ("", conn_errors);
        } else {
            EXPECT_NE(std::string::npos, conn_errors.find(c.conn_record)) << conn_errors;
        }
        if (c.rc == 0) {
            EXPECT_NE(std::string::npos, cursor_errors.find("ORA-25408")) << cursor_errors;
        }
        for (const char *line : c.log)
            EXPECT_EQ(LOGL_INFO, log.level_of(line)) << line;
        /* reported once: the next call has nothing to add */
        EXPECT_EQ(RC_OK, T.DRV_Commit(conn));
        EXPECT_EQ("", errors(conn));
    }
}

TEST_F(TafReport, TypeNamesOfTheBeginLine)
{
    const struct {
        unsigned type;
        const char *line;
    } cases[] = {
        {1, "[Type = NONE]"}, {2, "[Type = SESSION]"}, {4, "[Type = SELECT]"}, {8, "[Type = TRANSACTION]"},
        {3, "[Type = UNKNOWN]"},
    };
    for (const auto &c : cases) {
        LevelLog log;
        EXPECT_EQ(0, event(TAF_EV_BEGIN, c.type));
        EXPECT_EQ(0, event(TAF_EV_END));
        EXPECT_EQ(LOGL_INFO, log.level_of(std::string("Failover OCI_FO_BEGIN event. ") + c.line)) << c.line;
        EXPECT_EQ(RC_FAILOVER_COMPLETED, T.DRV_Commit(conn));
    }
}

TEST_F(TafReport, WithoutTheConnectionsOptionResultsPassUnchanged)
{
    ASSERT_EQ(RC_OK, reporting(0));
    EXPECT_EQ(RC_OK, interrupted_execute(plan_of(1, false)));
    EXPECT_EQ(RC_OK, interrupted_execute(plan_of(0, true)));
    EXPECT_EQ(own_failure_code(), interrupted_execute(plan_of(0, false, 25408)));
    EXPECT_EQ("", errors(conn));
    EXPECT_EQ(RC_OK, T.DRV_Commit(conn));
}

class TafDisabled : public TafReport {
protected:
    void settings() override { setenv("BRV_TAF_MAX_RETRIES", "2", 1); }
};

TEST_F(TafDisabled, WithoutTheSettingNoCallbackIsRegisteredAndResultsPassUnchanged)
{
    EXPECT_EQ(0u, rec()->taf_enabled);
    EXPECT_EQ(0u, rec()->taf_max_retries); /* read only with failover enabled */
    OCIFocbkStruct fo = {};
    ASSERT_EQ(OCI_SUCCESS, OCIAttrGet(db()->srvhp, OCI_HTYPE_SERVER, &fo, nullptr, OCI_ATTR_FOCBK, db()->err->errhp));
    EXPECT_EQ(nullptr, fo.callback_function);
    EXPECT_EQ(RC_OK, interrupted_execute(plan_of(0, false)));
    EXPECT_EQ(RC_OK, interrupted_execute(plan_of(0, true)));
    EXPECT_EQ("", errors(conn));
    /* the callback called all the same: nothing reported where reporting is not enabled */
    EXPECT_EQ(0, event(TAF_EV_BEGIN));
    EXPECT_EQ(0, event(TAF_EV_END));
    EXPECT_EQ(RC_OK, T.DRV_Commit(conn));
}

/* A reporting call that meets a failover still under way (the gate open all the same) or a lone
 * re-authentication gets 15 and the level-3 line; an event of no known kind changes nothing. */
TEST_F(TafReport, EventsOfAFailoverUnderWayGiveFifteen)
{
    const struct {
        const char *name;
        std::vector<uint32_t> events;
        bool force_open;
    } cases[] = {
        {"re-authentication", {TAF_EV_REAUTH}, false},
        {"begin", {TAF_EV_BEGIN}, true},
        {"error", {TAF_EV_BEGIN, TAF_EV_ERROR}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LevelLog log;
        for (uint32_t ev : c.events)
            event(ev);
        if (c.force_open) {
            pthread_mutex_lock(&db()->taf_gate.lock);
            db()->taf_gate.closed = 0;
            pthread_mutex_unlock(&db()->taf_gate.lock);
        }
        EXPECT_EQ(RC_GENERAL_ERROR, T.DRV_Commit(conn));
        EXPECT_EQ(LOGL_ERROR, log.level_of("TAF_GetCompletionState: Unexpected failover state."));
        EXPECT_NE("", errors(conn));
        EXPECT_EQ(RC_OK, T.DRV_Commit(conn));
    }
    LevelLog log;
    EXPECT_EQ(0, event(32));
    EXPECT_EQ(LOGL_WARNING, log.level_of("Unknown failover event, 32"));
    EXPECT_EQ(RC_OK, T.DRV_Commit(conn));

    DB_Conn odd{};
    odd.taf_event = 64;
    EXPECT_EQ(RC_GENERAL_ERROR, TAF_GetCompletionState(&odd));
    EXPECT_EQ(LOGL_ERROR, log.level_of("db_TAF_CheckCompletionState: Unknown failover state."));
}

TEST_F(TafReport, MissingHandlesAreLoggedAndAnsweredZero)
{
    LevelLog log;
    EXPECT_EQ(0, TAF_FailoverCallback(nullptr, db()->envhp, db(), 2, TAF_EV_BEGIN));
    EXPECT_EQ(0, TAF_FailoverCallback(db()->svchp, nullptr, db(), 2, TAF_EV_BEGIN));
    EXPECT_EQ(0, TAF_FailoverCallback(db()->svchp, db()->envhp, nullptr, 2, TAF_EV_BEGIN));
    EXPECT_EQ(LOGL_ERROR, log.level_of("Failover callback: NULL pointer received."));
    EXPECT_EQ(RC_OK, T.DRV_Commit(conn)); /* nothing recorded */
}

TEST_F(TafReport, RetriesPauseForTheIntervalAndAnIntervalOfZeroNotAtAll)
{
    TAF_Pause = record_pause;
    const struct {
        uint32_t interval;
        std::vector<uint32_t> pauses;
    } cases[] = {{0, {}}, {7, {7000, 7000}}, {3600, {3600000, 3600000}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.interval);
        g_pauses.clear();
        rec()->taf_retry_interval = c.interval;
        EXPECT_EQ(0, event(TAF_EV_BEGIN));
        EXPECT_EQ(TAF_FO_RETRY, event(TAF_EV_ERROR));
        EXPECT_EQ(TAF_FO_RETRY, event(TAF_EV_ERROR));
        EXPECT_EQ(0, event(TAF_EV_ERROR)); /* the third exceeds 2: given up, no pause */
        EXPECT_EQ(c.pauses, g_pauses);
        EXPECT_EQ(RC_FAILOVER_ABORTED, T.DRV_Commit(conn));
        errors(conn);
    }
}

/* A second call on the connection while a failover runs waits at the gate until the end event. Once the
 * gate opens, the interrupted call and the waiting one both come to report: whichever reads the event first
 * takes the one report, the other answers its own result. */
TEST_F(TafReport, SecondCallDuringAFailoverWaitsAtTheGate)
{
    uint32_t c = prepared("SELECT N FROM T");
    OsqFailoverPlan p = plan_of(0, false);
    p.hold = true;
    osq_failover_arm_next(p);
    std::atomic<uint32_t> first_rc{999};
    std::thread first([&] { first_rc = T.DRV_Execute(c); });
    ASSERT_TRUE(osq_failover_wait_held(20000));
    std::atomic<bool> second_done{false};
    std::atomic<uint32_t> second_rc{999};
    std::thread second([&] {
        char text[64] = {};
        uint16_t len = 0;
        second_rc = T.DRV_NativeSql(conn, "SELECT 1 FROM DUAL", text, sizeof text, &len);
        second_done = true;
    });
    EXPECT_TRUE(gate_waiters(1));
    EXPECT_FALSE(second_done.load());
    osq_failover_release();
    second.join();
    first.join();
    std::multiset<uint32_t> answers = {first_rc.load(), second_rc.load()};
    EXPECT_EQ((std::multiset<uint32_t>{RC_OK, RC_FAILOVER_COMPLETED}), answers);
    EXPECT_EQ(0u, TAF_GateWaiters(db()));
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
}

/* An error event that gives up opens the gate; the abort event after it must not open it a second time
 * (the next failover's gate still holds calls), and the report is made once. */
TEST_F(TafReport, GivingUpThenAbortOpensTheGateOnce)
{
    EXPECT_EQ(0, event(TAF_EV_BEGIN));
    EXPECT_EQ(TAF_FO_RETRY, event(TAF_EV_ERROR));
    EXPECT_EQ(TAF_FO_RETRY, event(TAF_EV_ERROR));
    EXPECT_EQ(0, event(TAF_EV_ERROR));
    EXPECT_EQ(0, event(TAF_EV_ABORT));
    EXPECT_EQ(RC_FAILOVER_ABORTED, T.DRV_Commit(conn));
    EXPECT_NE(std::string::npos, errors(conn).find("Failover aborted."));
    EXPECT_EQ(RC_OK, T.DRV_Commit(conn));

    EXPECT_EQ(0, event(TAF_EV_BEGIN));
    std::atomic<uint32_t> rc{999};
    std::thread waiting([&] { rc = T.DRV_Commit(conn); });
    EXPECT_TRUE(gate_waiters(1));
    EXPECT_EQ(999u, rc.load());
    EXPECT_EQ(0, event(TAF_EV_END));
    waiting.join();
    EXPECT_EQ(RC_FAILOVER_COMPLETED, rc.load());
}

}  // namespace
