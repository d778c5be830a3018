/* Prepare, bind, execute, fetch and post-processing of the OCI access layer on the stand-in: every C type
 * bound into a table and read back, array execute with nulls, fetch ends, time-out and cancel. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <time.h>

#include "ocisqlite/ocisqlite.h"
#include "drv_ora8/db-curs.h"
#include "drv_ora8/db-exec.h"
#include "drv_ora8/db-param.h"
#include "drv_ora8/db-types.h"
#include "curs_support.h"

namespace {

/* Describes the executed query, fetches up to rows rows into a dataset shaped by the descriptions and
 * post-processes it. The caller frees the dataset. */
Dataset *fetch_rows(DbCursor &c, uint32_t rows, uint32_t *end, uint32_t *rc_out = nullptr)
{
    // The describe has to come first, because the dataset's columns are laid out from c.rec.cols,
    // which it fills.
    uint32_t rc = DB_DescribeOutput(c.curs, 1);
    EXPECT_EQ(RC_OK, rc) << c.error();
    Dataset *ds = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    EXPECT_EQ(RC_OK, Dataset_FromColDescs(c.rec.cols, c.rec.ncols, rows, ds));
    rc = DB_Fetch(c.curs, ds, 0, end);
    // Post-processing runs only on a successful fetch; it turns OCI's raw indicators and
    // intermediate buffers into the cells that text_cell reads.
    if (rc == RC_OK)
        rc = DB_PostProcess(c.curs, ds, 0);
    // A caller that passes rc_out judges the result itself; otherwise a failure is recorded here.
    // The dataset is returned in both cases, so it must be freed even after a failed fetch.
    if (rc_out)
        *rc_out = rc;
    else
        EXPECT_EQ(RC_OK, rc) << c.error();
    return ds;
}

// Renders one post-processed cell as text, chosen by the column's C type, so that tests can
// compare values of different types with plain strings. A truncated cell is rendered like a full
// one, since only IND_NULL is singled out.
std::string text_cell(const Dataset *ds, uint32_t col, uint32_t row)
{
    const DatasetColumn &dc = ds->cols[col];
    if (dc.ind[row] == IND_NULL)
        return "<null>";
    // The cast widens the product to size_t, so the offset of a late row in a wide column does not
    // wrap at 32 bits.
    const uint8_t *cell = dc.data + (size_t)row * dc.elem_size;
    switch (dc.ctype) {
    case CT_VARCHAR16: {
        // The cell is a 2-byte count followed by that many bytes without a terminator. The count
        // is copied out with memcpy because cells follow each other at elem_size steps and may be
        // unaligned.
        uint16_t n;
        memcpy(&n, cell, 2);
        return std::string((const char *)cell + 2, n);
    }
    // Fixed text has no count, so the whole width is returned, with its blank padding.
    case CT_CHAR: return std::string((const char *)cell, dc.elem_size);
    case CT_LONG: {
        int32_t v;
        memcpy(&v, cell, 4);
        return std::to_string(v);
    }
    case CT_DOUBLE: {
        double v;
        memcpy(&v, cell, 8);
        char b[64];
        snprintf(b, sizeof b, "%g", v);
        return b;
    }
    case CT_TIMESTAMP: {
        CtTimestamp t;
        memcpy(&t, cell, sizeof t);
        char b[64];
        // The fraction is printed as a plain number without leading zeros, so a time without one
        // ends in ".0".
        snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u.%u", t.year, t.month, t.day, t.hour, t.minute,
                 t.second, t.fraction);
        return b;
    }
    default: return "?";
    }
}

class ExecTest : public ::testing::Test {
protected:
    DbConnFixture f;
};

