/* oci_lob: LOB locators and their calls, EMPTY_CLOB() / EMPTY_BLOB(), and the out-binds of RETURNING INTO.
 *
 * A CLOB is held as UTF-8 text, a BLOB as bytes; EMPTY_CLOB() and EMPTY_BLOB() store a zero-length blob,
 * which (unlike an empty text, which is NULL as in Oracle) a LOB define reads as an empty, non-null LOB.
 * A define of SQLT_CLOB / SQLT_BLOB takes an array of locators: each fetched row copies its value into the
 * row's locator, which then reads that value as of the fetch. A DML statement with RETURNING INTO is
 * compiled with the row's rowid as a last returned column; each returned row is handed to the targets'
 * out-bind callbacks (OCIBindDynamic), and a LOB target's locator keeps the table, column and rowid, so
 * that OCILobWrite through it changes that row in the session's transaction.
 *
 * Amounts and offsets (from 1): bytes for a BLOB and for narrow reads and writes of a CLOB (its UTF-8
 * text); UTF-16 units for a CLOB read or written with character set id OCI_UTF16ID. OCILobGetLength of a
 * CLOB counts UTF-16 units (characters for text outside the supplementary planes), of a BLOB bytes. */
#include <cstring>

#include "ocisqlite/oci_int.h"

