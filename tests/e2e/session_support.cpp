/* Helpers of the end-to-end database sessions (see session_support.h). */
#include "session_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "rpc/xdr_msg.h"
#include "records/xdr_types.h"
#include "util/rescode.h"

namespace e2e {

// Runs the administration tool through the shell and returns its standard output. A failed run is
// only a non-fatal test failure, so callers still get whatever was printed. Input is wrapped in
// single quotes for the shell and therefore must not contain one.
std::string admin(const std::string &args, const std::string &input)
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
    // The status of a shell pipeline is that of its last command, so this is the tool's even when
    // printf feeds it. A failed popen gives -1 and fails the same check.
    int st = p ? pclose(p) : -1;
    EXPECT_EQ(0, st) << cmd << "\n" << out;
    return out;
}

// Returns the rest of the first line that starts with key. The key must include its separator:
// "password " applied to "password abc" gives "abc". No match gives an empty string, which
// DemoAgent::start takes as failure.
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

// Builds one row per number, with a second string column only when texts is not empty; texts then
// needs an entry for each number. The result is heap memory that Client::set_params releases,
// hence calloc to match its free.
Dataset *params(const std::vector<int32_t> &ns, const std::vector<std::string> &texts)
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
            // The terminating zero is copied too, because cell_text reads a CT_STRING cell up to
            // it. Text and terminator must fit in elem_size.
            memcpy(ds->cols[1].data + r * ds->cols[1].elem_size, texts[r].c_str(), texts[r].size() + 1);
            ds->cols[1].ind[r] = IND_VALUE;
        }
    }
    return ds;
}

