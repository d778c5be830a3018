/* oci_fetch: array fetch of query results into the defines.
 *
 * Rows come straight from the SQLite statement as the caller asks for them (the statement is kept one row
 * ahead), or from the materialised rest of the result after the session changed data while the query was
 * open. OCI_ATTR_ROW_COUNT counts every row fetched since the execute. Values of OCI_DYNAMIC_FETCH defines
 * are handed out in pieces (OCI_NEED_DATA, OCIStmtGetPieceInfo / OCIStmtSetPieceInfo). A fetch that meets the end answers
 * OCI_NO_DATA; the rows it delivered before the end still count. A value cut to its buffer gives return
 * code 1406 and OCI_SUCCESS_WITH_INFO. */
#include <cstring>

#include "ocisqlite/oci_int.h"

static sword fetch_failed(OCIStmt *st, OCIError *err, int code)
{
    stmt_close_cursor(st);
    return err_set(err, code);
}

/* A dynamic define's value as its pieces deliver it: UTF-16 for a text define with character set id
 * OCI_UTF16ID, else the bytes SQLite holds (UTF-8 text or binary). */
static void piece_value(const OCIDefine *d, sqlite3_value *v, std::string *out)
{
    int type = sqlite3_value_type(v);
    const void *p = type == SQLITE_BLOB ? sqlite3_value_blob(v) : (const void *)sqlite3_value_text(v);
    size_t n = p ? (size_t)sqlite3_value_bytes(v) : 0;
    if (d->csid == OCI_UTF16ID && d->dty != SQLT_LBI && d->dty != SQLT_BIN) {
        std::u16string w;
        conv_utf8_to_utf16(static_cast<const unsigned char *>(p), n, &w);
        out->assign(reinterpret_cast<const char *>(w.data()), w.size() * 2);
        return;
    }
    out->assign(p ? static_cast<const char *>(p) : "", n);
}

/* The rows of the fetch in st->pf from row got on. A row with values of OCI_DYNAMIC_FETCH defines queues
 * them and answers OCI_NEED_DATA; the caller takes them piece by piece (OCIStmtGetPieceInfo,
 * OCIStmtSetPieceInfo, OCIStmtFetch), and the fetch then goes on with the next row. */
static sword fetch_loop(OCISession *s, OCIStmt *st, OCIError *err)
{
    PieceFetch &pf = st->pf;
    int ncols = st->vm ? sqlite3_column_count(st->vm) : (int)st->params.size();
    size_t ndef = st->defines.size();
    OCIDefine **defs = st->defines.data();
    while (pf.got < pf.nrows) {
        if (s->brk.load()) {
            st->row_count += pf.got;
            return fetch_failed(st, err, 1013);
        }
        sqlite3_value **mrow = nullptr;
        if (st->materialised) {
            if (st->mpos * (size_t)ncols >= st->mrows.size()) {
                if (!st->merrs.empty()) {
                    st->row_count += pf.got;
                    err_move(err, st->merrs);
                    stmt_close_cursor(st);
                    return OCI_ERROR;
                }
                st->eof = true;
                break;
            }
            mrow = &st->mrows[st->mpos * (size_t)ncols];
        } else if (!st->has_row) {
            st->eof = true;
            break;
        }
        for (size_t c = 0; c < ndef; c++) {
            OCIDefine *d = defs[c];
            if (!d)
                continue;
            sqlite3_value *v = mrow ? mrow[c] : sqlite3_column_value(st->vm, (int)c);
            if (d->mode & OCI_DYNAMIC_FETCH) {
                int t = sqlite3_value_type(v);
                if (t == SQLITE_NULL || ((t == SQLITE_TEXT || t == SQLITE_BLOB) && sqlite3_value_bytes(v) == 0)) {
                    /* a null (or empty, which Oracle holds as null) value comes without pieces */
                    if (!d->ind) {
                        st->row_count += pf.got;
                        return fetch_failed(st, err, 1405);
                    }
                    d->ind[pf.got] = -1;
                    if (d->rlen)
                        d->rlen[pf.got] = 0;
                    continue;
                }
                PieceCell cell{d, pf.got, std::string(), 0};
                piece_value(d, v, &cell.bytes);
                pf.cells.push_back(std::move(cell));
                continue;
            }
            int code = conv_define(d, pf.got, v);
            if (code == 1406)
                pf.cut = true;
            else if (code) {
                st->row_count += pf.got;
                return fetch_failed(st, err, code);
            }
        }
        pf.got++;
        if (st->materialised) {
            st->mpos++;
        } else {
            int r = sqlite3_step(st->vm);
            if (r != SQLITE_ROW) {
                st->has_row = false;
                if (r != SQLITE_DONE) {
                    st->row_count += pf.got;
                    pf.cells.clear();
                    sword rc = err_sqlite(err, s, r);
                    stmt_close_cursor(st);
                    return rc;
                }
                stmt_close_cursor(st);
                st->eof = true;
            }
        }
        if (!pf.cells.empty()) {
            pf.active = true;
            pf.set = false;
            return OCI_NEED_DATA;
        }
    }
    pf.active = false;
    st->row_count += pf.got;
    if (pf.got < pf.nrows)
        return OCI_NO_DATA;
    return pf.cut ? OCI_SUCCESS_WITH_INFO : OCI_SUCCESS;
}

