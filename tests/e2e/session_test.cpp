/* Whole database sessions against the real agent over TCP, on a demo instance made by ocisqlite-admin: the
 * environment, the agent-type item, connect, cursors with prepared statements and parameters, fetch,
 * commit, disconnect; a failing statement's error records through procedure 3; two clients at once each
 * seeing only its own uncommitted rows. */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "rpc/xdr_msg.h"
#include "rpc/xdr_types.h"
#include "testclient/testclient.h"
#include "util/dataset.h"
#include "util/rescode.h"

namespace e2e {
namespace {

enum : uint32_t {
    P_GETINFO = 1,
    P_GETERRORS = 3,
    P_ENVOPEN = 4,
    P_ENVCLOSE = 5,
    P_CONNECT = 6,
    P_DISCONNECT = 7,
    P_ALLOC = 8,
    P_FREE = 9,
    P_PREPARE = 12,
    P_SETPARAMS = 13,
    P_EXECUTE = 14,
    P_FETCH = 20,
    P_CLOSE = 21,
    P_COMMIT = 22,
    P_ROLLBACK = 23,
};

constexpr uint32_t ATTR_AGENT_TYPE = 0x11010000u;
constexpr uint32_t ATTR_AUTOCOMMIT = 0x22030000u;

/* Runs an administration command of the instance; its standard output. */
std::string admin(const std::string &args, const std::string &input = "")
{
    std::string cmd = std::string(BRV_OSQ_ADMIN_EXE) + " " + args;
    if (!input.empty())
        cmd = "printf '%s\\n' '" + input + "' | " + cmd;
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = p ? pclose(p) : -1;
    EXPECT_EQ(0, st) << cmd << "\n" << out;
    return out;
}

std::string line_value(const std::string &text, const std::string &key)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) == 0)
            return line.substr(key.size());
    }
    return "";
}

/* A parameter dataset of n rows: an integer column and, with texts, a string column. */
Dataset *params(const std::vector<int32_t> &ns, const std::vector<std::string> &texts = {})
{
    Dataset *ds = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    uint16_t ncols = texts.empty() ? 1 : 2;
    EXPECT_EQ(RC_OK, Dataset_Init(ds, ncols));
    ds->cols[0].ctype = CT_LONG;
    ds->cols[0].elem_size = Dataset_CTypeSize(CT_LONG, 0);
    if (ncols == 2) {
        ds->cols[1].ctype = CT_STRING;
        ds->cols[1].elem_size = Dataset_CTypeSize(CT_STRING, 30);
    }
    ds->ncols = ncols;
    EXPECT_EQ(RC_OK, Dataset_AllocRows(ds, (uint32_t)ns.size()));
    ds->nrows = (uint32_t)ns.size();
    for (size_t r = 0; r < ns.size(); r++) {
        memcpy(ds->cols[0].data + r * ds->cols[0].elem_size, &ns[r], 4);
        ds->cols[0].ind[r] = IND_VALUE;
        if (ncols == 2) {
            memcpy(ds->cols[1].data + r * ds->cols[1].elem_size, texts[r].c_str(), texts[r].size() + 1);
            ds->cols[1].ind[r] = IND_VALUE;
        }
    }
    return ds;
}

/* A cell of a fetched dataset as text: integers in decimal, texts as they stand, "<null>" for null. */
std::string cell_text(const Dataset &ds, uint32_t col, uint32_t row)
{
    const DatasetColumn &c = ds.cols[col];
    if (c.ind[row] == IND_NULL)
        return "<null>";
    const uint8_t *p = c.data + (size_t)row * c.elem_size;
    switch (c.ctype) {
    case CT_LONG: {
        int32_t v;
        memcpy(&v, p, 4);
        return std::to_string(v);
    }
    case CT_SHORT: {
        int16_t v;
        memcpy(&v, p, 2);
        return std::to_string(v);
    }
    case CT_DOUBLE: {
        double v;
        memcpy(&v, p, 8);
        std::ostringstream o;
        o << v;
        return o.str();
    }
    case CT_STRING: return reinterpret_cast<const char *>(p);
    case CT_LONGCHAR: {
        DatasetLongCell lc;
        memcpy(&lc, p, sizeof lc);
        return std::string(static_cast<const char *>(lc.buffer), lc.length);
    }
    case CT_VARCHAR16: {
        uint16_t n;
        memcpy(&n, p, 2);
        return std::string(reinterpret_cast<const char *>(p + 2), n);
    }
    case CT_VARCHAR32: {
        uint32_t n;
        memcpy(&n, p, 4);
        return std::string(reinterpret_cast<const char *>(p + 4), n);
    }
    default: return "<C type " + std::to_string(c.ctype) + ">";
    }
}

