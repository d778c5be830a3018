/* o-exec: cursors and statement execution of the driver front (engine slots 7 to 11, 13, 14, 18 to 20, 24,
 * 40, 43, 53). */
#include "drv_ora8/o-exec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drv_ora8/db-conn.h"
#include "drv_ora8/db-curs.h"
#include "drv_ora8/db-exec.h"
#include "drv_ora8/db-proc.h"
#include "drv_ora8/o-ahead.h"
#include "drv_ora8/o-cat.h"
#include "drv_ora8/o-conn.h"
#include "drv_ora8/o-dae.h"
#include "drv_ora8/o-desc.h"
#include "drv_ora8/o-error.h"
#include "drv_ora8/o-info.h"
#include "drv_ora8/o-initsql.h"
#include "drv_ora8/o-log.h"
#include "drv_ora8/o-param.h"
#include "drv_ora8/o-proc.h"
#include "drv_ora8/o-sql.h"
#include "records/engine.h"
#include "records/xdr_types.h"
#include "util/log.h"
#include "util/uttext.h"

namespace {

// Null for a handle that is not in CursorMap; the slots below turn that into RC_BAD_ARGUMENT.
CursorRecord *ora_cursor(uint32_t handle)
{
    return static_cast<CursorRecord *>(HT_Lookup(&CursorMap, handle));
}

bool ora_utf16(const CursorRecord *cr)
{
    return cr->conn != nullptr && cr->conn->utf16_client;
}

char *ora_strdup(const char *text)
{
    size_t n = strlen(text) + 1;
    char *p = static_cast<char *>(malloc(n));
    if (p)
        memcpy(p, text, n);
    return p;
}

/* Leaves a procedure's REF CURSOR result: the procedure's own statement object becomes current again. */
void ora_leave_result_set(CursorRecord *cr)
{
    // While a REF CURSOR result is current, cr->db is that result's statement object and
    // cr->result_db keeps the procedure's own. A null result_db means that cr->db is already the
    // cursor's own object.
    if (cr->result_db) {
        DB_Curs *results = cr->db;
        DB_Curs_FreeDescs(results);
        cr->db = cr->result_db;
        cr->result_db = nullptr;
        /* detached first: the release would empty the cursor's error list, whose records stay */
        results->cursor = nullptr;
        DB_Curs_Delete(results);
    }
    /* REF CURSOR results not taken are released with the procedure's run */
    if (cr->db)
        DB_RsetFree(cr->db);
}

void ora_free_param_descs(CursorRecord *cr)
{
    // coldesc_Free needs the element count, so pointer and count are cleared together and a second
    // call does nothing.
    if (cr->param_descs)
        coldesc_Free(cr->param_descs, cr->nparams);
    cr->param_descs = nullptr;
    cr->nparams = 0;
}

bool ora_is_select(const CursorRecord *cr)
{
    return cr->request.kind == REQ_KIND_SELECT;
}

bool ora_is_call(const CursorRecord *cr)
{
    return (cr->request.flags & REQ_F_PROCCALL) != 0;
}

/* A text value that is exactly one blank made empty. */
void ora_unblank_cell(DatasetColumn *col, uint32_t row)
{
    // The cast makes the product 64-bit on a 64-bit platform, so a high row number times a wide
    // element does not wrap.
    uint8_t *cell = col->data + (size_t)row * col->elem_size;
    uint32_t size = col->elem_size;
    switch (col->ctype) {
    case CT_CHAR:
    case CT_STRING:
        // The blank must fill a one-byte cell or be followed by the terminator. " " becomes empty,
        // while two blanks or " x" stay as they are.
        if (size >= 1 && cell[0] == ' ' && (size == 1 || cell[1] == 0))
            cell[0] = 0;
        break;
    case CT_LONGCHAR:
    case CT_LONGWCHAR: {
        DatasetLongCell lc;
        // The cell holds a descriptor and not the text. It is copied out and back with memcpy
        // because the cell may not be aligned for it.
        memcpy(&lc, cell, sizeof lc);
        if (lc.length != 1 || lc.buffer == nullptr)
            break;
        bool blank;
        if (col->ctype == CT_LONGCHAR) {
            blank = static_cast<const char *>(lc.buffer)[0] == ' ';
        } else {
            uint16_t u;
            memcpy(&u, lc.buffer, 2);
            blank = u == u' ';
        }
        if (blank) {
            // Only the length changes; the buffer stays attached to the cell and is still released
            // with the dataset.
            lc.length = 0;
            memcpy(cell, &lc, sizeof lc);
        }
        break;
    }
    case CT_VARCHAR8:
        // The first byte is the length and the text follows, so the bytes 1, ' ' become 0, 0.
        if (size >= 2 && cell[0] == 1 && cell[1] == ' ') {
            cell[0] = 0;
            cell[1] = 0;
        }
        break;
    case CT_VARCHAR16: {
        uint16_t n;
        if (size < 3)
            break;
        memcpy(&n, cell, 2);
        // The length takes the first two bytes and the text begins at offset 2; clearing three
        // bytes removes both length and blank.
        if (n == 1 && cell[2] == ' ') {
            memset(cell, 0, 3);
        }
        break;
    }
    case CT_VARCHAR32: {
        uint32_t n;
        if (size < 5)
            break;
        memcpy(&n, cell, 4);
        // Same test with a four-byte length, so the text begins at offset 4 and five bytes are
        // cleared.
        if (n == 1 && cell[4] == ' ')
            memset(cell, 0, 5);
        break;
    }
    case CT_WCHAR:
    case CT_WSTRING: {
        uint16_t u[2] = {0, 0};
        if (size < 2)
            break;
        memcpy(u, cell, size >= 4 ? 4 : 2);
        // A cell with room for one unit only has no terminator to check. Clearing the first unit
        // is enough, as the second is already zero.
        if (u[0] == u' ' && (size < 4 || u[1] == 0))
            memset(cell, 0, 2);
        break;
    }
    case CT_WVARCHAR32: {
        uint32_t n;
        uint16_t u;
        if (size < 6)
            break;
        memcpy(&n, cell, 4);
        memcpy(&u, cell + 4, 2);
        // The length counts units here: 1 stands for the two-byte blank at offset 4, and six bytes
        // are cleared.
        if (n == 1 && u == u' ')
            memset(cell, 0, 6);
        break;
    }
    default: break;
    }
}

/* More results of a procedure call: its next REF CURSOR result, then 80 when it has output values. */
uint32_t ora_next_call_result(CursorRecord *cr)
{
    // First result of this call: the procedure's object steps aside into result_db and a new
    // object takes its place as cr->db. Later calls reuse that object for each further result.
    if (!cr->result_db) {
        DB_Curs *proc = cr->db;
        if (proc->next_rset >= proc->nrsets)
            return RC_NO_MORE_RESULTS;
        DB_Curs *results = nullptr;
        // The new object goes into a local first, so a failure here leaves the cursor on the
        // procedure's object.
        uint32_t rc = DB_Curs_New(proc->conn, cr, &results);
        if (rc != RC_OK)
            return rc;
        cr->result_db = proc;
        cr->db = results;
    }
    uint32_t rc = DB_NextRset(cr->db, cr->result_db);
    if (rc == RC_NO_MORE_RESULTS) {
        // The output values are reported once, after the last REF CURSOR. Going back to the
        // procedure's object clears result_db, so the following call ends at the next_rset test
        // above, provided that the counters still show every result taken.
        if (cr->request.select_items == 0 && cr->request.inout_params == 0)
            return rc;
        DB_Curs_FreeBinds(cr->db);
        ora_leave_result_set(cr);
        rc = RC_HAS_OUTPUT_PARAMETERS;
    } else if (rc != RC_OK) {
        return rc;
    }
    cr->rows_fetched = 0;
    // ORA_Execute marked the call as at its end; without clearing that, ORA_Fetch would return no
    // rows from this result.
    cr->state &= (uint16_t) ~(CURS_AT_END | CURS_PROC_200 | CURS_PROC_RAN | CURS_PROC_800);
    cr->state |= CURS_RESULT_OPEN | CURS_DESCRIBED | CURS_EXECUTED;
    // The output-value step is not a row result and is not counted.
    if (rc == RC_OK)
        cr->results_run++;
    return rc;
}

} // namespace

