/* Tests of failover delivery: the events a failover callback receives for each plan, on which threads, what
 * the re-opened session keeps and loses, the interrupted call's own outcome, and the plan text of the
 * administration command. */
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oci_support.h"
#include "ocisqlite/ocisqlite.h"

namespace {

/* What the callback saw, and how it answers error events. */
struct Recorder {
    // Guards the vectors against the threads that deliver the events. A test takes it only when it
    // reads while a call is still interrupted; elsewhere the call has returned before the vectors
    // are read.
    std::mutex mu;
    std::vector<ub4> events;
    // Runs parallel to events and types: one callback adds one entry to each, so index 0 of all
    // three describes the same event.
    std::vector<pthread_t> threads;
    std::vector<ub4> types;
    int retries_left = 1000; /* error events answered with OCI_FO_RETRY before it gives up */
    void *svc = nullptr, *env = nullptr;

    // ctx is the address of the fixture's rec, registered beside the function in SetUp. svc and
    // env are overwritten by each event, so a test sees those of the last one.
    static sb4 callback(void *svc, void *env, void *ctx, ub4 type, ub4 event)
    {
        auto *r = static_cast<Recorder *>(ctx);
        std::lock_guard<std::mutex> lk(r->mu);
        r->events.push_back(event);
        r->threads.push_back(pthread_self());
        r->types.push_back(type);
        r->svc = svc;
        r->env = env;
        // The count drops even when the answer is no. With retries_left at 1, the first error gets
        // OCI_FO_RETRY (1 > 0, now 0) and the second gets 0, which gives up.
        if (event == OCI_FO_ERROR)
            return r->retries_left-- > 0 ? OCI_FO_RETRY : 0;
        return 0;
    }
};

class Failover : public ::testing::Test {
protected:
    TestInstance inst;
    Session s;
    Recorder rec;
    // Rows 1 and 2 are the committed starting point behind the row lists the tests expect. A
    // failed assertion here makes googletest skip the test body but still run TearDown.
    void SetUp() override
    {
        inst.run("SCOTT", "CREATE TABLE T (N NUMBER(5)); INSERT INTO T VALUES (1); INSERT INTO T VALUES (2);");
        ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
        OCIFocbkStruct fo = {Recorder::callback, &rec};
        ASSERT_EQ(OCI_SUCCESS, OCIAttrSet(s.srv, OCI_HTYPE_SERVER, &fo, 0, OCI_ATTR_FOCBK, s.err));
    }
    // Arming names no session, so a plan left over by a test that stopped early could otherwise
    // hit a call of a later one. It runs while rec and s still exist, since members are destroyed
    // after TearDown.
    void TearDown() override { osq_failover_disarm(); }
};

// Sets just the fields most tests vary. The others keep the defaults of OsqFailoverPlan, such as
// type 2, and a test that needs split, hold, type or fail sets it on the result.
OsqFailoverPlan plan_of(unsigned errors, bool abort, bool reauth = false)
{
    OsqFailoverPlan p;
    p.errors = errors;
    p.abort = abort;
    p.reauth = reauth;
    return p;
}

TEST_F(Failover, EventsFollowThePlanAndTheCallbacksAnswers)
{
    // In "given up" the plan holds three errors but the callback retries once: the first error is
    // retried, the second is answered with 0, and OCI_FO_ABORT follows without the third error
    // being delivered.
    struct Case {
        const char *name;
        OsqFailoverPlan plan;
        int retries; /* error events the callback answers with a retry */
        std::vector<ub4> events;
    } cases[] = {
        {"end", plan_of(0, false), 1000, {OCI_FO_BEGIN, OCI_FO_END}},
        {"errors then end", plan_of(2, false), 1000, {OCI_FO_BEGIN, OCI_FO_ERROR, OCI_FO_ERROR, OCI_FO_END}},
        {"abort", plan_of(1, true), 1000, {OCI_FO_BEGIN, OCI_FO_ERROR, OCI_FO_ABORT}},
        {"reauth", plan_of(0, false, true), 1000, {OCI_FO_BEGIN, OCI_FO_REAUTH, OCI_FO_END}},
        {"given up", plan_of(3, false), 1, {OCI_FO_BEGIN, OCI_FO_ERROR, OCI_FO_ERROR, OCI_FO_ABORT}},
    };
    // One session goes through all the cases in turn, so each failover, including those that end
    // in an abort, must leave it usable for the next. The interrupted SELECT succeeds in every
    // case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rec.events.clear();
        rec.retries_left = c.retries;
        osq_failover_arm_next(c.plan);
        ASSERT_EQ(OCI_SUCCESS, s.exec("SELECT N FROM T")) << s.text();
        EXPECT_EQ(c.events, rec.events);
        EXPECT_EQ(rec.svc, s.svc);
        EXPECT_NE(rec.env, nullptr);
        /* one failover per arming */
        rec.events.clear();
        ASSERT_EQ(OCI_SUCCESS, s.exec("SELECT N FROM T"));
        EXPECT_TRUE(rec.events.empty());
    }
}

