/* The row-version link over the driver on the stand-in: versions recorded at the first check, a change by
 * another session seen once, the digest's view of values, lengths and nulls, the process id in HCONN, a
 * missing table, duplicate versions, a link opened again, and no wait on the client's own locks. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "drv_ora8/o-info.h"
#include "ocisqlite/ocisqlite.h"
#include "scrs/ks.h"
#include "scrs/rvc.h"
#include "scrs/sc_s.h"
#include "scs_support.h"

namespace {

/* A dataset of one CT_LONG key column and one CT_STRING value column of n rows (keys 1..n, values "vN"). */
Dataset *rows_of(uint32_t n, uint32_t col_count)
{
    Dataset *ds = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    EXPECT_EQ(RC_OK, Dataset_Init(ds, (uint16_t)col_count));
    ds->ncols = (uint16_t)col_count;
    ds->cols[0].ctype = CT_LONG;
    ds->cols[0].elem_size = 4;
    if (col_count > 1) {
        ds->cols[1].ctype = CT_STRING;
        ds->cols[1].elem_size = 12;
    }
    EXPECT_EQ(RC_OK, Dataset_AllocRows(ds, n));
    ds->nrows = n;
    for (uint32_t r = 0; r < n; r++) {
        int32_t v = (int32_t)r + 1;
        memcpy(ds->cols[0].data + 4 * r, &v, 4);
        ds->cols[0].ind[r] = IND_VALUE;
        if (col_count > 1) {
            std::string s = "v" + std::to_string(v);
            memcpy(ds->cols[1].data + 12 * r, s.c_str(), s.size() + 1);
            ds->cols[1].ind[r] = IND_VALUE;
        }
    }
    return ds;
}

void drop(Dataset *ds)
{
    Dataset_Free(ds);
    free(ds);
}

/* SCOTT's connection through the layer, with VIRODE in a schema of its own granted to SCOTT (made before the
 * logon, which attaches the granted schemas). */
class RowVersions : public ScsEngine {
protected:
    bool with_table = true;
    RVC_HANDLE link{};
    uint32_t cur = 0;
    KS_KEYSET ks{};
    void SetUp() override
    {
        if (with_table) {
            std::string pw = "owner-secret", err;
            ASSERT_EQ(0, osq_user_create(inst.home, "ORCL", "RVOWNER", &pw, &err)) << err;
            ASSERT_EQ(0, osq_run_script(inst.home, "ORCL", "RVOWNER",
                                        "CREATE TABLE VIRODE (HCONN VARCHAR2(16), HCURS VARCHAR2(16),"
                                        " KEYVER VARCHAR2(32), ROWVER VARCHAR2(32));",
                                        &err))
                << err;
            for (const char *priv : {"SELECT", "INSERT", "UPDATE", "DELETE"})
                ASSERT_EQ(0, osq_grant(inst.home, "ORCL", "SCOTT", "RVOWNER", "VIRODE", priv, &err)) << err;
        }
        ScsEngine::SetUp();
        cur = alloc();
    }
    void TearDown() override
    {
        RVC_Close(&link);
        if (ks.keys)
            drop(ks.keys);
        EXPECT_EQ(RC_OK, T.DRV_CursorFree(cur));
        ScsEngine::TearDown();
    }
    uint32_t open() { return RVC_Open(&link, state(cur)->lower, conn, cur, 0); }
    std::string table(const std::string &sql)
    {
        Session s;
        EXPECT_EQ(OCI_SUCCESS, s.logon("RVOWNER", "owner-secret", "ORCL")) << s.text();
        std::string out = s.rows(sql);
        s.logoff();
        return out;
    }
    void exec_as_owner(const std::string &sql)
    {
        Session s;
        ASSERT_EQ(OCI_SUCCESS, s.logon("RVOWNER", "owner-secret", "ORCL")) << s.text();
        ASSERT_EQ(OCI_SUCCESS, s.exec(sql, OCI_COMMIT_ON_SUCCESS)) << s.text();
        s.logoff();
    }
    std::vector<uint16_t> check(Dataset *values)
    {
        std::vector<uint16_t> st(values->nrows, 99);
        EXPECT_EQ(RC_OK, RVC_CheckRows(&link, &ks, values, st.data())) << scs_errors(cur);
        return st;
    }
};

class NoRowVersionTable : public RowVersions {
protected:
    void SetUp() override
    {
        with_table = false;
        RowVersions::SetUp();
    }
};

