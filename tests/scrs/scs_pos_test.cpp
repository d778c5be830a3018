/* Positioned operations through the layer over the driver on the stand-in: SetPos delete, update and add on
 * a keyset-driven cursor over a table with a two-column key, the statuses and results, rows skipped by
 * 0xFFFC, refusals, values sent at execution, values concurrency against another session's change, and a
 * row far into a large keyset. */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drv_ora8/o-dae.h"
#include "drv_ora8/o-info.h"
#include "scrs/ks.h"
#include "scrs/dsc.h"
#include "scrs/sc_s.h"
#include "scs_support.h"
#include "util/rowstat.h"

namespace {

constexpr uint16_t OP_UPDATE = 2, OP_DELETE = 3, OP_ADD = 4;

/* A values dataset of one CT_STRING column of the given texts ("" leaves a null). */
Dataset *texts(const std::vector<std::string> &v)
{
    Dataset *ds = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    EXPECT_EQ(RC_OK, Dataset_Init(ds, 1));
    ds->ncols = 1;
    ds->cols[0].ctype = CT_STRING;
    ds->cols[0].elem_size = 21;
    EXPECT_EQ(RC_OK, Dataset_AllocRows(ds, (uint32_t)v.size()));
    ds->nrows = (uint32_t)v.size();
    for (size_t r = 0; r < v.size(); r++) {
        memcpy(ds->cols[0].data + 21 * r, v[r].c_str(), v[r].size() + 1);
        ds->cols[0].ind[r] = v[r].empty() ? IND_NULL : IND_VALUE;
    }
    return ds;
}

/* Three columns A, B (the key) and S for an add. */
Dataset *rows3(const std::vector<std::pair<int, int>> &keys)
{
    Dataset *ds = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    EXPECT_EQ(RC_OK, Dataset_Init(ds, 3));
    ds->ncols = 3;
    for (int c = 0; c < 2; c++) {
        ds->cols[c].ctype = CT_LONG;
        ds->cols[c].elem_size = 4;
    }
    ds->cols[2].ctype = CT_STRING;
    ds->cols[2].elem_size = 21;
    EXPECT_EQ(RC_OK, Dataset_AllocRows(ds, (uint32_t)keys.size()));
    ds->nrows = (uint32_t)keys.size();
    for (size_t r = 0; r < keys.size(); r++) {
        memcpy(ds->cols[0].data + 4 * r, &keys[r].first, 4);
        memcpy(ds->cols[1].data + 4 * r, &keys[r].second, 4);
        memcpy(ds->cols[2].data + 21 * r, "new", 4);
        for (int c = 0; c < 3; c++)
            ds->cols[c].ind[r] = IND_VALUE;
    }
    return ds;
}

uint16_t *cols_of(std::vector<uint16_t> v)
{
    auto *p = static_cast<uint16_t *>(malloc(v.size() * sizeof(uint16_t)));
    memcpy(p, v.data(), v.size() * sizeof(uint16_t));
    return p;
}

/* T2 (A, B, S) with the key (A, B): rows (N, 100 + N, 'vN') for N = 1..rows. */
class ScsPositioned : public ScsEngine {
protected:
    uint32_t c = 0;
    void SetUp() override
    {
        ScsEngine::SetUp();
        make(20);
        c = alloc();
    }
    void TearDown() override
    {
        EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
        ScsEngine::TearDown();
    }
    void make(int rows)
    {
        std::string script = "CREATE TABLE T2 (A NUMBER(9) NOT NULL, B NUMBER(9) NOT NULL, S VARCHAR2(20),"
                             " PRIMARY KEY (A, B));";
        for (int i = 1; i <= rows; i++)
            script += "INSERT INTO T2 VALUES (" + std::to_string(i) + ", " + std::to_string(100 + i) + ", 'v" +
                      std::to_string(i) + "');";
        inst.run("SCOTT", script);
    }
    void open(uint32_t concurrency, uint32_t rowset, const char *sql = "SELECT A, B, S FROM T2 ORDER BY A",
              uint32_t type = SCS_CT_KEYSET)
    {
        ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_CURSOR_TYPE, type));
        ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_CONCURRENCY, concurrency));
        ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_ROWSET_SIZE, rowset));
        uint32_t rc = T.DRV_Prepare(c, sql);
        ASSERT_EQ(RC_OK, rc) << scs_errors(c);
        ASSERT_EQ(RC_OK, T.DRV_Execute(c)) << scs_errors(c);
    }
    struct Pos {
        uint32_t rc;
        std::vector<uint16_t> statuses;
    };
    Pos setpos(int32_t row, uint16_t op, Dataset *values = nullptr, uint16_t *columns = nullptr, uint16_t n = 0)
    {
        uint16_t *st = nullptr;
        uint32_t count = 0;
        Pos p;
        p.rc = T.DRV_SetPos(c, row, op, 0, &st, &count, values, columns, n);
        if (st)
            p.statuses.assign(st, st + count);
        free(st);
        return p;
    }
    std::string table(const std::string &where = "")
    {
        Session s;
        EXPECT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw, "ORCL"));
        std::string out = s.rows("SELECT A || ':' || B || ':' || NVL(S, '-') FROM T2 " + where + " ORDER BY A");
        s.logoff();
        return out;
    }
};