/* ---- record steps ---- */

void ORA_CursorCloseResults(CursorRecord *cr)
{
    // Rows read ahead belong to the result being closed, so they go before the query itself.
    ORA_AheadDrop(cr);
    /* an open query would otherwise keep reading from the snapshot it started with */
    if ((cr->state & CURS_EXECUTED) && !(cr->state & CURS_AT_END) && cr->db != nullptr)
        DB_CloseQuery(cr->db);
    // CURS_PREPARED is left alone: after ORA_CloseCursor the statement can be executed again
    // without a new prepare.
    cr->state &= (uint16_t) ~(CURS_EXECUTED | CURS_AT_END);
    cr->rows_fetched = 0;
    cr->rows_affected = 0;
    cr->catalog_mode = 0;
    // Must come before ora_leave_result_set, which may replace cr->db: the binds freed here are
    // those of the current result's object.
    if (cr->db)
        DB_Curs_FreeBinds(cr->db);
    ora_leave_result_set(cr);
}

void ORA_CursorReset(CursorRecord *cr)
{
    // Comes first, so that the descriptors freed next are those of the cursor's own statement
    // object and not of a REF CURSOR result.
    ORA_CursorCloseResults(cr);
    if (cr->db)
        DB_Curs_FreeDescs(cr->db);
    // The mask covers the bits below CURS_RESULT_OPEN, not that bit itself. A fetch is still
    // refused, because it also needs CURS_EXECUTED, which closing the results has cleared.
    cr->state &= (uint16_t) ~(CURS_RESULT_OPEN - 1);
    cr->dae_state = 0;
    cr->results_run = 0;
    DB_ColInfoFree(cr);
    DAE_FreeCursorPieces(cr);
    ora_free_param_descs(cr);
    cr->params_described = 0;
    Request_FreeTexts(&cr->request);
    // Freeing the texts comes first; overwriting the request before that would lose the pointers
    // to them.
    cr->request = Request{};
}