/* One client: a TCP connection to the agent and the calls of a session. */
struct Client {
    TcConn *c = nullptr;
    uint32_t env = 0, conn = 0;

    explicit Client(uint16_t port)
    {
        char err[256] = "";
        c = tc_open("127.0.0.1", port, 0, err, sizeof err);
        EXPECT_NE(nullptr, c) << err;
    }
    ~Client()
    {
        if (c)
            tc_close(c);
    }
    uint32_t handle_call(uint32_t proc, uint32_t handle)
    {
        uint32_t rc = 999;
        EXPECT_EQ(TC_OK, tc_call(c, proc, reinterpret_cast<xdrproc_t>(xdr_Handle), &handle,
                                 reinterpret_cast<xdrproc_t>(xdr_RetCode), &rc))
            << c->err;
        return rc;
    }
    uint32_t handle_result(uint32_t proc, uint32_t handle, uint32_t *out)
    {
        HandleResult r = {999, 0};
        EXPECT_EQ(TC_OK, tc_call(c, proc, reinterpret_cast<xdrproc_t>(xdr_Handle), &handle,
                                 reinterpret_cast<xdrproc_t>(xdr_HandleResult), &r))
            << c->err;
        *out = r.handle;
        return r.rc;
    }
    uint32_t open_env()
    {
        EnvOpenArgs args = {nullptr, nullptr};
        HandleResult r = {999, 0};
        EXPECT_EQ(TC_OK, tc_call(c, P_ENVOPEN, reinterpret_cast<xdrproc_t>(xdr_EnvOpenArgs), &args,
                                 reinterpret_cast<xdrproc_t>(xdr_HandleResult), &r))
            << c->err;
        env = r.handle;
        return r.rc;
    }
    std::string agent_type()
    {
        GetInfoArgs args = {env, ATTR_AGENT_TYPE};
        GetInfoResult r{};
        EXPECT_EQ(TC_OK, tc_call(c, P_GETINFO, reinterpret_cast<xdrproc_t>(xdr_GetInfoArgs), &args,
                                 reinterpret_cast<xdrproc_t>(xdr_GetInfoResult), &r))
            << c->err;
        EXPECT_EQ(RC_OK, r.rc);
        std::string text = r.value.text ? r.value.text : "";
        tc_free_result(reinterpret_cast<xdrproc_t>(xdr_GetInfoResult), &r);
        return text;
    }
    uint32_t connect(const std::string &user, const std::string &pw)
    {
        ConnectInfo info{};
        info.client_id = const_cast<char *>("e2e");
        info.database = const_cast<char *>("ORCL");
        info.user = const_cast<char *>(user.c_str());
        info.password = const_cast<char *>(pw.c_str());
        ConnectArgs args = {env, &info};
        ConnectResult r{};
        r.rc = 999;
        EXPECT_EQ(TC_OK, tc_call(c, P_CONNECT, reinterpret_cast<xdrproc_t>(xdr_ConnectArgs), &args,
                                 reinterpret_cast<xdrproc_t>(xdr_ConnectResult), &r))
            << c->err;
        conn = r.conn;
        uint32_t rc = r.rc;
        tc_free_result(reinterpret_cast<xdrproc_t>(xdr_ConnectResult), &r);
        return rc;
    }
    uint32_t autocommit(int32_t on)
    {
        uint32_t rc = 999;
        EXPECT_EQ(TC_OK, tc_set_option(c, conn, ATTR_AUTOCOMMIT, TC_VALUE_NUMBER, nullptr, on, &rc))
            << c->err;
        return rc;
    }
    uint32_t prepare(uint32_t cursor, const char *sql)
    {
        PrepareArgs args = {cursor, const_cast<char *>(sql)};
        uint32_t rc = 999;
        EXPECT_EQ(TC_OK, tc_call(c, P_PREPARE, reinterpret_cast<xdrproc_t>(xdr_PrepareArgs), &args,
                                 reinterpret_cast<xdrproc_t>(xdr_RetCode), &rc))
            << c->err;
        return rc;
    }
    /* the dataset is freed here after it was sent */
    uint32_t set_params(uint32_t cursor, Dataset *ds)
    {
        SetParamsArgs args = {cursor, ds};
        uint32_t rc = 999;
        EXPECT_EQ(TC_OK, tc_call(c, P_SETPARAMS, reinterpret_cast<xdrproc_t>(xdr_SetParamsArgs), &args,
                                 reinterpret_cast<xdrproc_t>(xdr_RetCode), &rc))
            << c->err;
        Dataset_Free(ds);
        free(ds);
        return rc;
    }
    /* rows as "a,b;a,b" */
    std::string fetch(uint32_t cursor, uint16_t n, uint32_t *rc_out = nullptr)
    {
        FetchArgs args = {cursor, n};
        FetchResult r{};
        r.rc = 999;
        EXPECT_EQ(TC_OK, tc_call(c, P_FETCH, reinterpret_cast<xdrproc_t>(xdr_FetchArgs), &args,
                                 reinterpret_cast<xdrproc_t>(xdr_FetchResult), &r))
            << c->err;
        if (rc_out)
            *rc_out = r.rc;
        else
            EXPECT_EQ(RC_OK, r.rc);
        std::string out;
        for (uint32_t row = 0; row < r.rows.nrows; row++) {
            if (row)
                out += ";";
            for (uint16_t col = 0; col < r.rows.ncols; col++)
                out += (col ? "," : "") + cell_text(r.rows, col, row);
        }
        tc_free_result(reinterpret_cast<xdrproc_t>(xdr_FetchResult), &r);
        return out;
    }
    /* records of the handle's list as "native:text|..." */
    std::string errors(uint32_t handle)
    {
        GetErrorsResult r{};
        EXPECT_EQ(TC_OK, tc_call(c, P_GETERRORS, reinterpret_cast<xdrproc_t>(xdr_Handle), &handle,
                                 reinterpret_cast<xdrproc_t>(xdr_GetErrorsResult), &r))
            << c->err;
        std::string out;
        if (r.answer.count)
            out = std::to_string(r.answer.native_error) + ":";
        for (uint32_t i = 0; i < r.answer.count; i++)
            out += (i ? "|" : "") + std::string(r.answer.texts[i] ? r.answer.texts[i] : "");
        tc_free_result(reinterpret_cast<xdrproc_t>(xdr_GetErrorsResult), &r);
        return out;
    }
    /* a cursor with sql prepared and executed; the cursor handle */
    uint32_t run(const char *sql, Dataset *ds = nullptr)
    {
        uint32_t cur = 0;
        EXPECT_EQ(RC_OK, handle_result(P_ALLOC, conn, &cur));
        EXPECT_EQ(RC_OK, prepare(cur, sql)) << errors(cur);
        if (ds)
            EXPECT_EQ(RC_OK, set_params(cur, ds));
        EXPECT_EQ(RC_OK, handle_call(P_EXECUTE, cur)) << errors(cur);
        return cur;
    }
    std::string query(const char *sql, Dataset *ds = nullptr)
    {
        uint32_t cur = run(sql, ds);
        std::string rows = fetch(cur, 100);
        EXPECT_EQ(RC_OK, handle_call(P_FREE, cur));
        return rows;
    }
};

