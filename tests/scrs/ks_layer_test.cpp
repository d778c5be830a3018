/* Tests of keyset-driven, mixed and dynamic cursors through the layer's engine table over the driver, with a
 * second session changing the table between fetches. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drv_ora8/o-info.h"
#include "oci_support.h"
#include "records/records.h"
#include "util/handle.h"
#include "util/hash.h"
#include "scs_support.h"

namespace {

class ScsKeysets : public ScsEngine {
protected:
    uint32_t c = 0;
    Session other;
    void SetUp() override
    {
        ScsEngine::SetUp();
        std::string script = "CREATE TABLE KT (N NUMBER(9) PRIMARY KEY, S VARCHAR2(20));";
        for (int i = 1; i <= 40; i++)
            script += "INSERT INTO KT VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) + "');";
        inst.run("SCOTT", script + "COMMIT;");
        /* the client says the scrollable layer is there, as the broker's clients do */
        uint32_t present = 0;
        ASSERT_EQ(RC_OK, T.DRV_GetInfo(conn, ATTR_CONN_SCROLL_LAYER, &present, 4, nullptr));
        c = alloc();
        ASSERT_EQ(OCI_SUCCESS, other.logon("SCOTT", inst.scott_pw, "ORCL"));
    }
    void TearDown() override
    {
        other.logoff();
        if (c != 0) {
            EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
        }
        ScsEngine::TearDown();
    }
    void change(const std::string &sql)
    {
        ASSERT_EQ(OCI_SUCCESS, other.exec(sql)) << other.text();
        ASSERT_EQ(OCI_SUCCESS, other.exec("COMMIT")) << other.text();
    }
    void open(uint32_t type, uint32_t keyset, uint32_t rowset, const char *sql = "SELECT N, S FROM KT")
    {
        ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_CURSOR_TYPE, type));
        ASSERT_EQ(RC_OK, set_opt(c, ATTR_CURS_ROWSET_SIZE, rowset));
        uint32_t rc = set_opt(c, ATTR_CURS_KEYSET_SIZE, keyset);
        ASSERT_TRUE(rc == RC_OK || rc == RC_OPTION_CHANGED) << rc;
        ASSERT_EQ(keyset, get_opt(c, ATTR_CURS_KEYSET_SIZE));
        ASSERT_EQ(RC_OK, T.DRV_Prepare(c, sql)) << scs_errors(c);
        ASSERT_EQ(RC_OK, T.DRV_Execute(c)) << scs_errors(c);
    }
};

std::vector<long> range(long a, long b)
{
    std::vector<long> v;
    for (long i = a; i <= b; i++)
        v.push_back(i);
    return v;
}

TEST_F(ScsKeysets, KeysetDrivenShowsOtherSessionsDeletionsAndKeepsItsRowCount)
{
    open(SCS_CT_KEYSET, 0, 10);
    EXPECT_EQ(SCS_CT_KEYSET, get_opt(c, ATTR_CURS_CURSOR_TYPE));
    change("DELETE FROM KT WHERE N IN (2, 4, 9)");
    change("INSERT INTO KT VALUES (0, 'new')");
    Fetched f = fetch(c, 1, 1);
    ASSERT_EQ(RC_OK, f.rc) << scs_errors(c);
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 0, 1, 0, 0, 0, 0, 1, 0}), f.statuses);
    EXPECT_EQ(40, f.row_count);
    f = fetch(c, 31, 1);
    ASSERT_EQ(RC_OK, f.rc) << scs_errors(c);
    EXPECT_EQ(range(31, 40), f.values);
}

