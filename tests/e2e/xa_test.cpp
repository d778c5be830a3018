/* XA transactions over the wire: the real agent started by the broker program on a demo instance, driven
 * through procedures 56 to 65 by a client as a transaction manager drives them. A global transaction from
 * open (with a worker thread) to commit, with another session that does not see the prepared row and finds
 * it once committed; a read-only branch; local transaction control refused inside; refusals that call
 * nothing; a failed session swap; disconnect inside a global transaction; and the recovery array's bounds. */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "records/xdr_types.h"
#include "rpc/xdr_msg.h"
#include "session_support.h"
#include "testclient/testclient.h"
#include "util/rescode.h"

namespace e2e {
namespace {

const Transport kTcp = {"TcpClear", "tcp", TC_KIND_TCP, 0, false, ""};

enum : uint32_t {
    P_SAVEPOINT = 51,
    P_XACLOSE = 56,
    P_XACOMMIT = 57,
    P_XAEND = 59,
    P_XAFORGET = 60,
    P_XAOPEN = 61,
    P_XAPREPARE = 62,
    P_XARECOVER = 63,
    P_XAROLLBACK = 64,
    P_XASTART = 65,
};

/* The XA interface's flags and codes the tests use. */
constexpr int32_t TMNOFLAGS = 0, TMSUCCESS = 0x04000000, TMSTARTRSCAN = 0x01000000, TMENDRSCAN = 0x00800000,
                  TMONEPHASE = 0x40000000;
constexpr int32_t XA_OK = 0, XA_RDONLY = 3, XAER_RMERR = -3, XAER_NOTA = -4, XAER_INVAL = -5, XAER_PROTO = -6;

const char *kCount = "SELECT COUNT(*) FROM STAFF";
const char *kInsert = "INSERT INTO STAFF (ID, NAME, DEPTNO) VALUES (?, ?, 10)";

XID make_xid(const std::string &gtrid, const std::string &bqual = "b")
{
    XID x = {};
    x.formatID = 0x4252;
    x.gtrid_length = static_cast<int32_t>(gtrid.size());
    x.bqual_length = static_cast<int32_t>(bqual.size());
    memcpy(x.data, gtrid.data(), gtrid.size());
    memcpy(x.data + gtrid.size(), bqual.data(), bqual.size());
    return x;
}

bool same_xid(const XID &a, const XID &b)
{
    return a.formatID == b.formatID && a.gtrid_length == b.gtrid_length && a.bqual_length == b.bqual_length &&
           memcmp(a.data, b.data, static_cast<size_t>(a.gtrid_length + a.bqual_length)) == 0;
}

/* The XA procedures of one client; each answers the XA code of the reply. */
int32_t xa_open(Client &k, uint32_t conn, uint32_t worker, const std::string &info)
{
    XaOpenArgs a = {conn, worker, const_cast<char *>(info.c_str()), 0, TMNOFLAGS};
    int32_t r = 999;
    EXPECT_EQ(TC_OK, tc_call(k.c, P_XAOPEN, reinterpret_cast<xdrproc_t>(xdr_XaOpenArgs), &a,
                             reinterpret_cast<xdrproc_t>(xdr_Int32), &r))
        << k.c->err;
    return r;
}

int32_t xa_close(Client &k, uint32_t conn)
{
    XaCloseArgs a = {conn, const_cast<char *>(""), 0, TMNOFLAGS};
    int32_t r = 999;
    EXPECT_EQ(TC_OK, tc_call(k.c, P_XACLOSE, reinterpret_cast<xdrproc_t>(xdr_XaCloseArgs), &a,
                             reinterpret_cast<xdrproc_t>(xdr_Int32), &r))
        << k.c->err;
    return r;
}

int32_t xa_xid(Client &k, uint32_t proc, uint32_t conn, const XID &xid, int32_t flags)
{
    XID x = xid;
    XaXidArgs a = {conn, &x, 0, flags};
    int32_t r = 999;
    EXPECT_EQ(TC_OK, tc_call(k.c, proc, reinterpret_cast<xdrproc_t>(xdr_XaXidArgs), &a,
                             reinterpret_cast<xdrproc_t>(xdr_Int32), &r))
        << k.c->err;
    return r;
}

/* One recovery call asking for count XIDs; the code, with the XIDs received in *out. */
int32_t xa_recover(Client &k, uint32_t conn, int32_t count, std::vector<XID> *out,
                   int32_t flags = TMSTARTRSCAN | TMENDRSCAN)
{
    XaRecoverArgs a = {conn, count, 0, flags};
    XaRecoverResult r = {999, 0, nullptr};
    EXPECT_EQ(TC_OK, tc_call(k.c, P_XARECOVER, reinterpret_cast<xdrproc_t>(xdr_XaRecoverArgs), &a,
                             reinterpret_cast<xdrproc_t>(xdr_XaRecoverResult), &r))
        << k.c->err;
    out->assign(r.xids, r.xids + r.count);
    int32_t code = r.xa;
    tc_free_result(reinterpret_cast<xdrproc_t>(xdr_XaRecoverResult), &r);
    return code;
}

uint32_t savepoint(Client &k, const char *name)
{
    SavepointArgs a = {k.conn, 0, const_cast<char *>(name)};
    uint32_t rc = 999;
    EXPECT_EQ(TC_OK, tc_call(k.c, P_SAVEPOINT, reinterpret_cast<xdrproc_t>(xdr_SavepointArgs), &a,
                             reinterpret_cast<xdrproc_t>(xdr_RetCode), &rc))
        << k.c->err;
    return rc;
}

/* Inserts one row of STAFF with the client's cursor. */
void insert_row(Client &k, int32_t id, const char *name)
{
    EXPECT_EQ(RC_OK, k.handle_call(P_FREE, k.run(kInsert, params({id}, {name}))));
}

/* Each test has an agent of its own: a branch left open holds its database's write lock. */
class XaOverTheWire : public ::testing::Test {
protected:
    DemoAgent agent;

