/* The read-ahead of a forward-only cursor's next rowset on the stand-in: every session of the table runs
 * twice, once as the agent runs it without the read-ahead and once with ORA_FetchAhead after every fetch, and
 * both give the same transcript (rows, codes, error records, in order). Then what is held: hidden until a
 * fetch takes it, counted against the reply budget, never read without room, dropped with the result, and
 * never read for the cursors that may not read ahead. */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ocisqlite/ocisqlite.h"
#include "drv_support.h"
#include "oci_support.h"
#include "drv_ora8/o-ahead.h"
#include "drv_ora8/o-engine.h"
#include "drv_ora8/o-info.h"
#include "records/agentopt.h"
#include "records/xdr_types.h"
#include "util/dataset.h"
#include "util/membudget.h"
#include "util/shutdown.h"

namespace {

const EngineTable &T = ORA_EngineTable;

constexpr int kRows = 2500;
constexpr int kBadRow = 1500; /* the row whose text is no number */

/* A fetched NUMBER cell (delivered as a 32-bit integer). */
int32_t long_at(const Dataset &ds, uint32_t col, uint32_t row)
{
    int32_t v;
    memcpy(&v, ds.cols[col].data + (size_t)row * ds.cols[col].elem_size, 4);
    return v;
}

/* SCOTT's table T: N from 1 to kRows, S the text of N but for row kBadRow, E null every 7th row; table L
 * with a CLOB column. */
class FetchAhead : public ::testing::Test {
protected:
    TestInstance inst;
    uint32_t env = 0;
    uint32_t conn = 0;
    void SetUp() override
    {
        scrub_driver_variables();
        AgentOpts = AgentOptions{};
        std::string script = "CREATE TABLE T (N NUMBER(6), S VARCHAR2(10), E VARCHAR2(5));";
        for (int i = 1; i <= kRows; i++) {
            std::string s = i == kBadRow ? "x" : std::to_string(i);
            script += "INSERT INTO T VALUES (" + std::to_string(i) + ", '" + s + "', " +
                      (i % 7 == 0 ? "NULL" : "'e'") + ");";
        }
        script += "CREATE TABLE L (N NUMBER(6), C CLOB); INSERT INTO L VALUES (1, 'a'); INSERT INTO L VALUES (2, 'b');";
        inst.run("SCOTT", script);
        ASSERT_NO_FATAL_FAILURE(drv_env_open(T, &env));
        ConnectInfo info = scott_connect_info(inst.scott_pw);
        ASSERT_EQ(RC_OK, T.DRV_Connect(env, &info, &conn));
    }
    void TearDown() override
    {
        if (conn) {
            EXPECT_EQ(RC_OK, T.DRV_Disconnect(conn));
        }
        agent_exit_hook.store(nullptr);
        EXPECT_EQ(RC_OK, T.DRV_EnvClose(env));
        Dataset_SetReplyBudget(0, 0);
    }
    CursorRecord *curs_rec(uint32_t h) { return static_cast<CursorRecord *>(HT_Lookup(&CursorMap, h)); }
    uint32_t open_cursor(const char *sql)
    {
        uint32_t c = 0;
        EXPECT_EQ(RC_OK, T.DRV_CursorAlloc(conn, &c));
        std::string errors;
        EXPECT_EQ(RC_OK, T.DRV_Prepare(c, sql));
        EXPECT_EQ(RC_OK, T.DRV_Execute(c)) << (drv_errors(T, c, &errors), errors);
        return c;
    }

