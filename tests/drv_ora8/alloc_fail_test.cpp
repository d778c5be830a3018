/* Allocation failures of the OCI stand-in walked through whole driver paths: every allocation of a logon, of
 * a prepare-bind-execute-fetch and of a catalog call is failed in turn. Each run answers a clear error or
 * succeeds where the driver did without that allocation, never crashes (the sanitizers watch), and leaves no
 * handle behind: the stand-in's live handles are back to their count once the run's handles are freed. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "curs_support.h"
#include "drv_ora8/o-engine.h"
#include "drv_ora8/o-info.h"
#include "drv_support.h"
#include "ocisqlite/ocisqlite.h"
#include "records/agentopt.h"
#include "records/xdr_types.h"
#include "util/shutdown.h"

namespace {

const EngineTable &T = ORA_EngineTable;

void drop_errors(uint32_t handle)
{
    ErrorAnswer a{};
    if (T.DRV_GetErrors(handle, &a) != RC_OK)
        return;
    for (uint32_t i = 0; i < a.count; i++)
        free(a.texts[i]);
    free(a.texts);
}

class AllocFail : public ::testing::Test {
protected:
    TestInstance inst;
    uint32_t env = 0;
    void SetUp() override
    {
        scrub_driver_variables();
        AgentOpts = AgentOptions{};
        inst.run("SCOTT", "CREATE TABLE T (N NUMBER(5), S VARCHAR2(20));"
                          "INSERT INTO T VALUES (1, 'one'); INSERT INTO T VALUES (2, 'two');");
        ASSERT_NO_FATAL_FAILURE(drv_env_open(T, &env));
    }
    void TearDown() override
    {
        osq_fail_allocation_at(0);
        agent_exit_hook.store(nullptr);
        EXPECT_EQ(RC_OK, T.DRV_EnvClose(env));
        AgentOpts = AgentOptions{};
    }
    uint32_t connect(uint32_t *conn)
    {
        ConnectInfo info = scott_connect_info(inst.scott_pw, "client");
        return T.DRV_Connect(env, &info, conn);
    }

    /* Fetches table T's two rows on cursor c: the fetch's result, RC_GENERAL_ERROR when another number of
     * rows came. */
    uint32_t fetch_both_rows(uint32_t c)
    {
        Dataset ds{};
        uint32_t rc = T.DRV_Fetch(c, 10, &ds);
        if (rc == RC_OK && ds.nrows != 2)
            rc = RC_GENERAL_ERROR;
        Dataset_Free(&ds);
        return rc;
    }

    /* Hands cursor c one row of parameters: a single integer 1. The result of the set. */
    uint32_t set_param_one(uint32_t c)
    {
        Dataset *ps = make_dataset({{CT_LONG, 0}}, 1);
        ps->nrows = 1;
        int32_t one = 1;
        memcpy(ps->cols[0].data, &one, 4);
        ps->cols[0].ind[0] = IND_VALUE;
        return T.DRV_SetParams(c, ps);
    }

    /* Runs path once to count its allocations, then once per allocation with that one failed. path returns
     * the result of the step that met the failure (or 0) and frees everything it made. */
    void walk(const char *what, const std::function<uint32_t()> &path)
    {
        size_t live = osq_live_handles();
        osq_fail_allocation_at(0);
        ASSERT_EQ(RC_OK, path()) << what << ": the path itself fails";
        unsigned long total = osq_allocations();
        ASSERT_GT(total, 0u) << what;
        ASSERT_EQ(live, osq_live_handles()) << what << ": the path leaves handles behind";
        for (unsigned long n = 1; n <= total; n++) {
            SCOPED_TRACE(std::string(what) + ", allocation " + std::to_string(n) + " of " + std::to_string(total));
            osq_fail_allocation_at(n);
            uint32_t rc = path();
            osq_fail_allocation_at(0);
            EXPECT_NE(rc, RC_OK) << "a failed allocation went unnoticed";
            EXPECT_EQ(live, osq_live_handles()) << "a half-built handle stayed";
            drop_errors(env);
        }
        osq_fail_allocation_at(0);
        EXPECT_EQ(RC_OK, path()) << what << ": the path no longer runs after the walk";
    }
};

