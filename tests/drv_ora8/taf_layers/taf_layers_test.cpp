/* Tests of failover reporting through the whole engine as the set-up stacks it (failover wrappers in the
 * driver's table, the scrollable cursor layer, the worker-thread layer): a failover during a keyset-driven
 * extended fetch, whose layer runs calls of its own below, leaves the fetch whole and is reported once, to
 * the client's next reporting call; a failover during a plain call through the stack is reported on it. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "drv_ora8/o-info.h"
#include "drv_support.h"
#include "engsetup/engsetup.h"
#include "oci_support.h"
#include "ocisqlite/ocisqlite.h"
#include "records/agentopt.h"
#include "records/records.h"
#include "records/xdr_types.h"
#include "scs_support.h"
#include "util/rowstat.h"

namespace {

const EngineTable &stack()
{
    static EngineDescriptor desc = [] {
        EngineDescriptor d = {};
        Engine_Setup(&d);
        return d;
    }();
    return *desc.table;
}

std::vector<long> range(long a, long b)
{
    std::vector<long> v;
    for (long i = a; i <= b; i++)
        v.push_back(i);
    return v;
}

/* SCOTT's connection through the stack with failover reporting on, and a keyset-driven cursor of rowset 5
 * over KT (keys 1..30). */
class TafLayers : public ::testing::Test {
protected:
    TestInstance inst;
    const EngineTable &T = stack();
    uint32_t env = 0, conn = 0, c = 0;
    void SetUp() override
    {
        scrub_driver_variables();
        setenv("BRV_TAF_ENABLE", "Y", 1);
        setenv("BRV_TAF_MAX_RETRIES", "2", 1);
        setenv("BRV_TAF_RETRY_INTERVAL", "0", 1);
        AgentOpts = AgentOptions{};
        std::string script = "CREATE TABLE KT (N NUMBER(9) PRIMARY KEY, S VARCHAR2(20));";
        for (int i = 1; i <= 30; i++)
            script += "INSERT INTO KT VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) + "');";
        inst.run("SCOTT", script + "COMMIT;");
        ASSERT_NO_FATAL_FAILURE(drv_env_open(T, &env));
        ConnectInfo info = scott_connect_info(inst.scott_pw);
        ASSERT_EQ(RC_OK, T.DRV_Connect(env, &info, &conn));
        uint32_t on = 1, present = 0;
        ASSERT_EQ(RC_OK, T.DRV_SetOption(conn, ATTR_CONN_FAILOVER, &on));
        ASSERT_EQ(RC_OK, T.DRV_GetInfo(conn, ATTR_CONN_SCROLL_LAYER, &present, 4, nullptr));
        ASSERT_EQ(RC_OK, T.DRV_CursorAlloc(conn, &c));
    }
    void TearDown() override
    {
        osq_failover_disarm();
        EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
        EXPECT_EQ(RC_OK, T.DRV_Disconnect(conn));
        EXPECT_EQ(RC_OK, T.DRV_EnvClose(env));
        scrub_driver_variables();
    }
    std::string errors(uint32_t handle)
    {
        std::string out;
        EXPECT_EQ(RC_OK, drv_errors(T, handle, &out));
        return out;
    }
    void open_keyset()
    {
        uint32_t v = SCS_CT_KEYSET;
        ASSERT_EQ(RC_OK, T.DRV_SetOption(c, ATTR_CURS_CURSOR_TYPE, &v));
        v = 5;
        ASSERT_EQ(RC_OK, T.DRV_SetOption(c, ATTR_CURS_ROWSET_SIZE, &v));
        ASSERT_EQ(RC_OK, T.DRV_Prepare(c, "SELECT N, S FROM KT")) << errors(c);
        ASSERT_EQ(RC_OK, T.DRV_Execute(c)) << errors(c);
    }
    struct Fetched {
        uint32_t rc = 0;
        std::vector<long> values;
        int32_t row_count = 0;
    };
    Fetched fetch(int32_t row)
    {
        Fetched f;
        RowStatusSet *set = nullptr;
        uint32_t rows = 0;
        f.rc = T.DRV_ExtendedFetch(c, &set, row, &rows, &f.row_count, 1);
        if (set != nullptr) {
            if (set->rows != nullptr)
                f.values = scs_numbers(*set->rows);
            rowstat_Delete(&set);
        }
        return f;
    }
};

