/* The scrollable cursor layer over the driver on the stand-in, through the layer's table: static cursors
 * scrolled in every direction, the prepare refusals and downgrades, the option negotiation the layer's
 * presence changes, the extended fetch's own answers, large results spilling to the temporary files, and
 * the catalog calls on scrollable cursors. */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drv_ora8/o-info.h"
#include "ocisqlite/ocisqlite.h"
#include "records/xdr_types.h"
#include "scrs/dsc.h"
#include "scrs/sc_s.h"
#include "scrs/ss.h"
#include "scs_support.h"

namespace {

std::vector<long> range(long from, long to)
{
    std::vector<long> v;
    for (long i = from; i <= to; i++)
        v.push_back(i);
    return v;
}

/* The agent's temporary files open in this process: (descriptor, mode) of each deleted "brvtmp" link. */
std::vector<std::pair<int, mode_t>> open_temp_files()
{
    std::vector<std::pair<int, mode_t>> out;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return out;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        char target[512] = {};
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        std::string t(target, static_cast<size_t>(n));
        if (t.find("brvtmp") == std::string::npos || t.find("(deleted)") == std::string::npos)
            continue;
        struct stat st{};
        if (fstat(atoi(e->d_name), &st) == 0)
            out.emplace_back(atoi(e->d_name), st.st_mode & 0777);
    }
    closedir(d);
    return out;
}

class ScsStatic : public ScsEngine {
protected:
    uint32_t c = 0;
    void SetUp() override
    {
        ScsEngine::SetUp();
        make_table("T25", 25);
        c = alloc();
    }
    void TearDown() override
    {
        EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
        ScsEngine::TearDown();
    }
    void open_static(const char *sql, uint32_t rowset) { ScsEngine::open_static(c, sql, rowset); }
};

