/* Connections and transactions of the driver front on the stand-in: connect defaults and failures,
 * read-only connections, the transaction matrix, savepoints, the initial SQL file, disconnect with open
 * cursors, the exit hook, and a whole session through the engine table. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>

#include "ocisqlite/ocisqlite.h"
#include "curs_support.h"
#include "drv_support.h"
#include "drv_ora8/db-conn.h"
#include "drv_ora8/db-curs.h"
#include "drv_ora8/db-exec.h"
#include "drv_ora8/o-conn.h"
#include "drv_ora8/o-engine.h"
#include "drv_ora8/o-env.h"
#include "drv_ora8/o-exec.h"
#include "drv_ora8/o-info.h"
#include "drv_ora8/o-initsql.h"
#include "drv_ora8/o-log.h"
#include "records/agentopt.h"
#include "records/xdr_types.h"
#include "util/shutdown.h"

namespace {

/* The shared environment opened on a fresh instance, with SCOTT's table T. */
class ConnTest : public ::testing::Test {
protected:
    TestInstance inst;
    uint32_t env = 0;
    std::string dir;
    void SetUp() override
    {
        AgentOpts = AgentOptions{};
        inst.run("SCOTT", "CREATE TABLE T (N NUMBER(5))");
        EnvOpenArgs args{};
        ASSERT_EQ(RC_OK, ORA_EnvOpen(&args, &env));
        dir = inst.home.substr(0, inst.home.size() - 5);
    }
    void TearDown() override
    {
        AgentOpts = AgentOptions{};
        agent_exit_hook.store(nullptr);
        EXPECT_EQ(RC_OK, ORA_EnvClose(env));
    }
    uint32_t connect(uint32_t *conn, const char *pw = nullptr, uint32_t read_only = 0,
                     const char *id = "client")
    {
        std::string p = pw ? pw : inst.scott_pw;
        ConnectInfo info = scott_connect_info(p, id, read_only);
        return ORA_Connect(env, &info, conn);
    }
    ConnRecord *rec(uint32_t conn) { return static_cast<ConnRecord *>(HT_Lookup(&ConnMap, conn)); }
    /* runs one statement on the connection through a statement object */
    uint32_t exec(uint32_t conn, const std::string &sql, uint16_t kind = REQ_KIND_DML)
    {
        return run_on_conn(rec(conn), sql, kind);
    }
    /* rows of T seen by another session, in order */
    std::string committed()
    {
        return committed_rows_of_t(inst);
    }
    std::string env_error()
    {
        EnvRecord *e = static_cast<EnvRecord *>(HT_Lookup(&EnvMap, env));
        return e && e->errors.head ? e->errors.head->message : "";
    }
};

TEST_F(ConnTest, ConnectDefaults)
{
    uint32_t conn = 0;
    ASSERT_EQ(RC_OK, connect(&conn)) << env_error();
    ConnRecord *r = rec(conn);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(conn, r->handle);
    EXPECT_EQ(1u, r->autocommit);
    EXPECT_EQ(2u, r->isolation);
    EXPECT_EQ(2u, r->odbc_version);
    EXPECT_EQ(0u, r->read_only);
    EXPECT_EQ(0u, r->utf16_client);
    EXPECT_EQ(ORA_CancelAll, agent_exit_hook.load());
    EXPECT_EQ(RC_OK, ORA_Disconnect(conn));
    EXPECT_EQ(nullptr, rec(conn));
    EXPECT_EQ(RC_BAD_ARGUMENT, ORA_Disconnect(conn));
}

TEST_F(ConnTest, WideClientMark)
{
    uint32_t a = 0, b = 0;
    ASSERT_EQ(RC_OK, connect(&a, nullptr, 0, "W\x7F\x01\x01rest"));
    ASSERT_EQ(RC_OK, connect(&b, nullptr, 0, "W\x7F\x01"));
    EXPECT_EQ(1u, rec(a)->utf16_client);
    EXPECT_EQ(1u, rec(a)->db->err->utf16);
    EXPECT_EQ(0u, rec(b)->utf16_client);
    ORA_Disconnect(a);
    ORA_Disconnect(b);
}

TEST_F(ConnTest, WrongOrMissingPasswordIsRefusedWithTheErrorsOnTheEnvironment)
{
    for (const char *pw : {"wrong", ""}) {
        SCOPED_TRACE(pw);
        uint32_t conn = 99;
        EXPECT_EQ(RC_CONNECT_REJECTED, connect(&conn, pw));
        EXPECT_EQ(0u, conn);
        EnvRecord *e = static_cast<EnvRecord *>(HT_Lookup(&EnvMap, env));
        ASSERT_NE(nullptr, e->errors.head);
        EXPECT_EQ(1017, e->errors.head->native_error);
        ErrList_Free(&e->errors);
    }
}