uint32_t ORA_CountLongCols(const ColumnDesc *cols, uint16_t n, uint16_t *count)
{
    uint16_t k = 0;
    // A null cols counts as no columns, so count receives 0 and the answer is 0.
    for (uint16_t i = 0; cols && i < n; i++) {
        if (ORA_IsLongType((uint16_t)cols[i].ora_type))
            k++;
    }
    if (count)
        *count = k;
    return k > 0 ? 1 : 0;
}

void ORA_FixBlankPadding(Dataset *ds)
{
    if (!ds || !ds->cols)
        return;
    for (uint16_t c = 0; c < ds->ncols; c++) {
        DatasetColumn *col = &ds->cols[c];
        if (!col->data || !col->ind)
            continue;
        for (uint32_t r = 0; r < ds->nrows; r++) {
            // Nulls and cells with any other special indicator hold no value to inspect and are
            // passed over.
            if (col->ind[r] == IND_VALUE)
                ora_unblank_cell(col, r);
        }
    }
}

uint32_t ORA_ExecuteInternal(CursorRecord *cr)
{
    ORA_AheadDrop(cr);
    // A procedure call takes its own path, so none of the transaction handling or describing below
    // applies to it.
    if (ora_is_call(cr))
        return ORA_ProcRun(cr);
    ConnRecord *conn = cr->conn;
    if (!conn || !cr->db)
        return RC_NOT_CONNECTED;
    uint32_t rc;
    if (ora_is_select(cr)) {
        rc = DB_Execute(cr->db, 0);
        if (rc != RC_OK)
            return rc;
        cr->state |= CURS_RESULT_OPEN;
    } else {
        // Inside a global transaction the driver neither begins a local one nor asks DB_Execute
        // for the autocommit mode.
        bool global = db_InGlobalTxn(conn) != 0;
        bool dml = cr->request.kind == REQ_KIND_DML;
        // With autocommit off, DML needs the transaction begun before it runs. Other statements
        // that are not queries start none here.
        if (!global && dml && !conn->autocommit) {
            rc = ORA_TxnControl(conn, TXN_BEGIN);
            if (rc != RC_OK)
                return rc;
        }
        // The second argument is 1 only for DML on an autocommitting connection outside a global
        // transaction, and 0 in all other cases.
        rc = DB_Execute(cr->db, !global && dml && conn->autocommit ? 1 : 0);
        if (rc != RC_OK)
            return rc;
    }
    cr->state |= CURS_EXECUTED;
    if (ora_is_select(cr)) {
        // The query is described after it has run. If this fails, CURS_EXECUTED and
        // CURS_RESULT_OPEN are already set, but results_run has not counted the result.
        rc = DB_DescribeOutput(cr->db, 1);
        if (rc != RC_OK)
            return rc;
        cr->state |= CURS_DESCRIBED;
        cr->results_run++;
    }
    return RC_OK;
}

