/* tc_sql: the arguments of the sql and catalog commands and the session that runs them (tc_sql.h). */
#include "testclient/tc_sql.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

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

bool tc_cursor_alloc(TcSession *s)
{
    uint32_t h = s->conn;
    HandleResult r = {};
    if (!tc_ask(s, TC_P_CursorAlloc, reinterpret_cast<xdrproc_t>(xdr_Handle), &h,
                reinterpret_cast<xdrproc_t>(xdr_HandleResult), &r) ||
        !tc_check(s, TC_P_CursorAlloc, r.rc, s->conn))
        return false;
    s->cursor = r.handle;
    return true;
}

/* The values of the markers as one row of text columns. */
Dataset *tc_values(const std::vector<std::string> &values)
{
    auto *ds = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    if (!ds || Dataset_Init(ds, static_cast<uint16_t>(values.size())) != RC_OK) {
        free(ds);
        return nullptr;
    }
    ds->ncols = static_cast<uint16_t>(values.size());
    for (size_t i = 0; i < values.size(); i++) {
        ds->cols[i].ctype = CT_STRING;
        ds->cols[i].elem_size = Dataset_CTypeSize(CT_STRING, static_cast<uint32_t>(values[i].size() + 1));
    }
    if (Dataset_AllocRows(ds, 1) != RC_OK) {
        Dataset_Free(ds);
        free(ds);
        return nullptr;
    }
    ds->nrows = 1;
    for (size_t i = 0; i < values.size(); i++) {
        memcpy(ds->cols[i].data, values[i].c_str(), values[i].size() + 1);
        ds->cols[i].ind[0] = IND_VALUE;
    }
    return ds;
}

bool tc_prepare_execute(TcSession *s, const std::string &sql, const std::vector<std::string> &values)
{
    PrepareArgs pa = {s->cursor, const_cast<char *>(sql.c_str())};
    uint32_t rc = 0;
    if (!tc_ask(s, TC_P_Prepare, reinterpret_cast<xdrproc_t>(xdr_PrepareArgs), &pa,
                reinterpret_cast<xdrproc_t>(xdr_RetCode), &rc) ||
        !tc_check(s, TC_P_Prepare, rc, s->cursor))
        return false;
    if (!values.empty()) {
        Dataset *ds = tc_values(values);
        if (!ds) {
            fprintf(s->err, "brvclient: no memory for the values\n");
            tc_fail_status(s, TC_EXIT_CALL);
            return false;
        }
        SetParamsArgs sa = {s->cursor, ds};
        bool ok = tc_ask(s, TC_P_SetParams, reinterpret_cast<xdrproc_t>(xdr_SetParamsArgs), &sa,
                         reinterpret_cast<xdrproc_t>(xdr_RetCode), &rc) &&
                  tc_check(s, TC_P_SetParams, rc, s->cursor);
        Dataset_Free(ds);
        free(ds);
        if (!ok)
            return false;
    }
    return tc_handle_call(s, TC_P_Execute, s->cursor, s->cursor);
}

/* A catalog request on the session's cursor: its result set is then fetched like a query's. */
bool tc_catalog(TcSession *s, const TcSqlArgs *a)
{
    char *object = const_cast<char *>(a->object.c_str());
    uint32_t rc = 0, proc = 0;
    bool asked = false;
    if (a->catalog == TC_CATALOG_TABLES) {
        TablesNames n = {nullptr, nullptr, a->object.empty() ? const_cast<char *>("%") : object, nullptr};
        DDTablesArgs args = {s->cursor, &n};
        proc = TC_P_DDTables;
        asked = tc_ask(s, proc, reinterpret_cast<xdrproc_t>(xdr_DDTablesArgs), &args,
                       reinterpret_cast<xdrproc_t>(xdr_RetCode), &rc);
    } else if (a->catalog == TC_CATALOG_COLUMNS) {
        ColumnsNames n = {nullptr, nullptr, object, const_cast<char *>("%")};
        DDColumnsArgs args = {s->cursor, &n};
        proc = TC_P_DDColumns;
        asked = tc_ask(s, proc, reinterpret_cast<xdrproc_t>(xdr_DDColumnsArgs), &args,
                       reinterpret_cast<xdrproc_t>(xdr_RetCode), &rc);
    } else {
        PrimaryKeysNames n = {nullptr, nullptr, object};
        DDPrimaryKeysArgs args = {s->cursor, &n};
        proc = TC_P_DDPrimaryKeys;
        asked = tc_ask(s, proc, reinterpret_cast<xdrproc_t>(xdr_DDPrimaryKeysArgs), &args,
                       reinterpret_cast<xdrproc_t>(xdr_RetCode), &rc);
    }
    return asked && tc_check(s, proc, rc, s->cursor);
}

/* The word that names what a statement did to its rows, from its first word; none for another statement. */
const char *tc_done_word(const std::string &sql)
{
    size_t b = 0;
    while (b < sql.size() && (isspace(static_cast<unsigned char>(sql[b])) || sql[b] == '('))
        b++;
    static const char *const words[][2] = {
        {"insert", "inserted"}, {"update", "updated"}, {"delete", "deleted"}, {"merge", "merged"}};
    for (const auto &w : words) {
        size_t n = strlen(w[0]);
        if (sql.size() - b >= n && strncasecmp(sql.c_str() + b, w[0], n) == 0 &&
            (sql.size() - b == n || !isalnum(static_cast<unsigned char>(sql[b + n]))))
            return w[1];
    }
    return nullptr;
}

/* After a statement without a result set: the rows it changed ("1 row inserted", "0 rows updated"), or
 * "statement executed" when the agent counts none. */