TEST_F(ScsStatic, AbsoluteFetchesOverTwentyFiveRows)
{
    open_static("SELECT N, S FROM T25 ORDER BY N", 10);
    /* after execute the whole result is held in the layer */
    EXPECT_TRUE(state(c)->flags & SCS_F_STATIC_HELD);
    EXPECT_EQ(25, state(c)->row_count);
    const struct {
        int32_t row;
        uint32_t rc;
        long first, last; /* the values fetched, 0 0 for none */
        uint32_t filled;  /* statuses 0; the rest of the ten stay 3 */
    } cases[] = {
        {1, RC_OK, 1, 10, 10},
        {11, RC_OK, 11, 20, 10},
        {21, RC_OK, 21, 25, 5},
        {0, RC_OK, 16, 25, 10},  /* the last rowset */
        {-1, RC_OK, 25, 25, 1},  /* the last row, nine statuses 3 */
        {-10, RC_OK, 16, 25, 10},
        {-25, RC_OK, 1, 10, 10},
        {25, RC_OK, 25, 25, 1},
        {26, RC_FETCH_BEYOND_END, 0, 0, 0},
        {-26, RC_FETCH_BEFORE_START, 0, 0, 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE("row " + std::to_string(k.row));
        Fetched f = fetch(c, k.row);
        ASSERT_EQ(k.rc, f.rc) << scs_errors(c);
        if (k.rc != RC_OK) {
            EXPECT_FALSE(f.set);
            continue;
        }
        EXPECT_EQ(range(k.first, k.last), f.values);
        EXPECT_EQ(k.filled, f.rows);
        EXPECT_EQ(25, f.row_count);
        ASSERT_EQ(10u, f.statuses.size());
        for (uint32_t i = 0; i < 10; i++)
            EXPECT_EQ(i < k.filled ? ROWSTAT_SUCCESS : ROWSTAT_NOROW, f.statuses[i]) << i;
        EXPECT_EQ(1, state(c)->current_row);
        EXPECT_EQ(k.first, state(c)->rowset_start);
    }
    /* beyond the end and before the start set the position accordingly */
    EXPECT_EQ(RC_FETCH_BEYOND_END, fetch(c, 26).rc);
    EXPECT_EQ(-3, state(c)->current_row);
    EXPECT_EQ(RC_FETCH_BEFORE_START, fetch(c, -30).rc);
    EXPECT_EQ(0, state(c)->current_row);
}

/* next, prior, first, last and relative, as the client turns them into rows from the rowset start */
TEST_F(ScsStatic, ScrollingInEveryDirection)
{
    open_static("SELECT N FROM T25 ORDER BY N", 10);
    auto start = [&] { return state(c)->rowset_start; };
    EXPECT_EQ(range(1, 10), fetch(c, 1).values);                 /* first */
    EXPECT_EQ(range(11, 20), fetch(c, start() + 10).values);     /* next */
    EXPECT_EQ(range(21, 25), fetch(c, start() + 10).values);     /* next: a short rowset */
    EXPECT_EQ(RC_FETCH_BEYOND_END, fetch(c, start() + 10).rc);   /* next past the end */
    EXPECT_EQ(range(16, 25), fetch(c, 0).values);                /* last */
    EXPECT_EQ(range(6, 15), fetch(c, start() - 10).values);      /* prior */
    EXPECT_EQ(range(9, 18), fetch(c, start() + 3).values);       /* relative +3 */
    EXPECT_EQ(range(4, 13), fetch(c, start() - 5).values);       /* relative -5 */
    EXPECT_EQ(RC_FETCH_BEFORE_START, fetch(c, start() - 10 - 25).rc);           /* prior past the start */
}

TEST_F(ScsStatic, PlainFetchReadsTheHeldRowsInOrder)
{
    open_static("SELECT N FROM T25 ORDER BY N", 1);
    std::vector<long> all;
    for (int i = 0; i < 5; i++) {
        Dataset ds{};
        ASSERT_EQ(RC_OK, T.DRV_Fetch(c, 10, &ds)) << scs_errors(c);
        std::vector<long> v = scs_numbers(ds);
        all.insert(all.end(), v.begin(), v.end());
        Dataset_Free(&ds);
    }
    EXPECT_EQ(range(1, 25), all);
}

TEST_F(ScsStatic, RowsAttributeAnswersTheRowCount)
{
    open_static("SELECT N FROM T25", 10);
    EXPECT_EQ(25u, get_opt(c, ATTR_CURS_ROWS_AFFECTED));
    /* a forward-only SELECT leaves the answer to the driver */
    uint32_t f = alloc();
    ASSERT_EQ(RC_OK, T.DRV_Prepare(f, "SELECT N FROM T25"));
    ASSERT_EQ(RC_OK, T.DRV_Execute(f));
    EXPECT_EQ(0xFFFFFFFFu, get_opt(f, ATTR_CURS_ROWS_AFFECTED));
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(f));
}

