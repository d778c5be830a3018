/* Tests of the connection object against the stand-in: direct and pooled logon with right and wrong
 * passwords, the connect-text forms, ORACLE_SID, the server version, statements on the own statement,
 * transaction control, break, log-off, concurrent failing logons, and passwords kept out of the log. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "drv_ora8/db-conn.h"
#include "drv_ora8/db-serv.h"
#include "drv_ora8/o-env.h"
#include "records/tpctx.h"
#include "drv_ora8/o-error.h"
#include "drv_ora8/o-taf.h"
#include "drv_support.h"
#include "oci_support.h"
#include "records/xdr_types.h"
#include "util/utenv.h"

namespace {

// Each test drives a connection through Conn, which makes a DB_Conn on the environment's service,
// connects it and keeps it in its record, then compares return codes, record fields and errors. A
// refused logon reports into the environment, which env_errors reads, freeing the returned texts,
// while a failing statement reports into the connection record. The Logon fixture opens a fresh
// environment per test and requires a clean close, so connections have to be gone before TearDown.
// PooledLogon repeats this with pool variables set, and there the tests follow the pool's user
// count and its place in the service's list.
std::vector<std::string> env_errors(uint32_t env)
{
    ErrorAnswer a = {};
    std::vector<std::string> out;
    if (ORA_GetErrors(env, &a) != 0)
        return {"GetErrors failed"};
    for (uint32_t i = 0; i < a.count; i++) {
        out.emplace_back(a.texts[i] ? a.texts[i] : "<none>");
        free(a.texts[i]);
    }
    free(a.texts);
    return out;
}

/* One connection record of the shared environment, as the connect fills it before the logon. */
struct Conn {
    ConnRecord rec = {};
    explicit Conn(EnvRecord *env)
    {
        rec.env = env;
        // Isolation 2 is read committed, for which TXN_BEGIN does nothing; TransactionControl
        // changes it to 8 to get a serializable transaction.
        rec.isolation = 2;
        DB_Serv_CopySettings(&rec);
    }
    // Cleans up after a test that ends without logoff, for example on a failed ASSERT. The user,
    // password and database pointers are not freed here: a test that sets them points them into
    // its own strings and clears them again.
    ~Conn()
    {
        if (rec.db != nullptr)
            DB_Conn_Delete(rec.db);
        ErrList_Free(&rec.errors);
        free(rec.database_name);
    }
    // Makes the object and connects it. On success the record takes the object over; on a refusal
    // the object is deleted here and rec.db stays null. own_stmt asks for the connection's own
    // statement, without which DB_Conn_ExecSQL fails.
    uint32_t logon(const char *user, const char *pw, const char *sid, const char *db, int own_stmt = 1)
    {
        DB_Conn *obj = nullptr;
        uint32_t rc = DB_Conn_New(rec.env->serv, &rec, &obj);
        if (rc != 0)
            return rc;
        rc = DB_Connect(obj, user, pw, sid, db, own_stmt);
        // RC_GENERAL_ERROR does not discard the object: it goes into the record like a successful
        // one, and the destructor deletes it later.
        if (rc != 0 && rc != RC_GENERAL_ERROR) {
            DB_Conn_Delete(obj);
            return rc;
        }
        rec.db = obj;
        return rc;
    }
    // Disconnects before deleting, and clears rec.db so that the destructor does not delete the
    // object a second time.
    void logoff()
    {
        ASSERT_NE(rec.db, nullptr);
        EXPECT_EQ(DB_Disconnect(rec.db), 0u);
        DB_Conn_Delete(rec.db);
        rec.db = nullptr;
    }
};

class Logon : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Scrubbing comes before pool_vars so that a test adds its variables to a clean set, and
        // both come before the open so that the environment and all that is made from it see the
        // same values.
        scrub_driver_variables();
        pool_vars();
        ASSERT_EQ(ORA_EnvOpen(nullptr, &env_), 0u);
        env_rec_ = ORA_CurrentEnv();
    }
    // The test body's Conn objects are destroyed before this runs, so the environment has no
    // connection of theirs left when it closes.
    void TearDown() override
    {
        EXPECT_EQ(ORA_EnvClose(env_), 0u);
        scrub_driver_variables();
    }
    // Hook for a derived fixture to set variables before the environment opens. Left empty, logons
    // are direct and the object's pool is null.
    virtual void pool_vars() {}

    // Being a fixture member, the instance exists before SetUp and outlives TearDown, so the
    // environment closes while it is still there.
    TestInstance inst_;
    uint32_t env_ = 0;
    EnvRecord *env_rec_ = nullptr;
};

