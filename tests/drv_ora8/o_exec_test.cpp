/* Cursors and statement execution of the driver front on the stand-in, through the engine table:
 * allocation behind the agent-type item, maximum rows, the call order, get data bounds, more results,
 * the empty-string blanks, read-only connections, cursor names, and a whole session with its errors. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "ocisqlite/ocisqlite.h"
#include "curs_support.h"
#include "drv_support.h"
#include "drv_ora8/db-types.h"
#include "drv_ora8/o-engine.h"
#include "drv_ora8/o-env.h"
#include "drv_ora8/o-exec.h"
#include "drv_ora8/o-info.h"
#include "drv_ora8/o-param.h"
#include "records/agentopt.h"
#include "records/xdr_types.h"
#include "util/shutdown.h"

namespace {

// The cursor tests reach the driver through the slots of this table. The SQL table they fill is
// also called T, and the two have nothing to do with each other.
const EngineTable &T = ORA_EngineTable;

// After ora_agent_type_reset a cursor allocation is refused with RC_NEEDS_NEWER_BROKER, and asking
// for this item once lifts that. A failed ASSERT here returns from this helper only, not from the
// test that called it.
void ask_agent_type(uint32_t env)
{
    char text[32] = {};
    uint16_t len = 0;
    ASSERT_EQ(RC_OK, T.DRV_GetInfo(env, ATTR_ENV_AGENT_TYPE, text, sizeof text, &len));
}

/* Every record of the handle's list, in client form, joined by "|"; the list is emptied. */
std::string errors_of(uint32_t handle, int32_t *native = nullptr)
{
    std::string out;
    // EXPECT and not ASSERT, because gtest's fatal checks can only stand in functions that return
    // void. The list is emptied by the read, so a second call in a row gives an empty string.
    EXPECT_EQ(RC_OK, drv_errors(T, handle, &out, native));
    return out;
}

int32_t long_at(const Dataset &ds, uint32_t col, uint32_t row)
{
    int32_t v;
    // Column and row count from 0, and the cell starts at row times elem_size: row 2 of a 4-byte
    // column is at byte 8. There is no range check, so callers assert nrows first. The copy also
    // holds for a cell that is not aligned for an int32_t.
    memcpy(&v, ds.cols[col].data + (size_t)row * ds.cols[col].elem_size, 4);
    return v;
}

/* A fetched text cell in its C type's form. */
std::string text_at(const Dataset &ds, uint32_t col, uint32_t row)
{
    const DatasetColumn &c = ds.cols[col];
    // The indicator is looked at before the cell, since the bytes of a null cell carry no value. A
    // null therefore stays distinct from an empty text, which comes back as "".
    if (c.ind[row] == IND_NULL)
        return "<null>";
    const uint8_t *cell = c.data + (size_t)row * c.elem_size;
    switch (c.ctype) {
    // The text follows a two-byte length and is taken by that length, without relying on a closing
    // NUL: "v4" is the length 2 and then two characters. CT_VARCHAR32 differs only in its
    // four-byte length.
    case CT_VARCHAR16: {
        uint16_t n;
        memcpy(&n, cell, 2);
        return std::string(reinterpret_cast<const char *>(cell + 2), n);
    }
    case CT_VARCHAR32: {
        uint32_t n;
        memcpy(&n, cell, 4);
        return std::string(reinterpret_cast<const char *>(cell + 4), n);
    }
    case CT_STRING: return std::string(reinterpret_cast<const char *>(cell));
    // A type not handled above marks the test as failed but lets it go on with an empty text.
    default: ADD_FAILURE() << "C type " << c.ctype; return "";
    }
}

/* The environment on a fresh instance with SCOTT's table T holding 1..10, the agent-type item asked. */
class CursorExec : public ::testing::Test {
protected:
    TestInstance inst;
    uint32_t env = 0;
    // Zero means that there is no connection to close. A test that disconnects this one itself
    // must set it back to 0, or TearDown disconnects it a second time.
    uint32_t conn = 0;
    void SetUp() override
    {
        scrub_driver_variables();
        // AgentOpts is global, so it is put back to its defaults both here and in TearDown.
        // Otherwise options changed by one test would reach the next.
        AgentOpts = AgentOptions{};
        std::string script = "CREATE TABLE T (N NUMBER(5), S VARCHAR2(20));";
        // Row i is the pair (i, 'v' and i), from (1, 'v1') to (10, 'v10'). The row counts and
        // values expected in the tests rest on these ten rows.
        for (int i = 1; i <= 10; i++)
            script += "INSERT INTO T VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) + "');";
        inst.run("SCOTT", script);
        // The environment must be open before connect, which passes env on. The wrapper is needed
        // because a fatal failure inside a helper would otherwise not stop SetUp.
        ASSERT_NO_FATAL_FAILURE(drv_env_open(T, &env));
        ASSERT_EQ(RC_OK, connect(&conn));
    }
    void TearDown() override
    {
        if (conn) {
            EXPECT_EQ(RC_OK, T.DRV_Disconnect(conn));
        }
        // The hook is global too and is taken out before the environment closes, so it is not
        // installed during the close or in the next test.
        agent_exit_hook.store(nullptr);
        EXPECT_EQ(RC_OK, T.DRV_EnvClose(env));
        AgentOpts = AgentOptions{};
    }
    uint32_t connect(uint32_t *out, uint32_t read_only = 0, const char *client_id = "client")
    {
        // The result code is handed back unchecked, so each caller decides how to check it. The
        // connection belongs to the fixture's env, and one opened by a test must also be
        // disconnected by that test.
        ConnectInfo info = scott_connect_info(inst.scott_pw, client_id, read_only);
        return T.DRV_Connect(env, &info, out);
    }
    // Looks up the fixture's own connection only, not one that a test has opened. The two record
    // lookups let a test see or set fields directly, without going through the engine table.
    ConnRecord *conn_rec() { return static_cast<ConnRecord *>(HT_Lookup(&ConnMap, conn)); }
    CursorRecord *curs_rec(uint32_t h) { return static_cast<CursorRecord *>(HT_Lookup(&CursorMap, h)); }
    uint32_t alloc()
    {
        uint32_t c = 0;
        EXPECT_EQ(RC_OK, T.DRV_CursorAlloc(conn, &c));
        return c;
    }
    /* prepare and execute; the errors of a failure in the message */
    void run(uint32_t c, const char *sql)
    {
        // The operands streamed after an assertion are evaluated only when it fails, so errors_of
        // does not empty the cursor's error list on success.
        ASSERT_EQ(RC_OK, T.DRV_Prepare(c, sql)) << errors_of(c);
        ASSERT_EQ(RC_OK, T.DRV_Execute(c)) << errors_of(c);
    }
    uint32_t fetch_count(uint32_t c, uint16_t n, uint32_t *rc = nullptr)
    {
        // The dataset starts zeroed, so a fetch that is refused before it fills anything counts as
        // 0 rows. With rc given the caller judges the result code; without it anything but RC_OK
        // fails the test.
        Dataset ds{};
        uint32_t r = T.DRV_Fetch(c, n, &ds);
        if (rc)
            *rc = r;
        else
            EXPECT_EQ(RC_OK, r);
        uint32_t rows = ds.nrows;
        // The rows are counted first and then released, whatever the fetch returned, so callers
        // have nothing to free.
        Dataset_Free(&ds);
        return rows;
    }
};