TEST_F(ScsStatic, ExtendedFetchAnswers)
{
    /* forward-only: rows from below, every status 0, the row count unknown */
    ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_ROWSET_SIZE, 10));
    ASSERT_EQ(RC_OK, T.DRV_Prepare(c, "SELECT N FROM T25 ORDER BY N"));
    ASSERT_EQ(RC_OK, T.DRV_Execute(c));
    Fetched f = fetch(c, 1, 1);
    ASSERT_EQ(RC_OK, f.rc);
    EXPECT_EQ(range(1, 10), f.values);
    EXPECT_EQ(-1, f.row_count);

    /* an empty result: 82 with the set still handed out */
    ASSERT_EQ(RC_OK, T.DRV_Prepare(c, "SELECT N FROM T25 WHERE N > 100"));
    ASSERT_EQ(RC_OK, T.DRV_Execute(c));
    f = fetch(c, 1, 1);
    EXPECT_EQ(RC_NO_DATA_FOUND, f.rc);
    EXPECT_TRUE(f.set);
    EXPECT_EQ(0u, f.rows);
    EXPECT_EQ(-1, f.row_count);
    /* on a static cursor an empty result has no first row to fetch */
    ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_CURSOR_TYPE, SCS_CT_STATIC));
    ASSERT_EQ(RC_OK, T.DRV_Prepare(c, "SELECT N FROM T25 WHERE N > 100"));
    ASSERT_EQ(RC_OK, T.DRV_Execute(c));
    EXPECT_EQ(RC_FETCH_BEYOND_END, fetch(c, 1).rc);
    EXPECT_EQ(RC_FETCH_BEYOND_END, fetch(c, 0).rc);

    /* after a close the statement is no longer the layer's: 24000, except for static read-only cursors,
     * which are passed on (and find no result below) */
    ASSERT_EQ(RC_OK, T.DRV_Prepare(c, "SELECT N FROM T25"));
    ASSERT_EQ(RC_OK, T.DRV_Execute(c));
    ASSERT_EQ(RC_OK, T.DRV_CloseCursor(c));
    ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_CONCURRENCY, SCS_CC_LOCK));
    EXPECT_EQ(RC_BAD_CURSOR_STATE, fetch(c, 1).rc);
    ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_CONCURRENCY, SCS_CC_READ_ONLY));
    EXPECT_NE(RC_BAD_CURSOR_STATE, fetch(c, 1).rc);
    ASSERT_EQ(RC_OK, T.DRV_Execute(c)) << scs_errors(c);
    EXPECT_EQ(range(1, 10), fetch(c, 1).values);

    /* fetch type 0 on mixed and dynamic cursors */
    ASSERT_EQ(RC_OK, T.DRV_Prepare(c, "SELECT N FROM T25"));
    state(c)->cursor_type = SCS_CT_DYNAMIC;
    EXPECT_EQ(RC_NOT_CAPABLE, fetch(c, 1, 0).rc);
    state(c)->cursor_type = SCS_CT_KEYSET;
    state(c)->keyset_size = 10;
    EXPECT_EQ(RC_NOT_CAPABLE, fetch(c, 1, 0).rc);
    state(c)->cursor_type = SCS_CT_STATIC;
    state(c)->keyset_size = 0;

    /* missing out values */
    RowStatusSet *set = nullptr;
    uint32_t rows = 0;
    int32_t count = 0;
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_ExtendedFetch(c, nullptr, 1, &rows, &count, 0));
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_ExtendedFetch(c, &set, 1, nullptr, &count, 0));
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_ExtendedFetch(c, &set, 1, &rows, nullptr, 0));
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_ExtendedFetch(0xCCCC7777u, &set, 1, &rows, &count, 0));
}

TEST_F(ScsStatic, RowsetSizeZeroIsRefusedWithoutDividing)
{
    EXPECT_EQ(RC_BAD_ARGUMENT, set_opt(c, ATTR_CURS_ROWSET_SIZE, 0));
    EXPECT_EQ(1u, get_opt(c, ATTR_CURS_ROWSET_SIZE));
    open_static("SELECT N FROM T25", 10);
    state(c)->rowset_size = 0; /* even when it gets there: every fetch refuses, nothing divides */
    EXPECT_EQ(RC_BAD_ARGUMENT, fetch(c, 1).rc);
    uint32_t blocks = 9, last = 9, full = 9;
    EXPECT_EQ(RC_BAD_ARGUMENT, scs_p_RowsetBlocksCalc(state(c), &blocks, &last, &full));
    EXPECT_EQ(0u, blocks + last + full);
}

