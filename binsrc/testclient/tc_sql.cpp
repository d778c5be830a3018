/* tc_sql: the arguments of the sql command and the session that runs one statement (tc_sql.h). */
#include "testclient/tc_sql.h"

#include <cstring>

#include "rpc/xdr_msg.h"
#include "util/rescode.h"

namespace {

/* One session: the connection, where it prints, the handles opened so far and the exit status. */
struct TcSession {
    TcConn *c;
    FILE *out;
    FILE *err;
    uint32_t env; /* 0 until each is opened */
    uint32_t conn;
    uint32_t cursor;
    int status; /* TC_EXIT_*: the first failure */
};

const char *tc_name_of(uint32_t proc)
{
    const char *name = tc_proc_name(proc);
    return name ? name : "?";
}

void tc_fail_status(TcSession *s, int status)
{
    if (s->status == TC_EXIT_OK)
        s->status = status;
}

/* One call; false, reported, when it got no reply or the reply did not decode. */
bool tc_ask(TcSession *s, uint32_t proc, xdrproc_t xargs, void *args, xdrproc_t xres, void *res)
{
    if (s->c->closed)
        return false; /* reported when it failed */
    if (tc_call(s->c, proc, xargs, args, xres, res) == TC_OK)
        return true;
    fprintf(s->err, "brvclient: %s: %s\n", tc_name_of(proc), s->c->err);
    tc_fail_status(s, TC_EXIT_CALL);
    return false;
}

/* The error records of handle, one line each. */
void tc_print_errors(TcSession *s, uint32_t handle)
{
    uint32_t h = handle;
    GetErrorsResult r = {};
    if (!tc_ask(s, TC_P_GetErrors, reinterpret_cast<xdrproc_t>(xdr_Handle), &h,
                reinterpret_cast<xdrproc_t>(xdr_GetErrorsResult), &r))
        return;
    if (r.rc != RC_OK) {
        fprintf(s->err, "  (GetErrors answered %u %s)\n", r.rc, tc_rc_message(r.rc));
    } else {
        uint32_t shown = 0;
        for (uint32_t i = 0; i < r.answer.count && r.answer.texts; i++)
            if (r.answer.texts[i] && r.answer.texts[i][0]) {
                fprintf(s->err, "  %s\n", tc_printable(r.answer.texts[i], strlen(r.answer.texts[i])).c_str());
                shown++;
            }
        if (!shown && r.answer.native_error)
            fprintf(s->err, "  native error %d\n", r.answer.native_error);
    }
    tc_free_result(reinterpret_cast<xdrproc_t>(xdr_GetErrorsResult), &r);
}

/* A warning: SQLSTATE class 01, or "completed with warning". */
bool tc_is_warning(uint32_t rc)
{
    if (rc == RC_COMPLETED_WITH_WARNING)
        return true;
    return rc < RC_ROWS && ErrorTable[rc].sqlstate && strncmp(ErrorTable[rc].sqlstate, "01", 2) == 0;
}

/* The result code of proc: true for success and for a warning (printed with the records of handle, when one is
 * given); false for a failure, printed with the records. */
bool tc_check(TcSession *s, uint32_t proc, uint32_t rc, uint32_t handle)
{
    if (rc == RC_OK)
        return true;
    bool warning = tc_is_warning(rc);
    fprintf(s->err, "brvclient: %s answered %u (%s)%s\n", tc_name_of(proc), rc, tc_rc_message(rc),
            warning ? ", going on" : "");
    if (handle)
        tc_print_errors(s, handle);
    if (!warning)
        tc_fail_status(s, TC_EXIT_ANSWER);
    return warning;
}

/* A procedure of one handle that answers a result code. */
bool tc_handle_call(TcSession *s, uint32_t proc, uint32_t handle, uint32_t errors_of)
{
    uint32_t h = handle, rc = 0;
    return tc_ask(s, proc, reinterpret_cast<xdrproc_t>(xdr_Handle), &h,
                  reinterpret_cast<xdrproc_t>(xdr_RetCode), &rc) &&
           tc_check(s, proc, rc, errors_of);
}

bool tc_open_env(TcSession *s)
{
    EnvOpenArgs a = {nullptr, nullptr};
    HandleResult r = {};
    if (!tc_ask(s, TC_P_EnvOpen, reinterpret_cast<xdrproc_t>(xdr_EnvOpenArgs), &a,
                reinterpret_cast<xdrproc_t>(xdr_HandleResult), &r) ||
        !tc_check(s, TC_P_EnvOpen, r.rc, 0))
        return false;
    s->env = r.handle;
    /* Asking the agent type is what allows cursors to be allocated. */
    GetInfoArgs ga = {s->env, TC_INFO_AGENT_TYPE};
    GetInfoResult gr = {};
    bool ok = tc_ask(s, TC_P_GetInfo, reinterpret_cast<xdrproc_t>(xdr_GetInfoArgs), &ga,
                     reinterpret_cast<xdrproc_t>(xdr_GetInfoResult), &gr) &&
              tc_check(s, TC_P_GetInfo, gr.rc, s->env);
    tc_free_result(reinterpret_cast<xdrproc_t>(xdr_GetInfoResult), &gr);
    return ok;
}

bool tc_connect(TcSession *s, const TcSqlArgs *a)
{
    ConnectInfo info = {};
    info.user = const_cast<char *>(a->user.c_str());
    info.password = const_cast<char *>(a->password.c_str());
    info.database = a->database.empty() ? nullptr : const_cast<char *>(a->database.c_str());
    ConnectArgs ca = {s->env, &info};
    ConnectResult r = {};
    if (!tc_ask(s, TC_P_Connect, reinterpret_cast<xdrproc_t>(xdr_ConnectArgs), &ca,
                reinterpret_cast<xdrproc_t>(xdr_ConnectResult), &r))
        return false;
    bool ok = r.rc == RC_OK;
    if (!ok) {
        /* A connect that answers other than 0 carries the environment's error records in its message, one a
         * line, and so takes them off the environment; whatever is left there is read as well. A warning
         * leaves the connection made. */
        ok = tc_check(s, TC_P_Connect, r.rc, 0);
        for (const char *line = r.message; line && *line;) {
            const char *end = strchr(line, '\n');
            size_t n = end ? static_cast<size_t>(end - line) : strlen(line);
            if (n)
                fprintf(s->err, "  %s\n", tc_printable(line, n).c_str());
            line = end ? end + 1 : nullptr;
        }
        tc_print_errors(s, s->env);
    }
    if (ok)
        s->conn = r.conn;
    tc_free_result(reinterpret_cast<xdrproc_t>(xdr_ConnectResult), &r);
    return ok;
}

bool tc_prepare_execute(TcSession *s, const TcSqlArgs *a)
{
    uint32_t h = s->conn;
    HandleResult r = {};
    if (!tc_ask(s, TC_P_CursorAlloc, reinterpret_cast<xdrproc_t>(xdr_Handle), &h,
                reinterpret_cast<xdrproc_t>(xdr_HandleResult), &r) ||
        !tc_check(s, TC_P_CursorAlloc, r.rc, s->conn))
        return false;
    s->cursor = r.handle;
    PrepareArgs pa = {s->cursor, const_cast<char *>(a->sql.c_str())};
    uint32_t rc = 0;
    if (!tc_ask(s, TC_P_Prepare, reinterpret_cast<xdrproc_t>(xdr_PrepareArgs), &pa,
                reinterpret_cast<xdrproc_t>(xdr_RetCode), &rc) ||
        !tc_check(s, TC_P_Prepare, rc, s->cursor))
        return false;
    return tc_handle_call(s, TC_P_Execute, s->cursor, s->cursor);
}

/* The result columns, then the rows in rowsets until an empty one; *result set when the statement has one.
 * Where the driver cannot describe columns (43), the rows are fetched all the same under numbered columns, and
 * a first fetch answered 22 means the statement has no result set. */
bool tc_fetch_all(TcSession *s, TcTable *t, bool *result_set)
{
    uint32_t h = s->cursor;
    DescribeResult d = {};
    *result_set = false;
    if (!tc_ask(s, TC_P_DescribeColumns, reinterpret_cast<xdrproc_t>(xdr_Handle), &h,
                reinterpret_cast<xdrproc_t>(xdr_DescribeResult), &d))
        return false;
    bool named = d.rc == RC_OK;
    if (named)
        tc_table_columns(t, d.descs, d.descs ? d.count : 0);
    else if (d.rc == RC_NOT_CAPABLE)
        fprintf(s->err, "brvclient: DescribeColumns answered %u (%s): the columns are numbered\n", d.rc,
                tc_rc_message(d.rc));
    tc_free_result(reinterpret_cast<xdrproc_t>(xdr_DescribeResult), &d);
    if (!named && d.rc != RC_NOT_CAPABLE)
        return tc_check(s, TC_P_DescribeColumns, d.rc, s->cursor);
    if (named && t->names.empty())
        return true;
    bool ok = true;
    for (uint32_t first = 1; ok; first = 0) {
        FetchArgs fa = {s->cursor,
                        static_cast<uint16_t>(s->c->kind == TC_KIND_UDP ? TC_SQL_ROWSET_UDP : TC_SQL_ROWSET)};
        FetchResult fr = {};
        if (!tc_ask(s, TC_P_Fetch, reinterpret_cast<xdrproc_t>(xdr_FetchArgs), &fa,
                    reinterpret_cast<xdrproc_t>(xdr_FetchResult), &fr))
            return false;
        if (!named && first && fr.rc == RC_SEQUENCE_ERROR) {
            tc_free_result(reinterpret_cast<xdrproc_t>(xdr_FetchResult), &fr);
            return true;
        }
        *result_set = true;
        ok = tc_check(s, TC_P_Fetch, fr.rc, s->cursor);
        if (ok && !named && t->names.empty())
            tc_table_numbered(t, &fr.rows);
        uint32_t got = fr.rows.nrows;
        if (ok && !tc_table_add(t, &fr.rows)) {
            fprintf(s->err, "brvclient: Fetch: the rows do not match the %zu described columns\n",
                    t->names.size());
            tc_fail_status(s, TC_EXIT_CALL);
            ok = false;
        }
        tc_free_result(reinterpret_cast<xdrproc_t>(xdr_FetchResult), &fr);
        if (got == 0)
            break;
    }
    return ok;
}

/* Releases what the session opened: on success the cursor is closed and the work committed first. */
void tc_close_session(TcSession *s, bool ok)
{
    if (s->cursor) {
        if (ok)
            ok = tc_handle_call(s, TC_P_CloseCursor, s->cursor, s->cursor);
        tc_handle_call(s, TC_P_CursorFree, s->cursor, 0);
    }
    if (s->conn) {
        if (ok)
            tc_handle_call(s, TC_P_Commit, s->conn, s->conn);
        tc_handle_call(s, TC_P_Disconnect, s->conn, 0);
    }
    if (s->env)
        tc_handle_call(s, TC_P_EnvClose, s->env, 0);
}

} // namespace