TEST_F(CursorExec, MaximumRowsCutTheLastFetchAndCloseKeepsTheStatement)
{
    uint32_t c = alloc();
    // Nothing has been prepared on this cursor yet, so an execute is out of order.
    EXPECT_EQ(RC_SEQUENCE_ERROR, T.DRV_Execute(c));
    // The query below yields 20 rows, so the maximum of 10 and not the end of the result stops the
    // fetches. It is set once, before the prepare, and must hold through the close and the later
    // executes.
    uint32_t max = 10;
    ASSERT_EQ(RC_OK, T.DRV_SetOption(c, ATTR_CURS_MAX_ROWS, &max));
    ASSERT_EQ(RC_OK, T.DRV_Prepare(c, "SELECT N FROM T UNION ALL SELECT N + 10 FROM T ORDER BY 1"));
    uint32_t rc = 0;
    // Prepared but not yet executed: a fetch is still a sequence error, and the rc argument keeps
    // fetch_count from treating that as a failure.
    EXPECT_EQ(0u, fetch_count(c, 4, &rc));
    EXPECT_EQ(RC_SEQUENCE_ERROR, rc);
    ASSERT_EQ(RC_OK, T.DRV_Execute(c)) << errors_of(c);
    EXPECT_EQ(4u, fetch_count(c, 4));
    EXPECT_EQ(4u, fetch_count(c, 4));
    Dataset ds{};
    ASSERT_EQ(RC_OK, T.DRV_Fetch(c, 4, &ds));
    // Two fetches have delivered 4 + 4 = 8 rows, so only 10 - 8 = 2 of the 4 asked for remain, and
    // these must be the rows 9 and 10.
    ASSERT_EQ(2u, ds.nrows);
    EXPECT_EQ(9, long_at(ds, 0, 0));
    EXPECT_EQ(10, long_at(ds, 0, 1));
    Dataset_Free(&ds);
    // At the maximum a fetch still answers RC_OK and simply brings no rows. Asking for 0 rows is
    // accepted in the same way.
    EXPECT_EQ(0u, fetch_count(c, 4));
    EXPECT_EQ(0u, fetch_count(c, 0));

    // close: nothing to fetch, the statement still prepared; a new execute counts from its own first row
    ASSERT_EQ(RC_OK, T.DRV_CloseCursor(c));
    EXPECT_EQ(0u, fetch_count(c, 4, &rc));
    EXPECT_EQ(RC_SEQUENCE_ERROR, rc);
    ASSERT_EQ(RC_OK, T.DRV_Execute(c)) << errors_of(c);
    // The count of the first run stood at 10, so without a fresh start this fetch would deliver
    // nothing.
    EXPECT_EQ(4u, fetch_count(c, 4));
    // executing again without a close also starts over
    ASSERT_EQ(RC_OK, T.DRV_Execute(c)) << errors_of(c);
    // Four rows of the run before were fetched. A count carried over would leave 10 - 4 = 6 here,
    // so the full 10 show that it was reset.
    EXPECT_EQ(10u, fetch_count(c, 20));
    EXPECT_EQ(0u, fetch_count(c, 20));
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_CursorFree(c));
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_Execute(c));
}

TEST_F(CursorExec, WithoutMaximumTheResultEndsTheFetches)
{
    uint32_t c = alloc();
    run(c, "SELECT N FROM T ORDER BY N");
    EXPECT_EQ(4u, fetch_count(c, 4));
    EXPECT_EQ(4u, fetch_count(c, 4));
    EXPECT_EQ(2u, fetch_count(c, 4));
    // The end of the result is told by an empty fetch with RC_OK, not by a code of its own.
    EXPECT_EQ(0u, fetch_count(c, 4));
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
}