TEST_F(ScsPositioned, DeleteOfRowTwoOfARowsetAtKeyEleven)
{
    open(SCS_CC_LOCK, 5);
    ASSERT_EQ(RC_OK, fetch(c, 11).rc) << scs_errors(c);
    LogCapture log;
    Pos p = setpos(2, OP_DELETE);
    EXPECT_EQ(RC_OK, p.rc) << scs_errors(c);
    EXPECT_EQ(std::vector<uint16_t>{1}, p.statuses);
    EXPECT_TRUE(log.contains("SetPos: DELETE FROM \"SCOTT\".\"T2\" WHERE \"A\" = ? AND \"B\" = ?"));
    EXPECT_EQ("", table("WHERE A = 12"));
    EXPECT_EQ("11:111:v11", table("WHERE A = 11"));
    EXPECT_EQ(1u, get_opt(c, ATTR_CURS_ROWS_AFFECTED));
}

TEST_F(ScsPositioned, AllRowsPastTheKeysetAndNoRowDone)
{
    open(SCS_CC_LOCK, 5);
    ASSERT_EQ(RC_OK, fetch(c, 18).rc) << scs_errors(c);
    Pos p = setpos(-2, OP_DELETE);
    EXPECT_EQ(RC_MANY_ROWS_AFFECTED, p.rc);
    EXPECT_EQ((std::vector<uint16_t>{1, 1, 1, 3, 3}), p.statuses);
    EXPECT_EQ("", table("WHERE A >= 18"));
    // the same rows again: they are gone
    p = setpos(1, OP_DELETE);
    EXPECT_EQ(RC_NO_ROWS_AFFECTED, p.rc);
    EXPECT_EQ(std::vector<uint16_t>{5}, p.statuses);
}

TEST_F(ScsPositioned, UpdateUsesTheTableColumnsAndSkipsMarkedRows)
{
    open(SCS_CC_LOCK, 3, "SELECT A, B, S AS LABEL FROM T2 ORDER BY A");
    ASSERT_EQ(RC_OK, fetch(c, 1).rc) << scs_errors(c);
    Dataset *v = texts({"x1", "x2", "x3"});
    v->cols[0].ind[1] = 0xFFFC;
    Pos p = setpos(-2, OP_UPDATE, v, cols_of({3}), 1);
    EXPECT_EQ(RC_MANY_ROWS_AFFECTED, p.rc) << scs_errors(c);
    EXPECT_EQ((std::vector<uint16_t>{2, 0, 2}), p.statuses);
    EXPECT_EQ("1:101:x1|2:102:v2|3:103:x3", table("WHERE A <= 3"));
}

TEST_F(ScsPositioned, AddOfTwoRowsWhereTheSecondBreaksTheKey)
{
    open(SCS_CC_LOCK, 2);
    ASSERT_EQ(RC_OK, fetch(c, 1).rc) << scs_errors(c);
    Pos p = setpos(-2, OP_ADD, rows3({{30, 130}, {1, 101}}), cols_of({1, 2, 3}), 3);
    EXPECT_EQ(RC_ERROR_IN_ROW, p.rc);
    EXPECT_EQ((std::vector<uint16_t>{4, 5}), p.statuses);
    EXPECT_EQ(1u, get_opt(c, ATTR_CURS_ROWS_AFFECTED));
    EXPECT_NE(std::string::npos, scs_errors(c).find("ORA-00001")) ;
    EXPECT_EQ("30:130:new", table("WHERE A = 30"));
}

