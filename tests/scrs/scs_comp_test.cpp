/* The compound and long-data overrides of the layer over the driver on the stand-in: a batch stopping at its
 * SELECT, MoreResults on a static result the layer holds, a failing allocate-and-prepare, the first-word
 * tests, and long values kept aside and read in pieces. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "drv_ora8/o-info.h"
#include "records/xdr_types.h"
#include "scrs/sc_s.h"
#include "scrs/sc_s3.h"
#include "scs_support.h"

namespace {

class ScsCompound : public ScsEngine {
protected:
    void SetUp() override
    {
        ScsEngine::SetUp();
        make_table("T", 5);
    }
    std::string table()
    {
        Session s;
        EXPECT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw, "ORCL"));
        std::string out = s.rows("SELECT N || ':' || S FROM T ORDER BY N");
        s.logoff();
        return out;
    }
};

TEST_F(ScsCompound, BatchStopsAtItsSelect)
{
    uint32_t c = alloc();
    BatchItem items[4] = {{const_cast<char *>("INSERT INTO T VALUES (6, 'v6')"), 0, nullptr, nullptr},
                          {const_cast<char *>("UPDATE T SET S = 'x' WHERE N <= 2"), 0, nullptr, nullptr},
                          {const_cast<char *>("  (select N from T)"), 0, nullptr, nullptr},
                          {const_cast<char *>("DELETE FROM T"), 0, nullptr, nullptr}};
    uint16_t n = 99;
    int32_t *counts = nullptr;
    EXPECT_EQ(RC_ONLY_DDL_DML, T.DRV_ExecBatch(c, 4, items, &n, &counts)) << scs_errors(c);
    EXPECT_EQ(2, n);
    ASSERT_NE(nullptr, counts);
    EXPECT_EQ(1, counts[0]);
    EXPECT_EQ(2, counts[1]);
    free(counts);
    EXPECT_EQ("1:x|2:x|3:v3|4:v4|5:v5|6:v6", table());
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
}

/* Calls in a batch: a procedure whose describe gives only its parameters' labels runs on; one that hands out
 * a result set stops the batch after it has run, and is counted so that a retry never runs it twice. */
TEST_F(ScsCompound, BatchRunsCallsAndStopsAfterOneWithRows)
{
    inst.run("SCOTT", "CREATE TABLE U (N NUMBER(5) PRIMARY KEY);\n"
                      "CREATE PROCEDURE ADD_U(A IN NUMBER) IS BEGIN INSERT INTO U VALUES (A); END;\n/\n"
                      "CREATE PROCEDURE ROWS_OF(A IN NUMBER, C OUT SYS_REFCURSOR) IS BEGIN\n"
                      "  OPEN C FOR SELECT N FROM U WHERE N <= A ORDER BY N;\nEND;\n/\n");
    uint32_t c = alloc();
    BatchItem items[4] = {{const_cast<char *>("{call ADD_U(1)}"), 0, nullptr, nullptr},
                          {const_cast<char *>("INSERT INTO U VALUES (2)"), 0, nullptr, nullptr},
                          {const_cast<char *>("{call ROWS_OF(3)}"), 0, nullptr, nullptr},
                          {const_cast<char *>("DELETE FROM U"), 0, nullptr, nullptr}};
    uint16_t n = 99;
    int32_t *counts = nullptr;
    EXPECT_EQ(RC_ONLY_DDL_DML, T.DRV_ExecBatch(c, 4, items, &n, &counts)) << scs_errors(c);
    EXPECT_EQ(3, n);
    ASSERT_NE(nullptr, counts);
    EXPECT_EQ(1, counts[1]);
    free(counts);
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw, "ORCL"));
    EXPECT_EQ("1|2", s.rows("SELECT N FROM U ORDER BY N")); /* the DELETE after the stop never ran */
    s.logoff();
}

TEST_F(ScsCompound, MoreResultsOnAHeldStaticResult)
{
    uint32_t c = alloc();
    ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_CURSOR_TYPE, SCS_CT_STATIC));
    ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_ROWSET_SIZE, 2));
    ASSERT_EQ(RC_OK, T.DRV_Prepare(c, "SELECT N FROM T ORDER BY N")) << scs_errors(c);
    ASSERT_EQ(RC_OK, T.DRV_Execute(c)) << scs_errors(c);
    ASSERT_EQ(RC_OK, fetch(c, 3).rc);
    ASSERT_TRUE(state(c)->flags & SCS_F_STATIC_HELD);
    EXPECT_EQ(RC_NO_MORE_RESULTS, T.DRV_MoreResults(c));
    EXPECT_FALSE(state(c)->flags & SCS_F_STATIC_HELD);
    EXPECT_EQ(-1, state(c)->row_count);
    EXPECT_EQ(0, state(c)->current_row);
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
}

TEST_F(ScsCompound, FailingAllocPrepareLeavesNoCursorAndItsErrorsOnTheConnection)
{
    uint32_t ro = 0, c = 77;
    ConnectInfo info = scott_connect_info(inst.scott_pw, "client", 1);
    ASSERT_EQ(RC_OK, T.DRV_Connect(env, &info, &ro)) << scs_errors(env);
    uint32_t rc = T.DRV_AllocPrepare(ro, "INSERT INTO T VALUES (7, 'v7')", SCS_CC_READ_ONLY, SCS_CT_STATIC, &c);
    EXPECT_EQ(RC_READ_ONLY_CONNECTION, rc);
    EXPECT_EQ(0u, c);
    EXPECT_NE(std::string::npos, scs_errors(ro).find("read-only connection")) << scs_errors(ro);
    EXPECT_EQ(RC_OK, T.DRV_Disconnect(ro));
    // and a good one gives a prepared cursor of the type asked
    ASSERT_EQ(RC_OK, T.DRV_AllocPrepare(conn, "SELECT N FROM T", SCS_CC_READ_ONLY, SCS_CT_STATIC, &c));
    EXPECT_EQ(3u, get_opt(c, ATTR_CURS_CURSOR_TYPE));
    ASSERT_EQ(RC_OK, T.DRV_Execute(c)) << scs_errors(c);
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
}

