/* oci_error: error records on error handles, OCIErrorGet, and the mapping of SQLite failures to Oracle
 * error numbers.
 *
 * A record's text is "ORA-%05d: message\n". Each call that takes an error handle clears its records
 * first; records are left only when the call answers OCI_ERROR. An SQLite message that already begins
 * with "ORA-" (raised by the library's own SQL functions) is taken as it stands. */
#include <cstdio>
#include <cstring>

#include "ocisqlite/oci_int.h"
#include "ocisqlite/ocisqlite.h"

namespace {

// Holds the message body without the "ORA-" prefix or newline, which err_set adds.
struct OraMsg {
    int code;
    const char *text;
};

/* Messages of the Oracle errors this library raises. */
const OraMsg kMsgs[] = {
    {1, "unique constraint violated"},
    {54, "resource busy and acquire with NOWAIT specified or timeout expired"},
    {600, "internal error code"},
    {900, "invalid SQL statement"},
    {903, "invalid table name"},
    {904, "invalid identifier"},
    {911, "invalid character"},
    {922, "missing or invalid option"},
    {932, "inconsistent datatypes"},
    {933, "SQL command not properly ended"},
    {934, "group function is not allowed here"},
    {936, "missing expression"},
    {913, "too many values"},
    {918, "column ambiguously defined"},
    {923, "FROM keyword not found where expected"},
    {937, "not a single-group group function"},
    {979, "not a GROUP BY expression"},
    {942, "table or view does not exist"},
    {947, "not enough values"},
    {955, "name is already used by an existing object"},
    {972, "identifier is too long"},
    {1002, "fetch out of sequence"},
    {1007, "variable not in select list"},
    {1008, "not all variables bound"},
    {1009, "missing mandatory parameter"},
    {1013, "user requested cancel of current operation"},
    {1017, "invalid username/password; logon denied"},
    {1031, "insufficient privileges"},
    {1034, "ORACLE not available"},
    {1036, "illegal variable name/number"},
    {1086, "savepoint never established in this session or is invalid"},
    {1400, "cannot insert NULL"},
    {1403, "no data found"},
    {1416, "two tables cannot be outer-joined to each other"},
    {1468, "a predicate may reference only one outer-joined table"},
    {1719, "outer join operator (+) not allowed in operand of OR or IN"},
    {1407, "cannot update to NULL"},
    {1427, "single-row subquery returns more than one row"},
    {1438, "value larger than specified precision allowed for this column"},
    {1405, "fetched column value is NULL"},
    {1406, "fetched column value was truncated"},
    {1422, "exact fetch returns more than requested number of rows"},
    {1480, "trailing null missing from STR bind value"},
    {1722, "invalid number"},
    {1740, "missing double quote in identifier"},
    {1756, "quoted string not properly terminated"},
    {1821, "date format not recognized"},
    {1830, "date format picture ends before converting entire input string"},
    {1839, "date not valid for month specified"},
    {1841, "(full) year must be between -4713 and +9999, and not be 0"},
    {1843, "not a valid month"},
    {1858, "a non-numeric character was found where a numeric was expected"},
    {1861, "literal does not match format string"},
    {2289, "sequence does not exist"},
    {2290, "check constraint violated"},
    {2291, "integrity constraint violated - parent key not found"},
    {2292, "integrity constraint violated - child record found"},
    {3001, "unimplemented feature"},
    {8002, "sequence CURRVAL is not yet defined in this session"},
    {25156, "old style outer join (+) cannot be used with ANSI joins"},
    {25402, "transaction must roll back"},
    {25408, "can not safely replay call"},
    {3113, "end-of-file on communication channel"},
    {3114, "not connected to ORACLE"},
    {4030, "out of process memory"},
    {4043, "object does not exist"},
    {6502, "PL/SQL: numeric or value error"},
    {6503, "PL/SQL: Function returned without value"},
    {6550, "line 1, column 1"},
    {8177, "can't serialize access for this transaction"},
    {12899, "value too large for column"},
    {12154, "TNS:could not resolve the connect identifier specified"},
    {22275, "invalid LOB locator specified"},
    {22920, "row containing the LOB value is not locked"},
    {24315, "illegal attribute type"},
    {27300, "OS system dependent operation failed"},
    {27301, "OS failure message"},
    {28000, "the account is locked"},
    {24333, "zero iteration count"},
    {24337, "statement handle not prepared"},
    {24338, "statement handle not executed"},
    {24343, "user defined callback error"},
    {24374, "define not done before fetch or execute and fetch"},
    {24401, "cannot open further connections"},
    {24404, "connection pool does not exist"},
    {24801, "illegal parameter value in OCI lob function"},
};

} // namespace

// Scans the table from the top, so its rows need no order (913 stands after 936). The pointer
// returned is to a string literal: don't free it.
const char *err_text_of(int code)
{
    for (const OraMsg &m : kMsgs)
        if (m.code == code)
            return m.text;
    // An unlisted code still gets a non-null text, because err_set passes the result straight to
    // %s.
    return "unexpected error";
}