TEST_F(ConnTest, UnknownEnvironmentHandle)
{
    ConnectInfo info{};
    uint32_t conn = 0;
    EXPECT_EQ(RC_BAD_ARGUMENT, ORA_Connect(env + 1, &info, &conn));
}

TEST_F(ConnTest, ReadOnlyConnectionIgnoresTransactionControl)
{
    uint32_t conn = 0;
    ASSERT_EQ(RC_OK, connect(&conn, nullptr, 1));
    ConnRecord *r = rec(conn);
    EXPECT_EQ(1u, r->read_only);
    EXPECT_EQ(1u, r->access_mode);
    EXPECT_EQ(0u, r->autocommit); /* the connect's autocommit switch did nothing */
    EXPECT_EQ(RC_OK, ORA_Rollback(conn));
    EXPECT_EQ(RC_OK, ORA_Commit(conn));
    EXPECT_EQ(RC_OK, ORA_TxnControl(r, 77));
    ORA_Disconnect(conn);
}

/* The transaction matrix: from autocommit on or off, each operation's result, the autocommit after it, and
 * whether a row inserted before it is committed (c), rolled back (r) or still pending (p). */
struct TxnCase {
    uint32_t start_autocommit;
    uint32_t op;
    uint32_t result;
    uint32_t autocommit_after;
    char pending_row; /* only for start_autocommit 0 */
};

const TxnCase kTxn[] = {
    {1, TXN_AUTOCOMMIT_ON, RC_OK, 1, 'c'}, {1, TXN_AUTOCOMMIT_OFF, RC_OK, 0, 'c'},
    {1, TXN_COMMIT, RC_OK, 1, 'c'},        {1, TXN_ROLLBACK, RC_NOT_CAPABLE, 1, 'c'},
    {1, TXN_BEGIN, RC_OK, 1, 'c'},         {1, 9, RC_GENERAL_ERROR, 1, 'c'},
    {0, TXN_AUTOCOMMIT_ON, RC_OK, 1, 'c'}, {0, TXN_AUTOCOMMIT_OFF, RC_OK, 0, 'p'},
    {0, TXN_COMMIT, RC_OK, 0, 'c'},        {0, TXN_ROLLBACK, RC_OK, 0, 'r'},
    {0, TXN_BEGIN, RC_OK, 0, 'p'},
};

TEST_F(ConnTest, TransactionMatrix)
{
    for (const TxnCase &k : kTxn) {
        SCOPED_TRACE("autocommit " + std::to_string(k.start_autocommit) + " op " + std::to_string(k.op));
        AgentOpts.no_autocommit = k.start_autocommit ? 0 : 1;
        uint32_t conn = 0;
        ASSERT_EQ(RC_OK, connect(&conn));
        ConnRecord *r = rec(conn);
        EXPECT_EQ(k.start_autocommit, r->autocommit);
        ASSERT_EQ(RC_OK, exec(conn, "INSERT INTO T VALUES (1)"));
        EXPECT_EQ(k.result, ORA_TxnControl(r, k.op));
        EXPECT_EQ(k.autocommit_after, r->autocommit);
        std::string seen = committed();
        if (k.pending_row == 'c')
            EXPECT_EQ("1", seen);
        else
            EXPECT_EQ("", seen);
        ORA_Disconnect(conn); /* rolls back what is pending */
        EXPECT_EQ(k.pending_row == 'c' ? "1" : "", committed());
        inst.run("SCOTT", "DELETE FROM T");
    }
}

TEST_F(ConnTest, IsolationLevels)
{
    uint32_t conn = 0;
    ASSERT_EQ(RC_OK, connect(&conn));
    ConnRecord *r = rec(conn);
    EXPECT_EQ(RC_NOT_CAPABLE, ORA_SetIsolation(r, 4));
    EXPECT_EQ(2u, r->isolation);
    EXPECT_EQ(RC_OK, ORA_SetIsolation(r, 8));
    EXPECT_EQ(8u, r->isolation);
    EXPECT_EQ(RC_OK, ORA_SetIsolation(r, 8));
    ORA_Disconnect(conn);
}

