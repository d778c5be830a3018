/* Tests of the client library across sessions and threads: visibility of committed and uncommitted rows,
 * grants, serializable transactions, savepoints, break from another thread, non-blocking execute,
 * connection pools, the statement cache. */
#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "oci_support.h"
#include "ocisqlite/ocisqlite.h"

namespace {

// The recursive part has no stopping condition, so the count does not finish on its own. A test
// that executes this text must end the call with a break. It reads no schema table, which lets the
// pool and non-blocking tests run it without preparing any data.
const char kLong[] = "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c";

} // namespace

// Follows one table from two sessions of the same user through commit, rollback, logoff and DDL.
// The counts carry over from stage to stage: row 1 is committed, rows 2 and 3 are lost, and row 4
// is committed by the DDL after it, so a stage cannot be moved without changing the later numbers.
TEST(OciConcurrency, SessionsSeeCommittedRowsOnly)
{
    TestInstance inst;
    inst.run("SCOTT", "create table t (a number, b varchar2(10))");
    Session a, b;
    ASSERT_EQ(OCI_SUCCESS, a.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(OCI_SUCCESS, b.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(OCI_SUCCESS, a.exec("insert into t values (1, 'one')")) << a.text();
    EXPECT_EQ(1, a.count("t")); /* a sees its own change */
    EXPECT_EQ(0, b.count("t")); /* b does not see it uncommitted */
    ASSERT_EQ(OCI_SUCCESS, OCITransCommit(a.svc, a.err, OCI_DEFAULT));
    EXPECT_EQ(1, b.count("t"));
    /* a rolled-back change is never seen */
    ASSERT_EQ(OCI_SUCCESS, a.exec("insert into t values (2, 'two')"));
    ASSERT_EQ(OCI_SUCCESS, OCITransRollback(a.svc, a.err, OCI_DEFAULT));
    EXPECT_EQ(1, b.count("t"));
    EXPECT_EQ(1, a.count("t"));
    /* ending a session rolls its open work back */
    ASSERT_EQ(OCI_SUCCESS, a.exec("insert into t values (3, 'three')"));
    a.logoff();
    EXPECT_EQ(1, b.count("t"));
    /* DDL commits the work before it */
    ASSERT_EQ(OCI_SUCCESS, b.exec("insert into t values (4, 'four')"));
    ASSERT_EQ(OCI_SUCCESS, b.exec("create table u (x number)"));
    // The rollback comes after the DDL, so it finds nothing left to undo. Rows 1 and 4 remain,
    // which makes the 2 expected next; had the DDL left the insert open, the count would be 1.
    ASSERT_EQ(OCI_SUCCESS, OCITransRollback(b.svc, b.err, OCI_DEFAULT));
    EXPECT_EQ(2, b.count("t"));
}

// Checks that a query opened before a change goes on delivering the rows it started with, even
// though its own session deletes and commits them between two fetches.
TEST(OciConcurrency, OpenQueryKeepsItsRowsAcrossChanges)
{
    TestInstance inst;
    inst.run(
        "SCOTT",
        "create table t (a number); insert into t values (1); insert into t values (2); insert into t values (3)");
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    // The query gets a statement handle of its own so that it stays open while the session's
    // helper runs the delete.
    OCIStmt *q = nullptr;
    ASSERT_EQ(OCI_SUCCESS, OCIHandleAlloc(s.env, (void **)&q, OCI_HTYPE_STMT, 0, nullptr));
    const char *sql = "select a from t order by a";
    ASSERT_EQ(OCI_SUCCESS,
              OCIStmtPrepare(q, s.err, (const OraText *)sql, (ub4)strlen(sql), OCI_NTV_SYNTAX, OCI_DEFAULT));
    // Zero iterations execute a query without fetching, so the output variable can be defined
    // afterwards and each row is then taken by an explicit fetch.
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, q, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
    sb4 v = 0;
    OCIDefine *d = nullptr;
    // Every later fetch writes into v through this define, so v must outlive the last fetch. The
    // size 4 matches the sb4 it points to.
    ASSERT_EQ(OCI_SUCCESS,
              OCIDefineByPos(q, &d, s.err, 1, &v, 4, SQLT_INT, nullptr, nullptr, nullptr, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch(q, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
    EXPECT_EQ(1, v);
    /* the session deletes every row and commits while the query is open */
    ASSERT_EQ(OCI_SUCCESS, s.exec("delete from t", OCI_COMMIT_ON_SUCCESS)) << s.text();
    ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch(q, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
    EXPECT_EQ(2, v);
    ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch(q, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
    EXPECT_EQ(3, v);
    // Each fetch asks for one row, so the third still succeeds and only the fourth, finding
    // nothing, answers OCI_NO_DATA.
    EXPECT_EQ(OCI_NO_DATA, OCIStmtFetch(q, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
    // A fresh query sees the empty table, which proves that the delete took effect while the open
    // query was still handing out rows 2 and 3.
    EXPECT_EQ(0, s.count("t"));
    OCIHandleFree(q, OCI_HTYPE_STMT);
}

// BOB receives SELECT on one table of SCOTT and nothing else. The test then checks both what that
// allows and the exact Oracle error for each thing it does not: 1031 for missing privileges, 942
// for a table he may not know of, 900 for text that is not accepted as SQL, 947 for too few
// values.
TEST(OciConcurrency, GrantsDecideWhatAnotherSchemaAllows)
{
    TestInstance inst;
    inst.run("SCOTT",
             "create table emp (a number); insert into emp values (1); create table secret (x number)");
    std::string err;
    ASSERT_EQ(0, osq_grant(inst.home, "ORCL", "BOB", "SCOTT", "EMP", "SELECT", &err)) << err;
    Session b;
    ASSERT_EQ(OCI_SUCCESS, b.logon("BOB", inst.bob_pw));
    EXPECT_EQ("1", b.rows("select a from scott.emp"));
    // Quoted names are matched as written, so this also shows that the unquoted lower-case form
    // above was folded to upper case and reached the same table.
    EXPECT_EQ("1", b.rows("select a from \"SCOTT\".\"EMP\""));
    // One refused statement and the Oracle error number it must leave on the session.
    struct Case {
        const char *sql;
        sb4 code;
    } cases[] = {
        {"insert into scott.emp values (2)", 1031}, /* SELECT only */
        {"delete from scott.emp", 1031},
        {"select * from scott.secret", 942}, /* nothing granted on it */
        {"create table scott.mine (x number)", 1031},
        {"drop table scott.emp", 1031},
        {"alter table scott.emp add column b number", 1031},
        {"create index scott.ix on emp (a)", 1031},
        {"attach database '/tmp/x.db' as x", 900},
        {"pragma writable_schema = 1", 900},
        {"insert into mine select a from scott.emp", 947},
    };
    // BOB's own table must exist with two columns before the loop. The last case selects a single
    // value into it without a column list, and 947 comes only because the alter below added the
    // second column.
    EXPECT_EQ(OCI_SUCCESS, b.exec("create table mine (x number)"));
    EXPECT_EQ(OCI_SUCCESS, b.exec("alter table mine add column y number")) << b.text();
    for (const Case &c : cases) {
        EXPECT_EQ(OCI_ERROR, b.exec(c.sql)) << c.sql;
        EXPECT_EQ(c.code, b.code()) << c.sql << ": " << b.text();
    }
    // Naming column x makes the single value fit, so the select that failed with 947 in the loop
    // now succeeds. It also shows that SELECT on the source is enough when the target is the
    // user's own table.
    EXPECT_EQ(OCI_SUCCESS, b.exec("insert into bob.mine (x) select a from scott.emp", OCI_COMMIT_ON_SUCCESS))
        << b.text();
    EXPECT_EQ("1", b.rows("select x from mine"));
    EXPECT_EQ("BOB", b.rows("select user from dual"));
}

/* Each schema is its own database file: two users that may read each other's tables write each in their own
 * schema at once, neither waiting for the other's lock, and each sees only its own uncommitted row. */
TEST(OciConcurrency, WritersOfTwoSchemasDoNotWaitOnEachOther)
{
    TestInstance inst;
    inst.run("SCOTT", "create table t (a number)");
    inst.run("BOB", "create table u (a number)");
    std::string err;
    // The arguments name the grantee before the owner: here BOB may read SCOTT.T, and the next
    // call gives SCOTT the same right on BOB.U. Both are needed for the cross-schema reads below.
    ASSERT_EQ(0, osq_grant(inst.home, "ORCL", "BOB", "SCOTT", "T", "SELECT", &err)) << err;
    ASSERT_EQ(0, osq_grant(inst.home, "ORCL", "SCOTT", "BOB", "U", "SELECT", &err)) << err;
    Session a, b;
    ASSERT_EQ(OCI_SUCCESS, a.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(OCI_SUCCESS, b.logon("BOB", inst.bob_pw));
    ASSERT_EQ(OCI_SUCCESS, a.exec("insert into t values (1)")) << a.text();
    // The clock starts when a already holds its lock. Session a commits only further down, so a b
    // that needed that lock could not get it within this call.
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(OCI_SUCCESS, b.exec("insert into u values (2)")) << b.text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)); /* no wait for a's lock */
    // The same four reads are made from both sides before either commit: each session gets its own
    // new row, and the empty string stands for no rows from the other's table.
    EXPECT_EQ("1", a.rows("select a from scott.t"));
    EXPECT_EQ("", a.rows("select a from bob.u"));
    EXPECT_EQ("2", b.rows("select a from bob.u"));
    EXPECT_EQ("", b.rows("select a from scott.t"));
    ASSERT_EQ(OCI_SUCCESS, OCITransCommit(a.svc, a.err, OCI_DEFAULT)) << a.text();
    ASSERT_EQ(OCI_SUCCESS, OCITransCommit(b.svc, b.err, OCI_DEFAULT)) << b.text();
    // After both commits each side reads the other's row, so the empty results above came from
    // isolation and not from a missing grant.
    EXPECT_EQ("2", a.rows("select a from bob.u"));
    EXPECT_EQ("1", b.rows("select a from scott.t"));
    /* within one schema the second writer still waits for the first */
    Session c;
    ASSERT_EQ(OCI_SUCCESS, c.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(OCI_SUCCESS, a.exec("insert into t values (3)")) << a.text();
    // Session c belongs to the same user as a, so both want the one lock of SCOTT's schema. NOWAIT
    // turns the wait into an immediate error 54, which keeps the test quick.
    EXPECT_EQ(OCI_ERROR, c.exec("select a from t for update nowait"));
    EXPECT_EQ(54, c.code()) << c.text();
    ASSERT_EQ(OCI_SUCCESS, OCITransRollback(a.svc, a.err, OCI_DEFAULT));
}

// Session a reads the table before and after b commits a row, and must get the same answer until
// its own transaction ends.
TEST(OciConcurrency, SerializableTransactionKeepsItsSnapshot)
{
    TestInstance inst;
    inst.run("SCOTT", "create table t (a number)");
    Session a, b;
    ASSERT_EQ(OCI_SUCCESS, a.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(OCI_SUCCESS, b.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(OCI_SUCCESS, OCITransStart(a.svc, a.err, 0, OCI_TRANS_SERIALIZABLE)) << a.text();
    EXPECT_EQ(0, a.count("t"));
    ASSERT_EQ(OCI_SUCCESS, b.exec("insert into t values (1)", OCI_COMMIT_ON_SUCCESS)) << b.text();
    EXPECT_EQ(0, a.count("t")); /* still the snapshot of its start */
    /* a change over a snapshot that another session has moved past cannot be serialized */
    EXPECT_EQ(OCI_ERROR, a.exec("insert into t values (2)"));
    // 8177 is Oracle's error for access that cannot be serialized. It has to be told apart from a
    // plain lock conflict, which would be 54, because b has already committed and holds nothing.
    EXPECT_EQ(8177, a.code()) << a.text();
    ASSERT_EQ(OCI_SUCCESS, OCITransRollback(a.svc, a.err, OCI_DEFAULT));
    // The rollback ends the snapshot, so b's row becomes visible. The count is 1 and not 2 because
    // a's refused insert left nothing behind.
    EXPECT_EQ(1, a.count("t"));
}

// Shows that a locking select keeps other writers out until its transaction ends, while plain
// reads go on. The second half checks that describing a DDL statement has no side effects.
TEST(OciConcurrency, ForUpdateTakesTheWriteLock)
{
    TestInstance inst;
    inst.run("SCOTT", "create table t (a number); insert into t values (1)");
    Session a, b;
    ASSERT_EQ(OCI_SUCCESS, a.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(OCI_SUCCESS, b.logon("SCOTT", inst.scott_pw));
    // All rows are read here, but reading to the end does not release the lock; only the commit
    // further down does. That is why b is refused in between.
    EXPECT_EQ("1", a.rows("select a from t for update"));
    EXPECT_EQ(OCI_ERROR, b.exec("select a from t for update nowait"));
    EXPECT_EQ(54, b.code());
    EXPECT_EQ("1", b.rows("select a from t")); /* reading is not blocked */
    ASSERT_EQ(OCI_SUCCESS, OCITransCommit(a.svc, a.err, OCI_DEFAULT));
    EXPECT_EQ("1", b.rows("select a from t for update nowait"));
    // Session b took the lock with its own FOR UPDATE, so it must commit before a can insert again
    // below.
    ASSERT_EQ(OCI_SUCCESS, OCITransCommit(b.svc, b.err, OCI_DEFAULT));
    /* a describe-only execute of DDL neither runs it nor commits open work */
    ASSERT_EQ(OCI_SUCCESS, a.exec("insert into t values (2)"));
    EXPECT_EQ(OCI_SUCCESS, a.exec("create table never (x number)", OCI_DESCRIBE_ONLY)) << a.text();
    // If the describe had committed as a real DDL statement does, this rollback would come too
    // late and the count below would be 2 instead of 1.
    ASSERT_EQ(OCI_SUCCESS, OCITransRollback(a.svc, a.err, OCI_DEFAULT));
    EXPECT_EQ(1, a.count("t"));
    EXPECT_EQ(OCI_ERROR, a.exec("select * from never"));
    // 942 means the table is unknown, so the describe did not create it either.
    EXPECT_EQ(942, a.code());
}

TEST(OciConcurrency, SavepointsThroughSql)
{
    TestInstance inst;
    inst.run("SCOTT", "create table t (a number)");
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(OCI_SUCCESS, s.exec("insert into t values (1)"));
    ASSERT_EQ(OCI_SUCCESS, s.exec("SAVEPOINT sp1")) << s.text();
    ASSERT_EQ(OCI_SUCCESS, s.exec("insert into t values (2)"));
    // The savepoint was made as sp1 and is named here as SP1, so unquoted savepoint names must be
    // compared without regard to case. Row 2 goes, row 1 stays.
    ASSERT_EQ(OCI_SUCCESS, s.exec("ROLLBACK TO SAVEPOINT SP1")) << s.text();
    EXPECT_EQ(1, s.count("t"));
    // A rollback to an unknown name must fail with 1086 and leave the transaction as it was,
    // because the commit below still has to store row 1.
    EXPECT_EQ(OCI_ERROR, s.exec("ROLLBACK TO SAVEPOINT never_made"));
    EXPECT_EQ(1086, s.code());
    ASSERT_EQ(OCI_SUCCESS, s.exec("commit"));
    // A second session sees only committed data, so its answer proves that the commit kept row 1
    // and did not bring back row 2.
    Session o;
    ASSERT_EQ(OCI_SUCCESS, o.logon("SCOTT", inst.scott_pw));
    EXPECT_EQ("1", o.rows("select a from t"));
}

// One thread executes an endless insert while the main thread breaks it. Afterwards the session
// must be usable, its lock released and none of the inserted rows left.
TEST(OciConcurrency, BreakFromAnotherThreadEndsTheCall)
{
    TestInstance inst;
    inst.run("SCOTT", "create table t (a number)");
    // The second session lends its error handle to the break calls, because s.err is in use by the
    // executing thread. Later it tests whether the write lock is free.
    Session s, other;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(OCI_SUCCESS, other.logon("SCOTT", inst.scott_pw));
    /* a change that never ends on its own: it holds the write lock while it runs */
    std::string sql = std::string("insert into t ") +
                      "with recursive c(x) as (select 1 union all select x + 1 from c) select x from c";
    ASSERT_EQ(OCI_SUCCESS, OCIStmtPrepare(s.st, s.err, (const OraText *)sql.c_str(), (ub4)sql.size(),
                                          OCI_NTV_SYNTAX, OCI_DEFAULT));
    // 1234 is not a status these tests get from a call, so it means that the call has not returned
    // yet. The runner overwrites it with the real status as its last act.
    std::atomic<sword> rc{1234};
    std::thread runner([&] { rc = OCIStmtExecute(s.svc, s.st, s.err, 1, 0, nullptr, nullptr, OCI_DEFAULT); });
    /* break until the call has ended: a break that comes before the call starts does nothing */
    while (rc == 1234) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The break may also arrive just before the call starts or just after it ends, and must
        // report success in those cases too.
        EXPECT_EQ(OCI_SUCCESS, OCIBreak(s.svc, other.err));
    }
    // The join must come before s.code() is read, since the runner's call writes to the session's
    // error handle.
    runner.join();
    EXPECT_EQ(OCI_ERROR, rc.load());
    EXPECT_EQ(1013, s.code());
    // The reset closes the break, and the tests here call it before they use the session again.
    EXPECT_EQ(OCI_SUCCESS, OCIReset(s.svc, s.err));
    /* the session still works, and it holds no lock: another session can change data at once */
    EXPECT_EQ("1", s.rows("select 1 from dual"));
    EXPECT_EQ(OCI_SUCCESS, other.exec("insert into t values (42)", OCI_COMMIT_ON_SUCCESS)) << other.text();
    // The answer is exactly one row, the one the other session committed, so the rows produced by
    // the broken insert were rolled back.
    EXPECT_EQ("42", s.rows("select a from t"));
    /* a break with nothing running does not hurt the next call */
    EXPECT_EQ(OCI_SUCCESS, OCIBreak(s.svc, s.err));
    EXPECT_EQ("42", s.rows("select a from t"));
}

namespace {

/* Runs sql on s.st in a thread, breaks it from this one until it has ended; answers its status. */
sword run_broken(Session &s, OCIError *breaker, const char *sql)
{
    // The caller passes a breaker handle other than s.err, which the runner thread is using, and
    // calls OCIReset on the session afterwards.
    EXPECT_EQ(OCI_SUCCESS, OCIStmtPrepare(s.st, s.err, (const OraText *)sql, (ub4)strlen(sql), OCI_NTV_SYNTAX,
                                          OCI_DEFAULT));
    ub2 type = 0;
    OCIAttrGet(s.st, OCI_HTYPE_STMT, &type, nullptr, OCI_ATTR_STMT_TYPE, s.err);
    // A query runs with zero iterations because no output variable is defined for it; any other
    // statement needs one iteration to run at all. The type is known once the statement is
    // prepared.
    ub4 iters = type == OCI_STMT_SELECT ? 0 : 1;
    std::atomic<sword> rc{1234};
    std::thread runner(
        [&] { rc = OCIStmtExecute(s.svc, s.st, s.err, iters, 0, nullptr, nullptr, OCI_DEFAULT); });
    while (rc == 1234) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The result is ignored because a break may fall before the start or after the end of the
        // call. Repeating it until rc changes covers both.
        OCIBreak(s.svc, breaker);
    }
    runner.join();
    return rc;
}

/* Fetches the rest of q's rows (one SQLT_INT column) one by one; answers their sum, -1 on an error. */
long fetch_rest(Session &s, OCIStmt *q, sb4 *v)
{
    // v must be the variable that q's column is defined into. It is added only after a successful
    // fetch, so a stale value is not counted again at the end.
    long sum = 0;
    sword rc;
    while ((rc = OCIStmtFetch(q, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT)) == OCI_SUCCESS)
        sum += *v;
    // Only OCI_NO_DATA counts as a proper end. A failing fetch gives -1, so a result cut short
    // cannot pass for a complete sum.
    return rc == OCI_NO_DATA ? sum : -1;
}

} // namespace

// Breaks one call of a session while another query of the same session is open after its first
// row. The open query must still deliver its remaining rows, although the break also undoes the
// session's open transaction.
TEST(OciConcurrency, BreakEndsOnlyTheRunningCall)
{
    TestInstance inst;
    std::string script = "create table t (a number)";
    for (int i = 1; i <= 200; i++)
        script += "; insert into t values (" + std::to_string(i) + ")";
    inst.run("SCOTT", script);
    // The table holds 1 to 200, so the sum is 200 * 201 / 2 = 20100.
    const long kSum = 200 * 201 / 2;
    Session s, other;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(OCI_SUCCESS, other.logon("SCOTT", inst.scott_pw));
    OCIStmt *q = nullptr;
    ASSERT_EQ(OCI_SUCCESS, OCIHandleAlloc(s.env, (void **)&q, OCI_HTYPE_STMT, 0, nullptr));
    const char *sql = "select a from t order by a";
    sb4 v = 0;
    OCIDefine *d = nullptr;
    const std::string endless_insert =
        std::string("insert into t ") +
        "with recursive c(x) as (select 1 union all select x + 1 from c) select x from c";
    // Each case says whether a change is open before the break, and which endless statement is
    // broken. The third entry points into endless_insert, so that string must live as long as the
    // array.
    struct Case {
        bool in_transaction;
        const char *broken;
    } cases[] = {{false, kLong}, {true, kLong}, {true, endless_insert.c_str()}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.in_transaction ? "inside a transaction: " : "outside a transaction: ") +
                     c.broken);
        long extra = 0;
        if (c.in_transaction) {
            // The row is left uncommitted. The open query sees it because it belongs to the same
            // session, and ordering by a puts it last, among the rows fetched after the break.
            ASSERT_EQ(OCI_SUCCESS, s.exec("insert into t values (1000)"));
            extra = 1000;
        }
        /* a query left open after its first row */
        ASSERT_EQ(OCI_SUCCESS, OCIStmtPrepare(q, s.err, (const OraText *)sql, (ub4)strlen(sql),
                                              OCI_NTV_SYNTAX, OCI_DEFAULT));
        ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, q, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
        ASSERT_EQ(OCI_SUCCESS,
                  OCIDefineByPos(q, &d, s.err, 1, &v, 4, SQLT_INT, nullptr, nullptr, nullptr, OCI_DEFAULT));
        ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch(q, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
        // This row is taken before the break, which is why the remaining sum below subtracts 1.
        EXPECT_EQ(1, v);
        /* another call of the session is broken */
        EXPECT_EQ(OCI_ERROR, run_broken(s, other.err, c.broken));
        EXPECT_EQ(1013, s.code());
        EXPECT_EQ(OCI_SUCCESS, OCIReset(s.svc, s.err));
        /* the session's next statements run, the open query delivers every row it had, and no lock is held */
        EXPECT_EQ("1", s.rows("select 1 from dual"));
        // The expected rest is 20100 - 1 = 20099 outside a transaction and 20099 + 1000 = 21099
        // inside one. The second figure includes a row whose insert has been rolled back by now:
        // the open query keeps what it had.
        EXPECT_EQ(kSum - 1 + extra, fetch_rest(s, q, &v)) << s.text();
        // The update changes no value but needs the write lock, so it succeeds only if the broken
        // session has let go of it.
        EXPECT_EQ(OCI_SUCCESS, other.exec("update t set a = a where a = 1", OCI_COMMIT_ON_SUCCESS))
            << other.text();
        // The session itself no longer sees row 1000, so the break ended the whole transaction and
        // not just the broken statement. The table is back to 200 rows for the next case.
        EXPECT_EQ(200, s.count("t"));
    }
    OCIHandleFree(q, OCI_HTYPE_STMT);
}

// The third of four values cannot be converted to a number. The test checks that this failure, met
// while the rest of the query is read ahead, is kept and reported at the fetch where it belongs.
// The query has no ordering, so the test relies on rows coming in the order of insertion.
TEST(OciConcurrency, OpenQueryReadIntoMemoryReportsItsFailure)
{
    TestInstance inst;
    inst.run("SCOTT",
             "create table t (a varchar2(5)); insert into t values ('1'); insert into t values ('2'); "
             "insert into t values ('x'); insert into t values ('4'); create table u (b number)");
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    OCIStmt *q = nullptr;
    ASSERT_EQ(OCI_SUCCESS, OCIHandleAlloc(s.env, (void **)&q, OCI_HTYPE_STMT, 0, nullptr));
    const char *sql = "select to_number(a) from t";
    sb4 v = 0;
    OCIDefine *d = nullptr;
    ASSERT_EQ(OCI_SUCCESS,
              OCIStmtPrepare(q, s.err, (const OraText *)sql, (ub4)strlen(sql), OCI_NTV_SYNTAX, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, q, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS,
              OCIDefineByPos(q, &d, s.err, 1, &v, 4, SQLT_INT, nullptr, nullptr, nullptr, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch(q, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
    EXPECT_EQ(1, v);
    /* a change while the query is open reads its rest into memory, and meets the bad value on the way */
    ASSERT_EQ(OCI_SUCCESS, s.exec("insert into u values (1)")) << s.text();
    /* the rows before it come, then the error: the result does not just end early */
    ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch(q, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
    EXPECT_EQ(2, v);
    EXPECT_EQ(OCI_ERROR, OCIStmtFetch(q, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
    // 1722 is Oracle's error for an invalid number, the conversion of 'x'. It belongs to this
    // fetch and not to the insert that triggered the reading.
    EXPECT_EQ(1722, s.code());
    ub4 rows = 0;
    OCIAttrGet(q, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, s.err);
    // The count covers the rows delivered, '1' and '2'; the failed one is not included.
    EXPECT_EQ(2u, rows);
    // After the error the query is finished: the valid '4' behind the bad value is not delivered.
    EXPECT_EQ(OCI_NO_DATA, OCIStmtFetch(q, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
    // The insert that caused the reading succeeded and stored its row, untouched by the query's
    // failure.
    EXPECT_EQ(1, s.count("u"));
    OCIHandleFree(q, OCI_HTYPE_STMT);
}

// In this mode an execute may answer OCI_STILL_EXECUTING, and the caller repeats the same call
// until another status comes. The test covers a quick statement, a broken one, one abandoned in
// the middle, and the return to blocking mode.
TEST(OciConcurrency, NonBlockingExecute)
{
    TestInstance inst;
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    // Starting from 9, neither 0 nor 1, shows that the get below really writes the value.
    ub1 nb = 9;
    // Setting this attribute toggles the mode and takes no value, hence the null pointer and size
    // 0. The same call near the end of the test switches it off again.
    ASSERT_EQ(OCI_SUCCESS, OCIAttrSet(s.srv, OCI_HTYPE_SERVER, nullptr, 0, OCI_ATTR_NONBLOCKING_MODE, s.err));
    ASSERT_EQ(OCI_SUCCESS,
              OCIAttrGet(s.srv, OCI_HTYPE_SERVER, &nb, nullptr, OCI_ATTR_NONBLOCKING_MODE, s.err));
    EXPECT_EQ(1, nb);
    /* a quick statement ends in success after zero or more OCI_STILL_EXECUTING */
    const char *q = "select 7 from dual";
    ASSERT_EQ(OCI_SUCCESS,
              OCIStmtPrepare(s.st, s.err, (const OraText *)q, (ub4)strlen(q), OCI_NTV_SYNTAX, OCI_DEFAULT));
    sword rc;
    // Repeating the execute with the same handles polls the running call; it does not start the
    // statement a second time.
    while ((rc = OCIStmtExecute(s.svc, s.st, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT)) ==
           OCI_STILL_EXECUTING) {
    }
    EXPECT_EQ(OCI_SUCCESS, rc);
    /* a long one answers OCI_STILL_EXECUTING until a break ends it */
    ASSERT_EQ(OCI_SUCCESS, OCIStmtPrepare(s.st, s.err, (const OraText *)kLong, (ub4)strlen(kLong),
                                          OCI_NTV_SYNTAX, OCI_DEFAULT));
    int polls = 0;
    while ((rc = OCIStmtExecute(s.svc, s.st, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT)) ==
           OCI_STILL_EXECUTING) {
        // The break is sent once, at the fifth poll. The loop goes on because the call may report
        // a few more OCI_STILL_EXECUTING before it ends.
        if (++polls == 5) {
            EXPECT_EQ(OCI_SUCCESS, OCIBreak(s.svc, s.err));
        }
    }
    // At least five polls must have found the call running; fewer would mean that it ended before
    // the break was sent.
    EXPECT_GE(polls, 5);
    EXPECT_EQ(OCI_ERROR, rc);
    EXPECT_EQ(1013, s.code());
    EXPECT_EQ(OCI_SUCCESS, OCIReset(s.svc, s.err));
    /* a time-out: break and reset while the call still runs, without collecting its end */
    ASSERT_EQ(OCI_STILL_EXECUTING, OCIStmtExecute(s.svc, s.st, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
    EXPECT_EQ(OCI_SUCCESS, OCIBreak(s.svc, s.err));
    // The execute is not polled to its end this time, so the library has to wind up the abandoned
    // call itself. The statements that follow would show it if the session were still occupied.
    EXPECT_EQ(OCI_SUCCESS, OCIReset(s.svc, s.err));
    /* the mode toggles back */
    ASSERT_EQ(OCI_SUCCESS, OCIAttrSet(s.srv, OCI_HTYPE_SERVER, nullptr, 0, OCI_ATTR_NONBLOCKING_MODE, s.err));
    OCIAttrGet(s.srv, OCI_HTYPE_SERVER, &nb, nullptr, OCI_ATTR_NONBLOCKING_MODE, s.err);
    EXPECT_EQ(0, nb);
    // Back in blocking mode, one execute is enough to get a final status, and the session has
    // survived both breaks.
    EXPECT_EQ("7", s.rows("select 7 from dual"));
}

// Sessions taken from a connection pool must still prove their own passwords, and they share the
// pool's connections call by call. The later part fills both connections to see a third call
// refused.
TEST(OciConcurrency, PoolLogonsStillCheckTheirPasswords)
{
    TestInstance inst;
    OCIEnv *env = nullptr;
    OCIError *err = nullptr;
    OCICPool *pool = nullptr;
    // OCI_THREADED is needed because handles of this environment are used while several threads
    // make calls.
    ASSERT_EQ(OCI_SUCCESS,
              OCIEnvCreate(&env, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
    OCIHandleAlloc(env, (void **)&err, OCI_HTYPE_ERROR, 0, nullptr);
    OCIHandleAlloc(env, (void **)&pool, OCI_HTYPE_CPOOL, 0, nullptr);
    OraText *name = nullptr;
    sb4 nlen = 0;
    /* the pool's own user is checked */
    EXPECT_EQ(OCI_ERROR,
              OCIConnectionPoolCreate(env, err, pool, &name, &nlen, (const OraText *)"ORCL", 4, 0, 2, 1,
                                      (const OraText *)"SCOTT", 5, (const OraText *)"bad", 3, OCI_DEFAULT));
    // The numbers 0, 2 and 1 are the minimum, the maximum and the increment of connections. The
    // maximum of 2 is what the busy test below relies on. The pool handle is the one whose first
    // create failed.
    ASSERT_EQ(OCI_SUCCESS,
              OCIConnectionPoolCreate(env, err, pool, &name, &nlen, (const OraText *)"ORCL", 4, 0, 2, 1,
                                      (const OraText *)"SCOTT", 5, (const OraText *)inst.scott_pw.c_str(),
                                      (sb4)inst.scott_pw.size(), OCI_DEFAULT));
    // The library hands back the pool's name as a pointer and a length, so the string is built
    // from both. Sessions give this name in place of a database name when they log on with
    // OCI_CPOOL.
    std::string pname((const char *)name, (size_t)nlen);
    ub1 nowait = 1;
    // With NOWAIT a call that finds no free connection fails at once with 24401 instead of waiting
    // for one.
    ASSERT_EQ(OCI_SUCCESS, OCIAttrSet(pool, OCI_HTYPE_CPOOL, &nowait, 0, OCI_ATTR_CONN_NOWAIT, err));
    Session a, b, c, d;
    EXPECT_EQ(OCI_ERROR, a.logon("BOB", "not-his", pname, OCI_CPOOL));
    // 1017 is the error for a wrong user name or password, so the refusal comes from the check of
    // BOB himself and not from the pool.
    EXPECT_EQ(1017, a.code());
    EXPECT_EQ(OCI_ERROR, b.logon("BOB", inst.scott_pw, pname, OCI_CPOOL)); /* the pool's password is no key */
    EXPECT_EQ(1017, b.code());
    Session e, f;
    ASSERT_EQ(OCI_SUCCESS, e.logon("BOB", inst.bob_pw, pname, OCI_CPOOL)) << e.text();
    ASSERT_EQ(OCI_SUCCESS, f.logon("SCOTT", inst.scott_pw, pname, OCI_CPOOL)) << f.text();
    EXPECT_EQ("BOB", e.rows("select user from dual"));
    /* sessions share the pool's two connections: a third session logs on while the others are idle */
    ASSERT_EQ(OCI_SUCCESS, c.logon("SCOTT", inst.scott_pw, pname, OCI_CPOOL)) << c.text();
    EXPECT_EQ("SCOTT", c.rows("select user from dual"));
    /* while two calls hold both connections, a third call fails at once with NOWAIT */
    std::atomic<int> running{0};
    // The counter falls only when a thread's call has returned, which tells the main thread when
    // to stop sending breaks. The status of the call is dropped because a break is its expected
    // end.
    auto longcall = [&](Session *x) {
        running++;
        x->exec(kLong);
        running--;
    };
    std::thread t1(longcall, &e), t2(longcall, &f);
    ub4 busy = 0;
    // Without this wait the third call could run before the two threads have taken their
    // connections, and would then succeed.
    while (busy < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        OCIAttrGet(pool, OCI_HTYPE_CPOOL, &busy, nullptr, OCI_ATTR_CONN_BUSY_COUNT, err);
    }
    EXPECT_EQ(OCI_ERROR, c.exec("select 1 from dual"));
    EXPECT_EQ(24401, c.code());
    // Both sessions are broken again and again until both calls have ended, since a single break
    // could come too early for one of them.
    while (running > 0) {
        OCIBreak(e.svc, err);
        OCIBreak(f.svc, err);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    t1.join();
    t2.join();
    OCIAttrGet(pool, OCI_HTYPE_CPOOL, &busy, nullptr, OCI_ATTR_CONN_BUSY_COUNT, err);
    // The busy count is back to 0 after the joins, so the broken calls returned their connections,
    // and c can run the statement it was refused before.
    EXPECT_EQ(0u, busy);
    EXPECT_EQ("1", c.rows("select 1 from dual"));
    /* an unknown pool name */
    EXPECT_EQ(OCI_ERROR, d.logon("SCOTT", inst.scott_pw, "NOPOOL", OCI_CPOOL));
    // 24404 says that no pool of that name exists, unlike 1017 for a bad password or 24401 for a
    // full pool.
    EXPECT_EQ(24404, d.code());
    EXPECT_EQ(OCI_SUCCESS, OCIConnectionPoolDestroy(pool, err, OCI_DEFAULT));
    OCIHandleFree(pool, OCI_HTYPE_CPOOL);
    OCIHandleFree(err, OCI_HTYPE_ERROR);
    OCIHandleFree(env, OCI_HTYPE_ENV);
}

// Follows statement handles through prepare, release and prepare again, to show when the cache may
// hand out the same handle and when it must make another.
TEST(OciConcurrency, StatementCacheHandsBackTheSameStatement)
{
    TestInstance inst;
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    ub4 size = 300;
    ASSERT_EQ(OCI_SUCCESS, OCIAttrSet(s.svc, OCI_HTYPE_SVCCTX, &size, 0, OCI_ATTR_STMTCACHESIZE, s.err));
    // The value is read back into the same variable: 300 was asked for and 256 is reported, so the
    // library caps the size.
    OCIAttrGet(s.svc, OCI_HTYPE_SVCCTX, &size, nullptr, OCI_ATTR_STMTCACHESIZE, s.err);
    EXPECT_EQ(256u, size);
    const char *q = "select 1 from dual";
    OCIStmt *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(OCI_SUCCESS, OCIStmtPrepare2(s.svc, &a, s.err, (const OraText *)q, (ub4)strlen(q), nullptr, 0,
                                           OCI_NTV_SYNTAX, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, a, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIStmtPrepare2(s.svc, &b, s.err, (const OraText *)q, (ub4)strlen(q), nullptr, 0,
                                           OCI_NTV_SYNTAX, OCI_DEFAULT));
    EXPECT_NE(a, b); /* in use: a second statement */
    ASSERT_EQ(OCI_SUCCESS, OCIStmtRelease(a, s.err, nullptr, 0, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIStmtPrepare2(s.svc, &c, s.err, (const OraText *)q, (ub4)strlen(q), nullptr, 0,
                                           OCI_NTV_SYNTAX, OCI_DEFAULT));
    // Statement a was released and b is still in use, so a is the one free entry for this text and
    // must come back.
    EXPECT_EQ(a, c);
    EXPECT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, c, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
    EXPECT_EQ(OCI_SUCCESS, OCIStmtRelease(c, s.err, nullptr, 0, OCI_DEFAULT));
    EXPECT_EQ(OCI_ERROR, OCIStmtRelease(c, s.err, nullptr, 0, OCI_DEFAULT)); /* released twice */
    /* without a cache the release frees the statement */
    size = 0;
    // The cache is switched off while b is still handed out. Its release then has nowhere to put
    // it and ends the handle, so releasing it once more gives OCI_INVALID_HANDLE, where a cached
    // handle released twice gave OCI_ERROR.
    ASSERT_EQ(OCI_SUCCESS, OCIAttrSet(s.svc, OCI_HTYPE_SVCCTX, &size, 0, OCI_ATTR_STMTCACHESIZE, s.err));
    ASSERT_EQ(OCI_SUCCESS, OCIStmtRelease(b, s.err, nullptr, 0, OCI_DEFAULT));
    EXPECT_EQ(OCI_INVALID_HANDLE, OCIStmtRelease(b, s.err, nullptr, 0, OCI_DEFAULT));
}

namespace {

/* Takes text from svc's statement cache, executes it and fetches the first column of every row as text;
 * the statement goes back to the cache. */
std::string cached_rows(Session &s, const char *q)
{
    // The answer is the column count, a colon and each value after a space: one column holding 1
    // gives "1: 1". An execute that fails gives "error" and its number instead.
    OCIStmt *st = nullptr;
    if (OCIStmtPrepare2(s.svc, &st, s.err, (const OraText *)q, (ub4)strlen(q), nullptr, 0, OCI_NTV_SYNTAX,
                        OCI_DEFAULT) != OCI_SUCCESS)
        return "prepare failed";
    std::string out;
    char buf[64];
    sb2 ind = 0;
    OCIDefine *d = nullptr;
    if (OCIStmtExecute(s.svc, st, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS) {
        out = "error " + std::to_string(s.code());
    } else {
        ub4 cols = 0;
        // The column count goes into the answer so that a statement still using an older shape of
        // the table shows up even when its first value looks right.
        OCIAttrGet(st, OCI_HTYPE_STMT, &cols, nullptr, OCI_ATTR_PARAM_COUNT, s.err);
        out = std::to_string(cols) + ":";
        // The define is repeated after every execute, because a cached statement may have a
        // different first column than last time and buf is new in each call. Text output suits
        // both number and character columns.
        OCIDefineByPos(st, &d, s.err, 1, buf, sizeof buf, SQLT_STR, &ind, nullptr, nullptr, OCI_DEFAULT);
        while (OCIStmtFetch(st, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT) == OCI_SUCCESS)
            out += std::string(" ") + buf;
    }
    // The release is reached after a failed execute as well; otherwise the statement would stay in
    // use and the next call with this text would get another one.
    OCIStmtRelease(st, s.err, nullptr, 0, OCI_DEFAULT);
    return out;
}

} // namespace

// Runs the same texts through the cache while the table beneath them, and then the user, changes.
// Each answer must fit the present state and not the state in which the statement was first
// compiled.
TEST(OciConcurrency, CachedStatementsFollowSchemaChangesAndSessions)
{
    TestInstance inst;
    inst.run("SCOTT", "create table t (a number); insert into t values (1)");
    inst.run("BOB", "create table t (a number); insert into t values (2)");
    std::string e;
    ASSERT_EQ(0, osq_grant(inst.home, "ORCL", "BOB", "SCOTT", "T", "SELECT", &e)) << e;
    Session s, other;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(OCI_SUCCESS, other.logon("SCOTT", inst.scott_pw));
    ub4 size = 4;
    ASSERT_EQ(OCI_SUCCESS, OCIAttrSet(s.svc, OCI_HTYPE_SVCCTX, &size, 0, OCI_ATTR_STMTCACHESIZE, s.err));
    EXPECT_EQ("1: 1", cached_rows(s, "select * from t"));
    // The second run is the one that takes the statement from the cache, so this repetition sets
    // up the checks that follow.
    EXPECT_EQ("1: 1", cached_rows(s, "select * from t"));
    /* another session gives the table another shape: the cached statement reads the new one */
    ASSERT_EQ(OCI_SUCCESS, other.exec("drop table t"));
    // Dropping and creating commit by themselves; only the insert after them asks for a commit.
    // The new table has two columns, so the cached text must now answer "2: x" instead of "1: 1".
    ASSERT_EQ(OCI_SUCCESS, other.exec("create table t (a varchar2(5), b number)"));
    ASSERT_EQ(OCI_SUCCESS, other.exec("insert into t values ('x', 3)", OCI_COMMIT_ON_SUCCESS));
    EXPECT_EQ("2: x", cached_rows(s, "select * from t"));
    /* another user begins a session over the same service context: a statement the cache kept is
     * mapped and compiled again for that user's schema */
    EXPECT_EQ("1: x", cached_rows(s, "select a from scott.t"));
    s.logoff();
    ASSERT_EQ(OCI_SUCCESS, s.logon("BOB", inst.bob_pw));
    // The unqualified name now means BOB's table, so the text that gave "2: x" for SCOTT gives "1:
    // 2".
    EXPECT_EQ("1: 2", cached_rows(s, "select * from t"));
    // BOB's grant was made before SCOTT's table was dropped and created again, and it must still
    // apply to the new one.
    EXPECT_EQ("1: x", cached_rows(s, "select a from scott.t"));
}

// First four threads write through sessions of their own, committing each row. Then two threads
// read through one shared session. Threads count their failures in an atomic, which the main
// thread checks after the joins.
TEST(OciConcurrency, ManyWritersAndSharedSessions)
{
    TestInstance inst;
    inst.run("SCOTT", "create table t (w number, i number)");
    const int kThreads = 4, kRows = 40;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int w = 0; w < kThreads; w++) {
        // w is captured by value because the loop changes it while threads are starting; the rest
        // is shared by reference and outlives the joins.
        threads.emplace_back([&, w] {
            Session s;
            if (s.logon("SCOTT", inst.scott_pw) != OCI_SUCCESS) {
                failures++;
                return;
            }
            for (int i = 0; i < kRows; i++) {
                std::string sql =
                    "insert into t values (" + std::to_string(w) + ", " + std::to_string(i) + ")";
                if (s.exec(sql, OCI_COMMIT_ON_SUCCESS) != OCI_SUCCESS)
                    failures++;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    /* one session used by two threads at once: its calls are serialised */
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    // 4 threads with 40 rows each make 160, so no committed row was lost to another writer.
    EXPECT_EQ(kThreads * kRows, s.count("t"));
    // Each reader has its own statement and error handle and shares only the service context, so
    // what is tested is two calls on one session.
    auto reader = [&] {
        OCIStmt *st = nullptr;
        OCIError *err = nullptr;
        OCIHandleAlloc(s.env, (void **)&st, OCI_HTYPE_STMT, 0, nullptr);
        OCIHandleAlloc(s.env, (void **)&err, OCI_HTYPE_ERROR, 0, nullptr);
        const char *q = "select i from t where w = 1 order by i";
        for (int k = 0; k < 30; k++) {
            // The array holds as many values as one fetch asks for, which is the most a batch can
            // write.
            sb4 v[8];
            OCIDefine *d = nullptr;
            long sum = 0;
            ub4 before = 0, after = 0;
            if (OCIStmtPrepare(st, err, (const OraText *)q, (ub4)strlen(q), OCI_NTV_SYNTAX, OCI_DEFAULT) !=
                    OCI_SUCCESS ||
                OCIStmtExecute(s.svc, st, err, 0, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS ||
                OCIDefineByPos(st, &d, err, 1, v, 4, SQLT_INT, nullptr, nullptr, nullptr, OCI_DEFAULT) !=
                    OCI_SUCCESS) {
                failures++;
                break;
            }
            sword rc;
            do {
                rc = OCIStmtFetch(st, err, 8, OCI_FETCH_NEXT, OCI_DEFAULT);
                // The row count is cumulative, so the batch size is the difference from the
                // previous value: 8 - 0, then 16 - 8. The rows are added before rc is tested,
                // because a fetch that answers OCI_NO_DATA can still have delivered a last,
                // partial batch.
                OCIAttrGet(st, OCI_HTYPE_STMT, &after, nullptr, OCI_ATTR_ROW_COUNT, err);
                for (ub4 j = 0; j < after - before; j++)
                    sum += v[j];
                before = after;
            } while (rc == OCI_SUCCESS);
            // The values of thread 1 are 0 to 39, so the sum is 40 * 39 / 2 = 780.
            if (rc != OCI_NO_DATA || sum != kRows * (kRows - 1) / 2)
                failures++;
        }
        OCIHandleFree(st, OCI_HTYPE_STMT);
        OCIHandleFree(err, OCI_HTYPE_ERROR);
    };
    std::thread r1(reader), r2(reader);
    r1.join();
    r2.join();
    EXPECT_EQ(0, failures.load());
}

// Four threads take statements from the cache of one session and bind, execute and release them.
// The totals at the end show whether a statement was ever shared by two threads or lost its
// values.
TEST(OciConcurrency, ThreadsShareOneStatementCache)
{
    TestInstance inst;
    inst.run("SCOTT", "create table t (w number, i number)");
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    // The cache holds 3 statements while the threads use 4 different texts.
    ub4 size = 3;
    ASSERT_EQ(OCI_SUCCESS, OCIAttrSet(s.svc, OCI_HTYPE_SVCCTX, &size, 0, OCI_ATTR_STMTCACHESIZE, s.err));
    const int kThreads = 4, kRounds = 150;
    std::atomic<int> failures{0};
    auto worker = [&](int w) {
        OCIError *err = nullptr;
        OCIHandleAlloc(s.env, (void **)&err, OCI_HTYPE_ERROR, 0, nullptr);
        /* more texts than the cache holds, so that statements are evicted while others are handed out */
        const char *texts[] = {"insert into t values (:1, :2)", "insert into t (w, i) values (:1, :2)",
                               "insert into t values (:w, :i)", "insert into t select :1, :2 from dual"};
        for (int i = 0; i < kRounds; i++) {
            // Adding w makes the threads use different texts in the same round: in round 0, thread
            // 0 takes the first and thread 3 the fourth.
            const char *q = texts[(i + w) % 4];
            OCIStmt *st = nullptr;
            // The binds refer to these variables and the values are read at the execute, so they
            // must live through it. Binding by position works for all four texts, whatever their
            // placeholders are called.
            sb4 a = w, b = i;
            OCIBind *b1 = nullptr, *b2 = nullptr;
            if (OCIStmtPrepare2(s.svc, &st, err, (const OraText *)q, (ub4)strlen(q), nullptr, 0,
                                OCI_NTV_SYNTAX, OCI_DEFAULT) != OCI_SUCCESS ||
                OCIBindByPos(st, &b1, err, 1, &a, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                             OCI_DEFAULT) != OCI_SUCCESS ||
                OCIBindByPos(st, &b2, err, 2, &b, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                             OCI_DEFAULT) != OCI_SUCCESS ||
                OCIStmtExecute(s.svc, st, err, 1, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS)
                failures++;
            // A statement that was handed out is released even when a bind or the execute failed;
            // otherwise it would stay in use and be missing from the cache.
            if (st && OCIStmtRelease(st, err, nullptr, 0, OCI_DEFAULT) != OCI_SUCCESS)
                failures++;
        }
        OCIHandleFree(err, OCI_HTYPE_ERROR);
    };
    std::vector<std::thread> threads;
    for (int w = 0; w < kThreads; w++)
        threads.emplace_back(worker, w);
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    // Nothing was committed: all 4 * 150 = 600 rows are in the session's one open transaction,
    // which its own count can see.
    EXPECT_EQ(kThreads * kRounds, s.count("t"));
    // Thread 2 inserts 0 to 149 once each, so the sum is 150 * 149 / 2 = 11175. A value bound by
    // another thread would change it even if the number of rows were right.
    EXPECT_EQ(std::to_string(kRounds * (kRounds - 1) / 2), s.rows("select sum(i) from t where w = 2"));
}

TEST(OciConcurrency, BreakEndsAWaitForAnotherSessionsLock)
{
    TestInstance inst;
    inst.run("SCOTT", "create table t (a number)");
    Session a, b;
    ASSERT_EQ(OCI_SUCCESS, a.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(OCI_SUCCESS, b.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(OCI_SUCCESS, a.exec("insert into t values (1)")); /* a holds the write lock */
    /* b waits for it (up to its busy limit, then ORA-00054); the break ends the wait with ORA-01013 */
    EXPECT_EQ(OCI_ERROR, run_broken(b, a.err, "insert into t values (2)"));
    // 1013 shows that the break ended the wait; 54 would mean that the wait had run to its limit
    // first.
    EXPECT_EQ(1013, b.code()) << b.text();
    EXPECT_EQ(OCI_SUCCESS, OCIReset(b.svc, b.err));
    // Session a must give up the lock before b can write, and its own row becomes permanent here.
    ASSERT_EQ(OCI_SUCCESS, OCITransCommit(a.svc, a.err, OCI_DEFAULT));
    EXPECT_EQ(OCI_SUCCESS, b.exec("insert into t values (3)", OCI_COMMIT_ON_SUCCESS)) << b.text();
    // Rows are joined with a bar. The missing 2 shows that the broken insert did not run later,
    // once the lock was free.
    EXPECT_EQ("1|3", a.rows("select a from t order by a"));
}

// One execute inserts a large array, one row per iteration. No single iteration is long, so the
// break has to be noticed between them.
TEST(OciConcurrency, BreakEndsAnArrayInsertBetweenIterations)
{
    TestInstance inst;
    inst.run("SCOTT", "create table t (a number)");
    Session s, other;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(OCI_SUCCESS, other.logon("SCOTT", inst.scott_pw));
    const ub4 kIters = 2000000; /* far longer than the break takes to come */
    // The bind below points into this vector, so it must not be resized or destroyed until the
    // runner has been joined.
    std::vector<sb4> values(kIters);
    for (ub4 i = 0; i < kIters; i++)
        values[i] = (sb4)i;
    const char *sql = "insert into t values (:1)";
    ASSERT_EQ(OCI_SUCCESS, OCIStmtPrepare(s.st, s.err, (const OraText *)sql, (ub4)strlen(sql), OCI_NTV_SYNTAX,
                                          OCI_DEFAULT));
    OCIBind *b = nullptr;
    ASSERT_EQ(OCI_SUCCESS, OCIBindByPos(s.st, &b, s.err, 1, values.data(), 4, SQLT_INT, nullptr, nullptr,
                                        nullptr, 0, nullptr, OCI_DEFAULT));
    std::atomic<sword> rc{1234};
    std::thread runner(
        [&] { rc = OCIStmtExecute(s.svc, s.st, s.err, kIters, 0, nullptr, nullptr, OCI_DEFAULT); });
    while (rc == 1234) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        OCIBreak(s.svc, other.err);
    }
    // The join stands before the ASSERT below, since leaving the test with a thread still joinable
    // would terminate the program.
    runner.join();
    ASSERT_EQ(OCI_ERROR, rc.load());
    EXPECT_EQ(1013, s.code());
    /* the rows of the broken call are gone with its transaction, and its lock with them */
    EXPECT_EQ(OCI_SUCCESS, other.exec("insert into t values (-1)", OCI_COMMIT_ON_SUCCESS)) << other.text();
    // Only the other session's -1 is left, so the iterations finished before the break were undone
    // as well.
    EXPECT_EQ(1, s.count("t"));
}

// A pool with a single connection is destroyed while one call uses the connection and another
// waits for it. The waiting call must fail cleanly and the running one must stay breakable.
TEST(OciConcurrency, PoolFreedWhileACallWaitsForItsConnection)
{
    TestInstance inst;
    OCIEnv *env = nullptr;
    OCIError *err = nullptr;
    OCICPool *pool = nullptr;
    ASSERT_EQ(OCI_SUCCESS,
              OCIEnvCreate(&env, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
    OCIHandleAlloc(env, (void **)&err, OCI_HTYPE_ERROR, 0, nullptr);
    OCIHandleAlloc(env, (void **)&pool, OCI_HTYPE_CPOOL, 0, nullptr);
    OraText *name = nullptr;
    sb4 nlen = 0;
    // The maximum is one connection, and NOWAIT is not set here, so a second call waits instead of
    // failing.
    ASSERT_EQ(OCI_SUCCESS,
              OCIConnectionPoolCreate(env, err, pool, &name, &nlen, (const OraText *)"ORCL", 4, 0, 1, 1,
                                      (const OraText *)"SCOTT", 5, (const OraText *)inst.scott_pw.c_str(),
                                      (sb4)inst.scott_pw.size(), OCI_DEFAULT));
    std::string pname((const char *)name, (size_t)nlen);
    Session a, b;
    ASSERT_EQ(OCI_SUCCESS, a.logon("SCOTT", inst.scott_pw, pname, OCI_CPOOL)) << a.text();
    ASSERT_EQ(OCI_SUCCESS, b.logon("SCOTT", inst.scott_pw, pname, OCI_CPOOL)) << b.text();
    /* a's endless call holds the pool's one connection; b's call waits for it */
    std::atomic<sword> ra{1234}, rb{1234};
    std::thread ta([&] { ra = a.exec(kLong); });
    ub4 busy = 0;
    // The second thread may start only when a holds the connection; otherwise b's short query
    // could take it first and nobody would wait.
    while (busy < 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        OCIAttrGet(pool, OCI_HTYPE_CPOOL, &busy, nullptr, OCI_ATTR_CONN_BUSY_COUNT, err);
    }
    std::thread tb([&] { rb = b.exec("select 1 from dual"); });
    // The pool must not be destroyed before b is really waiting, so the test asks for the number
    // of waiters instead of trusting a fixed delay.
    while (pool_waiter_count(pool) < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    /* the pool goes while b waits: b's call fails instead of waiting on freed memory */
    ASSERT_EQ(OCI_SUCCESS, OCIConnectionPoolDestroy(pool, err, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIHandleFree(pool, OCI_HTYPE_CPOOL));
    tb.join();
    EXPECT_EQ(OCI_ERROR, rb.load());
    // The waiter gets 24401, the same error that NOWAIT gives, although its wait was cut short by
    // the end of the pool.
    EXPECT_EQ(24401, b.code());
    while (ra == 1234) {
        OCIBreak(a.svc, err);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ta.join();
    // 1013 shows that a's call was ended by the break: it went on running after the pool handle
    // was freed.
    EXPECT_EQ(1013, a.code());
    OCIHandleFree(err, OCI_HTYPE_ERROR);
    OCIHandleFree(env, OCI_HTYPE_ENV);
}

// Two statements wander between two sessions in opposite order, so that compiling, running and
// letting go of statements happen on both sessions from two threads at once.
TEST(OciConcurrency, StatementsMovingBetweenSessionsInTwoThreads)
{
    TestInstance inst;
    inst.run("SCOTT", "create table t (a number); insert into t values (5)");
    Session a, b;
    ASSERT_EQ(OCI_SUCCESS, a.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(OCI_SUCCESS, b.logon("SCOTT", inst.scott_pw));
    /* each thread executes its own statement on the two sessions in turn, the other thread in the other
     * order: a statement compiled on one session is let go there while the other session runs it */
    std::atomic<int> failures{0};
    auto worker = [&](bool reverse) {
        OCIStmt *st = nullptr;
        OCIError *err = nullptr;
        OCIHandleAlloc(a.env, (void **)&st, OCI_HTYPE_STMT, 0, nullptr);
        OCIHandleAlloc(a.env, (void **)&err, OCI_HTYPE_ERROR, 0, nullptr);
        const char *q = "select a from t";
        // The text is prepared once, and all 300 executes reuse it, so every change of session
        // must be handled inside the execute.
        if (OCIStmtPrepare(st, err, (const OraText *)q, (ub4)strlen(q), OCI_NTV_SYNTAX, OCI_DEFAULT) !=
            OCI_SUCCESS)
            failures++;
        for (int i = 0; i < 300; i++) {
            // Without reverse, even rounds use b and odd rounds use a; with reverse it is the
            // other way round. At the same round number the two threads are therefore on different
            // sessions.
            OCISvcCtx *svc = ((i % 2) != 0) != reverse ? a.svc : b.svc;
            sb4 v = 0;
            OCIDefine *d = nullptr;
            // The define is repeated after each execute, because v and d are new in every round.
            if (OCIStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS ||
                OCIDefineByPos(st, &d, err, 1, &v, 4, SQLT_INT, nullptr, nullptr, nullptr, OCI_DEFAULT) !=
                    OCI_SUCCESS ||
                OCIStmtFetch(st, err, 1, OCI_FETCH_NEXT, OCI_DEFAULT) != OCI_SUCCESS || v != 5)
                failures++;
        }
        OCIHandleFree(st, OCI_HTYPE_STMT);
        OCIHandleFree(err, OCI_HTYPE_ERROR);
    };
    std::thread t1(worker, false), t2(worker, true);
    t1.join();
    t2.join();
    EXPECT_EQ(0, failures.load());
}

// Savepoint names that contain a whole ATTACH statement must be treated as a name or refused. The
// test looks for the effects that the statement would have if it ran.
TEST(OciConcurrency, SavepointNamesNeverBecomeStatements)
{
    TestInstance inst;
    inst.run("SCOTT", "create table t (a number)");
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    // This file does not exist beforehand; it could appear only if the ATTACH text inside a name
    // were executed.
    std::string victim = inst.home + "/injected.db";
    ASSERT_EQ(OCI_SUCCESS, s.exec("insert into t values (1)"));
    // The first name is one quoted identifier with a doubled quote inside it. In the second the
    // quote closes early and more text follows, and the third has no quotes at all.
    const std::string names[] = {
        "\"x\"\"; attach database '" + victim + "' as inj; --\"",
        "\"x\"; attach database '" + victim + "' as inj; --",
        "x; attach database '" + victim + "' as inj",
    };
    for (const std::string &n : names) {
        SCOPED_TRACE(n);
        sword rc = s.exec("SAVEPOINT " + n);
        // Accepting or refusing such a name are both allowed. If it was accepted, no savepoint
        // called inj may have come of it.
        if (rc == OCI_SUCCESS) {
            EXPECT_EQ(OCI_ERROR, s.exec("ROLLBACK TO SAVEPOINT inj"));
        }
        s.exec("ROLLBACK TO SAVEPOINT " + n);
        EXPECT_NE(0, access(victim.c_str(), F_OK)) << "a savepoint name ran as a statement";
        // A second sign besides the file: no database is attached under the name inj.
        EXPECT_EQ(OCI_ERROR, s.exec("select * from inj.sqlite_master"));
    }
    // The row was inserted before any savepoint, so rolling back to one of them must not remove
    // it.
    EXPECT_EQ(1, s.count("t"));
}