TEST_F(CursorExec, MaximumLoweredBelowTheRowsFetchedDeliversNothing)
{
    uint32_t c = alloc();
    run(c, "SELECT N FROM T ORDER BY N");
    EXPECT_EQ(6u, fetch_count(c, 6));
    // Six rows are already out when the maximum drops to 3. The 3 - 6 left must count as none, and
    // not wrap round to a huge unsigned number.
    uint32_t max = 3;
    ASSERT_EQ(RC_OK, T.DRV_SetOption(c, ATTR_CURS_MAX_ROWS, &max));
    EXPECT_EQ(0u, fetch_count(c, 4));
    // Raising the maximum makes the cursor deliver again: 8 - 6 = 2 rows, although 4 are asked for
    // and the result holds 10. The empty fetch before has not ended the result.
    max = 8;
    ASSERT_EQ(RC_OK, T.DRV_SetOption(c, ATTR_CURS_MAX_ROWS, &max));
    EXPECT_EQ(2u, fetch_count(c, 4));
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
}

TEST_F(CursorExec, GetDataOutsideTheResultIsRefused)
{
    uint32_t c = alloc();
    run(c, "SELECT N, S FROM T ORDER BY N");
    EXPECT_EQ(3u, fetch_count(c, 3));
    // Columns and rows count from 1 here, unlike in long_at. The result has 2 columns and the last
    // fetch brought 3 rows, so column 3 and row 4 are the first past the end. Each case but the
    // last has one number out of range, so the expected code has a single cause.
    struct Case {
        uint32_t column, row, want;
    } cases[] = {
        {0, 1, RC_BAD_COLUMN_NUMBER}, {3, 1, RC_BAD_COLUMN_NUMBER}, {0xFFFFFFFF, 1, RC_BAD_COLUMN_NUMBER},
        {1, 0, RC_ROW_RANGE},         {1, 4, RC_GENERAL_ERROR},     {2, 0xFFFFFFFF, RC_GENERAL_ERROR},
        {1, 1, RC_GENERAL_ERROR}, /* a NUMBER column is no long value */
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "column " << k.column << " row " << k.row);
        // The outputs start with values that cannot pass for a result, so the checks below show
        // that a refused call resets both. The pointer is only compared, never followed.
        uint8_t *data = reinterpret_cast<uint8_t *>(1);
        uint32_t len = 7, ctype = 0, ind = 0;
        EXPECT_EQ(k.want, T.DRV_GetData(c, k.column, k.row, 100, &data, &len, &ctype, &ind));
        EXPECT_EQ(nullptr, data);
        EXPECT_EQ(0u, len);
    }
    uint32_t len, ctype, ind;
    uint8_t *data;
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_GetData(c, 1, 1, 100, nullptr, &len, &ctype, &ind));
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_GetData(c, 1, 1, 100, &data, &len, &ctype, nullptr));
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_GetData(c + 1, 1, 1, 100, &data, &len, &ctype, &ind));
    // a cursor that has no result has no column at all
    EXPECT_EQ(RC_OK, T.DRV_Prepare(c, "SELECT N FROM T"));
    // The new prepare has dropped the earlier result, so column 1, valid a moment ago, is refused
    // as well.
    EXPECT_EQ(RC_BAD_COLUMN_NUMBER, T.DRV_GetData(c, 1, 1, 100, &data, &len, &ctype, &ind));
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
}

TEST_F(CursorExec, AllocationWaitsForTheAgentTypeItem)
{
    // The fixture's environment has already asked for the item, so it must be forgotten again
    // before the refusal can be seen.
    ora_agent_type_reset();
    // Starts at a value other than 0 to show that a refused allocation clears the handle; none
    // below does the same for an unknown connection.
    uint32_t c = 77;
    EXPECT_EQ(RC_NEEDS_NEWER_BROKER, T.DRV_CursorAlloc(conn, &c));
    EXPECT_EQ(0u, c);
    EXPECT_EQ("[Oracle Server]Agent needs a newer broker[SQLSTATE:IM927]", errors_of(conn));
    ask_agent_type(env);
    ASSERT_EQ(RC_OK, T.DRV_CursorAlloc(conn, &c));
    EXPECT_NE(0u, c);
    uint32_t none = 5;
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_CursorAlloc(conn + 1, &none));
    EXPECT_EQ(0u, none);
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_CursorAlloc(conn, nullptr));
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
}

TEST_F(CursorExec, MoreResultsRunOnePerParameterRow)
{
    uint32_t c = alloc();
    run(c, "SELECT N FROM T");
    EXPECT_EQ(RC_NO_MORE_RESULTS, T.DRV_MoreResults(c));

    ASSERT_EQ(RC_OK, T.DRV_Prepare(c, "SELECT N FROM T WHERE N = ?"));
    // A statement that is prepared but not executed has no further results either, and asking is
    // not a sequence error.
    EXPECT_EQ(RC_NO_MORE_RESULTS, T.DRV_MoreResults(c));
    // Three parameter rows for one marker give three results. DRV_SetParams takes the dataset
    // over, so the test must not free it.
    Dataset *ps = make_dataset({{CT_LONG, 0}}, 3);
    ps->nrows = 3;
    set_long(ps, 0, 0, 2);
    set_long(ps, 0, 1, 5);
    set_long(ps, 0, 2, 7);
    ASSERT_EQ(RC_OK, T.DRV_SetParams(c, ps));
    ASSERT_EQ(RC_OK, T.DRV_Execute(c)) << errors_of(c);
    for (int32_t want : {2, 5, 7}) {
        Dataset ds{};
        ASSERT_EQ(RC_OK, T.DRV_Fetch(c, 10, &ds));
        ASSERT_EQ(1u, ds.nrows);
        EXPECT_EQ(want, long_at(ds, 0, 0));
        Dataset_Free(&ds);
        // The results come in the order of the parameter rows, one row each for 2, 5 and 7. Each
        // call moves on to the next result, and after the one for 7 none is left.
        uint32_t rc = T.DRV_MoreResults(c);
        EXPECT_EQ(want == 7 ? RC_NO_MORE_RESULTS : RC_OK, rc) << errors_of(c);
    }
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
}