TEST_F(ScsKeysets, MixedAndDynamicCursorsScroll)
{
    open(SCS_CT_KEYSET, 20, 5);
    Fetched f = fetch(c, 0, 1);
    ASSERT_EQ(RC_OK, f.rc) << scs_errors(c);
    EXPECT_EQ(range(1, 5), f.values);
    for (int i = 0; i < 4; i++)
        f = fetch(c, 0, 1);
    EXPECT_EQ(range(21, 25), f.values);
    ASSERT_EQ(RC_OK, T.DRV_CloseCursor(c));

    open(SCS_CT_DYNAMIC, 0, 10, "SELECT N, S FROM KT ORDER BY S");
    f = fetch(c, 0, 2);
    ASSERT_EQ(RC_OK, f.rc) << scs_errors(c);
    EXPECT_EQ((std::vector<long>{1, 10, 11, 12, 13, 14, 15, 16, 17, 18}), f.values);
    change("INSERT INTO KT VALUES (100, 'v100')");
    f = fetch(c, 0, 1);
    ASSERT_EQ(RC_OK, f.rc) << scs_errors(c);
    EXPECT_EQ((std::vector<long>{19, 2, 20, 21, 22, 23, 24, 25, 26, 27}), f.values);
    /* the other session's row is in its place from the first rowset on */
    f = fetch(c, 0, 2);
    EXPECT_EQ((std::vector<long>{1, 10, 100, 11, 12, 13, 14, 15, 16, 17}), f.values);
    f = fetch(c, 0, 1);
    EXPECT_EQ((std::vector<long>{18, 19, 2, 20, 21, 22, 23, 24, 25, 26}), f.values);
    f = fetch(c, 0, 4);
    EXPECT_EQ((std::vector<long>{1, 10, 100, 11, 12, 13, 14, 15, 16, 17}), f.values);
    EXPECT_EQ(RC_FETCH_BEFORE_START, fetch(c, 0, 4).rc);
    /* executed again, the cursor's first NEXT starts from the first rowset, not from an old window */
    f = fetch(c, 0, 1);
    f = fetch(c, 0, 1);
    ASSERT_EQ(RC_OK, T.DRV_CloseCursor(c));
    ASSERT_EQ(RC_OK, T.DRV_Execute(c)) << scs_errors(c);
    f = fetch(c, 0, 1);
    ASSERT_EQ(RC_OK, f.rc) << scs_errors(c);
    EXPECT_EQ((std::vector<long>{1, 10, 100, 11, 12, 13, 14, 15, 16, 17}), f.values);
}

/* A window of keys that the database refuses to read: the client's cursor holds the database's own record of
 * the refusal, as it would for its own statement. */
TEST_F(ScsKeysets, AFailedKeyWindowReadGivesTheClientTheDatabaseRecord)
{
    open(SCS_CT_KEYSET, 10, 5);
    ASSERT_EQ(RC_OK, fetch(c, 0, 1).rc) << scs_errors(c);
    change("DROP TABLE KT");
    /* the last rowset needs the last window, read before any row */
    EXPECT_NE(RC_OK, fetch(c, 0, 3).rc);
    EXPECT_NE(std::string::npos, scs_errors(c).find("ORA-00942")) << scs_errors(c);

    ASSERT_EQ(RC_OK, T.DRV_CloseCursor(c));
    /* the same for a dynamic cursor, whose every fetch reads its window */
    inst.run("SCOTT", "CREATE TABLE KT (N NUMBER(9) PRIMARY KEY, S VARCHAR2(20)); INSERT INTO KT VALUES (1, 'a');"
                      "COMMIT;");
    open(SCS_CT_DYNAMIC, 0, 5);
    ASSERT_EQ(RC_OK, fetch(c, 0, 1).rc) << scs_errors(c);
    change("DROP TABLE KT");
    EXPECT_NE(RC_OK, fetch(c, 0, 2).rc);
    EXPECT_NE(std::string::npos, scs_errors(c).find("ORA-00942")) << scs_errors(c);
}

/* The key columns the connection cached for its keyset cursors go with the connection: a disconnect right
 * after a keyset cursor was prepared and read leaves nothing behind (the leak check sees to that). */
TEST_F(ScsKeysets, DisconnectReleasesTheKeyColumnCache)
{
    open(SCS_CT_KEYSET, 0, 5);
    ASSERT_EQ(RC_OK, fetch(c, 1, 1).rc) << scs_errors(c);
    auto *cr = static_cast<ConnRecord *>(HT_Lookup(&ConnMap, conn));
    ASSERT_NE(nullptr, cr);
    ASSERT_NE(nullptr, cr->key_cache);
    EXPECT_LT(0, cr->key_cache->entries);
    ASSERT_EQ(RC_OK, T.DRV_CursorFree(c));
    c = 0;
    ASSERT_EQ(RC_OK, T.DRV_Disconnect(conn));
    EXPECT_EQ(nullptr, HT_Lookup(&ConnMap, conn));
    conn = 0;
}

} // namespace
