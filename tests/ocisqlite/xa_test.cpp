/* Tests of the client library's XA resource manager: the branch protocol, prepared branches outliving the
 * session that prepared them, recovery, and the codes of protocol faults. */
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "oci_support.h"
#include "ocisqlite/xa.h"

namespace {

// Builds a branch identifier with gtrid and bqual packed end to end in data, without terminators;
// only the two lengths tell where one stops and the other begins. For make_xid("g1") both lengths
// are 2 and data starts with "g1b1". Nothing here checks the sizes, so callers pass short strings.
xid_t make_xid(const char *gtrid, const char *bqual = "b1")
{
    // Zeroing the whole struct leaves the unused tail of data defined.
    xid_t x = {};
    x.formatID = 0x4242;
    x.gtrid_length = static_cast<int32_t>(strlen(gtrid));
    x.bqual_length = static_cast<int32_t>(strlen(bqual));
    memcpy(x.data, gtrid, strlen(gtrid));
    memcpy(x.data + strlen(gtrid), bqual, strlen(bqual));
    return x;
}

// Builds the open string with password authentication for scott. The DB field is the name under
// which xaoSvcCtx and xaoEnv later find the session, so each open in a test picks a name and
// passes the same one to xa_exec and xa_close.
std::string open_string(const std::string &pw, const std::string &db)
{
    return "ORACLE_XA+Threads=true+SesTm=60+Acc=P/scott/" + pw + "+DB=" + db + "+SQLNET=orcl";
}

int xa_open(const std::string &info)
{
    // The XA entry takes a writable char pointer, so it gets a local copy rather than the caller's
    // const string.
    std::string s = info;
    return xaosw.xa_open_entry(s.data(), 0, TMNOFLAGS);
}

// The close string carries just the DB field, which must match the one given to xa_open. The
// resource manager id is 0 here, as in the other XA calls.
int xa_close(const std::string &db)
{
    std::string s = "+DB=" + db;
    return xaosw.xa_close_entry(s.data(), 0, TMNOFLAGS);
}

/* Runs one statement on the XA session of database db. */
sword xa_exec(const char *db, const std::string &sql)
{
    OCISvcCtx *svc = xaoSvcCtx(db);
    OCIEnv *env = xaoEnv(db);
    // No session of that name is open for the caller, so there is nothing to allocate handles
    // from. The tests compare the result with OCI_SUCCESS, so this shows up as a failed statement.
    if (svc == nullptr || env == nullptr)
        return OCI_INVALID_HANDLE;
    OCIError *err = nullptr;
    OCIStmt *st = nullptr;
    OCIHandleAlloc(env, reinterpret_cast<void **>(&err), OCI_HTYPE_ERROR, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<void **>(&st), OCI_HTYPE_STMT, 0, nullptr);
    sword rc = OCIStmtPrepare(st, err, reinterpret_cast<const OraText *>(sql.c_str()),
                              static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, OCI_DEFAULT);
    // The iteration count is 0 for a query, which executes it without fetching into variables that
    // were never defined, and 1 for other statements, which OCI needs to run them once. The test
    // is on the first six characters in lower case, so a query must begin with exactly "select".
    if (rc == OCI_SUCCESS)
        rc = OCIStmtExecute(svc, st, err, sql.compare(0, 6, "select") == 0 ? 0 : 1, 0, nullptr, nullptr, OCI_DEFAULT);
    OCIHandleFree(st, OCI_HTYPE_STMT);
    OCIHandleFree(err, OCI_HTYPE_ERROR);
    return rc;
}

// Gives each test an instance, a plain session to watch from and an XA session named DB1. The
// member order matters: other is declared after inst and is therefore destroyed first, so the
// session ends before its instance does.
struct XaFixture : ::testing::Test {
    TestInstance inst;
    Session other;
    void SetUp() override
    {
        // The row counts in the tests rely on t being new and empty at this point.
        inst.run("scott", "create table t (n number)");
        ASSERT_EQ(OCI_SUCCESS, other.logon("scott", inst.scott_pw, "orcl")) << other.text();
        ASSERT_EQ(XA_OK, xa_open(open_string(inst.scott_pw, "DB1")));
    }
    // The result is ignored. A test that closes DB1 itself opens it again before it ends.
    void TearDown() override { xa_close("DB1"); }
};

} // namespace