TEST_F(CursorExec, EmptyTextsTravelAsOneBlankAndComeBackEmpty)
{
    // Oracle stores an empty string as null, so with this switch on an empty text is sent as one
    // blank to keep the two apart. It is set directly in the connection record.
    conn_rec()->empty_string = 1;
    uint32_t c = alloc();
    ASSERT_EQ(RC_OK, T.DRV_Prepare(c, "INSERT INTO T VALUES (?, ?)"));
    Dataset *ps = make_dataset({{CT_LONG, 0}, {CT_STRING, 10}}, 3);
    ps->nrows = 3;
    set_long(ps, 0, 0, 100);
    set_text(ps, 1, 0, "");
    set_long(ps, 0, 1, 101);
    set_text(ps, 1, 1, "  ");
    // Row 102 gets no text. The checks below expect it to be stored as null, next to the empty
    // text of row 100 and the two blanks of row 101.
    set_long(ps, 0, 2, 102);
    ASSERT_EQ(RC_OK, T.DRV_SetParams(c, ps));
    ASSERT_EQ(RC_OK, T.DRV_Execute(c)) << errors_of(c);
    {
        Session s;
        ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw, "ORCL"));
        // A plain session outside the driver shows what is really stored: one blank for the empty
        // text, two blanks untouched, and nothing between the brackets for the null.
        EXPECT_EQ("[ ]|[  ]|[]", s.rows("SELECT '[' || S || ']' FROM T WHERE N >= 100 ORDER BY N"));
        s.logoff();
    }
    run(c, "SELECT S FROM T WHERE N >= 100 ORDER BY N");
    Dataset ds{};
    ASSERT_EQ(RC_OK, T.DRV_Fetch(c, 10, &ds));
    ASSERT_EQ(3u, ds.nrows);
    EXPECT_EQ("", text_at(ds, 0, 0));
    // The indicator must say that there is a value, because the text alone would not tell an empty
    // text from a null.
    EXPECT_EQ(IND_VALUE, ds.cols[0].ind[0]);
    EXPECT_EQ("  ", text_at(ds, 0, 1));
    EXPECT_EQ("<null>", text_at(ds, 0, 2));
    Dataset_Free(&ds);
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
}

TEST_F(CursorExec, ReadOnlyConnectionRefusesAllButSelect)
{
    uint32_t ro = 0;
    ASSERT_EQ(RC_OK, connect(&ro, 1));
    uint32_t c = 0;
    ASSERT_EQ(RC_OK, T.DRV_CursorAlloc(ro, &c));
    EXPECT_EQ(RC_READ_ONLY_CONNECTION, T.DRV_Prepare(c, "DELETE FROM T"));
    EXPECT_EQ(
        "[Oracle Server]Only SELECT statements are allowed during a read-only connection.[SQLSTATE:IM916]",
        errors_of(c));
    // The refusal came at the prepare, so the cursor holds no statement to execute. The SELECT
    // after it shows that the same cursor stays usable.
    EXPECT_EQ(RC_SEQUENCE_ERROR, T.DRV_Execute(c));
    ASSERT_EQ(RC_OK, T.DRV_Prepare(c, "SELECT COUNT(*) FROM T"));
    ASSERT_EQ(RC_OK, T.DRV_Execute(c));
    Dataset ds{};
    ASSERT_EQ(RC_OK, T.DRV_Fetch(c, 1, &ds));
    ASSERT_EQ(1u, ds.nrows);
    Dataset_Free(&ds);
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
    EXPECT_EQ(RC_OK, T.DRV_Disconnect(ro));
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw, "ORCL"));
    // Counted through a separate session, so all ten rows still being there shows that the refused
    // DELETE changed nothing.
    EXPECT_EQ(10, s.count("T"));
    s.logoff();
}

TEST_F(CursorExec, CursorNames)
{
    uint32_t a = alloc(), b = alloc();
    char name[64];
    uint16_t len = 0;
    ASSERT_EQ(RC_OK, T.DRV_GetCursorName(a, name, sizeof name, &len));
    // A cursor that was given no name has a generated one, which starts with CN and differs
    // between cursors.
    EXPECT_EQ(0, strncmp(name, "CN", 2));
    EXPECT_EQ(strlen(name), len);
    char other[64];
    ASSERT_EQ(RC_OK, T.DRV_GetCursorName(b, other, sizeof other, &len));
    EXPECT_STRNE(name, other);
    ASSERT_EQ(RC_OK, T.DRV_SetCursorName(a, "ORDERS_CURSOR"));
    // The size includes the closing NUL: 6 bytes hold five characters, "ORDER". The length still
    // reports the whole name, 13, so a caller can tell how much room it needs.
    ASSERT_EQ(RC_DATA_TRUNCATED, T.DRV_GetCursorName(a, name, 6, &len));
    EXPECT_STREQ("ORDER", name);
    EXPECT_EQ(13u, len);
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_SetCursorName(a, nullptr));
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_GetCursorName(0, name, sizeof name, &len));
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(a));
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(b));
}