/* Refusals at prepare by cursor type; a static cursor accepts every one. */
TEST_F(ScsStatic, PrepareRefusals)
{
    make_table("T2", 3);
    char caps[64] = {};
    uint16_t len = 0;
    ASSERT_EQ(RC_OK, T.DRV_GetInfo(conn, SCS_INFO_CAPABILITY, caps, sizeof caps, &len)); /* dynamic allowed */
    const struct {
        uint32_t type;
        const char *sql;
        uint32_t rc;
    } cases[] = {
        {SCS_CT_KEYSET, "SELECT N, COUNT(*) FROM T25 GROUP BY N", RC_SELECT_HAS_GROUP_BY},
        {SCS_CT_KEYSET, "SELECT N FROM T25 UNION SELECT N FROM T2", RC_SELECT_HAS_UNION},
        {SCS_CT_KEYSET, "SELECT T25.N FROM T25 LEFT OUTER JOIN T2 ON T25.N = T2.N", RC_OUTER_JOIN_NEEDS_STATIC},
        {SCS_CT_DYNAMIC, "SELECT T25.N FROM T25 LEFT OUTER JOIN T2 ON T25.N = T2.N", RC_OUTER_JOIN_NEEDS_STATIC},
        {SCS_CT_STATIC, "SELECT N, COUNT(*) FROM T25 GROUP BY N", RC_OK},
        {SCS_CT_STATIC, "SELECT N FROM T25 UNION SELECT N FROM T2", RC_OK},
        {SCS_CT_STATIC, "SELECT T25.N FROM T25 LEFT OUTER JOIN T2 ON T25.N = T2.N", RC_OK},
        {SCS_CT_STATIC, "SELECT 1 FROM DUAL", RC_OK},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.sql) + " type " + std::to_string(k.type));
        uint32_t cur = alloc();
        ASSERT_EQ(RC_OK, set_opt(cur, ATTR_CURS_CURSOR_TYPE, k.type));
        EXPECT_EQ(k.rc, T.DRV_Prepare(cur, k.sql)) << scs_errors(cur);
        if (k.rc == RC_OK) {
            ASSERT_EQ(RC_OK, T.DRV_Execute(cur)) << scs_errors(cur);
            EXPECT_EQ(RC_OK, fetch(cur, 1).rc) << scs_errors(cur);
        } else {
            /* the statement was not prepared through the layer: no scrollable fetch */
            EXPECT_EQ(0, state(cur)->flags & SCS_F_THROUGH_LAYER);
        }
        EXPECT_EQ(RC_OK, T.DRV_CursorFree(cur));
    }
}

/* A keyset-driven cursor over a table without keys: static read-only for the statement, said at prepare. */
TEST_F(ScsStatic, KeysetWithoutKeysDowngradesForOneStatement)
{
    LogCapture log;
    ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_CURSOR_TYPE, SCS_CT_KEYSET));
    ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_CONCURRENCY, SCS_CC_VALUES));
    ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_ROWSET_SIZE, 10));
    /* a view has no key from any source */
    inst.run("SCOTT", "CREATE VIEW V25 AS SELECT N, S FROM T25;");
    EXPECT_EQ(RC_OPTION_CHANGED, T.DRV_Prepare(c, "SELECT N FROM V25 ORDER BY N"));
    EXPECT_NE(std::string::npos, scs_errors(c).find("Option Value Changed"));
    EXPECT_TRUE(log.contains("scs_p_ChangeCursorType: Switched to static cursor"));
    EXPECT_TRUE(log.contains("scs_p_ChangeCursorType: Switched to read-only concurrency"));
    EXPECT_EQ(3u, get_opt(c, ATTR_CURS_CURSOR_TYPE));
    EXPECT_EQ(1u, get_opt(c, ATTR_CURS_CONCURRENCY));
    ASSERT_EQ(RC_OK, T.DRV_Execute(c)) << scs_errors(c);
    Fetched f = fetch(c, 11);
    ASSERT_EQ(RC_OK, f.rc) << scs_errors(c);
    EXPECT_EQ(range(11, 20), f.values);
    /* the next statement starts again from what the client asked */
    ASSERT_EQ(RC_OK, T.DRV_Prepare(c, "INSERT INTO T25 VALUES (26, 'v26')")) << scs_errors(c);
    EXPECT_EQ(1u, get_opt(c, ATTR_CURS_CURSOR_TYPE));
    EXPECT_EQ(4u, get_opt(c, ATTR_CURS_CONCURRENCY));
}

