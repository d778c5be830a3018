/* o-ahead: the read-ahead of a forward-only cursor's next rowset; see o-ahead.h. */
#include "drv_ora8/o-ahead.h"

#include <cstdlib>

#include "drv_ora8/db-conn.h"
#include "drv_ora8/db-exec.h"
#include "drv_ora8/db-private.h"
#include "drv_ora8/o-exec.h"
#include "drv_ora8/o-info.h"
#include "drv_ora8/o-proc.h"
#include "records/errlist.h"
#include "util/dsops.h"

void (*ORA_AheadHold)(uint32_t cursor) = nullptr;

namespace {

/* True when the cursor's next rowset may be read ahead now. */
bool ahead_allowed(const CursorRecord *cr)
{
    if (cr == nullptr || cr->ahead != nullptr || cr->conn == nullptr || cr->db == nullptr || cr->ahead_rows == 0)
        return false;
    if ((cr->state & (CURS_EXECUTED | CURS_RESULT_OPEN)) != (CURS_EXECUTED | CURS_RESULT_OPEN) ||
        (cr->state & CURS_AT_END))
        return false;
    if (cr->catalog_mode != 0 || cr->fixup != nullptr || cr->result_db != nullptr || cr->output != nullptr ||
        cr->request.kind != REQ_KIND_SELECT || (cr->request.flags & REQ_F_PROCCALL))
        return false;
    if (cr->scs.cursor_type != SCS_CT_FORWARD)
        return false;
    if (cr->conn->worker != nullptr || db_InGlobalTxn(cr->conn))
        return false;
    if (cr->cols == nullptr || cr->ncols == 0)
        return false;
    for (uint16_t c = 0; c < cr->ncols; c++) {
        uint16_t t = (uint16_t)cr->cols[c].ora_type;
        if (ORA_IsLongType(t) || ORA_IsLobType(t) || ctype_HasBuffer(cr->cols[c].ctype))
            return false;
    }
    return true;
}

/* The rows the statement has delivered since its execute, or 0 when that cannot be read. */
ub4 statement_rows(DB_Curs *db)
{
    ub4 rows = 0;
    if (OCIAttrGet(db->stmt, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, db->err->errhp) != OCI_SUCCESS)
        return 0;
    return rows;
}

/* A dataset of n rows shaped by the cursor's columns, its bytes reserved in the reply budget first (waiting
 * for room as a fetch does, or not at all). */
uint32_t new_rows(const CursorRecord *cr, uint32_t n, bool wait, Dataset *rows)
{
    *rows = Dataset{};
    uint64_t bytes = Dataset_BytesFor(cr->cols, cr->ncols, n);
    Dataset room = {};
    if (wait) {
        uint32_t rc = Dataset_TakeReplyBudget(&room, bytes);
        if (rc != RC_OK)
            return rc;
    } else {
        if (!membudget_take(Dataset_ReplyBudget(), bytes, 0))
            return RC_NO_MEMORY;
        room.budget = bytes;
    }
    uint32_t rc = Dataset_FromColDescs(cr->cols, cr->ncols, n, rows);
    rows->budget = room.budget;
    if (rc != RC_OK)
        Dataset_Free(rows);
    return rc;
}

/* Rows [from, from + count) of src appended to dst. */
uint32_t copy_rows(Dataset *dst, Dataset *src, uint32_t from, uint32_t count)
{
    for (uint32_t r = 0; r < count; r++) {
        uint32_t rc = Dataset_CopyRow(dst, src, dst->nrows, from + r, false);
        if (rc != RC_OK)
            return rc;
    }
    return RC_OK;
}

/* The held records posted to the cursor's list as the reading posted them: a list that does not keep its
 * records is emptied first. */
void post_held_errors(CursorRecord *cr, OraAhead *h)
{
    if (h->errors.head == nullptr)
        return;
    if (!cr->errors.keep)
        ErrList_Free(&cr->errors);
    ErrorRecord *rec = h->errors.head;
    h->errors.head = nullptr;
    while (rec != nullptr) {
        ErrorRecord *next = rec->next;
        rec->next = nullptr;
        ErrList_Append(&cr->errors, rec);
        rec = next;
    }
}

/* Reads count rows from the statement into a new dataset, as a fetch does (posting to the cursor's list). */
uint32_t read_more(CursorRecord *cr, uint32_t count, Dataset *more, uint32_t *end)
{
    uint32_t rc = new_rows(cr, count, true, more);
    if (rc != RC_OK) {
        ErrList_PostIndex(&cr->errors, rc);
        return rc;
    }
    rc = DB_Fetch(cr->db, more, 1, end);
    if (rc == RC_OK)
        rc = DB_PostProcess(cr->db, more, 0);
    if (rc != RC_OK)
        Dataset_Free(more);
    return rc;
}

} // namespace