/* A client that speaks UTF-16 sends and receives its texts in UTF-8: statements and names are converted
 * to and from the database character set. */
TEST_F(CursorExec, WideClientPreparesAndNamesItsCursors)
{
    uint32_t w = 0;
    ASSERT_EQ(RC_OK, connect(&w, 0, "W\x7F\x01\x01client"));
    uint32_t c = 0;
    ASSERT_EQ(RC_OK, T.DRV_CursorAlloc(w, &c));
    ASSERT_EQ(RC_OK, T.DRV_SetCursorName(c, "K\xC3\x96LN"));
    char name[16];
    uint16_t len = 0;
    ASSERT_EQ(RC_OK, T.DRV_GetCursorName(c, name, sizeof name, &len));
    EXPECT_STREQ("K\xC3\x96LN", name);
    // Three bytes leave two before the NUL, while K and the two-byte letter after it already take
    // three, so the cut would fall inside a character.
    EXPECT_EQ(RC_DATA_TRUNCATED, T.DRV_GetCursorName(c, name, 3, &len));
    // No row holds the second text. It is there to send a character outside ASCII through the
    // conversion, and the one row found is the one with 'v7'.
    ASSERT_EQ(RC_OK, T.DRV_Prepare(c, "SELECT N FROM T WHERE S = 'v7' OR S = '\xC3\x96'")) << errors_of(c);
    ASSERT_EQ(RC_OK, T.DRV_Execute(c)) << errors_of(c);
    Dataset ds{};
    ASSERT_EQ(RC_OK, T.DRV_Fetch(c, 5, &ds));
    ASSERT_EQ(1u, ds.nrows);
    EXPECT_EQ(7, long_at(ds, 0, 0));
    Dataset_Free(&ds);
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
    EXPECT_EQ(RC_OK, T.DRV_Disconnect(w));
}

TEST_F(CursorExec, SlotsWithoutTheirSubsystemAnswerClearly)
{
    uint16_t out = 0;
    // Both calls get the same answer, with and without a place for the output, so the refusal does
    // not depend on the arguments.
    EXPECT_EQ(RC_NOT_CAPABLE, T.DRV_Reserved14(0, 1, 2, &out));
    EXPECT_EQ(RC_NOT_CAPABLE, T.DRV_Reserved14(12345, 0, 0, nullptr));
    uint32_t c = alloc();
    // a call of a procedure that does not exist
    EXPECT_EQ(RC_GENERAL_ERROR, T.DRV_Prepare(c, "{call P(?)}"));
    EXPECT_EQ(RC_SEQUENCE_ERROR, T.DRV_Execute(c));
    // a parameter value left to data at execution: nothing to fetch until it has come
    ASSERT_EQ(RC_OK, T.DRV_Prepare(c, "SELECT N FROM T WHERE N = ?"));
    Dataset *ps = make_dataset({{CT_LONG, 0}}, 1);
    ps->nrows = 1;
    // The indicator marks the value as still to come. The execute then stops with
    // RC_NEEDS_DATA_AT_EXEC, which does not count as executed, so the fetch below is out of order.
    ps->cols[0].ind[0] = IND_DATA_AT_EXEC;
    ASSERT_EQ(RC_OK, T.DRV_SetParams(c, ps));
    EXPECT_EQ(RC_NEEDS_DATA_AT_EXEC, T.DRV_Execute(c));
    uint32_t frc = 0;
    EXPECT_EQ(0u, fetch_count(c, 1, &frc));
    EXPECT_EQ(RC_SEQUENCE_ERROR, frc);
    EXPECT_EQ(RC_OK, T.DRV_Cancel(c));
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_Cancel(0));
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
}

TEST_F(CursorExec, PrepareExecuteTakesTheDatasetOnEveryRoad)
{
    uint32_t c = alloc();
    Dataset *ps = make_dataset({{CT_LONG, 0}}, 1);
    ps->nrows = 1;
    set_long(ps, 0, 0, 4);
    ParamDesc pd{SQL_INTEGER, CT_LONG, 10, 0, 1};
    // This one call takes the descriptors and the dataset, prepares and executes, so a fetch may
    // follow at once.
    ASSERT_EQ(RC_OK, T.DRV_PrepareExecute(c, "SELECT S FROM T WHERE N = ?", ps, 1, &pd)) << errors_of(c);
    // The pointer is used again further down to see the descriptors cleared, which holds because
    // the cursor is not freed in between.
    CursorRecord *cr = curs_rec(c);
    ASSERT_EQ(1u, cr->napp_params);
    EXPECT_EQ(CT_LONG, cr->app_params[0].ctype);
    Dataset ds{};
    ASSERT_EQ(RC_OK, T.DRV_Fetch(c, 5, &ds));
    ASSERT_EQ(1u, ds.nrows);
    EXPECT_EQ("v4", text_at(ds, 0, 0));
    Dataset_Free(&ds);
    // a failing prepare, an unknown cursor: the dataset is released all the same (the leak check sees it)
    Dataset *bad = make_dataset({{CT_STRING, 100}}, 1);
    EXPECT_EQ(RC_SYNTAX_ERROR, T.DRV_PrepareExecute(c, "SELECT 1", bad, 0, nullptr));
    // Read only to empty the error list that the failing prepare has filled.
    errors_of(c);
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_PrepareExecute(0, nullptr, make_dataset({{CT_LONG, 0}}, 1), 0, nullptr));
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_SetParams(0, make_dataset({{CT_LONG, 0}}, 1)));
    // A count of 0 with no array clears the descriptors, while a count of 2 with no array is a bad
    // argument.
    EXPECT_EQ(RC_OK, T.DRV_SetParamDescs(c, 0, nullptr));
    EXPECT_EQ(0u, cr->napp_params);
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_SetParamDescs(c, 2, nullptr));
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
}

