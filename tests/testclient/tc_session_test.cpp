/* The sql session of the test client against a scripted server on a real TCP socket: the order of the calls
 * on success and on each kind of failure (what is released, that nothing is committed after a failure), the
 * warning that lets the session go on, the error records printed with a failure, and rows that do not match
 * their description. The server reads each call's transaction id and procedure and answers the next scripted
 * result of that procedure, or a default success. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "rpc/xdr_msg.h"
#include "testclient/tc_sql.h"
#include "testclient/testclient.h"

namespace {

using Bytes = std::vector<char>;

/* The XDR form of a result record. */
template <class T> Bytes encoded(bool_t (*coder)(XDR *, T *), T record)
{
    Bytes buf(1 << 16);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(coder(&x, &record));
    buf.resize(xdr_getpos(&x));
    xdr_destroy(&x);
    return buf;
}

Bytes code(uint32_t rc)
{
    return encoded(xdr_RetCode, rc);
}

/* Rows of one CT_LONG column. */
Bytes fetched(uint32_t rc, const std::vector<int32_t> &values, uint16_t ncols = 1)
{
    FetchResult r = {};
    r.rc = rc;
    EXPECT_EQ(Dataset_Init(&r.rows, ncols), 0u);
    r.rows.ncols = ncols;
    for (uint16_t c = 0; c < ncols; c++)
        r.rows.cols[c] = {CT_LONG, 4, nullptr, nullptr};
    EXPECT_EQ(Dataset_AllocRows(&r.rows, static_cast<uint32_t>(values.size())), 0u);
    r.rows.nrows = static_cast<uint32_t>(values.size());
    for (uint16_t c = 0; c < ncols; c++)
        for (uint32_t i = 0; i < r.rows.nrows; i++) {
            memcpy(r.rows.cols[c].data + i * 4, &values[i], 4);
            r.rows.cols[c].ind[i] = IND_VALUE;
        }
    Bytes b = encoded(xdr_FetchResult, r);
    Dataset_Free(&r.rows);
    return b;
}

Bytes described(const std::vector<const char *> &labels)
{
    DescribeResult r = {0, static_cast<uint32_t>(labels.size()),
                        coldesc_New(static_cast<uint32_t>(labels.size()))};
    for (size_t i = 0; i < labels.size(); i++) {
        snprintf(r.descs[i].label, sizeof r.descs[i].label, "%s", labels[i]);
        r.descs[i].sql_type = 4; // INTEGER
        r.descs[i].ctype = CT_LONG;
        r.descs[i].octet_length = 4;
    }
    Bytes b = encoded(xdr_DescribeResult, r);
    coldesc_Free(r.descs, r.count);
    return b;
}

Bytes errors(const std::vector<const char *> &texts)
{
    int32_t native = texts.empty() ? 0 : 1017;
    GetErrorsResult r = {0, {native, static_cast<uint32_t>(texts.size()), const_cast<char **>(texts.data())}};
    return encoded(xdr_GetErrorsResult, r);
}

class ScriptedServer {
public:
    ScriptedServer()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin = {};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sin;
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
        EXPECT_EQ(listen(listener_, 1), 0);
        getsockname(listener_, reinterpret_cast<sockaddr *>(&sin), &len);
        port = ntohs(sin.sin_port);
    }
    ~ScriptedServer()
    {
        if (thread_.joinable())
            thread_.join();
        close(listener_);
    }
    void answer(uint32_t proc, Bytes results) { script_[proc].push_back(std::move(results)); }

    /* Runs the session of args against the script: what it printed and its status. */
    int run(const TcSqlArgs &args, std::string *out, std::string *err, FILE *in = nullptr)
    {
        thread_ = std::thread([this] { serve(); });
        char why[256];
        TcConn *c = tc_open("127.0.0.1", port, 0, why, sizeof why);
        EXPECT_NE(c, nullptr) << why;
        if (!c) {
            shutdown(listener_, SHUT_RDWR); // ends the accept
            thread_.join();
            return -1;
        }
        tc_set_wait(c, 10000);
        char *obuf = nullptr, *ebuf = nullptr;
        size_t olen = 0, elen = 0;
        FILE *o = open_memstream(&obuf, &olen), *e = open_memstream(&ebuf, &elen);
        int status = tc_sql_run(c, &args, o, e, in);
        fclose(o);
        fclose(e);
        *out = std::string(obuf, olen);
        *err = std::string(ebuf, elen);
        free(obuf);
        free(ebuf);
        tc_close(c);
        thread_.join();
        return status;
    }

    std::vector<uint32_t> procs; /* the procedures called, in order */
    std::string sql;             /* the text of the Prepare call */
    std::string password;        /* the password of the Connect call */
    uint16_t port = 0;

