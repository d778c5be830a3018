/* Whole database sessions against the real agent started by the broker program, on a demo instance made by
 * ocisqlite-admin: the environment, the agent-type item, connect, cursors with prepared statements and
 * parameters, fetch, commit, disconnect, and a failing statement's error records through procedure 3, over
 * every transport (TCP in clear, scrambled and through TLS; UDP; SPX); a refused connect's error texts in its
 * reply; clients side by side, each seeing only its own uncommitted rows; a client that goes away in the
 * middle of a fetch while the others go on. */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rpc/xdr_msg.h"
#include "records/xdr_types.h"
#include "session_support.h"
#include "testclient/testclient.h"
#include "util/rescode.h"

namespace e2e {
namespace {

const Transport kTcp = {"TcpClear", "tcp", TC_KIND_TCP, 0, false, ""};

const Transport kTransports[] = {
    kTcp,
    {"TcpScrambled", "tcp", TC_KIND_TCP, 1, false, "[Communications]\nDataEncryption=Yes\n"},
    {"TcpTls", "tcp", TC_KIND_TCP, 0, true, "[Communications]\nSSLKeyDirectory=%KEYDIR%\n"},
    {"Udp", "udp", TC_KIND_UDP, 0, false, ""},
    {"Spx", "spx", TC_KIND_SPX, 0, false, ""},
};

/* The session on an open client of the demo user: two rows inserted with parameters, a parameterised query
 * fetched in steps, a closed cursor's fetch refused, a failing statement's records in the client's form,
 * commit, disconnect. */
void session_body(Client &k)
{
    ASSERT_EQ(RC_OK, k.autocommit(0));
    uint32_t cur = 0;
    ASSERT_EQ(RC_OK, k.handle_result(P_ALLOC, k.conn, &cur));
    EXPECT_EQ(0xCCCCu, cur >> 16);
    ASSERT_EQ(RC_OK, k.prepare(cur, "INSERT INTO STAFF (ID, NAME, DEPTNO) VALUES (?, ?, 10)"));
    ASSERT_EQ(RC_OK, k.set_params(cur, params({6, 7}, {"FOX", "GRANT"})));
    ASSERT_EQ(RC_OK, k.handle_call(P_EXECUTE, cur)) << k.errors(cur);

    // a query with a parameter, fetched in two steps
    ASSERT_EQ(RC_OK, k.prepare(cur, "SELECT ID, NAME FROM STAFF WHERE DEPTNO = ? ORDER BY ID"));
    ASSERT_EQ(RC_OK, k.set_params(cur, params({10})));
    ASSERT_EQ(RC_OK, k.handle_call(P_EXECUTE, cur)) << k.errors(cur);
    EXPECT_EQ("3,CLARK;6,FOX", k.fetch(cur, 2));
    EXPECT_EQ("7,GRANT", k.fetch(cur, 2));
    EXPECT_EQ("", k.fetch(cur, 2));
    EXPECT_EQ(RC_OK, k.handle_call(P_CLOSE, cur));
    uint32_t rc = 0;
    EXPECT_EQ("", k.fetch(cur, 2, &rc));
    EXPECT_EQ(RC_SEQUENCE_ERROR, rc);

    // a failing statement: its records through procedure 3, in the client's form
    rc = k.prepare(cur, "SELECT * FROM NO_SUCH_TABLE");
    if (rc == RC_OK)
        rc = k.handle_call(P_EXECUTE, cur);
    EXPECT_NE(RC_OK, rc);
    std::string err = k.errors(cur);
    EXPECT_EQ(0u, err.find("942:[Oracle Server]ORA-00942")) << err;
    EXPECT_NE(std::string::npos, err.find("[SQLSTATE:42S02]")) << err;
    EXPECT_EQ("", k.errors(cur));
    EXPECT_EQ(RC_OK, k.handle_call(P_FREE, cur));
    EXPECT_EQ(RC_BAD_ARGUMENT, k.handle_call(P_FREE, cur));

    EXPECT_EQ(RC_OK, k.handle_call(P_COMMIT, k.conn));
    k.close();
}

/* A new session of the transport sees the committed rows of session_body. */
void check_committed(DemoAgent &agent, const Transport &t)
{
    std::unique_ptr<Client> k = agent.client(t);
    ASSERT_NE(nullptr, k->c);
    k->open("DEMO", agent.demo_pw);
    EXPECT_EQ("7", k->query("SELECT COUNT(*) FROM STAFF"));
    k->close();
}

class Sessions : public ::testing::TestWithParam<Transport> {
protected:
    DemoAgent agent;