TEST_F(CursorExec, CursorOfADisconnectedConnectionAnswers52)
{
    uint32_t other = 0;
    ASSERT_EQ(RC_OK, connect(&other));
    uint32_t c = 0;
    ASSERT_EQ(RC_OK, T.DRV_CursorAlloc(other, &c));
    run(c, "SELECT N FROM T");
    // Disconnecting does not free the cursor. Its handle stays known, calls that need the server
    // answer RC_NOT_CONNECTED, and closing and freeing still work, so the client must still free
    // it.
    ASSERT_EQ(RC_OK, T.DRV_Disconnect(other));
    Dataset ds{};
    EXPECT_EQ(RC_NOT_CONNECTED, T.DRV_Fetch(c, 1, &ds));
    EXPECT_EQ(0u, ds.nrows);
    EXPECT_EQ(RC_NOT_CONNECTED, T.DRV_Prepare(c, "SELECT N FROM T"));
    EXPECT_EQ(RC_NOT_CONNECTED, T.DRV_Execute(c));
    EXPECT_EQ(RC_NOT_CONNECTED, T.DRV_Cancel(c));
    EXPECT_EQ(RC_OK, T.DRV_CloseCursor(c));
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
}

/* A CLOB column arrives with the row, or apart from it through get-data, and the cursor works on. */
TEST_F(CursorExec, LongColumnsArriveWithTheRowOrApart)
{
    inst.run("SCOTT", "CREATE TABLE LL (N NUMBER(5), C CLOB);INSERT INTO LL VALUES (1, 'xyz')");
    uint32_t c = alloc();
    for (uint32_t apart : {0u, 1u}) {
        SCOPED_TRACE(apart);
        // The option belongs to the connection and is set before the prepare. The cursor's
        // deferred_long must then follow it in each round: 0 first, then 1.
        ASSERT_EQ(RC_OK, T.DRV_SetOption(conn, ATTR_CONN_LONG_APART, &apart));
        run(c, "SELECT N, C FROM LL ORDER BY N");
        EXPECT_EQ(apart, curs_rec(c)->scs.deferred_long);
        Dataset ds{};
        ASSERT_EQ(RC_OK, T.DRV_Fetch(c, 5, &ds)) << errors_of(c);
        EXPECT_EQ(1u, ds.nrows);
        ASSERT_EQ(2u, ds.ncols);
        if (!apart) {
            ASSERT_EQ(IND_VALUE, ds.cols[1].ind[0]);
            // The cell holds a descriptor with a pointer and a length, not the text itself. The
            // descriptor is copied out and the text is read by its length.
            DatasetLongCell lc;
            memcpy(&lc, ds.cols[1].data, sizeof lc);
            EXPECT_EQ("xyz", std::string(static_cast<const char *>(lc.buffer), lc.length));
        } else {
            uint8_t *data = nullptr;
            uint32_t len = 0, ctype = 0, ind = 0;
            ASSERT_EQ(RC_OK, T.DRV_GetData(c, 2, 1, 100, &data, &len, &ctype, &ind)) << errors_of(c);
            EXPECT_EQ("xyz", std::string(reinterpret_cast<const char *>(data), len));
            // The buffer that get-data hands out belongs to the caller, apart from the dataset,
            // and is released with free.
            free(data);
        }
        Dataset_Free(&ds);
    }
    run(c, "SELECT N FROM LL");
    EXPECT_EQ(1u, fetch_count(c, 5));
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
}

/* A cancel from another thread stops the statement the cursor runs; the cursor runs the next one. */
TEST_F(CursorExec, CancelFromAnotherThreadStopsTheExecute)
{
    uint32_t c = alloc();
    // The query counts up to two billion, so it would not end soon by itself and the execute comes
    // back early only if the cancel works.
    ASSERT_EQ(RC_OK, T.DRV_Prepare(c, "SELECT COUNT(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                                      "SELECT x + 1 FROM c WHERE x < 2000000000) SELECT x FROM c)"));
    // The hold must be set before the execute starts. The other thread waits until the statement
    // is held, cancels it and only then lets it go, so the cancel cannot arrive before there is
    // something to stop.
    osq_execute_hold_next();
    std::thread canceller([&] {
        ASSERT_TRUE(osq_execute_wait_held(30000));
        EXPECT_EQ(RC_OK, T.DRV_Cancel(c));
        osq_execute_release();
    });
    EXPECT_EQ(RC_CANCELLED, T.DRV_Execute(c));
    // The thread uses c by reference, so it must have ended before the cursor is used again and
    // freed.
    canceller.join();
    uint32_t rc = 0;
    EXPECT_EQ(0u, fetch_count(c, 1, &rc));
    EXPECT_EQ(RC_SEQUENCE_ERROR, rc);
    run(c, "SELECT N FROM T WHERE N = 3");
    EXPECT_EQ(1u, fetch_count(c, 5));
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
}

