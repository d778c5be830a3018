/* Tests of the keyset-driven, mixed and dynamic fetch paths over the driver on the stand-in, with a second
 * session changing the table between fetches (and, through a hook, while a fetch runs). */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "drv_ora8/o-engine.h"
#include "drv_support.h"
#include "keyset_support.h"

namespace {

class Fetch : public KeysetFixture {
protected:
    std::string script() override
    {
        return "CREATE TABLE T (K NUMBER(6) PRIMARY KEY, NAME VARCHAR2(10), V NUMBER);\n" +
               keyset_rows("T", 1, 30);
    }
};

TEST_F(Fetch, KeysetShowsUpdatesAndDeletionsButNotInserts)
{
    ASSERT_EQ(0u, open("SELECT K, V FROM T", SCS_CT_KEYSET, 0, 10));
    EXPECT_EQ(30, s->row_count);
    other("UPDATE T SET V = 999 WHERE K = 2");
    other("DELETE FROM T WHERE K IN (3, 5, 7)");
    other("INSERT INTO T VALUES (0, 'new', 1)");
    ASSERT_EQ(0u, scs_p_FetchKeyset(s, rss, 1));
    EXPECT_EQ("1|2|~|4|~|6|~|8|9|10/0010101000", rowset(0));
    EXPECT_EQ("10|999|~|40|~|60|~|80|90|100/0010101000", rowset(1));
    EXPECT_EQ(1, s->rowset_start);
    EXPECT_EQ(30, s->row_count);
    /* the next rowset is read by the same prepared statement */
    size_t prepares = prepared.size();
    ASSERT_EQ(0u, scs_p_FetchKeyset(s, rss, 11));
    EXPECT_EQ("11|12|13|14|15|16|17|18|19|20/0000000000", rowset(0));
    EXPECT_EQ(prepares, prepared.size());
    /* last rowset by the row-number rule, then past either end */
    ASSERT_EQ(0u, scs_p_FetchKeyset(s, rss, 0));
    EXPECT_EQ("21|22|23|24|25|26|27|28|29|30/0000000000", rowset(0));
    EXPECT_EQ(86u, scs_p_FetchKeyset(s, rss, 31));
    EXPECT_EQ(-3, s->current_row);
    EXPECT_EQ(85u, scs_p_FetchKeyset(s, rss, -31));
    EXPECT_EQ(0, s->current_row);
    /* five rows from the end: the rest of the rowset has no key */
    ASSERT_EQ(0u, scs_p_FetchKeyset(s, rss, -5));
    EXPECT_EQ("26|27|28|29|30/0000033333", rowset(0));
}

TEST_F(Fetch, KeyBlocksOfTheParameterLimit)
{
    ASSERT_EQ(0u, open("SELECT K FROM T", SCS_CT_KEYSET, 0, 25));
    s->max_params = 10; /* ten keys a block: three executes for a rowset of 25 */
    keyset_executes_reset();
    ASSERT_EQ(0u, scs_p_FetchKeyset(s, rss, 1));
    EXPECT_EQ(3, keyset_executes(cur));
    EXPECT_EQ(25u, rss->rows->nrows);
    ASSERT_FALSE(prepared.empty());
    const std::string &stmt = prepared.back();
    size_t marks = 0;
    for (char c : stmt)
        marks += c == '?';
    EXPECT_EQ(10u, marks) << stmt;
}

TEST_F(Fetch, MixedReadsAWindowEveryFourNexts)
{
    ASSERT_EQ(0u, open("SELECT K FROM T", SCS_CT_KEYSET, 20, 5));
    keyset_executes_reset();
    ASSERT_EQ(0u, scs_p_FetchMixed(s, 0, KS_FETCH_NEXT, rss)); /* a fresh cursor: the first window */
    EXPECT_EQ("1|2|3|4|5/00000", rowset());
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(0u, scs_p_FetchMixed(s, 0, KS_FETCH_NEXT, rss));
    EXPECT_EQ("16|17|18|19|20/00000", rowset());
    EXPECT_EQ(1, keyset_executes(helper));
    ASSERT_EQ(0u, scs_p_FetchMixed(s, 0, KS_FETCH_NEXT, rss));
    EXPECT_EQ("21|22|23|24|25/00000", rowset());
    EXPECT_EQ(2, keyset_executes(helper));
    ASSERT_EQ(0u, scs_p_FetchMixed(s, 0, KS_FETCH_PRIOR, rss));
    EXPECT_EQ("16|17|18|19|20/00000", rowset());
    ASSERT_EQ(0u, scs_p_FetchMixed(s, 0, KS_FETCH_LAST, rss));
    EXPECT_EQ("26|27|28|29|30/00000", rowset());
    ASSERT_EQ(0u, scs_p_FetchMixed(s, 0, KS_FETCH_FIRST, rss));
    EXPECT_EQ("1|2|3|4|5/00000", rowset());
    EXPECT_EQ(38u, scs_p_FetchMixed(s, 0, 9, rss));
}

TEST_F(Fetch, DynamicSeesInsertsAndStopsAtBothEnds)
{
    ASSERT_EQ(0u, open("SELECT K FROM T", SCS_CT_DYNAMIC, 0, 10));
    ASSERT_EQ(0u, scs_p_FetchDynamic(s, 0, KS_FETCH_NEXT, rss));
    EXPECT_EQ("1|2|3|4|5|6|7|8|9|10/0000000000", rowset());
    other("INSERT INTO T VALUES (31, 'new', 1)");
    other("DELETE FROM T WHERE K = 12");
    ASSERT_EQ(0u, scs_p_FetchDynamic(s, 0, KS_FETCH_NEXT, rss));
    EXPECT_EQ("11|13|14|15|16|17|18|19|20|21/0000000000", rowset());
    EXPECT_EQ(-1, s->rowset_start);
    ASSERT_EQ(0u, scs_p_FetchDynamic(s, 0, KS_FETCH_NEXT, rss));
    EXPECT_EQ("22|23|24|25|26|27|28|29|30|31/0000000000", rowset());
    EXPECT_EQ(86u, scs_p_FetchDynamic(s, 0, KS_FETCH_NEXT, rss));
    EXPECT_EQ(-3, s->current_row);
    /* a short prior rowset gives the first rowset */
    ASSERT_EQ(0u, scs_p_FetchDynamic(s, 0, KS_FETCH_FIRST, rss));
    ASSERT_EQ(0u, scs_p_FetchDynamic(s, 3, KS_FETCH_RELATIVE, rss));
    EXPECT_EQ("4|5|6|7|8|9|10|11|13|14/0000000000", rowset());
    ASSERT_EQ(0u, scs_p_FetchDynamic(s, 0, KS_FETCH_PRIOR, rss));
    EXPECT_EQ("1|2|3|4|5|6|7|8|9|10/0000000000", rowset());
    ASSERT_EQ(0u, scs_p_FetchDynamic(s, 0, KS_FETCH_LAST, rss));
    EXPECT_EQ("22|23|24|25|26|27|28|29|30|31/0000000000", rowset());
    EXPECT_EQ(38u, scs_p_FetchDynamic(s, 0, 5, rss));
    /* the window of a dynamic cursor is its rowset: the keyset size is left as the client set it */
    EXPECT_EQ(0u, s->keyset_size);
}

TEST_F(Fetch, DynamicRetriesAWindowThatChangedAndGivesUpAfterThree)
{
    ASSERT_EQ(0u, open("SELECT K FROM T", SCS_CT_DYNAMIC, 0, 5));
    int deletions = 0;
    /* a row of the window goes away between the key read and the row read, once */
    keyset_hook_set(cur, [&] {
        if (deletions++ == 0)
            other("DELETE FROM T WHERE K = 3");
    });
    keyset_executes_reset();
    ASSERT_EQ(0u, scs_p_FetchDynamic(s, 0, KS_FETCH_FIRST, rss));
    EXPECT_EQ("1|2|4|5|6/00000", rowset());
    EXPECT_EQ(2, keyset_executes(helper));
    /* every attempt loses a row: 101 */
    int next = 7;
    keyset_hook_set(cur, [&] { other("DELETE FROM T WHERE K = " + std::to_string(next++)); });
    EXPECT_EQ(101u, scs_p_FetchDynamic(s, 0, KS_FETCH_NEXT, rss));
}

TEST_F(Fetch, DynamicValuesShortOfTheWindowAreAnErrorInRow)
{
    ASSERT_EQ(0u, open("SELECT K, V FROM T", SCS_CT_DYNAMIC, 0, 5));
    s->table_columns = list_New(sizeof(SCS_COLDESC));
    const char *cols[] = {"K", "NAME", "V"};
    for (const char *c : cols) {
        SCS_COLDESC d{};
        strcpy(d.column, c);
        strcpy(d.table, "T");
        list_Append(s->table_columns, &d);
    }
    ASSERT_EQ(0u, scs_p_FetchDynamic(s, 0, KS_FETCH_FIRST, rss));
    ASSERT_NE(nullptr, s->values_rows);
    EXPECT_EQ(5u, s->values_rows->nrows);
    /* the row goes between the rows read and the values read */
    keyset_hook_set(values, [&] { other("DELETE FROM T WHERE K = 8"); });
    EXPECT_EQ(81u, scs_p_FetchDynamic(s, 0, KS_FETCH_NEXT, rss));
}

/* The database refuses a window read (the table goes away between its prepare and its execute): the
 * client's cursor, not the helper, holds the database's record. */
class WindowFailure : public Fetch {
protected:
    void check(uint32_t type)
    {
        ASSERT_EQ(0u, open("SELECT K FROM T", type, type == SCS_CT_KEYSET ? 10 : 0, 5));
        keyset_hook_set(helper, [&] { other("DROP TABLE T"); });
        uint32_t rc = type == SCS_CT_KEYSET ? scs_p_FetchMixed(s, 0, KS_FETCH_LAST, rss)
                                            : scs_p_FetchDynamic(s, 0, KS_FETCH_LAST, rss);
        keyset_hook_set(0, nullptr);
        EXPECT_NE(0u, rc);
        std::string client, below;
        ASSERT_EQ(RC_OK, drv_errors(ORA_EngineTable, cur, &client));
        EXPECT_NE(std::string::npos, client.find("ORA-00942")) << client;
        drv_errors(ORA_EngineTable, helper, &below);
        EXPECT_EQ(std::string::npos, below.find("ORA-00942")) << below;
    }
};

TEST_F(WindowFailure, MixedCursorsGiveTheClientTheDatabaseRecord)
{
    check(SCS_CT_KEYSET);
}

TEST_F(WindowFailure, DynamicCursorsGiveTheClientTheDatabaseRecord)
{
    check(SCS_CT_DYNAMIC);
}

/* NEXT after NEXT builds the same window, row and values statements: the cursors below keep them prepared,
 * and the rows still come as the table stands now. */
TEST_F(Fetch, DynamicNextsKeepTheirStatementsPrepared)
{
    ASSERT_EQ(0u, open("SELECT K, V FROM T", SCS_CT_DYNAMIC, 0, 5));
    ASSERT_EQ(0u, scs_p_FetchDynamic(s, 0, KS_FETCH_NEXT, rss));
    ASSERT_EQ(0u, scs_p_FetchDynamic(s, 0, KS_FETCH_NEXT, rss));
    size_t prepares = prepared.size();
    other("UPDATE T SET V = 7 WHERE K = 12");
    ASSERT_EQ(0u, scs_p_FetchDynamic(s, 0, KS_FETCH_NEXT, rss));
    EXPECT_EQ("110|7|130|140|150/00000", rowset(1));
    EXPECT_EQ(prepares, prepared.size());
    /* another statement on the client's cursor is prepared again in its place */
    ASSERT_EQ(RC_OK, ORA_EngineTable.DRV_Prepare(cur, "SELECT 1 FROM DUAL"));
    ASSERT_EQ(0u, scs_p_FetchDynamic(s, 0, KS_FETCH_NEXT, rss));
    EXPECT_EQ("16|17|18|19|20/00000", rowset(0));
    EXPECT_EQ(prepares + 1, prepared.size());
}

/* A result without table columns still goes through the values step: its values SELECT reads the keys of
 * the window, so a row that goes between the rows read and the values read is seen all the same. */
TEST_F(Fetch, DynamicValuesStepWithoutTableColumnsReadsTheKeys)
{
    ASSERT_EQ(0u, open("SELECT K, V FROM T", SCS_CT_DYNAMIC, 0, 5));
    s->table_columns = list_New(sizeof(SCS_COLDESC));
    ASSERT_EQ(0u, scs_p_FetchDynamic(s, 0, KS_FETCH_FIRST, rss));
    ASSERT_NE(nullptr, s->values_rows);
    EXPECT_EQ("1|2|3|4|5", [&] {
        std::string out;
        for (uint32_t r = 0; r < s->values_rows->nrows; r++)
            out += (r ? "|" : "") + cell_text(*s->values_rows, 0, r);
        return out;
    }());
    EXPECT_EQ(1u, s->values_rows->ncols);
    keyset_hook_set(values, [&] { other("DELETE FROM T WHERE K = 8"); });
    EXPECT_EQ(81u, scs_p_FetchDynamic(s, 0, KS_FETCH_NEXT, rss));
    /* no list at all is the same */
    keyset_hook_set(0, nullptr);
    list_Free(&s->table_columns, nullptr);
    ASSERT_EQ(0u, scs_p_FetchDynamic(s, 0, KS_FETCH_FIRST, rss));
    EXPECT_EQ(5u, s->values_rows->nrows);
}

class NullNames : public KeysetFixture {
protected:
    std::string script() override
    {
        return "CREATE TABLE T (K NUMBER(6) PRIMARY KEY, NAME VARCHAR2(10), V NUMBER);\n" +
               keyset_rows("T", 1, 24, 3);
    }
};

TEST_F(NullNames, ADynamicScanAcrossNullsVisitsEveryRowOnceBothWays)
{
    ASSERT_EQ(0u, open("SELECT K, NAME FROM T ORDER BY NAME", SCS_CT_DYNAMIC, 0, 4));
    std::multiset<std::string> seen;
    std::string order;
    uint32_t rc = scs_p_FetchDynamic(s, 0, KS_FETCH_FIRST, rss);
    while (rc == 0) {
        for (uint32_t r = 0; r < rss->rows->nrows; r++) {
            seen.insert(cell_text(*rss->rows, 0, r));
            order += cell_text(*rss->rows, 1, r) + ",";
        }
        rc = scs_p_FetchDynamic(s, 0, KS_FETCH_NEXT, rss);
    }
    EXPECT_EQ(86u, rc);
    EXPECT_EQ(24u, seen.size());
    EXPECT_EQ(24u, std::set<std::string>(seen.begin(), seen.end()).size());
    /* the nulls sort high, after every name */
    ASSERT_GE(order.size(), 16u);
    EXPECT_EQ("~,~,~,~,~,~,~,~,", order.substr(order.size() - 16)) << order;
    /* backwards from the last rowset: every row once more, then the start */
    seen.clear();
    std::string back;
    rc = scs_p_FetchDynamic(s, 0, KS_FETCH_LAST, rss);
    for (int rowsets = 0; rc == 0 && rowsets < 20; rowsets++) {
        for (uint32_t r = rss->rows->nrows; r-- > 0;) {
            seen.insert(cell_text(*rss->rows, 0, r));
            back += cell_text(*rss->rows, 1, r) + ",";
        }
        rc = scs_p_FetchDynamic(s, 0, KS_FETCH_PRIOR, rss);
    }
    EXPECT_EQ(85u, rc);
    EXPECT_EQ(24u, seen.size());
    EXPECT_EQ(24u, std::set<std::string>(seen.begin(), seen.end()).size());
    EXPECT_EQ("~,~,~,~,~,~,~,~,", back.substr(0, 16)) << back;
}

} // namespace