void tc_print_done(TcSession *s, const std::string &sql)
{
    GetInfoArgs ga = {s->cursor, TC_INFO_ROWS_AFFECTED};
    GetInfoResult gr = {};
    const char *word = tc_done_word(sql);
    bool counted = false;
    if (word && tc_ask(s, TC_P_GetInfo, reinterpret_cast<xdrproc_t>(xdr_GetInfoArgs), &ga,
                       reinterpret_cast<xdrproc_t>(xdr_GetInfoResult), &gr)) {
        if (gr.rc == RC_OK && gr.value.kind == TC_VALUE_NUMBER && gr.value.number >= 0) {
            fprintf(s->out, "%d %s %s\n", gr.value.number, gr.value.number == 1 ? "row" : "rows", word);
            counted = true;
        }
        tc_free_result(reinterpret_cast<xdrproc_t>(xdr_GetInfoResult), &gr);
    }
    if (!counted)
        fprintf(s->out, "statement executed\n");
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

/* Releases what the session opened: on success the cursor is closed (when close_cursor) and the work
 * committed first. */
void tc_close_session(TcSession *s, bool ok, bool close_cursor)
{
    if (s->cursor) {
        if (ok && close_cursor)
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

bool tc_sql_parse(int argc, char *const *argv, TcSqlArgs *a, std::string *err, bool catalog)
{
    *a = TcSqlArgs{};
    uint32_t have_sql = 0, options = 1;
    std::vector<std::string> words;
    for (int i = 0; i < argc; i++) {
        const char *w = argv[i];
        if (options && strcmp(w, "--") == 0) {
            options = 0;
            continue;
        }
        if (options && w[0] == '-' && w[1] != '\0') {
            char opt = w[1];
            std::string value_word;
            std::string *to = opt == 'u'               ? &a->user
                              : opt == 'p'             ? &a->password
                              : opt == 'd'             ? &a->database
                              : opt == 'v' && !catalog ? &value_word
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
            if (opt == 'v')
                a->values.push_back(value_word);
            if (opt == 'p') {
                a->has_password = 1;
                a->password_word = const_cast<char *>(value);
            }
            continue;
        }
        if (catalog) {
            words.push_back(w);
            continue;
        }
        if (have_sql) {
            *err = "one statement only (quote it as one argument)";
            return false;
        }
        a->sql = w;
        have_sql = 1;
    }
    if (catalog) {
        static const char *const kinds[] = {"tables", "columns", "keys"};
        for (uint32_t k = 0; k < 3 && !words.empty(); k++)
            if (strcasecmp(words[0].c_str(), kinds[k]) == 0)
                a->catalog = TC_CATALOG_TABLES + k;
        bool named = words.size() == 2 && !words[1].empty();
        if (a->catalog == TC_CATALOG_NONE || words.size() > 2 ||
            (a->catalog != TC_CATALOG_TABLES && !named)) {
            *err = "catalog: tables [PATTERN], columns TABLE or keys TABLE";
            return false;
        }
        if (named)
            a->object = words[1];
    } else if (!have_sql) {
        if (!a->values.empty()) {
            *err = "-v needs a statement argument";
            return false;
        }
        a->from_input = 1;
    } else if (a->sql.empty()) {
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

bool tc_sql_next(FILE *in, std::string *sql)
{
    for (;;) {
        std::string text;
        char quote = 0;
        int ch;
        while ((ch = fgetc(in)) != EOF) {
            char c = static_cast<char>(ch);
            if (quote == 0 && (c == ';' || c == '\n'))
                break;
            if (quote == 0 && (c == '\'' || c == '"'))
                quote = c;
            else if (c == quote)
                quote = 0; /* a doubled quote closes and opens again: the same text */
            text.push_back(c);
        }
        size_t b = 0, e = text.size();
        while (b < e && isspace(static_cast<unsigned char>(text[b])))
            b++;
        while (e > b && isspace(static_cast<unsigned char>(text[e - 1])))
            e--;
        if (e > b) {
            *sql = text.substr(b, e - b);
            return true;
        }
        if (ch == EOF)
            return false;
    }
}

namespace {

/* One statement or catalog request on the session's cursor: its rows, or what it changed, on out. */
bool tc_run_one(TcSession *s, const TcSqlArgs *a, const std::string &sql)
{
    TcTable t;
    bool result_set = false;
    bool ok = (a->catalog ? tc_catalog(s, a) : tc_prepare_execute(s, sql, a->values)) &&
              tc_fetch_all(s, &t, &result_set);
    if (ok) {
        /* the rows are shown even when closing the session fails afterwards (the exit status says so) */
        if (!result_set)
            tc_print_done(s, sql);
        else
            tc_table_print(s->out, &t);
        fflush(s->out);
    }
    return ok;
}

} // namespace

int tc_sql_run(TcConn *c, const TcSqlArgs *a, FILE *out, FILE *err, FILE *in)
{
    TcSession s = {c, out, err, 0, 0, 0, TC_EXIT_OK};
    bool ok = tc_open_env(&s) && tc_connect(&s, a) && tc_cursor_alloc(&s);
    if (ok && a->from_input) {
        /* each statement on its own: a failure is reported and the next one runs; the cursor is closed
         * between them */
        std::string sql;
        while (!s.c->closed && tc_sql_next(in ? in : stdin, &sql)) {
            if (tc_run_one(&s, a, sql))
                tc_handle_call(&s, TC_P_CloseCursor, s.cursor, s.cursor);
        }
        /* the session commits at the end of the input, whatever failed on the way */
        tc_close_session(&s, !s.c->closed, false);
        return s.status;
    }
    if (ok)
        ok = tc_run_one(&s, a, a->sql);
    tc_close_session(&s, ok, true);
    return s.status;
}
