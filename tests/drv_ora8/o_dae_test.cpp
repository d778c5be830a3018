/* Values sent after the execute, through the driver's engine table on the stand-in: execute answering 102,
 * ParamData naming the missing cells in order, PutData pieces joined into one value, nulls, the sequence
 * errors, the bound on a value, and the rebuild of a column whose cells are only partly pending. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "curs_support.h"
#include "drv_support.h"
#include "drv_ora8/o-chunk.h"
#include "drv_ora8/o-dae.h"
#include "drv_ora8/o-engine.h"
#include "drv_ora8/o-info.h"
#include "drv_ora8/o-param.h"
#include "records/agentopt.h"
#include "records/xdr_types.h"
#include "util/handle.h"

namespace {

// Runs an insert whose cells are marked IND_DATA_AT_EXEC through the steps Prepare, SetParams,
// Execute, then ParamData and PutData in turn, and checks what reached the table. ParamData names
// the cell the next pieces belong to, and the call after the last cell merges the pieces into the
// bound dataset and runs the statement. The DataAtExec tests do this on a live cursor, with the
// fixture holding the environment, connection and cursor handles. The DaePieces tests skip the
// cursor and call the piece buffers and the merge directly on datasets they own.
const EngineTable &T = ORA_EngineTable;

// Streamed after an assertion, so it runs only when that assertion failed; its own EXPECT adds a
// second failure if the error records cannot be read.
std::string errors_of(uint32_t handle)
{
    std::string out;
    EXPECT_EQ(RC_OK, drv_errors(T, handle, &out));
    return out;
}

/* SCOTT's table T (N, S) on a fresh instance, and one cursor on a connection. */
class DataAtExec : public ::testing::Test {
protected:
    TestInstance inst;
    uint32_t env = 0, conn = 0, cur = 0;
    void SetUp() override
    {
        scrub_driver_variables();
        AgentOpts = AgentOptions{};
        inst.run("SCOTT", "CREATE TABLE T (N NUMBER(5), S VARCHAR2(100));");
        // The helper asserts internally, and a fatal failure there would return only from the
        // helper; this wrapper stops SetUp as well.
        ASSERT_NO_FATAL_FAILURE(drv_env_open(T, &env));
        ConnectInfo info = scott_connect_info(inst.scott_pw);
        ASSERT_EQ(RC_OK, T.DRV_Connect(env, &info, &conn));
        ASSERT_EQ(RC_OK, T.DRV_CursorAlloc(conn, &cur));
    }
    void TearDown() override
    {
        // Handles are released in the reverse of the order SetUp opened them: cursor, connection,
        // environment.
        EXPECT_EQ(RC_OK, T.DRV_CursorFree(cur));
        EXPECT_EQ(RC_OK, T.DRV_Disconnect(conn));
        EXPECT_EQ(RC_OK, T.DRV_EnvClose(env));
        AgentOpts = AgentOptions{};
        // The bound is a process-wide variable that some tests lower to 64, so it has to be
        // restored here or later tests would inherit the small limit.
        ChunkBuf_ValueMax = CHUNKBUF_VALUE_MAX_DEFAULT;
    }
    // Direct access to the record behind the handle, for tests that must set cursor state
    // themselves.
    CursorRecord *rec() { return static_cast<CursorRecord *>(HT_Lookup(&CursorMap, cur)); }
    // Reads through a session of its own, not the driver's connection. Rows come back joined by a
    // bar, an empty table gives an empty string, and NVL makes a null distinguishable from text.
    std::string table()
    {
        Session s;
        EXPECT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw, "ORCL"));
        std::string out = s.rows("SELECT N || ':' || NVL(S, '<null>') FROM T ORDER BY N");
        s.logoff();
        return out;
    }
    /* the insert of one row whose columns marked pending wait for their values */
    void insert_pending(bool n_pending, bool s_pending, int32_t n = 1, const char *s = "x")
    {
        ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "INSERT INTO T VALUES (?, ?)"));
        // The text cell is only 4 wide, so a longer value sent late, such as the 25 bytes of the
        // first test, fits only if the merge widens the column.
        Dataset *ps = make_dataset({{CT_LONG, 0}, {CT_STRING, 4}}, 1);
        ps->nrows = 1;
        set_long(ps, 0, 0, n);
        set_text(ps, 1, 0, s);
        // The marker overrides whatever the cell holds: with N pending, the bound 1 is never
        // inserted and the value sent later takes its place.
        if (n_pending)
            ps->cols[0].ind[0] = IND_DATA_AT_EXEC;
        if (s_pending)
            ps->cols[1].ind[0] = IND_DATA_AT_EXEC;
        ASSERT_EQ(RC_OK, T.DRV_SetParams(cur, ps));
        // An assertion failing here leaves only this helper, so the calling test would carry on
        // with no execute waiting.
        ASSERT_EQ(RC_NEEDS_DATA_AT_EXEC, T.DRV_Execute(cur));
    }
    uint32_t param_data(uint32_t *col = nullptr, uint32_t *row = nullptr)
    {
        // The outputs start from values the driver would not return here, so an output left
        // unwritten shows up. The status pointer and count must be cleared on every outcome,
        // including sequence errors.
        uint32_t c = 99, r = 99, count = 7;
        uint16_t *st = reinterpret_cast<uint16_t *>(&count);
        uint32_t rc = T.DRV_ParamData(cur, &c, &r, &st, &count);
        EXPECT_EQ(nullptr, st);
        EXPECT_EQ(0u, count);
        if (col)
            *col = c;
        if (row)
            *row = r;
        return rc;
    }
    uint32_t put_text(const std::string &s) { return T.DRV_PutData(cur, CT_STRING, 0, s.data(), (uint32_t)s.size()); }
};