/* ---- slots ---- */

uint32_t ORA_CursorAlloc(uint32_t conn, uint32_t *cursor)
{
    if (!cursor)
        return RC_BAD_ARGUMENT;
    *cursor = 0;
    ConnRecord *r = static_cast<ConnRecord *>(HT_Lookup(&ConnMap, conn));
    if (!r)
        return RC_BAD_ARGUMENT;
    // Refuses cursors until the agent type has been asked for. The error goes to the connection's
    // list, as there is no cursor yet to hold it.
    if (!ORA_AgentTypeAsked()) {
        ErrList_PostIndex(&r->errors, RC_NEEDS_NEWER_BROKER);
        return RC_NEEDS_NEWER_BROKER;
    }
    if (!r->db)
        return RC_NOT_CONNECTED;
    CursorRecord *cr = static_cast<CursorRecord *>(calloc(1, sizeof(CursorRecord)));
    if (!cr)
        return RC_NO_MEMORY;
    char name[24];
    // The default name is built from the low 32 bits of the record's address: 0x1A2B0 gives
    // "CN1A2B0". At most ten characters and the terminator are needed.
    snprintf(name, sizeof name, "CN%lX", (unsigned long)(uint32_t)(uintptr_t)cr);
    cr->name = ora_strdup(name);
    if (!cr->name) {
        free(cr);
        return RC_NO_MEMORY;
    }
    uint32_t rc = DB_Curs_New(r->db, cr, &cr->db);
    if (rc != RC_OK) {
        free(cr->name);
        free(cr);
        return rc;
    }
    cr->conn = r;
    cr->max_rows = r->max_rows;
    // Entered in the map last, so no caller can reach a half-built record by handle. On failure
    // everything made above is undone in reverse order.
    rc = HT_Alloc(&CursorMap, cursor, cr);
    if (rc != RC_OK) {
        DB_Curs_Delete(cr->db);
        free(cr->name);
        free(cr);
        *cursor = 0;
        return rc;
    }
    return RC_OK;
}

uint32_t ORA_CursorFree(uint32_t cursor)
{
    CursorRecord *cr = ora_cursor(cursor);
    if (!cr)
        return RC_BAD_ARGUMENT;
    // Releases results, descriptors and request texts while the statement object still exists,
    // since those steps work through cr->db.
    ORA_CursorReset(cr);
    ORA_AheadDrop(cr);
    DB_Curs_Delete(cr->db);
    cr->db = nullptr;
    DB_Curs_Delete(cr->result_db);
    cr->result_db = nullptr;
    free(cr->app_params);
    free(cr->name);
    // Both parameter sets are released while the cursor's handle is still in the map.
    engine_release_SetParams(cursor, cr->params);
    engine_release_SetParams(cursor, cr->output);
    ErrList_Free(&cr->errors);
    // The handle leaves the map before the record is freed, so that a later lookup cannot return
    // freed memory.
    HT_Free(&CursorMap, cursor);
    free(cr);
    return RC_OK;
}

uint32_t ORA_GetCursorName(uint32_t cursor, char *name, uint16_t size, uint16_t *length)
{
    CursorRecord *cr = ora_cursor(cursor);
    if (!cr)
        return RC_BAD_ARGUMENT;
    const char *text = cr->name ? cr->name : "";
    if (ora_utf16(cr)) {
        int32_t rc = ORA_ToUnicode(ORA_ConnEnv(cr->conn), text, name, size, length);
        // Only -2 means memory or OCI failed. A cut name gives -1 and is reported as
        // RC_DATA_TRUNCATED, with the part that fitted in name.
        if (rc == -2)
            return RC_NO_MEMORY;
        return rc == 0 ? RC_OK : RC_DATA_TRUNCATED;
    }
    return StrCopyOutFull(text, name, size, length) == STR_TRUNCATED ? RC_DATA_TRUNCATED : RC_OK;
}