TEST_F(Logon, DirectLogonReadsTheServerVersionAndRunsStatements)
{
    Conn c(env_rec_);
    ASSERT_EQ(c.logon("SCOTT", inst_.scott_pw.c_str(), "", "ORCL"), 0u) << ::testing::PrintToString(env_errors(env_));
    EXPECT_STREQ(c.rec.server_version, "11.02.0001");
    EXPECT_EQ(c.rec.server_major, 11);
    EXPECT_EQ(c.rec.server_minor, 2);
    ASSERT_NE(c.rec.database_name, nullptr);
    EXPECT_STREQ(c.rec.database_name, "ORCL");
    EXPECT_EQ(c.rec.db->pool, nullptr);
    EXPECT_EQ(DB_Conn_ExecSQL(c.rec.db, "CREATE TABLE T1 (A NUMBER)"), 0u);
    EXPECT_EQ(DB_Conn_ExecSQL(c.rec.db, "INSERT INTO T1 VALUES (1)"), 0u);
    // A failing statement leaves its error, native code 942, in the connection's own list. The
    // environment's list stays empty to the end of the test.
    EXPECT_EQ(DB_Conn_ExecSQL(c.rec.db, "SELECT * FROM NO_SUCH_TABLE"), RC_GENERAL_ERROR);
    ASSERT_NE(c.rec.errors.head, nullptr);
    EXPECT_EQ(c.rec.errors.head->native_error, 942);
    EXPECT_EQ(DB_Conn_Break(c.rec.db), 0u); /* nothing runs: nothing to break */
    c.logoff();
    EXPECT_TRUE(env_errors(env_).empty());
}

TEST_F(Logon, WrongPasswordLeavesOra01017InTheEnvironmentList)
{
    Conn c(env_rec_);
    EXPECT_EQ(c.logon("SCOTT", "not-the-password", "", "ORCL"), RC_CONNECT_REJECTED);
    EXPECT_EQ(c.rec.db, nullptr);
    EXPECT_EQ(c.rec.errors.head, nullptr); /* not the connection's list */
    std::vector<std::string> e = env_errors(env_);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0], "[Oracle Server]ORA-01017: invalid username/password; logon denied[SQLSTATE:S1000]");
    // The first read took the record away, so a second read finds nothing.
    EXPECT_TRUE(env_errors(env_).empty());
}

TEST_F(Logon, UnknownDatabaseFailsAtTheAttachWithItsRecord)
{
    Conn c(env_rec_);
    EXPECT_EQ(c.logon("SCOTT", inst_.scott_pw.c_str(), "", "NOSUCHDB"), RC_CONNECT_REJECTED);
    std::vector<std::string> e = env_errors(env_);
    ASSERT_EQ(e.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test. The number
    // after ORA- is left open.
    EXPECT_EQ(e[0].rfind("[Oracle Server]ORA-", 0), 0u) << e[0];
}

TEST_F(Logon, ConnectTextForms)
{
    const std::string pw = inst_.scott_pw;
    // Parts written into the user text win over the arguments: "SCOTT/" plus the right password
    // logs on although the argument is "wrong". Everything after the at sign is database text, so
    // a slash behind it does not start a password. The last two rows give a 200-character user and
    // a 150-character password, which have to be refused with an error record.
    const struct {
        std::string user, password, database;
        uint32_t rc;
        const char *database_name;
    } cases[] = {
        {"SCOTT@ORCL", pw, "", 0, "ORCL"},             /* database after the at sign, password argument */
        {"SCOTT/" + pw, "wrong", "ORCL", 0, "ORCL"},   /* password after the slash, database argument */
        {"SCOTT/" + pw + "@ORCL", "wrong", "", 0, "ORCL"},
        {"SCOTT@ORCL/" + pw, pw, "", RC_CONNECT_REJECTED, nullptr}, /* database "ORCL/..." */
        {"SCOTT", pw, "", 0, ""},                      /* no database text: the default database */
        {std::string(200, 'U'), pw, "ORCL", RC_CONNECT_REJECTED, nullptr},
        {"SCOTT", std::string(150, 'p'), "ORCL", RC_CONNECT_REJECTED, nullptr},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.user.substr(0, 20));
        // Keeps a copy because the logon has to split the connect text without writing into the
        // caller's string.
        const std::string user_before = k.user;
        Conn c(env_rec_);
        EXPECT_EQ(c.logon(k.user.c_str(), k.password.c_str(), "", k.database.c_str()), k.rc);
        EXPECT_EQ(k.user, user_before);
        if (k.rc == 0) {
            ASSERT_NE(c.rec.database_name, nullptr);
            EXPECT_STREQ(c.rec.database_name, k.database_name);
            c.logoff();
        } else {
            EXPECT_FALSE(env_errors(env_).empty());
        }
    }
}