TEST_F(DataAtExec, TwoPendingCellsAreNamedInOrderAndTheLastParamDataExecutes)
{
    insert_pending(true, true);
    uint32_t c, r;
    // The first call only names a cell; nothing is merged or run until every pending cell has had
    // its turn. Columns and rows count from 0.
    ASSERT_EQ(RC_NEEDS_DATA_AT_EXEC, param_data(&c, &r));
    EXPECT_EQ(0u, c);
    EXPECT_EQ(0u, r);
    int32_t n = 42;
    ASSERT_EQ(RC_OK, T.DRV_PutData(cur, CT_LONG, 0, &n, 4));
    ASSERT_EQ(RC_NEEDS_DATA_AT_EXEC, param_data(&c, &r));
    EXPECT_EQ(1u, c);
    EXPECT_EQ(0u, r);
    // a text of 10, 10 and 5 bytes arrives as one value of 25
    ASSERT_EQ(RC_OK, put_text("abcdefghij"));
    ASSERT_EQ(RC_OK, put_text("klmnopqrst"));
    ASSERT_EQ(RC_OK, put_text("uvwxy"));
    // With both cells served, this call has no further cell to name, so it merges the values and
    // runs the insert.
    ASSERT_EQ(RC_OK, param_data()) << errors_of(cur);
    EXPECT_EQ("42:abcdefghijklmnopqrstuvwxy", table());
    // nothing pending any more
    EXPECT_EQ(RC_SEQUENCE_ERROR, param_data());
    EXPECT_EQ(RC_SEQUENCE_ERROR, put_text("z"));
}

TEST_F(DataAtExec, NullPieceMakesTheParameterNull)
{
    insert_pending(false, true, 7);
    ASSERT_EQ(RC_NEEDS_DATA_AT_EXEC, param_data());
    // Null is sent through the indicator of -1, with no data and length 0. N was not pending and
    // keeps its bound 7.
    ASSERT_EQ(RC_OK, T.DRV_PutData(cur, CT_STRING, -1, nullptr, 0));
    ASSERT_EQ(RC_OK, param_data()) << errors_of(cur);
    EXPECT_EQ("7:<null>", table());
}

TEST_F(DataAtExec, SequenceErrors)
{
    // no execute waits for anything
    EXPECT_EQ(RC_SEQUENCE_ERROR, param_data());
    EXPECT_EQ(RC_SEQUENCE_ERROR, put_text("a"));
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_ParamData(12345, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_PutData(12345, CT_CHAR, 0, "a", 1));
    // a piece before the first ParamData has no cell to go to
    insert_pending(true, false);
    EXPECT_EQ(RC_SEQUENCE_ERROR, put_text("a"));
    // a second piece of a fixed-size value
    ASSERT_EQ(RC_NEEDS_DATA_AT_EXEC, param_data());
    int32_t n = 5;
    LogCapture log;
    ASSERT_EQ(RC_OK, T.DRV_PutData(cur, CT_LONG, 0, &n, 4));
    // The refused piece must not disturb the value already held: the insert still goes through
    // with 5.
    EXPECT_EQ(RC_SEQUENCE_ERROR, T.DRV_PutData(cur, CT_LONG, 0, &n, 4));
    EXPECT_TRUE(log.contains("ORA_PutData: Called more than once for a fixed length type."));
    ASSERT_EQ(RC_OK, param_data()) << errors_of(cur);
    EXPECT_EQ("5:x", table());
}