namespace {

class ManyKeys : public KeysetFixture {
protected:
    std::string script() override
    {
        return "CREATE TABLE T (K NUMBER(6) PRIMARY KEY, NAME VARCHAR2(10), V NUMBER);\n" +
               keyset_rows("T", 1, 12000);
    }
};

TEST_F(ManyKeys, AbsoluteFetchesReadTheirWindowsFromTheFiles)
{
    ASSERT_EQ(0u, open("SELECT K, V FROM T", SCS_CT_KEYSET, 0, 10));
    EXPECT_EQ(12000, s->row_count);
    EXPECT_EQ(DSC_IN_FILES, s->keyset->cache.state);
    ASSERT_EQ(0u, scs_p_FetchKeyset(s, rss, 11000));
    EXPECT_EQ("11000|11001|11002|11003|11004|11005|11006|11007|11008|11009/0000000000", rowset());
    EXPECT_GT(s->keyset->window_start, 0);
    ASSERT_EQ(0u, scs_p_FetchKeyset(s, rss, 1));
    EXPECT_EQ("1|2|3|4|5|6|7|8|9|10/0000000000", rowset());
    EXPECT_EQ(0, s->keyset->window_start);
}

/* Rowset after rowset through the files, forwards and then backwards: every rowset holds its own keys, and a
 * window read at the edge of the keys held starts (forwards) or ends (backwards) with the rowset. */
TEST_F(ManyKeys, ScrollingOneWayReadsTheNextWindowFromTheRowsetOn)
{
    ASSERT_EQ(0u, open("SELECT K FROM T", SCS_CT_KEYSET, 0, 100));
    ASSERT_EQ(DSC_IN_FILES, s->keyset->cache.state);
    auto first_and_last = [&] { return cell_text(*rss->rows, 0, 0) + ".." + cell_text(*rss->rows, 0, 99); };
    std::set<int32_t> starts;
    for (int32_t row = 1; row <= 12000; row += 100) {
        ASSERT_EQ(0u, scs_p_FetchKeyset(s, rss, row));
        ASSERT_EQ(std::to_string(row) + ".." + std::to_string(row + 99), first_and_last());
        starts.insert(s->keyset->window_start);
    }
    /* windows of 5000 keys from key 0, then from each rowset that ran past the keys held */
    EXPECT_EQ((std::set<int32_t>{0, 5000, 10000}), starts);
    starts.clear();
    for (int32_t row = 12000 - 99; row >= 1; row -= 100) {
        ASSERT_EQ(0u, scs_p_FetchKeyset(s, rss, row));
        ASSERT_EQ(std::to_string(row) + ".." + std::to_string(row + 99), first_and_last());
        starts.insert(s->keyset->window_start);
    }
    /* backwards each new window ends with the rowset before the keys held */
    EXPECT_EQ((std::set<int32_t>{10000, 5000, 0}), starts);
}

TEST_F(ManyKeys, DeletionsAndLocksPastTheFirstWindowFindTheirRows)
{
    ASSERT_EQ(0u, open("SELECT K, V FROM T", SCS_CT_KEYSET, 0, 10));
    ASSERT_EQ(0u, scs_p_FetchKeyset(s, rss, 6000)); /* the window moves past the first 5000 keys */
    ASSERT_GT(s->keyset->window_start, 0);
    other("DELETE FROM T WHERE K IN (6001, 6004)");
    ASSERT_EQ(0u, scs_p_FetchKeyset(s, rss, 6000));
    EXPECT_EQ("6000|~|6002|6003|~|6005|6006|6007|6008|6009/0100100000", rowset());
    EXPECT_EQ(1, s->keyset->status[6000]);
    EXPECT_EQ(1, s->keyset->status[6003]);
    EXPECT_EQ(0, s->keyset->status[999]);
    /* locks by dummy update: each live key of the rowset updated to itself, the deleted ones left out */
    s->dummy_update_lock = 1;
    prepared.clear();
    keyset_executes_reset();
    ASSERT_EQ(0u, scs_p_LockRows(s, 5999, 10));
    ASSERT_FALSE(prepared.empty());
    EXPECT_EQ("UPDATE T SET \"K\" = ? WHERE \"K\" = ?", prepared.back());
    EXPECT_EQ(8, keyset_executes(helper));
    ORA_EngineTable.DRV_Rollback(conn);
    /* a key that finds no row any more cannot be locked */
    other("DELETE FROM T WHERE K = 6002");
    EXPECT_EQ(81u, scs_p_LockRows(s, 5999, 10));
    ORA_EngineTable.DRV_Rollback(conn);
}

class Locking : public KeysetFixture {
protected:
    std::string script() override
    {
        return "CREATE TABLE T (K NUMBER(6) PRIMARY KEY, NAME VARCHAR2(10), V NUMBER);\n" +
               keyset_rows("T", 1, 30);
    }
};

TEST_F(Locking, LockConcurrencyReadsRowsForUpdateAndHoldsThem)
{
    ASSERT_EQ(0u, open("SELECT K, V FROM T", SCS_CT_KEYSET, 0, 5, SCS_CC_LOCK));
    ASSERT_EQ(0u, scs_p_FetchKeyset(s, rss, 1));
    EXPECT_EQ("1|2|3|4|5/00000", rowset());
    ASSERT_FALSE(prepared.empty());
    const std::string &stmt = prepared.back();
    EXPECT_EQ(" FOR UPDATE", stmt.substr(stmt.size() - 11)) << stmt;
    /* the other session's change of a fetched row waits for the lock and fails while it is held */
    ASSERT_EQ(RC_OK, ORA_EngineTable.DRV_Prepare(cur2, "UPDATE T SET V = 1 WHERE K = 2"));
    EXPECT_NE(RC_OK, ORA_EngineTable.DRV_Execute(cur2));
    ORA_EngineTable.DRV_Rollback(conn2);
    ASSERT_EQ(RC_OK, ORA_EngineTable.DRV_Commit(conn));
    other("UPDATE T SET V = 1 WHERE K = 2");
}

} // namespace