// An empty sid leaves ORACLE_SID alone, so it still reads BEFORE after the first logon. A given
// one is put into the process environment and stays there after the logon has returned.
TEST_F(Logon, SidIsSetOnlyWhenGiven)
{
    env_set("ORACLE_SID", "BEFORE");
    Conn a(env_rec_);
    ASSERT_EQ(a.logon("SCOTT", inst_.scott_pw.c_str(), "", "ORCL"), 0u);
    EXPECT_STREQ(getenv("ORACLE_SID"), "BEFORE");
    Conn b(env_rec_);
    ASSERT_EQ(b.logon("SCOTT", inst_.scott_pw.c_str(), "ORCL", ""), 0u); /* attached through the SID */
    EXPECT_STREQ(getenv("ORACLE_SID"), "ORCL");
    a.logoff();
    b.logoff();
    env_set("ORACLE_SID", nullptr);
}

// ORACLE_SID belongs to the whole process, so setting it and attaching must act as one step. If
// another thread's value slipped in between, an even thread would be refused or an odd one let in,
// and the counts would no longer be 5 and 0.
TEST_F(Logon, ConnectsWithDifferentSidsAtOnceEachAttachWithTheirOwn)
{
    constexpr int N = 6, ROUNDS = 5;
    // Each thread changes only the element at its own index, so the counters need no lock; they
    // are read after the joins.
    std::vector<int> good(N, 0), refused(N, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < N; i++)
        threads.emplace_back([&, i] {
            /* no database text: the attach goes by ORACLE_SID, which even threads set to the database and
             * odd ones to a name no database has */
            const char *sid = i % 2 == 0 ? "ORCL" : "NOSUCHDB";
            for (int r = 0; r < ROUNDS; r++) {
                Conn c(env_rec_);
                uint32_t rc = c.logon("SCOTT", inst_.scott_pw.c_str(), sid, "");
                (rc == 0 ? good : refused)[i]++;
                // Drops the records of a refused logon so that they do not pile up over the
                // rounds.
                env_errors(env_);
                if (rc == 0)
                    c.logoff();
            }
        });
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < N; i++) {
        EXPECT_EQ(good[i], i % 2 == 0 ? ROUNDS : 0) << i;
        EXPECT_EQ(refused[i], i % 2 == 0 ? 0 : ROUNDS) << i;
    }
    env_set("ORACLE_SID", nullptr);
}