bool tc_sql_parse(int argc, char *const *argv, TcSqlArgs *a, std::string *err)
{
    *a = TcSqlArgs{};
    uint32_t have_sql = 0, options = 1;
    for (int i = 0; i < argc; i++) {
        const char *w = argv[i];
        if (options && strcmp(w, "--") == 0) {
            options = 0;
            continue;
        }
        if (options && w[0] == '-' && w[1] != '\0') {
            char opt = w[1];
            std::string *to = opt == 'u'   ? &a->user
                              : opt == 'p' ? &a->password
                              : opt == 'd' ? &a->database
                                           : nullptr;
            if (!to) {
                *err = std::string("unknown option ") + w;
                return false;
            }
            const char *value = w[2] ? w + 2 : (i + 1 < argc ? argv[++i] : nullptr);
            if (!value) {
                *err = std::string("-") + opt + " needs a value";
                return false;
            }
            *to = value;
            if (opt == 'p') {
                a->has_password = 1;
                a->password_word = const_cast<char *>(value);
            }
            continue;
        }
        if (have_sql) {
            *err = "one statement only (quote it as one argument)";
            return false;
        }
        a->sql = w;
        have_sql = 1;
    }
    if (!have_sql || a->sql.empty()) {
        *err = "no statement";
        return false;
    }
    if (a->user.empty()) {
        *err = "no user (-u USER)";
        return false;
    }
    return true;
}

bool tc_sql_password(TcSqlArgs *a, const char *env_value, FILE *in)
{
    if (a->has_password)
        return true;
    if (env_value && env_value[0]) {
        a->password = env_value;
        a->has_password = 1;
        return true;
    }
    if (!in)
        return false;
    std::string line;
    int ch;
    while ((ch = fgetc(in)) != EOF && ch != '\n')
        line.push_back(static_cast<char>(ch));
    if (ch == EOF && line.empty())
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    a->password = line;
    a->has_password = 1;
    return true;
}

int tc_sql_run(TcConn *c, const TcSqlArgs *a, FILE *out, FILE *err)
{
    TcSession s = {c, out, err, 0, 0, 0, TC_EXIT_OK};
    TcTable t;
    bool result_set = false;
    bool ok = tc_open_env(&s) && tc_connect(&s, a) && tc_prepare_execute(&s, a) &&
              tc_fetch_all(&s, &t, &result_set);
    if (ok) {
        /* the rows are shown even when closing the session fails afterwards (the exit status says so) */
        if (!result_set)
            fprintf(out, "statement executed\n");
        else
            tc_table_print(out, &t);
        fflush(out);
    }
    tc_close_session(&s, ok);
    return s.status;
}