TEST_F(ScsStatic, UnparsableSelectIsServedStatic)
{
    ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_CURSOR_TYPE, SCS_CT_KEYSET));
    ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_ROWSET_SIZE, 5));
    /* the analyser does not read this; the database does */
    uint32_t rc = T.DRV_Prepare(c, "SELECT N FROM T25 WHERE N < 4 ORDER BY N NULLS FIRST");
    ASSERT_TRUE(rc == RC_OK || rc == RC_OPTION_CHANGED) << rc << scs_errors(c);
    EXPECT_EQ(3u, get_opt(c, ATTR_CURS_CURSOR_TYPE));
    ASSERT_EQ(RC_OK, T.DRV_Execute(c)) << scs_errors(c);
    EXPECT_EQ(range(1, 3), fetch(c, 1).values);
}

TEST_F(ScsStatic, CatalogCallsServeStaticAndTheCursorTypeComesBack)
{
    char caps[64] = {};
    uint16_t len = 0;
    ASSERT_EQ(RC_OK, T.DRV_GetInfo(conn, SCS_INFO_CAPABILITY, caps, sizeof caps, &len));
    ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_CURSOR_TYPE, SCS_CT_DYNAMIC));
    ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_ROWSET_SIZE, 5));
    std::string table = "T25";
    TablesNames names{};
    names.table = &table[0];
    ASSERT_EQ(RC_OK, T.DRV_DDTables(c, &names)) << scs_errors(c);
    EXPECT_EQ(3u, get_opt(c, ATTR_CURS_CURSOR_TYPE));
    EXPECT_EQ(1u, get_opt(c, ATTR_CURS_CONCURRENCY));
    Fetched f = fetch(c, 1);
    ASSERT_EQ(RC_OK, f.rc) << scs_errors(c);
    EXPECT_EQ(1u, f.rows);
    /* the next statement is analysed as the dynamic cursor the client asked for */
    ASSERT_EQ(RC_OK, T.DRV_Prepare(c, "INSERT INTO T25 VALUES (27, 'x')")) << scs_errors(c);
    EXPECT_EQ(2u, get_opt(c, ATTR_CURS_CURSOR_TYPE));
}

/* Options the layer's presence changes, each change answering 01S02. */
TEST_F(ScsStatic, OptionNegotiation)
{
    uint32_t cur = alloc();
    /* before the client asked for the capability text there is no dynamic cursor */
    EXPECT_EQ(RC_OPTION_CHANGED, set_opt(cur, ATTR_CURS_CURSOR_TYPE, SCS_CT_DYNAMIC));
    EXPECT_EQ(1u, get_opt(cur, ATTR_CURS_CURSOR_TYPE));
    char caps[64] = {};
    uint16_t len = 0;
    ASSERT_EQ(RC_OK, T.DRV_GetInfo(conn, SCS_INFO_CAPABILITY, caps, sizeof caps, &len));
    EXPECT_EQ(0, strncmp(caps, "001.005:", 8)) << caps;
    EXPECT_EQ(20u, len);
    const struct {
        uint32_t attr, asked, rc, reads;
    } cases[] = {
        {ATTR_CURS_CURSOR_TYPE, SCS_CT_DYNAMIC, RC_OK, SCS_CT_DYNAMIC},
        {ATTR_CURS_ROWSET_SIZE, 500, RC_OPTION_CHANGED, 100},
        {ATTR_CURS_ROWSET_SIZE, 100, RC_OK, 100},
        {ATTR_CURS_KEYSET_SIZE, 6000, RC_OPTION_CHANGED, 5000},
        {ATTR_CURS_CONCURRENCY, SCS_CC_ROW_VERSIONS, RC_OPTION_CHANGED, SCS_CC_VALUES},
        {ATTR_CURS_CONCURRENCY, SCS_CC_LOCK, RC_OK, SCS_CC_LOCK},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.attr) + " = " + std::to_string(k.asked));
        EXPECT_EQ(k.rc, set_opt(cur, k.attr, k.asked));
        EXPECT_EQ(k.reads, get_opt(cur, k.attr));
    }
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(cur));
}