TEST_F(Logon, StatementCacheSizeIsBoundedAndFailoverCallbackRegistered)
{
    Conn c(env_rec_);
    // The cache size and the failover switch are set before the logon because the logon applies
    // them to the OCI handles.
    c.rec.stmt_cache_size = 300;
    c.rec.taf_enabled = 1;
    ASSERT_EQ(c.logon("SCOTT", inst_.scott_pw.c_str(), "", "ORCL"), 0u);
    ub4 size = 0;
    ASSERT_EQ(OCIAttrGet(c.rec.db->svchp, OCI_HTYPE_SVCCTX, &size, nullptr, OCI_ATTR_STMTCACHESIZE,
                         c.rec.db->err->errhp),
              OCI_SUCCESS);
    // The 300 asked for is cut to the upper bound of 256.
    EXPECT_EQ(size, 256u);
    OCIFocbkStruct fo = {};
    ASSERT_EQ(OCIAttrGet(c.rec.db->srvhp, OCI_HTYPE_SERVER, &fo, nullptr, OCI_ATTR_FOCBK, c.rec.db->err->errhp),
              OCI_SUCCESS);
    EXPECT_EQ(fo.callback_function, TAF_FailoverCallback);
    // The context registered with OCI is the connection object itself, the same pointer the direct
    // calls below pass as third argument.
    EXPECT_EQ(fo.fo_ctx, c.rec.db);
    EXPECT_EQ(c.rec.db->taf_event, 0u);
    EXPECT_EQ(TAF_FailoverCallback(c.rec.db->svchp, c.rec.db->envhp, c.rec.db, 0, OCI_FO_BEGIN), 0);
    EXPECT_EQ(c.rec.db->taf_event, OCI_FO_BEGIN);
    LogCapture log;
    // With null handles the callback still returns 0, but it logs and does not store the event:
    // taf_event keeps OCI_FO_BEGIN instead of becoming OCI_FO_END.
    EXPECT_EQ(TAF_FailoverCallback(nullptr, nullptr, c.rec.db, 0, OCI_FO_END), 0);
    EXPECT_TRUE(log.contains("Failover callback: NULL pointer received."));
    EXPECT_EQ(c.rec.db->taf_event, OCI_FO_BEGIN);
    c.logoff();
}

TEST_F(Logon, TransactionControl)
{
    Conn c(env_rec_);
    ASSERT_EQ(c.logon("SCOTT", inst_.scott_pw.c_str(), "", "ORCL"), 0u);
    DB_Conn *db = c.rec.db;
    EXPECT_EQ(DB_Conn_TransCtl(db, TXN_BEGIN), 0u); /* read committed: nothing */
    EXPECT_EQ(db->flags & DBCONN_F_SERIALIZABLE, 0);
    // Changed after the logon on purpose: the next TXN_BEGIN goes by the record's current
    // isolation.
    c.rec.isolation = 8;
    EXPECT_EQ(DB_Conn_TransCtl(db, TXN_BEGIN), 0u);
    EXPECT_NE(db->flags & DBCONN_F_SERIALIZABLE, 0);
    EXPECT_EQ(DB_Conn_TransCtl(db, TXN_BEGIN), 0u); /* already open: nothing */
    EXPECT_EQ(DB_Conn_TransCtl(db, TXN_COMMIT), 0u);
    EXPECT_EQ(db->flags & DBCONN_F_SERIALIZABLE, 0);
    // The commit has already closed the transaction; a rollback with none open succeeds as well.
    EXPECT_EQ(DB_Conn_TransCtl(db, TXN_ROLLBACK), 0u);
    EXPECT_EQ(DB_Conn_TransCtl(db, TXN_AUTOCOMMIT_ON), 0u);
    TpContext ctx = {};
    db_SetGlobalTxn(&c.rec, 1); /* no worker context: never inside a global transaction */
    EXPECT_EQ(db_InGlobalTxn(&c.rec), 0u);
    c.rec.worker = &ctx;
    db_SetGlobalTxn(&c.rec, 1);
    // Inside a global transaction the connection may neither open nor end a transaction of its
    // own, so each of the three is refused with an error record.
    for (uint32_t op : {TXN_BEGIN, TXN_COMMIT, TXN_ROLLBACK}) {
        EXPECT_EQ(DB_Conn_TransCtl(db, op), RC_TRANSACTION_STATE);
        ASSERT_NE(c.rec.errors.head, nullptr);
        EXPECT_STREQ(c.rec.errors.head->sqlstate, "25S01");
    }
    db_SetGlobalTxn(&c.rec, 0);
    // ctx is declared after c and is destroyed first, so the record must let go of it before
    // Conn's destructor runs.
    c.rec.worker = nullptr;
    c.logoff();
}