TEST_F(DataAtExec, PiecesOfAnotherTypeAreRefused)
{
    insert_pending(false, true);
    ASSERT_EQ(RC_NEEDS_DATA_AT_EXEC, param_data());
    // Lengths are in bytes, so two UTF-16 units make 4. The first piece fixes the type for those
    // that follow.
    ASSERT_EQ(RC_OK, T.DRV_PutData(cur, CT_WCHAR, 0, u"ab", 4));
    EXPECT_EQ(RC_GENERAL_ERROR, put_text("c"));
    // wide text does not fit a narrow column
    LogCapture log;
    // The mismatch with the bound CT_STRING column is found only at the merge, which comes before
    // the statement runs, so the table stays empty.
    EXPECT_EQ(RC_GENERAL_ERROR, param_data());
    EXPECT_TRUE(log.contains("DAEDatasetMerge: Type mismatch."));
    EXPECT_EQ("", table());
}

TEST_F(DataAtExec, AValuePastTheBoundAnswers16AndTheCursorStaysUsable)
{
    ChunkBuf_ValueMax = 64;
    insert_pending(false, true);
    ASSERT_EQ(RC_NEEDS_DATA_AT_EXEC, param_data());
    std::string piece(40, 'a');
    ASSERT_EQ(RC_OK, put_text(piece));
    // 40 + 40 = 80 exceeds 64, so the whole piece is refused and the first 40 bytes are kept. The
    // next 24 bring the value to exactly 64, which is still allowed.
    EXPECT_EQ(RC_NO_MEMORY, put_text(piece));
    ASSERT_EQ(RC_OK, put_text(std::string(24, 'b')));
    ASSERT_EQ(RC_OK, param_data()) << errors_of(cur);
    EXPECT_EQ("1:" + piece + std::string(24, 'b'), table());
}

TEST_F(DataAtExec, ManyRowsOfOneLongValueAreBounded)
{
    ChunkBuf_ValueMax = 64;
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "INSERT INTO T VALUES (?, ?)"));
    Dataset *ps = make_dataset({{CT_LONG, 0}, {CT_STRING, 4}}, 8);
    ps->nrows = 8;
    for (uint32_t r = 0; r < 8; r++) {
        set_long(ps, 0, r, (int32_t)r);
        set_text(ps, 1, r, "s");
    }
    // Only row 3 waits; the other seven rows carry a short text of their own.
    ps->cols[1].ind[3] = IND_DATA_AT_EXEC;
    ASSERT_EQ(RC_OK, T.DRV_SetParams(cur, ps));
    ASSERT_EQ(RC_NEEDS_DATA_AT_EXEC, T.DRV_Execute(cur));
    ASSERT_EQ(RC_NEEDS_DATA_AT_EXEC, param_data());
    ASSERT_EQ(RC_OK, put_text(std::string(60, 'v')));
    // The 60 bytes passed the bound as a single value, but a column has one width for all its
    // rows: eight cells of at least 60 bytes need 480. The merge refuses that, and none of the
    // eight rows is inserted.
    EXPECT_EQ(RC_NO_MEMORY, param_data());
    EXPECT_EQ("", table());
}

TEST_F(DataAtExec, EmptyTextSentLateBecomesOneBlank)
{
    // Written straight into the record because the fixture has already connected. Oracle stores a
    // zero-length VARCHAR2 as null, which table() would show as <null> instead of a blank.
    static_cast<ConnRecord *>(HT_Lookup(&ConnMap, conn))->empty_string = 1;
    insert_pending(false, true, 3);
    ASSERT_EQ(RC_NEEDS_DATA_AT_EXEC, param_data());
    ASSERT_EQ(RC_OK, put_text(""));
    ASSERT_EQ(RC_OK, param_data()) << errors_of(cur);
    EXPECT_EQ("3: ", table());
}