/* The capability text the layer answers for this driver. */
TEST_F(ScsStatic, CapabilityText)
{
    char caps[64] = {};
    uint16_t len = 0;
    ASSERT_EQ(RC_OK, T.DRV_GetInfo(conn, SCS_INFO_CAPABILITY, caps, sizeof caps, &len));
    EXPECT_STREQ("001.005:", std::string(caps, 8).c_str());
    char small[5] = {};
    EXPECT_EQ(RC_OK, T.DRV_GetInfo(conn, SCS_INFO_CAPABILITY, small, sizeof small, &len));
    EXPECT_STREQ("001.", small);
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_GetInfo(0xBBBB7777u, SCS_INFO_CAPABILITY, caps, sizeof caps, &len));
    printf("capability text: %s\n", caps);
}

class ScsSpill : public ScsEngine {
protected:
    void fill(const std::string &name, int rows)
    {
        inst.run("SCOTT", "CREATE TABLE " + name + " (N NUMBER(9));"
                          "INSERT INTO " + name + " WITH RECURSIVE R(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM R "
                          "WHERE X < " + std::to_string(rows) + ") SELECT X FROM R;");
    }
};

TEST_F(ScsSpill, TwelveThousandRowsGoToTwoUnlinkedFilesAndReadBackAnywhere)
{
    fill("BIG", 12000);
    LogCapture log;
    uint32_t c = alloc();
    ASSERT_NO_FATAL_FAILURE(open_static(c, "SELECT N FROM BIG ORDER BY N", 100));
    size_t opened = 0;
    for (const std::string &l : log.lines())
        opened += l.find("dsc_Open: Opened temporary files") != std::string::npos;
    EXPECT_EQ(1u, opened);
    auto files = open_temp_files();
    ASSERT_EQ(2u, files.size());
    for (auto &f : files)
        EXPECT_EQ(0600u, f.second);
    SS_RSLTSET *ss = state(c)->static_set;
    EXPECT_EQ(DSC_IN_FILES, ss->cache.state);
    EXPECT_EQ(12000, state(c)->row_count);
    EXPECT_EQ(0u, ss->rows->nrows); /* nothing stays in memory after the fill */
    for (int32_t row : {1, 11901, 5000, 6001, 1, 12000, 7777, 2}) {
        SCOPED_TRACE(row);
        Fetched f = fetch(c, row);
        ASSERT_EQ(RC_OK, f.rc) << scs_errors(c);
        long last = row + 99 > 12000 ? 12000 : row + 99;
        EXPECT_EQ(range(row, last), f.values);
        EXPECT_LE(ss->rows->nrows, DSC_WINDOW_ROWS); /* one window */
    }
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
    EXPECT_TRUE(open_temp_files().empty());
}

TEST_F(ScsSpill, ExactlyTheRowLimitStaysInMemory)
{
    fill("B5000", 5000);
    LogCapture log;
    uint32_t c = alloc();
    ASSERT_NO_FATAL_FAILURE(open_static(c, "SELECT N FROM B5000 ORDER BY N", 10));
    EXPECT_FALSE(log.contains("dsc_Open"));
    EXPECT_TRUE(open_temp_files().empty());
    EXPECT_EQ(DSC_IN_MEMORY, state(c)->static_set->cache.state);
    Fetched f = fetch(c, 4996);
    ASSERT_EQ(RC_OK, f.rc);
    EXPECT_EQ(range(4996, 5000), f.values);
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
}