TEST_F(Logon, DisconnectTwiceFailsTheSecondTimeAndXaIsNotAvailable)
{
    Conn c(env_rec_);
    ASSERT_EQ(c.logon("SCOTT", inst_.scott_pw.c_str(), "", "ORCL"), 0u);
    EXPECT_EQ(DB_Disconnect(c.rec.db), 0u);
    // The first disconnect clears the service context, and the second call fails. The object
    // itself stays in the record and is deleted by Conn's destructor.
    EXPECT_EQ(c.rec.db->svchp, nullptr);
    EXPECT_EQ(DB_Disconnect(c.rec.db), RC_GENERAL_ERROR);
    DB_Conn *xa = nullptr;
    EXPECT_EQ(DB_ConnXA_New(env_rec_->serv, &c.rec, "", &xa), RC_GENERAL_ERROR);
    EXPECT_EQ(xa, nullptr);
}

TEST_F(Logon, ReconnectLogsOnAgainWithTheRecordsTexts)
{
    Conn c(env_rec_);
    std::string user = "SCOTT", db = "ORCL";
    // The record borrows these pointers from the strings, because DB_Reconnect takes the logon
    // texts from the record and not from arguments.
    c.rec.user = user.data();
    c.rec.password = inst_.scott_pw.data();
    c.rec.database = db.data();
    ASSERT_EQ(c.logon(c.rec.user, c.rec.password, "", c.rec.database), 0u);
    TpContext ctx = {};
    c.rec.worker = &ctx;
    // Marks a global transaction as open so that the check below shows the reconnect clearing the
    // mark.
    db_SetGlobalTxn(&c.rec, 1);
    // With 1 a new logon follows and rec.db has to be read afresh; with 0, as further down, no
    // logon is made and rec.db stays null.
    EXPECT_EQ(DB_Reconnect(&c.rec, 1), 0u);
    ASSERT_NE(c.rec.db, nullptr);
    EXPECT_EQ(db_InGlobalTxn(&c.rec), 0u);
    EXPECT_EQ(c.rec.autocommit, 1u);
    EXPECT_EQ(DB_Conn_ExecSQL(c.rec.db, "SELECT 1 FROM DUAL"), RC_GENERAL_ERROR); /* no own statement */
    c.logoff();
    EXPECT_EQ(DB_Reconnect(&c.rec, 0), 0u);
    EXPECT_EQ(c.rec.db, nullptr);
    c.rec.worker = nullptr;
    // The strings are destroyed before c, so the borrowed pointers are cleared first.
    c.rec.user = c.rec.password = c.rec.database = nullptr;
}

// All threads report into one environment, yet each must read back exactly its own record:
// ORA-01017 for even threads, another error for odd ones. A mixed-up list would show as zero or
// two texts, or as the wrong kind.
TEST_F(Logon, ConcurrentFailingLogonsEachGetOnlyTheirOwnRecords)
{
    constexpr int N = 6, ROUNDS = 4;
    // Indexed by thread, then round, then text. Each thread appends only to its own element, which
    // is why no lock is needed.
    std::vector<std::vector<std::vector<std::string>>> seen(N);
    std::vector<std::thread> threads;
    for (int i = 0; i < N; i++)
        threads.emplace_back([&, i] {
            for (int r = 0; r < ROUNDS; r++) {
                Conn c(env_rec_);
                /* even threads give a wrong password, odd ones an unknown database */
                uint32_t rc = i % 2 == 0 ? c.logon("SCOTT", "wrong", "", "ORCL")
                                         : c.logon("SCOTT", inst_.scott_pw.c_str(), "", "NOSUCHDB");
                // A round with any other return code is not stored, so it shows up below as a
                // count short of 4.
                if (rc == RC_CONNECT_REJECTED)
                    seen[i].push_back(env_errors(env_));
            }
        });
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < N; i++) {
        ASSERT_EQ(seen[i].size(), size_t(ROUNDS)) << i;
        for (const auto &texts : seen[i]) {
            ASSERT_EQ(texts.size(), 1u) << i;
            bool password = texts[0].find("ORA-01017") != std::string::npos;
            EXPECT_EQ(password, i % 2 == 0) << texts[0];
        }
    }
}

