/* o-xa: the driver's XA slots over the XA library's switch. */
#include "drv_ora8/o-xa.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "drv_ora8/db-conn.h"
#include "ocisqlite/xa.h"
#include "records/tpctx.h"
#include "util/log.h"

// The XID pointers callers pass go to the switch unconverted, so a size difference between the two
// declarations must stop the build.
static_assert(sizeof(XID) == sizeof(xid_t));

namespace {

// The driver gives these answers itself: -5 for a handle with no record or texts it refuses, -3
// when the switch succeeded but the session swap after it failed, -6 for a call made before the
// copy exists.
constexpr int32_t ORA_XAER_RMERR = -3;
constexpr int32_t ORA_XAER_INVAL = -5;
constexpr int32_t ORA_XAER_PROTO = -6;

// Starts zeroed, so done is 0 and the entry pointers are null until the first open fills them; the
// operations other than open test done before calling through it.
XaSwitchCopy xa_copy = {};
std::once_flag xa_copy_once;

void xa_make_copy()
{
    // The copy takes the length of the destination, so equal sizes keep it from reading past the
    // source or dropping its tail.
    static_assert(sizeof xa_copy.name == sizeof xaosw.name);
    memcpy(xa_copy.name, xaosw.name, sizeof xa_copy.name);
    xa_copy.flags = xaosw.flags;
    xa_copy.version = xaosw.version;
    xa_copy.open = xaosw.xa_open_entry;
    xa_copy.close = xaosw.xa_close_entry;
    xa_copy.start = reinterpret_cast<int (*)(void *, int, long)>(xaosw.xa_start_entry);
    xa_copy.end = reinterpret_cast<int (*)(void *, int, long)>(xaosw.xa_end_entry);
    xa_copy.rollback = reinterpret_cast<int (*)(void *, int, long)>(xaosw.xa_rollback_entry);
    xa_copy.prepare = reinterpret_cast<int (*)(void *, int, long)>(xaosw.xa_prepare_entry);
    xa_copy.commit = reinterpret_cast<int (*)(void *, int, long)>(xaosw.xa_commit_entry);
    xa_copy.recover = reinterpret_cast<int (*)(void *, long, int, long)>(xaosw.xa_recover_entry);
    xa_copy.forget = reinterpret_cast<int (*)(void *, int, long)>(xaosw.xa_forget_entry);
    xa_copy.complete = xaosw.xa_complete_entry;
    xa_copy.done = 1;
}

ConnRecord *xa_conn(uint32_t handle)
{
    return static_cast<ConnRecord *>(HT_Lookup(&ConnMap, handle));
}

/* Wipes a text that held a password. */
void xa_wipe(std::string &s)
{
    // A plain memset on a string about to be destroyed may be optimised away; explicit_bzero is
    // not.
    if (!s.empty())
        explicit_bzero(s.data(), s.size());
}

/* True when a "+"-separated text holds a DB= field of its own. */
bool xa_names_db(const char *text)
{
    if (text == nullptr)
        return false;
    // Each pass starts at the beginning of a field: strchr stops on the plus and f++ steps over
    // it. "SesTm=60+ db =x" is therefore caught at its second field, while "MYDB=x" is not,
    // because its field starts with M.
    for (const char *f = text;; f++) {
        while (*f == ' ')
            f++;
        if ((f[0] == 'D' || f[0] == 'd') && (f[1] == 'B' || f[1] == 'b')) {
            const char *e = f + 2;
            while (*e == ' ')
                e++;
            if (*e == '=')
                return true;
        }
        f = strchr(f, '+');
        if (f == nullptr)
            return false;
    }
}

bool xa_has_plus(const char *text)
{
    return text != nullptr && strchr(text, '+') != nullptr;
}

} // namespace

bool XA_OpenTextsSafe(const ConnRecord *conn, const char *xa_info)
{
    // xa_info is itself a list of fields, so a plus is allowed there and only a DB field is
    // refused; the three connection texts each fill a single value.
    return !xa_has_plus(conn->user) && !xa_has_plus(conn->password) && !xa_has_plus(conn->database_name) &&
           !xa_names_db(xa_info);
}

void XA_DbName(const ConnRecord *conn, char buf[XA_DBNAME_MAX])
{
    // The record's address differs between live connections and stays the same for one record, so
    // open and close arrive at the same name without storing it.
    snprintf(buf, XA_DBNAME_MAX, "DB%p", static_cast<const void *>(conn));
}

void XA_DbClause(const ConnRecord *conn, char buf[XA_DBNAME_MAX + 4])
{
    char name[XA_DBNAME_MAX];
    XA_DbName(conn, name);
    snprintf(buf, XA_DBNAME_MAX + 4, "+DB=%s", name);
}