/* One row of every bindable C type into a table of matching columns, then read back as text. */
TEST_F(ExecTest, EveryCTypeBindsAndReadsBack)
{
    // The column names skip some numbers, but the INSERT goes by position: dataset column 13 is
    // bound to :14 and lands in C15.
    f.run("CREATE TABLE B (C1 VARCHAR2(10), C2 NUMBER, C3 NUMBER, C4 NUMBER, C5 NUMBER, C6 NUMBER, C7 NUMBER,"
          " C8 NUMBER, C9 NUMBER, C10 NUMBER, C11 DATE, C13 TIMESTAMP, C14 RAW(4), C15 VARCHAR2(100),"
          " C16 RAW(10), C17 VARCHAR2(10), C19 VARCHAR2(10), C20 VARCHAR2(10), C22 RAW(4), C23 RAW(4),"
          " C24 VARCHAR2(10), C25 VARCHAR2(10), C26 VARCHAR2(20), C27 VARCHAR2(10))");
    std::vector<std::pair<uint32_t, uint32_t>> shape = {
        {CT_CHAR, 5},     {CT_BIT, 0},        {CT_TINYINT, 0},    {CT_SHORT, 0},       {CT_LONG, 0},
        {CT_UTINYINT, 0}, {CT_USHORT, 0},     {CT_ULONG, 0},      {CT_FLOAT, 0},       {CT_DOUBLE, 0},
        {CT_DATE, 0},     {CT_TIMESTAMP, 0},  {CT_BINARY, 4},     {CT_LONGCHAR, 0},    {CT_LONGBINARY, 0},
        {CT_STRING, 10},  {CT_VARCHAR16, 10}, {CT_VARCHAR32, 10}, {CT_VARBINARY16, 4}, {CT_VARBINARY32, 4},
        {CT_WCHAR, 4},    {CT_WSTRING, 10},   {CT_LONGWCHAR, 0},  {CT_WVARCHAR32, 10}};
    Dataset *ds = make_dataset(shape, 1);
    // make_dataset sets the capacity; the number of filled rows is set apart from it, and an
    // execute with nrows at 0 is refused for a wrong parameter count.
    ds->nrows = 1;
    // Writes the first row of a column and marks it as a value. Without the mark the cell would be
    // bound as null, whatever its bytes.
    auto put = [&](uint32_t col, const void *p, size_t n) {
        memcpy(ds->cols[col].data, p, n);
        ds->cols[col].ind[0] = IND_VALUE;
    };
    put(0, "abcde", 5); /* full length: all five bytes reach the table */
    uint8_t bit = 1;
    put(1, &bit, 1);
    int8_t ti = -7;
    put(2, &ti, 1);
    int16_t sh = -300;
    put(3, &sh, 2);
    int32_t lo = -70000;
    put(4, &lo, 4);
    // The unsigned values lie above the signed range of their width (200 > 127, 60000 > 32767,
    // 4000000000 > 2147483647), so binding one as signed would come back negative.
    uint8_t ut = 200;
    put(5, &ut, 1);
    uint16_t us = 60000;
    put(6, &us, 2);
    uint32_t ul = 4000000000u;
    put(7, &ul, 4);
    float fl = 1.5f;
    put(8, &fl, 4);
    double db = 2.25;
    put(9, &db, 8);
    CtDate d{2024, 2, 29};
    put(10, &d, sizeof d);
    CtTimestamp ts{1999, 12, 31, 23, 59, 58, 0};
    put(11, &ts, sizeof ts);
    put(12, "\x01\x02\x03\x04", 4);
    set_long_cell(&ds->cols[13], 0, "long text value", 15);
    set_long_cell(&ds->cols[14], 0, "\xAA\xBB\xCC", 3);
    // The size of 4 takes in the terminator, which is what ends a CT_STRING cell.
    put(15, "str", 4);
    // Counted cells carry their length in front: 2 bytes here, so 2 + 3 = 5 bytes are stored, and
    // 4 bytes for the 32 types, so 4 + 3 = 7. The bytes after the count are not terminated.
    uint16_t n16 = 3;
    uint8_t v16[12];
    memcpy(v16, &n16, 2);
    memcpy(v16 + 2, "v16", 3);
    put(16, v16, 5);
    uint32_t n32 = 3;
    uint8_t v32[14];
    memcpy(v32, &n32, 4);
    memcpy(v32 + 4, "v32", 3);
    put(17, v32, 7);
    uint8_t b16[6];
    uint16_t nb16 = 2;
    memcpy(b16, &nb16, 2);
    memcpy(b16 + 2, "\x10\x20", 2);
    put(18, b16, 4);
    uint8_t b32[8];
    uint32_t nb32 = 3;
    memcpy(b32, &nb32, 4);
    memcpy(b32 + 4, "\x30\x40\x50", 3);
    put(19, b32, 7);
    // Four UTF-16 units make 8 bytes and fill the CT_WCHAR column of width 4 to the end, leaving
    // no room for a terminator.
    std::u16string w = u16("ñäö€");
    put(20, w.data(), 8);
    std::u16string ws = u16("wßtr");
    put(21, ws.c_str(), (ws.size() + 1) * 2);
    std::u16string wl = u16("långe wörds ✓");
    // The length is in UTF-16 units; passing bytes would make the layer read twice as far as the
    // text goes.
    set_long_cell(&ds->cols[22], 0, wl.data(), (uint32_t)wl.size());
    std::u16string wv = u16("vär");
    uint8_t wv32[24];
    // The count in front of wide text is in units, not bytes: 3 for this text, followed by 6
    // bytes, so 10 are stored.
    uint32_t nwv = (uint32_t)wv.size();
    memcpy(wv32, &nwv, 4);
    memcpy(wv32 + 4, wv.data(), wv.size() * 2);
    put(23, wv32, 4 + wv.size() * 2);

    DbCursor c(f);
    std::string sql = "INSERT INTO B VALUES (:1";
    for (int i = 2; i <= 24; i++)
        sql += ", :" + std::to_string(i);
    sql += ")";
    ASSERT_EQ(RC_OK, c.prepare(sql, REQ_KIND_DML, true)) << c.error();
    // The cursor record owns ds from here on, so the test does not free it.
    c.set_params(ds);
    ASSERT_EQ(RC_OK, DB_Execute(c.curs, 1)) << c.error();
    EXPECT_EQ(1u, c.rec.rows_affected);

    // The table is read through a second session, so the values checked are what the database
    // stored and committed, not what the first session still holds in its buffers.
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", f.inst.scott_pw, "ORCL"));
    EXPECT_EQ("abcde", s.rows("SELECT C1 FROM B"));
    EXPECT_EQ(
        "1|-7|-300|-70000|200|60000|4000000000|1.5|2.25",
        s.rows("SELECT C2 FROM B UNION ALL SELECT C3 FROM B UNION ALL SELECT C4 FROM B UNION ALL SELECT C5 "
               "FROM B UNION ALL SELECT C6 FROM B UNION ALL SELECT C7 FROM B UNION ALL SELECT C8 FROM B "
               "UNION ALL SELECT C9 FROM B UNION ALL SELECT C10 FROM B"));
    EXPECT_EQ("2024-02-29 00:00:00", s.rows("SELECT TO_CHAR(C11, 'YYYY-MM-DD HH24:MI:SS') FROM B"));
    EXPECT_EQ("1999-12-31 23:59:58", s.rows("SELECT TO_CHAR(C13, 'YYYY-MM-DD HH24:MI:SS') FROM B"));
    // RAW columns are compared as hex digits, which also shows zero or unprintable bytes and the
    // exact length.
    EXPECT_EQ("01020304", s.rows("SELECT HEX(C14) FROM B"));
    EXPECT_EQ("long text value", s.rows("SELECT C15 FROM B"));
    EXPECT_EQ("AABBCC", s.rows("SELECT HEX(C16) FROM B"));
    EXPECT_EQ("str|v16|v32",
              s.rows("SELECT C17 FROM B UNION ALL SELECT C19 FROM B UNION ALL SELECT C20 FROM B"));
    EXPECT_EQ("1020|304050", s.rows("SELECT HEX(C22) FROM B UNION ALL SELECT HEX(C23) FROM B"));
    EXPECT_EQ("ñäö€|wßtr|långe wörds ✓|vär",
              s.rows("SELECT C24 FROM B UNION ALL SELECT C25 FROM B UNION ALL SELECT C26 FROM B UNION ALL "
                     "SELECT C27 FROM B"));
    s.logoff();
}

