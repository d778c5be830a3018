/* The driver's XA slots on the stand-in: the open string, refusals before anything is called, and a global
 * transaction from open to commit with the local session swapped out and back. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "curs_support.h"
#include "drv_support.h"
#include "drv_ora8/db-conn.h"
#include "drv_ora8/db-curs.h"
#include "drv_ora8/db-exec.h"
#include "drv_ora8/db-private.h"
#include "drv_ora8/o-conn.h"
#include "drv_ora8/o-env.h"
#include "drv_ora8/o-xa.h"
#include "ocisqlite/xa.h"
#include "records/agentopt.h"
#include "records/tpctx.h"

namespace {

// The expected text is put together from a fixed head, the credentials, the clause that
// XA_DbClause makes for the same record, and the case's tail, so a change in the order of the
// fields shows up here.
TEST(XaOpenString, BuiltFromTheConnectionsTexts)
{
    // A password inside the user text wins over the separate one: "scott/tiger@orcl" with password
    // "x" still gives P/scott/tiger. Its "@orcl" likewise wins over database "other" and moves to
    // SQLNET. An empty or null database adds no SQLNET field, and info gets a leading "+" when it
    // has none.
    struct Case {
        const char *user, *password, *database, *info, *tail;
    } cases[] = {
        {"scott/tiger@orcl", "x", "other", "", "+SQLNET=orcl"},
        {"scott", "tiger", "orcl", "", "+SQLNET=orcl"},
        {"scott", "tiger", "", "", ""},
        {"scott/tiger", "x", nullptr, "+LogDir=/tmp", "+LogDir=/tmp"},
        {"scott/tiger", "x", nullptr, "Loose_Coupling=true", "+Loose_Coupling=true"},
    };
    for (const Case &c : cases) {
        ConnRecord r = {};
        // A writable copy, because the record holds plain char pointers; it also lets the loop
        // compare the text afterwards.
        std::string user = c.user;
        r.user = user.data();
        r.password = const_cast<char *>(c.password);
        r.database_name = const_cast<char *>(c.database);
        std::string s;
        XA_OpenString(&r, c.info, &s);
        char clause[XA_DBNAME_MAX + 4];
        XA_DbClause(&r, clause);
        EXPECT_EQ(s, std::string("ORACLE_XA+Threads=true+SesTm=60+Acc=P/scott/tiger") + clause + c.tail) << c.user;
        EXPECT_EQ(user, c.user); /* the user text is unchanged */
    }
    ConnRecord r = {};
    char name[XA_DBNAME_MAX];
    // The name comes from the record's address, so two connections open at the same time have
    // different names.
    XA_DbName(&r, name);
    char expect[XA_DBNAME_MAX];
    snprintf(expect, sizeof expect, "DB%p", static_cast<void *>(&r));
    EXPECT_STREQ(name, expect);
}

class XaDriver : public ::testing::Test {
protected:
    TestInstance inst;
    uint32_t env = 0;
    // Each test hangs this on the connection record itself, since connect() does not; being a
    // fixture member, it outlives the connection.
    TpContext ctx = {}; /* what the worker-thread layer gives the connection at its XA open */
    void SetUp() override
    {
        AgentOpts = AgentOptions{};
        inst.run("SCOTT", "CREATE TABLE T (N NUMBER(5))");
        EnvOpenArgs args{};
        ASSERT_EQ(RC_OK, ORA_EnvOpen(&args, &env));
    }
    void TearDown() override { EXPECT_EQ(RC_OK, ORA_EnvClose(env)); }
    uint32_t connect()
    {
        ConnectInfo info = scott_connect_info(inst.scott_pw);
        uint32_t conn = 0;
        // EXPECT and not ASSERT: gtest's fatal assertions need a function that returns void.
        EXPECT_EQ(RC_OK, ORA_Connect(env, &info, &conn));
        return conn;
    }
    ConnRecord *rec(uint32_t conn) { return static_cast<ConnRecord *>(HT_Lookup(&ConnMap, conn)); }
    uint32_t exec(uint32_t conn, const std::string &sql, uint16_t kind = REQ_KIND_DML)
    {
        return run_on_conn(rec(conn), sql, kind);
    }
    // Rows of T joined by "|", such as "1|2", or "" when nothing is committed.
    std::string committed()
    {
        return committed_rows_of_t(inst);
    }
    // The data holds the global part followed directly by the one-byte branch part: "g1" gives the
    // bytes g, 1, b with lengths 2 and 1. Equal texts give equal ids, so a test can rebuild an id
    // from its text.
    static XID xid(const char *g)
    {
        XID x = {};
        x.formatID = 7;
        x.gtrid_length = static_cast<int32_t>(strlen(g));
        x.bqual_length = 1;
        memcpy(x.data, g, strlen(g));
        x.data[strlen(g)] = 'b';
        return x;
    }
};