void XA_OpenString(const ConnRecord *conn, const char *xa_info, std::string *out)
{
    /* room for the whole text up front, so that no copy of the password is left behind by a reallocation */
    std::string user = conn->user != nullptr ? conn->user : "";
    out->clear();
    // The fixed parts need at most 83 characters: 38 for the prefix, 1 slash, 35 for the DB
    // clause, 8 for "+SQLNET=" and 1 plus. The 128 covers them.
    out->reserve(user.size() + (conn->password ? strlen(conn->password) : 0) +
                 (conn->database_name ? strlen(conn->database_name) : 0) + (xa_info ? strlen(xa_info) : 0) + 128);
    std::string at_db;
    bool has_at = false;
    size_t at = user.find('@');
    if (at != std::string::npos) {
        has_at = true;
        at_db = user.substr(at + 1);
    }
    // Without an at sign, at is npos and head is the whole text. For "scott/tiger@orcl", head is
    // "scott/tiger" and at_db is "orcl", giving "Acc=P/scott/tiger", the DB clause and
    // "+SQLNET=orcl".
    std::string head = user.substr(0, at); /* user name and password: up to the at sign */
    size_t slash = head.find('/');
    out->append("ORACLE_XA+Threads=true+SesTm=60+Acc=P/");
    out->append(head, 0, slash);
    out->append("/");
    // A password inside the user text wins over the separate password field.
    if (slash != std::string::npos)
        out->append(head, slash + 1, std::string::npos);
    else if (conn->password != nullptr)
        out->append(conn->password);
    char clause[XA_DBNAME_MAX + 4];
    XA_DbClause(conn, clause);
    out->append(clause);
    // Likewise, a database after the at sign takes precedence over database_name.
    if (has_at) {
        out->append("+SQLNET=");
        out->append(at_db);
    } else if (conn->database_name != nullptr && conn->database_name[0] != '\0') {
        out->append("+SQLNET=");
        out->append(conn->database_name);
    }
    if (xa_info != nullptr && xa_info[0] != '\0') {
        if (xa_info[0] != '+')
            out->append("+");
        out->append(xa_info);
    }
    xa_wipe(user);
    xa_wipe(head);
}

int32_t ORA_XaOpen(uint32_t handle, uint32_t worker, const char *xa_info, int32_t rmid, int32_t flags)
{
    ConnRecord *conn = xa_conn(handle);
    if (conn == nullptr)
        return ORA_XAER_INVAL;
    // The copy is made before the texts are checked, so even a refused open leaves the other
    // operations able to reach the switch.
    std::call_once(xa_copy_once, xa_make_copy);
    (void)tp_set_xa_flags(conn->worker, static_cast<uint32_t>(xa_copy.flags));
    if (!XA_OpenTextsSafe(conn, xa_info))
        return ORA_XAER_INVAL;
    std::string text;
    XA_OpenString(conn, xa_info, &text);
    // 255 characters is the longest text accepted, leaving room for the terminator in 256 bytes.
    if (text.size() >= XA_STRING_MAX) {
        xa_wipe(text);
        return ORA_XAER_INVAL;
    }
    int32_t rc = xa_copy.open(text.data(), rmid, flags);
    xa_wipe(text);
    // The session is swapped only after the switch reports success; any other code goes back
    // unchanged with the session untouched.
    if (rc == 0 && DB_ConnectXA(conn) != 0) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "ORA_XaOpen: DB_ConnectXA failed.");
        return ORA_XAER_RMERR;
    }
    return rc;
}

int32_t ORA_XaClose(uint32_t handle, const char *xa_info, int32_t rmid, int32_t flags)
{
    ConnRecord *conn = xa_conn(handle);
    if (conn == nullptr)
        return ORA_XAER_INVAL;
    if (!xa_copy.done)
        return ORA_XAER_PROTO;
    if (xa_names_db(xa_info))
        return ORA_XAER_INVAL; /* the close names this connection's session, never another */
    char text[XA_STRING_MAX + XA_DBNAME_MAX + 4];
    char clause[XA_DBNAME_MAX + 4];
    XA_DbClause(conn, clause);
    snprintf(text, sizeof text, "%.255s%s", xa_info != nullptr ? xa_info : "", clause);
    text[XA_STRING_MAX - 1] = '\0'; /* cut to 255 characters */
    int32_t rc = xa_copy.close(text, rmid, flags);
    if (rc == 0 && DB_Reconnect(conn, 1) != 0) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "ORA_XaClose: DB_Reconnect failed.");
        return ORA_XAER_RMERR;
    }
    return rc;
}

/* The pass-through operations: before the first open there is no switch to call. */
#define ORA_XA_PASS(name, entry)                                                                             \
    int32_t ORA_Xa##name(uint32_t, XID *xid, int32_t rmid, int32_t flags)                                    \
    {                                                                                                        \
        return xa_copy.done ? xa_copy.entry(xid, rmid, flags) : ORA_XAER_PROTO;                              \
    }
// None of these six looks the handle up; xid, rmid and flags alone reach the switch.
ORA_XA_PASS(Commit, commit)
ORA_XA_PASS(End, end)
ORA_XA_PASS(Forget, forget)
ORA_XA_PASS(Prepare, prepare)
ORA_XA_PASS(Rollback, rollback)
ORA_XA_PASS(Start, start)
#undef ORA_XA_PASS

int32_t ORA_XaRecover(uint32_t, XID *xids, int32_t capacity, int32_t rmid, int32_t flags)
{
    return xa_copy.done ? xa_copy.recover(xids, capacity, rmid, flags) : ORA_XAER_PROTO;
}

int32_t ORA_XaComplete(uint32_t, int32_t *handle, int32_t *retval, int32_t rmid, int32_t flags)
{
    return xa_copy.done ? xa_copy.complete(handle, retval, rmid, flags) : ORA_XAER_PROTO;
}
