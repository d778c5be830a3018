/* oci_stmt: statements: prepare (plain and through the statement cache), execute, describe and the
 * statement's SQLite life on a session.
 *
 * Interface routines:
 *   OCIStmtPrepare, OCIStmtPrepare2, OCIStmtRelease   prepare, cache
 *   OCIStmtExecute                                    iterations, commit on success, describe only
 *   OCIParamGet                                       result-column descriptions
 *
 * The text is classified at prepare; it is mapped and compiled by SQLite at execute (or describe), on the
 * session that runs it, so a missing table is reported at execute. A query executes up to its first row;
 * fetch (oci_fetch.cpp) streams the rest. When the session writes, commits or rolls back while a query
 * is open, the rest of that query's result is read into memory first (stmt_materialise_all), which keeps
 * the rows the query saw when it started. */
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>

#include "ocisqlite/oci_int.h"
#include "ocisqlite/ocisqlite.h"

/* ---- cursor state ---- */

static void free_mrows(OCIStmt *st)
{
    for (sqlite3_value *v : st->mrows)
        sqlite3_value_free(v);
    st->mrows.clear();
    st->merrs.clear();
    st->mpos = 0;
    st->materialised = false;
}

static void unlist_open(OCIStmt *st)
{
    if (!st->is_open || !st->sess)
        return;
    auto &v = st->sess->open_cursors;
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] == st) {
            v.erase(v.begin() + (long)i);
            break;
        }
    st->is_open = false;
}

void stmt_close_cursor(OCIStmt *st)
{
    unlist_open(st);
    if (st->vm)
        sqlite3_reset(st->vm);
    free_mrows(st);
    st->has_row = false;
    st->eof = true;
}

/* Reads the rest of an open query into memory and lets go of its SQLite statement. A failure on the way
 * is kept: fetch reports it after the rows read before it, so that the result never ends short silently. */
static void materialise(OCIStmt *st)
{
    int n = sqlite3_column_count(st->vm);
    while (st->has_row) {
        size_t start = st->mrows.size();
        for (int c = 0; c < n; c++) {
            sqlite3_value *v = sqlite3_value_dup(sqlite3_column_value(st->vm, c));
            if (!v)
                break;
            st->mrows.push_back(v);
        }
        if (st->mrows.size() - start != (size_t)n) {
            while (st->mrows.size() > start) {
                sqlite3_value_free(st->mrows.back());
                st->mrows.pop_back();
            }
            st->merrs.push_back(ErrRec{4030, std::string("ORA-04030: ") + err_text_of(4030) + "\n"});
            break;
        }
        int r = sqlite3_step(st->vm);
        st->has_row = r == SQLITE_ROW;
        if (r != SQLITE_ROW && r != SQLITE_DONE) {
            OCIError priv{};
            err_sqlite(&priv, st->sess, r);
            st->merrs = std::move(priv.recs);
        }
    }
    sqlite3_reset(st->vm);
    unlist_open(st);
    st->materialised = true;
    st->mpos = 0;
    st->has_row = false;
}

void stmt_materialise_all(OCISession *s, OCIStmt *except)
{
    std::vector<OCIStmt *> open = s->open_cursors;
    for (OCIStmt *st : open)
        if (st != except)
            materialise(st);
}

/* Finalises st's SQLite statement; the session's lock is held. */
void stmt_detach_vm(OCIStmt *st)
{
    stmt_close_cursor(st);
    if (st->vm)
        sqlite3_finalize(st->vm);
    st->vm = nullptr;
    st->vm_sql.clear();
    if (st->sess) {
        auto &v = st->sess->vms;
        for (size_t i = 0; i < v.size(); i++)
            if (v[i] == st) {
                v.erase(v.begin() + (long)i);
                break;
            }
    }
    st->sess = nullptr;
}

/* Detaches st from its session, taking that session's lock unless the caller holds it. */
static void stmt_detach_locked(OCIStmt *st)
{
    OCISession *s = st->sess;
    if (!s)
        return;
    if (!hnd_is(s, OCI_HTYPE_SESSION)) {
        st->sess = nullptr;
        st->vm = nullptr;
        return;
    }
    std::lock_guard<std::mutex> lk(s->mu);
    stmt_detach_vm(st);
}

static void clear_descs(OCIStmt *st)
{
    for (OCIParam *p : st->params) {
        hnd_unregister(p);
        delete p;
    }
    st->params.clear();
    st->described = false;
}

static void clear_binds_defines(OCIStmt *st)
{
    for (OCIBind *b : st->binds) {
        hnd_unregister(b);
        delete b;
    }
    st->binds.clear();
    for (OCIDefine *d : st->defines)
        if (d) {
            hnd_unregister(d);
            delete d;
        }
    st->defines.clear();
}

void stmt_free(OCIStmt *st)
{
    /* a non-blocking call still running on the statement is broken and waited for first */
    if (st->async_sess && hnd_is(st->async_sess, OCI_HTYPE_SESSION))
        async_end(st->async_sess, st);
    st->async_sess = nullptr;
    stmt_detach_locked(st);
    clear_descs(st);
    clear_binds_defines(st);
    hnd_unregister(st);
    delete st;
}

/* ---- prepare ---- */

static sword prepare_text(OCIStmt *st, OCIError *err, const OraText *text, ub4 len)
{
    if (!text)
        return err_set(err, 1009);
    if (st->async_sess && hnd_is(st->async_sess, OCI_HTYPE_SESSION) && async_runs(st->async_sess, st))
        return err_setf(err, 3123, "operation would block");
    stmt_detach_locked(st);
    clear_descs(st);
    clear_binds_defines(st);
    st->text.assign((const char *)text, txt_len(text, (sb4)len));
    sqlmap_map(st->text.data(), st->text.size(), std::string(), &st->map);
    st->prepared = true;
    st->executed = false;
    st->row_count = 0;
    st->eof = true;
    return OCI_SUCCESS;
}