namespace {

void empty_lob(sqlite3_context *ctx, int, sqlite3_value **)
{
    sqlite3_result_zeroblob(ctx, 0);
}

void lob_fill(OCILobLocator *l, bool clob, ub1 csform, sqlite3_value *v)
{
    l->filled = true;
    l->clob = clob;
    l->csform = clob ? (csform ? csform : (ub1)SQLCS_IMPLICIT) : 0;
    int type = sqlite3_value_type(v);
    const void *p = type == SQLITE_BLOB ? sqlite3_value_blob(v) : (const void *)sqlite3_value_text(v);
    int n = sqlite3_value_bytes(v);
    l->data.assign(p ? static_cast<const char *>(p) : "", p ? (size_t)n : 0);
    l->wide.clear();
    l->wide_ok = false;
    l->row_bound = false;
    l->table.clear();
    l->column.clear();
    l->rowid = 0;
}

const std::u16string &lob_wide(OCILobLocator *l)
{
    if (!l->wide_ok) {
        l->wide.clear();
        conv_utf8_to_utf16(reinterpret_cast<const unsigned char *>(l->data.data()), l->data.size(), &l->wide);
        l->wide_ok = true;
    }
    return l->wide;
}

/* UTF-16 units of the CLOB's UTF-8 text, counted without converting it: a unit per lead byte, two for a
 * four-byte sequence. Blocks of 64 bytes are counted without a branch and in bytes, so that the compiler counts
 * many bytes at once; a block of ASCII only is a test. */
size_t utf16_units(const OCILobLocator *l)
{
    if (l->wide_ok)
        return l->wide.size();
    size_t n = 0, i = 0, len = l->data.size();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(l->data.data());
    for (; i + 64 <= len; i += 64) {
        uint8_t high = 0;
        for (size_t j = 0; j < 64; j++)
            high |= p[i + j];
        if (high < 0x80) { /* ASCII: a unit a byte */
            n += 64;
            continue;
        }
        uint8_t k = 0; /* at most 128: a byte's sum wraps nowhere */
        for (size_t j = 0; j < 64; j++)
            k = (uint8_t)(k + ((p[i + j] & 0xC0) != 0x80) + (p[i + j] >= 0xF0));
        n += k;
    }
    for (; i < len; i++)
        n += (p[i] & 0xC0) != 0x80 ? (p[i] >= 0xF0 ? 2 : 1) : 0;
    return n;
}

std::string quote_ident(const std::string &name)
{
    std::string q = "\"";
    for (char c : name) {
        if (c == '"')
            q += '"';
        q += c;
    }
    return q + "\"";
}

/* One name part at *p of a statement text: a quoted name as written, else upper-cased identifier chars. */
bool name_part(const char **p, std::string *out)
{
    const char *s = *p;
    out->clear();
    if (*s == '"') {
        const char *e = strchr(s + 1, '"');
        if (!e || e == s + 1)
            return false;
        out->assign(s + 1, (size_t)(e - s - 1));
        *p = e + 1;
        return true;
    }
    while (*s && (isalnum((unsigned char)*s) || *s == '_' || *s == '$' || *s == '#'))
        *out += (char)toupper((unsigned char)*(s++));
    *p = s;
    return !out->empty();
}

const char *skip_blank(const char *s)
{
    while (*s && isspace((unsigned char)*s))
        s++;
    return s;
}

bool word_at(const char *s, const char *w)
{
    size_t n = strlen(w);
    return strncasecmp(s, w, n) == 0 && !isalnum((unsigned char)s[n]) && s[n] != '_';
}

/* The target table of an INSERT INTO / UPDATE / DELETE [FROM] text, as SQLite names it on the session
 * (the own schema's qualifier becomes main); empty when the text names none. */
std::string dml_table(const OCIStmt *st, const OCISession *s)
{
    const char *p = skip_blank(st->text.c_str());
    if (word_at(p, "INSERT")) {
        p = skip_blank(p + 6);
        if (!word_at(p, "INTO"))
            return {};
        p = skip_blank(p + 4);
    } else if (word_at(p, "UPDATE")) {
        p = skip_blank(p + 6);
    } else if (word_at(p, "DELETE")) {
        p = skip_blank(p + 6);
        if (word_at(p, "FROM"))
            p = skip_blank(p + 4);
    } else {
        return {};
    }
    std::string a, b;
    if (!name_part(&p, &a))
        return {};
    if (*p == '.') {
        p++;
        if (!name_part(&p, &b))
            return {};
        return (a == s->schema ? std::string("main") : quote_ident(a)) + "." + quote_ident(b);
    }
    return quote_ident(a);
}

OCIBind *target_bind(OCIStmt *st, size_t place)
{
    for (OCIBind *x : st->binds)
        if (x->position == place + 1)
            return x;
    for (OCIBind *x : st->binds)
        if (!x->position && x->name == st->map.places[place].name)
            return x;
    return nullptr;
}

/* Stores the locator's value into its row. */
sword lob_store(OCISession *s, OCILobLocator *l, OCIError *err)
{
    sword rc = trans_begin_write(s, err, false);
    if (rc != OCI_SUCCESS)
        return rc;
    std::string sql = "UPDATE " + l->table + " SET " + quote_ident(l->column) + " = ?1 WHERE rowid = ?2";
    sqlite3_stmt *vm = nullptr;
    int r = sqlite3_prepare_v2(s->db, sql.c_str(), -1, &vm, nullptr);
    if (r != SQLITE_OK) {
        sqlite3_finalize(vm);
        return err_sqlite(err, s, r);
    }
    if (l->data.empty())
        sqlite3_bind_zeroblob(vm, 1, 0); /* an empty LOB stays non-null */
    else if (l->clob)
        sqlite3_bind_text(vm, 1, l->data.data(), (int)l->data.size(), SQLITE_STATIC);
    else
        sqlite3_bind_blob(vm, 1, l->data.data(), (int)l->data.size(), SQLITE_STATIC);
    sqlite3_bind_int64(vm, 2, l->rowid);
    r = sqlite3_step(vm);
    sword out = r == SQLITE_DONE ? OCI_SUCCESS : err_sqlite(err, s, r);
    sqlite3_finalize(vm);
    return out;
}

} // namespace