TEST_F(RowVersions, FirstCheckRecordsThenAChangeShowsOnce)
{
    ASSERT_EQ(RC_OK, open()) << scs_errors(conn);
    ASSERT_EQ(RC_OK, RVC_DeleteCursorRows(&link)) << scs_errors(cur);
    ks.keys = rows_of(10, 1);
    Dataset *values = rows_of(10, 2);
    EXPECT_EQ(std::vector<uint16_t>(10, 0), check(values));
    EXPECT_EQ("10", table("SELECT COUNT(*) FROM VIRODE"));
    char pid[9];
    snprintf(pid, sizeof pid, "%08X", (unsigned)getpid());
    char hconn[17], hcurs[9];
    rvc_p_Names(&link, hconn, hcurs);
    EXPECT_EQ(std::string(pid), std::string(hconn, 8));
    EXPECT_EQ("10", table("SELECT COUNT(*) FROM VIRODE WHERE HCONN = '" + std::string(hconn) + "' AND HCURS = '" +
                          hcurs + "'"));
    // the same rows again: unchanged
    EXPECT_EQ(std::vector<uint16_t>(10, 0), check(values));
    // row 4 changed: 2 once, then 0
    memcpy(values->cols[1].data + 12 * 3, "changed", 8);
    std::vector<uint16_t> want(10, 0);
    want[3] = 2;
    EXPECT_EQ(want, check(values));
    EXPECT_EQ(std::vector<uint16_t>(10, 0), check(values));
    // a null and a value of 0 are not the same row; bytes behind a value are no part of it
    values->cols[1].ind[5] = IND_NULL;
    want = std::vector<uint16_t>(10, 0);
    want[5] = 2;
    EXPECT_EQ(want, check(values));
    values->cols[1].ind[5] = IND_VALUE;
    EXPECT_EQ(want, check(values));
    memcpy(values->cols[1].data + 12 * 5 + 4, "tail", 4);
    EXPECT_EQ(std::vector<uint16_t>(10, 0), check(values));
    // the cursor's rows go
    ASSERT_EQ(RC_OK, RVC_DeleteCursorRows(&link));
    EXPECT_EQ("0", table("SELECT COUNT(*) FROM VIRODE"));
    drop(values);
}

TEST_F(RowVersions, UpdateOfAVersionThatIsGoneGivesStatus5)
{
    ASSERT_EQ(RC_OK, open());
    ks.keys = rows_of(2, 1);
    Dataset *values = rows_of(2, 2);
    EXPECT_EQ(std::vector<uint16_t>(2, 0), check(values));
    uint8_t kd[32], rd[32];
    for (uint32_t r = 0; r < 2; r++) {
        ASSERT_EQ(RC_OK, RVC_RowDigest(ks.keys, r, kd + 16 * r));
        ASSERT_EQ(RC_OK, RVC_RowDigest(values, r, rd + 16 * r));
    }
    char kv[RVC_DIGEST_TEXT];
    rvc_p_HexEncode(kd + 16, 16, kv, sizeof kv, nullptr);
    exec_as_owner("DELETE FROM VIRODE WHERE KEYVER = '" + std::string(kv) + "'");
    uint16_t st[2] = {2, 2};
    EXPECT_EQ(RC_OK, RVC_UpdateRowVers(&link, kd, rd, st, 2));
    EXPECT_EQ(2, st[0]);
    EXPECT_EQ(5, st[1]);
    drop(values);
}

TEST_F(RowVersions, TwoVersionsOfOneKeyAnswer15)
{
    ASSERT_EQ(RC_OK, open());
    ks.keys = rows_of(1, 1);
    Dataset *values = rows_of(1, 2);
    EXPECT_EQ(std::vector<uint16_t>(1, 0), check(values));
    exec_as_owner("INSERT INTO VIRODE SELECT * FROM VIRODE");
    uint16_t st = 99;
    EXPECT_EQ(RC_GENERAL_ERROR, RVC_CheckRows(&link, &ks, values, &st));
    drop(values);
}

TEST_F(RowVersions, OpeningAgainClosesTheOldLink)
{
    ASSERT_EQ(RC_OK, open());
    ASSERT_EQ(RC_OK, open());
    // one connection in the list: the first was unlinked and disconnected (its handle may be used again)
    int n = 0;
    for (RVC_CONN *e = static_cast<RVC_CONN *>(link.area->rvc_connections); e; e = e->next)
        n++;
    EXPECT_EQ(1, n);
    RVC_Close(&link);
    EXPECT_EQ(nullptr, link.area);
}