/* The agent through the broker's code, serving TCP, on a demo instance. */
class Sessions : public ::testing::Test {
protected:
    TempDir dir;
    Agent agent;
    uint16_t port = 0;
    std::string demo_pw;

    void SetUp() override
    {
        std::string home = dir.file("instance");
        std::string out = admin("demo " + home);
        demo_pw = line_value(out, "OCISQLITE_PASSWORD=");
        ASSERT_FALSE(demo_pw.empty()) << out;
        ASSERT_TRUE(agent.start(BRV_AGENT_EXE, {"+loglevel", "7", "+logfile", dir.file("agent.log")},
                                dir.path, {{"OCISQLITE_HOME", home}}))
            << agent.error;
        ASSERT_EQ(1u, agent.ports.size());
        port = static_cast<uint16_t>(agent.ports[0]);
    }
    void TearDown() override
    {
        if (agent.started)
            EXPECT_EQ(0, agent.stop(SIGTERM));
        unsetenv("OCISQLITE_HOME");
    }
    void open(Client &k, const std::string &user, const std::string &pw)
    {
        ASSERT_EQ(RC_OK, k.open_env());
        EXPECT_EQ(0xAAAAu, k.env >> 16);
        EXPECT_EQ("oracle11", k.agent_type());
        ASSERT_EQ(RC_OK, k.connect(user, pw)) << k.errors(k.env);
        EXPECT_EQ(0xBBBBu, k.conn >> 16);
    }
    void close(Client &k)
    {
        EXPECT_EQ(RC_OK, k.handle_call(P_DISCONNECT, k.conn));
        EXPECT_EQ(RC_OK, k.handle_call(P_ENVCLOSE, k.env));
    }
};