TEST_F(ScsSpill, LargeValuesSpillByBytes)
{
    inst.run("SCOTT", "CREATE TABLE WIDE (N NUMBER(9), S VARCHAR2(4000));"
                      "INSERT INTO WIDE WITH RECURSIVE R(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM R WHERE X < 300) "
                      "SELECT X, RPAD('x', 4000, 'x') FROM R;");
    DSC_SetMemoryBudget(256 * 1024);
    LogCapture log;
    uint32_t c = alloc();
    ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_CURSOR_TYPE, SCS_CT_STATIC));
    ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_ROWSET_SIZE, 10));
    ASSERT_EQ(RC_OK, T.DRV_Prepare(c, "SELECT N, S FROM WIDE ORDER BY N")) << scs_errors(c);
    uint32_t rc = T.DRV_Execute(c);
    DSC_SetMemoryBudget(0);
    ASSERT_EQ(RC_OK, rc) << scs_errors(c);
    EXPECT_TRUE(log.contains("dsc_Open: Opened temporary files"));
    EXPECT_EQ(300, state(c)->row_count);
    Fetched f = fetch(c, 291);
    ASSERT_EQ(RC_OK, f.rc) << scs_errors(c);
    EXPECT_EQ(range(291, 300), f.values);
    f = fetch(c, 1);
    EXPECT_EQ(range(1, 10), f.values);
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
}

} // namespace

namespace {

/* What the layer's own statements need of the database below: quoted qualified names in the own schema and
 * in another one the session may read, several statements open at once on one session, the row count while
 * fetching, and SELECT ... FOR UPDATE. */
TEST_F(ScsStatic, StatementsTheLayerGeneratesRunBelow)
{
    inst.run("BOB", "CREATE TABLE BT (K NUMBER(5)); INSERT INTO BT VALUES (7);");
    std::string err;
    ASSERT_EQ(0, osq_grant(inst.home, "ORCL", "SCOTT", "BOB", "BT", "SELECT", &err)) << err;
    /* a session made after the grant sees BOB's table */
    uint32_t conn2 = 0;
    ConnectInfo info = scott_connect_info(inst.scott_pw);
    ASSERT_EQ(RC_OK, T.DRV_Connect(env, &info, &conn2)) << scs_errors(env);
    uint32_t c2 = 0;
    ASSERT_EQ(RC_OK, T.DRV_CursorAlloc(conn2, &c2));
    const struct {
        const char *sql;
        std::vector<long> values;
    } cases[] = {
        {"SELECT \"N\" FROM \"SCOTT\".\"T25\" WHERE \"N\" <= 3 ORDER BY \"N\"", {1, 2, 3}},
        {"SELECT \"K\" FROM \"BOB\".\"BT\"", {7}},
        {"SELECT N FROM T25 WHERE N = 2 FOR UPDATE", {2}},
        {"SELECT \"T25\".\"N\" FROM \"SCOTT\".\"T25\" \"T25\" WHERE \"T25\".\"N\" = 4 FOR UPDATE", {4}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.sql);
        ASSERT_EQ(RC_OK, T.DRV_Prepare(c2, k.sql)) << scs_errors(c2);
        ASSERT_EQ(RC_OK, T.DRV_Execute(c2)) << scs_errors(c2);
        Dataset ds{};
        ASSERT_EQ(RC_OK, T.DRV_Fetch(c2, 10, &ds)) << scs_errors(c2);
        EXPECT_EQ(k.values, scs_numbers(ds));
        Dataset_Free(&ds);
        ASSERT_EQ(RC_OK, T.DRV_CloseCursor(c2));
    }
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c2));
    EXPECT_EQ(RC_OK, T.DRV_Disconnect(conn2));
    /* three statements open at once, fetched in turns */
    uint32_t cur[3];
    for (uint32_t &h : cur) {
        h = alloc();
        ASSERT_EQ(RC_OK, T.DRV_Prepare(h, "SELECT N FROM T25 ORDER BY N")) << scs_errors(h);
        ASSERT_EQ(RC_OK, T.DRV_Execute(h)) << scs_errors(h);
    }
    for (int round = 0; round < 3; round++) {
        for (uint32_t h : cur) {
            Dataset ds{};
            ASSERT_EQ(RC_OK, T.DRV_Fetch(h, 5, &ds));
            EXPECT_EQ(range(round * 5 + 1, round * 5 + 5), scs_numbers(ds));
            Dataset_Free(&ds);
        }
    }
    for (uint32_t h : cur)
        EXPECT_EQ(RC_OK, T.DRV_CursorFree(h));
}