TEST_F(ScsPositioned, Refusals)
{
    // a row beyond the rowset names a key never fetched
    open(SCS_CC_LOCK, 2);
    ASSERT_EQ(RC_OK, fetch(c, 1).rc);
    EXPECT_EQ(RC_ROW_RANGE, setpos(5, OP_DELETE).rc);
    EXPECT_EQ("5:105:v5", table("WHERE A = 5"));
    // refresh
    EXPECT_EQ(RC_NOT_CAPABLE, setpos(1, 1).rc);
}

TEST_F(ScsPositioned, ReadOnlyCursorRefusesToChange)
{
    open(SCS_CC_READ_ONLY, 2);
    ASSERT_EQ(RC_OK, fetch(c, 1).rc);
    EXPECT_EQ(RC_BAD_ARGUMENT, setpos(1, OP_DELETE).rc);
    EXPECT_EQ("1:101:v1", table("WHERE A = 1"));
}

TEST_F(ScsPositioned, UpdateValuesComeAtExecution)
{
    SCS_SetPosDAE = ORA_SetPosDAE;
    open(SCS_CC_LOCK, 2);
    ASSERT_EQ(RC_OK, fetch(c, 1).rc);
    Dataset *v = texts({"late"});
    v->cols[0].ind[0] = IND_DATA_AT_EXEC;
    EXPECT_EQ(RC_NEEDS_DATA_AT_EXEC, setpos(2, OP_UPDATE, v, cols_of({3}), 1).rc);
    uint32_t col = 9, row = 9, count = 0;
    uint16_t *st = nullptr;
    ASSERT_EQ(RC_NEEDS_DATA_AT_EXEC, T.DRV_ParamData(c, &col, &row, &st, &count));
    EXPECT_EQ(0u, col);
    EXPECT_EQ(0u, row);
    ASSERT_EQ(RC_OK, T.DRV_PutData(c, CT_STRING, 0, "sent late", 9));
    ASSERT_EQ(RC_OK, T.DRV_ParamData(c, &col, &row, &st, &count)) << scs_errors(c);
    ASSERT_EQ(1u, count);
    ASSERT_NE(nullptr, st);
    EXPECT_EQ(2, st[0]);
    free(st);
    EXPECT_EQ("2:102:sent late", table("WHERE A = 2"));
    SCS_SetPosDAE = nullptr;
}

/* The table below one cursor's state: the hook runs once, just before the cursor itself executes below. */
const EngineTable *g_orig_table;
EngineTable g_hooked_table;
EngineDescriptor g_hooked{ENGINE_VERSION, &g_hooked_table};
uint32_t g_hooked_cursor;
std::function<void()> g_before_execute;

uint32_t hooked_execute(uint32_t cursor)
{
    if (cursor == g_hooked_cursor && g_before_execute) {
        std::function<void()> hook = std::move(g_before_execute);
        g_before_execute = nullptr;
        hook();
    }
    return g_orig_table->DRV_Execute(cursor);
}

/* An updatable static cursor reads its keys before its own statement runs. Another
 * session's insert and delete in between leave as many rows as keys but pair rows with other rows' keys:
 * the fetch is refused and no positioned change reaches any row. Without a change in between the rows and
 * keys agree and a delete reaches exactly the row shown. */
/* An updatable static cursor reads its keys before its own statement runs. Another session's insert and
 * delete in between leave as many rows as keys but pair rows with other rows' keys: the fetch is refused and
 * no positioned change reaches any row. Without a change in between the rows and keys agree and a delete
 * reaches exactly the row shown. Each case opens the cursor with the lock concurrency, the other session
 * running change (an insert and a delete, ";" between) after the keys are read and before the cursor's own
 * statement, fetches from the first row and deletes row 2 of the rowset. */