TEST_F(Failover, DeliveryRunsOnStandInThreadsAndMaySplitBeginFromEnd)
{
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "one thread");
        rec.events.clear();
        rec.threads.clear();
        rec.types.clear();
        OsqFailoverPlan p = plan_of(1, false);
        p.split = split;
        // Differs from the default type 2, so the check of rec.types shows that the type in the
        // plan is what the callback receives.
        p.type = 4;
        osq_failover_arm_next(p);
        ASSERT_EQ(OCI_SUCCESS, s.exec("SELECT N FROM T"));
        // One planned error gives BEGIN, ERROR and END. The count is asserted first because the
        // lines below index up to threads[2].
        ASSERT_EQ(3u, rec.threads.size());
        for (pthread_t t : rec.threads)
            EXPECT_FALSE(pthread_equal(t, pthread_self()));
        EXPECT_TRUE(pthread_equal(rec.threads[0], rec.threads[1])); /* BEGIN and the error */
        // Index 2 is END. With split it must come on another thread than BEGIN, without split on
        // the same one; the negation turns the int of pthread_equal into a bool comparable with
        // split.
        EXPECT_EQ(split, !pthread_equal(rec.threads[0], rec.threads[2]));
        EXPECT_EQ(std::vector<ub4>(3, 4u), rec.types);
    }
}

TEST_F(Failover, EndRollsBackTheOpenTransactionAndTheCallRunsOrFailsAsArmed)
{
    ASSERT_EQ(OCI_SUCCESS, s.exec("INSERT INTO T VALUES (3)"));
    osq_failover_arm_next(plan_of(0, false));
    // Row 3 belongs to the transaction that the failover rolls back, while this insert runs after
    // END in a new one. The commit therefore keeps 4 and loses 3.
    ASSERT_EQ(OCI_SUCCESS, s.exec("INSERT INTO T VALUES (4)")) << s.text();
    ASSERT_EQ(OCI_SUCCESS, OCITransCommit(s.svc, s.err, 0));
    EXPECT_EQ("1|2|4", s.rows("SELECT N FROM T ORDER BY N"));

    /* an interrupted call that fails: the error the plan names, and nothing of the call done */
    ASSERT_EQ(OCI_SUCCESS, s.exec("INSERT INTO T VALUES (5)"));
    OsqFailoverPlan p = plan_of(0, false);
    // Row 5 goes with the rollback and row 6 is never inserted because its call fails, so the
    // commit below has nothing to add to 1, 2 and 4.
    p.fail = 25402;
    osq_failover_arm_next(p);
    EXPECT_EQ(OCI_ERROR, s.exec("INSERT INTO T VALUES (6)"));
    EXPECT_EQ(25402, s.code());
    EXPECT_NE(std::string::npos, s.text().find("ORA-25402: transaction must roll back"));
    ASSERT_EQ(OCI_SUCCESS, OCITransCommit(s.svc, s.err, 0));
    EXPECT_EQ("1|2|4", s.rows("SELECT N FROM T ORDER BY N"));

    /* an abort leaves the session as it was */
    ASSERT_EQ(OCI_SUCCESS, s.exec("INSERT INTO T VALUES (7)"));
    // Here the commit itself is the interrupted call. As no END is reached, the transaction is
    // still open when the commit runs, and row 7 is stored.
    osq_failover_arm_next(plan_of(0, true));
    ASSERT_EQ(OCI_SUCCESS, OCITransCommit(s.svc, s.err, 0));
    EXPECT_EQ("1|2|4|7", s.rows("SELECT N FROM T ORDER BY N"));
}