uint32_t ORA_SetCursorName(uint32_t cursor, const char *name)
{
    CursorRecord *cr = ora_cursor(cursor);
    if (!cr || !name)
        return RC_BAD_ARGUMENT;
    // The new name is complete before the old one is freed, so a failure leaves the cursor's name
    // unchanged.
    char *copy = ora_utf16(cr) ? ORA_FromUnicode(ORA_ConnEnv(cr->conn), name) : ora_strdup(name);
    if (!copy)
        return RC_NO_MEMORY;
    free(cr->name);
    cr->name = copy;
    return RC_OK;
}

uint32_t ORA_Prepare(uint32_t cursor, const char *sql)
{
    CursorRecord *cr = ora_cursor(cursor);
    if (!cr || !sql)
        return RC_BAD_ARGUMENT;
    ConnRecord *conn = cr->conn;
    if (!conn || !cr->db)
        return RC_NOT_CONNECTED;
    // Drops everything from the previous statement, so even a prepare that fails below leaves no
    // old result to fetch.
    ORA_CursorReset(cr);
    // Long data is deferred only if the connection wants it apart and the length limit is absent
    // or at least 65536. A max_length of 0 or 65536 gives 1, one of 4000 gives 0.
    cr->scs.deferred_long = conn->long_data_apart && (cr->max_length == 0 || cr->max_length >= 65536) ? 1 : 0;
    char *converted = nullptr;
    if (conn->utf16_client) {
        converted = ORA_FromUnicode(ORA_ConnEnv(conn), sql);
        if (!converted)
            return RC_NO_MEMORY;
        sql = converted;
    }
    uint32_t rc;
    // With no_scan set the text goes in through RequestNoScan, which gets neither the connection
    // nor the error list.
    if (cr->no_scan) {
        rc = RequestNoScan(&cr->request, sql);
        if (rc != RC_OK)
            log_printf(LOGL_DEBUG, __FILE__, __LINE__, "RequestNoScan prepare failed: %s",
                       ORA_MaskSecrets(sql).c_str());
    } else {
        rc = RequestScan(&cr->request, sql, conn, &cr->errors);
        if (rc != RC_OK)
            log_printf(LOGL_DEBUG, __FILE__, __LINE__, "Request prepare failed: %s",
                       ORA_MaskSecrets(sql).c_str());
    }
    // Null for a client that is not UTF-16, where free does nothing. It has to wait until here
    // because sql may point at this text, and the log calls above still read it.
    free(converted);
    if (rc != RC_OK) {
        Request_FreeTexts(&cr->request);
        cr->request = Request{};
        return rc;
    }
    // The statement kind is known only after the scan. Returning here leaves CURS_PREPARED unset,
    // so the refused statement is not marked as executable.
    if (!ora_is_select(cr) && conn->read_only) {
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "Non SELECT in read-only connection");
        ErrList_PostIndex(&cr->errors, RC_READ_ONLY_CONNECTION);
        return RC_READ_ONLY_CONNECTION;
    }
    cr->fixup = nullptr;
    // A call is described as a procedure instead of going through DB_Prepare and DB_ColInfoAlloc,
    // and it is marked with its own flag as well.
    if (ora_is_call(cr)) {
        rc = ORA_ProcDescribe(cr);
        if (rc == RC_OK)
            cr->state |= CURS_PREPARED | CURS_PROC_PREPARED;
        return rc;
    }
    rc = DB_Prepare(cr->db);
    if (rc == RC_OK)
        rc = DB_ColInfoAlloc(cr->db);
    if (rc == RC_OK)
        cr->state |= CURS_PREPARED;
    return rc;
}