class ScsStaticPairing : public ScsPositioned {
protected:
    void check(const char *sql, const char *change, uint32_t fetch_rc, bool changes = true)
    {
        ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_CURSOR_TYPE, SCS_CT_STATIC));
        ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_CONCURRENCY, SCS_CC_LOCK));
        ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_ROWSET_SIZE, 3));
        ASSERT_EQ(RC_OK, T.DRV_Prepare(c, sql)) << scs_errors(c);
        SCS_CURSOR *st = state(c);
        ASSERT_NE(nullptr, st);
        EngineDescriptor *lower = st->lower;
        g_orig_table = lower->table;
        g_hooked_table = *lower->table;
        g_hooked_table.DRV_Execute = hooked_execute;
        g_hooked_cursor = c;
        std::string text = change != nullptr ? change : "";
        g_before_execute = [this, text]() {
            if (text.empty())
                return;
            Session other;
            ASSERT_EQ(OCI_SUCCESS, other.logon("SCOTT", inst.scott_pw, "ORCL"));
            size_t cut = text.find(';');
            ASSERT_EQ(OCI_SUCCESS, other.exec(text.substr(0, cut))) << other.text();
            ASSERT_EQ(OCI_SUCCESS, other.exec(text.substr(cut + 1), OCI_COMMIT_ON_SUCCESS)) << other.text();
            other.logoff();
        };
        st->lower = &g_hooked;
        uint32_t rc = T.DRV_Execute(c);
        st->lower = lower;
        g_before_execute = nullptr;
        ASSERT_EQ(RC_OK, rc) << scs_errors(c);
        ASSERT_EQ(SCS_CT_STATIC, get_opt(c, ATTR_CURS_CURSOR_TYPE));
        std::string before = table();
        Fetched f = fetch(c, 1);
        EXPECT_EQ(fetch_rc, f.rc) << scs_errors(c);
        scs_errors(c);
        if (fetch_rc == RC_OK && changes) {
            EXPECT_EQ(RC_OK, setpos(2, OP_DELETE).rc) << scs_errors(c);
            EXPECT_EQ("1:101:v1|3:103:v3", table("WHERE A <= 3"));
        } else {
            EXPECT_NE(RC_OK, setpos(2, OP_DELETE).rc);
            EXPECT_EQ(before, table());
        }
        scs_errors(c);
    }
};

TEST_F(ScsStaticPairing, NoChangeKeysFirst)
{
    check("SELECT A, B, S FROM T2 ORDER BY A", nullptr, RC_OK);
}

TEST_F(ScsStaticPairing, NoChangeKeysLast)
{
    check("SELECT S, B, A FROM T2 ORDER BY A", nullptr, RC_OK);
}

TEST_F(ScsStaticPairing, InsertAtTheEndAndDeleteTheLast)
{
    check("SELECT A, B, S FROM T2 ORDER BY A", "INSERT INTO T2 VALUES (25, 125, 'new');DELETE FROM T2 WHERE A = 20",
          RC_KEYSET_UPDATES);
}

TEST_F(ScsStaticPairing, DeleteTheFirstAndInsertAtTheEnd)
{
    check("SELECT S, B, A FROM T2 ORDER BY A", "DELETE FROM T2 WHERE A = 1;INSERT INTO T2 VALUES (25, 125, 'new')",
          RC_KEYSET_UPDATES);
}

TEST_F(ScsStaticPairing, AllColumnsOrderedByAnotherColumn)
{
    check("SELECT * FROM T2 ORDER BY S", "INSERT INTO T2 VALUES (0, 100, 'v0');DELETE FROM T2 WHERE A = 3",
          RC_KEYSET_UPDATES);
}

/* the rows do not show the key columns: the pairing cannot be checked, so the rows are shown without keys
 * and a positioned change reaches nothing */
TEST_F(ScsStaticPairing, KeysNotShownCannotBeChecked)
{
    check("SELECT S FROM T2 ORDER BY A", "INSERT INTO T2 VALUES (25, 125, 'new');DELETE FROM T2 WHERE A = 20",
          RC_OK, false);
}