TEST_F(ConnTest, SavepointsRollBackExactlyTheirPart)
{
    AgentOpts.no_autocommit = 1;
    uint32_t conn = 0;
    ASSERT_EQ(RC_OK, connect(&conn));
    ASSERT_EQ(RC_OK, exec(conn, "INSERT INTO T VALUES (1)"));
    ASSERT_EQ(RC_OK, ORA_Savepoint(conn, SAVEPOINT_SET, "A"));
    ASSERT_EQ(RC_OK, exec(conn, "INSERT INTO T VALUES (2)"));
    ASSERT_EQ(RC_OK, ORA_Savepoint(conn, SAVEPOINT_SET, "\"b point\""));
    ASSERT_EQ(RC_OK, exec(conn, "INSERT INTO T VALUES (3)"));
    ASSERT_EQ(RC_OK, ORA_Savepoint(conn, SAVEPOINT_ROLLBACK, "\"b point\""));
    ASSERT_EQ(RC_OK, ORA_Commit(conn));
    EXPECT_EQ("1|2", committed());
    ASSERT_EQ(RC_OK, exec(conn, "INSERT INTO T VALUES (4)"));
    /* Oracle's limit of 30 bytes, plain or quoted: at the limit the name is a savepoint of its own */
    ASSERT_EQ(RC_OK, ORA_Savepoint(conn, SAVEPOINT_SET, "S_NAME_OF_EXACTLY_30_BYTES_XX1"));
    ASSERT_EQ(RC_OK, exec(conn, "INSERT INTO T VALUES (5)"));
    ASSERT_EQ(RC_OK, ORA_Savepoint(conn, SAVEPOINT_SET, "S_NAME_OF_EXACTLY_30_BYTES_XX2"));
    ASSERT_EQ(RC_OK, exec(conn, "INSERT INTO T VALUES (6)"));
    ASSERT_EQ(RC_OK, ORA_Savepoint(conn, SAVEPOINT_ROLLBACK, "S_NAME_OF_EXACTLY_30_BYTES_XX2"));
    /* past it, refused with ORA-00972 on the connection, never cut (two such names would collide) */
    for (const char *name : {"S_NAME_THAT_IS_LONGER_THAN_30_BYTES_X", "\"a quoted name longer than 30 by\"",
                             "S_NAME_OF_EXACTLY_30_BYTES_XX2_"}) {
        for (uint32_t op : {uint32_t{SAVEPOINT_SET}, uint32_t{SAVEPOINT_ROLLBACK}}) {
            EXPECT_NE(RC_OK, ORA_Savepoint(conn, op, name)) << name;
            ConnRecord *r = rec(conn);
            ASSERT_NE(nullptr, r->errors.head) << name;
            EXPECT_EQ(972, r->errors.head->native_error) << name;
            EXPECT_NE(nullptr, strstr(r->errors.head->message, "ORA-00972: identifier is too long")) << name;
        }
    }
    ASSERT_EQ(RC_OK, ORA_Commit(conn));
    EXPECT_EQ("1|2|4|5", committed());
    EXPECT_EQ(RC_OK, ORA_Savepoint(conn, SAVEPOINT_RELEASE, "A"));
    EXPECT_EQ(RC_BAD_ARGUMENT, ORA_Savepoint(conn, 7, "A"));
    ORA_Disconnect(conn);
}