private:
    bool read_all(int fd, void *p, size_t n)
    {
        for (size_t got = 0; got < n;) {
            ssize_t r = read(fd, static_cast<char *>(p) + got, n - got);
            if (r <= 0)
                return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }
    bool read_record(int fd, Bytes *rec)
    {
        rec->clear();
        for (;;) {
            uint32_t header;
            if (!read_all(fd, &header, 4))
                return false;
            header = ntohl(header);
            size_t n = header & 0x7fffffffu, at = rec->size();
            rec->resize(at + n);
            if (!read_all(fd, rec->data() + at, n))
                return false;
            if (header & 0x80000000u)
                return true;
        }
    }
    Bytes results_of(uint32_t proc)
    {
        std::deque<Bytes> &q = script_[proc];
        if (!q.empty()) {
            Bytes b = q.front();
            q.pop_front();
            return b;
        }
        switch (proc) {
        case 1:
            return encoded(xdr_GetInfoResult,
                           GetInfoResult{0, {OPTVAL_TEXT, const_cast<char *>("oracle11"), 0}});
        case 3: return errors({});
        case 4: return encoded(xdr_HandleResult, HandleResult{0, 0xE0});
        case 6: return encoded(xdr_ConnectResult, ConnectResult{0, 0xC0, nullptr});
        case 8: return encoded(xdr_HandleResult, HandleResult{0, 0xA0});
        case 16: return encoded(xdr_DescribeResult, DescribeResult{0, 0, nullptr});
        case 20: return fetched(0, {});
        default: return code(0);
        }
    }
    /* The call's arguments past the RPC header, kept for the checks on Prepare and Connect. */
    void note_args(uint32_t proc, const Bytes &rec, size_t at)
    {
        if (proc != 6 && proc != 12)
            return;
        XDR x;
        xdrmem_create(&x, const_cast<char *>(rec.data() + at), static_cast<u_int>(rec.size() - at),
                      XDR_DECODE);
        if (proc == 12) {
            PrepareArgs a = {};
            EXPECT_TRUE(xdr_PrepareArgs(&x, &a));
            sql = a.text ? a.text : "";
            xdr_free(reinterpret_cast<xdrproc_t>(xdr_PrepareArgs), reinterpret_cast<char *>(&a));
        } else {
            ConnectArgs a = {};
            EXPECT_TRUE(xdr_ConnectArgs(&x, &a));
            password = a.info && a.info->password ? a.info->password : "";
            xdr_free(reinterpret_cast<xdrproc_t>(xdr_ConnectArgs), reinterpret_cast<char *>(&a));
        }
        xdr_destroy(&x);
    }
    void serve()
    {
        int fd = accept(listener_, nullptr, nullptr);
        Bytes rec;
        while (fd >= 0 && read_record(fd, &rec) && rec.size() >= 40) {
            uint32_t w[10];
            memcpy(w, rec.data(), sizeof w);
            uint32_t xid = w[0], proc = ntohl(w[5]);
            /* AUTH_NONE credential and verifier: 10 words of header */
            procs.push_back(proc);
            note_args(proc, rec, 40);
            Bytes results = results_of(proc);
            uint32_t head[6] = {xid, htonl(1), 0, 0, 0, 0}; // reply, accepted, null verifier, success
            std::string msg(reinterpret_cast<char *>(head), sizeof head);
            msg.append(results.data(), results.size());
            uint32_t mark = htonl(0x80000000u | static_cast<uint32_t>(msg.size()));
            msg.insert(0, reinterpret_cast<char *>(&mark), 4);
            if (write(fd, msg.data(), msg.size()) != static_cast<ssize_t>(msg.size()))
                break;
        }
        if (fd >= 0)
            close(fd);
    }

    int listener_ = -1;
    std::thread thread_;
    std::map<uint32_t, std::deque<Bytes>> script_;
};

TcSqlArgs args(const char *sql = "SELECT N FROM T")
{
    TcSqlArgs a;
    a.user = "DEMO";
    a.password = "pw-123";
    a.has_password = 1;
    a.sql = sql;
    return a;
}

using Procs = std::vector<uint32_t>;