    void SetUp() override
    {
        const Transport &t = GetParam();
        ASSERT_TRUE(agent.start(t.listener, t.settings, t.tls)) << agent.broker.out << agent.broker.err;
    }
};

TEST_P(Sessions, WholeSessionWithParametersAndErrors)
{
    const Transport &t = GetParam();
    std::unique_ptr<Client> k = agent.client(t);
    ASSERT_NE(nullptr, k->c);
    EXPECT_EQ(t.tls, k->c->ssl != nullptr);
    k->open("DEMO", agent.demo_pw);
    session_body(*k);
    k.reset();
    check_committed(agent, t);
    if (t.tls) {
        std::string log = agent.log();
        EXPECT_EQ(std::string::npos, log.find("unable to initialize SSL")) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, Sessions, ::testing::ValuesIn(kTransports),
                         [](const ::testing::TestParamInfo<Transport> &i) { return std::string(i.param.name); });

/* The agent over TCP in clear on a demo instance. */
class TcpSessions : public ::testing::Test {
protected:
    DemoAgent agent;

    void SetUp() override { ASSERT_TRUE(agent.start("tcp")) << agent.broker.out << agent.broker.err; }
    std::unique_ptr<Client> client()
    {
        std::unique_ptr<Client> k = agent.client(kTcp);
        EXPECT_NE(nullptr, k->c);
        return k;
    }
};

TEST_F(TcpSessions, CursorBeforeTheAgentTypeItemIsRefused)
{
    std::unique_ptr<Client> k = client();
    ASSERT_NE(nullptr, k->c);
    ASSERT_EQ(RC_OK, k->open_env());
    ASSERT_EQ(RC_OK, k->connect("DEMO", agent.demo_pw)) << k->errors(k->env);
    uint32_t cur = 5;
    EXPECT_EQ(RC_NEEDS_NEWER_BROKER, k->handle_result(P_ALLOC, k->conn, &cur));
    EXPECT_EQ(0u, cur);
    EXPECT_NE(std::string::npos, k->errors(k->conn).find("[SQLSTATE:IM927]"));
    EXPECT_EQ("oracle11", k->agent_type());
    EXPECT_EQ(RC_OK, k->handle_result(P_ALLOC, k->conn, &cur));
    EXPECT_EQ(RC_OK, k->handle_call(P_FREE, cur));
    k->close();
}

/* A refused connect answers its error texts in the reply itself, in the client's form; the environment's list
 * was emptied by that reply, and a connect with the right password on the same environment then works. */
TEST_F(TcpSessions, WrongPasswordIsAnsweredWithTheErrorTextsInTheReply)
{
    std::unique_ptr<Client> k = client();
    ASSERT_NE(nullptr, k->c);
    ASSERT_EQ(RC_OK, k->open_env());
    EXPECT_EQ("oracle11", k->agent_type());
    uint32_t rc = k->connect("DEMO", agent.demo_pw + "x");
    EXPECT_NE(RC_OK, rc);
    EXPECT_EQ(0u, k->conn);
    const std::string &m = k->connect_message;
    EXPECT_EQ(0u, m.find("[Oracle Server]ORA-01017")) << m;
    EXPECT_NE(std::string::npos, m.find("[SQLSTATE:S1000]")) << m;  // 1017 is not in the SQLSTATE map
    EXPECT_EQ(std::string::npos, m.find(agent.demo_pw)) << m;
    EXPECT_EQ("", k->errors(k->env));

    // a second refusal answers its own texts again, not the first one's as well
    EXPECT_NE(RC_OK, k->connect("NOBODY", agent.demo_pw));
    EXPECT_EQ(0u, k->connect_message.find("[Oracle Server]ORA-01017")) << k->connect_message;
    EXPECT_EQ(std::string::npos, k->connect_message.find('\n')) << k->connect_message;

    ASSERT_EQ(RC_OK, k->connect("DEMO", agent.demo_pw)) << k->connect_message;
    EXPECT_EQ("", k->connect_message);
    EXPECT_EQ(0xBBBBu, k->conn >> 16);
    EXPECT_EQ("5", k->query("SELECT COUNT(*) FROM STAFF"));
    k->close();
}

/* One user's two sessions take turns at writing (a database file has one writing transaction at a time);
 * both stay open throughout and read while the other holds uncommitted rows. */
TEST_F(TcpSessions, TwoSessionsOfOneUserSeeOnlyTheirOwnUncommittedRows)
{
    std::unique_ptr<Client> a = client(), b = client();
    ASSERT_NE(nullptr, a->c);
    ASSERT_NE(nullptr, b->c);
    a->open("DEMO", agent.demo_pw);
    b->open("DEMO", agent.demo_pw);
    ASSERT_EQ(RC_OK, a->autocommit(0));
    ASSERT_EQ(RC_OK, b->autocommit(0));
    const char *count = "SELECT COUNT(*) FROM STAFF";
    const char *insert = "INSERT INTO STAFF (ID, NAME) VALUES (?, ?)";

    EXPECT_EQ(RC_OK, a->handle_call(P_FREE, a->run(insert, params({8}, {"HILL"}))));
    EXPECT_EQ("6", a->query(count));
    EXPECT_EQ("5", b->query(count));
    EXPECT_EQ("", b->query("SELECT NAME FROM STAFF WHERE ID = 8"));
    EXPECT_EQ(RC_OK, a->handle_call(P_COMMIT, a->conn));
    EXPECT_EQ("6", b->query(count));

    EXPECT_EQ(RC_OK, b->handle_call(P_FREE, b->run(insert, params({9, 10}, {"IVES", "JONES"}))));
    EXPECT_EQ("8", b->query(count));
    EXPECT_EQ("6", a->query(count));
    EXPECT_EQ("9,IVES;10,JONES", b->query("SELECT ID, NAME FROM STAFF WHERE ID > ? ORDER BY ID", params({8})));
    EXPECT_EQ("", a->query("SELECT ID, NAME FROM STAFF WHERE ID > ? ORDER BY ID", params({8})));
    EXPECT_EQ(RC_OK, b->handle_call(P_ROLLBACK, b->conn));
    EXPECT_EQ("6", b->query(count));
    a->close();
    b->close();
}

/* Two users, each schema its own database file: both write at once without committing, each reads both
 * tables (granted SELECT on the other's), finds its own uncommitted row and not the other's; after both
 * commit, each finds both. */
TEST_F(TcpSessions, TwoUsersWritingAtOnceSeeOnlyTheirOwnUncommittedRows)
{
    std::string pw_a = agent.create_user("ALICE"), pw_b = agent.create_user("BOB");
    ASSERT_FALSE(pw_a.empty());
    ASSERT_FALSE(pw_b.empty());
    agent.run_script("ALICE", "CREATE TABLE NOTES_A (ID NUMBER(4), NOTE VARCHAR2(20));\n");
    agent.run_script("BOB", "CREATE TABLE NOTES_B (ID NUMBER(4), NOTE VARCHAR2(20));\n");
    admin("grant " + agent.home + " ORCL SELECT ALICE.NOTES_A BOB");
    admin("grant " + agent.home + " ORCL SELECT BOB.NOTES_B ALICE");

    std::unique_ptr<Client> a = client(), b = client();
    ASSERT_NE(nullptr, a->c);
    ASSERT_NE(nullptr, b->c);
    a->open("ALICE", pw_a);
    b->open("BOB", pw_b);
    ASSERT_EQ(RC_OK, a->autocommit(0));
    ASSERT_EQ(RC_OK, b->autocommit(0));
    EXPECT_EQ(RC_OK, a->handle_call(P_FREE, a->run("INSERT INTO NOTES_A (ID, NOTE) VALUES (?, ?)",
                                                   params({1}, {"from alice"}))));
    EXPECT_EQ(RC_OK, b->handle_call(P_FREE, b->run("INSERT INTO NOTES_B (ID, NOTE) VALUES (?, ?)",
                                                   params({2}, {"from bob"}))));
    const char *read_a = "SELECT ID, NOTE FROM ALICE.NOTES_A";
    const char *read_b = "SELECT ID, NOTE FROM BOB.NOTES_B";
    EXPECT_EQ("1,from alice", a->query(read_a));
    EXPECT_EQ("", a->query(read_b));
    EXPECT_EQ("2,from bob", b->query(read_b));
    EXPECT_EQ("", b->query(read_a));

    EXPECT_EQ(RC_OK, a->handle_call(P_COMMIT, a->conn)) << a->errors(a->conn);
    EXPECT_EQ(RC_OK, b->handle_call(P_COMMIT, b->conn)) << b->errors(b->conn);
    for (Client *k : {a.get(), b.get()}) {
        EXPECT_EQ("1,from alice", k->query(read_a));
        EXPECT_EQ("2,from bob", k->query(read_b));
    }
    a->close();
    b->close();
}

/* A client that closes its socket while its fetch of a large result is under way, holding an uncommitted
 * change: the agent goes on serving the others and rolls the change back, so that it holds no lock. A
 * session of the same user open beside it then writes and runs to its end, and a new client connects and
 * queries without finding the change. */
TEST_F(TcpSessions, ClientGoneInTheMiddleOfAFetchLeavesTheOthersServed)
{
    std::string script = "CREATE TABLE BIG (ID NUMBER(6), PAD VARCHAR2(30));\n";
    const int rows = 3000;
    for (int i = 1; i <= rows; i++)
        script += "INSERT INTO BIG VALUES (" + std::to_string(i) + ", 'row " + std::to_string(i) + " of many');\n";
    agent.run_script("DEMO", script);

    std::unique_ptr<Client> gone = client(), other = client();
    ASSERT_NE(nullptr, gone->c);
    ASSERT_NE(nullptr, other->c);
    gone->open("DEMO", agent.demo_pw);
    other->open("DEMO", agent.demo_pw);
    ASSERT_EQ(RC_OK, gone->autocommit(0));
    EXPECT_EQ(RC_OK, gone->handle_call(P_FREE, gone->run("INSERT INTO BIG (ID, PAD) VALUES (?, ?)",
                                                         params({0}, {"never committed"}))));
    uint32_t cur = gone->run("SELECT ID, PAD FROM BIG ORDER BY ID");
    std::string first = gone->fetch(cur, 100);
    EXPECT_EQ(0u, first.find("0,never committed;1,row 1 of many;2,row 2 of many")) << first.substr(0, 80);
    EXPECT_EQ(std::string::npos, gone->fetch(cur, 100).find("200,"));
    // the next fetch is sent and the socket closed before its reply is read
    FetchArgs args = {cur, 100};
    tc_set_wait(gone->c, 1);
    tc_call(gone->c, P_FETCH, reinterpret_cast<xdrproc_t>(xdr_FetchArgs), &args, nullptr, nullptr);
    gone->drop();

    session_body(*other);
    check_committed(agent, kTcp);
    std::unique_ptr<Client> late = client();
    ASSERT_NE(nullptr, late->c);
    late->open("DEMO", agent.demo_pw);
    uint32_t big = late->run("SELECT ID FROM BIG WHERE ID > ? ORDER BY ID", params({rows - 2}));
    EXPECT_EQ("2999;3000", late->fetch(big, 100));
    EXPECT_EQ(RC_OK, late->handle_call(P_FREE, big));
    EXPECT_EQ(std::to_string(rows), late->query("SELECT COUNT(*) FROM BIG"));
    EXPECT_EQ("", late->query("SELECT PAD FROM BIG WHERE ID = 0"));
    late->close();
}

}  // namespace
}  // namespace e2e