TEST(ScsStandIn, RowCountWhileFetching)
{
    TestInstance inst;
    inst.run("SCOTT", "CREATE TABLE R (N NUMBER(5)); INSERT INTO R VALUES (1); INSERT INTO R VALUES (2);"
                      "INSERT INTO R VALUES (3);");
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    const char *sql = "SELECT N FROM R ORDER BY N";
    ASSERT_EQ(OCI_SUCCESS, OCIStmtPrepare(s.st, s.err, reinterpret_cast<const OraText *>(sql),
                                          static_cast<ub4>(strlen(sql)), OCI_NTV_SYNTAX, OCI_DEFAULT));
    sb4 v = 0;
    OCIDefine *def = nullptr;
    ASSERT_EQ(OCI_SUCCESS, OCIDefineByPos(s.st, &def, s.err, 1, &v, sizeof v, SQLT_INT, nullptr, nullptr, nullptr,
                                          OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, s.st, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
    for (ub4 expect = 1; expect <= 3; expect++) {
        ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch2(s.st, s.err, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT));
        ub4 count = 0;
        ASSERT_EQ(OCI_SUCCESS, OCIAttrGet(s.st, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_ROW_COUNT, s.err));
        EXPECT_EQ(expect, count);
    }
}

} // namespace

namespace {

/* Table names reach the catalog as exact names: T_1 is not a pattern that also finds TX1. */
TEST_F(ScsStatic, TableNamesAreLookedUpExactly)
{
    inst.run("SCOTT", "CREATE TABLE T_1 (N NUMBER(5)); CREATE TABLE TX1 (N NUMBER(5)); INSERT INTO T_1 VALUES (5);");
    ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_CURSOR_TYPE, SCS_CT_STATIC));
    ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_CONCURRENCY, SCS_CC_LOCK));
    /* the lock concurrency needs the table's names: found once, never a duplicate of TX1 (97) */
    uint32_t rc = T.DRV_Prepare(c, "SELECT N FROM T_1");
    ASSERT_TRUE(rc == RC_OK || rc == RC_OPTION_CHANGED) << rc << scs_errors(c);
    ASSERT_NE(nullptr, state(c)->tables);
    ASSERT_EQ(1u, state(c)->tables->count);
    auto *ref = static_cast<SCR_TABLEREF *>(list_Item(state(c)->tables, 0));
    EXPECT_STREQ("T_1", std::string(ref->name).substr(ref->name[0] == '"' ? 1 : 0, 3).c_str());
    ASSERT_EQ(RC_OK, T.DRV_Execute(c)) << scs_errors(c);
    EXPECT_EQ(std::vector<long>{5}, fetch(c, 1).values);
}

} // namespace

namespace {

/* CURSOR_SENSITIVITY=D: keyset-driven and dynamic cursors become static. */
class ScsInsensitive : public ScsEngine {
protected:
    void settings() override { setenv("CURSOR_SENSITIVITY", "D", 1); }
    void TearDown() override
    {
        ScsEngine::TearDown();
        unsetenv("CURSOR_SENSITIVITY");
    }
};

TEST_F(ScsInsensitive, ScrollableCursorsBecomeStatic)
{
    char caps[64] = {};
    uint16_t len = 0;
    ASSERT_EQ(RC_OK, T.DRV_GetInfo(conn, SCS_INFO_CAPABILITY, caps, sizeof caps, &len));
    uint32_t c = alloc();
    for (uint32_t type : {SCS_CT_KEYSET, SCS_CT_DYNAMIC}) {
        EXPECT_EQ(RC_OPTION_CHANGED, set_opt(c, ATTR_CURS_CURSOR_TYPE, type)) << type;
        EXPECT_EQ(SCS_CT_STATIC, get_opt(c, ATTR_CURS_CURSOR_TYPE)) << type;
    }
    EXPECT_EQ(RC_OK, set_opt(c, ATTR_CURS_CURSOR_TYPE, SCS_CT_FORWARD));
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
}

} // namespace
