/* Handle ownership over the real agent and the database stand-in: a client cannot use another client's
 * connection or cursor handles, and a client whose transport connection dies has its transaction rolled back
 * and its connections, cursors and environment references released, over TCP and SPX. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "e2e_support.h"
#include "ocisqlite/ocisqlite.h"
#include "rpc/xdr_msg.h"
#include "records/xdr_types.h"
#include "testclient/testclient.h"
#include "util/rescode.h"

namespace e2e {
namespace {

constexpr uint32_t ATTR_ENV_AGENT_TYPE = 0x11010000u;
constexpr uint32_t ATTR_CONN_AUTOCOMMIT = 0x22030000u;

template <class F> xdrproc_t coder(F f)
{
    return reinterpret_cast<xdrproc_t>(f);
}

/* One client: its transport connection and the handles its calls got. */
struct Client {
    TcConn *c = nullptr;
    uint32_t env = 0, conn = 0, cursor = 0;
};

/* A handle call answered with a result code; 0xFFFFFFFF when no reply came. */
uint32_t handle_call(TcConn *c, uint32_t proc, uint32_t handle)
{
    uint32_t rc = 0;
    if (tc_call(c, proc, coder(xdr_Handle), &handle, coder(xdr_RetCode), &rc) != TC_OK)
        return 0xFFFFFFFFu;
    return rc;
}

uint32_t prepare(TcConn *c, uint32_t cursor, const char *sql)
{
    HandleTextArgs a = {cursor, const_cast<char *>(sql)};
    uint32_t rc = 0;
    if (tc_call(c, 12, coder(xdr_HandleTextArgs), &a, coder(xdr_RetCode), &rc) != TC_OK)
        return 0xFFFFFFFFu;
    return rc;
}

uint32_t run(TcConn *c, uint32_t cursor, const char *sql)
{
    uint32_t rc = prepare(c, cursor, sql);
    return rc != 0 ? rc : handle_call(c, 14, cursor);
}

uint32_t fetch_rc(TcConn *c, uint32_t cursor, uint32_t *rows = nullptr)
{
    FetchArgs a = {cursor, 100};
    FetchResult r = {};
    if (tc_call(c, 20, coder(xdr_FetchArgs), &a, coder(xdr_FetchResult), &r) != TC_OK)
        return 0xFFFFFFFFu;
    uint32_t rc = r.rc;
    if (rows)
        *rows = r.rows.nrows;
    tc_free_result(coder(xdr_FetchResult), &r);
    return rc;
}

uint32_t get_info_rc(TcConn *c, uint32_t handle, uint32_t attr)
{
    GetInfoArgs a = {handle, attr};
    GetInfoResult r = {};
    if (tc_call(c, 1, coder(xdr_GetInfoArgs), &a, coder(xdr_GetInfoResult), &r) != TC_OK)
        return 0xFFFFFFFFu;
    tc_free_result(coder(xdr_GetInfoResult), &r);
    return r.rc;
}

class Ownership : public ::testing::TestWithParam<uint32_t> {
protected:
    TempDir dir;
    Agent agent;
    std::string home, password;
    uint16_t port = 0;
    int threads0 = 0;
    std::string old_tmpdir;
    bool had_tmpdir = false;
    Env extra_env; /* more of the agent's environment, set by a derived fixture's constructor */