TEST_F(ConnTest, SavepointNamesThatAreNoIdentifierAreRefused)
{
    AgentOpts.no_autocommit = 1;
    uint32_t conn = 0;
    ASSERT_EQ(RC_OK, connect(&conn));
    ASSERT_EQ(RC_OK, exec(conn, "INSERT INTO T VALUES (1)"));
    for (const char *name : {"A; COMMIT", "A--", "\"a\"b\"", "1A", "", "\"\"", "A B", "A'", "\"x\" OR 1"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(RC_BAD_ARGUMENT, ORA_Savepoint(conn, SAVEPOINT_SET, name));
        EXPECT_EQ(RC_BAD_ARGUMENT, ORA_Savepoint(conn, SAVEPOINT_ROLLBACK, name));
    }
    EXPECT_EQ(RC_BAD_ARGUMENT, ORA_Savepoint(conn, SAVEPOINT_SET, nullptr));
    EXPECT_EQ("", committed()); /* nothing was committed by a smuggled statement */
    ORA_Disconnect(conn);
}

TEST_F(ConnTest, RejectedSavepointLeavesTheMessageOnTheConnection)
{
    AgentOpts.no_autocommit = 1;
    uint32_t conn = 0;
    ASSERT_EQ(RC_OK, connect(&conn));
    uint32_t rc = ORA_Savepoint(conn, SAVEPOINT_ROLLBACK, "NEVER_SET");
    EXPECT_NE(RC_OK, rc);
    ConnRecord *r = rec(conn);
    ASSERT_NE(nullptr, r->errors.head);
    EXPECT_NE(0, r->errors.head->native_error);
    ORA_Disconnect(conn);
}

TEST(SavepointName, Forms)
{
    char out[40];
    EXPECT_TRUE(ORA_SavepointName("sp_1$#", out, sizeof out));
    EXPECT_STREQ("sp_1$#", out);
    EXPECT_TRUE(ORA_SavepointName("\"a b\"", out, sizeof out));
    EXPECT_STREQ("\"a b\"", out);
    /* never cut: a name that does not fit is refused rather than shortened */
    EXPECT_TRUE(ORA_SavepointName(std::string(39, 'Q').c_str(), out, sizeof out));
    EXPECT_EQ(std::string(39, 'Q'), out);
    EXPECT_FALSE(ORA_SavepointName(std::string(40, 'Q').c_str(), out, sizeof out));
    EXPECT_TRUE(ORA_SavepointName(("\"" + std::string(37, 'q') + "\"").c_str(), out, sizeof out));
    EXPECT_EQ(39u, strlen(out));
    EXPECT_FALSE(ORA_SavepointName(("\"" + std::string(38, 'q') + "\"").c_str(), out, sizeof out));
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

TEST_F(ConnTest, InitialSqlRunsAtEveryConnect)
{
    write_file(dir + "/init.sql", "INSERT INTO T VALUES (7)");
    std::string name = dir + "/init";
    AgentOpts.init_sql = name.c_str();
    AgentOpts.no_autocommit = 1; /* committed by the initial SQL's own execute even so */
    for (int i = 0; i < 2; i++) {
        uint32_t conn = 0;
        ASSERT_EQ(RC_OK, connect(&conn));
        EXPECT_STREQ(name.c_str(), rec(conn)->init_sql_file);
        ORA_Disconnect(conn);
    }
    EXPECT_EQ("7|7", committed());
}

TEST_F(ConnTest, InitialSqlWithAnExtensionIsReadAsNamed)
{
    write_file(dir + "/init.txt", "INSERT INTO T VALUES (8)");
    write_file(dir + "/init.txt.sql", "INSERT INTO T VALUES (9)");
    std::string name = dir + "/init.txt";
    AgentOpts.init_sql = name.c_str();
    uint32_t conn = 0;
    ASSERT_EQ(RC_OK, connect(&conn));
    ORA_Disconnect(conn);
    EXPECT_EQ("8", committed());
}

TEST_F(ConnTest, FailingOrMissingInitialSqlIsOnlyLogged)
{
    write_file(dir + "/bad.sql", "INSERT INTO NO_SUCH_TABLE VALUES (1)");
    for (std::string name : {dir + "/bad", dir + "/missing"}) {
        SCOPED_TRACE(name);
        AgentOpts.init_sql = name.c_str();
        uint32_t conn = 0;
        ASSERT_EQ(RC_OK, connect(&conn));
        EXPECT_EQ(RC_OK, exec(conn, "INSERT INTO T VALUES (1)"));
        ORA_Disconnect(conn);
    }
    EXPECT_EQ("1|1", committed());
}

TEST_F(ConnTest, FailingInitialSqlIsLoggedWithItsPasswordMasked)
{
    write_file(dir + "/secret.sql", "CREATE USER X IDENTIFIED BY topsecret42");
    std::string name = dir + "/secret";
    AgentOpts.init_sql = name.c_str();
    LogCapture log;
    uint32_t conn = 0;
    ASSERT_EQ(RC_OK, connect(&conn));
    ORA_Disconnect(conn);
    EXPECT_TRUE(log.contains("execution of " + name + ".sql failed"));
    EXPECT_TRUE(log.contains("IDENTIFIED BY ********"));
    EXPECT_FALSE(log.contains("topsecret42"));
}

TEST_F(ConnTest, DisconnectReleasesTheStatementsOfOpenCursors)
{
    uint32_t conn = 0;
    ASSERT_EQ(RC_OK, connect(&conn));
    ConnRecord *r = rec(conn);
    CursorRecord *cr = static_cast<CursorRecord *>(calloc(1, sizeof(CursorRecord)));
    cr->conn = r;
    ASSERT_EQ(RC_OK, DB_Curs_New(r->db, cr, &cr->db));
    uint32_t h = 0;
    ASSERT_EQ(RC_OK, HT_Alloc(&CursorMap, &h, cr));
    cr->request.translated = strdup("SELECT N FROM T");
    cr->request.kind = REQ_KIND_SELECT;
    ASSERT_EQ(RC_OK, DB_Prepare(cr->db));
    ASSERT_EQ(RC_OK, DB_Execute(cr->db, 0));
    ASSERT_EQ(RC_OK, ORA_Disconnect(conn));
    EXPECT_EQ(nullptr, cr->db);
    EXPECT_EQ(nullptr, cr->conn);
    EXPECT_EQ(RC_NOT_CONNECTED, DB_Prepare(cr->db));
    EXPECT_EQ(RC_NOT_CONNECTED, DB_Execute(cr->db, 0));
    EXPECT_EQ(RC_NOT_CONNECTED, DB_Cancel(cr->db));
    DB_Curs_Delete(cr->db); /* the free still works */
    HT_Free(&CursorMap, h);
    free(cr->request.translated);
    ErrList_Free(&cr->errors);
    free(cr);
}

TEST_F(ConnTest, ExitHookBreaksAndLogsOffEveryConnection)
{
    uint32_t a = 0, b = 0;
    ASSERT_EQ(RC_OK, connect(&a));
    ASSERT_EQ(RC_OK, connect(&b));
    ConnRecord *ra = rec(a);
    CursorRecord cr{};
    cr.conn = ra;
    DB_Curs *c = nullptr;
    ASSERT_EQ(RC_OK, DB_Curs_New(ra->db, &cr, &c));
    std::string longq = "SELECT COUNT(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c"
                        " WHERE x < 2000000000) SELECT x FROM c)";
    cr.request.translated = const_cast<char *>(longq.c_str());
    cr.request.kind = REQ_KIND_SELECT;
    ASSERT_EQ(RC_OK, DB_Prepare(c));
    std::atomic<uint32_t> rc{RC_OK};
    osq_execute_hold_next();
    std::thread t([&] { rc = DB_Execute(c, 0); });
    /* the statement is under way once held; the break that follows reaches it wherever it is */
    ASSERT_TRUE(osq_execute_wait_held(30000));
    osq_execute_release();
    EXPECT_EQ(0, ORA_CancelAll(2));
    t.join();
    EXPECT_EQ(RC_GENERAL_ERROR, rc.load()); /* broken: ORA-01013 */
    cr.request.translated = nullptr;
    DB_Curs_Delete(c);
    /* both sessions are gone: a new statement on either fails */
    EXPECT_NE(RC_OK, exec(b, "INSERT INTO T VALUES (1)"));
    ErrList_Free(&rec(b)->errors);
    ORA_Disconnect(a);
    ORA_Disconnect(b);
}

/* A whole session through the engine table for the connection, the statement object for the statement. */
TEST_F(ConnTest, SessionThroughTheEngineTable)
{
    AgentOpts.no_autocommit = 1;
    ConnectInfo info = scott_connect_info(inst.scott_pw, nullptr);
    uint32_t conn = 0;
    ASSERT_EQ(RC_OK, ORA_EngineTable.DRV_Connect(env, &info, &conn));
    ConnRecord *r = rec(conn);
    CursorRecord cr{};
    cr.conn = r;
    ASSERT_EQ(RC_OK, DB_Curs_New(r->db, &cr, &cr.db));
    cr.request.translated = const_cast<char *>("INSERT INTO T VALUES (:1)");
    cr.request.kind = REQ_KIND_DML;
    cr.request.flags = REQ_F_PARAMS;
    ASSERT_EQ(RC_OK, DB_Prepare(cr.db));
    Dataset *ds = make_dataset({{CT_LONG, 0}}, 3);
    ds->nrows = 3;
    for (int32_t i = 0; i < 3; i++) {
        int32_t v = 20 + i;
        memcpy(ds->cols[0].data + 4 * i, &v, 4);
        ds->cols[0].ind[i] = IND_VALUE;
    }
    cr.params = ds;
    ASSERT_EQ(RC_OK, DB_Execute(cr.db, 0)) << (cr.errors.head ? cr.errors.head->message : "");
    EXPECT_EQ(3u, cr.rows_affected);
    EXPECT_EQ("", committed());
    ASSERT_EQ(RC_OK, ORA_EngineTable.DRV_Commit(conn));
    EXPECT_EQ("20|21|22", committed());
    cr.request.translated = const_cast<char *>("SELECT N FROM T ORDER BY N");
    cr.request.kind = REQ_KIND_SELECT;
    cr.request.flags = 0;
    ASSERT_EQ(RC_OK, DB_Prepare(cr.db));
    ASSERT_EQ(RC_OK, DB_Execute(cr.db, 0));
    ASSERT_EQ(RC_OK, DB_DescribeOutput(cr.db, 1));
    Dataset out{};
    ASSERT_EQ(RC_OK, Dataset_FromColDescs(cr.cols, cr.ncols, 10, &out));
    uint32_t end = 0;
    ASSERT_EQ(RC_OK, DB_Fetch(cr.db, &out, 0, &end));
    ASSERT_EQ(RC_OK, DB_PostProcess(cr.db, &out, 0));
    EXPECT_EQ(3u, out.nrows);
    EXPECT_EQ(1u, end);
    int32_t v;
    ASSERT_EQ(CT_LONG, out.cols[0].ctype);
    memcpy(&v, out.cols[0].data + out.cols[0].elem_size, 4);
    EXPECT_EQ(21, v);
    Dataset_Free(&out);
    EXPECT_EQ(RC_OK, ORA_EngineTable.DRV_Rollback(conn));
    cr.request.translated = nullptr;
    DB_Curs_Delete(cr.db);
    coldesc_Free(cr.cols, cr.ncols);
    free_dataset(cr.params);
    ASSERT_EQ(RC_OK, ORA_EngineTable.DRV_Disconnect(conn));
}

struct MaskCase {
    const char *sql;
    const char *logged;
};

const MaskCase kMask[] = {
    {"CREATE USER bob IDENTIFIED BY s3cret", "CREATE USER bob IDENTIFIED BY ********"},
    {"alter user bob identified by \"pa ss\" replace old1",
     "alter user bob identified by ******** replace ********"},
    {"CREATE DATABASE LINK l CONNECT TO u IDENTIFIED BY pw USING 'x'",
     "CREATE DATABASE LINK l CONNECT TO u IDENTIFIED BY ******** USING 'x'"},
    {"CONNECT scott/tiger@orcl", "CONNECT scott/********@orcl"},
    {"SELECT 'IDENTIFIED BY x' FROM DUAL", "SELECT 'IDENTIFIED BY x' FROM DUAL"},
    {"-- IDENTIFIED BY x\nSELECT 1 FROM DUAL", "-- IDENTIFIED BY x\nSELECT 1 FROM DUAL"},
    {"INSERT INTO T VALUES ('10:30')", "INSERT INTO T VALUES ('10:30')"},
    /* a q-quoted text ends where the statement scanner ends it, a quote inside it included */
    {"SELECT q'{it's IDENTIFIED BY x}' FROM DUAL", "SELECT q'{it's IDENTIFIED BY x}' FROM DUAL"},
    {"CREATE USER q IDENTIFIED BY pw", "CREATE USER q IDENTIFIED BY ********"},
};

TEST(MaskSecrets, PasswordsNeverReachTheLog)
{
    for (const MaskCase &k : kMask) {
        SCOPED_TRACE(k.sql);
        EXPECT_EQ(k.logged, ORA_MaskSecrets(k.sql));
    }
}

} // namespace

/* The exit hook walks the connections while other threads disconnect theirs: the hook never touches a
 * connection record or object that a disconnect has freed (the sanitizer would report it). */
TEST_F(ConnTest, ExitHookRacesDisconnects)
{
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        while (!done.load()) {
            ORA_CancelAll(15);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; t++) {
        clients.emplace_back([&] {
            for (int i = 0; i < 15; i++) {
                uint32_t conn = 0;
                if (connect(&conn) == RC_OK) {
                    EXPECT_EQ(RC_OK, ORA_Disconnect(conn));
                }
            }
        });
    }
    for (std::thread &c : clients)
        c.join();
    done.store(true);
    stopper.join();
    EnvRecord *e = static_cast<EnvRecord *>(HT_Lookup(&EnvMap, env));
    ErrList_Free(&e->errors);
}

/* One thread closes the last environment reference in a loop (opening it again each time) while others
 * connect and disconnect on the same handle: a connect either gets a connection on a live environment or an
 * unknown handle, and no close ever frees the environment a connect is using (the sanitizer would report
 * it). */
TEST_F(ConnTest, LastCloseRacingConnectsNeverFreesTheirEnvironment)
{
    ASSERT_EQ(RC_OK, ORA_EnvClose(env)); /* the closer's reference is the only one */
    ASSERT_EQ(RC_OK, ORA_EnvOpen(nullptr, &env));
    const uint32_t handle = env;
    std::atomic<bool> done{false};
    std::atomic<int> closes{0}, refused{0};
    std::thread closer([&] {
        while (!done.load()) {
            uint32_t rc;
            while ((rc = ORA_EnvClose(handle)) == RC_SEQUENCE_ERROR)
                refused.fetch_add(1);
            EXPECT_EQ(RC_OK, rc);
            closes.fetch_add(1);
            uint32_t again = 0;
            EXPECT_EQ(RC_OK, ORA_EnvOpen(nullptr, &again));
            EXPECT_EQ(handle, again);
        }
    });
    std::atomic<int> made{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; t++) {
        clients.emplace_back([&] {
            /* Twenty tries each, and more (bounded) until this client has made one connection: the
             * closer may win every one of the first twenty. */
            int mine = 0;
            for (int i = 0; i < 20 || (mine == 0 && i < 5000); i++) {
                uint32_t conn = 0;
                uint32_t rc = connect(&conn);
                EXPECT_TRUE(rc == RC_OK || rc == RC_BAD_ARGUMENT) << rc;
                if (rc == RC_OK) {
                    mine++;
                    made.fetch_add(1);
                    EXPECT_EQ(RC_OK, ORA_Disconnect(conn));
                }
            }
        });
    }
    for (std::thread &c : clients)
        c.join();
    done.store(true);
    closer.join();
    EXPECT_GT(closes.load(), 0);
    EXPECT_GT(made.load(), 0);
    RecordProperty("refused_closes", refused.load());
    EnvRecord *e = static_cast<EnvRecord *>(HT_Lookup(&EnvMap, env));
    ASSERT_NE(nullptr, e);
    ErrList_Free(&e->errors);
}

/* A connection's cursors leave nothing behind whatever order the client frees things in: a cursor freed
 * before or after its connection's disconnect, or never freed, when the last environment reference closes
 * (the leak checker reports what is left). */
TEST_F(ConnTest, CursorsLeaveNothingBehindWhateverTheOrder)
{
    enum Order { FREE_THEN_DISCONNECT, DISCONNECT_THEN_FREE, DISCONNECT_ONLY };
    char text[64];
    uint16_t len = 0;
    ASSERT_EQ(RC_OK, ORA_EngineTable.DRV_GetInfo(env, ATTR_ENV_AGENT_TYPE, text, sizeof text, &len));
    for (Order order : {FREE_THEN_DISCONNECT, DISCONNECT_THEN_FREE, DISCONNECT_ONLY}) {
        SCOPED_TRACE(order);
        uint32_t conn = 0, cursor = 0;
        ASSERT_EQ(RC_OK, connect(&conn));
        ASSERT_EQ(RC_OK, ORA_CursorAlloc(conn, &cursor));
        ASSERT_EQ(RC_OK, ORA_Prepare(cursor, "SELECT N FROM T WHERE N = ?"));
        if (order == FREE_THEN_DISCONNECT) {
            EXPECT_EQ(RC_OK, ORA_CursorFree(cursor));
        }
        EXPECT_EQ(RC_OK, ORA_Disconnect(conn));
        if (order == DISCONNECT_THEN_FREE) {
            EXPECT_EQ(RC_OK, ORA_CursorFree(cursor));
        }
        if (order == DISCONNECT_ONLY) {
            EXPECT_EQ(RC_NOT_CONNECTED, ORA_Execute(cursor)); /* still known until the environment goes */
        }
        ASSERT_EQ(RC_OK, ORA_EnvClose(env));
        EXPECT_EQ(0u, CursorMap.slot_count);
        EXPECT_EQ(RC_BAD_ARGUMENT, ORA_CursorFree(cursor));
        ASSERT_EQ(RC_OK, ORA_EnvOpen(nullptr, &env));
    }
}

/* A logon that the operating system stops is no refused password: short of descriptors, Connect answers 50
 * with the stand-in's ORA-27300/27301 records naming the system error, and the failure is logged; a wrong
 * password stays 53. */
TEST_F(ConnTest, ResourceFailuresAtConnectNameTheirCause)
{
    LogCapture log;
    uint32_t conn = 0;
    EXPECT_EQ(RC_CONNECT_REJECTED, connect(&conn, "wrong"));
    EXPECT_FALSE(log.contains("logon failed"));
    ErrList_Free(&static_cast<EnvRecord *>(HT_Lookup(&EnvMap, env))->errors);

    struct Case {
        int resource;
        const char *system_text;
    };
    /* No descriptor left; no file may grow (what a full disk does to the session's new files). */
    const Case cases[] = {{RLIMIT_NOFILE, "Too many open files"}, {RLIMIT_FSIZE, "File too large"}};
    void (*was_xfsz)(int) = signal(SIGXFSZ, SIG_IGN);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.system_text);
        struct rlimit was;
        ASSERT_EQ(0, getrlimit(c.resource, &was));
        struct rlimit tight = was;
        if (c.resource == RLIMIT_NOFILE) {
            int open_now = 0;
            for (int fd = 0; fd < 4096; fd++)
                open_now += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
            tight.rlim_cur = static_cast<rlim_t>(open_now); /* every further descriptor is refused */
        } else {
            tight.rlim_cur = 0;
        }
        ASSERT_EQ(0, setrlimit(c.resource, &tight));
        uint32_t rc = connect(&conn);
        ASSERT_EQ(0, setrlimit(c.resource, &was));
        EXPECT_EQ(RC_CONNECT_FAILED, rc);
        EXPECT_EQ(0u, conn);
        std::string errors;
        for (ErrorRecord *r = static_cast<EnvRecord *>(HT_Lookup(&EnvMap, env))->errors.head; r; r = r->next)
            errors += r->message + std::string("|");
        EXPECT_NE(std::string::npos, errors.find("ORA-27300")) << errors;
        EXPECT_NE(std::string::npos, errors.find(c.system_text)) << errors;
        EXPECT_TRUE(log.contains("logon failed: ORA-27300")) << errors;
        ErrList_Free(&static_cast<EnvRecord *>(HT_Lookup(&EnvMap, env))->errors);
        if (rc == RC_OK)
            ORA_Disconnect(conn);
    }
    signal(SIGXFSZ, was_xfsz);
    EXPECT_EQ(RC_OK, connect(&conn));
    EXPECT_EQ(RC_OK, ORA_Disconnect(conn));
}