/* The rolled-back transaction's write lock is gone: another session writes without waiting. */
TEST_F(Failover, EndReleasesTheLocksOfTheRolledBackTransaction)
{
    ASSERT_EQ(OCI_SUCCESS, s.exec("INSERT INTO T VALUES (3)"));
    osq_failover_arm_next(plan_of(0, false));
    // The interrupted call only reads, so it takes no write lock of its own that could hide
    // whether the lock of the insert was released.
    ASSERT_EQ(OCI_SUCCESS, s.exec("SELECT N FROM T"));
    Session other;
    ASSERT_EQ(OCI_SUCCESS, other.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(OCI_SUCCESS, other.exec("INSERT INTO T VALUES (8)")) << other.text();
    ASSERT_EQ(OCI_SUCCESS, OCITransCommit(other.svc, other.err, 0));
    EXPECT_EQ("1|2|8", s.rows("SELECT N FROM T ORDER BY N"));
}

/* A fetch is interrupted too; the open query keeps its rows through the failover. */
TEST_F(Failover, FetchOfAnOpenQueryGoesOnAfterTheFailover)
{
    inst.run("SCOTT", "INSERT INTO T VALUES (3);");
    OCIStmt *st = nullptr;
    ASSERT_EQ(OCI_SUCCESS, OCIHandleAlloc(s.env, reinterpret_cast<void **>(&st), OCI_HTYPE_STMT, 0, nullptr));
    const char *sql = "SELECT N FROM T ORDER BY N";
    ASSERT_EQ(OCI_SUCCESS, OCIStmtPrepare(st, s.err, reinterpret_cast<const OraText *>(sql),
                                          static_cast<ub4>(strlen(sql)), OCI_NTV_SYNTAX, OCI_DEFAULT));
    int n = 0;
    OCIDefine *def = nullptr;
    ASSERT_EQ(OCI_SUCCESS, OCIDefineByPos(st, &def, s.err, 1, &n, sizeof n, SQLT_INT, nullptr, nullptr, nullptr,
                                          OCI_DEFAULT));
    // One iteration executes and fetches the first row into n at once, so the query is open with
    // rows 2 and 3 pending when the plan is armed.
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, st, s.err, 1, 0, nullptr, nullptr, OCI_DEFAULT));
    EXPECT_EQ(1, n);
    osq_failover_arm_next(plan_of(0, false));
    ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch2(st, s.err, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT)) << s.text();
    EXPECT_EQ(2, n);
    EXPECT_EQ((std::vector<ub4>{OCI_FO_BEGIN, OCI_FO_END}), rec.events);
    EXPECT_EQ(rec.svc, s.svc);
    ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch2(st, s.err, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT));
    EXPECT_EQ(3, n);
    EXPECT_EQ(OCI_NO_DATA, OCIStmtFetch2(st, s.err, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT));
    OCIHandleFree(st, OCI_HTYPE_STMT);
}

/* The re-opened session is a new one: what belonged to the old session is gone, its grants are read again. */
TEST_F(Failover, ReopenedSessionForgetsSessionStateAndRereadsItsUser)
{
    inst.run("SCOTT", "CREATE SEQUENCE SQ;");
    EXPECT_EQ("1", s.rows("SELECT SQ.NEXTVAL FROM DUAL"));
    // Shows that CURRVAL works before the failover, so the error after it comes from the new
    // session. Arming waits until here because the next call uses the plan up.
    EXPECT_EQ("1", s.rows("SELECT SQ.CURRVAL FROM DUAL"));
    osq_failover_arm_next(plan_of(0, false));
    EXPECT_NE(OCI_SUCCESS, s.exec("SELECT SQ.CURRVAL FROM DUAL"));
    // ORA-08002 is the error for CURRVAL in a session that has not yet called NEXTVAL.
    EXPECT_EQ(8002, s.code());
    EXPECT_EQ((std::vector<ub4>{OCI_FO_BEGIN, OCI_FO_END}), rec.events);
}