class ScsBulk : public ScsPositioned {
protected:
    struct Bulk {
        uint32_t rc;
        std::vector<uint16_t> statuses;
        std::vector<long> rows;            /* the first column of the fetched rows */
        std::vector<uint16_t> row_statuses; /* the fetched rows' own statuses */
    };
    Bulk bulk(uint16_t op, std::vector<uint32_t> marks, Dataset *values = nullptr, uint16_t *columns = nullptr,
              uint16_t n = 0)
    {
        uint16_t *st = nullptr, count = 0;
        RowStatusSet *set = nullptr;
        Bulk b;
        b.rc = T.DRV_BulkOperations(c, op, marks.empty() ? nullptr : marks.data(), (uint16_t)marks.size(), values,
                                    columns, n, &st, &count, &set);
        if (st)
            b.statuses.assign(st, st + count);
        free(st);
        if (set) {
            if (set->rows)
                b.rows = scs_numbers(*set->rows);
            b.row_statuses.assign(set->statuses, set->statuses + set->count);
            rowstat_Delete(&set);
        }
        return b;
    }
};

TEST_F(ScsBulk, DeleteAndUpdateByBookmark)
{
    open(SCS_CC_LOCK, 5);
    ASSERT_EQ(RC_OK, fetch(c, 1).rc) << scs_errors(c);
    Bulk b = bulk(6, {3, 7});
    EXPECT_EQ(RC_OK, b.rc) << scs_errors(c);
    EXPECT_EQ((std::vector<uint16_t>{1, 1}), b.statuses);
    EXPECT_EQ(2u, get_opt(c, ATTR_CURS_ROWS_AFFECTED));
    EXPECT_EQ("", table("WHERE A IN (3, 7)"));
    EXPECT_EQ("2:102:v2", table("WHERE A = 2"));
    // an update where the second row was deleted by another user
    inst.run("SCOTT", "DELETE FROM T2 WHERE A = 9;");
    b = bulk(5, {8, 9}, texts({"u8", "u9"}), cols_of({3}), 1);
    EXPECT_EQ(RC_MANY_ROWS_AFFECTED, b.rc);
    EXPECT_EQ((std::vector<uint16_t>{2, 5}), b.statuses);
    EXPECT_EQ("8:108:u8", table("WHERE A = 8"));
}

TEST_F(ScsBulk, FetchByBookmarkAnswersInTheCallersOrder)
{
    open(SCS_CC_READ_ONLY, 5);
    ASSERT_EQ(RC_OK, fetch(c, 1).rc) << scs_errors(c);
    Bulk b = bulk(7, {9, 2, 5});
    ASSERT_EQ(RC_OK, b.rc) << scs_errors(c);
    EXPECT_EQ((std::vector<long>{9, 2, 5}), b.rows);
    EXPECT_EQ((std::vector<uint16_t>{0, 0, 0}), b.row_statuses);
    EXPECT_EQ((std::vector<uint16_t>{0, 0, 0}), b.statuses);
    // a row deleted by another user keeps its place, marked deleted; a repeated bookmark answers twice
    inst.run("SCOTT", "DELETE FROM T2 WHERE A = 4;");
    b = bulk(7, {12, 4, 1, 12});
    ASSERT_EQ(RC_OK, b.rc) << scs_errors(c);
    ASSERT_EQ(4u, b.rows.size());
    EXPECT_EQ(12, b.rows[0]);
    EXPECT_EQ(-999999, b.rows[1]);
    EXPECT_EQ(1, b.rows[2]);
    EXPECT_EQ(12, b.rows[3]);
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 0, 0}), b.row_statuses);
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 0, 0}), b.statuses);
    // the rowset fetch afterwards reads its own rows again
    Fetched f = fetch(c, 6);
    ASSERT_EQ(RC_OK, f.rc) << scs_errors(c);
    EXPECT_EQ((std::vector<long>{6, 7, 8, 9, 10}), f.values);
    EXPECT_EQ(RC_GENERAL_ERROR, bulk(7, {2, 0}).rc);
}

TEST_F(ScsBulk, Refusals)
{
    open(SCS_CC_LOCK, 5);
    ASSERT_EQ(RC_OK, fetch(c, 1).rc);
    EXPECT_EQ(RC_GENERAL_ERROR, bulk(4, {1}, rows3({{40, 140}}), cols_of({1, 2, 3}), 3).rc);
    EXPECT_EQ(RC_GENERAL_ERROR, bulk(6, {0}).rc);
    EXPECT_EQ(RC_GENERAL_ERROR, bulk(6, {}).rc);
    EXPECT_EQ(RC_GENERAL_ERROR, bulk(6, {21}).rc); /* beyond the keys held */
    EXPECT_EQ(RC_GENERAL_ERROR, bulk(5, {1}).rc);  /* an update without values */
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_BulkOperations(0xCCCC0999u, 6, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                                    nullptr, nullptr));
    EXPECT_EQ("1:101:v1", table("WHERE A = 1"));
}

} // namespace