/* Ten rows in one execute with nulls in every column; fixed texts of full length; counted texts of
 * different lengths in each row. */
TEST_F(ExecTest, TenRowsInOneExecuteWithMixedNulls)
{
    f.run("CREATE TABLE M (ID NUMBER(5), F VARCHAR2(8), L VARCHAR2(4000), W VARCHAR2(40), X RAW(20))");
    Dataset *ds = make_dataset(
        {{CT_LONG, 0}, {CT_CHAR, 8}, {CT_LONGCHAR, 0}, {CT_LONGWCHAR, 0}, {CT_VARBINARY32, 20}}, 10);
    ds->nrows = 10;
    for (uint32_t r = 0; r < 10; r++) {
        int32_t id = (int32_t)r;
        memcpy(ds->cols[0].data + 4 * r, &id, 4);
        ds->cols[0].ind[r] = IND_VALUE;
        // The columns skip rows at different intervals, so nulls fall in different places: the
        // fixed text is null in rows 1, 4 and 7, the long text in 2 and 6, the wide text in 3 and
        // 8, the binary in the odd rows. A skipped cell keeps its unmarked state and is stored as
        // null.
        if (r % 3 != 1) {
            std::string fx = std::string(8, (char)('a' + r)); /* every byte of the cell */
            memcpy(ds->cols[1].data + 8 * r, fx.data(), 8);
            ds->cols[1].ind[r] = IND_VALUE;
        }
        if (r % 4 != 2) {
            // The length grows with the row, from 100 bytes in row 0 to 1000 in row 9, so a layer
            // that used one length for the whole array would be caught by the LENGTH query.
            std::string lv(100 * (r + 1), (char)('A' + r));
            set_long_cell(&ds->cols[2], r, lv.data(), (uint32_t)lv.size());
        }
        if (r % 5 != 3) {
            std::u16string wv = u16(std::string(r + 1, 'z') + "é");
            set_long_cell(&ds->cols[3], r, wv.data(), (uint32_t)wv.size());
        }
        if (r % 2 == 0) {
            uint8_t *cell = ds->cols[4].data + (size_t)r * ds->cols[4].elem_size;
            // Row 4, for example, holds the count 5 and five bytes of 0x14, read back as
            // 1414141414.
            uint32_t n = r + 1;
            memcpy(cell, &n, 4);
            memset(cell + 4, (int)(0x10 + r), n);
            ds->cols[4].ind[r] = IND_VALUE;
        }
    }
    DbCursor c(f);
    ASSERT_EQ(RC_OK, c.prepare("INSERT INTO M VALUES (:1, :2, :3, :4, :5)", REQ_KIND_DML, true));
    c.set_params(ds);
    ASSERT_EQ(RC_OK, DB_Execute(c.curs, 1)) << c.error();
    EXPECT_EQ(10u, c.rec.rows_affected);

    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", f.inst.scott_pw, "ORCL"));
    EXPECT_EQ("aaaaaaaa|<null>|cccccccc|dddddddd|<null>|ffffffff|gggggggg|<null>|iiiiiiii|jjjjjjjj",
              s.rows("SELECT F FROM M ORDER BY ID"));
    EXPECT_EQ("100|200|<null>|400|500|600|<null>|800|900|1000",
              s.rows("SELECT LENGTH(L) FROM M ORDER BY ID"));
    EXPECT_EQ("A|B|<null>|D", s.rows("SELECT SUBSTR(L, 1, 1) FROM M WHERE ID < 4 ORDER BY ID"));
    EXPECT_EQ("zé|zzé|zzzé|<null>|zzzzzé", s.rows("SELECT W FROM M WHERE ID < 5 ORDER BY ID"));
    EXPECT_EQ("10|<null>|121212|<null>|1414141414", s.rows("SELECT HEX(X) FROM M WHERE ID < 5 ORDER BY ID"));
    s.logoff();
}