// Follows one branch through start, work, end and prepare on DB1, then finishes it from a session
// that had no part in it. The plain session sees 0 rows before the commit and 1 after it.
TEST_F(XaFixture, PreparedBranchOutlivesItsSessionAndCommitsFromAnother)
{
    xid_t x = make_xid("g1");
    ASSERT_EQ(XA_OK, xaosw.xa_start_entry(&x, 0, TMNOFLAGS));
    ASSERT_EQ(OCI_SUCCESS, xa_exec("DB1", "insert into t values (1)"));
    ASSERT_EQ(XA_OK, xaosw.xa_end_entry(&x, 0, TMSUCCESS));
    ASSERT_EQ(XA_OK, xaosw.xa_prepare_entry(&x, 0, TMNOFLAGS));
    EXPECT_EQ(0, other.count("t")); /* not visible before commit */
    // The branch has been ended and prepared, so closing its session succeeds and leaves the
    // branch waiting for a decision.
    ASSERT_EQ(XA_OK, xa_close("DB1"));

    /* another open, on another thread, lists the branch and commits it */
    std::thread([&] {
        // A failed ASSERT here returns from the lambda only; the test body goes on after the join.
        ASSERT_EQ(XA_OK, xa_open(open_string(inst.scott_pw, "DB2")));
        xid_t found[4] = {};
        // Both scan flags together start and finish the scan in a single call. The result is the
        // number of identifiers written to found, at most 4.
        EXPECT_EQ(1, xaosw.xa_recover_entry(found, 4, 0, TMSTARTRSCAN | TMENDRSCAN));
        EXPECT_EQ(0, memcmp(&found[0], &x, 12 + 4));
        // The commit uses the identifier that recovery returned, not x, as a transaction manager
        // would after a restart.
        EXPECT_EQ(XA_OK, xaosw.xa_commit_entry(&found[0], 0, TMNOFLAGS));
        // A committed branch must disappear from the recovery list.
        EXPECT_EQ(0, xaosw.xa_recover_entry(found, 4, 0, TMSTARTRSCAN | TMENDRSCAN));
        EXPECT_EQ(XA_OK, xa_close("DB2"));
    }).join();
    EXPECT_EQ(1, other.count("t"));
    ASSERT_EQ(XA_OK, xa_open(open_string(inst.scott_pw, "DB1"))); /* for TearDown */
}

// Runs four branches one after another on the same XA session. Each must be finished before the
// next start, because a session holds one branch at a time. Only the branch "one" commits, so the
// count of t stays at 1 from then on.
TEST_F(XaFixture, ReadOnlyOnePhaseRollbackAndFailedBranch)
{
    xid_t r = make_xid("ro");
    ASSERT_EQ(XA_OK, xaosw.xa_start_entry(&r, 0, TMNOFLAGS));
    ASSERT_EQ(OCI_SUCCESS, xa_exec("DB1", "select n from t"));
    ASSERT_EQ(XA_OK, xaosw.xa_end_entry(&r, 0, TMSUCCESS));
    // The branch only read, so prepare answers XA_RDONLY and completes it at once, with no second
    // phase.
    EXPECT_EQ(XA_RDONLY, xaosw.xa_prepare_entry(&r, 0, TMNOFLAGS));
    EXPECT_EQ(XAER_NOTA, xaosw.xa_commit_entry(&r, 0, TMNOFLAGS)); /* a read-only branch is gone */

    xid_t one = make_xid("one");
    ASSERT_EQ(XA_OK, xaosw.xa_start_entry(&one, 0, TMNOFLAGS));
    ASSERT_EQ(OCI_SUCCESS, xa_exec("DB1", "insert into t values (1)"));
    ASSERT_EQ(XA_OK, xaosw.xa_end_entry(&one, 0, TMSUCCESS));
    EXPECT_EQ(XAER_PROTO, xaosw.xa_commit_entry(&one, 0, TMNOFLAGS)); /* two-phase commit without prepare */
    // The refused commit above must leave the branch intact, otherwise this one-phase commit would
    // not find it.
    EXPECT_EQ(XA_OK, xaosw.xa_commit_entry(&one, 0, TMONEPHASE));
    EXPECT_EQ(1, other.count("t"));

    xid_t rb = make_xid("rb");
    ASSERT_EQ(XA_OK, xaosw.xa_start_entry(&rb, 0, TMNOFLAGS));
    ASSERT_EQ(OCI_SUCCESS, xa_exec("DB1", "insert into t values (2)"));
    ASSERT_EQ(XA_OK, xaosw.xa_end_entry(&rb, 0, TMSUCCESS));
    ASSERT_EQ(XA_OK, xaosw.xa_prepare_entry(&rb, 0, TMNOFLAGS));
    // Rolling back is still allowed after prepare, and the row with value 2 never becomes visible.
    EXPECT_EQ(XA_OK, xaosw.xa_rollback_entry(&rb, 0, TMNOFLAGS));
    EXPECT_EQ(1, other.count("t"));

    xid_t f = make_xid("fail");
    ASSERT_EQ(XA_OK, xaosw.xa_start_entry(&f, 0, TMNOFLAGS));
    ASSERT_EQ(OCI_SUCCESS, xa_exec("DB1", "insert into t values (3)"));
    // Ending with TMFAIL condemns the branch, and the end call itself reports that. Prepare then
    // gives the same code, and the inserted row is not kept.
    EXPECT_EQ(XA_RBROLLBACK, xaosw.xa_end_entry(&f, 0, TMFAIL));
    EXPECT_EQ(XA_RBROLLBACK, xaosw.xa_prepare_entry(&f, 0, TMNOFLAGS));
    EXPECT_EQ(1, other.count("t"));
}