/* Values concurrency over a table of column types: the old values read back by the layer compare equal to
 * the stored ones (a whole and a fractional NUMBER, a DATE, a TIMESTAMP, a CHAR with trailing blanks, a null
 * VARCHAR2), so that without any change in between a positioned delete and update of row 2 reach the row;
 * a change by another session in between leaves the row alone with status 5 and 91. Each case: cursor
 * type, operation, whether another session changes row 2 first. */
class ScsValuesConcurrency : public ScsPositioned {
protected:
    void SetUp() override
    {
        ScsPositioned::SetUp();
        /* the client says the scrollable layer is there, as the broker's clients do, so that a cursor may be
         * dynamic */
        uint32_t present = 0;
        ASSERT_EQ(RC_OK, T.DRV_GetInfo(conn, ATTR_CONN_SCROLL_LAYER, &present, 4, nullptr));
        inst.run("SCOTT", "CREATE TABLE TV (K NUMBER(9) PRIMARY KEY, N NUMBER(10,2), W NUMBER, D DATE,"
                          " TS TIMESTAMP, C CHAR(6), V VARCHAR2(10), F BINARY_DOUBLE);"
                          "INSERT INTO TV VALUES (1, 1.25, 7, DATE '2024-01-31', TIMESTAMP '2024-01-31 10:11:12.5',"
                          " 'ab', 'x', 0.1);"
                          "INSERT INTO TV VALUES (2, -3.5, 12345678901, TO_DATE('2023-12-24 18:30:05',"
                          " 'YYYY-MM-DD HH24:MI:SS'), TIMESTAMP '2023-12-24 18:30:05.123456', 'cd  ', NULL, 2.5);"
                          "INSERT INTO TV VALUES (3, 0, 0, DATE '2000-02-29', NULL, NULL, 'z', NULL);");
    }
    std::string tv(int k)
    {
        Session s;
        EXPECT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw, "ORCL"));
        std::string out = s.rows("SELECT K || ':' || NVL(V, '-') FROM TV WHERE K = " + std::to_string(k));
        s.logoff();
        return out;
    }
};