TEST_F(Sessions, WholeSessionWithParametersAndErrors)
{
    Client k(port);
    ASSERT_NE(nullptr, k.c);
    open(k, "DEMO", demo_pw);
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
    close(k);

    // a new session sees the committed rows
    Client k2(port);
    ASSERT_NE(nullptr, k2.c);
    open(k2, "DEMO", demo_pw);
    EXPECT_EQ("7", k2.query("SELECT COUNT(*) FROM STAFF"));
    close(k2);
}

TEST_F(Sessions, CursorBeforeTheAgentTypeItemIsRefused)
{
    Client k(port);
    ASSERT_NE(nullptr, k.c);
    ASSERT_EQ(RC_OK, k.open_env());
    ASSERT_EQ(RC_OK, k.connect("DEMO", demo_pw)) << k.errors(k.env);
    uint32_t cur = 5;
    EXPECT_EQ(RC_NEEDS_NEWER_BROKER, k.handle_result(P_ALLOC, k.conn, &cur));
    EXPECT_EQ(0u, cur);
    EXPECT_NE(std::string::npos, k.errors(k.conn).find("[SQLSTATE:IM927]"));
    EXPECT_EQ("oracle11", k.agent_type());
    EXPECT_EQ(RC_OK, k.handle_result(P_ALLOC, k.conn, &cur));
    EXPECT_EQ(RC_OK, k.handle_call(P_FREE, cur));
    close(k);
}

/* The instance lets one transaction of a database write at a time, so the two transactions take turns at
 * writing; both sessions stay open throughout and read while the other holds uncommitted rows. */
TEST_F(Sessions, TwoClientsSeeOnlyTheirOwnUncommittedRows)
{
    Client a(port), b(port);
    ASSERT_NE(nullptr, a.c);
    ASSERT_NE(nullptr, b.c);
    open(a, "DEMO", demo_pw);
    open(b, "DEMO", demo_pw);
    ASSERT_EQ(RC_OK, a.autocommit(0));
    ASSERT_EQ(RC_OK, b.autocommit(0));
    const char *count = "SELECT COUNT(*) FROM STAFF";
    const char *insert = "INSERT INTO STAFF (ID, NAME) VALUES (?, ?)";

    EXPECT_EQ(RC_OK, a.handle_call(P_FREE, a.run(insert, params({8}, {"HILL"}))));
    EXPECT_EQ("6", a.query(count));
    EXPECT_EQ("5", b.query(count));
    EXPECT_EQ("", b.query("SELECT NAME FROM STAFF WHERE ID = 8"));
    EXPECT_EQ(RC_OK, a.handle_call(P_COMMIT, a.conn));
    EXPECT_EQ("6", b.query(count));

    EXPECT_EQ(RC_OK, b.handle_call(P_FREE, b.run(insert, params({9, 10}, {"IVES", "JONES"}))));
    EXPECT_EQ("8", b.query(count));
    EXPECT_EQ("6", a.query(count));
    EXPECT_EQ("9,IVES;10,JONES", b.query("SELECT ID, NAME FROM STAFF WHERE ID > ? ORDER BY ID", params({8})));
    EXPECT_EQ("", a.query("SELECT ID, NAME FROM STAFF WHERE ID > ? ORDER BY ID", params({8})));
    EXPECT_EQ(RC_OK, b.handle_call(P_ROLLBACK, b.conn));
    EXPECT_EQ("6", b.query(count));
    close(a);
    close(b);
}

} // namespace
} // namespace e2e