TEST_F(ExecTest, InvalidTimestampIsRefusedWith119)
{
    f.run("CREATE TABLE D (T TIMESTAMP)");
    Dataset *ds = make_dataset({{CT_TIMESTAMP, 0}}, 1);
    ds->nrows = 1;
    // February 2023 has 28 days, so the 30th passes a plain range check on the day but is no real
    // date.
    CtTimestamp t{2023, 2, 30, 10, 0, 0, 0};
    memcpy(ds->cols[0].data, &t, sizeof t);
    ds->cols[0].ind[0] = IND_VALUE;
    DbCursor c(f);
    ASSERT_EQ(RC_OK, c.prepare("INSERT INTO D VALUES (:1)", REQ_KIND_DML, true));
    c.set_params(ds);
    EXPECT_EQ(RC_GENERAL_ERROR, DB_Execute(c.curs, 1));
    // This must be an ASSERT, because the next line reads through the pointer.
    ASSERT_NE(nullptr, c.rec.errors.head);
    EXPECT_STREQ("22007", c.rec.errors.head->sqlstate);
}

TEST_F(ExecTest, ParameterErrors)
{
    DbCursor c(f);
    // One prepared cursor serves all the refusals below, so it also has to stay usable after each
    // failed execute.
    ASSERT_EQ(RC_OK, c.prepare("SELECT :1 FROM DUAL", REQ_KIND_SELECT, true));
    EXPECT_EQ(RC_WRONG_PARAMETER_COUNT, DB_Execute(c.curs, 0)); /* no dataset */
    for (uint32_t ct : {CT_TIME, CT_VARCHAR8, CT_VARBINARY8}) {
        SCOPED_TRACE(ct);
        Dataset *ds = make_dataset({{ct, 4}}, 1);
        ds->nrows = 1;
        // The cell is marked as a value in a filled row, so the C type is the one thing left to
        // refuse.
        ds->cols[0].ind[0] = IND_VALUE;
        c.set_params(ds);
        EXPECT_EQ(RC_RESTRICTED_TYPE, DB_Execute(c.curs, 0));
    }
    // nrows stays 0 although there is room for one row; capacity does not count as parameters.
    Dataset *empty = make_dataset({{CT_LONG, 0}}, 1);
    c.set_params(empty); /* no rows */
    EXPECT_EQ(RC_WRONG_PARAMETER_COUNT, DB_Execute(c.curs, 0));
}