std::string cell_text(const Dataset &ds, uint32_t col, uint32_t row)
{
    const DatasetColumn &c = ds.cols[col];
    // Checked before the cell is read, as the data bytes of a null cell carry no value.
    if (c.ind[row] == IND_NULL)
        return "<null>";
    const uint8_t *p = c.data + (size_t)row * c.elem_size;
    switch (c.ctype) {
    case CT_LONG: {
        int32_t v;
        // Cells are addressed by byte offset, so values are copied out rather than read through a
        // cast pointer that might be misaligned.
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
        // Default stream formatting drops a zero fraction and keeps six significant digits: 1210.0
        // becomes "1210", but 1234567.0 becomes "1.23457e+06".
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
        // The length prefix bounds the text, so no terminator is needed: a length of 3 takes the
        // three bytes after the two-byte prefix.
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

// GoogleTest finds this overload by argument-dependent lookup and shows the transport's name for a
// test parameter instead of its raw bytes.
void PrintTo(const Transport &t, std::ostream *os)
{
    *os << t.name;
}

/* ---- Client ---- */

Client::Client(uint32_t kind, uint16_t port, uint32_t scramble)
{
    char err[256] = "";
    c = tc_open_kind(kind, "127.0.0.1", port, scramble, err, sizeof err);
    // A constructor has no result to return, so a failed connection leaves c null and callers must
    // test it before making calls.
    EXPECT_NE(nullptr, c) << err;
}

Client::~Client()
{
    drop();
}

void Client::drop()
{
    if (c)
        tc_close(c);
    // Clearing the pointer lets the destructor call drop again after an explicit drop without
    // closing twice.
    c = nullptr;
}

bool Client::start_tls(const std::string &keyfile)
{
    uint32_t rc = 999;
    TcStatus st = tc_start_tls(c, keyfile.c_str(), nullptr, &rc);
    EXPECT_EQ(TC_OK, st) << c->err << " (result " << rc << ")";
    return st == TC_OK;
}

// Serves procedures that take a handle and return only a code, such as P_EXECUTE and P_FREE. A
// transport failure is reported here; the agent's own code is left for the caller to judge.
uint32_t Client::handle_call(uint32_t proc, uint32_t handle)
{
    // The 999 remains if no reply is decoded, so a caller expecting RC_OK fails instead of reading
    // an unset value.
    uint32_t rc = 999;
    EXPECT_EQ(TC_OK, tc_call(c, proc, reinterpret_cast<xdrproc_t>(xdr_Handle), &handle,
                             reinterpret_cast<xdrproc_t>(xdr_RetCode), &rc))
        << c->err;
    return rc;
}

uint32_t Client::handle_result(uint32_t proc, uint32_t handle, uint32_t *out)
{
    HandleResult r = {999, 0};
    EXPECT_EQ(TC_OK, tc_call(c, proc, reinterpret_cast<xdrproc_t>(xdr_Handle), &handle,
                             reinterpret_cast<xdrproc_t>(xdr_HandleResult), &r))
        << c->err;
    *out = r.handle;
    return r.rc;
}

uint32_t Client::open_env()
{
    EnvOpenArgs args = {nullptr, nullptr};
    HandleResult r = {999, 0};
    EXPECT_EQ(TC_OK, tc_call(c, P_ENVOPEN, reinterpret_cast<xdrproc_t>(xdr_EnvOpenArgs), &args,
                             reinterpret_cast<xdrproc_t>(xdr_HandleResult), &r))
        << c->err;
    env = r.handle;
    return r.rc;
}

std::string Client::agent_type()
{
    GetInfoArgs args = {env, ATTR_AGENT_TYPE};
    GetInfoResult r{};
    EXPECT_EQ(TC_OK, tc_call(c, P_GETINFO, reinterpret_cast<xdrproc_t>(xdr_GetInfoArgs), &args,
                             reinterpret_cast<xdrproc_t>(xdr_GetInfoResult), &r))
        << c->err;
    EXPECT_EQ(RC_OK, r.rc);
    // The text belongs to the decoded reply, so it is copied before that reply is released.
    std::string text = r.value.text ? r.value.text : "";
    tc_free_result(reinterpret_cast<xdrproc_t>(xdr_GetInfoResult), &r);
    return text;
}

// Needs the environment handle from open_env. The connection handle and server message are stored
// even when the code is an error, so that open can print the message.
uint32_t Client::connect(const std::string &user, const std::string &pw)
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
    connect_message = r.message ? r.message : "";
    uint32_t rc = r.rc;
    tc_free_result(reinterpret_cast<xdrproc_t>(xdr_ConnectResult), &r);
    return rc;
}

uint32_t Client::autocommit(int32_t on)
{
    uint32_t rc = 999;
    EXPECT_EQ(TC_OK, tc_set_option(c, conn, ATTR_AUTOCOMMIT, TC_VALUE_NUMBER, nullptr, on, &rc)) << c->err;
    return rc;
}

uint32_t Client::prepare(uint32_t cursor, const char *sql)
{
    PrepareArgs args = {cursor, const_cast<char *>(sql)};
    uint32_t rc = 999;
    EXPECT_EQ(TC_OK, tc_call(c, P_PREPARE, reinterpret_cast<xdrproc_t>(xdr_PrepareArgs), &args,
                             reinterpret_cast<xdrproc_t>(xdr_RetCode), &rc))
        << c->err;
    return rc;
}

// Takes ownership of ds and frees it whatever the outcome. A caller must build a new Dataset for
// each call.
uint32_t Client::set_params(uint32_t cursor, Dataset *ds)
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

// Joins columns with "," and rows with ";", as in "4,DAVIS;5,EVANS". Without rc_out the fetch is
// expected to return RC_OK; with it, the caller checks the code.
std::string Client::fetch(uint32_t cursor, uint16_t n, uint32_t *rc_out)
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

// Gives the native error, a colon and the texts joined by "|": error 942 with texts a and b reads
// "942:a|b". No errors give an empty string.
std::string Client::errors(uint32_t handle)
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

uint32_t Client::run(const char *sql, Dataset *ds)
{
    uint32_t cur = 0;
    EXPECT_EQ(RC_OK, handle_result(P_ALLOC, conn, &cur));
    // The streamed errors call is evaluated only when the check fails, so a passing step costs no
    // extra request.
    EXPECT_EQ(RC_OK, prepare(cur, sql)) << errors(cur);
    if (ds) {
        EXPECT_EQ(RC_OK, set_params(cur, ds));
    }
    EXPECT_EQ(RC_OK, handle_call(P_EXECUTE, cur)) << errors(cur);
    // The cursor stays allocated for the caller to fetch from and then release with P_FREE, as
    // query does.
    return cur;
}

std::string Client::query(const char *sql, Dataset *ds)
{
    uint32_t cur = run(sql, ds);
    // At most 100 rows come back; a larger result is cut off here without notice.
    std::string rows = fetch(cur, 100);
    EXPECT_EQ(RC_OK, handle_call(P_FREE, cur));
    return rows;
}

// The environment must exist before its agent type is asked for or a connection is made under it.
// A failed ASSERT leaves only this method, not the calling test.
void Client::open(const std::string &user, const std::string &pw)
{
    ASSERT_EQ(RC_OK, open_env());
    // The upper 16 bits of a handle tell its kind: 0xAAAA0001 shifted right by 16 is 0xAAAA for an
    // environment, while connections carry 0xBBBB.
    EXPECT_EQ(0xAAAAu, env >> 16);
    EXPECT_EQ("oracle11", agent_type());
    ASSERT_EQ(RC_OK, connect(user, pw)) << errors(env) << connect_message;
    EXPECT_EQ(0xBBBBu, conn >> 16);
}

void Client::close()
{
    // Undoes open in reverse, the connection before its environment. The network link stays up
    // until drop.
    EXPECT_EQ(RC_OK, handle_call(P_DISCONNECT, conn));
    EXPECT_EQ(RC_OK, handle_call(P_ENVCLOSE, env));
}

/* ---- DemoAgent ---- */

bool DemoAgent::start(const std::string &listeners, const std::string &settings, bool with_key)
{
    home = dir.file("instance");
    demo_pw = line_value(admin("demo " + home), "OCISQLITE_PASSWORD=");
    if (demo_pw.empty())
        return false;
    Env env = {{"TMPDIR", dir.path}, {"OCISQLITE_HOME", home}};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    if (!settings.empty()) {
        std::string text = settings;
        // Replaces each eight-character placeholder with the temporary directory, searching again
        // from the start until none is left.
        for (size_t at; (at = text.find("%KEYDIR%")) != std::string::npos;)
            text.replace(at, 8, dir.path);
        dir.write("brv.ini", text);
        env.push_back({"BRVCONFIG", dir.file("brv.ini")});
    }
    if (with_key) {
        keyfile = dir.file("agent.pem");
        if (!tc_write_key_file(keyfile.c_str(), 1))
            return false;
    }
    const char *was = getenv("TMPDIR");
    // An unset variable is told apart from an empty one, so the destructor can restore exactly the
    // earlier state.
    had_tmpdir = was != nullptr;
    if (was)
        old_tmpdir = was;
    setenv("TMPDIR", dir.path.c_str(), 1);
    // One more than the number of commas: "a,b" counts two listeners, and the broker must then
    // print three lines, the first of which is not parsed for a port.
    size_t items = 1;
    for (char ch : listeners)
        items += ch == ',';
    if (!broker.start({BRV_BROKER_EXE, "-t", listeners, agent_exe.empty() ? BRV_AGENT_EXE : agent_exe, "+loglevel", "7", "+logfile",
                       dir.file("agent.log")},
                      env) ||
        !broker.read_lines(1 + items))
        return false;
    std::vector<std::string> lines = broker.lines();
    for (size_t i = 1; i < lines.size(); i++) {
        std::istringstream in(lines[i]);
        std::string name;
        uint32_t port = 0;
        if (in >> name >> port)
            ports[name] = static_cast<uint16_t>(port);
    }
    // A line without a name and number, or a repeated name, leaves too few ports and makes the
    // start fail.
    return ports.size() == items;
}

int DemoAgent::stop()
{
    // Besides allowing repeated calls, this keeps kill from getting 0 or a negative pid, which
    // would signal a whole group of processes.
    if (broker.pid <= 0)
        return broker.status;
    kill(broker.pid, SIGINT);
    return broker.finish();
}

DemoAgent::~DemoAgent()
{
    if (broker.pid > 0) {
        EXPECT_EQ(0, stop()) << broker.err << log();
    }
    if (had_tmpdir)
        setenv("TMPDIR", old_tmpdir.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

std::unique_ptr<Client> DemoAgent::client(const Transport &t)
{
    std::unique_ptr<Client> k(new Client(t.kind, ports[t.listener], t.scramble));
    // When the TLS handshake fails the client is dropped, so callers detect both kinds of failure
    // by a null c.
    if (k->c != nullptr && t.tls && !k->start_tls(keyfile))
        k->drop();
    return k;
}

std::string DemoAgent::create_user(const std::string &user)
{
    return line_value(admin("create-user " + home + " ORCL " + user + " --generate"), "password ");
}

// The script runs in the tool's own process and session, and admin waits for it to exit. Changes
// the script commits are therefore in place before the test's next fetch. A later script for the
// same user overwrites the file.
void DemoAgent::run_script(const std::string &user, const std::string &sql)
{
    std::string path = dir.file("script-" + user + ".sql");
    dir.write("script-" + user + ".sql", sql);
    admin("run " + home + " ORCL " + user + " " + path);
}

}  // namespace e2e
