/* oci_fetch: array fetch of query results into the defines.
 *
 * Rows come straight from the SQLite statement as the caller asks for them (the statement is kept one row
 * ahead), or from the materialised rest of the result after the session changed data while the query was
 * open. OCI_ATTR_ROW_COUNT counts every row fetched since the execute. A fetch that meets the end answers
 * OCI_NO_DATA; the rows it delivered before the end still count. A value cut to its buffer gives return
 * code 1406 and OCI_SUCCESS_WITH_INFO. */
#include "ocisqlite/oci_int.h"

static sword fetch_failed(OCIStmt *st, OCIError *err, int code)
{
    stmt_close_cursor(st);
    return err_set(err, code);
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
        /* values in pieces are not offered yet: such a define is refused before anything is written */
        if (d->mode & OCI_DYNAMIC_FETCH)
            return err_set(err, 3001, "piecewise fetch");
    }
    size_t ndef = st->defines.size();
    OCIDefine **defs = st->defines.data();
    bool cut = false;
    ub4 got = 0;
    while (got < nrows) {
        if (s->brk.load())
            return fetch_failed(st, err, 1013);
        sqlite3_value **mrow = nullptr;
        if (st->materialised) {
            if (st->mpos * (size_t)ncols >= st->mrows.size()) {
                if (!st->merrs.empty()) {
                    st->row_count += got;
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
            int code = conv_define(d, got, v);
            if (code == 1406)
                cut = true;
            else if (code) {
                st->row_count += got;
                return fetch_failed(st, err, code);
            }
        }
        got++;
        if (st->materialised) {
            st->mpos++;
        } else {
            int r = sqlite3_step(st->vm);
            if (r != SQLITE_ROW) {
                st->has_row = false;
                if (r != SQLITE_DONE) {
                    st->row_count += got;
                    sword rc = err_sqlite(err, s, r);
                    stmt_close_cursor(st);
                    return rc;
                }
                stmt_close_cursor(st);
                st->eof = true;
            }
        }
    }
    st->row_count += got;
    if (got < nrows)
        return OCI_NO_DATA;
    return cut ? OCI_SUCCESS_WITH_INFO : OCI_SUCCESS;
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
    return fetch_call(stmtp, errhp, nrows, orientation);
}

sword OCIStmtFetch2(OCIStmt *stmtp, OCIError *errhp, ub4 nrows, ub2 orientation, sb4 fetchOffset, ub4 mode)
{
    if (fetchOffset != 0 && hnd_is(errhp, OCI_HTYPE_ERROR)) {
        err_clear(errhp);
        return err_set(errhp, 3001, "scrollable fetch");
    }
    return fetch_call(stmtp, errhp, nrows, orientation);
}

/* Piecewise LONG transfer is not offered yet: columns are never defined with pieces pending. */
sword OCIStmtGetPieceInfo(OCIStmt *stmtp, OCIError *errhp, void **hndlpp, ub4 *typep, ub1 *in_outp,
                          ub4 *iterp, ub4 *idxp, ub1 *piecep)
{
    if (!hnd_is(stmtp, OCI_HTYPE_STMT) || !hnd_is(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    return err_set(errhp, 3001, "piecewise transfer");
}

sword OCIStmtSetPieceInfo(void *hndlp, ub4 type, OCIError *errhp, const void *bufp, ub4 *alenp, ub1 piece,
                          const void *indp, ub2 *rcodep)
{
    if (!hnd_is(hndlp, type) || !hnd_is(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    return err_set(errhp, 3001, "piecewise transfer");
}