/* A SELECT binds only the current parameter row. */
TEST_F(ExecTest, SelectBindsTheCurrentParameterRow)
{
    Dataset *ds = make_dataset({{CT_LONG, 0}}, 5);
    ds->nrows = 5;
    for (int32_t r = 0; r < 5; r++) {
        int32_t v = 10 * (r + 1);
        memcpy(ds->cols[0].data + 4 * r, &v, 4);
        ds->cols[0].ind[r] = IND_VALUE;
    }
    DbCursor c(f);
    ASSERT_EQ(RC_OK, c.prepare("SELECT :1 + 0 AS V FROM DUAL", REQ_KIND_SELECT, true));
    c.set_params(ds);
    // results_run is the zero-based index of the parameter row to bind: 2 selects the third row,
    // which holds 10 * (2 + 1) = 30. Row 0 would give 10.
    c.rec.results_run = 2;
    ASSERT_EQ(RC_OK, DB_Execute(c.curs, 0)) << c.error();
    uint32_t end = 0;
    Dataset *out = fetch_rows(c, 4, &end);
    ASSERT_EQ(1u, out->nrows);
    EXPECT_EQ("30", text_cell(out, 0, 0));
    free_dataset(out);
}

/* Literals and comments keep their colons: only the real placeholders are bound. */
TEST_F(ExecTest, ColonsInLiteralsAndCommentsAreNoPlaceholders)
{
    f.run("CREATE TABLE Q (A VARCHAR2(10), B NUMBER)");
    Dataset *ds = make_dataset({{CT_LONG, 0}}, 1);
    ds->nrows = 1;
    int32_t v = 5;
    memcpy(ds->cols[0].data, &v, 4);
    ds->cols[0].ind[0] = IND_VALUE;
    DbCursor c(f);
    // The dataset has one column, so taking :9, :30 or :2 for a placeholder would ask for
    // parameters that are not there.
    ASSERT_EQ(RC_OK, c.prepare("INSERT INTO Q /* :9 */ VALUES ('10:30', :1) -- :2", REQ_KIND_DML, true));
    c.set_params(ds);
    ASSERT_EQ(RC_OK, DB_Execute(c.curs, 1)) << c.error();
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", f.inst.scott_pw, "ORCL"));
    EXPECT_EQ("10:30 5", s.rows("SELECT A || ' ' || B FROM Q"));
    s.logoff();
}