TEST_F(Logon, PasswordsNeverReachTheLog)
{
    LogCapture log;
    const std::string pw = inst_.scott_pw;
    {
        // The inner block destroys all three connections before the log is read, so lines written
        // during their clean-up are searched too.
        Conn a(env_rec_);
        ASSERT_EQ(a.logon(("SCOTT/" + pw + "@ORCL").c_str(), "", "", ""), 0u);
        a.rec.stmt_cache_size = 0;
        a.logoff();
        Conn b(env_rec_);
        EXPECT_EQ(b.logon("SCOTT", "Secret-Wrong-Pw", "", "ORCL"), RC_CONNECT_REJECTED);
        Conn p(env_rec_);
        // Pool sizes in the record turn pooling on for this logon alone. The password then goes
        // through pool creation, whose failure is logged, a separate path on which it could be
        // printed.
        p.rec.pool_min = 1;
        p.rec.pool_max = 2;
        p.rec.pool_incr = 1;
        EXPECT_EQ(p.logon("SCOTT", "Pooled-Wrong-Pw", "", "ORCL"), RC_CONNECT_REJECTED);
        EXPECT_TRUE(log.contains("OciConnPool_Create: OCIConnectionPoolCreate failed."));
    }
    env_errors(env_);
    // An empty log would let the loop below succeed without checking anything.
    ASSERT_FALSE(log.lines().empty());
    for (const std::string &line : log.lines()) {
        EXPECT_EQ(line.find(pw), std::string::npos) << line;
        EXPECT_EQ(line.find("Secret-Wrong-Pw"), std::string::npos) << line;
        EXPECT_EQ(line.find("Pooled-Wrong-Pw"), std::string::npos) << line;
    }
}

/* ---- pooled logons ---- */

class PooledLogon : public Logon {
protected:
    // Runs from SetUp after the scrub and before the environment opens; TearDown scrubs the
    // variables again.
    void pool_vars() override
    {
        setenv("OCI_CONNPOOL_MIN", "1", 1);
        setenv("OCI_CONNPOOL_MAX", "4", 1);
    }
};

TEST_F(PooledLogon, LogonsToOneDatabaseTextShareOnePool)
{
    Conn scott(env_rec_), bob(env_rec_), other(env_rec_);
    ASSERT_EQ(scott.logon("SCOTT", inst_.scott_pw.c_str(), "", "ORCL"), 0u);
    ASSERT_EQ(bob.logon("BOB", inst_.bob_pw.c_str(), "", "ORCL"), 0u);
    ASSERT_NE(scott.rec.db->pool, nullptr);
    EXPECT_EQ(scott.rec.db->pool, bob.rec.db->pool);
    EXPECT_EQ(scott.rec.db->pool->users, 2u);
    EXPECT_STREQ(scott.rec.server_version, "11.02.0001");
    // Pools are matched by the database text, not by the database reached: "" and "ORCL" get
    // separate pools.
    ASSERT_EQ(other.logon("SCOTT", inst_.scott_pw.c_str(), "", ""), 0u); /* another text: another pool */
    EXPECT_NE(other.rec.db->pool, scott.rec.db->pool);
    EXPECT_EQ(DB_Conn_ExecSQL(bob.rec.db, "CREATE TABLE B1 (A NUMBER)"), 0u);

    /* a wrong password through an existing pool: the session begin refuses it */
    Conn wrong(env_rec_);
    EXPECT_EQ(wrong.logon("BOB", "wrong", "", "ORCL"), RC_CONNECT_REJECTED);
    std::vector<std::string> e = env_errors(env_);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_NE(e[0].find("ORA-01017"), std::string::npos);
    EXPECT_EQ(scott.rec.db->pool->users, 2u); /* the refused logon's reference went with its object */

    scott.logoff();
    // One of the two users has left, so the pool must still be listed.
    EXPECT_NE(ociConnPoolList_Find(&env_rec_->serv->pools, "ORCL", nullptr, nullptr), nullptr);
    bob.logoff(); /* linger 0: the last user destroys the pool at once */
    EXPECT_EQ(ociConnPoolList_Find(&env_rec_->serv->pools, "ORCL", nullptr, nullptr), nullptr);
    other.logoff();
}