void err_clear(OCIError *err)
{
    if (!err)
        return;
    std::lock_guard<std::mutex> lk(err->mu);
    err->recs.clear();
}

// Keeps the first 32 records and drops later ones silently, so the earliest errors survive. Takes
// the handle's mutex itself: a caller already holding it would deadlock.
static void err_push(OCIError *err, int code, const std::string &text)
{
    if (!err)
        return;
    std::lock_guard<std::mutex> lk(err->mu);
    if (err->recs.size() < 32)
        err->recs.push_back(ErrRec{code, text});
}

// Builds the text from the table, with detail appended when it is neither null nor empty: code 600
// with detail "[1], [x]" gives "ORA-00600: internal error code: [1], [x]". It returns OCI_ERROR
// even for a null handle, so callers can end with "return err_set(...)".
sword err_set(OCIError *err, int code, const char *detail)
{
    if (!err)
        return OCI_ERROR;
    char buf[1200];
    if (detail && *detail)
        snprintf(buf, sizeof buf, "ORA-%05d: %s: %s\n", code, err_text_of(code), detail);
    else
        snprintf(buf, sizeof buf, "ORA-%05d: %s\n", code, err_text_of(code));
    err_push(err, code, buf);
    return OCI_ERROR;
}

// For messages that carry a name in the middle, which err_set cannot do. The formatted text
// replaces the table's message, so fmt must leave out the prefix and the newline.
sword err_setf(OCIError *err, int code, const char *fmt, ...)
{
    if (!err)
        return OCI_ERROR;
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    // Has room for a full msg: 1023 characters, 11 for "ORA-00001: ", the newline and the
    // terminator make 1036.
    char buf[1100];
    snprintf(buf, sizeof buf, "ORA-%05d: %s\n", code, msg);
    err_push(err, code, buf);
    return OCI_ERROR;
}

// Pushes two records, the failed operation first and the system's message second, so on a cleared
// handle a reader finds them as records 1 and 2.
sword err_set_os(OCIError *err, const char *operation, int os_errno)
{
    if (!err)
        return OCI_ERROR;
    char buf[300];
    snprintf(buf, sizeof buf, "ORA-27300: OS system dependent operation:%s failed with status: %d\n", operation,
             os_errno);
    err_push(err, 27300, buf);
    char text[128];
    // This is the GNU strerror_r, which returns the message and may leave text untouched, so msg
    // must be used and not text.
    const char *msg = strerror_r(os_errno, text, sizeof text);
    snprintf(buf, sizeof buf, "ORA-27301: OS failure message: %s\n", msg);
    err_push(err, 27301, buf);
    return OCI_ERROR;
}

// ORA_OS_FAILURE is a marker, not an Oracle number to print, so it must be caught before err_set
// and turned into the pair of system error records.
sword err_set_rc(OCIError *err, int rc)
{
    if (rc == ORA_OS_FAILURE)
        return err_set_os(err, "open", osq_os_errno());
    return err_set(err, rc);
}

// Appends the records of src in their order, without the limit of 32 that err_push applies. The
// lock covers dst alone; src must not be in use elsewhere. With a null dst the records are
// discarded.
void err_move(OCIError *dst, std::vector<ErrRec> &src)
{
    if (dst) {
        std::lock_guard<std::mutex> lk(dst->mu);
        for (auto &r : src)
            dst->recs.push_back(std::move(r));
    }
    src.clear();
}

/* Takes "no such table: X" -> X. */
static std::string after(const char *msg, const char *prefix)
{
    // A missing prefix and a prefix with nothing behind it both give an empty string, so callers
    // testing empty() treat them alike.
    const char *p = strstr(msg, prefix);
    if (!p)
        return {};
    return std::string(p + strlen(prefix));
}