TEST(ScsFirstWord, SelectAndCall)
{
    struct Case {
        const char *sql;
        uint32_t select, call;
    } cases[] = {
        {"SELECT 1 FROM DUAL", 1, 0},   {"  select*", 0, 0},      {"(Select N from T)", 1, 0},
        {"\n\tselect\n", 1, 0},          {"selected", 0, 0},       {"{call P(?)}", 0, 1},
        {"{? = call F(?)}", 0, 1},       {"CALL P", 0, 1},         {"calling", 0, 0},
        {" \t\r\f", 0, 0},               {"", 0, 0},               {nullptr, 0, 0},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(k.select, scs_p_IsSelect(k.sql)) << (k.sql ? k.sql : "<none>");
        EXPECT_EQ(k.call, scs_p_IsCall(k.sql)) << (k.sql ? k.sql : "<none>");
    }
}

/* A rowset of 3 rows: column 1 a number, column 2 long narrow text (70000 bytes in row 3, 60000 in row 1),
 * column 3 long wide text (70000 characters in row 2). */
Dataset *long_rowset()
{
    Dataset *ds = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    EXPECT_EQ(RC_OK, Dataset_Init(ds, 3));
    ds->ncols = 3;
    ds->cols[0].ctype = CT_LONG;
    ds->cols[0].elem_size = 4;
    ds->cols[1].ctype = CT_LONGCHAR;
    ds->cols[1].elem_size = sizeof(DatasetLongCell);
    ds->cols[2].ctype = CT_LONGWCHAR;
    ds->cols[2].elem_size = sizeof(DatasetLongCell);
    EXPECT_EQ(RC_OK, Dataset_AllocRows(ds, 3));
    ds->nrows = 3;
    auto put = [&](uint32_t c, uint32_t r, uint32_t units, uint32_t bytes, char fill) {
        DatasetLongCell cell = {units, malloc(bytes)};
        memset(cell.buffer, fill, bytes);
        memcpy(ds->cols[c].data + r * sizeof cell, &cell, sizeof cell);
        ds->cols[c].ind[r] = IND_VALUE;
    };
    for (uint32_t r = 0; r < 3; r++)
        ds->cols[0].ind[r] = IND_VALUE;
    put(1, 0, 60000, 60000, 'a');
    put(1, 1, 10, 10, 'b');
    put(1, 2, 70000, 70000, 'c');
    put(2, 1, 70000, 140000, 'w');
    return ds;
}

TEST_F(ScsCompound, LongValuesAreKeptAsideAndReadInPieces)
{
    uint32_t c = alloc();
    SCS_CURSOR *s = state(c);
    s->cursor_type = SCS_CT_STATIC;
    Dataset *rows = long_rowset();
    ASSERT_EQ(RC_OK, scs_p_LongValueCacheFill(rows, s->long_cache));
    EXPECT_EQ(IND_VALUE, rows->cols[1].ind[0]); /* 60000 stays in the rowset */
    EXPECT_EQ(IND_VALUE, rows->cols[1].ind[1]);
    EXPECT_EQ(IND_LONG_APART, rows->cols[1].ind[2]);
    EXPECT_EQ(IND_LONG_APART, rows->cols[2].ind[1]);
    struct Piece {
        uint32_t rc, length, remaining;
    };
    auto get = [&](uint32_t col, uint32_t row, uint32_t max) {
        uint8_t *data = nullptr;
        uint32_t length = 0, ctype = 0, remaining = 0;
        Piece p;
        p.rc = T.DRV_GetLongData(c, col, row, max, &data, &length, &ctype, &remaining);
        p.length = length;
        p.remaining = remaining;
        free(data);
        return p;
    };
    uint32_t want_len[] = {30000, 30000, 10000, 0};
    uint32_t want_rem[] = {70000, 40000, 10000, 0};
    for (int i = 0; i < 4; i++) {
        Piece p = get(2, 3, 30000);
        EXPECT_EQ(RC_OK, p.rc);
        EXPECT_EQ(want_len[i], p.length) << i;
        EXPECT_EQ(want_rem[i], p.remaining) << i;
    }
    // a wide value: m characters are 2 m bytes
    Piece w = get(3, 2, 30000);
    EXPECT_EQ(60000u, w.length);
    EXPECT_EQ(140000u, w.remaining);
    w = get(3, 2, 30000);
    EXPECT_EQ(60000u, w.length);
    w = get(3, 2, 30000);
    EXPECT_EQ(20000u, w.length);
    EXPECT_EQ(20000u, w.remaining);
    // a cell with no kept value, and cells outside the cache
    EXPECT_EQ(RC_NO_DATA_FOUND, get(2, 1, 10).rc);
    EXPECT_EQ(RC_BAD_ARGUMENT, get(4, 1, 10).rc);
    EXPECT_EQ(RC_BAD_ARGUMENT, get(1, 0, 10).rc);
    // a huge maximum is no overflow
    Piece h = get(2, 3, 0xFFFFFFFFu);
    EXPECT_EQ(70000u, h.length);
    Dataset_Free(rows);
    free(rows);
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
}

} // namespace