// Drives x through wrong and right calls in turn. Each refused call must leave the state as it
// was, because the next step builds on it.
TEST_F(XaFixture, ProtocolFaults)
{
    xid_t x = make_xid("p1");
    xid_t y = make_xid("p2");
    // Neither end nor join may create a branch, so an identifier that was never started is unknown
    // to both.
    EXPECT_EQ(XAER_NOTA, xaosw.xa_end_entry(&x, 0, TMSUCCESS));
    EXPECT_EQ(XAER_NOTA, xaosw.xa_start_entry(&x, 0, TMJOIN));
    ASSERT_EQ(XA_OK, xaosw.xa_start_entry(&x, 0, TMNOFLAGS));
    EXPECT_EQ(XAER_DUPID, xaosw.xa_start_entry(&x, 0, TMNOFLAGS));
    EXPECT_EQ(XAER_PROTO, xaosw.xa_start_entry(&y, 0, TMNOFLAGS)); /* one branch per session */
    EXPECT_EQ(XAER_PROTO, xaosw.xa_prepare_entry(&x, 0, TMNOFLAGS)); /* still active */
    EXPECT_EQ(XA_OK, xaosw.xa_end_entry(&x, 0, TMSUSPEND));
    EXPECT_EQ(XAER_PROTO, xaosw.xa_start_entry(&x, 0, TMJOIN)); /* suspended: resume, not join */
    EXPECT_EQ(XA_OK, xaosw.xa_start_entry(&x, 0, TMRESUME));
    EXPECT_EQ(XA_OK, xaosw.xa_end_entry(&x, 0, TMSUCCESS));
    // After a normal end the branch is idle, so a join is accepted where it was refused for the
    // suspended one.
    EXPECT_EQ(XA_OK, xaosw.xa_start_entry(&x, 0, TMJOIN));
    EXPECT_EQ(XA_OK, xaosw.xa_end_entry(&x, 0, TMSUCCESS));
    EXPECT_EQ(XA_OK, xaosw.xa_rollback_entry(&x, 0, TMNOFLAGS));

    xid_t bad = make_xid("g");
    // XA allows at most 64 bytes for each part, so 65 is the first length out of range. Below, bad
    // is built afresh so that only bqual_length is wrong.
    bad.gtrid_length = 65;
    EXPECT_EQ(XAER_INVAL, xaosw.xa_start_entry(&bad, 0, TMNOFLAGS));
    bad = make_xid("g");
    bad.bqual_length = 65;
    EXPECT_EQ(XAER_INVAL, xaosw.xa_start_entry(&bad, 0, TMNOFLAGS));
    EXPECT_EQ(XAER_INVAL, xaosw.xa_recover_entry(nullptr, 2, 0, TMSTARTRSCAN));
    // The rollback above removed x, so there is nothing left to forget.
    EXPECT_EQ(XAER_NOTA, xaosw.xa_forget_entry(&x, 0, TMNOFLAGS));
    EXPECT_EQ(XAER_INVAL, xa_open("ORACLE_XA+DB=DB9"));                   /* no authentication */
    EXPECT_EQ(XAER_RMERR, xa_open(open_string("wrong", "DB9")));          /* refused logon */
    // Neither failed open may leave a session registered under DB9.
    EXPECT_EQ(nullptr, xaoSvcCtx("DB9"));

    /* a thread that opened nothing has no session to run a branch on */
    std::thread([&] {
        xid_t z = make_xid("z");
        EXPECT_EQ(XAER_PROTO, xaosw.xa_start_entry(&z, 0, TMNOFLAGS));
    }).join();
}

TEST_F(XaFixture, PreparedBranchKeepsItsLocks)
{
    xid_t x = make_xid("lk");
    ASSERT_EQ(XA_OK, xaosw.xa_start_entry(&x, 0, TMNOFLAGS));
    ASSERT_EQ(OCI_SUCCESS, xa_exec("DB1", "insert into t values (1)"));
    ASSERT_EQ(XA_OK, xaosw.xa_end_entry(&x, 0, TMSUCCESS));
    ASSERT_EQ(XA_OK, xaosw.xa_prepare_entry(&x, 0, TMNOFLAGS));
    // With nowait the query fails at once; without it the session would wait for a lock that this
    // same thread releases only later.
    EXPECT_NE(OCI_SUCCESS, other.exec("select n from t for update nowait")); /* the branch holds the lock */
    // Error 54 is Oracle's "resource busy" for a nowait request.
    EXPECT_EQ(54, other.code());
    ASSERT_EQ(XA_OK, xaosw.xa_commit_entry(&x, 0, TMNOFLAGS));
    EXPECT_EQ(OCI_SUCCESS, other.exec("select n from t for update nowait")) << other.text();
    // Gives up the row locks that the successful query has just taken.
    other.exec("rollback");
}