// Goes from the most specific evidence to the least: the library's own "ORA-" text, then result
// codes, then SQLite's wording. Call it before anything else runs on the connection, since the
// message and extended code describe its latest call.
sword err_sqlite(OCIError *err, OCISession *sess, int rc)
{
    const char *msg = sess && sess->db ? sqlite3_errmsg(sess->db) : sqlite3_errstr(rc);
    int ext = sess && sess->db ? sqlite3_extended_errcode(sess->db) : rc;
    // The low byte is the primary code: 2067 (SQLITE_CONSTRAINT_UNIQUE) gives 19,
    // SQLITE_CONSTRAINT.
    int prim = rc & 0xff;
    if (strncmp(msg, "ORA-", 4) == 0) {
        // atoi stops at the colon, so "ORA-01722: invalid number" gives 1722.
        int code = atoi(msg + 4);
        std::string t(msg);
        t += "\n";
        err_push(err, code, t);
        return OCI_ERROR;
    }
    // While brk is set, a failure with any other result code is also reported as a cancel.
    if (prim == SQLITE_INTERRUPT || (sess && sess->brk))
        return err_set(err, 1013);
    if (prim == SQLITE_AUTH) {
        int kind = sess ? sess->deny_kind : 0;
        return err_set(err, kind == 1 ? 942 : 1031);
    }
    // Must precede the next test: the primary code of this one is SQLITE_BUSY too, and it would
    // come out as 54.
    if (ext == SQLITE_BUSY_SNAPSHOT)
        return err_set(err, 8177);
    if (prim == SQLITE_BUSY || prim == SQLITE_LOCKED)
        return err_set(err, 54);
    if (prim == SQLITE_NOMEM)
        return err_set(err, 4030);
    if (prim == SQLITE_CONSTRAINT) {
        // "UNIQUE constraint failed: T.A" leaves "T.A", which becomes "unique constraint (T.A)
        // violated".
        std::string what = after(msg, "failed: ");
        switch (ext) {
        case SQLITE_CONSTRAINT_UNIQUE:
        case SQLITE_CONSTRAINT_PRIMARYKEY:
            return err_setf(err, 1, "unique constraint (%s) violated", what.c_str());
        case SQLITE_CONSTRAINT_NOTNULL:
            return err_setf(err, 1400, "cannot insert NULL into (%s)", what.c_str());
        // SQLite's message does not say whether the parent or the child side failed, so both give
        // 2291.
        case SQLITE_CONSTRAINT_FOREIGNKEY: return err_set(err, 2291);
        case SQLITE_CONSTRAINT_CHECK:
            return err_setf(err, 2290, "check constraint (%s) violated", what.c_str());
        default: return err_set(err, 1, msg);
        }
    }
    if (prim == SQLITE_MISMATCH)
        return err_set(err, 932);
    // The tests from here on match SQLite's English messages, so a change of its wording would
    // send an error to the 600 at the end.
    std::string s;
    if (!(s = after(msg, "no such table: ")).empty())
        return err_set(err, 942);
    if (!(s = after(msg, "no such column: ")).empty())
        return err_setf(err, 904, "\"%s\": invalid identifier", s.c_str());
    if (!(s = after(msg, "no such function: ")).empty())
        return err_setf(err, 904, "\"%s\": invalid identifier", s.c_str());
    if (strstr(msg, "already exists"))
        return err_set(err, 955);
    if (strstr(msg, "values were supplied")) {
        // "table T has 3 columns but 2 values were supplied" gives cols 3 and vals 2, hence 947;
        // with 4 values it is 913.
        int cols = 0, vals = 0;
        const char *h = strstr(msg, " has ");
        if (h)
            sscanf(h, " has %d columns but %d values", &cols, &vals);
        return err_set(err, vals < cols ? 947 : 913);
    }
    if (strstr(msg, "ambiguous column name"))
        return err_set(err, 918);
    if (strstr(msg, "no such savepoint"))
        return err_set(err, 1086);
    if (strstr(msg, "misuse of window function ROW_NUMBER"))
        return err_set(err, 3001, "ROWNUM in this place"); /* ROWNUM the mapping could not write as LIMIT */
    if (strstr(msg, "misuse of aggregate"))
        return err_set(err, 934);
    if (strstr(msg, "syntax error") || strstr(msg, "incomplete input"))
        return err_set(err, 933, msg);
    if (strstr(msg, "unknown database"))
        return err_set(err, 942);
    // Whatever matched nothing above keeps its extended code and SQLite's text as the detail, so
    // the cause can still be found.
    char buf[600];
    snprintf(buf, sizeof buf, "[%d], [%s]", ext, msg);
    return err_set(err, 600, buf);
}

// Reading does not remove records: callers count recordno up from 1 until OCI_NO_DATA. Null output
// pointers are skipped.
sword OCIErrorGet(void *hndlp, ub4 recordno, OraText *sqlstate, sb4 *errcodep, OraText *bufp, ub4 bufsiz,
                  ub4 type)
{
    OSQ_CALL();
    if (type != OCI_HTYPE_ERROR || !hnd_is(hndlp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    OCIError *err = static_cast<OCIError *>(hndlp);
    // Held to the end because r refers into the vector, which err_clear or err_push on another
    // thread could change.
    std::lock_guard<std::mutex> lk(err->mu);
    if (recordno == 0 || recordno > err->recs.size())
        return OCI_NO_DATA;
    const ErrRec &r = err->recs[recordno - 1];
    if (errcodep)
        *errcodep = r.code;
    // Copies five characters and the terminator, so the caller's buffer needs 6 bytes.
    if (sqlstate)
        memcpy(sqlstate, "HY000", 6);
    if (bufp && bufsiz > 0) {
        // The bufsiz > 0 test keeps bufsiz - 1 from wrapping. A bufsiz of 10 yields "ORA-01403"
        // and the terminator; a cut text still answers OCI_SUCCESS.
        size_t n = r.text.size() < bufsiz - 1 ? r.text.size() : bufsiz - 1;
        memcpy(bufp, r.text.data(), n);
        bufp[n] = 0;
    }
    return OCI_SUCCESS;
}