sword OCIStmtPrepare(OCIStmt *stmtp, OCIError *errhp, const OraText *stmt, ub4 stmt_len, ub4 language,
                     ub4 mode)
{
    OSQ_CALL();
    if (!hnd_is(stmtp, OCI_HTYPE_STMT) || !hnd_is(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    if (stmtp->cache_svc)
        return err_setf(errhp, 24337, "statement handle belongs to a statement cache");
    return prepare_text(stmtp, errhp, stmt, stmt_len);
}

sword OCIStmtPrepare2(OCISvcCtx *svchp, OCIStmt **stmtp, OCIError *errhp, const OraText *stmt, ub4 stmt_len,
                      const OraText *key, ub4 key_len, ub4 language, ub4 mode)
{
    OSQ_CALL();
    if (!hnd_is(svchp, OCI_HTYPE_SVCCTX) || !hnd_is(errhp, OCI_HTYPE_ERROR) || !stmtp)
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    *stmtp = nullptr;
    if (!stmt)
        return err_set(errhp, 1009);
    std::string text((const char *)stmt, txt_len(stmt, (sb4)stmt_len));
    /* a statement of the cache with the same text is handed out again, still compiled */
    {
        std::lock_guard<std::mutex> lk(svchp->cache_mu);
        for (size_t i = 0; i < svchp->cache.size(); i++) {
            OCIStmt *c = svchp->cache[i];
            if (c->text == text) {
                svchp->cache.erase(svchp->cache.begin() + (long)i);
                c->cache_busy = true;
                c->executed = false;
                c->row_count = 0;
                *stmtp = c;
                return OCI_SUCCESS;
            }
        }
    }
    OCIStmt *st = nullptr;
    if (OCIHandleAlloc(svchp->h.env, (void **)&st, OCI_HTYPE_STMT, 0, nullptr) != OCI_SUCCESS)
        return err_set(errhp, 4030);
    sword rc = prepare_text(st, errhp, (const OraText *)text.data(), (ub4)text.size());
    if (rc != OCI_SUCCESS) {
        stmt_free(st);
        return rc;
    }
    st->cache_svc = svchp;
    st->cache_busy = true;
    st->cache_key.assign(key ? (const char *)key : "", key ? key_len : 0);
    *stmtp = st;
    return OCI_SUCCESS;
}

sword OCIStmtRelease(OCIStmt *stmtp, OCIError *errhp, const OraText *key, ub4 key_len, ub4 mode)
{
    OSQ_CALL();
    if (!hnd_is(stmtp, OCI_HTYPE_STMT) || !hnd_is(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    OCISvcCtx *svc = stmtp->cache_svc;
    if (!svc || !stmtp->cache_busy)
        return err_setf(errhp, 24337, "statement handle not from OCIStmtPrepare2");
    /* binds and defines point into the caller's memory: they do not outlive the release */
    {
        OCISession *s = stmtp->sess;
        std::unique_lock<std::mutex> lk;
        if (s && hnd_is(s, OCI_HTYPE_SESSION))
            lk = std::unique_lock<std::mutex>(s->mu);
        if (s)
            stmt_close_cursor(stmtp);
        clear_binds_defines(stmtp);
    }
    stmtp->cache_busy = false;
    std::vector<OCIStmt *> evicted;
    if (hnd_is(svc, OCI_HTYPE_SVCCTX)) {
        std::lock_guard<std::mutex> lk(svc->cache_mu);
        svc->cache.push_back(stmtp);
        while (svc->cache.size() > svc->cache_size) {
            evicted.push_back(svc->cache.front());
            svc->cache.erase(svc->cache.begin());
        }
    } else {
        evicted.push_back(stmtp); /* its service context is gone */
    }
    for (OCIStmt *old : evicted) {
        old->cache_svc = nullptr;
        stmt_free(old);
    }
    return OCI_SUCCESS;
}

void svc_cache_clear(OCISvcCtx *svc)
{
    std::vector<OCIStmt *> kept;
    {
        std::lock_guard<std::mutex> lk(svc->cache_mu);
        kept.swap(svc->cache);
    }
    for (OCIStmt *st : kept) {
        st->cache_svc = nullptr;
        stmt_free(st);
    }
}

void svc_cache_drop_session(OCISession *)
{
    /* cached statements lose their SQLite statements with the session (session_end_now) and are compiled
     * again on the next session that runs them */
}

/* ---- compile ---- */

/* What SQLite left after the statement it compiled holds nothing but blanks, comments and semicolons. */
static bool blank_tail(const char *t)
{
    if (!t)
        return true;
    std::vector<SqlTok> toks;
    int err = 0;
    if (!sqlmap_tokens(t, strlen(t), &toks, &err))
        return false;
    for (const SqlTok &k : toks)
        if (k.kind != TK_SEMI)
            return false;
    return true;
}

/* The bind of placeholder i of pl (by position, else by name), or null. */
static OCIBind *bind_of(const OCIStmt *st, const std::vector<SqlPlaceholder> &pl, size_t i)
{
    /* binds made by position in order sit at their own places: no search, so that a statement of many
     * markers binds in linear time */
    if (i < st->binds.size() && st->binds[i]->position == i + 1)
        return st->binds[i];
    for (OCIBind *x : st->binds)
        if (x->position == i + 1)
            return x;
    for (OCIBind *x : st->binds)
        if (!x->position && x->name == pl[i].name)
            return x;
    return nullptr;
}

/* What the binds of m's placeholders hold, by occurrence, for the mapping of a column compared with them:
 * 'N' a number type, 'T' a narrow text that is no number in one of the iterations (an empty text is
 * NULL), 0 anything else (a text that is a number compares as SQLite compares it: as Oracle does). */
static std::vector<char> bind_kinds(const OCIStmt *st, const SqlMap &m, ub4 iters)
{
    std::vector<char> kinds(m.places.size(), 0);
    for (size_t i = 0; i < m.places.size(); i++) {
        const OCIBind *b = m.places[i].sqlite_index ? bind_of(st, m.places, i) : nullptr;
        if (!b)
            continue;
        switch (b->dty) {
        case SQLT_NUM: case SQLT_INT: case SQLT_UIN: case SQLT_BFLOAT: case SQLT_BDOUBLE: case SQLT_IBFLOAT:
        case SQLT_IBDOUBLE:
            kinds[i] = 'N';
            break;
        case SQLT_CHR: case SQLT_STR: case SQLT_AFC: case SQLT_AVC:
            if (b->icb || !b->value || b->csid == OCI_UTF16ID)
                break;
            for (ub4 it = 0; it < iters && !kinds[i]; it++) {
                if (b->ind && static_cast<const sb2 *>(b->ind)[it] == -1)
                    continue;
                size_t sz = (size_t)(b->value_sz > 0 ? b->value_sz : 0);
                const char *p = static_cast<const char *>(b->value) + (size_t)it * sz;
                size_t n = strnlen(p, b->alen ? b->alen[it] : sz);
                if (n > 0 && !ops_number_text(p, n))
                    kinds[i] = 'T';
            }
            break;
        default: break;
        }
    }
    return kinds;
}

/* A number column of the statement's outermost query compared with a text literal that is no number:
 * Oracle converts the literal, ORA-01722 whatever rows there are. The columns' declared types come from
 * a probe compiled beside the statement (the row check OSQ$TXTCHK would not run when an index finds no
 * row); a probe that does not compile leaves the row check alone. */
static bool text_compared_with_number(OCISession *s, const std::string &sql)
{
    std::string probe = sqlmap_textchk_probe(sql);
    if (probe.empty())
        return false;
    int deny = s->deny_kind;
    std::string write_db = s->write_db;
    sqlite3_stmt *vm = nullptr;
    bool number = false;
    if (sqlite3_prepare_v2(s->db, probe.c_str(), (int)probe.size(), &vm, nullptr) == SQLITE_OK && vm)
        for (int i = 0; i < sqlite3_column_count(vm) && !number; i++) {
            const char *decl = sqlite3_column_decltype(vm, i);
            ub2 dt = decl ? type_of_decl(decl).dtype : 0;
            number = dt == SQLT_NUM || dt == SQLT_IBFLOAT || dt == SQLT_IBDOUBLE;
        }
    sqlite3_finalize(vm);
    s->deny_kind = deny;
    s->write_db = write_db;
    return number;
}

/* Maps st's text for session s and compiles it. A statement already compiled on s (executed again, or
 * handed out again by the statement cache) keeps its SQLite statement and its mapping, which were made for
 * this session's schema; SQLite compiles it again by itself should a schema change need it. */
static sword compile(OCISession *s, OCIStmt *st, OCIError *err, ub4 iters)
{
    if (st->vm && st->sess == s &&
        (!st->map.bind_compares || bind_kinds(st, st->map, iters) == st->vm_binds)) {
        stmt_close_cursor(st);
        sqlite3_clear_bindings(st->vm);
        return OCI_SUCCESS;
    }
    SqlMap m;
    if (!sqlmap_map(st->text.data(), st->text.size(), s->schema, &m))
        return err_set(err, m.err, m.errdetail.empty() ? nullptr : m.errdetail.c_str());
    /* a column compared with a bind value: mapped again as with a literal of the bind's type, when the
     * binds hold numbers or texts that are no number (compiled again when that changes) */
    std::vector<char> kinds;
    if (m.bind_compares) {
        kinds = bind_kinds(st, m, iters);
        bool typed = false;
        for (char k : kinds)
            typed |= k != 0;
        if (typed && !sqlmap_map(st->text.data(), st->text.size(), s->schema, &m, &kinds))
            return err_set(err, m.err, m.errdetail.empty() ? nullptr : m.errdetail.c_str());
    }
    for (const SqlPlaceholder &p : m.places)
        if (p.sqlite_index == 0) {
            m.sql += ", rowid"; /* RETURNING INTO: the row of each returned value, for its LOB locators */
            break;
        }
    if (st->sess && st->sess != s)
        stmt_detach_locked(st);
    else if (st->vm)
        stmt_detach_vm(st);
    sqlite3_stmt *vm = nullptr;
    const char *tail = nullptr;
    s->deny_kind = 0;
    s->write_db.clear();
    int rc = sqlite3_prepare_v3(s->db, m.sql.c_str(), (int)m.sql.size() + 1, SQLITE_PREPARE_PERSISTENT, &vm,
                                &tail);
    if (rc != SQLITE_OK) {
        sword r = err_sqlite(err, s, rc);
        sqlite3_finalize(vm);
        return r;
    }
    if (!vm)
        return err_set(err, 900);
    if (!blank_tail(tail)) {
        sqlite3_finalize(vm);
        return err_set(err, 911);
    }
    if (text_compared_with_number(s, m.sql)) {
        sqlite3_finalize(vm);
        return err_set(err, 1722);
    }
    st->vm = vm;
    st->vm_sql = m.sql;
    st->vm_binds = std::move(kinds);
    st->write_db = s->write_db;
    st->sess = s;
    st->map = std::move(m);
    s->vms.push_back(st);
    return OCI_SUCCESS;
}

/* ---- binding of one iteration ---- */

static sword bind_iteration(OCIStmt *st, OCIError *err, ub4 iter)
{
    const auto &pl = st->map.places;
    for (size_t i = 0; i < pl.size(); i++) {
        if (!pl[i].sqlite_index)
            continue; /* a RETURNING INTO target */
        OCIBind *b = bind_of(st, pl, i);
        if (!b)
            return err_set(err, 1008);
        std::string detail;
        int code = conv_bind(st, b, iter, pl[i].sqlite_index, &detail);
        if (code)
            return err_set(err, code, detail.empty() ? nullptr : detail.c_str());
    }
    return OCI_SUCCESS;
}

/* ---- describe ---- */

static bool starts(const std::string &s, const char *p)
{
    return s.compare(0, strlen(p), p) == 0;
}

/* Oracle type of a declared column type such as "VARCHAR2(30)" or "NUMBER(10,2)". */
TypeInfo type_of_decl(const char *decl)
{
    std::string d;
    for (const char *c = decl; *c; c++)
        d += (char)toupper((unsigned char)*c);
    int a = -1, b = -1;
    size_t lp = d.find('(');
    if (lp != std::string::npos) {
        a = atoi(d.c_str() + lp + 1);
        size_t cm = d.find(',', lp);
        if (cm != std::string::npos)
            b = atoi(d.c_str() + cm + 1);
    }
    std::string base = d.substr(0, lp == std::string::npos ? d.size() : lp);
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    TypeInfo t{SQLT_CHR, 4000, 0, 0, SQLCS_IMPLICIT};
    bool nat = base[0] == 'N' && (starts(base, "NVARCHAR") || starts(base, "NCHAR") || starts(base, "NCLOB"));
    if (nat) {
        t.csform = SQLCS_NCHAR;
        base.erase(0, 1);
    }
    if (starts(base, "VARCHAR") || base == "CHARACTER VARYING" || base == "TEXT" || base == "STRING") {
        t.dtype = SQLT_CHR;
        t.size = (ub2)(a > 0 ? a : 4000);
    } else if (base == "CHAR" || base == "CHARACTER") {
        t.dtype = SQLT_AFC;
        t.size = (ub2)(a > 0 ? a : 1);
    } else if (base == "NUMBER" || base == "NUMERIC" || base == "DECIMAL" || base == "DEC") {
        /* an unconstrained NUMBER is a floating decimal: precision 0, scale -127 */
        t = TypeInfo{SQLT_NUM, 22, (sb2)(a > 0 ? a : 0), (sb1)(a > 0 ? (b >= 0 ? b : 0) : -127), 0};
    } else if (base == "INTEGER" || base == "INT" || base == "SMALLINT" || base == "BIGINT") {
        t = TypeInfo{SQLT_NUM, 22, 38, 0, 0};
    } else if (base == "FLOAT") {
        t = TypeInfo{SQLT_NUM, 22, (sb2)(a > 0 ? a : 126), -127, 0};
    } else if (base == "REAL") {
        t = TypeInfo{SQLT_NUM, 22, 63, -127, 0};
    } else if (base == "DOUBLE PRECISION" || base == "DOUBLE") {
        t = TypeInfo{SQLT_NUM, 22, 126, -127, 0};
    } else if (base == "BINARY_FLOAT") {
        t = TypeInfo{SQLT_IBFLOAT, 4, 0, 0, 0};
    } else if (base == "BINARY_DOUBLE") {
        t = TypeInfo{SQLT_IBDOUBLE, 8, 0, 0, 0};
    } else if (base == "DATE") {
        t = TypeInfo{SQLT_DAT, 7, 0, 0, 0};
    } else if (starts(base, "TIMESTAMP")) {
        t = TypeInfo{SQLT_TIMESTAMP, 11, 0, (sb1)(a >= 0 ? a : 6), 0};
    } else if (base == "CLOB") {
        t = TypeInfo{SQLT_CLOB, 4000, 0, 0, t.csform};
    } else if (base == "BLOB") {
        t = TypeInfo{SQLT_BLOB, 4000, 0, 0, 0};
    } else if (base == "RAW") {
        t = TypeInfo{SQLT_BIN, (ub2)(a > 0 ? a : 2000), 0, 0, 0};
    } else if (base == "LONG RAW") {
        t = TypeInfo{SQLT_LBI, 0, 0, 0, 0};
    } else if (base == "LONG") {
        t = TypeInfo{SQLT_LNG, 0, 0, 0, SQLCS_IMPLICIT};
    } else if (base == "ROWID") {
        t = TypeInfo{SQLT_RDD, 10, 0, 0, 0};
    }
    if (t.dtype == SQLT_CHR || t.dtype == SQLT_AFC || t.dtype == SQLT_CLOB || t.dtype == SQLT_LNG) {
        if (!t.csform)
            t.csform = SQLCS_IMPLICIT;
    }
    return t;
}

/* Type of an expression column from its select-list text, then from its first value. */
static TypeInfo type_of_expr(const std::string &item, sqlite3_stmt *vm, int col, bool has_row)
{
    std::string e;
    for (char c : item)
        if (c != ' ')
            e += (char)toupper((unsigned char)c);
    static const char *num[] = {
        "COUNT(", "SUM(",     "AVG(",   "TO_NUMBER(",      "LENGTH(", "LENGTHB(", "INSTR(",   "ABS(",
        "CEIL(",  "FLOOR(",   "MOD(",   "POWER(",          "SQRT(",   "SIGN(",    "LN(",      "LOG(",
        "EXP(",   "EXTRACT(", "ASCII(", "MONTHS_BETWEEN(", "ROUND(",  "STDDEV(",  "VARIANCE("};
    static const char *dat[] = {"TO_DATE(", "SYSDATE", "ADD_MONTHS(", "LAST_DAY(", "NEXT_DAY("};
    static const char *chr[] = {"TO_CHAR(",   "ROWIDTOCHAR(", "SUBSTR(",  "UPPER(",     "LOWER(",
                                "NLS_UPPER(", "NLS_LOWER(",   "LPAD(",    "RPAD(",      "TRIM(",
                                "LTRIM(",     "RTRIM(",       "REPLACE(", "TRANSLATE(", "CHR(",
                                "CONCAT(",    "SOUNDEX(",     "USER(",    "INITCAP(",   "'"};
    for (const char *p : num)
        if (starts(e, p))
            return TypeInfo{SQLT_NUM, 22, 0, -127, 0};
    for (const char *p : dat)
        if (starts(e, p))
            return TypeInfo{SQLT_DAT, 7, 0, 0, 0};
    if (starts(e, "SYSTIMESTAMP"))
        return TypeInfo{SQLT_TIMESTAMP, 11, 0, 6, 0};
    if (starts(e, "ROWIDTOCHAR("))
        return TypeInfo{SQLT_CHR, 18, 0, 0, SQLCS_IMPLICIT};
    for (const char *p : chr)
        if (starts(e, p))
            return TypeInfo{SQLT_CHR, 4000, 0, 0, SQLCS_IMPLICIT};
    if (!e.empty() &&
        (isdigit((unsigned char)e[0]) || (e[0] == '-' && e.size() > 1 && isdigit((unsigned char)e[1]))))
        return TypeInfo{SQLT_NUM, 22, 0, -127, 0};
    if (has_row) {
        switch (sqlite3_column_type(vm, col)) {
        case SQLITE_INTEGER:
        case SQLITE_FLOAT: return TypeInfo{SQLT_NUM, 22, 0, -127, 0};
        case SQLITE_BLOB: return TypeInfo{SQLT_BIN, 2000, 0, 0, 0};
        case SQLITE_TEXT: {
            DateParts dp;
            const char *t = (const char *)sqlite3_column_text(vm, col);
            int n = sqlite3_column_bytes(vm, col);
            if (n == 19 && date_parse(t, (size_t)n, &dp))
                return TypeInfo{SQLT_DAT, 7, 0, 0, 0};
            break;
        }
        default: break;
        }
    }
    return TypeInfo{SQLT_CHR, 4000, 0, 0, SQLCS_IMPLICIT};
}

/* ---- types of select-list expressions ----
 *
 * Oracle gives an expression the type its operators and functions produce: arithmetic and numeric
 * functions NUMBER, || and the text functions VARCHAR2 sized from their operands, date functions DATE.
 * The column operands are typed from their declarations, found by compiling the statement once more with
 * the bare columns as its select list; what cannot be told falls back to the expression's first value. */

namespace {

struct ExprTyper {
    std::map<std::string, TypeInfo> leaves; /* declared types of the column operands */
};

std::string trim_blank(const std::string &e)
{
    size_t a = 0, b = e.size();
    while (a < b && isspace((unsigned char)e[a]))
        a++;
    while (b > a && isspace((unsigned char)e[b - 1]))
        b--;
    return e.substr(a, b - a);
}

/* Walks e at nesting depth 0 outside quotes (the library's tokenizer tells them); f(i) answers true to
 * stop there. */
template <typename F> size_t scan_top(const std::string &e, F f)
{
    std::vector<SqlTok> toks;
    int err = 0;
    if (!sqlmap_tokenize(e.data(), e.size(), &toks, &err))
        return std::string::npos;
    int depth = 0;
    for (const SqlTok &k : toks) {
        if (k.kind == TK_STRING || k.kind == TK_QIDENT)
            continue;
        for (size_t i = k.pos; i < k.pos + k.len; i++) {
            char c = e[i];
            if (c == '(')
                depth++;
            else if (c == ')')
                depth--;
            else if (depth == 0 && f(i))
                return i;
        }
    }
    return std::string::npos;
}

/* The expression without parentheses that enclose all of it. */
std::string strip_parens(std::string e)
{
    for (;;) {
        e = trim_blank(e);
        if (e.size() < 2 || e[0] != '(' || e.back() != ')')
            return e;
        /* the parenthesis that closes the first one must be the last character */
        std::vector<SqlTok> toks;
        int err = 0;
        if (!sqlmap_tokens(e.data(), e.size(), &toks, &err))
            return e;
        size_t close = std::string::npos;
        int depth = 0;
        for (const SqlTok &k : toks) {
            if (k.kind != TK_OP || k.len != 1)
                continue;
            if (e[k.pos] == '(')
                depth++;
            else if (e[k.pos] == ')' && --depth == 0) {
                close = k.pos;
                break;
            }
        }
        if (close != e.size() - 1)
            return e;
        e = e.substr(1, e.size() - 2);
    }
}

std::vector<std::string> split_top(const std::string &e, const std::string &sep)
{
    std::vector<std::string> parts;
    std::string rest = e;
    for (;;) {
        size_t at = scan_top(rest, [&](size_t i) { return rest.compare(i, sep.size(), sep) == 0; });
        if (at == std::string::npos) {
            parts.push_back(rest);
            return parts;
        }
        parts.push_back(rest.substr(0, at));
        rest = rest.substr(at + sep.size());
    }
}

bool is_ident_text(const std::string &e)
{
    if (e.empty())
        return false;
    bool quoted = false;
    for (char c : e) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && !(isalnum((unsigned char)c) || c == '_' || c == '$' || c == '#' || c == '.'))
            return false;
    }
    return !isdigit((unsigned char)e[0]);
}

bool is_number_text(const std::string &e)
{
    size_t i = e[0] == '-' || e[0] == '+' ? 1 : 0;
    if (i >= e.size())
        return false;
    bool digit = false;
    for (; i < e.size(); i++) {
        if (isdigit((unsigned char)e[i]))
            digit = true;
        else if (e[i] != '.' && e[i] != 'E' && e[i] != 'e')
            return false;
    }
    return digit;
}

/* The byte length a value of type t takes as text in a concatenation. */
uint32_t text_length(const TypeInfo &t)
{
    switch (t.dtype) {
    case SQLT_CHR:
    case SQLT_AFC: return t.size;
    case SQLT_NUM: return 40;
    case SQLT_DAT: return 19;
    case SQLT_TIMESTAMP: return 29;
    default: return 4000;
    }
}

const TypeInfo kUnknown{0, 0, 0, 0, 0};
const TypeInfo kNumber{SQLT_NUM, 22, 0, -127, 0}; /* a NUMBER expression: no precision, scale -127 */
const TypeInfo kDate{SQLT_DAT, 7, 0, 0, 0};

TypeInfo varchar_of(uint32_t n)
{
    if (n == 0)
        n = 1;
    if (n > 4000)
        n = 4000;
    return TypeInfo{SQLT_CHR, (ub2)n, 0, 0, SQLCS_IMPLICIT};
}

TypeInfo expr_type(const ExprTyper &x, const std::string &expr);

TypeInfo function_type(const ExprTyper &x, const std::string &name, const std::vector<std::string> &args)
{
    static const char *num[] = {"COUNT",   "SUM",  "AVG",   "TO_NUMBER", "LENGTH", "LENGTHB",        "INSTR",
                                "ABS",     "CEIL", "FLOOR", "MOD",       "POWER",  "SQRT",           "SIGN",
                                "LN",      "LOG",  "EXP",   "EXTRACT",   "ASCII",  "MONTHS_BETWEEN", "STDDEV",
                                "VARIANCE"};
    static const char *dat[] = {"TO_DATE", "ADD_MONTHS", "LAST_DAY", "NEXT_DAY", "SYSDATE"};
    static const char *same[] = {"UPPER", "LOWER", "NLS_UPPER", "NLS_LOWER", "INITCAP",  "LTRIM",
                                 "RTRIM", "TRIM",  "SUBSTR",    "REPLACE",   "TRANSLATE"};
    for (const char *f : num)
        if (name == f)
            return kNumber;
    for (const char *f : dat)
        if (name == f)
            return kDate;
    if (name == "SYSTIMESTAMP")
        return TypeInfo{SQLT_TIMESTAMP, 11, 0, 6, 0};
    TypeInfo a0 = args.empty() ? kUnknown : expr_type(x, args[0]);
    if (name == "ROUND" || name == "TRUNC")
        return a0.dtype == SQLT_DAT ? kDate : kNumber;
    if (name == "IFNULL" || name == "NVL" || name == "COALESCE" || name == "MAX" || name == "MIN") {
        if (a0.dtype == 0 && args.size() > 1)
            return expr_type(x, args[1]);
        return a0;
    }
    for (const char *f : same)
        if (name == f)
            return a0.dtype ? varchar_of(text_length(a0)) : varchar_of(4000);
    if (name == "LPAD" || name == "RPAD") {
        if (args.size() > 1 && is_number_text(trim_blank(args[1])))
            return varchar_of((uint32_t)atoi(trim_blank(args[1]).c_str()));
        return varchar_of(4000);
    }
    if (name == "OSQ$ADD" || name == "OSQ$SUB") {
        /* a date plus or minus a number is a date; two dates subtract to a number */
        TypeInfo a1 = args.size() > 1 ? expr_type(x, args[1]) : kUnknown;
        bool d0 = a0.dtype == SQLT_DAT || a0.dtype == SQLT_TIMESTAMP;
        bool d1 = a1.dtype == SQLT_DAT || a1.dtype == SQLT_TIMESTAMP;
        if (name == "OSQ$ADD" ? d0 != d1 : d0 && !d1)
            return kDate;
        return kNumber;
    }
    if (name == "OSQ$MUL" || name == "OSQ$DIV")
        return kNumber;
    if (name == "OSQ$DATE")
        return kDate;
    if (name == "OSQ$TIMESTAMP")
        return TypeInfo{SQLT_TIMESTAMP, 11, 0, 9, 0};
    if (name == "CONCAT" || name == "OSQ$CAT") {
        uint32_t n = 0;
        for (const std::string &a : args) {
            TypeInfo t = expr_type(x, a);
            n += t.dtype ? text_length(t) : 4000;
        }
        return varchar_of(n);
    }
    if (name == "TO_CHAR")
        return a0.dtype == SQLT_NUM                                 ? varchar_of(40)
               : a0.dtype == SQLT_DAT || a0.dtype == SQLT_TIMESTAMP ? varchar_of(75)
               : a0.dtype                                           ? varchar_of(text_length(a0))
                                                                    : varchar_of(4000);
    if (name == "CHR")
        return varchar_of(1);
    if (name == "SOUNDEX")
        return varchar_of(4);
    if (name == "USER")
        return varchar_of(30);
    if (name == "ROWIDTOCHAR")
        return varchar_of(18);
    return kUnknown;
}

TypeInfo expr_type(const ExprTyper &x, const std::string &expr)
{
    std::string e = strip_parens(expr);
    if (e.empty())
        return kUnknown;
    std::vector<std::string> cat = split_top(e, "||");
    if (cat.size() > 1) {
        uint32_t n = 0;
        for (const std::string &part : cat) {
            TypeInfo t = expr_type(x, part);
            n += t.dtype ? text_length(t) : 4000;
        }
        return varchar_of(n);
    }
    /* a binary operator: one after an operand, not a sign */
    size_t op = scan_top(e, [&](size_t i) {
        char c = e[i];
        if (c != '+' && c != '-' && c != '*' && c != '/')
            return false;
        size_t j = i;
        while (j > 0 && isspace((unsigned char)e[j - 1]))
            j--;
        if (j == 0)
            return false;
        char prev = e[j - 1];
        if (strchr("+-*/(,", prev))
            return false;
        if ((c == '+' || c == '-') && j >= 2 && (prev == 'E' || prev == 'e') &&
            isdigit((unsigned char)e[j - 2]))
            return false;
        return true;
    });
    if (op != std::string::npos) {
        TypeInfo l = expr_type(x, e.substr(0, op));
        TypeInfo r = expr_type(x, e.substr(op + 1));
        /* a date plus or minus a number is a date; two dates subtract to a number */
        bool date_operand = (l.dtype == SQLT_DAT) != (r.dtype == SQLT_DAT);
        if (date_operand && (e[op] == '+' || e[op] == '-'))
            return kDate;
        return kNumber;
    }
    if (e[0] == '\'' && e.back() == '\'' && e.size() >= 2) {
        uint32_t n = 0;
        for (size_t i = 1; i + 1 < e.size(); i++) {
            if (e[i] == '\'' && e[i + 1] == '\'')
                i++;
            n++;
        }
        return TypeInfo{SQLT_AFC, (ub2)(n ? n : 1), 0, 0, SQLCS_IMPLICIT}; /* a text literal is CHAR */
    }
    if (is_number_text(e))
        return kNumber;
    if (e == "NULL")
        return kUnknown;
    size_t lp = e.find('(');
    if (lp != std::string::npos && e.back() == ')' && is_ident_text(trim_blank(e.substr(0, lp)))) {
        std::string name = trim_blank(e.substr(0, lp));
        for (char &c : name)
            c = (char)toupper((unsigned char)c);
        if (name.front() == '"' && name.back() == '"' && name.size() >= 2)
            name = name.substr(1, name.size() - 2);
        size_t dot = name.rfind('.');
        if (dot != std::string::npos)
            name = name.substr(dot + 1);
        std::string inner = e.substr(lp + 1, e.size() - lp - 2);
        std::vector<std::string> args =
            trim_blank(inner).empty() ? std::vector<std::string>{} : split_top(inner, ",");
        return function_type(x, name, args);
    }
    if (is_ident_text(e)) {
        auto it = x.leaves.find(e);
        if (it != x.leaves.end())
            return it->second;
    }
    return kUnknown;
}

/* The column operands of an expression: identifiers outside quotes and outside function names. */
void collect_leaves(const std::string &expr, std::vector<std::string> *out)
{
    std::string e = strip_parens(expr);
    if (e.empty())
        return;
    std::vector<std::string> cat = split_top(e, "||");
    if (cat.size() > 1) {
        for (const std::string &p : cat)
            collect_leaves(p, out);
        return;
    }
    size_t op = scan_top(e, [&](size_t i) {
        char c = e[i];
        if (c != '+' && c != '-' && c != '*' && c != '/')
            return false;
        size_t j = i;
        while (j > 0 && isspace((unsigned char)e[j - 1]))
            j--;
        return j > 0 && !strchr("+-*/(,", e[j - 1]);
    });
    if (op != std::string::npos) {
        collect_leaves(e.substr(0, op), out);
        collect_leaves(e.substr(op + 1), out);
        return;
    }
    size_t lp = e.find('(');
    if (lp != std::string::npos && e.back() == ')' && is_ident_text(trim_blank(e.substr(0, lp)))) {
        std::string inner = e.substr(lp + 1, e.size() - lp - 2);
        if (!trim_blank(inner).empty())
            for (const std::string &a : split_top(inner, ","))
                collect_leaves(a, out);
        return;
    }
    if (is_ident_text(e) && e != "NULL")
        out->push_back(e);
}

/* A select-list item without its alias ("expr AS name", "expr name"). */
std::string without_alias(const std::string &item)
{
    std::vector<SqlTok> t;
    int err = 0;
    if (!sqlmap_tokens(item.data(), item.size(), &t, &err) || t.size() < 2)
        return item;
    const SqlTok &last = t.back(), &prev = t[t.size() - 2];
    if ((last.kind != TK_IDENT && last.kind != TK_QIDENT) || last.up == "END")
        return item;
    if (prev.kind == TK_IDENT && prev.up == "AS")
        return item.substr(0, prev.pos);
    bool ends_operand = prev.kind == TK_STRING || prev.kind == TK_NUMBER || prev.kind == TK_QIDENT ||
                        prev.kind == TK_PLACE || (prev.kind == TK_IDENT && prev.up != "DISTINCT") ||
                        (prev.kind == TK_OP && item[prev.pos] == ')');
    return ends_operand ? item.substr(0, last.pos) : item;
}

/* Declared types of the column operands: the statement compiled with them as its select list. */
void probe_leaves(OCISession *s, const OCIStmt *st, ExprTyper *x)
{
    const std::vector<std::string> &items = st->map.items;
    const std::string &sql = st->map.sql;
    if (items.empty() || !s->db)
        return;
    std::vector<std::string> leaves;
    for (const std::string &it : items)
        collect_leaves(without_alias(it), &leaves);
    if (leaves.empty())
        return;
    size_t start = sql.find(items.front());
    if (start == std::string::npos)
        return;
    size_t last = sql.find(items.back(), start);
    if (last == std::string::npos)
        return;
    std::string probe = sql.substr(0, start) + " ";
    for (size_t i = 0; i < leaves.size(); i++)
        probe += (i ? ", " : "") + leaves[i];
    probe += sql.substr(last + items.back().size());
    sqlite3_stmt *vm = nullptr;
    int prc = sqlite3_prepare_v2(s->db, probe.c_str(), (int)probe.size(), &vm, nullptr);
    if (prc != SQLITE_OK || !vm) {
        sqlite3_finalize(vm);
        return;
    }
    int n = sqlite3_column_count(vm);
    for (int i = 0; i < n && i < (int)leaves.size(); i++) {
        const char *decl = sqlite3_column_decltype(vm, i);
        if (decl)
            x->leaves[leaves[i]] = type_of_decl(decl);
    }
    sqlite3_finalize(vm);
}

} // namespace

static std::string column_label(const char *name)
{
    std::string n = name ? name : "";
    if (n.find('(') != std::string::npos) {
        std::string x;
        for (char c : n)
            if (c != ' ')
                x += c;
        n = x;
    }
    for (const char *f : {"USER()", "SYSDATE()", "SYSTIMESTAMP()"})
        for (size_t p; (p = n.find(f)) != std::string::npos;)
            n.erase(p + strlen(f) - 2, 2);
    return n;
}

static void describe(OCISession *s, OCIStmt *st)
{
    clear_descs(st);
    int n = st->vm ? sqlite3_column_count(st->vm) : 0;
    bool items_fit = (int)st->map.items.size() == n;
    ExprTyper typer;
    bool probed = false;
    for (int i = 0; i < n; i++) {
        OCIParam *p = new OCIParam{};
        hnd_init(&p->h, OCI_DTYPE_PARAM, st->h.env);
        p->name = column_label(sqlite3_column_name(st->vm, i));
        const char *decl = sqlite3_column_decltype(st->vm, i);
        TypeInfo t = decl ? type_of_decl(decl) : TypeInfo{};
        if (!decl && items_fit) {
            if (!probed) {
                probe_leaves(s, st, &typer);
                probed = true;
            }
            t = expr_type(typer, without_alias(st->map.items[i]));
        }
        if (!decl && t.dtype == 0)
            t = type_of_expr(items_fit ? st->map.items[i] : p->name, st->vm, i, st->has_row);
        p->dtype = t.dtype;
        p->size = t.size;
        p->precision = t.prec;
        p->scale = t.scale;
        p->csform = t.csform;
        p->csid = t.csform ? 873 : 0;
        p->nullable = 1;
        const char *tab = sqlite3_column_table_name(st->vm, i);
        const char *org = sqlite3_column_origin_name(st->vm, i);
        const char *dbn = sqlite3_column_database_name(st->vm, i);
        int notnull = 0, pk = 0;
        if (tab && org &&
            sqlite3_table_column_metadata(s->db, dbn, tab, org, nullptr, nullptr, &notnull, &pk, nullptr) ==
                SQLITE_OK)
            p->nullable = notnull || pk ? 0 : 1; /* a primary-key column is NOT NULL */
        hnd_register(p);
        st->params.push_back(p);
    }
    st->described = true;
}

/* ---- execute ---- */

/* The error of a failed DML step: a foreign key that fails a DELETE has child rows (ORA-02292, where an
 * INSERT misses its parent; an UPDATE either, by the columns it assigns), and NOT NULL that fails an
 * UPDATE is ORA-01407. */
static sword dml_error(OCISession *s, OCIStmt *st, OCIError *err, int r)
{
    int ext = sqlite3_extended_errcode(s->db);
    const std::string &verb = st->map.verb;
    if (ext == SQLITE_CONSTRAINT_FOREIGNKEY && verb == "DELETE")
        return err_set(err, 2292);
    if (ext == SQLITE_CONSTRAINT_FOREIGNKEY && verb == "UPDATE")
        return err_set(err, dict_update_fk_error(s, st->text));
    if (ext == SQLITE_CONSTRAINT_NOTNULL && verb == "UPDATE") {
        const char *msg = sqlite3_errmsg(s->db);
        const char *what = strstr(msg, "failed: ");
        return err_setf(err, 1407, "cannot update (%s) to NULL", what ? what + 8 : "");
    }
    return err_sqlite(err, s, r);
}

static sword run_dml(OCISession *s, OCIStmt *st, OCIError *err, ub4 iters, ub4 mode)
{
    if (iters == 0)
        return err_set(err, 24333);
    sword rc = trans_begin_write(s, err, false, st->write_db);
    if (rc != OCI_SUCCESS)
        return rc;
    ub4 total = 0;
    for (ub4 it = 0; it < iters; it++) {
        /* a break between two short iterations, before SQLite's progress handler has had its turn */
        if (s->brk.load()) {
            rc = err_set(err, 1013);
            break;
        }
        if ((rc = bind_iteration(st, err, it)) != OCI_SUCCESS)
            break;
        int r;
        ub4 returned = 0;
        while ((r = sqlite3_step(st->vm)) == SQLITE_ROW) {
            int code = lob_returning_row(st, it, returned++);
            if (code) {
                sqlite3_reset(st->vm);
                rc = err_set(err, code);
                break;
            }
        }
        if (rc != OCI_SUCCESS)
            break;
        if (r != SQLITE_DONE) {
            rc = dml_error(s, st, err, r);
            sqlite3_reset(st->vm);
            break;
        }
        total += (ub4)sqlite3_changes(s->db);
        sqlite3_reset(st->vm);
    }
    st->row_count = total;
    if (rc == OCI_SUCCESS && (mode & OCI_COMMIT_ON_SUCCESS))
        rc = trans_commit(s, err);
    return rc;
}

static sword run_query(OCISession *s, OCIStmt *st, OCIError *err, ub4 iters)
{
    if (st->map.for_update) {
        sword rc = trans_begin_write(s, err, st->map.nowait);
        if (rc != OCI_SUCCESS)
            return rc;
    }
    sword rc = bind_iteration(st, err, 0);
    if (rc != OCI_SUCCESS)
        return rc;
    st->row_count = 0;
    int r = sqlite3_step(st->vm);
    if (r == SQLITE_ROW) {
        st->has_row = true;
        st->eof = false;
        st->is_open = true;
        s->open_cursors.push_back(st);
    } else if (r == SQLITE_DONE) {
        st->has_row = false;
        st->eof = true;
        sqlite3_reset(st->vm);
    } else {
        rc = err_sqlite(err, s, r);
        sqlite3_reset(st->vm);
        return rc;
    }
    st->executed = true;
    describe(s, st);
    if (iters > 0)
        return fetch_rows(s, st, err, iters);
    return OCI_SUCCESS;
}

/* ---- the execute hold of the tests ---- */

namespace {

struct ExecuteHold {
    std::mutex mu;
    std::condition_variable cv;
    bool armed = false;    /* the next execute is to be held */
    bool held = false;     /* an execute waits */
    bool released = false; /* the waiting execute may go on */
};

ExecuteHold g_hold;
std::atomic<bool> g_hold_armed{false}; /* read by every execute without the lock */

void execute_hold_point()
{
    if (!g_hold_armed.load())
        return;
    std::unique_lock<std::mutex> lk(g_hold.mu);
    if (!g_hold.armed)
        return;
    g_hold.armed = false;
    g_hold_armed = false;
    g_hold.held = true;
    g_hold.cv.notify_all();
    g_hold.cv.wait(lk, [] { return g_hold.released; });
    g_hold.held = false;
    g_hold.released = false;
}

} // namespace

void osq_execute_hold_next()
{
    std::lock_guard<std::mutex> lk(g_hold.mu);
    g_hold.armed = true;
    g_hold.released = false;
    g_hold_armed = true;
}

bool osq_execute_wait_held(int timeout_ms)
{
    std::unique_lock<std::mutex> lk(g_hold.mu);
    return g_hold.cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [] { return g_hold.held; });
}

void osq_execute_release()
{
    std::lock_guard<std::mutex> lk(g_hold.mu);
    g_hold.armed = false;
    g_hold_armed = false;
    if (g_hold.held)
        g_hold.released = true;
    g_hold.cv.notify_all();
}

sword stmt_execute_locked(OCISession *s, OCIStmt *st, OCIError *err, ub4 iters, ub4 mode)
{
    if (!st->prepared)
        return err_set(err, 24337);
    if (!(mode & OCI_DESCRIBE_ONLY))
        execute_hold_point();
    st->executed = false;
    st->pf = PieceFetch{};
    st->row_count = 0;
    if (st->vm && st->sess == s)
        stmt_close_cursor(st);
    const SqlMap &m = st->map;
    sword rc;
    if (dict_exec_ddl(s, st, err, &rc, (mode & OCI_DESCRIBE_ONLY) != 0))
        return rc; /* COMMENT ON, CREATE and DROP SYNONYM: kept by the data dictionary */
    if (plsql_exec(s, st, err, &rc, iters, mode)) {
        /* stored procedures and the blocks that call them; a call's changes are committed when it ends,
         * the REF CURSORs it opened keeping their rows */
        if (rc == OCI_SUCCESS && (mode & OCI_COMMIT_ON_SUCCESS) && !(mode & OCI_DESCRIBE_ONLY))
            rc = trans_commit(s, err);
        return rc;
    }
    switch (m.kind) {
    case SK_NOOP:
    case SK_ALTER_SESSION: st->executed = true; return OCI_SUCCESS;
    case SK_PLSQL: return err_set(err, 3001, "PL/SQL blocks");
    case SK_COMMIT:
        rc = trans_commit(s, err);
        st->executed = rc == OCI_SUCCESS;
        return rc;
    case SK_ROLLBACK:
        rc = trans_rollback(s, err);
        st->executed = rc == OCI_SUCCESS;
        return rc;
    case SK_SAVEPOINT: {
        if (m.savepoint.size() > ORA_IDENT_MAX)
            return err_set(err, 972);
        if ((rc = trans_begin_write(s, err, false)) != OCI_SUCCESS)
            return rc;
        std::string sql = "SAVEPOINT \"" + m.savepoint + "\"";
        int r = sess_exec(s, sql.c_str());
        if (r != SQLITE_OK)
            return err_sqlite(err, s, r);
        st->executed = true;
        return OCI_SUCCESS;
    }
    case SK_ROLLBACK_TO: {
        if (m.savepoint.size() > ORA_IDENT_MAX)
            return err_set(err, 972);
        if (sqlite3_get_autocommit(s->db))
            return err_setf(err, 1086, "savepoint '%s' never established in this session or is invalid",
                            m.savepoint.c_str());
        stmt_materialise_all(s, nullptr);
        std::string sql = "ROLLBACK TO \"" + m.savepoint + "\"";
        int r = sess_exec(s, sql.c_str());
        if (r != SQLITE_OK)
            return err_setf(err, 1086, "savepoint '%s' never established in this session or is invalid",
                            m.savepoint.c_str());
        st->executed = true;
        return OCI_SUCCESS;
    }
    case SK_SET_TRANSACTION:
        if (m.serializable && (rc = trans_start_serializable(s, err)) != OCI_SUCCESS)
            return rc;
        st->executed = true;
        return OCI_SUCCESS;
    case SK_NONE:
        return err_set(err, m.err ? m.err : 900, m.errdetail.empty() ? nullptr : m.errdetail.c_str());
    default: break;
    }
    if (m.err)
        return err_set(err, m.err, m.errdetail.empty() ? nullptr : m.errdetail.c_str());
    if (mode & OCI_DESCRIBE_ONLY) {
        /* compiled and described, never run: no commit, no change */
        if ((rc = compile(s, st, err, 1)) != OCI_SUCCESS)
            return rc;
        st->has_row = false;
        describe(s, st);
        return OCI_SUCCESS;
    }
    if (m.kind == SK_DML || m.kind == SK_DDL)
        stmt_materialise_all(s, st);
    if (m.kind == SK_DDL && !sqlite3_get_autocommit(s->db)) {
        /* DDL commits the work before it */
        if ((rc = trans_commit(s, err)) != OCI_SUCCESS)
            return rc;
    }
    if (m.sequence) {
        /* CREATE / DROP SEQUENCE change the schema's table of sequences, outside any transaction */
        if (int e = seq_ddl(s, m))
            return err_set_rc(err, e);
        st->executed = true;
        return OCI_SUCCESS;
    }
    if ((rc = compile(s, st, err, m.kind == SK_DML && iters > 1 ? iters : 1)) != OCI_SUCCESS)
        return rc;
    switch (st->map.kind) {
    case SK_QUERY: return run_query(s, st, err, iters);
    case SK_DML:
        rc = run_dml(s, st, err, iters, mode);
        st->executed = rc == OCI_SUCCESS;
        return rc;
    case SK_DDL: {
        int r;
        while ((r = sqlite3_step(st->vm)) == SQLITE_ROW) {
        }
        sqlite3_reset(st->vm);
        if (r != SQLITE_DONE)
            return err_sqlite(err, s, r);
        for (const std::string &sql : st->map.after) {
            bool internal = s->internal;
            s->internal = true;
            int ar = sess_exec(s, sql.c_str());
            s->internal = internal;
            if (ar != SQLITE_OK)
                return err_sqlite(err, s, ar);
        }
        /* the statement is not kept compiled: the schema it changed moves on */
        stmt_detach_vm(st);
        dict_after_ddl(s, st);
        st->executed = true;
        return OCI_SUCCESS;
    }
    default: return err_set(err, 900);
    }
}

sword OCIStmtExecute(OCISvcCtx *svchp, OCIStmt *stmtp, OCIError *errhp, ub4 iters, ub4 rowoff,
                     const OCISnapshot *snap_in, OCISnapshot *snap_out, ub4 mode)
{
    OSQ_CALL();
    if (!hnd_is(svchp, OCI_HTYPE_SVCCTX) || !hnd_is(stmtp, OCI_HTYPE_STMT) || !hnd_is(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    sword rc;
    OCISession *s = svc_session(svchp, errhp, &rc);
    if (!s)
        return rc;
    if (rowoff != 0)
        return err_set(errhp, 3001, "row offset");
    /* a statement last compiled on another session lets go of it there first, under that session's lock
     * alone: holding two sessions' locks at once could deadlock against a thread doing the reverse */
    if (stmtp->sess && stmtp->sess != s)
        stmt_detach_locked(stmtp);
    OCIServer *srv = svchp->server;
    if (hnd_is(srv, OCI_HTYPE_SERVER) && srv->nonblocking && !(mode & OCI_DESCRIBE_ONLY))
        return async_execute(s, stmtp, errhp, iters, mode);
    CallGuard g(s);
    if (!g.ok)
        return err_set(errhp, 24401);
    if (!s->active)
        return err_set(errhp, 3114);
    if ((rc = fo_intercept(svchp, s, errhp)) != OCI_SUCCESS)
        return rc;
    rc = stmt_execute_locked(s, stmtp, errhp, iters, mode);
    if (rc != OCI_SUCCESS)
        stmt_after_break(s);
    return rc;
}

void stmt_after_break(OCISession *s)
{
    /* a call ended by a break leaves no lock behind: its transaction is rolled back */
    if (s->brk && s->db && !sqlite3_get_autocommit(s->db)) {
        s->brk_hold = true;
        stmt_materialise_all(s, nullptr);
        sess_exec(s, "ROLLBACK");
        s->brk_hold = false;
        s->serializable = false;
    }
}

sword OCIParamGet(const void *hndlp, ub4 htype, OCIError *errhp, void **parmdpp, ub4 pos)
{
    OSQ_CALL();
    if (!hnd_is(hndlp, htype) || !hnd_is(errhp, OCI_HTYPE_ERROR) || !parmdpp)
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    *parmdpp = nullptr;
    if (htype == OCI_DTYPE_PARAM)
        return describe_param_get(static_cast<const OCIParam *>(hndlp), errhp, parmdpp, pos);
    if (htype != OCI_HTYPE_STMT)
        return err_set(errhp, 3001, "describe of this handle kind");
    const OCIStmt *st = static_cast<const OCIStmt *>(hndlp);
    if (!st->described)
        return err_set(errhp, 24338);
    if (pos == 0 || pos > st->params.size())
        return err_setf(errhp, 24334, "no descriptor for this position");
    *parmdpp = st->params[pos - 1];
    return OCI_SUCCESS;
}