TEST_F(ScsValuesConcurrency, RowTwoIsReachedUnlessChangedInBetween)
{
    struct Case {
        uint32_t type;
        uint16_t op;
        bool changed;
    } cases[] = {
        {SCS_CT_STATIC, OP_DELETE, false}, {SCS_CT_STATIC, OP_UPDATE, false}, {SCS_CT_STATIC, OP_UPDATE, true},
        {SCS_CT_KEYSET, OP_DELETE, false}, {SCS_CT_KEYSET, OP_UPDATE, false}, {SCS_CT_KEYSET, OP_DELETE, true},
        {SCS_CT_DYNAMIC, OP_DELETE, false}, {SCS_CT_DYNAMIC, OP_UPDATE, false}, {SCS_CT_DYNAMIC, OP_UPDATE, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE("type " + std::to_string(k.type) + " op " + std::to_string(k.op) +
                     (k.changed ? " changed" : ""));
        inst.run("SCOTT", "DELETE FROM TV WHERE K = 2;"
                          "INSERT INTO TV VALUES (2, -3.5, 12345678901, TO_DATE('2023-12-24 18:30:05',"
                          " 'YYYY-MM-DD HH24:MI:SS'), TIMESTAMP '2023-12-24 18:30:05.123456', 'cd  ', NULL, 2.5);");
        open(SCS_CC_VALUES, 3, "SELECT K, N, W, D, TS, C, V, F FROM TV ORDER BY K", k.type);
        ASSERT_EQ(RC_OK, (k.type == SCS_CT_DYNAMIC ? fetch(c, 0, 2) : fetch(c, 1)).rc) << scs_errors(c);
        if (k.changed)
            inst.run("SCOTT", "UPDATE TV SET N = 9 WHERE K = 2;");
        Pos p = k.op == OP_DELETE ? setpos(2, OP_DELETE) : setpos(2, OP_UPDATE, texts({"new"}), cols_of({7}), 1);
        if (k.changed) {
            EXPECT_EQ(RC_NO_ROWS_AFFECTED, p.rc);
            EXPECT_EQ(std::vector<uint16_t>{5}, p.statuses);
            EXPECT_EQ("2:-", tv(2));
        } else {
            EXPECT_EQ(RC_OK, p.rc) << scs_errors(c);
            EXPECT_EQ(std::vector<uint16_t>{k.op == OP_DELETE ? (uint16_t)1 : (uint16_t)2}, p.statuses);
            EXPECT_EQ(k.op == OP_DELETE ? "" : "2:new", tv(2));
        }
        EXPECT_EQ("1:x", tv(1));
        scs_errors(c);
        ASSERT_EQ(RC_OK, T.DRV_CursorFree(c));
        c = alloc();
    }
}

/* A static cursor whose statement has a parameter and whose old values spill to the values cache's files:
 * the values SELECT runs with a copy of the parameter (the cursor keeps its own), and the old values of row 2
 * of a rowset at row 6 are those of that row's key. */
TEST_F(ScsPositioned, StaticValuesFromFilesWithAParameter)
{
    DSC_SetMemoryBudget(1024);
    ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_CURSOR_TYPE, SCS_CT_STATIC));
    ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_CONCURRENCY, SCS_CC_VALUES));
    ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_ROWSET_SIZE, 3));
    ASSERT_EQ(RC_OK, T.DRV_Prepare(c, "SELECT A, B, S FROM T2 WHERE A > ? ORDER BY A")) << scs_errors(c);
    Dataset *ps = rows3({{4, 0}});
    ps->ncols = 1;
    ASSERT_EQ(RC_OK, T.DRV_SetParams(c, ps)) << scs_errors(c);
    ASSERT_EQ(RC_OK, T.DRV_Execute(c)) << scs_errors(c);
    Fetched f = fetch(c, 6);
    ASSERT_EQ(RC_OK, f.rc) << scs_errors(c);
    EXPECT_EQ((std::vector<long>{10, 11, 12}), f.values);
    EXPECT_EQ(DSC_IN_FILES, state(c)->values_cache->state);
    Pos p = setpos(2, OP_UPDATE, texts({"u11"}), cols_of({3}), 1);
    EXPECT_EQ(RC_OK, p.rc) << scs_errors(c);
    EXPECT_EQ(std::vector<uint16_t>{2}, p.statuses);
    EXPECT_EQ("10:110:v10|11:111:u11|12:112:v12", table("WHERE A BETWEEN 10 AND 12"));
    // the cursor runs again with its own parameter
    ASSERT_EQ(RC_OK, T.DRV_CloseCursor(c));
    ASSERT_EQ(RC_OK, T.DRV_Execute(c)) << scs_errors(c);
    f = fetch(c, 1);
    ASSERT_EQ(RC_OK, f.rc) << scs_errors(c);
    EXPECT_EQ((std::vector<long>{5, 6, 7}), f.values);
    DSC_SetMemoryBudget(0);
}

/* The descriptions passed below for a positioned statement follow its markers: the SET columns, the key
 * columns, then the values columns whose old value is not null (row 2's V is null, so it has none). */
TEST_F(ScsValuesConcurrency, DescriptionsFollowTheMarkers)
{
    open(SCS_CC_VALUES, 3, "SELECT K, N, W, D, TS, C, V, F FROM TV ORDER BY K");
    ASSERT_EQ(RC_OK, fetch(c, 1).rc) << scs_errors(c);
    ASSERT_EQ(1u, state(c)->paramdesc_switch);
    ASSERT_EQ(RC_OK, setpos(2, OP_UPDATE, texts({"new"}), cols_of({7}), 1).rc) << scs_errors(c);
    const CursorRecord *helper = scs_p_Cursor(state(c)->helper_cursor);
    ASSERT_NE(nullptr, helper);
    std::string got;
    for (uint16_t i = 0; i < helper->napp_params; i++)
        got += std::to_string(helper->app_params[i].sql_type) + "/" + std::to_string(helper->app_params[i].ctype) +
               "/" + std::to_string(helper->app_params[i].column_size) + "/" +
               std::to_string(helper->app_params[i].decimal_digits) + " ";
    EXPECT_EQ("12/1/10/0 4/4/9/0 4/4/9/0 3/1/10/2 3/1/38/0 11/11/19/0 11/11/26/0 1/1/6/0 8/8/15/0 ", got);
    // a delete with the lock concurrency: the key alone
    ASSERT_EQ(RC_OK, T.DRV_CursorFree(c));
    c = alloc();
    open(SCS_CC_LOCK, 3, "SELECT K, V FROM TV ORDER BY K");
    ASSERT_EQ(RC_OK, fetch(c, 1).rc) << scs_errors(c);
    ASSERT_EQ(RC_OK, setpos(3, OP_DELETE).rc) << scs_errors(c);
    helper = scs_p_Cursor(state(c)->helper_cursor);
    ASSERT_NE(nullptr, helper);
    ASSERT_EQ(1u, helper->napp_params);
    EXPECT_EQ(4, helper->app_params[0].sql_type);
}