TEST_F(AllocFail, LogonAnswersAnErrorAndLeavesNothing)
{
    walk("logon", [&]() -> uint32_t {
        uint32_t conn = 0;
        uint32_t rc = connect(&conn);
        if (rc == RC_OK) {
            EXPECT_EQ(RC_OK, T.DRV_Disconnect(conn));
        }
        return rc;
    });
}

TEST_F(AllocFail, PrepareBindExecuteFetchAnswersAnErrorAndLeavesNothing)
{
    uint32_t conn = 0;
    ASSERT_EQ(RC_OK, connect(&conn));
    walk("prepare-bind-execute-fetch", [&]() -> uint32_t {
        uint32_t c = 0;
        uint32_t rc = T.DRV_CursorAlloc(conn, &c);
        if (rc != RC_OK)
            return rc;
        rc = T.DRV_Prepare(c, "SELECT N, S FROM T WHERE N >= ?");
        if (rc == RC_OK)
            rc = set_param_one(c);
        if (rc == RC_OK)
            rc = T.DRV_Execute(c);
        if (rc == RC_OK)
            rc = fetch_both_rows(c);
        drop_errors(c);
        EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
        return rc;
    });
    drop_errors(conn);
    EXPECT_EQ(RC_OK, T.DRV_Disconnect(conn));
}

TEST_F(AllocFail, CatalogCallAnswersAnErrorAndLeavesNothing)
{
    uint32_t conn = 0;
    ASSERT_EQ(RC_OK, connect(&conn));
    walk("catalog call", [&]() -> uint32_t {
        uint32_t c = 0;
        uint32_t rc = T.DRV_CursorAlloc(conn, &c);
        if (rc != RC_OK)
            return rc;
        char table[] = "T";
        ColumnsNames names{nullptr, nullptr, table, nullptr};
        rc = T.DRV_DDColumns(c, &names);
        if (rc == RC_OK)
            rc = fetch_both_rows(c);
        drop_errors(c);
        EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
        return rc;
    });
    drop_errors(conn);
    EXPECT_EQ(RC_OK, T.DRV_Disconnect(conn));
}

TEST_F(AllocFail, ProcedureCallsAnswerAnErrorAndLeaveNothing)
{
    inst.run("SCOTT", "CREATE PROCEDURE ROWS_OF(A IN NUMBER, C OUT SYS_REFCURSOR) IS BEGIN\n"
                      "  OPEN C FOR SELECT N, S FROM T WHERE N >= A ORDER BY N;\nEND;\n/\n"
                      "CREATE PROCEDURE TWICE(A IN NUMBER, B OUT NUMBER) IS BEGIN B := A * 2; END;\n/\n");
    uint32_t conn = 0;
    ASSERT_EQ(RC_OK, connect(&conn));
    walk("procedure calls", [&]() -> uint32_t {
        uint32_t c = 0;
        uint32_t rc = T.DRV_CursorAlloc(conn, &c);
        if (rc != RC_OK)
            return rc;
        const char *calls[] = {"{call ROWS_OF(?)}", "{call TWICE(?, ?)}"};
        for (const char *call : calls) {
            if (rc == RC_OK)
                rc = T.DRV_Prepare(c, call);
            if (rc == RC_OK)
                rc = set_param_one(c);
            ParamDesc d[2] = {{4, CT_LONG, 10, 0, 1}, {4, CT_LONG, 10, 0, 4}};
            if (rc == RC_OK)
                rc = T.DRV_SetParamDescs(c, 2, d);
            uint32_t want = call == calls[0] ? RC_OK : RC_HAS_OUTPUT_PARAMETERS;
            if (rc == RC_OK) {
                rc = T.DRV_Execute(c);
                rc = rc == want ? RC_OK : (rc == RC_OK ? RC_GENERAL_ERROR : rc);
            }
            if (rc == RC_OK && call == calls[0])
                rc = fetch_both_rows(c);
            if (rc == RC_OK && call == calls[1]) {
                Dataset ds{};
                rc = T.DRV_Fetch(c, 0, &ds);
                if (rc == RC_OK && ds.nrows != 1)
                    rc = RC_GENERAL_ERROR;
                Dataset_Free(&ds);
            }
        }
        drop_errors(c);
        EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
        return rc;
    });
    drop_errors(conn);
    EXPECT_EQ(RC_OK, T.DRV_Disconnect(conn));
}

} // namespace