sword fetch_rows(OCISession *s, OCIStmt *st, OCIError *err, ub4 nrows)
{
    if (!st->executed || st->map.kind != SK_QUERY)
        return err_set(err, 24338);
    int ncols = st->vm ? sqlite3_column_count(st->vm) : (int)st->params.size();
    for (size_t c = 0; c < st->defines.size(); c++) {
        OCIDefine *d = st->defines[c];
        if (!d)
            continue;
        if (c >= (size_t)ncols)
            return err_set(err, 1007);
        const OCIParam *col = c < st->params.size() ? st->params[c] : nullptr;
        d->num_scale = col && col->dtype == SQLT_NUM && col->precision > 0 && col->scale >= 1 && col->scale <= 8
                           ? col->scale
                           : 0;
        if ((d->mode & OCI_DYNAMIC_FETCH) && d->dty != SQLT_LNG && d->dty != SQLT_LBI && d->dty != SQLT_CHR &&
            d->dty != SQLT_BIN)
            return err_set(err, 3001, "piecewise fetch of this type");
    }
    st->pf = PieceFetch{};
    st->pf.nrows = nrows;
    return fetch_loop(s, st, err);
}

/* The next piece of the current pending cell into the buffer that OCIStmtSetPieceInfo named; then the next
 * cell, or the rest of the fetch. */
static sword piece_next(OCISession *s, OCIStmt *st, OCIError *err)
{
    PieceFetch &pf = st->pf;
    if (!pf.set || pf.cells.empty())
        return err_set(err, 1002);
    PieceCell &c = pf.cells.front();
    size_t cap = pf.alen ? *pf.alen : 0;
    if (c.def->csid == OCI_UTF16ID)
        cap &= ~(size_t)1;
    size_t n = c.bytes.size() - c.off;
    if (n > cap)
        n = cap;
    if (n && !pf.buf)
        return err_set(err, 1009);
    if (n)
        memcpy(pf.buf, c.bytes.data() + c.off, n);
    c.off += n;
    if (pf.alen)
        *pf.alen = (ub4)n;
    if (pf.ind)
        *pf.ind = 0;
    if (pf.rcode)
        *pf.rcode = 0;
    pf.set = false;
    if (c.off < c.bytes.size() && n > 0)
        return OCI_NEED_DATA;
    pf.cells.erase(pf.cells.begin());
    if (!pf.cells.empty())
        return OCI_NEED_DATA;
    pf.active = false;
    return fetch_loop(s, st, err);
}