TEST_F(DataAtExec, ScrollableCursorRefusesPendingValuesBeforeRunning)
{
    // The cursor type is set before the prepare, so the execute already sees a keyset cursor.
    rec()->scs.cursor_type = SCS_CT_KEYSET;
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "INSERT INTO T VALUES (?, ?)"));
    Dataset *ps = make_dataset({{CT_LONG, 0}, {CT_STRING, 4}}, 1);
    ps->nrows = 1;
    ps->cols[0].ind[0] = IND_DATA_AT_EXEC;
    ASSERT_EQ(RC_OK, T.DRV_SetParams(cur, ps));
    EXPECT_EQ(RC_NOT_CAPABLE, T.DRV_Execute(cur));
    // The refused execute must not leave the cursor waiting for values.
    EXPECT_EQ(RC_SEQUENCE_ERROR, param_data());
}

TEST_F(DataAtExec, RowsOfOneColumnMixPendingAndGivenValues)
{
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "INSERT INTO T VALUES (?, ?)"));
    Dataset *ps = make_dataset({{CT_LONG, 0}, {CT_VARCHAR16, 3}}, 3);
    ps->nrows = 3;
    for (int32_t r = 0; r < 3; r++)
        set_long(ps, 0, (uint32_t)r, r + 1);
    // A CT_VARCHAR16 cell starts with a 2-byte count, here 2 in little-endian order, followed by
    // the text. The copy goes one elem_size into the data, which is row 1.
    const char given[] = "\x02\0ok";
    memcpy(ps->cols[1].data + ps->cols[1].elem_size, given, 4);
    ps->cols[1].ind[1] = IND_VALUE;
    ps->cols[1].ind[0] = IND_DATA_AT_EXEC;
    ps->cols[1].ind[2] = IND_DATA_AT_EXEC;
    ASSERT_EQ(RC_OK, T.DRV_SetParams(cur, ps));
    ASSERT_EQ(RC_NEEDS_DATA_AT_EXEC, T.DRV_Execute(cur));
    uint32_t c, r;
    ASSERT_EQ(RC_NEEDS_DATA_AT_EXEC, param_data(&c, &r));
    EXPECT_EQ(1u, c);
    EXPECT_EQ(0u, r);
    // The piece is the bare 17 bytes without a count, far beyond the declared width of 3.
    ASSERT_EQ(RC_OK, T.DRV_PutData(cur, CT_VARCHAR16, 0, "longer than three", 17));
    ASSERT_EQ(RC_NEEDS_DATA_AT_EXEC, param_data(&c, &r));
    // Row 1 already has its value, so the walk goes from row 0 directly to row 2.
    EXPECT_EQ(2u, r);
    // one C type for the whole column
    EXPECT_EQ(RC_GENERAL_ERROR, T.DRV_PutData(cur, CT_BINARY, 0, "raw", 3));
    ASSERT_EQ(RC_OK, T.DRV_PutData(cur, CT_VARCHAR16, 0, "raw", 3));
    // the column is rebuilt wide enough for the longest value; the given one is kept
    ASSERT_EQ(RC_OK, param_data()) << errors_of(cur);
    EXPECT_EQ("1:longer than three|2:ok|3:raw", table());
}

TEST(DaePieces, PiecesGrowAndAPointerColumnTakesTheBufferOver)
{
    DaePieces *p = nullptr;
    // One column with two rows. The result is an array with one DaePieces per column, and the row
    // is passed to each append.
    ASSERT_EQ(RC_OK, DAE_AllocBuffers(1, 2, &p));
    std::string all;
    // 300 pieces of 7 bytes make 2100, enough small appends to show that growing the buffer keeps
    // the earlier bytes.
    for (int i = 0; i < 300; i++) {
        std::string piece(7, (char)('a' + i % 26));
        all += piece;
        ASSERT_EQ(RC_OK, DAE_AppendPiece(p, 0, CT_LONGBINARY, 0, piece.data(), 7));
    }
    ASSERT_EQ(RC_OK, DAE_AppendPiece(p, 1, CT_LONGBINARY, IND_NULL, nullptr, 0));
    // Row 2 is outside the two rows allocated. A missing pointer with a non-zero length is refused
    // too, and neither call may alter the value collected for row 0.
    EXPECT_EQ(RC_GENERAL_ERROR, DAE_AppendPiece(p, 2, CT_LONGBINARY, 0, "x", 1));
    EXPECT_EQ(RC_BAD_ARGUMENT, DAE_AppendPiece(p, 0, CT_LONGBINARY, 0, nullptr, 1));
    Dataset *ds = make_dataset({{CT_LONGBINARY, 0}}, 2);
    ds->nrows = 2;
    ds->cols[0].ind[0] = IND_DATA_AT_EXEC;
    ds->cols[0].ind[1] = IND_DATA_AT_EXEC;
    ASSERT_EQ(RC_OK, DAEDatasetMerge(nullptr, ds, p));
    DatasetLongCell lc;
    // The cell is copied out because the column data is a plain byte buffer; for this type it
    // holds a pointer and a length, not the bytes.
    memcpy(&lc, ds->cols[0].data, sizeof lc);
    ASSERT_EQ(IND_VALUE, ds->cols[0].ind[0]);
    EXPECT_EQ(all, std::string(static_cast<char *>(lc.buffer), lc.length));
    // The merge moves the buffer into the dataset and clears the slot, so the two frees below do
    // not release the same memory twice.
    EXPECT_EQ(nullptr, p[0].values[0]);
    EXPECT_EQ(IND_NULL, ds->cols[0].ind[1]);
    DAE_FreeBuffers(p, 1);
    free_dataset(ds);
}