/* Fetched rows held for replies are bounded across the agent: a fetch that finds no room waits for it up to
 * the budget's wait and then answers 16 without reading a row (the next fetch gets them); rows freed after
 * their reply make room, also for a fetch already waiting; a fetch larger than the whole budget answers 16 at
 * once. */
TEST_F(ConnTest, FetchesWaitForRoomInTheReplyBudget)
{
    char text[64];
    uint16_t len = 0;
    ASSERT_EQ(RC_OK, ORA_EngineTable.DRV_GetInfo(env, ATTR_ENV_AGENT_TYPE, text, sizeof text, &len));
    inst.run("SCOTT", "CREATE TABLE W (S VARCHAR2(4000)); INSERT INTO W VALUES ('a'); INSERT INTO W VALUES ('b')");
    uint32_t conn = 0, a = 0, b = 0;
    ASSERT_EQ(RC_OK, connect(&conn));
    for (uint32_t *c : {&a, &b}) {
        ASSERT_EQ(RC_OK, ORA_CursorAlloc(conn, c));
        ASSERT_EQ(RC_OK, ORA_Prepare(*c, "SELECT S FROM W ORDER BY S"));
        ASSERT_EQ(RC_OK, ORA_Execute(*c));
    }
    const uint64_t fifty = 50 * (4001 + 2) + 1000; /* about what 50 rows of the column take */
    Dataset_SetReplyBudget(fifty + fifty / 2, 200);
    Dataset held{}, rows{};
    ASSERT_EQ(RC_OK, ORA_Fetch(a, 50, &held));
    EXPECT_EQ(2u, held.nrows);
    EXPECT_EQ(RC_NO_MEMORY, ORA_Fetch(b, 50, &rows)); /* after its wait */
    EXPECT_EQ(0u, rows.nrows);
    EXPECT_EQ(RC_NO_MEMORY, ORA_Fetch(b, 200, &rows)); /* more than the whole budget */
    Dataset_Free(&held);
    EXPECT_EQ(0u, membudget_used(Dataset_ReplyBudget()));
    ASSERT_EQ(RC_OK, ORA_Fetch(b, 50, &rows));
    EXPECT_EQ(2u, rows.nrows); /* nothing was lost by the refused fetches */
    /* A fetch waiting for room gets it when another reply's rows are freed. */
    Dataset_SetReplyBudget(fifty + fifty / 2, 20000);
    ASSERT_EQ(RC_OK, ORA_CloseCursor(a));
    ASSERT_EQ(RC_OK, ORA_Execute(a));
    uint32_t waited_rc = 99;
    Dataset late{};
    std::thread waiter([&] { waited_rc = ORA_Fetch(a, 50, &late); });
    while (membudget_waiters(Dataset_ReplyBudget()) == 0)
        std::this_thread::yield();
    Dataset_Free(&rows);
    waiter.join();
    EXPECT_EQ(RC_OK, waited_rc);
    EXPECT_EQ(2u, late.nrows);
    Dataset_Free(&late);
    EXPECT_EQ(0u, membudget_used(Dataset_ReplyBudget()));
    Dataset_SetReplyBudget(0, 30000);
    EXPECT_EQ(RC_OK, ORA_CursorFree(a));
    EXPECT_EQ(RC_OK, ORA_CursorFree(b));
    EXPECT_EQ(RC_OK, ORA_Disconnect(conn));
}