/* The descriptions of the keyset's re-read by keys: the two key columns once for every row of a full block,
 * then the client's own description of its parameter. */
TEST_F(ScsPositioned, KeyReadDescribesTheKeysThenTheClientsParameter)
{
    ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_CURSOR_TYPE, SCS_CT_KEYSET));
    ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_CONCURRENCY, SCS_CC_LOCK));
    ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_ROWSET_SIZE, 4));
    ASSERT_EQ(RC_OK, T.DRV_Prepare(c, "SELECT A, B, S FROM T2 WHERE A > ? ORDER BY A")) << scs_errors(c);
    Dataset *ps = rows3({{4, 0}});
    ps->ncols = 1;
    ASSERT_EQ(RC_OK, T.DRV_SetParams(c, ps)) << scs_errors(c);
    ParamDesc mine = {4, CT_LONG, 10, 0, 1};
    ASSERT_EQ(RC_OK, T.DRV_SetParamDescs(c, 1, &mine));
    ASSERT_EQ(RC_OK, T.DRV_Execute(c)) << scs_errors(c);
    Fetched f = fetch(c, 3);
    ASSERT_EQ(RC_OK, f.rc) << scs_errors(c);
    EXPECT_EQ((std::vector<long>{7, 8, 9, 10}), f.values);
    std::string got;
    for (uint32_t h : {c, state(c)->helper_cursor}) {
        const CursorRecord *r = scs_p_Cursor(h);
        ASSERT_NE(nullptr, r);
        for (uint16_t i = 0; i < r->napp_params; i++)
            got += std::to_string(r->app_params[i].sql_type) + "/" + std::to_string(r->app_params[i].column_size) + " ";
        got += "| ";
    }
    /* the rows by key on the cursor, the key SELECT (the client's parameter alone) on the helper */
    EXPECT_EQ("4/9 4/9 4/9 4/9 4/9 4/9 4/9 4/9 4/10 | 4/10 | ", got);
}

/* The same positioned update again runs the statement the helper holds, each time with the row's own key and
 * value; a fetch of another rowset in between (the helper reads keys with another statement) changes nothing
 * to that. */
TEST_F(ScsPositioned, RepeatedUpdatesReachEachRow)
{
    open(SCS_CC_LOCK, 2);
    ASSERT_EQ(RC_OK, fetch(c, 1).rc) << scs_errors(c);
    EXPECT_EQ(RC_OK, setpos(1, OP_UPDATE, texts({"a"}), cols_of({3}), 1).rc) << scs_errors(c);
    EXPECT_EQ(RC_OK, setpos(2, OP_UPDATE, texts({"b"}), cols_of({3}), 1).rc) << scs_errors(c);
    ASSERT_EQ(RC_OK, fetch(c, 15).rc) << scs_errors(c);
    EXPECT_EQ(RC_OK, setpos(2, OP_UPDATE, texts({"c"}), cols_of({3}), 1).rc) << scs_errors(c);
    EXPECT_EQ(RC_OK, setpos(2, OP_DELETE).rc) << scs_errors(c);
    EXPECT_EQ(RC_NO_ROWS_AFFECTED, setpos(2, OP_UPDATE, texts({"d"}), cols_of({3}), 1).rc);
    EXPECT_EQ("1:101:a|2:102:b|3:103:v3", table("WHERE A <= 3"));
    EXPECT_EQ("15:115:v15|17:117:v17", table("WHERE A BETWEEN 15 AND 17"));
}