TEST_F(ExecTest, PartialLastFetchSetsTheEndFlag)
{
    std::string script = "CREATE TABLE R (ID NUMBER(9), NAME VARCHAR2(10), D DATE)";
    // Thirteen rows against a batch of ten give one full fetch and one of three.
    for (int i = 1; i <= 13; i++)
        script += ";INSERT INTO R VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) +
                  "', TO_DATE('2020-01-02', 'YYYY-MM-DD'))";
    f.run(script);
    DbCursor c(f);
    ASSERT_EQ(RC_OK, c.prepare("SELECT ID, NAME, D FROM R ORDER BY ID", REQ_KIND_SELECT));
    ASSERT_EQ(RC_OK, DB_Execute(c.curs, 0)) << c.error();
    uint32_t end = 0;
    Dataset *ds = fetch_rows(c, 10, &end);
    EXPECT_EQ(10u, ds->nrows);
    // A full batch leaves the end flag at 0, so a caller has to fetch again to learn whether more
    // rows follow.
    EXPECT_EQ(0u, end);
    EXPECT_EQ("n10", text_cell(ds, 1, 9));
    EXPECT_EQ("2020-01-02 00:00:00.0", text_cell(ds, 2, 0));
    // The dataset is reused, so the row count is cleared before the next fetch. Post-processing
    // has to follow that fetch too, since indicators belong to one batch.
    ds->nrows = 0;
    ASSERT_EQ(RC_OK, DB_Fetch(c.curs, ds, 0, &end)) << c.error();
    ASSERT_EQ(RC_OK, DB_PostProcess(c.curs, ds, 0));
    EXPECT_EQ(3u, ds->nrows);
    EXPECT_EQ(1u, end);
    EXPECT_EQ("13", text_cell(ds, 0, 2));
    free_dataset(ds);
}

TEST_F(ExecTest, StatementCacheReleasesTheStatementAtTheNextPrepare)
{
    // This test needs a connection with a statement cache, so it opens its own beside the
    // fixture's. It is declared before the cursor and thus outlives it.
    DbConnFixture cached(8);
    DbCursor c(cached);
    EXPECT_EQ(nullptr, c.curs->stmt);
    ASSERT_EQ(RC_OK, c.prepare("SELECT 1 AS A FROM DUAL", REQ_KIND_SELECT));
    OCIStmt *first = c.curs->stmt;
    ASSERT_NE(nullptr, first);
    // The first statement was prepared but not executed; the second prepare has to release it and
    // put its own in place, as the column fetched below shows.
    ASSERT_EQ(RC_OK, c.prepare("SELECT 2 AS B FROM DUAL", REQ_KIND_SELECT));
    ASSERT_EQ(RC_OK, DB_Execute(c.curs, 0)) << c.error();
    uint32_t end = 0;
    Dataset *ds = fetch_rows(c, 2, &end);
    EXPECT_EQ(SQL_DECIMAL, c.rec.cols[0].sql_type);
    ASSERT_EQ(1u, ds->nrows);
    free_dataset(ds);
}

// Counts through two billion generated rows and returns a single row at the end, so the execute
// stays busy far longer than the tests wait.
const char kLongQuery[] =
    "SELECT COUNT(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c"
    " WHERE x < 2000000000) SELECT x FROM c)";