TEST_F(XaDriver, RefusedBeforeAnythingIsCalled)
{
    EXPECT_EQ(ORA_XaOpen(0xBBBB0999u, 0, "", 0, 0), -5);
    EXPECT_EQ(ORA_XaClose(0xBBBB0999u, "", 0, 0), -5);
    uint32_t conn = connect();
    ConnRecord *r = rec(conn);
    r->worker = &ctx;
    std::string s;
    XA_OpenString(r, "", &s);
    // One "+" is added because this text has none, so the length is s.size() + 1 + the filler,
    // exactly XA_STRING_MAX. If s had 100 characters, the filler would have 155.
    std::string info(XA_STRING_MAX - s.size() - 1, 'x'); /* with its "+": 256 characters */
    DB_Conn *before = r->db;
    EXPECT_EQ(ORA_XaOpen(conn, 0, info.c_str(), 0, 0), -5);
    EXPECT_EQ(r->db, before); /* still the local session */
    char name[XA_DBNAME_MAX];
    XA_DbName(r, name);
    EXPECT_EQ(xaoSvcCtx(name), nullptr); /* nothing was opened */
    r->worker = nullptr;
    EXPECT_EQ(RC_OK, ORA_Disconnect(conn));
}

/* Texts that would add fields of their own to the open or close string are refused before anything is
 * called: a "+" in the password (here one naming another session), a DB= field in xa_info; the close of one
 * connection never reaches another connection's session. */
TEST_F(XaDriver, TextsNamingAnotherSessionAreRefused)
{
    uint32_t conn = connect(), other = connect();
    ConnRecord *r = rec(conn);
    r->worker = &ctx;
    TpContext other_ctx = {};
    rec(other)->worker = &other_ctx;
    // The other session must exist first, so that the texts below name something real and the
    // refused close has a session it could have hit.
    ASSERT_EQ(ORA_XaOpen(other, 0, "", 0, 0), 0);
    char other_name[XA_DBNAME_MAX], name[XA_DBNAME_MAX];
    XA_DbName(rec(other), other_name);
    XA_DbName(r, name);

    char *kept = r->password;
    std::string pw = std::string(kept) + "+DB=" + other_name;
    r->password = pw.data();
    EXPECT_EQ(ORA_XaOpen(conn, 0, "", 0, 0), -5);
    // The record must get its own password back before the local string goes away and before the
    // later open that has to succeed.
    r->password = kept;
    // The field is found at the start without a "+", after another field in lower case with blanks
    // around the name, and with an empty value.
    for (const char *info : {"DB=x", "+Loose=1+db = x", "+DB="}) {
        EXPECT_EQ(ORA_XaOpen(conn, 0, info, 0, 0), -5) << info;
    }
    EXPECT_EQ(xaoSvcCtx(name), nullptr); /* nothing was opened */
    // The whole field name counts: DBX is not DB, so this text passes, and the earlier refusals
    // have not spoilt the connection.
    EXPECT_EQ(ORA_XaOpen(conn, 0, "+DBX=1", 0, 0), 0);
    ASSERT_NE(xaoSvcCtx(name), nullptr);

    std::string close = std::string("DB=") + other_name;
    EXPECT_EQ(ORA_XaClose(conn, close.c_str(), 0, 0), -5);
    EXPECT_NE(xaoSvcCtx(other_name), nullptr); /* the other connection's session stays */
    EXPECT_EQ(ORA_XaClose(conn, "", 0, 0), 0);
    EXPECT_EQ(ORA_XaClose(other, "", 0, 0), 0);
    r->worker = nullptr;
    rec(other)->worker = nullptr;
    EXPECT_EQ(RC_OK, ORA_Disconnect(conn));
    EXPECT_EQ(RC_OK, ORA_Disconnect(other));
}