/* A whole session through the engine table: every call's result and the rows checked. */
TEST_F(CursorExec, WholeSession)
{
    // the fixture's environment and connection stand aside: this session opens its own
    ASSERT_EQ(RC_OK, T.DRV_Disconnect(conn));
    // Tells TearDown that the fixture's connection is already closed.
    conn = 0;
    uint32_t e2 = 0;
    ASSERT_NO_FATAL_FAILURE(drv_env_open(T, &e2));
    uint32_t k = 0;
    ASSERT_EQ(RC_OK, connect(&k));
    // With autocommit off the inserted rows stay uncommitted until DRV_Commit below, which the
    // counts from other sessions depend on.
    uint32_t autocommit_off = 0;
    ASSERT_EQ(RC_OK, T.DRV_SetOption(k, ATTR_CONN_AUTOCOMMIT, &autocommit_off));
    uint32_t c = 0;
    ASSERT_EQ(RC_OK, T.DRV_CursorAlloc(k, &c));
    ASSERT_EQ(RC_OK, T.DRV_Prepare(c, "INSERT INTO T (N, S) VALUES (?, ?)"));
    Dataset *ps = make_dataset({{CT_LONG, 0}, {CT_STRING, 10}}, 2);
    ps->nrows = 2;
    set_long(ps, 0, 0, 50);
    set_text(ps, 1, 0, "fifty");
    set_long(ps, 0, 1, 51);
    set_text(ps, 1, 1, "fifty-one");
    ASSERT_EQ(RC_OK, T.DRV_SetParams(c, ps));
    ASSERT_EQ(RC_OK, T.DRV_Execute(c)) << errors_of(c);
    uint32_t affected = 0;
    ASSERT_EQ(RC_OK, T.DRV_GetInfo(c, ATTR_CURS_ROWS_AFFECTED, &affected, 4, nullptr));
    // One execute with two parameter rows reports the sum of both, not the count of the last one.
    EXPECT_EQ(2u, affected);
    ASSERT_EQ(RC_OK, T.DRV_Prepare(c, "SELECT N, S FROM T WHERE N >= ? ORDER BY N"));
    Dataset *ps2 = make_dataset({{CT_LONG, 0}}, 1);
    ps2->nrows = 1;
    set_long(ps2, 0, 0, 10);
    ASSERT_EQ(RC_OK, T.DRV_SetParams(c, ps2));
    ASSERT_EQ(RC_OK, T.DRV_Execute(c)) << errors_of(c);
    Dataset ds{};
    ASSERT_EQ(RC_OK, T.DRV_Fetch(c, 10, &ds));
    // The session sees its own uncommitted rows: 10 from the fixture, and 50 and 51 just inserted.
    ASSERT_EQ(3u, ds.nrows);
    EXPECT_EQ(10, long_at(ds, 0, 0));
    EXPECT_EQ("v10", text_at(ds, 1, 0));
    EXPECT_EQ(50, long_at(ds, 0, 1));
    EXPECT_EQ("fifty", text_at(ds, 1, 1));
    EXPECT_EQ(51, long_at(ds, 0, 2));
    EXPECT_EQ("fifty-one", text_at(ds, 1, 2));
    Dataset_Free(&ds);
    EXPECT_EQ(RC_OK, T.DRV_CloseCursor(c));
    // uncommitted: another session does not see the rows yet
    {
        Session s;
        ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw, "ORCL"));
        EXPECT_EQ(10, s.count("T"));
        s.logoff();
    }
    // a failing statement: its error records through slot 2, the SQLSTATE in the client form
    uint32_t rc = T.DRV_Prepare(c, "SELECT X FROM NO_SUCH_TABLE");
    // The missing table may be reported by the prepare or only by the execute, and the test
    // accepts either.
    if (rc == RC_OK)
        rc = T.DRV_Execute(c);
    EXPECT_NE(RC_OK, rc);
    int32_t native = 0;
    std::string err = errors_of(c, &native);
    EXPECT_EQ(942, native);
    EXPECT_EQ(0u, err.find("[Oracle Server]ORA-00942")) << err;
    EXPECT_NE(std::string::npos, err.find("[SQLSTATE:42S02]")) << err;
    // The read above has emptied the list, so the same error is not reported twice.
    EXPECT_EQ("", errors_of(c));
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
    ASSERT_EQ(RC_OK, T.DRV_Commit(k));
    {
        Session s;
        ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw, "ORCL"));
        // The ten rows and the two inserted ones. The failing statement in between has not undone
        // the open insert.
        EXPECT_EQ(12, s.count("T"));
        s.logoff();
    }
    ASSERT_EQ(RC_OK, T.DRV_Disconnect(k));
    ASSERT_EQ(RC_OK, T.DRV_EnvClose(e2));
}

// One cell before and after ORA_FixBlankPadding, given as raw bytes with any length prefix and
// NULs included.
struct BlankCase {
    uint32_t ctype;
    uint32_t len;
    std::string cell; /* bytes of the cell */
    std::string after;
};

std::string u32le(uint32_t n)
{
    // Takes the bytes in the order the machine stores them, which is how the length prefixes lie
    // in the cells.
    return std::string(reinterpret_cast<const char *>(&n), 4);
}