    void SetUp() override
    {
        home = dir.file("inst");
        std::string err;
        ASSERT_EQ(0, osq_instance_create(home, "ORCL", &err)) << err;
        ASSERT_EQ(0, osq_password_generate(12, &password));
        ASSERT_EQ(0, osq_user_create(home, "ORCL", "SCOTT", &password, &err)) << err;
        ASSERT_EQ(0, osq_run_script(home, "ORCL", "SCOTT", "CREATE TABLE T (N NUMBER(9));", &err)) << err;
        const char *was = getenv("TMPDIR");
        had_tmpdir = was != nullptr;
        if (was)
            old_tmpdir = was;
        setenv("TMPDIR", dir.path.c_str(), 1); // where the client finds the SPX socket files
        const char *kind = GetParam() == TC_KIND_SPX ? "spx" : GetParam() == TC_KIND_UDP ? "udp" : "tcp";
        Env env = {{"OCISQLITE_HOME", home}};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        ASSERT_TRUE(agent.start(BRV_AGENT_EXE, {"+loglevel", "7", "+logfile", dir.file("agent.log")},
                                dir.path, env, kind))
            << agent.error;
        ASSERT_EQ(agent.ports.size(), 1u);
        port = static_cast<uint16_t>(agent.ports[0]);
        threads0 = thread_count(pid());
    }
    void TearDown() override
    {
        if (agent.started) {
            // The clients' connections are released before the agent is told to stop: the driver's stop
            // (breaking every connection) must not meet a disconnect still running.
            EXPECT_EQ(wait_value(threads0, 30, thread_count, pid()), threads0);
            EXPECT_EQ(agent.stop(SIGTERM), 0);
        }
        if (had_tmpdir)
            setenv("TMPDIR", old_tmpdir.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    pid_t pid() const { return agent.child.pid; }
    /* The agent's resident memory in KiB, from /proc. */
    long resident_kib() const
    {
        std::string status = slurp("/proc/" + std::to_string(pid()) + "/status");
        size_t at = status.find("VmRSS:");
        return at == std::string::npos ? -1 : strtol(status.c_str() + at + 6, nullptr, 10);
    }

    TcConn *open()
    {
        char err[256] = "";
        TcConn *c = tc_open_kind(GetParam(), "127.0.0.1", port, 0, err, sizeof err);
        EXPECT_NE(c, nullptr) << err;
        if (c)
            tc_set_wait(c, 30000);
        return c;
    }
    /* A Connect as SCOTT with the given password (the right one when none): its result code, the connection
     * handle and the message of the reply. */
    uint32_t connect(TcConn *c, uint32_t env, uint32_t *conn, std::string *message = nullptr,
                     const char *pw = nullptr)
    {
        ConnectInfo info = {};
        info.client_id = const_cast<char *>("client");
        info.user = const_cast<char *>("SCOTT");
        info.password = const_cast<char *>(pw ? pw : password.c_str());
        info.database = const_cast<char *>("ORCL");
        ConnectArgs ca = {env, &info};
        ConnectResult cr = {};
        if (tc_call(c, 6, coder(xdr_ConnectArgs), &ca, coder(xdr_ConnectResult), &cr) != TC_OK)
            return 0xFFFFFFFFu;
        uint32_t rc = cr.rc;
        *conn = cr.conn;
        if (message)
            *message = cr.message ? cr.message : "";
        tc_free_result(coder(xdr_ConnectResult), &cr);
        return rc;
    }
    /* A transport connection with an environment (and its agent type asked). */
    void environment(Client *s)
    {
        s->c = open();
        ASSERT_NE(s->c, nullptr);
        EnvOpenArgs ea = {};
        HandleResult env = {};
        ASSERT_EQ(tc_call(s->c, 4, coder(xdr_EnvOpenArgs), &ea, coder(xdr_HandleResult), &env), TC_OK)
            << s->c->err;
        ASSERT_EQ(env.rc, RC_OK);
        s->env = env.handle;
        ASSERT_EQ(get_info_rc(s->c, s->env, ATTR_ENV_AGENT_TYPE), RC_OK);
    }
    /* A transport connection with an environment, a database connection and a cursor. */
    void session(Client *s)
    {
        environment(s);
        if (s->c == nullptr)
            return;
        ASSERT_EQ(connect(s->c, s->env, &s->conn), RC_OK) << s->c->err;
        HandleResult cur = {};
        uint32_t conn = s->conn;
        ASSERT_EQ(tc_call(s->c, 8, coder(xdr_Handle), &conn, coder(xdr_HandleResult), &cur), TC_OK)
            << s->c->err;
        ASSERT_EQ(cur.rc, RC_OK);
        s->cursor = cur.handle;
    }
    /* Ends the transport connection at once: a reset over TCP, a plain close over SPX. */
    static void drop(Client *s)
    {
        struct linger hard = {1, 0};
        (void)setsockopt(s->c->sock, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        tc_close(s->c);
        s->c = nullptr;
    }
    uint32_t count_rows(Client *s, const char *where)
    {
        std::string sql = std::string("SELECT N FROM T") + where;
        EXPECT_EQ(run(s->c, s->cursor, sql.c_str()), RC_OK);
        uint32_t rows = 0;
        EXPECT_EQ(fetch_rc(s->c, s->cursor, &rows), RC_OK);
        EXPECT_EQ(handle_call(s->c, 21, s->cursor), RC_OK);
        return rows;
    }
};

TEST_P(Ownership, AnotherClientsHandlesAreUnknown)
{
    Client a, b;
    session(&a);
    session(&b);
    ASSERT_EQ(run(a.c, a.cursor, "INSERT INTO T VALUES (5)"), RC_OK);
    ASSERT_EQ(run(a.c, a.cursor, "SELECT N FROM T"), RC_OK);
    // B naming A's handles: every kind of call is answered as for a handle that no table holds.
    EXPECT_EQ(get_info_rc(b.c, a.conn, ATTR_CONN_AUTOCOMMIT), RC_BAD_ARGUMENT);
    EXPECT_EQ(prepare(b.c, a.cursor, "DELETE FROM T"), RC_BAD_ARGUMENT);
    EXPECT_EQ(handle_call(b.c, 14, a.cursor), RC_BAD_ARGUMENT);
    EXPECT_EQ(fetch_rc(b.c, a.cursor), RC_BAD_ARGUMENT);
    EXPECT_EQ(handle_call(b.c, 22, a.conn), RC_BAD_ARGUMENT);
    EXPECT_EQ(handle_call(b.c, 8, a.conn), RC_BAD_ARGUMENT);
    EXPECT_EQ(handle_call(b.c, 9, a.cursor), RC_BAD_ARGUMENT);
    EXPECT_EQ(handle_call(b.c, 7, a.conn), RC_BAD_ARGUMENT);
    // A's session is untouched: its executed query still fetches, its connection still works.
    uint32_t rows = 99;
    EXPECT_EQ(fetch_rc(a.c, a.cursor, &rows), RC_OK);
    EXPECT_EQ(rows, 1u);
    EXPECT_EQ(run(a.c, a.cursor, "INSERT INTO T VALUES (7)"), RC_OK);
    EXPECT_EQ(handle_call(a.c, 22, a.conn), RC_OK);
    EXPECT_EQ(count_rows(&b, " WHERE N = 7"), 1u);
    for (Client *s : {&a, &b}) {
        EXPECT_EQ(handle_call(s->c, 9, s->cursor), RC_OK);
        EXPECT_EQ(handle_call(s->c, 7, s->conn), RC_OK);
        EXPECT_EQ(handle_call(s->c, 5, s->env), RC_OK);
        tc_close(s->c);
    }
}

TEST_P(Ownership, ADroppedClientsTransactionIsRolledBack)
{
    Client a, b;
    session(&a);
    session(&b);
    uint32_t rc = 0;
    ASSERT_EQ(tc_set_option(a.c, a.conn, ATTR_CONN_AUTOCOMMIT, TC_VALUE_NUMBER, nullptr, 0, &rc), TC_OK);
    ASSERT_EQ(rc, RC_OK);
    ASSERT_EQ(run(a.c, a.cursor, "INSERT INTO T VALUES (1)"), RC_OK); // holds the write lock, uncommitted
    drop(&a);
    // B's write gets the lock (the stand-in would refuse it with ORA-00054 after its 10 s wait otherwise).
    EXPECT_EQ(run(b.c, b.cursor, "INSERT INTO T VALUES (2)"), RC_OK);
    EXPECT_EQ(count_rows(&b, " WHERE N = 1"), 0u);
    EXPECT_EQ(count_rows(&b, " WHERE N = 2"), 1u);
    tc_close(b.c);
    std::string log = slurp(dir.file("agent.log"));
    EXPECT_NE(log.find("client connection ended; database connections released: 1"), std::string::npos)
        << log;
    EXPECT_EQ(log.find(password), std::string::npos);
    EXPECT_EQ(log.find("INSERT INTO T VALUES (1)"), std::string::npos);
}

TEST_P(Ownership, DroppedClientsLeaveNothingBehind)
{
    const int threads = thread_count(pid());
    const int fds = fd_count(pid());
    long half_way = 0;
    Client first;
    session(&first);
    const uint32_t conn0 = first.conn, cursor0 = first.cursor;
    drop(&first);
    ASSERT_EQ(wait_value(threads, 20, thread_count, pid()), threads) << "the first client's thread ends";
    // Two rounds of 1,000 sessions, four clients at a time, each session dropped with its handles in use.
    auto round = [&] {
        std::vector<std::thread> clients;
        std::atomic<int> failed{0};
        for (int t = 0; t < 4; t++)
            clients.emplace_back([&] {
                for (int i = 0; i < 250 && failed.load() == 0; i++) {
                    Client s;
                    session(&s);
                    if (s.c == nullptr || s.cursor == 0 || run(s.c, s.cursor, "SELECT N FROM T") != RC_OK)
                        failed.fetch_add(1);
                    if (s.c != nullptr)
                        drop(&s);
                }
            });
        for (std::thread &c : clients)
            c.join();
        EXPECT_EQ(failed.load(), 0);
        EXPECT_EQ(wait_value(threads, 30, thread_count, pid()), threads);
    };
    round();
    half_way = resident_kib();
    round();
    EXPECT_EQ(wait_value(threads, 30, thread_count, pid()), threads);
    EXPECT_EQ(wait_value(fds, 30, fd_count, pid()), fds) << "sockets and database files closed";
    // Memory levels off: the second thousand sessions leave the agent about as large as the first did (each
    // session left behind would keep its database connection, well above 64 KiB).
    long end_kib = resident_kib();
    RecordProperty("resident_kib_after_1000", std::to_string(half_way));
    RecordProperty("resident_kib_after_2000", std::to_string(end_kib));
    EXPECT_LT(end_kib - half_way, 64 * 1024);
    // The handle tables are back where they started: the next session gets the first session's handles.
    Client last;
    session(&last);
    EXPECT_EQ(last.conn, conn0);
    EXPECT_EQ(last.cursor, cursor0);
    tc_close(last.c);
}

/* Refused logons: each logged with its user and peer (never the password), the tries of one client slowed
 * down more and more, and the account locked (ORA-28000) after the instance's limit until unlocked. */
TEST_P(Ownership, RefusedLogonsAreLoggedSlowedDownAndLockTheAccount)
{
    std::string err;
    ASSERT_EQ(0, osq_profile_set(home, "FAILED_LOGIN_ATTEMPTS", "3", &err)) << err;
    Client a;
    environment(&a);
    ASSERT_NE(a.c, nullptr);
    const char *wrong = "Wrong-Guess-4711";
    struct Try {
        const char *pw; // none: the right password
        uint32_t rc;
        const char *ora;
    };
    const Try tries[] = {
        {wrong, RC_CONNECT_REJECTED, "ORA-01017"},
        {wrong, RC_CONNECT_REJECTED, "ORA-01017"},
        {wrong, RC_CONNECT_REJECTED, "ORA-01017"}, // the third locks the account
        {nullptr, RC_CONNECT_REJECTED, "ORA-28000"},
    };
    auto start = std::chrono::steady_clock::now();
    for (const Try &t : tries) {
        uint32_t conn = 99;
        std::string message;
        EXPECT_EQ(connect(a.c, a.env, &conn, &message, t.pw), t.rc);
        EXPECT_EQ(conn, 0u);
        EXPECT_NE(message.find(t.ora), std::string::npos) << message;
    }
    // Waits of 100, 200 and 400 ms came before the second, third and fourth try.
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(waited.count(), 700);
    std::string log = slurp(dir.file("agent.log"));
    size_t lines = 0;
    for (size_t at = log.find("logon refused: user \"SCOTT\" from "); at != std::string::npos;
         at = log.find("logon refused: user \"SCOTT\" from ", at + 1))
        lines++;
    EXPECT_EQ(lines, 4u) << log;
    if (GetParam() == TC_KIND_TCP) {
        EXPECT_NE(log.find("from 127.0.0.1:"), std::string::npos) << log;
    }
    EXPECT_NE(log.find("(ORA-28000; 4 in a row)"), std::string::npos) << log;
    EXPECT_EQ(log.find(wrong), std::string::npos);
    EXPECT_EQ(log.find(password), std::string::npos);
    ASSERT_EQ(0, osq_user_unlock(home, "ORCL", "SCOTT", &err)) << err;
    uint32_t conn = 0;
    EXPECT_EQ(connect(a.c, a.env, &conn), RC_OK);
    EXPECT_EQ(handle_call(a.c, 7, conn), RC_OK);
    EXPECT_EQ(handle_call(a.c, 5, a.env), RC_OK);
    tc_close(a.c);
}

INSTANTIATE_TEST_SUITE_P(Transports, Ownership, ::testing::Values(TC_KIND_TCP, TC_KIND_SPX),
                         [](const ::testing::TestParamInfo<uint32_t> &p) {
                             return std::string(p.param == TC_KIND_SPX ? "Spx" : "Tcp");
                         });

/* Over UDP the owner is the sender's address and port: another socket of the same host is another client. */
class DatagramOwnership : public Ownership {};

TEST_P(DatagramOwnership, AnotherSenderPortIsAnotherClient)
{
    Client a, b;
    session(&a);
    session(&b);
    EXPECT_EQ(run(b.c, a.cursor, "DELETE FROM T"), RC_BAD_ARGUMENT);
    EXPECT_EQ(handle_call(b.c, 9, a.cursor), RC_BAD_ARGUMENT);
    EXPECT_EQ(handle_call(b.c, 7, a.conn), RC_BAD_ARGUMENT);
    EXPECT_EQ(run(a.c, a.cursor, "INSERT INTO T VALUES (3)"), RC_OK);
    EXPECT_EQ(count_rows(&b, " WHERE N = 3"), 1u);
    for (Client *s : {&a, &b}) {
        EXPECT_EQ(handle_call(s->c, 9, s->cursor), RC_OK);
        EXPECT_EQ(handle_call(s->c, 7, s->conn), RC_OK);
        EXPECT_EQ(handle_call(s->c, 5, s->env), RC_OK);
        tc_close(s->c);
    }
}

/* A UDP client never ends, so nothing but its own calls releases what it holds: whatever order it frees its
 * cursor, connection and environment in, the agent is left holding nothing (its leak checker would end it
 * with the leak status when it stops). A cursor left by a disconnect goes with it. */
TEST_P(DatagramOwnership, NothingIsLeftWhateverTheOrderOfFreeing)
{
    enum Order { CURSOR_FIRST, CONNECTION_FIRST, CURSOR_NEVER };
    for (Order order : {CURSOR_FIRST, CONNECTION_FIRST, CURSOR_NEVER}) {
        SCOPED_TRACE(order);
        Client s;
        session(&s);
        ASSERT_EQ(run(s.c, s.cursor, "SELECT N FROM T"), RC_OK);
        if (order == CURSOR_FIRST) {
            EXPECT_EQ(handle_call(s.c, 9, s.cursor), RC_OK);
        }
        EXPECT_EQ(handle_call(s.c, 7, s.conn), RC_OK);
        if (order == CONNECTION_FIRST) {
            EXPECT_EQ(handle_call(s.c, 9, s.cursor), RC_BAD_ARGUMENT); // freed with its connection
        }
        EXPECT_EQ(handle_call(s.c, 5, s.env), RC_OK);
        tc_close(s.c);
    }
}

INSTANTIATE_TEST_SUITE_P(Udp, DatagramOwnership, ::testing::Values(TC_KIND_UDP));

/* Waits up to limit_s seconds for the log file to hold text. */
bool log_shows(const std::string &path, const std::string &text, double limit_s)
{
    for (int i = 0; i < limit_s * 50; i++) {
        if (slurp(path).find(text) != std::string::npos)
            return true;
        usleep(20000);
    }
    return false;
}

/* A UDP client has no connection that could end: after the idle time without a datagram its transaction is
 * rolled back and its handles released, as a dead TCP client's are; and one UDP client holds at most the
 * configured number of connections. */
class DatagramLimits : public Ownership {
public:
    DatagramLimits()
    {
        dir.write("brv.ini", "[Communications]\nUDPIdleTimeout=1\nUDPMaxConnections=2\n");
        extra_env = {{"BRVCONFIG", dir.file("brv.ini")}};
    }
};

TEST_P(DatagramLimits, AnIdleClientIsRolledBackAndReleased)
{
    Client a;
    session(&a);
    uint32_t rc = 0;
    ASSERT_EQ(tc_set_option(a.c, a.conn, ATTR_CONN_AUTOCOMMIT, TC_VALUE_NUMBER, nullptr, 0, &rc), TC_OK);
    ASSERT_EQ(rc, RC_OK);
    ASSERT_EQ(run(a.c, a.cursor, "INSERT INTO T VALUES (1)"), RC_OK); // holds the schema's write lock
    ASSERT_TRUE(log_shows(dir.file("agent.log"), "client connection ended; database connections released: 1", 20))
        << slurp(dir.file("agent.log"));
    // A's handles are no one's now; another client writes at once and sees no row of A's.
    EXPECT_EQ(handle_call(a.c, 14, a.cursor), RC_BAD_ARGUMENT);
    EXPECT_EQ(handle_call(a.c, 7, a.conn), RC_BAD_ARGUMENT);
    Client b;
    session(&b);
    EXPECT_EQ(run(b.c, b.cursor, "INSERT INTO T VALUES (2)"), RC_OK);
    EXPECT_EQ(count_rows(&b, " WHERE N = 1"), 0u);
    // B holds one connection: one more is allowed, a third is refused until one is disconnected.
    uint32_t second = 0, third = 0;
    std::string message;
    EXPECT_EQ(connect(b.c, b.env, &second), RC_OK);
    EXPECT_EQ(connect(b.c, b.env, &third, &message), RC_HANDLE_LIMIT);
    EXPECT_EQ(third, 0u);
    EXPECT_NE(message.find("as many connections as the agent allows"), std::string::npos) << message;
    EXPECT_EQ(handle_call(b.c, 7, second), RC_OK);
    EXPECT_EQ(connect(b.c, b.env, &third), RC_OK);
    for (uint32_t h : {third, b.conn})
        EXPECT_EQ(handle_call(b.c, 7, h), RC_OK);
    EXPECT_EQ(handle_call(b.c, 5, b.env), RC_OK);
    tc_close(a.c);
    tc_close(b.c);
}

INSTANTIATE_TEST_SUITE_P(Udp, DatagramLimits, ::testing::Values(TC_KIND_UDP));

/* With UDPConnect off, Connect over UDP is refused with a record saying so; nothing else changes. */
class DatagramConnectRefused : public Ownership {
public:
    DatagramConnectRefused()
    {
        dir.write("brv.ini", "[Communications]\nUDPConnect=No\n");
        extra_env = {{"BRVCONFIG", dir.file("brv.ini")}};
    }
};

TEST_P(DatagramConnectRefused, ConnectAnswersUnableToConnect)
{
    Client a;
    environment(&a);
    uint32_t conn = 99;
    std::string message;
    EXPECT_EQ(connect(a.c, a.env, &conn, &message), RC_CONNECT_FAILED);
    EXPECT_EQ(conn, 0u);
    EXPECT_NE(message.find("refuses Connect over UDP"), std::string::npos) << message;
    EXPECT_EQ(handle_call(a.c, 5, a.env), RC_OK);
    tc_close(a.c);
}

INSTANTIATE_TEST_SUITE_P(Udp, DatagramConnectRefused, ::testing::Values(TC_KIND_UDP));

} // namespace
} // namespace e2e