    void SetUp() override { ASSERT_TRUE(agent.start("tcp")) << agent.broker.out << agent.broker.err; }
    std::unique_ptr<Client> session()
    {
        std::unique_ptr<Client> k = agent.client(kTcp);
        EXPECT_NE(nullptr, k->c);
        if (k->c != nullptr)
            k->open("DEMO", agent.demo_pw);
        return k;
    }
};

TEST_F(XaOverTheWire, GlobalTransactionOnItsWorkerFromOpenToCommit)
{
    std::unique_ptr<Client> tm = session(), other = session();
    ASSERT_NE(nullptr, tm->c);
    ASSERT_NE(nullptr, other->c);
    EXPECT_EQ("5", other->query(kCount));

    ASSERT_EQ(XA_OK, xa_open(*tm, tm->conn, 1, ""));
    const XID x = make_xid("gtrid-1");
    ASSERT_EQ(XA_OK, xa_xid(*tm, P_XASTART, tm->conn, x, TMNOFLAGS));
    insert_row(*tm, 6, "FOX");
    EXPECT_EQ("6", tm->query(kCount)); /* the branch sees its own row */

    /* local transaction control is refused inside the global transaction */
    for (uint32_t proc : {P_COMMIT, P_ROLLBACK}) {
        EXPECT_EQ(RC_TRANSACTION_STATE, tm->handle_call(proc, tm->conn)) << proc;
        EXPECT_NE(std::string::npos, tm->errors(tm->conn).find("[SQLSTATE:25S01]")) << proc;
    }
    EXPECT_EQ(RC_TRANSACTION_STATE, savepoint(*tm, "SP1"));
    EXPECT_NE(std::string::npos, tm->errors(tm->conn).find("[SQLSTATE:25S01]"));

    ASSERT_EQ(XA_OK, xa_xid(*tm, P_XAEND, tm->conn, x, TMSUCCESS));
    ASSERT_EQ(XA_OK, xa_xid(*tm, P_XAPREPARE, tm->conn, x, TMNOFLAGS));
    EXPECT_EQ("5", other->query(kCount)); /* prepared, not committed */
    EXPECT_EQ("", other->query("SELECT NAME FROM STAFF WHERE ID = 6"));

    std::vector<XID> found;
    ASSERT_EQ(1, xa_recover(*tm, tm->conn, 10, &found));
    ASSERT_EQ(1u, found.size());
    EXPECT_TRUE(same_xid(x, found[0]));

    ASSERT_EQ(XA_OK, xa_xid(*tm, P_XACOMMIT, tm->conn, x, TMNOFLAGS));
    EXPECT_EQ("6,FOX", other->query("SELECT ID, NAME FROM STAFF WHERE ID = 6"));
    EXPECT_EQ(0, xa_recover(*tm, tm->conn, 10, &found));
    EXPECT_TRUE(found.empty());
    /* the XA library's own codes pass unchanged: the branch is gone */
    EXPECT_EQ(XAER_NOTA, xa_xid(*tm, P_XACOMMIT, tm->conn, x, TMNOFLAGS));

    /* a branch that only reads prepares as read-only and is then forgotten */
    const XID ro = make_xid("gtrid-ro");
    ASSERT_EQ(XA_OK, xa_xid(*tm, P_XASTART, tm->conn, ro, TMNOFLAGS));
    EXPECT_EQ("6", tm->query(kCount));
    ASSERT_EQ(XA_OK, xa_xid(*tm, P_XAEND, tm->conn, ro, TMSUCCESS));
    EXPECT_EQ(XA_RDONLY, xa_xid(*tm, P_XAPREPARE, tm->conn, ro, TMNOFLAGS));
    EXPECT_EQ(XAER_NOTA, xa_xid(*tm, P_XAROLLBACK, tm->conn, ro, TMNOFLAGS));
    EXPECT_EQ(XAER_NOTA, xa_xid(*tm, P_XAFORGET, tm->conn, ro, TMNOFLAGS));

    /* a branch not prepared commits in one phase only */
    const XID one = make_xid("gtrid-one");
    ASSERT_EQ(XA_OK, xa_xid(*tm, P_XASTART, tm->conn, one, TMNOFLAGS));
    insert_row(*tm, 7, "GRANT");
    ASSERT_EQ(XA_OK, xa_xid(*tm, P_XAEND, tm->conn, one, TMSUCCESS));
    EXPECT_EQ(XAER_PROTO, xa_xid(*tm, P_XACOMMIT, tm->conn, one, TMNOFLAGS));
    EXPECT_EQ(XA_OK, xa_xid(*tm, P_XACOMMIT, tm->conn, one, TMONEPHASE));
    EXPECT_EQ("7", other->query(kCount));

    /* close logs the connection on locally again: its own commit works and others see it */
    ASSERT_EQ(XA_OK, xa_close(*tm, tm->conn));
    ASSERT_EQ(RC_OK, tm->autocommit(0));
    insert_row(*tm, 8, "HILL");
    EXPECT_EQ("7", other->query(kCount));
    EXPECT_EQ(RC_OK, tm->handle_call(P_COMMIT, tm->conn));
    EXPECT_EQ("8", other->query(kCount));
    tm->close();
    other->close();
    /* the open string carried the password: no log line does */
    EXPECT_EQ(std::string::npos, agent.log().find(agent.demo_pw));
}

/* A branch prepared by one session is listed by another session's recovery and committed from there, after
 * the preparing session closed its XA use; the same without a worker thread. */
TEST_F(XaOverTheWire, PreparedBranchOutlivesItsSession)
{
    std::unique_ptr<Client> a = session(), b = session();
    ASSERT_NE(nullptr, a->c);
    ASSERT_NE(nullptr, b->c);
    ASSERT_EQ(XA_OK, xa_open(*a, a->conn, 0, ""));
    const XID x = make_xid("gtrid-2", "branch");
    ASSERT_EQ(XA_OK, xa_xid(*a, P_XASTART, a->conn, x, TMNOFLAGS));
    insert_row(*a, 6, "FOX");
    ASSERT_EQ(XA_OK, xa_xid(*a, P_XAEND, a->conn, x, TMSUCCESS));
    ASSERT_EQ(XA_OK, xa_xid(*a, P_XAPREPARE, a->conn, x, TMNOFLAGS));
    ASSERT_EQ(XA_OK, xa_close(*a, a->conn));
    EXPECT_EQ("5", a->query(kCount));

    ASSERT_EQ(XA_OK, xa_open(*b, b->conn, 1, ""));
    std::vector<XID> found;
    ASSERT_EQ(1, xa_recover(*b, b->conn, 4, &found));
    ASSERT_EQ(1u, found.size());
    EXPECT_TRUE(same_xid(x, found[0]));
    ASSERT_EQ(XA_OK, xa_xid(*b, P_XACOMMIT, b->conn, found[0], TMNOFLAGS));
    EXPECT_EQ("6", a->query(kCount));
    ASSERT_EQ(XA_OK, xa_close(*b, b->conn));
    a->close();
    b->close();
}

/* Refusals that reach nothing below: an unknown connection, an XA call on a connection that never opened
 * (no context), and an open string of 256 characters, which leaves the connection on its local session. */
TEST_F(XaOverTheWire, RefusalsCallNothing)
{
    std::unique_ptr<Client> k = session(), other = session();
    ASSERT_NE(nullptr, k->c);
    ASSERT_NE(nullptr, other->c);
    const XID x = make_xid("gtrid-3");
    EXPECT_EQ(XAER_INVAL, xa_open(*k, 0xBBBB0999u, 1, ""));
    EXPECT_EQ(XAER_INVAL, xa_close(*k, 0xBBBB0999u));
    EXPECT_EQ(XAER_INVAL, xa_xid(*k, P_XASTART, 0xBBBB0999u, x, TMNOFLAGS));
    EXPECT_EQ(XAER_INVAL, xa_xid(*k, P_XASTART, k->conn, x, TMNOFLAGS)); /* never opened */
    EXPECT_EQ(XAER_INVAL, xa_open(*k, other->conn, 1, "")); /* another client's connection */

    /* the fixed prefix, "DEMO/", the password, "+DB=DB0x" and the record's address: the information text
     * that makes the whole 256 characters long is refused, one character less is opened */
    std::string head = "ORACLE_XA+Threads=true+SesTm=60+Acc=P/DEMO/" + agent.demo_pw + "+DB=DB0x";
    /* the record's address is printed in 12 hexadecimal digits on this platform's user space */
    size_t fixed = head.size() + 12 + std::string("+SQLNET=ORCL").size() + 1; /* and the "+" of the text */
    ASSERT_LT(fixed, 256u);
    EXPECT_EQ(XAER_INVAL, xa_open(*k, k->conn, 1, std::string(256 - fixed, 'x')));
    EXPECT_EQ(XAER_PROTO, xa_xid(*k, P_XASTART, k->conn, x, TMNOFLAGS)); /* nothing was opened */
    ASSERT_EQ(RC_OK, k->autocommit(1));
    insert_row(*k, 6, "FOX"); /* still the local session: committed at once */
    EXPECT_EQ("6", other->query(kCount));

    /* one character less: 255 characters, opened; XA_OK from the library's own field check */
    ASSERT_EQ(XA_OK, xa_open(*k, k->conn, 1, "Loose=" + std::string(255 - fixed - 6, 'x')));
    ASSERT_EQ(XA_OK, xa_close(*k, k->conn));
    k->close();
    other->close();
}

/* The close's swap back to a local session fails when the connection's credentials no longer log on: -3;
 * the connection is then without a session and still disconnects. */
TEST_F(XaOverTheWire, FailedSessionSwapGivesRmErr)
{
    std::unique_ptr<Client> k = session();
    ASSERT_NE(nullptr, k->c);
    ASSERT_EQ(XA_OK, xa_open(*k, k->conn, 1, ""));
    admin("password " + agent.home + " ORCL DEMO", "new-" + agent.demo_pw);
    EXPECT_EQ(XAER_RMERR, xa_close(*k, k->conn));
    uint32_t cur = 0;
    if (k->handle_result(P_ALLOC, k->conn, &cur) == RC_OK) {
        EXPECT_NE(RC_OK, k->prepare(cur, kCount));
        EXPECT_EQ(RC_OK, k->handle_call(P_FREE, cur));
    }
    EXPECT_EQ(RC_OK, k->handle_call(P_DISCONNECT, k->conn));
    EXPECT_EQ(RC_OK, k->handle_call(P_ENVCLOSE, k->env));

    std::unique_ptr<Client> again = agent.client(kTcp);
    ASSERT_NE(nullptr, again->c);
    again->open("DEMO", "new-" + agent.demo_pw);
    EXPECT_EQ("5", again->query(kCount));
    again->close();
}

/* Disconnect inside a global transaction drops the XA session: the branch's row is never committed; the
 * connection's worker goes with it and the client's later sessions work as before. */
TEST_F(XaOverTheWire, DisconnectInsideDropsTheXaSession)
{
    std::unique_ptr<Client> k = session(), other = session();
    ASSERT_NE(nullptr, k->c);
    ASSERT_NE(nullptr, other->c);
    ASSERT_EQ(XA_OK, xa_open(*k, k->conn, 1, ""));
    const XID x = make_xid("gtrid-4");
    ASSERT_EQ(XA_OK, xa_xid(*k, P_XASTART, k->conn, x, TMNOFLAGS));
    insert_row(*k, 6, "FOX");
    ASSERT_EQ(XA_OK, xa_xid(*k, P_XAEND, k->conn, x, TMSUCCESS));
    EXPECT_EQ(RC_OK, k->handle_call(P_DISCONNECT, k->conn));
    EXPECT_EQ(XAER_INVAL, xa_xid(*k, P_XACOMMIT, k->conn, x, TMONEPHASE)); /* the handle is gone */
    EXPECT_EQ("5", other->query(kCount));
    EXPECT_EQ("", other->query("SELECT NAME FROM STAFF WHERE ID = 6"));

    ASSERT_EQ(RC_OK, k->connect("DEMO", agent.demo_pw));
    EXPECT_EQ("5", k->query(kCount));
    k->close();
    other->close();
}

/* The recovery array: a count of 0 or 1 leaves room for one XID, a count far beyond what a reply can carry
 * is bounded before anything is allocated, and a code of 0 or below answers an empty array. */
TEST_F(XaOverTheWire, RecoverArrayIsBounded)
{
    std::unique_ptr<Client> k = session();
    ASSERT_NE(nullptr, k->c);
    std::vector<XID> found;
    EXPECT_EQ(XAER_INVAL, xa_recover(*k, k->conn, 10, &found)); /* no XA open: no context */
    EXPECT_TRUE(found.empty());

    ASSERT_EQ(XA_OK, xa_open(*k, k->conn, 1, ""));
    /* three prepared branches, each of a user of its own: a prepared branch holds its schema's write lock */
    std::vector<XID> branches;
    std::vector<std::unique_ptr<Client>> writers;
    for (const char *user : {"ANN", "BEN", "CAT"}) {
        std::string pw = agent.create_user(user);
        ASSERT_FALSE(pw.empty());
        agent.run_script(user, "CREATE TABLE T (N NUMBER(5))");
        writers.push_back(agent.client(kTcp));
        Client &w = *writers.back();
        ASSERT_NE(nullptr, w.c);
        w.open(user, pw);
        branches.push_back(make_xid(std::string("gtrid-") + user));
        ASSERT_EQ(XA_OK, xa_open(w, w.conn, 1, ""));
        ASSERT_EQ(XA_OK, xa_xid(w, P_XASTART, w.conn, branches.back(), TMNOFLAGS));
        EXPECT_EQ(RC_OK, w.handle_call(P_FREE, w.run("INSERT INTO T VALUES (1)")));
        ASSERT_EQ(XA_OK, xa_xid(w, P_XAEND, w.conn, branches.back(), TMSUCCESS));
        ASSERT_EQ(XA_OK, xa_xid(w, P_XAPREPARE, w.conn, branches.back(), TMNOFLAGS));
    }

    struct Case {
        int32_t count;
        int32_t code;
        size_t received;
    } cases[] = {
        {0, 1, 1}, {1, 1, 1}, {-7, 1, 1}, {2, 2, 2}, {3, 3, 3}, {0x7fffffff, 3, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(c.code, xa_recover(*k, k->conn, c.count, &found));
        ASSERT_EQ(c.received, found.size());
        for (size_t i = 0; i < found.size(); i++)
            EXPECT_TRUE(same_xid(branches[i], found[i])) << i;
    }

    /* a scan in steps of one: each call hands the next XID; a call without an open scan is refused by the
     * library (-5) and answers no XID */
    EXPECT_EQ(1, xa_recover(*k, k->conn, 1, &found, TMSTARTRSCAN));
    EXPECT_EQ(1, xa_recover(*k, k->conn, 1, &found, TMNOFLAGS));
    ASSERT_EQ(1u, found.size());
    EXPECT_TRUE(same_xid(branches[1], found[0]));
    EXPECT_EQ(1, xa_recover(*k, k->conn, 1, &found, TMNOFLAGS));
    EXPECT_EQ(0, xa_recover(*k, k->conn, 1, &found, TMENDRSCAN));
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(XAER_INVAL, xa_recover(*k, k->conn, 1, &found, TMNOFLAGS));
    EXPECT_TRUE(found.empty());

    for (const XID &x : branches)
        EXPECT_EQ(XA_OK, xa_xid(*k, P_XAROLLBACK, k->conn, x, TMNOFLAGS));
    EXPECT_EQ(0, xa_recover(*k, k->conn, 0, &found));
    EXPECT_TRUE(found.empty());
    ASSERT_EQ(XA_OK, xa_close(*k, k->conn));
    EXPECT_EQ("5", k->query(kCount));
    k->close();
    for (auto &w : writers) {
        EXPECT_EQ("", w->query("SELECT N FROM T")); /* rolled back */
        ASSERT_EQ(XA_OK, xa_close(*w, w->conn));
        w->close();
    }
}

}  // namespace
}  // namespace e2e