TEST_F(RowVersions, VersionsDoNotWaitOnTheClientsOwnLocks)
{
    make_table("T", 3);
    ASSERT_EQ(RC_OK, open());
    uint32_t off = 0;
    ASSERT_EQ(RC_OK, T.DRV_SetOption(conn, ATTR_CONN_AUTOCOMMIT, &off));
    uint32_t c = alloc();
    ASSERT_EQ(RC_OK, T.DRV_Prepare(c, "UPDATE T SET S = 'x' WHERE N = 1")) << scs_errors(c);
    ASSERT_EQ(RC_OK, T.DRV_Execute(c)) << scs_errors(c);
    ks.keys = rows_of(3, 1);
    Dataset *values = rows_of(3, 2);
    EXPECT_EQ(std::vector<uint16_t>(3, 0), check(values));
    ASSERT_EQ(RC_OK, T.DRV_Rollback(conn));
    EXPECT_EQ("3", table("SELECT COUNT(*) FROM VIRODE")); /* the client's rollback keeps the versions */
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(c));
    drop(values);
}

TEST_F(RowVersions, ConnectionWithoutASavedRequestAnswers15)
{
    EXPECT_EQ(RC_GENERAL_ERROR, RVC_Open(&link, state(cur)->lower, 0xBBBB0999u, cur, 0));
    EXPECT_EQ(nullptr, link.area);
}

TEST_F(NoRowVersionTable, MissingTableGivesTheDatabaseErrorThenIM926)
{
    ASSERT_EQ(RC_OK, open());
    EXPECT_NE(RC_OK, RVC_DeleteCursorRows(&link));
    std::string errors = scs_errors(cur);
    size_t ora = errors.find("ORA-00942");
    size_t im = errors.find("Check that the table VIRODE exists");
    EXPECT_NE(std::string::npos, ora) << errors;
    EXPECT_NE(std::string::npos, im) << errors;
    EXPECT_LT(ora, im) << errors;
}

TEST(RowVersionText, HexDigitsFitTheOutput)
{
    const uint8_t b[3] = {0x0F, 0xA0, 0x5C};
    char out[8];
    size_t n = 0;
    rvc_p_HexEncode(b, 3, out, sizeof out, &n);
    EXPECT_STREQ("0FA05C", out);
    EXPECT_EQ(6u, n);
    rvc_p_HexEncode(b, 3, out, 4, &n);
    EXPECT_STREQ("0F", out);
    EXPECT_EQ(2u, n);
}


/* A dynamic cursor in row-version mode: its fetch records the window's versions and reports the rows another
 * session changed since the last fetch, once. */
TEST_F(RowVersions, DynamicFetchReportsRowsChangedByOthers)
{
    inst.run("SCOTT", "CREATE TABLE RT (N NUMBER(9) PRIMARY KEY, S VARCHAR2(20));"
                      "INSERT INTO RT VALUES (1, 'a'); INSERT INTO RT VALUES (2, 'b');"
                      "INSERT INTO RT VALUES (3, 'c'); COMMIT;");
    state(cur)->rowversion_mode = 1;
    /* the client says the scrollable layer is there, as the broker's clients do */
    uint32_t present = 0;
    ASSERT_EQ(RC_OK, T.DRV_GetInfo(conn, ATTR_CONN_SCROLL_LAYER, &present, 4, nullptr));
    ASSERT_EQ(RC_OK, set_opt(cur, ATTR_CURS_CURSOR_TYPE, SCS_CT_DYNAMIC));
    uint32_t rc = set_opt(cur, ATTR_CURS_CONCURRENCY, SCS_CC_ROW_VERSIONS);
    ASSERT_TRUE(rc == RC_OK || rc == RC_OPTION_CHANGED) << rc;
    ASSERT_EQ(RC_OK, set_opt(cur, ATTR_CURS_ROWSET_SIZE, 3));
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "SELECT N, S FROM RT")) << scs_errors(cur);
    ASSERT_EQ(RC_OK, T.DRV_Execute(cur)) << scs_errors(cur);
    Fetched f = fetch(cur, 0, 2);
    ASSERT_EQ(RC_OK, f.rc) << scs_errors(cur);
    EXPECT_EQ((std::vector<long>{1, 2, 3}), f.values);
    EXPECT_EQ((std::vector<uint16_t>{0, 0, 0}), f.statuses);
    EXPECT_EQ("3", table("SELECT COUNT(*) FROM VIRODE"));
    inst.run("SCOTT", "UPDATE RT SET S = 'changed' WHERE N = 2; COMMIT;");
    f = fetch(cur, 0, 2);
    ASSERT_EQ(RC_OK, f.rc) << scs_errors(cur);
    EXPECT_EQ((std::vector<uint16_t>{0, 2, 0}), f.statuses);
    f = fetch(cur, 0, 2);
    ASSERT_EQ(RC_OK, f.rc) << scs_errors(cur);
    EXPECT_EQ((std::vector<uint16_t>{0, 0, 0}), f.statuses);
}

} // namespace