TEST_F(ExecTest, QueryTimeoutGives45AndTheNextStatementWorks)
{
    DbCursor c(f);
    ASSERT_EQ(RC_OK, c.prepare(kLongQuery, REQ_KIND_SELECT));
    c.rec.query_timeout = 2;
    auto t0 = std::chrono::steady_clock::now();
    // Wall time shows that the limit was waited for; the CPU time of this thread shows how the
    // waiting was done.
    timespec cpu0, cpu1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    EXPECT_EQ(RC_TIMEOUT, DB_Execute(c.curs, 0));
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(secs, 1.9);
    /* the polling thread waits between its calls instead of spinning through the two seconds */
    double cpu = (double)(cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
    EXPECT_LT(cpu, secs / 2);
    // Both flags must be back at 0 after the time-out, or the cursor would still look busy to the
    // next prepare or cancel.
    EXPECT_EQ(0u, c.curs->executing);
    EXPECT_EQ(0u, c.curs->nonblocking);
    // Starting from 9 makes sure the 0 checked below was written by the call. A server handle left
    // in non-blocking mode would let later calls on this connection return before they are done.
    ub1 nb = 9;
    OCIAttrGet(f.db.srvhp, OCI_HTYPE_SERVER, &nb, nullptr, OCI_ATTR_NONBLOCKING_MODE, f.err.errhp);
    EXPECT_EQ(0, nb);
    ASSERT_EQ(RC_OK, c.prepare("SELECT 7 AS N FROM DUAL", REQ_KIND_SELECT));
    ASSERT_EQ(RC_OK, DB_Execute(c.curs, 0)) << c.error();
    uint32_t end = 0;
    Dataset *ds = fetch_rows(c, 1, &end);
    ASSERT_EQ(1u, ds->nrows);
    free_dataset(ds);
}

/* Cancels the execute once the stand-in holds it (the statement is under way), then lets it go on. */
void cancel_when_held(DB_Curs *curs)
{
    // If the execute is not held in time, the ASSERT leaves this helper without cancelling or
    // releasing anything.
    ASSERT_TRUE(osq_execute_wait_held(30000));
    // The cancel goes in while the statement is held, so it cannot come too early or too late;
    // releasing first would bring that race back.
    DB_Cancel(curs);
    osq_execute_release();
}

TEST_F(ExecTest, CancelFromAnotherThreadGives20)
{
    // Runs the cancel once without a time limit and once with one far longer than the test, so
    // that it is the cancel, not the limit, that ends the statement.
    for (uint32_t timeout : {0u, 30u}) {
        SCOPED_TRACE(timeout);
        DbCursor c(f);
        ASSERT_EQ(RC_OK, c.prepare(kLongQuery, REQ_KIND_SELECT));
        c.rec.query_timeout = timeout;
        // The hold is armed before the thread starts and before the execute, because it catches
        // the next execute and the thread waits for that.
        osq_execute_hold_next();
        std::thread t(cancel_when_held, c.curs);
        EXPECT_EQ(RC_CANCELLED, DB_Execute(c.curs, 0));
        // The thread uses c.curs, so it has to end before the cursor is prepared again or goes out
        // of scope.
        t.join();
        EXPECT_EQ(nullptr, c.rec.errors.head); /* a cancel posts no OCI errors */
        ASSERT_EQ(RC_OK, c.prepare("SELECT 1 AS N FROM DUAL", REQ_KIND_SELECT));
        EXPECT_EQ(RC_OK, DB_Execute(c.curs, 0)) << c.error();
    }
}

TEST_F(ExecTest, CancelWithNothingRunningDoesNothing)
{
    DbCursor c(f);
    EXPECT_EQ(RC_OK, DB_Cancel(c.curs));
    // The request must not stay set, or it would cancel the next statement to run.
    EXPECT_EQ(0u, c.curs->cancel);
}

/* Post-processing of values OCI leaves in intermediate form. */
TEST(PostProcess, DateBytesAndPaddedWideCharAndClampedCounts)
{
    // The cursor is built by hand without a connection: DB_PostProcess works on the descriptions,
    // the buffers and the dataset alone.
    DB_Curs curs{};
    CursorRecord rec{};
    curs.cursor = &rec;
    OciColDesc res[3]{};
    curs.res = res;
    curs.nres = 3;
    // The date has no intermediate buffer: its 7 bytes lie in the dataset cell and are converted
    // there into the larger CtTimestamp.
    res[0].ext_type = SQLT_DAT;
    res[0].interm_flag = 1;
    res[1].ext_type = SQLT_AFC;
    res[1].ora_type = SQLT_AFC;
    res[1].interm_flag = 1;
    res[1].interm_elem_size = 10;
    res[1].interm_count = 1;
    res[2].ext_type = SQLT_VCS;
    res[2].interm_flag = 1;
    // A 2-byte count plus room for three UTF-16 units, 8 bytes in total, the size allocated for
    // the buffer below.
    res[2].interm_elem_size = 2 + 2 * 3;
    res[2].interm_count = 1;
    Dataset *ds = make_dataset({{CT_TIMESTAMP, 0}, {CT_WCHAR, 5}, {CT_WVARCHAR32, 3}}, 1);
    ds->nrows = 1;
    // Oracle's DATE bytes: century and year are stored plus 100, hour, minute and second plus 1.
    // So 120, 124 gives 20 and 24, hence 2024, and 11, 12, 13 gives 10:11:12.
    const uint8_t date[7] = {120, 124, 2, 29, 11, 12, 13};
    memcpy(ds->cols[0].data, date, 7);
    std::u16string w = u16("abc");
    // The two unused units are zero here, and post-processing has to turn them into blanks.
    w.resize(5, 0);
    res[1].interm_buf = malloc(10);
    memcpy(res[1].interm_buf, w.data(), 10);
    res[2].interm_buf = calloc(1, 8);
    // Used as it stands, the count would copy far past both buffers; it has to be cut to the (8 -
    // 2) / 2 = 3 units that fit.
    uint16_t lying = 60000; /* a count beyond both buffers */
    memcpy(res[2].interm_buf, &lying, 2);
    curs.inds = static_cast<int16_t *>(calloc(3, 2));
    curs.lengths = static_cast<uint16_t *>(calloc(3, 2));
    curs.rcodes = static_cast<uint16_t *>(calloc(3, 2));
    ASSERT_EQ(RC_OK, DB_PostProcess(&curs, ds, 0));
    CtTimestamp t;
    memcpy(&t, ds->cols[0].data, sizeof t);
    EXPECT_EQ(2024, t.year);
    EXPECT_EQ(2, t.month);
    EXPECT_EQ(29, t.day);
    EXPECT_EQ(10, t.hour);
    EXPECT_EQ(11, t.minute);
    EXPECT_EQ(12, t.second);
    std::u16string got((const char16_t *)ds->cols[1].data, 5);
    EXPECT_EQ(u16("abc  "), got);
    uint32_t n;
    memcpy(&n, ds->cols[2].data, 4);
    EXPECT_EQ(3u, n);
    // DB_PostProcess takes the fetch arrays over and clears the pointer, so the test frees just
    // the intermediate buffers and the dataset.
    EXPECT_EQ(nullptr, curs.inds);
    free(res[1].interm_buf);
    free(res[2].interm_buf);
    free_dataset(ds);
}

TEST(PostProcess, IndicatorMapping)
{
    DB_Curs curs{};
    CursorRecord rec{};
    curs.cursor = &rec;
    OciColDesc res[1]{};
    curs.res = res;
    curs.nres = 1;
    Dataset *ds = make_dataset({{CT_LONG, 0}}, 5);
    ds->nrows = 5;
    curs.inds = static_cast<int16_t *>(calloc(5, 2));
    // -1 is null and 0 a complete value. A positive number is the original length of a cut value
    // and -2 a cut value whose length does not fit, so both become IND_TRUNCATED. -3 has no
    // meaning of its own and counts as a value.
    const int16_t in[5] = {-1, 0, -3, 5, -2};
    memcpy(curs.inds, in, sizeof in);
    ASSERT_EQ(RC_OK, DB_PostProcess(&curs, ds, 0));
    EXPECT_EQ(IND_NULL, ds->cols[0].ind[0]);
    EXPECT_EQ(IND_VALUE, ds->cols[0].ind[1]);
    EXPECT_EQ(IND_VALUE, ds->cols[0].ind[2]);
    EXPECT_EQ(IND_TRUNCATED, ds->cols[0].ind[3]);
    EXPECT_EQ(IND_TRUNCATED, ds->cols[0].ind[4]);
    free_dataset(ds);
}

} // namespace