TEST_F(XaDriver, GlobalTransactionFromOpenToCommit)
{
    uint32_t conn = connect();
    ConnRecord *r = rec(conn);
    r->worker = &ctx;
    ASSERT_EQ(ORA_XaOpen(conn, 0, "", 0, 0), 0);
    // A successful open does two things that close must undo: it marks the worker's context as
    // global and puts an XA session in r->db.
    EXPECT_EQ(tp_in_global_txn(&ctx), 1u);
    EXPECT_EQ(r->db->xa_session, 1u);

    XID x = xid("g1");
    ASSERT_EQ(ORA_XaStart(conn, &x, 0, TMNOFLAGS), 0);
    ASSERT_EQ(exec(conn, "INSERT INTO T VALUES (1)"), RC_OK);
    // The refused commit leaves the branch intact, as the end and prepare that follow still
    // succeed.
    EXPECT_EQ(ORA_Commit(conn), RC_TRANSACTION_STATE); /* local control inside: 124 */
    ASSERT_EQ(ORA_XaEnd(conn, &x, 0, TMSUCCESS), 0);
    ASSERT_EQ(ORA_XaPrepare(conn, &x, 0, TMNOFLAGS), 0);
    EXPECT_EQ(committed(), "");
    XID found[2] = {};
    // Both scan flags together start and finish the scan in one call; the result is the number of
    // ids found.
    EXPECT_EQ(ORA_XaRecover(conn, found, 2, 0, TMSTARTRSCAN | TMENDRSCAN), 1);
    // Compares the three four-byte fields, 12 bytes, and the 3 data bytes "g1b"; the unused rest
    // of the data is left out.
    EXPECT_EQ(memcmp(&found[0], &x, 12 + 3), 0);
    ASSERT_EQ(ORA_XaCommit(conn, &x, 0, TMNOFLAGS), 0);
    EXPECT_EQ(committed(), "1");

    XID ro = xid("ro");
    ASSERT_EQ(ORA_XaStart(conn, &ro, 0, TMNOFLAGS), 0);
    ASSERT_EQ(exec(conn, "SELECT N FROM T", REQ_KIND_SELECT), RC_OK);
    ASSERT_EQ(ORA_XaEnd(conn, &ro, 0, TMSUCCESS), 0);
    // A branch that changed nothing is finished by its prepare, which is why the commit after it
    // no longer finds the id.
    EXPECT_EQ(ORA_XaPrepare(conn, &ro, 0, TMNOFLAGS), XA_RDONLY);
    EXPECT_EQ(ORA_XaCommit(conn, &ro, 0, TMNOFLAGS), XAER_NOTA); /* library codes pass unchanged */

    /* close logs the connection on locally again */
    ASSERT_EQ(ORA_XaClose(conn, "", 0, 0), 0);
    EXPECT_EQ(tp_in_global_txn(&ctx), 0u);
    ASSERT_NE(r->db, nullptr);
    EXPECT_EQ(r->db->xa_session, 0u);
    ASSERT_EQ(exec(conn, "INSERT INTO T VALUES (2)"), RC_OK);
    // Row 2 is visible without a commit call, so local work is committed by itself again after the
    // close.
    EXPECT_EQ(committed(), "1|2");
    r->worker = nullptr;
    EXPECT_EQ(RC_OK, ORA_Disconnect(conn));
}

TEST_F(XaDriver, DisconnectInsideDropsTheXaSession)
{
    uint32_t conn = connect();
    ConnRecord *r = rec(conn);
    r->worker = &ctx;
    ASSERT_EQ(ORA_XaOpen(conn, 0, "", 0, 0), 0);
    XID x = xid("d1");
    ASSERT_EQ(ORA_XaStart(conn, &x, 0, TMNOFLAGS), 0);
    ASSERT_EQ(exec(conn, "INSERT INTO T VALUES (5)"), RC_OK);
    ASSERT_EQ(ORA_XaEnd(conn, &x, 0, TMSUCCESS), 0);
    // The worker context stays attached here, unlike in the other tests, because the disconnect
    // itself has to clear its global mark.
    EXPECT_EQ(RC_OK, ORA_Disconnect(conn));
    EXPECT_EQ(tp_in_global_txn(&ctx), 0u);
    EXPECT_EQ(committed(), "");
    XID y = xid("d1");
    // The connection handle is gone, so the library's own switch is called. The result 0 shows
    // that the ended but unprepared branch outlived the disconnect; it is rolled back before its
    // session is closed.
    EXPECT_EQ(xaosw.xa_rollback_entry(reinterpret_cast<xid_t *>(&y), 0, TMNOFLAGS), 0);
    /* the XA library keeps its session until its close */
    std::string close = "+DB=";
    char name[XA_DBNAME_MAX];
    XA_DbName(r, name);
    close += name;
    EXPECT_EQ(xaosw.xa_close_entry(close.data(), 0, TMNOFLAGS), 0);
}

} // namespace