int lob_register(sqlite3 *db)
{
    int rc = sqlite3_create_function_v2(db, "EMPTY_CLOB", 0, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                        empty_lob, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(db, "EMPTY_BLOB", 0, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                        empty_lob, nullptr, nullptr, nullptr);
    return rc;
}

int lob_define(OCIDefine *d, ub4 row, sqlite3_value *v)
{
    if (!d->value)
        return 1009;
    OCILobLocator *l = static_cast<OCILobLocator **>(d->value)[row];
    if (!hnd_is(l, OCI_DTYPE_LOB))
        return 22275;
    sb2 *ind = d->ind ? d->ind + row : nullptr;
    ub2 *rlen = d->rlen ? d->rlen + row : nullptr;
    ub2 *rcode = d->rcode ? d->rcode + row : nullptr;
    if (sqlite3_value_type(v) == SQLITE_NULL) {
        l->filled = false;
        if (!ind)
            return 1405;
        *ind = -1;
        if (rcode)
            *rcode = 1405;
        return 0;
    }
    lob_fill(l, d->dty == SQLT_CLOB, d->csform, v);
    if (ind)
        *ind = 0;
    if (rlen)
        *rlen = (ub2)sizeof(void *);
    if (rcode)
        *rcode = 0;
    return 0;
}

int lob_returning_row(OCIStmt *st, ub4 iter, ub4 index)
{
    const auto &pl = st->map.places;
    int ncols = sqlite3_column_count(st->vm);
    int col = 0;
    std::string table;
    for (size_t i = 0; i < pl.size(); i++) {
        if (pl[i].sqlite_index)
            continue;
        int c = col++;
        if (c >= ncols - 1)
            return 913;
        OCIBind *b = target_bind(st, i);
        if (!b)
            return 1008;
        if (!b->ocb)
            continue; /* a target without an out-bind callback takes no value here */
        void *bufp = nullptr;
        ub4 *alenp = nullptr;
        ub1 piece = OCI_ONE_PIECE;
        void *indp = nullptr;
        ub2 *rcodep = nullptr;
        if (b->ocb(b->octx, b, iter, index, &bufp, &alenp, &piece, &indp, &rcodep) != OCI_CONTINUE)
            return 24343;
        sqlite3_value *v = sqlite3_column_value(st->vm, c);
        sb2 *ind = static_cast<sb2 *>(indp);
        if (b->dty == SQLT_CLOB || b->dty == SQLT_BLOB) {
            OCILobLocator *l = bufp ? *static_cast<OCILobLocator **>(bufp) : nullptr;
            if (!hnd_is(l, OCI_DTYPE_LOB))
                return 22275;
            if (sqlite3_value_type(v) == SQLITE_NULL) {
                l->filled = false;
                if (ind)
                    *ind = -1;
                continue;
            }
            lob_fill(l, b->dty == SQLT_CLOB, b->csform, v);
            if (table.empty())
                table = dml_table(st, st->sess);
            const char *name = sqlite3_column_name(st->vm, c);
            if (!table.empty() && name) {
                l->row_bound = true;
                l->table = table;
                l->column = name;
                l->rowid = sqlite3_column_int64(st->vm, ncols - 1);
            }
            if (ind)
                *ind = 0;
            if (alenp)
                *alenp = (ub4)sizeof(void *);
            if (rcodep)
                *rcodep = 0;
            continue;
        }
        /* any other type: converted as a define of one row would be */
        OCIDefine d{};
        ub2 rlen = 0;
        d.value = bufp;
        d.value_sz = alenp ? (sb4)*alenp : 0;
        d.dty = b->dty;
        d.ind = ind;
        d.rlen = &rlen;
        d.rcode = rcodep;
        d.csid = b->csid;
        d.csform = b->csform;
        int code = conv_define(&d, 0, v);
        if (code && code != 1406)
            return code;
        if (alenp)
            *alenp = rlen;
    }
    return 0;
}

sword OCILobGetLength(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 *lenp)
{
    OSQ_CALL();
    if (!hnd_is(svchp, OCI_HTYPE_SVCCTX) || !hnd_is(errhp, OCI_HTYPE_ERROR) || !hnd_is(locp, OCI_DTYPE_LOB))
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    if (!lenp)
        return err_set(errhp, 24801);
    if (!locp->filled)
        return err_set(errhp, 22275);
    *lenp = (ub4)(locp->clob ? utf16_units(locp) : locp->data.size());
    return OCI_SUCCESS;
}

sword OCILobRead(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 *amtp, ub4 offset, void *bufp,
                 ub4 bufl, void *ctxp, sb4 (*cbfp)(void *, const void *, ub4, ub1), ub2 csid, ub1 csfrm)
{
    OSQ_CALL();
    (void)ctxp;
    (void)csfrm;
    if (!hnd_is(svchp, OCI_HTYPE_SVCCTX) || !hnd_is(errhp, OCI_HTYPE_ERROR) || !hnd_is(locp, OCI_DTYPE_LOB))
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    if (!amtp || !bufp || offset == 0)
        return err_set(errhp, 24801);
    if (cbfp)
        return err_set(errhp, 3001, "LOB read with a callback");
    if (!locp->filled)
        return err_set(errhp, 22275);
    size_t want = *amtp;
    if (locp->clob && csid == OCI_UTF16ID) {
        const std::u16string &w = lob_wide(locp);
        size_t from = offset - 1;
        size_t avail = from < w.size() ? w.size() - from : 0;
        size_t n = bufl / 2;
        if (want && want < n)
            n = want;
        if (avail < n)
            n = avail;
        memcpy(bufp, w.data() + from, n * 2);
        *amtp = (ub4)n;
        return OCI_SUCCESS;
    }
    size_t from = offset - 1;
    size_t avail = from < locp->data.size() ? locp->data.size() - from : 0;
    size_t n = bufl;
    if (want && want < n)
        n = want;
    if (avail < n)
        n = avail;
    memcpy(bufp, locp->data.data() + from, n);
    *amtp = (ub4)n;
    return OCI_SUCCESS;
}

sword OCILobWrite(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 *amtp, ub4 offset, void *bufp,
                  ub4 buflen, ub1 piece, void *ctxp, sb4 (*cbfp)(void *, void *, ub4 *, ub1 *), ub2 csid,
                  ub1 csfrm)
{
    OSQ_CALL();
    (void)ctxp;
    (void)csfrm;
    if (!hnd_is(svchp, OCI_HTYPE_SVCCTX) || !hnd_is(errhp, OCI_HTYPE_ERROR) || !hnd_is(locp, OCI_DTYPE_LOB))
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    if (!amtp || offset == 0 || (*amtp && !bufp))
        return err_set(errhp, 24801);
    if (piece != OCI_ONE_PIECE || cbfp)
        return err_set(errhp, 3001, "piecewise LOB write");
    if (!locp->filled)
        return err_set(errhp, 22275);
    if (!locp->row_bound)
        return err_set(errhp, 22920);
    sword rc;
    OCISession *s = svc_session(svchp, errhp, &rc);
    if (!s)
        return rc;
    CallGuard g(s);
    if (!g.ok)
        return err_set(errhp, 24401);
    std::string saved = locp->data;
    size_t from = offset - 1;
    if (locp->clob && csid == OCI_UTF16ID) {
        size_t n = *amtp;
        if ((size_t)buflen < n * 2)
            return err_set(errhp, 24801);
        std::u16string w = lob_wide(locp);
        if (w.size() < from)
            w.append(from - w.size(), u' ');
        w.replace(from, n < w.size() - from ? n : w.size() - from, static_cast<const char16_t *>(bufp), n);
        locp->data.clear();
        conv_utf16_to_utf8(w.data(), w.size(), &locp->data);
    } else {
        size_t n = *amtp;
        if (buflen < n)
            return err_set(errhp, 24801);
        std::string &d = locp->data;
        if (d.size() < from)
            d.append(from - d.size(), locp->clob ? ' ' : '\0');
        d.replace(from, n < d.size() - from ? n : d.size() - from, static_cast<const char *>(bufp), n);
    }
    locp->wide_ok = false;
    rc = lob_store(s, locp, errhp);
    if (rc != OCI_SUCCESS) {
        locp->data = saved;
        stmt_after_break(s);
    }
    return rc;
}

sword OCILobCharSetForm(OCIEnv *envhp, OCIError *errhp, const OCILobLocator *locp, ub1 *csfrm)
{
    OSQ_CALL();
    if (!hnd_is(envhp, OCI_HTYPE_ENV) || !hnd_is(errhp, OCI_HTYPE_ERROR) || !hnd_is(locp, OCI_DTYPE_LOB))
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    if (!csfrm)
        return err_set(errhp, 24801);
    *csfrm = locp->clob ? locp->csform : 0;
    return OCI_SUCCESS;
}