TEST(TcSession, WholeSessionInOrder)
{
    ScriptedServer s;
    s.answer(16, described({"N"}));
    s.answer(20, fetched(0, {1, 2}));
    s.answer(20, fetched(0, {3}));
    std::string out, err;
    EXPECT_EQ(s.run(args(), &out, &err), TC_EXIT_OK) << err;
    EXPECT_EQ(s.procs, (Procs{4, 1, 6, 8, 12, 14, 16, 20, 20, 20, 21, 9, 22, 7, 5}));
    EXPECT_EQ(out, "N\n-\n1\n2\n3\n(3 rows)\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(s.sql, "SELECT N FROM T");
    EXPECT_EQ(s.password, "pw-123");
}

TEST(TcSession, FailureReleasesWithoutCommit)
{
    struct Case {
        const char *what;
        uint32_t proc;
        uint32_t rc;
        Procs want;
    } cases[] = {
        // The environment's records after a refused connect; nothing to disconnect.
        {"connect", 6, 53, {4, 1, 6, 3, 5}},
        // The connection's records; the connection is closed without a commit.
        {"cursor", 8, 152, {4, 1, 6, 8, 3, 7, 5}},
        // The cursor's records; the cursor is freed, not closed, and nothing is committed.
        {"prepare", 12, 68, {4, 1, 6, 8, 12, 3, 9, 7, 5}},
        {"execute", 14, 15, {4, 1, 6, 8, 12, 14, 3, 9, 7, 5}},
        {"fetch", 20, 22, {4, 1, 6, 8, 12, 14, 16, 20, 3, 9, 7, 5}},
        // Closing fails after the rows: no commit either.
        {"close", 21, 15, {4, 1, 6, 8, 12, 14, 16, 20, 21, 3, 9, 7, 5}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ScriptedServer s;
        s.answer(16, described({"N"}));
        if (k.proc == 6)
            s.answer(6,
                     encoded(xdr_ConnectResult, ConnectResult{k.rc, 0, const_cast<char *>("first\nsecond")}));
        else if (k.proc == 8)
            s.answer(8, encoded(xdr_HandleResult, HandleResult{k.rc, 0}));
        else if (k.proc == 20)
            s.answer(20, fetched(k.rc, {}));
        else
            s.answer(k.proc, code(k.rc));
        s.answer(3, errors({"ORA-00001: one", "ORA-00002: two\x1b[2J"}));
        std::string out, err;
        EXPECT_EQ(s.run(args(), &out, &err), TC_EXIT_ANSWER);
        EXPECT_EQ(s.procs, k.want);
        std::string head = std::string("brvclient: ") + tc_proc_name(k.proc) + " answered " +
                           std::to_string(k.rc) + " (" + tc_rc_message(k.rc) + ")\n";
        std::string records = "  ORA-00001: one\n  ORA-00002: two?[2J\n";
        if (k.proc == 6)
            EXPECT_EQ(err, head + "  first\n  second\n" + records);
        else
            EXPECT_EQ(err, head + records);
        EXPECT_EQ(err.find("pw-123"), std::string::npos);
        // The rows of a session that failed only on closing are shown; otherwise nothing.
        EXPECT_EQ(out, k.proc == 21 ? "N\n-\n(0 rows)\n" : "");
    }
}

TEST(TcSession, WarningGoesOn)
{
    {
        // A connect with a warning made the connection: the session runs on it and closes it.
        ScriptedServer s;
        s.answer(6, encoded(xdr_ConnectResult, ConnectResult{75, 0xC1, const_cast<char *>("changed")}));
        std::string out, err;
        EXPECT_EQ(s.run(args("UPDATE T SET N = 1"), &out, &err), TC_EXIT_OK);
        EXPECT_EQ(s.procs, (Procs{4, 1, 6, 3, 8, 12, 14, 16, 1, 21, 9, 22, 7, 5}));
        EXPECT_EQ(err, "brvclient: Connect answered 75 (Option Value Changed), going on\n  changed\n");
        EXPECT_EQ(out, "statement executed\n");
    }
    ScriptedServer s;
    s.answer(16, described({"N"}));
    s.answer(20, fetched(109, {7})); // String data, right truncated: a warning
    s.answer(3, errors({"ORA-01406: fetched column value was truncated"}));
    std::string out, err;
    EXPECT_EQ(s.run(args(), &out, &err), TC_EXIT_OK);
    EXPECT_EQ(s.procs, (Procs{4, 1, 6, 8, 12, 14, 16, 20, 3, 20, 21, 9, 22, 7, 5}));
    EXPECT_EQ(out, "N\n-\n7\n(1 row)\n");
    EXPECT_EQ(err, "brvclient: Fetch answered 109 (String data, right truncated), going on\n"
                   "  ORA-01406: fetched column value was truncated\n");
}

TEST(TcSession, UndescribedColumnsAndStatementsWithoutRows)
{
    {
        // A driver that cannot describe: the rows come under numbered columns.
        ScriptedServer s;
        s.answer(16, encoded(xdr_DescribeResult, DescribeResult{43, 0, nullptr}));
        s.answer(20, fetched(0, {5}));
        std::string out, err;
        EXPECT_EQ(s.run(args(), &out, &err), TC_EXIT_OK);
        EXPECT_EQ(out, "COL1\n----\n   5\n(1 row)\n");
        EXPECT_EQ(err,
                  "brvclient: DescribeColumns answered 43 (Driver not capable): the columns are numbered\n");
    }
    {
        // ... and a first fetch answered 22 means the statement has no result set.
        ScriptedServer s;
        s.answer(16, encoded(xdr_DescribeResult, DescribeResult{43, 0, nullptr}));
        s.answer(20, fetched(22, {}));
        std::string out, err;
        EXPECT_EQ(s.run(args("UPDATE T SET N = 1"), &out, &err), TC_EXIT_OK);
        EXPECT_EQ(s.procs, (Procs{4, 1, 6, 8, 12, 14, 16, 20, 1, 21, 9, 22, 7, 5}));
        EXPECT_EQ(out, "statement executed\n");
    }
    {
        // Described without columns: nothing is fetched.
        ScriptedServer s;
        std::string out, err;
        EXPECT_EQ(s.run(args("UPDATE T SET N = 1"), &out, &err), TC_EXIT_OK);
        EXPECT_EQ(s.procs, (Procs{4, 1, 6, 8, 12, 14, 16, 1, 21, 9, 22, 7, 5}));
        EXPECT_EQ(out, "statement executed\n");
    }
}

Bytes number_info(int32_t n)
{
    return encoded(xdr_GetInfoResult, GetInfoResult{0, {OPTVAL_NUMBER, nullptr, n}});
}
Bytes text_info()
{
    return encoded(xdr_GetInfoResult, GetInfoResult{0, {OPTVAL_TEXT, const_cast<char *>("oracle11"), 0}});
}

/* A statement without result columns prints the rows it changed, by the kind of statement, or "statement
 * executed" for one that changes no rows; the values of its markers go in one SetParams before Execute. */
TEST(TcSession, RowsChangedAndMarkerValues)
{
    struct Case {
        const char *sql;
        int32_t rows;
        const char *out;
    } cases[] = {
        {"DELETE FROM T WHERE N > 1", 3, "3 rows deleted\n"},
        {"  update T set N = 2 where N = 9", 0, "0 rows updated\n"},
        {"INSERT INTO T VALUES (1)", 1, "1 row inserted\n"},
        {"CREATE TABLE U (A NUMBER)", -1, "statement executed\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.sql);
        ScriptedServer s;
        s.answer(1, text_info()); // the environment's agent type
        s.answer(1, number_info(k.rows));
        std::string out, err;
        TcSqlArgs a = args(k.sql);
        a.values = {"7", "x y"};
        EXPECT_EQ(s.run(a, &out, &err), TC_EXIT_OK) << err;
        bool counted = k.rows >= 0;
        Procs want = {4, 1, 6, 8, 12, 13, 14, 16};
        if (counted)
            want.push_back(1);
        want.insert(want.end(), {21, 9, 22, 7, 5});
        EXPECT_EQ(s.procs, want);
        EXPECT_EQ(out, k.out);
    }
}

/* Statements read from the input run one after the other in one session: a failure is reported and the
 * next one runs, and the session still commits at the end; the status is the failure's. */
TEST(TcSession, StatementsFromTheInputInOneSession)
{
    ScriptedServer s;
    s.answer(12, code(0));
    s.answer(12, code(68)); // the second statement is refused
    s.answer(1, text_info());
    s.answer(1, number_info(2));
    s.answer(1, number_info(1));
    TcSqlArgs a = args("");
    a.sql.clear();
    a.from_input = 1;
    FILE *in = tmpfile();
    const char *text = "DELETE FROM T WHERE N = 1;\n\n  BAD ; UPDATE T SET S = 'a;\nb'\n";
    fwrite(text, 1, strlen(text), in);
    rewind(in);
    std::string out, err;
    EXPECT_EQ(s.run(a, &out, &err, in), TC_EXIT_ANSWER);
    fclose(in);
    EXPECT_EQ(s.procs, (Procs{4, 1, 6, 8, 12, 14, 16, 1, 21, 12, 3, 12, 14, 16, 1, 21, 9, 22, 7, 5}));
    EXPECT_EQ(out, "2 rows deleted\n1 row updated\n");
    EXPECT_EQ(err, "brvclient: Prepare answered 68 (" + std::string(tc_rc_message(68)) + ")\n");
    EXPECT_EQ(s.sql, "UPDATE T SET S = 'a;\nb'");
}

TEST(TcSession, RowsThatDoNotMatchTheirDescription)
{
    ScriptedServer s;
    s.answer(16, described({"N"}));
    s.answer(20, fetched(0, {1}, 2)); // two columns where one was described
    std::string out, err;
    EXPECT_EQ(s.run(args(), &out, &err), TC_EXIT_CALL);
    EXPECT_EQ(s.procs, (Procs{4, 1, 6, 8, 12, 14, 16, 20, 9, 7, 5}));
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "brvclient: Fetch: the rows do not match the 1 described columns\n");
}

} // namespace