uint32_t ORA_Execute(uint32_t cursor)
{
    CursorRecord *cr = ora_cursor(cursor);
    if (!cr)
        return RC_BAD_ARGUMENT;
    // Set only by a successful ORA_Prepare, so an execute after a failed one ends here.
    if (!(cr->state & CURS_PREPARED)) {
        log_printf(LOGL_WARNING, __FILE__, __LINE__, "execute without prior prepare");
        return RC_SEQUENCE_ERROR;
    }
    if (!cr->conn || !cr->db)
        return RC_NOT_CONNECTED;
    // Statements other than queries count as already at their end, so a fetch finds no rows. For a
    // call, ora_next_call_result clears the flag when a REF CURSOR opens.
    if (ora_is_select(cr))
        cr->state &= (uint16_t)~CURS_AT_END;
    else
        cr->state |= CURS_AT_END;
    // Executing again: binds of the previous run are freed first, then a REF CURSOR result is left
    // so that cr->db is the statement's own object again.
    if (cr->state & CURS_EXECUTED) {
        uint32_t rc = DB_Curs_FreeBinds(cr->db);
        if (rc != RC_OK)
            return rc;
        ora_leave_result_set(cr);
    }
    /* a new execute starts a new result: until it succeeds there is nothing to fetch, and the maximum rows
     * count from its first row */
    ORA_AheadDrop(cr);
    cr->state &= (uint16_t) ~(CURS_EXECUTED | CURS_RESULT_OPEN);
    cr->rows_fetched = 0;
    cr->results_run = 0;
    cr->dae_state = 0;
    // Runs after the counters and dae_state are reset, so parameter preparation starts from a
    // clean state. Any code but RC_OK goes back to the client and the statement is not run.
    uint32_t rc = ORA_ParamsPrepareExec(cr);
    if (rc != RC_OK)
        return rc;
    return ORA_ExecuteInternal(cr);
}

uint32_t ORA_Reserved14(uint32_t, uint16_t, uint16_t, uint16_t *)
{
    return RC_NOT_CAPABLE;
}

uint32_t ORA_SetParamDescs(uint32_t cursor, uint16_t count, ParamDesc *descs)
{
    CursorRecord *cr = ora_cursor(cursor);
    if (!cr || (count > 0 && !descs))
        return RC_BAD_ARGUMENT;
    // The cursor keeps its own copy, made before the old array is freed, so running out of memory
    // leaves the earlier descriptors in force. A count of 0 removes them.
    ParamDesc *copy = nullptr;
    if (count > 0) {
        copy = static_cast<ParamDesc *>(malloc((size_t)count * sizeof(ParamDesc)));
        if (!copy)
            return RC_NO_MEMORY;
        memcpy(copy, descs, (size_t)count * sizeof(ParamDesc));
    }
    free(cr->app_params);
    cr->app_params = copy;
    cr->napp_params = count;
    return RC_OK;
}