static sword fetch_call(OCIStmt *stmtp, OCIError *errhp, ub4 nrows, ub2 orientation)
{
    if (!hnd_is(stmtp, OCI_HTYPE_STMT) || !hnd_is(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    if (orientation != OCI_FETCH_NEXT && orientation != 0)
        return err_set(errhp, 3001, "fetch orientation");
    if (!stmtp->executed || stmtp->map.kind != SK_QUERY)
        return err_set(errhp, 24338);
    OCISession *s = stmtp->sess;
    if (!s || !hnd_is(s, OCI_HTYPE_SESSION) || !s->active)
        return err_set(errhp, 1002); /* its session ended */
    CallGuard g(s);
    if (!g.ok)
        return err_set(errhp, 24401);
    if (fo_intercept(nullptr, s, errhp) != OCI_SUCCESS)
        return OCI_ERROR;
    if (stmtp->pf.active) {
        sword rc = piece_next(s, stmtp, errhp);
        if (rc == OCI_ERROR)
            stmt_after_break(s);
        return rc;
    }
    if (stmtp->eof && !stmtp->has_row && !stmtp->materialised)
        return OCI_NO_DATA;
    if (nrows == 0) {
        stmt_close_cursor(stmtp);
        return OCI_SUCCESS;
    }
    sword rc = fetch_rows(s, stmtp, errhp, nrows);
    if (rc == OCI_ERROR)
        stmt_after_break(s);
    return rc;
}

sword OCIStmtFetch(OCIStmt *stmtp, OCIError *errhp, ub4 nrows, ub2 orientation, ub4 mode)
{
    OSQ_CALL();
    return fetch_call(stmtp, errhp, nrows, orientation);
}

sword OCIStmtFetch2(OCIStmt *stmtp, OCIError *errhp, ub4 nrows, ub2 orientation, sb4 fetchOffset, ub4 mode)
{
    OSQ_CALL();
    if (fetchOffset != 0 && hnd_is(errhp, OCI_HTYPE_ERROR)) {
        err_clear(errhp);
        return err_set(errhp, 3001, "scrollable fetch");
    }
    return fetch_call(stmtp, errhp, nrows, orientation);
}

/* The pending cell of a fetch that answered OCI_NEED_DATA: its define, the row and the piece. */
sword OCIStmtGetPieceInfo(OCIStmt *stmtp, OCIError *errhp, void **hndlpp, ub4 *typep, ub1 *in_outp,
                          ub4 *iterp, ub4 *idxp, ub1 *piecep)
{
    OSQ_CALL();
    if (!hnd_is(stmtp, OCI_HTYPE_STMT) || !hnd_is(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    if (!hndlpp || !typep || !in_outp || !iterp || !idxp || !piecep)
        return err_set(errhp, 1009);
    const PieceFetch &pf = stmtp->pf;
    if (!pf.active || pf.cells.empty())
        return err_set(errhp, 1002);
    const PieceCell &c = pf.cells.front();
    *hndlpp = c.def;
    *typep = OCI_HTYPE_DEFINE;
    *in_outp = OCI_PARAM_OUT;
    *iterp = c.row;
    *idxp = 0;
    *piecep = c.off == 0 ? OCI_FIRST_PIECE : OCI_NEXT_PIECE;
    return OCI_SUCCESS;
}

/* Names the buffer (with its size in *alenp) for the next piece of the pending cell. Piecewise binds are
 * not offered: a bind handle is refused. */
sword OCIStmtSetPieceInfo(void *hndlp, ub4 type, OCIError *errhp, const void *bufp, ub4 *alenp, ub1 piece,
                          const void *indp, ub2 *rcodep)
{
    OSQ_CALL();
    (void)piece;
    if (!hnd_is(hndlp, type) || !hnd_is(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    if (type != OCI_HTYPE_DEFINE)
        return err_set(errhp, 3001, "piecewise bind");
    OCIStmt *st = static_cast<OCIDefine *>(hndlp)->stmt;
    if (!hnd_is(st, OCI_HTYPE_STMT))
        return OCI_INVALID_HANDLE;
    PieceFetch &pf = st->pf;
    if (!pf.active || pf.cells.empty() || pf.cells.front().def != hndlp)
        return err_set(errhp, 1002);
    if (!alenp)
        return err_set(errhp, 1009);
    pf.buf = const_cast<void *>(bufp);
    pf.alen = alenp;
    pf.ind = static_cast<sb2 *>(const_cast<void *>(indp));
    pf.rcode = rcodep;
    pf.set = true;
    return OCI_SUCCESS;
}