TEST(FixBlankPadding, OneBlankBecomesEmptyInEveryTextForm)
{
    // The length is given explicitly because a string built from the literal alone would stop at
    // the first NUL. These two bytes are one blank in UTF-16, and in the CT_WVARCHAR32 case they
    // count as length 1, so that prefix counts characters and not bytes.
    const std::string w = std::string(" \0", 2);
    const BlankCase cases[] = {
        {CT_STRING, 4, std::string(" \0\0\0\0", 5), std::string("\0\0\0\0\0", 5)},
        {CT_STRING, 4, std::string("  \0\0\0", 5), std::string("  \0\0\0", 5)},
        {CT_CHAR, 1, " ", std::string("\0", 1)},
        {CT_VARCHAR8, 4, std::string("\x01 \0\0\0", 5), std::string("\0\0\0\0\0", 5)},
        {CT_VARCHAR8, 4, std::string("\x02  \0\0", 5), std::string("\x02  \0\0", 5)},
        {CT_VARCHAR32, 4, u32le(1) + std::string(" \0\0\0", 4), u32le(0) + std::string("\0\0\0\0", 4)},
        {CT_WVARCHAR32, 2, u32le(1) + w + std::string("\0\0", 2), u32le(0) + std::string("\0\0\0\0", 4)},
        {CT_WSTRING, 2, w + std::string("\0\0\0\0", 4), std::string("\0\0\0\0\0\0", 6)},
        {CT_BINARY, 1, " ", " "},
        {CT_VARBINARY8, 4, std::string("\x01 \0\0\0", 5), std::string("\x01 \0\0\0", 5)},
    };
    // A text of exactly one blank becomes empty, and a length prefix goes from 1 to 0 with it. Two
    // blanks stay as they are, and so do the binary types, where a blank byte is data.
    for (const BlankCase &k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "C type " << k.ctype << " cell " << testing::PrintToString(k.cell));
        Dataset *ds = make_dataset({{k.ctype, k.len}}, 2);
        ds->nrows = 2;
        // Must hold before the copies below, which would otherwise write past the cell.
        ASSERT_GE(ds->cols[0].elem_size, k.cell.size());
        memcpy(ds->cols[0].data, k.cell.data(), k.cell.size());
        ds->cols[0].ind[0] = IND_VALUE;
        // The second row gets the same bytes but a null indicator, so only the indicator can
        // account for the different outcome.
        memcpy(ds->cols[0].data + ds->cols[0].elem_size, k.cell.data(), k.cell.size());
        ds->cols[0].ind[1] = IND_NULL; /* a null cell is left alone */
        ORA_FixBlankPadding(ds);
        EXPECT_EQ(k.after, std::string(reinterpret_cast<char *>(ds->cols[0].data), k.after.size()));
        EXPECT_EQ(k.cell, std::string(reinterpret_cast<char *>(ds->cols[0].data + ds->cols[0].elem_size),
                                      k.cell.size()));
        free_dataset(ds);
    }
    // the pointer form
    Dataset *ds = make_dataset({{CT_LONGCHAR, 0}}, 1);
    ds->nrows = 1;
    // The cell points to its text instead of holding it, and emptying it means setting the length
    // in the cell to 0.
    set_long_cell(&ds->cols[0], 0, " ", 1);
    ORA_FixBlankPadding(ds);
    DatasetLongCell lc;
    memcpy(&lc, ds->cols[0].data, sizeof lc);
    EXPECT_EQ(0u, lc.length);
    free_dataset(ds);
}

TEST(ParamBlanks, EmptyTextsBecomeOneBlankAndBinaryStaysEmpty)
{
    Dataset *ds = make_dataset({{CT_STRING, 1}, {CT_CHAR, 1}, {CT_VARCHAR16, 4}, {CT_VARBINARY8, 4}}, 1);
    ds->nrows = 1;
    // Marks the untouched cells as values, so they count as empty texts and not as nulls.
    for (int c = 0; c < 4; c++)
        ds->cols[c].ind[0] = IND_VALUE;
    ASSERT_EQ(RC_OK, ORA_BlankEmptyTexts(ds));
    EXPECT_EQ(std::string(" \0", 2), std::string(reinterpret_cast<char *>(ds->cols[0].data), 2));
    ASSERT_EQ(CT_VARCHAR32, ds->cols[1].ctype); /* a one-byte CT_CHAR has no room for the blank's NUL */
    // The column changes its type and layout: a four-byte length of 1 and then the blank, 5 bytes
    // in all. Callers must read the type again after the call.
    EXPECT_EQ(u32le(1) + " ", std::string(reinterpret_cast<char *>(ds->cols[1].data), 5));
    EXPECT_EQ(std::string("\x01\0 ", 3), std::string(reinterpret_cast<char *>(ds->cols[2].data), 3));
    // The length byte of the binary cell stays 0, since an empty binary value gets no blank.
    EXPECT_EQ(0, ds->cols[3].data[0]);
    free_dataset(ds);
}

TEST(DaeNextPending, SearchesRowByRowAfterTheStart)
{
    Dataset *ds = make_dataset({{CT_LONG, 0}, {CT_LONG, 0}}, 3);
    ds->nrows = 3;
    // Two values are pending: row 0, column 1 and row 2, column 0. A search column by column would
    // find the one in row 2 first, so the order of the answers shows that rows go first.
    ds->cols[1].ind[0] = IND_DATA_AT_EXEC;
    ds->cols[0].ind[2] = IND_DATA_AT_EXEC;
    int32_t r, c;
    // A start of -1, -1 stands before the first cell, so the search begins with row 0, column 0.
    ASSERT_EQ(1u, DAE_NextPending(ds, -1, -1, &r, &c));
    EXPECT_EQ(0, r);
    EXPECT_EQ(1, c);
    // The search goes on after the given cell, not at it: from row 0, column 1 it passes row 1,
    // which has nothing pending, and stops at row 2, column 0.
    ASSERT_EQ(1u, DAE_NextPending(ds, 0, 1, &r, &c));
    EXPECT_EQ(2, r);
    EXPECT_EQ(0, c);
    EXPECT_EQ(0u, DAE_NextPending(ds, 2, 0, &r, &c));
    // When nothing is left both positions are set to -2, which cannot be mistaken for the -1 that
    // starts a search.
    EXPECT_EQ(-2, r);
    EXPECT_EQ(-2, c);
    free_dataset(ds);
}

} // namespace