uint32_t ORA_Fetch(uint32_t cursor, uint16_t max_rows, Dataset *rows)
{
    CursorRecord *cr = ora_cursor(cursor);
    if (!cr || !rows)
        return RC_BAD_ARGUMENT;
    *rows = Dataset{};
    // Tested before the state flags, because type information rows come from ORA_TypeInfoRows and
    // need no executed statement.
    if (cr->catalog_mode == 2)
        return ORA_TypeInfoRows(cr, max_rows, rows);
    // Both flags are required: a statement can have been executed without opening a result, as an
    // update is.
    if ((cr->state & (CURS_EXECUTED | CURS_RESULT_OPEN)) != (CURS_EXECUTED | CURS_RESULT_OPEN))
        return RC_SEQUENCE_ERROR;
    ConnRecord *conn = cr->conn;
    if (!conn || !cr->db)
        return RC_NOT_CONNECTED;
    uint32_t n = max_rows;
    // A request for 0 rows collects the output values. The struct is copied and only its shell
    // freed, so the column data passes to the caller and can be collected once.
    if (n == 0 && cr->output) {
        *rows = *cr->output;
        free(cr->output);
        cr->output = nullptr;
    } else {
        cr->ahead_rows = max_rows;
        uint32_t left = ORA_MaxRowsLeft(cr);
        // With a limit of 100 rows and 90 already fetched, a request for 50 is lowered to 10. Once
        // nothing is left the answer is RC_OK with an empty dataset.
        if (n > left)
            n = left;
        if (n == 0 || (cr->state & CURS_AT_END))
            return RC_OK;
        if (cr->ahead != nullptr) {
            /* the rows read ahead come first: they are the statement's next ones */
            uint32_t end = 0;
            uint32_t rc = ORA_AheadTake(cr, n, rows, &end);
            if (rc != RC_OK) {
                Dataset_Free(rows);
                return rc;
            }
            if (end)
                cr->state |= CURS_AT_END;
            cr->rows_fetched += rows->nrows;
            // This path returns early, so it needs its own blank correction; the one at the end is
            // not reached.
            if (conn->empty_string)
                ORA_FixBlankPadding(rows);
            return RC_OK;
        }
        // One long column is enough to limit the fetch to a single row, however many were asked
        // for.
        bool has_long = ORA_CountLongCols(cr->cols, cr->ncols, nullptr) != 0;
        if (has_long)
            n = 1;
        /* Room in the agent's reply budget first: without it nothing is read, and the rows stay for the next
         * fetch. */
        Dataset room = {};
        uint32_t rc = Dataset_TakeReplyBudget(&room, Dataset_BytesFor(cr->cols, cr->ncols, n));
        if (rc != RC_OK) {
            ErrList_PostIndex(&cr->errors, rc);
            return rc;
        }
        rc = Dataset_FromColDescs(cr->cols, cr->ncols, n, rows);
        // Attached before rc is tested, so that Dataset_Free on the failure path gives the budget
        // back too.
        rows->budget = room.budget; /* given back when the rows are freed, after their reply */
        if (rc != RC_OK) {
            Dataset_Free(rows);
            return rc;
        }
        // Deferral needs both the choice made at prepare and a long column in this result. It
        // passes 0 instead of 1 to DB_Fetch.
        bool deferred = cr->scs.deferred_long && has_long;
        uint32_t end = 0;
        rc = DB_Fetch(cr->db, rows, deferred ? 0 : 1, &end);
        if (rc == RC_OK) {
            // The end flag and the row count are recorded before post-processing: the rows have
            // left the statement even if a later step fails and they are freed.
            if (end)
                cr->state |= CURS_AT_END;
            cr->rows_fetched += rows->nrows;
            rc = DB_PostProcess(cr->db, rows, 0);
        }
        if (rc == RC_OK && deferred) {
            for (uint16_t c = 0; c < rows->ncols && c < cr->ncols; c++) {
                // Only LOB columns are marked as fetched apart, although other long types also
                // count in has_long. Null cells keep their indicator, so the client need not ask
                // for them.
                if (!ORA_IsLobType((uint16_t)cr->cols[c].ora_type))
                    continue;
                for (uint32_t r = 0; r < rows->nrows; r++) {
                    if (rows->cols[c].ind[r] == IND_VALUE)
                        rows->cols[c].ind[r] = IND_LONG_APART;
                }
            }
        }
        // The fixup works on finished rows, after post-processing and the LOB marks. ORA_Prepare
        // clears it, so it does not carry over to another statement.
        if (rc == RC_OK && cr->fixup)
            rc = cr->fixup(cr, rows);
        if (rc != RC_OK) {
            Dataset_Free(rows);
            return rc;
        }
    }
    if (conn->empty_string)
        ORA_FixBlankPadding(rows);
    return RC_OK;
}

uint32_t ORA_CloseCursor(uint32_t cursor)
{
    CursorRecord *cr = ora_cursor(cursor);
    if (!cr)
        return RC_BAD_ARGUMENT;
    ORA_CursorCloseResults(cr);
    return RC_OK;
}