void ORA_FetchAhead(uint32_t cursor)
{
    CursorRecord *cr = static_cast<CursorRecord *>(HT_Lookup(&CursorMap, cursor));
    if (!ahead_allowed(cr))
        return;
    uint32_t n = cr->ahead_rows;
    uint32_t left = ORA_MaxRowsLeft(cr);
    if (n > left)
        n = left;
    if (n == 0)
        return;
    OraAhead *h = static_cast<OraAhead *>(calloc(1, sizeof(OraAhead)));
    if (h == nullptr)
        return;
    if (new_rows(cr, n, false, &h->rows) != RC_OK) {
        free(h);
        return;
    }
    if (ORA_AheadHold != nullptr)
        ORA_AheadHold(cursor);
    /* what the reading posts is held apart, in a list that keeps every record */
    ErrorList seen = cr->errors;
    cr->errors = ErrorList{};
    cr->errors.keep = 1;
    ub4 before = statement_rows(cr->db);
    uint32_t end = 0;
    uint32_t rc = DB_Fetch(cr->db, &h->rows, 1, &end);
    if (rc == RC_OK) {
        rc = DB_PostProcess(cr->db, &h->rows, 0);
        if (rc != RC_OK)
            h->rows.nrows = 0;
    } else {
        /* the rows delivered before the failure stay, for a smaller fetch that ends before it */
        ub4 after = statement_rows(cr->db);
        uint32_t good = after > before ? after - before : 0;
        h->rows.nrows = good < h->rows.row_cap ? good : 0;
        if (h->rows.nrows > 0) {
            ErrorList kept = cr->errors;
            cr->errors = ErrorList{};
            cr->errors.keep = 1;
            if (DB_PostProcess(cr->db, &h->rows, 0) != RC_OK)
                h->rows.nrows = 0;
            ErrList_Free(&cr->errors);
            cr->errors = kept;
        }
    }
    h->errors = cr->errors;
    cr->errors = seen;
    if (rc != RC_OK) {
        h->tail = AHEAD_TAIL_ERROR;
        h->rc = rc;
    } else {
        h->tail = end ? AHEAD_TAIL_END : AHEAD_TAIL_NONE;
    }
    cr->ahead = h;
}

uint32_t ORA_AheadTake(CursorRecord *cr, uint32_t n, Dataset *rows, uint32_t *end)
{
    OraAhead *h = cr->ahead;
    *rows = Dataset{};
    *end = 0;
    uint32_t held = h->rows.nrows - h->first;
    uint32_t rc = RC_OK;
    /* A failure met while stepping to the next row comes with the fetch that delivered the row before it:
     * a fetch that ends exactly where the held rows end meets the held failure. */
    if (n < held || (n == held && h->tail != AHEAD_TAIL_ERROR)) {
        /* the statement had these rows, and its end or failure came later */
        if (h->tail != AHEAD_TAIL_ERROR)
            post_held_errors(cr, h);
        if (h->first == 0 && n == held) {
            *rows = h->rows;
            h->rows = Dataset{};
            h->first = 0;
        } else {
            rc = new_rows(cr, n, true, rows);
            if (rc != RC_OK) {
                ErrList_PostIndex(&cr->errors, rc);
            } else if ((rc = copy_rows(rows, &h->rows, h->first, n)) != RC_OK) {
                Dataset_Free(rows);
            } else {
                h->first += n;
            }
        }
        if (rc == RC_OK && h->tail == AHEAD_TAIL_NONE && h->rows.nrows == h->first)
            ORA_AheadDrop(cr);
        return rc;
    }
    switch (h->tail) {
    case AHEAD_TAIL_ERROR:
        rc = h->rc;
        post_held_errors(cr, h);
        break;
    case AHEAD_TAIL_END:
        post_held_errors(cr, h);
        *end = 1;
        if (h->first == 0 && h->rows.ncols > 0) {
            *rows = h->rows;
            h->rows = Dataset{};
        } else if ((rc = new_rows(cr, n, true, rows)) != RC_OK) {
            ErrList_PostIndex(&cr->errors, rc);
        } else if (held > 0 && (rc = copy_rows(rows, &h->rows, h->first, held)) != RC_OK) {
            Dataset_Free(rows);
        }
        break;
    default: {
        /* the held rows, then the missing ones from the statement */
        post_held_errors(cr, h);
        rc = new_rows(cr, n, true, rows);
        if (rc != RC_OK) {
            ErrList_PostIndex(&cr->errors, rc);
            break;
        }
        Dataset more = {};
        rc = copy_rows(rows, &h->rows, h->first, held);
        if (rc == RC_OK)
            rc = read_more(cr, n - held, &more, end);
        if (rc == RC_OK && more.nrows > 0)
            rc = copy_rows(rows, &more, 0, more.nrows);
        Dataset_Free(&more);
        if (rc != RC_OK)
            Dataset_Free(rows);
        break;
    }
    }
    ORA_AheadDrop(cr);
    return rc;
}

void ORA_AheadDrop(CursorRecord *cr)
{
    OraAhead *h = cr->ahead;
    if (h == nullptr)
        return;
    cr->ahead = nullptr;
    Dataset_Free(&h->rows);
    ErrList_Free(&h->errors);
    free(h);
}