namespace {

/* A client that speaks UTF-16 receives VARCHAR2 as counted wide text and CHAR as fixed wide text padded
 * with blanks. */
TEST_F(ExecTest, WideClientFetchesUtf16)
{
    f.run("CREATE TABLE W (V VARCHAR2(20), C CHAR(5));INSERT INTO W VALUES ('grüße €', 'äb')");
    // Set before the prepare, so the describe picks wide C types and the fetch delivers UTF-16.
    f.conn.utf16_client = 1;
    DbCursor c(f);
    ASSERT_EQ(RC_OK, c.prepare("SELECT V, C FROM W", REQ_KIND_SELECT));
    ASSERT_EQ(RC_OK, DB_Execute(c.curs, 0)) << c.error();
    uint32_t end = 0;
    Dataset *ds = fetch_rows(c, 2, &end);
    ASSERT_EQ(1u, ds->nrows);
    ASSERT_EQ(CT_WVARCHAR32, ds->cols[0].ctype);
    ASSERT_EQ(CT_WCHAR, ds->cols[1].ctype);
    uint32_t n;
    // The count is in UTF-16 units: 7 for this text, although it takes 11 bytes in UTF-8.
    memcpy(&n, ds->cols[0].data, 4);
    EXPECT_EQ(u16("grüße €"), std::u16string((const char16_t *)(ds->cols[0].data + 4), n));
    EXPECT_EQ(u16("äb   "), std::u16string((const char16_t *)ds->cols[1].data, 5));
    free_dataset(ds);
}

} // namespace