    /* Runs the steps on two cursors of the connection, both executing sql, and writes what each step
     * answered. Steps: "F<n>" fetch n rows (rows as first..last, the count, nulls of the last column),
     * "E" the error records, "M<n>" the maximum rows, "C" close, "X" execute again, "K" commit, "R"
     * rollback, "P" free (the cursor is then allocated and executed anew); a leading "b" names the second
     * cursor. With ahead, every fetch is followed by a read-ahead of its cursor. */
    std::string transcript(const char *sql, const std::string &steps, bool ahead)
    {
        uint32_t cur[2] = {open_cursor(sql), open_cursor(sql)};
        std::ostringstream out;
        std::istringstream in(steps);
        std::string step;
        while (in >> step) {
            int which = 0;
            if (step[0] == 'b') {
                which = 1;
                step = step.substr(1);
            }
            uint32_t c = cur[which];
            char op = step[0];
            uint32_t arg = step.size() > 1 ? (uint32_t)std::stoul(step.substr(1)) : 0;
            out << (which ? "b" : "") << step << ":";
            switch (op) {
            case 'F': {
                Dataset ds{};
                uint32_t rc = T.DRV_Fetch(c, (uint16_t)arg, &ds);
                out << rc << "/" << ds.nrows;
                if (ds.nrows > 0) {
                    out << "/" << long_at(ds, 0, 0) << ".." << long_at(ds, 0, ds.nrows - 1) << "/nulls";
                    uint32_t nulls = 0;
                    for (uint32_t r = 0; r < ds.nrows; r++)
                        nulls += ds.cols[ds.ncols - 1].ind[r] == IND_NULL;
                    out << nulls;
                }
                out << "/cols" << ds.ncols;
                Dataset_Free(&ds);
                if (ahead)
                    ORA_FetchAhead(c);
                break;
            }
            case 'E': {
                std::string errors;
                EXPECT_EQ(RC_OK, drv_errors(T, c, &errors));
                out << errors;
                break;
            }
            case 'M': out << T.DRV_SetOption(c, ATTR_CURS_MAX_ROWS, &arg); break;
            case 'C': out << T.DRV_CloseCursor(c); break;
            case 'X': out << T.DRV_Execute(c); break;
            case 'K': out << T.DRV_Commit(conn); break;
            case 'R': out << T.DRV_Rollback(conn); break;
            case 'P':
                out << T.DRV_CursorFree(c);
                cur[which] = open_cursor(sql);
                break;
            default: ADD_FAILURE() << "step " << step;
            }
            out << " ";
        }
        for (uint32_t c : cur)
            EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
        EXPECT_EQ(0u, membudget_used(Dataset_ReplyBudget())) << "rows left held";
        return out.str();
    }
};

const char kRowsSql[] = "SELECT N, S, E FROM T ORDER BY N";
const char kNumbersSql[] = "SELECT N, TO_NUMBER(S), E FROM T";

TEST_F(FetchAhead, EverySessionAnswersAsWithoutReadAhead)
{
    struct Case {
        const char *what;
        const char *sql;
        const char *steps;
    } cases[] = {
        {"ends inside a rowset", kRowsSql, "F1000 F1000 F1000 F1000 E"},
        {"ends on a rowset boundary", kRowsSql, "F500 F500 F500 F500 F500 F500 F500 E"},
        {"at the maximum rows", kRowsSql, "M1500 X F1000 F1000 F1000 M2000 F1000 F1000"},
        {"maximum lowered below what was fetched", kRowsSql, "F1000 M500 F1000 M1200 F1000 F1000"},
        {"a failure at row 1,500 comes with the second fetch", kNumbersSql, "F1000 E F1000 E F1000 E F1000"},
        {"smaller fetches take the held rows", kNumbersSql, "F1000 F200 F200 E F200 E F200 F200"},
        {"a fetch ending right before the failure", kNumbersSql, "F1000 F499 E F1 E F1"},
        {"a fetch ending one row earlier", kNumbersSql, "F1000 F498 E F1 E F1 E"},
        {"larger fetches read the missing rows", kRowsSql, "F700 F1000 F900 F1 F1000"},
        {"larger fetch meets the failure", kNumbersSql, "F600 F300 F1000 E F1000"},
        {"a larger fetch meets the end", kRowsSql, "F1000 F1000 F300 F300 F1000 F10"},
        {"a smaller fetch ends exactly at the end", kRowsSql, "F1000 F1000 F500 F500 E"},
        {"close, execute and free right after a fetch", kRowsSql, "F1000 C F1000 X F1000 F1000 P F1000 F1000"},
        {"commit and rollback between fetches", kRowsSql, "F1000 K F1000 R F1000 F1000"},
        {"two cursors fetched in turn", kRowsSql, "F1000 bF1000 F1000 bF600 F1000 bF1000 bF1000 bX bF1000 F1"},
        {"errors read between fetches", kNumbersSql, "F1000 E bF1000 bE F1000 bF1000 E bE"},
    };
    for (const Case &k : cases) {
        std::string off = transcript(k.sql, k.steps, false);
        std::string on = transcript(k.sql, k.steps, true);
        EXPECT_EQ(off, on) << k.what;
    }
}

TEST_F(FetchAhead, HeldRowsStayHiddenAndCountAgainstTheBudget)
{
    uint32_t c = open_cursor(kNumbersSql);
    Dataset ds{};
    ASSERT_EQ(RC_OK, T.DRV_Fetch(c, 1000, &ds));
    Dataset_Free(&ds);
    uint64_t before = membudget_used(Dataset_ReplyBudget());
    ORA_FetchAhead(c);
    CursorRecord *cr = curs_rec(c);
    ASSERT_NE(nullptr, cr->ahead);
    EXPECT_EQ((uint32_t)AHEAD_TAIL_ERROR, cr->ahead->tail);
    EXPECT_EQ(499u, cr->ahead->rows.nrows);
    EXPECT_GT(membudget_used(Dataset_ReplyBudget()), before);
    // the failure the reading met is in no list yet, and the cursor's state is the first fetch's
    std::string errors;
    ASSERT_EQ(RC_OK, drv_errors(T, c, &errors));
    EXPECT_EQ("", errors);
    EXPECT_EQ(1000u, cr->rows_fetched);
    // a second read-ahead while rows are held reads nothing
    OraAhead *held = cr->ahead;
    ORA_FetchAhead(c);
    EXPECT_EQ(held, cr->ahead);
    EXPECT_EQ(RC_GENERAL_ERROR, T.DRV_Fetch(c, 1000, &ds));
    ASSERT_EQ(RC_OK, drv_errors(T, c, &errors));
    EXPECT_NE(std::string::npos, errors.find("ORA-01722")) << errors;
    EXPECT_EQ(nullptr, cr->ahead);
    EXPECT_EQ(before, membudget_used(Dataset_ReplyBudget()));
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
}

/* While a read-ahead is held, the cursor is cancelled from another thread (the hook waits for the cancel). */
uint32_t g_cancel_rc = 999;
void cancel_beside(uint32_t cursor)
{
    std::thread t([cursor] { g_cancel_rc = T.DRV_Cancel(cursor); });
    t.join();
}

TEST_F(FetchAhead, CancelAndTimeOutDuringAReadAheadChangeNothing)
{
    // each session: a query time-out on the cursor, then fetches with a cancel after each; without and with
    // the read-ahead, whose cancel comes while it is held
    std::string answers[2];
    for (int ahead = 0; ahead < 2; ahead++) {
        uint32_t c = 0;
        ASSERT_EQ(RC_OK, T.DRV_CursorAlloc(conn, &c));
        uint32_t timeout = 1;
        ASSERT_EQ(RC_OK, T.DRV_SetOption(c, ATTR_CURS_QUERY_TIMEOUT, &timeout));
        ASSERT_EQ(RC_OK, T.DRV_Prepare(c, kNumbersSql));
        ASSERT_EQ(RC_OK, T.DRV_Execute(c));
        ORA_AheadHold = ahead ? cancel_beside : nullptr;
        for (int i = 0; i < 4; i++) {
            Dataset ds{};
            uint32_t rc = T.DRV_Fetch(c, 1000, &ds);
            answers[ahead] += std::to_string(rc) + "/" + std::to_string(ds.nrows) + " ";
            Dataset_Free(&ds);
            g_cancel_rc = 999;
            if (ahead)
                ORA_FetchAhead(c);
            if (g_cancel_rc == 999) /* no read-ahead (the end was met): the cancel comes after the fetch */
                g_cancel_rc = T.DRV_Cancel(c);
            answers[ahead] += std::to_string(g_cancel_rc) + " ";
            std::string errors;
            ASSERT_EQ(RC_OK, drv_errors(T, c, &errors));
            answers[ahead] += errors + " ";
        }
        ORA_AheadHold = nullptr;
        EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
    }
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_NE(std::string::npos, answers[0].find("0/1000 0  15/0 ")) << answers[0];
}

TEST_F(FetchAhead, NothingIsReadWithoutRoomOrForCursorsThatMayNotReadAhead)
{
    Dataset ds{};
    // no room in the reply budget: the read-ahead reads nothing and never waits
    Dataset_SetReplyBudget(2500, 60000);
    uint32_t c = open_cursor("SELECT N FROM T ORDER BY N");
    ASSERT_EQ(RC_OK, T.DRV_Fetch(c, 300, &ds));
    ORA_FetchAhead(c);
    EXPECT_EQ(nullptr, curs_rec(c)->ahead);
    Dataset_Free(&ds);
    Dataset_SetReplyBudget(0, 0);
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));

    struct Case {
        const char *what;
        const char *sql;
        uint32_t cursor_type;
        uint16_t rows;
    } cases[] = {
        {"a scrollable cursor", "SELECT N FROM T", SCS_CT_STATIC, 10},
        {"a LOB column", "SELECT N, C FROM L", SCS_CT_FORWARD, 1},
        {"a cursor at its end", "SELECT N FROM T WHERE N < 5", SCS_CT_FORWARD, 10},
        {"a cursor at its maximum rows", "SELECT N FROM T", SCS_CT_FORWARD, 0},
    };
    for (const Case &k : cases) {
        uint32_t h = 0;
        ASSERT_EQ(RC_OK, T.DRV_CursorAlloc(conn, &h));
        curs_rec(h)->scs.cursor_type = k.cursor_type;
        ASSERT_EQ(RC_OK, T.DRV_Prepare(h, k.sql)) << k.what;
        ASSERT_EQ(RC_OK, T.DRV_Execute(h)) << k.what;
        uint32_t rc = T.DRV_Fetch(h, k.rows == 0 ? 10 : k.rows, &ds);
        Dataset_Free(&ds);
        if (k.rows == 0) {
            uint32_t max = 10;
            ASSERT_EQ(RC_OK, T.DRV_SetOption(h, ATTR_CURS_MAX_ROWS, &max));
        }
        (void)rc;
        ORA_FetchAhead(h);
        EXPECT_EQ(nullptr, curs_rec(h)->ahead) << k.what;
        EXPECT_EQ(RC_OK, T.DRV_CursorFree(h));
    }
}

} // namespace