TEST_F(Failover, ASessionWithoutCallbackStillFailsOver)
{
    OCIFocbkStruct none = {nullptr, nullptr};
    ASSERT_EQ(OCI_SUCCESS, OCIAttrSet(s.srv, OCI_HTYPE_SERVER, &none, 0, OCI_ATTR_FOCBK, s.err));
    ASSERT_EQ(OCI_SUCCESS, s.exec("INSERT INTO T VALUES (3)"));
    // The planned error has nobody to answer it, yet the failover completes: row 3 is rolled back
    // and the commit succeeds on an empty transaction.
    osq_failover_arm_next(plan_of(1, false));
    ASSERT_EQ(OCI_SUCCESS, OCITransCommit(s.svc, s.err, 0));
    EXPECT_EQ("1|2", s.rows("SELECT N FROM T ORDER BY N"));
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(Failover, HeldDeliveryWaitsAfterBeginUntilReleased)
{
    OsqFailoverPlan p = plan_of(0, false);
    p.hold = true;
    osq_failover_arm_next(p);
    // The call needs a thread of its own, because it cannot return until this one releases the
    // delivery.
    std::thread call([&] { EXPECT_EQ(OCI_SUCCESS, s.exec("SELECT N FROM T")); });
    ASSERT_TRUE(osq_failover_wait_held(10000));
    {
        // The lock must be given up before the release, since the callback takes the same mutex to
        // record END.
        std::lock_guard<std::mutex> lk(rec.mu);
        EXPECT_EQ(std::vector<ub4>{OCI_FO_BEGIN}, rec.events);
    }
    osq_failover_release();
    // After the join nothing else writes to rec, so the events can be read without the lock.
    call.join();
    EXPECT_EQ((std::vector<ub4>{OCI_FO_BEGIN, OCI_FO_END}), rec.events);
}

TEST(FailoverPlan, TextRoundTripsAndBadWordsAreRefused)
{
    // The text that comes back always names type and errors, filled in with their defaults, and
    // names flags only when set. Flags take no value, so "abort=1" is refused, as is a count that
    // is missing, not a number or too large. back is not compared for refused text.
    const struct {
        const char *text;
        bool ok;
        const char *back;
    } cases[] = {
        {"", true, "type=2 errors=0"},
        {"errors=3 abort", true, "type=2 errors=3 abort"},
        {"type=4 reauth split fail=25408", true, "type=4 errors=0 reauth split fail=25408"},
        {"errors=x", false, ""},
        {"errors=", false, ""},
        {"errors=999999999", false, ""},
        {"abort=1", false, ""},
        {"bogus", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        OsqFailoverPlan p;
        ASSERT_EQ(c.ok, osq_failover_plan_parse(c.text, &p));
        if (c.ok) {
            EXPECT_EQ(c.back, osq_failover_plan_text(p));
        }
    }
}

TEST(FailoverPlan, ArmFileNeedsAnInstanceDirectory)
{
    std::string err;
    OsqFailoverPlan p;
    EXPECT_EQ(1034, osq_failover_arm_file("/nonexistent/instance", p, &err));
    TestInstance inst;
    EXPECT_EQ(0, osq_failover_arm_file(inst.home, p, &err)) << err;
    std::string text;
    FILE *f = fopen((inst.home + "/failover.plan").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[128] = {};
    // fgets keeps the line end, which is why the expected text closes with a newline. An empty
    // file gives an empty string and fails the comparison.
    text = fgets(buf, sizeof buf, f) != nullptr ? buf : "";
    fclose(f);
    EXPECT_EQ("type=2 errors=0\n", text);
}

}  // namespace