// Unlike a wrong password on an existing pool, here the first logon has to create the pool with
// it. Creation fails, and no half-made pool may stay in the list.
TEST_F(PooledLogon, PoolThatCannotBeCreatedRefusesTheLogon)
{
    Conn c(env_rec_);
    LogCapture log;
    EXPECT_EQ(c.logon("SCOTT", "wrong", "", "ORCL"), RC_CONNECT_REJECTED);
    EXPECT_TRUE(env_errors(env_).empty()); /* pool creation errors go to the log only */
    EXPECT_TRUE(log.contains("ORA-01017"));
    EXPECT_EQ(ociConnPoolList_Find(&env_rec_->serv->pools, "ORCL", nullptr, nullptr), nullptr);
}

TEST_F(PooledLogon, NoWaitPoolGetsItsAttribute)
{
    // Each round needs a pool of its own: the logoff at the end destroys the pool at once, so the
    // second round creates one with its own wait setting instead of finding the first.
    for (uint32_t wait : {0u, 1u}) {
        Conn c(env_rec_);
        c.rec.pool_wait = wait;
        ASSERT_EQ(c.logon("SCOTT", inst_.scott_pw.c_str(), "", "ORCL"), 0u);
        // 9 is neither expected value, so a call that wrote nothing would be noticed.
        ub1 nowait = 9;
        ASSERT_EQ(OCIAttrGet(c.rec.db->pool->poolhp, OCI_HTYPE_CPOOL, &nowait, nullptr, OCI_ATTR_CONN_NOWAIT,
                             c.rec.db->err->errhp),
                  OCI_SUCCESS);
        EXPECT_EQ(nowait, wait == 0 ? 1 : 0);
        c.logoff();
    }
}

TEST_F(PooledLogon, LingeringReleasersNeverTouchAPoolAnotherDestroyed)
{
    Conn a(env_rec_), b(env_rec_);
    a.rec.pool_linger = b.rec.pool_linger = 1;
    ASSERT_EQ(a.logon("SCOTT", inst_.scott_pw.c_str(), "", "ORCL"), 0u);
    ASSERT_EQ(b.logon("BOB", inst_.bob_pw.c_str(), "", "ORCL"), 0u);
    // Both sessions end first, so the threads below do nothing but delete the objects and give up
    // their pool references at about the same time.
    EXPECT_EQ(DB_Disconnect(a.rec.db), 0u);
    EXPECT_EQ(DB_Disconnect(b.rec.db), 0u);
    // Both releasers may wait out the linger time together. Whichever destroys the pool, the other
    // must notice that it is gone instead of using its old pointer.
    std::thread ta([&] { DB_Conn_Delete(a.rec.db); a.rec.db = nullptr; });
    std::thread tb([&] { DB_Conn_Delete(b.rec.db); b.rec.db = nullptr; });
    ta.join();
    tb.join();
    EXPECT_EQ(ociConnPoolList_Find(&env_rec_->serv->pools, "ORCL", nullptr, nullptr), nullptr);
}

TEST_F(PooledLogon, DeletingTheServiceDestroysPoolsThatStillHaveUsers)
{
    Conn c(env_rec_);
    ASSERT_EQ(c.logon("SCOTT", inst_.scott_pw.c_str(), "", "ORCL"), 0u);
    c.logoff();
    // A second service on the same environment has its own pools, so deleting it leaves the
    // environment's service intact for TearDown.
    DB_Serv *serv = nullptr;
    ASSERT_EQ(DB_Serv_New(env_rec_, &serv), 0u);
    Conn d(env_rec_);
    DB_Conn *obj = nullptr;
    ASSERT_EQ(DB_Conn_New(serv, &d.rec, &obj), 0u);
    ASSERT_EQ(DB_Connect(obj, "SCOTT", inst_.scott_pw.c_str(), "", "ORCL", 0), 0u);
    EXPECT_EQ(DB_Disconnect(obj), 0u);
    // Were the pointer kept, deleting the connection would release a reference in a pool that no
    // longer exists.
    obj->pool = nullptr; /* the service goes first and takes the pool with it */
    DB_Serv_Delete(serv);
    DB_Conn_Delete(obj);
}

} // namespace