TEST(DaePieces, TextPiecesFitTheLongTextFormAParameterTravelsIn)
{
    DaePieces *p = nullptr;
    ASSERT_EQ(RC_OK, DAE_AllocBuffers(2, 1, &p));
    ASSERT_EQ(RC_OK, DAE_AppendPiece(&p[0], 0, CT_STRING, 0, "abc", 3));
    ASSERT_EQ(RC_OK, DAE_AppendPiece(&p[1], 0, CT_WCHAR, 0, u"xy", 4));
    Dataset *ds = make_dataset({{CT_LONGCHAR, 0}, {CT_LONGCHAR, 0}}, 1);
    ds->nrows = 1;
    ds->cols[0].ind[0] = IND_DATA_AT_EXEC;
    // Column 1 already has wide pieces but is not marked pending, so the merge passes over it and
    // succeeds.
    ASSERT_EQ(RC_OK, DAEDatasetMerge(nullptr, ds, p));
    DatasetLongCell lc;
    memcpy(&lc, ds->cols[0].data, sizeof lc);
    EXPECT_EQ("abc", std::string(static_cast<char *>(lc.buffer), lc.length));
    // wide pieces do not fit a narrow column
    ds->cols[1].ind[0] = IND_DATA_AT_EXEC;
    LogCapture log;
    EXPECT_EQ(RC_GENERAL_ERROR, DAEDatasetMerge(nullptr, ds, p));
    EXPECT_TRUE(log.contains("DAEDatasetMerge: Type mismatch."));
    DAE_FreeBuffers(p, 2);
    free_dataset(ds);
}

TEST(DaePieces, ValueLengthsBelieveACountOnlyAsFarAsTheCell)
{
    Dataset *ds = make_dataset({{CT_VARCHAR32, 8}, {CT_CHAR, 8}, {CT_WVARCHAR32, 4}}, 1);
    ds->nrows = 1;
    // A count far larger than any cell, standing in for a corrupt length prefix.
    uint32_t huge = 0xFFFFFFF0u;
    memcpy(ds->cols[0].data, &huge, 4);
    memcpy(ds->cols[1].data, "abc", 3);
    memcpy(ds->cols[2].data, &huge, 4);
    for (int c = 0; c < 3; c++)
        ds->cols[c].ind[0] = IND_VALUE;
    DaePieces *p = nullptr;
    ASSERT_EQ(RC_OK, DAE_AllocBuffers(3, 1, &p));
    // No pieces were appended, so the lengths come from the cells. The huge counts are cut to the
    // declared 8 and 4. For CT_CHAR the last argument decides whether the text ends early, giving
    // 3 for abc, or takes the full width of 8.
    EXPECT_EQ(8u, DAE_ValueLength(&ds->cols[0], &p[0], 0, false));
    EXPECT_EQ(3u, DAE_ValueLength(&ds->cols[1], &p[1], 0, true));
    EXPECT_EQ(8u, DAE_ValueLength(&ds->cols[1], &p[1], 0, false));
    EXPECT_EQ(4u, DAE_ValueLength(&ds->cols[2], &p[2], 0, false));
    DAE_FreeBuffers(p, 3);
    free_dataset(ds);
}

} // namespace