TEST_F(TafLayers, FailoverDuringAKeysetFetchLeavesTheFetchWholeAndReportsOnce)
{
    const struct {
        const char *name;
        OsqFailoverPlan plan;
        uint32_t report;
        const char *record; /* "" none */
    } cases[] = {
        {"end", plan_of(1, false), RC_FAILOVER_COMPLETED, ""},
        {"abort", plan_of(0, true), RC_FAILOVER_ABORTED, "Failover aborted."},
        {"given up", plan_of(3, false), RC_FAILOVER_ABORTED, "Failover aborted."},
    };
    ASSERT_NO_FATAL_FAILURE(open_keyset());
    Fetched f = fetch(1);
    ASSERT_EQ(RC_OK, f.rc) << errors(c);
    EXPECT_EQ(range(1, 5), f.values);
    int32_t row = 6;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        osq_failover_arm_next(k.plan);
        f = fetch(row);
        ASSERT_EQ(RC_OK, f.rc) << errors(c);
        EXPECT_EQ(range(row, row + 4), f.values);
        EXPECT_EQ(30, f.row_count);
        EXPECT_EQ("", errors(c));
        /* the client's next reporting call gets the outcome, once */
        EXPECT_EQ(k.report, T.DRV_Commit(conn));
        std::string recs = errors(conn);
        if (k.record[0] == '\0') {
            EXPECT_EQ("", recs);
        } else {
            EXPECT_NE(std::string::npos, recs.find(k.record)) << recs;
        }
        EXPECT_EQ(RC_OK, T.DRV_Commit(conn));
        row += 5;
    }
}

/* A failover inside a positioned delete (the layer compares the row's values, then deletes) leaves the
 * delete done and reports once, to the next reporting call. */
TEST_F(TafLayers, FailoverDuringAPositionedDeleteLeavesItDoneAndReportsOnce)
{
    uint32_t v = SCS_CC_VALUES;
    ASSERT_EQ(RC_OK, T.DRV_SetOption(c, ATTR_CURS_CONCURRENCY, &v));
    ASSERT_NO_FATAL_FAILURE(open_keyset());
    ASSERT_EQ(RC_OK, fetch(1).rc) << errors(c);
    osq_failover_arm_next(plan_of(1, false));
    uint16_t *statuses = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(RC_OK, T.DRV_SetPos(c, 2, 3 /* delete */, 0, &statuses, &count, nullptr, nullptr, 0)) << errors(c);
    ASSERT_EQ(1u, count);
    EXPECT_EQ(1u, statuses[0]);
    free(statuses);
    EXPECT_EQ(RC_FAILOVER_COMPLETED, T.DRV_Commit(conn));
    EXPECT_EQ("", errors(conn));
    Session other;
    ASSERT_EQ(OCI_SUCCESS, other.logon("SCOTT", inst.scott_pw, "ORCL"));
    EXPECT_EQ(29, other.count("KT"));
    EXPECT_EQ("", other.rows("SELECT N FROM KT WHERE N = 2"));
}

/* A call the layer passes straight down reports on itself, through every layer. */
TEST_F(TafLayers, PlainCallThroughTheStackReportsOnItself)
{
    ASSERT_EQ(RC_OK, T.DRV_Prepare(c, "SELECT N FROM KT")) << errors(c);
    osq_failover_arm_next(plan_of(0, false));
    EXPECT_EQ(RC_FAILOVER_COMPLETED, T.DRV_Execute(c));
    EXPECT_EQ("", errors(conn));
    EXPECT_EQ(RC_OK, T.DRV_Commit(conn));
}

}  // namespace