uint32_t ORA_MoreResults(uint32_t cursor)
{
    CursorRecord *cr = ora_cursor(cursor);
    if (!cr)
        return RC_BAD_ARGUMENT;
    // A cursor that has not been executed and one in a catalog mode have no further results;
    // neither is treated as an error.
    if (!(cr->state & CURS_EXECUTED) || cr->catalog_mode != 0)
        return RC_NO_MORE_RESULTS;
    if (!cr->conn || !cr->db)
        return RC_NOT_CONNECTED;
    if (ora_is_select(cr) && cr->results_run > 0) {
        // A query runs once per parameter row. With three rows, ORA_Execute makes results_run 1,
        // two calls here raise it to 3, and the next answers RC_NO_MORE_RESULTS.
        uint32_t limit = 1;
        if ((cr->request.flags & REQ_F_PARAMS) && cr->params)
            limit = cr->params->nrows;
        if (cr->results_run >= limit)
            return RC_NO_MORE_RESULTS;
        cr->state &= (uint16_t)~CURS_AT_END;
        ORA_AheadDrop(cr);
        uint32_t rc = DB_Curs_FreeBinds(cr->db);
        if (rc != RC_OK)
            return rc;
        ora_leave_result_set(cr);
        /* the next result counts its own maximum rows */
        cr->rows_fetched = 0;
        // Cleared before the run, so if it fails there is nothing to fetch.
        cr->state &= (uint16_t) ~(CURS_EXECUTED | CURS_RESULT_OPEN);
        rc = DB_Execute(cr->db, 0);
        if (rc != RC_OK)
            return rc;
        cr->state |= CURS_RESULT_OPEN | CURS_EXECUTED;
        rc = DB_DescribeOutput(cr->db, 1);
        if (rc != RC_OK)
            return rc;
        cr->state |= CURS_DESCRIBED;
        cr->results_run++;
        return RC_OK;
    }
    // Calls take this path whether or not a REF CURSOR result is open yet.
    if (ora_is_call(cr))
        return ora_next_call_result(cr);
    return RC_NO_MORE_RESULTS;
}

uint32_t ORA_GetData(uint32_t cursor, uint32_t column, uint32_t row, uint32_t max_length, uint8_t **data,
                     uint32_t *length, uint32_t *ctype, uint32_t *indicator)
{
    if (!data || !length || !ctype || !indicator)
        return RC_BAD_ARGUMENT;
    *data = nullptr;
    *length = 0;
    CursorRecord *cr = ora_cursor(cursor);
    if (!cr)
        return RC_BAD_ARGUMENT;
    if (!cr->conn || !cr->db)
        return RC_NOT_CONNECTED;
    /* the column and row name a cell of the last fetch; nothing outside it is looked at */
    if (column < 1 || column > cr->ncols || column > cr->db->nres) {
        ErrList_PostIndex(&cr->errors, RC_BAD_COLUMN_NUMBER);
        return RC_BAD_COLUMN_NUMBER;
    }
    if (row < 1) {
        ErrList_PostIndex(&cr->errors, RC_ROW_RANGE);
        return RC_ROW_RANGE;
    }
    void *p = nullptr;
    // The indicator returned to the caller stays -4 unless DB_GetLOBData stores another value.
    int32_t remaining = -4;
    // Column and row count from 1 for the client and from 0 in DB_GetLOBData. The checks above
    // keep these subtractions from wrapping below 0.
    uint32_t rc = DB_GetLOBData(cr->db, column - 1, row - 1, max_length, &p, length, ctype, &remaining);
    *data = static_cast<uint8_t *>(p);
    *indicator = (uint32_t)remaining;
    return rc;
}

uint32_t ORA_PrepareExecute(uint32_t cursor, const char *sql, Dataset *params, uint16_t ndescs,
                            ParamDesc *descs)
{
    // A null sql runs the statement already prepared, with new parameters if they are given.
    if (sql) {
        uint32_t rc = ORA_Prepare(cursor, sql);
        if (rc != RC_OK) {
            // ORA_SetParams is not reached when the prepare fails, so the parameter set is
            // released here or it would leak.
            engine_release_SetParams(cursor, params);
            return rc;
        }
    }
    if (params) {
        uint32_t rc = ORA_SetParams(cursor, params);
        if (rc != RC_OK)
            return rc;
    }
    // With ndescs 0 the descriptors set earlier stay in force, unlike a direct ORA_SetParamDescs
    // call with a count of 0, which removes them.
    if (ndescs != 0) {
        uint32_t rc = ORA_SetParamDescs(cursor, ndescs, descs);
        if (rc != RC_OK)
            return rc;
    }
    return ORA_Execute(cursor);
}

uint32_t ORA_Cancel(uint32_t cursor)
{
    CursorRecord *cr = ora_cursor(cursor);
    if (!cr)
        return RC_BAD_ARGUMENT;
    // Only passes the request on; the cursor's state flags and counters are not changed here.
    return DB_Cancel(cr->db);
}
