/* db-exec: execute, fetch, post-processing, LOB get-data and cancel of a cursor object. */
#include "drv_ora8/db-exec.h"

#include <ctime>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "drv_ora8/db-lob.h"
#include "drv_ora8/db-lobdml.h"
#include "drv_ora8/db-param.h"
#include "drv_ora8/db-types.h"
#include "records/records.h"
#include "util/log.h"
#include "util/rescode.h"

namespace {

// Runs a prepared cursor through its life: DB_Execute binds and executes, DB_Fetch reads one array
// of rows, DB_PostProcess turns indicators and intermediate buffers into the dataset's own forms,
// and DB_GetLOBData hands out a LOB cell piece by piece. DB_PostProcess has to follow the fetch
// whose indicators and buffers it reads, and the position inside a LOB is kept in the cursor and
// its column between calls. The flags cancel, executing and nonblocking are shared by the
// executing thread and DB_Cancel and are touched under the cursor's lock, held through a scoped
// guard.
struct CursLock {
    DB_Curs *c;
    explicit CursLock(DB_Curs *curs) : c(curs) { pthread_mutex_lock(&c->lock); }
    ~CursLock() { pthread_mutex_unlock(&c->lock); }
    CursLock(const CursLock &) = delete;
    CursLock &operator=(const CursLock &) = delete;
};

// Read from the monotonic clock, so that setting the system time neither shortens nor stretches a
// running time-out.
double now_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

/* Between two polls of a call still executing: a short pause, so that polling never holds a core. */
void poll_pause()
{
    // 2,000,000 ns, so a cancel or a passed deadline is noticed about 2 ms late at worst, plus the
    // time of the OCI call itself.
    timespec ts{0, 2 * 1000 * 1000};
    nanosleep(&ts, nullptr);
}

// Setting this attribute flips the mode whatever value is passed, so the calls must come in pairs:
// one before the execute and one after it. The mode belongs to the server handle, hence to the
// whole connection and not to this cursor alone.
sword toggle_nonblocking(DB_Curs *c)
{
    return OCIAttrSet(c->conn->srvhp, OCI_HTYPE_SERVER, nullptr, 0, OCI_ATTR_NONBLOCKING_MODE, c->err->errhp);
}

/* Break and reset of the service context after a time-out or cancel; failures are logged and posted. 0, or
 * 15 when either failed. */
uint32_t break_and_reset(DB_Curs *c)
{
    uint32_t rc = RC_OK;
    sword st = OCIBreak(c->conn->svchp, c->err->errhp);
    if (st != OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__,
                   "Cancellation of statement execution failed (OCIBreak: %d)", st);
        db_PostOCI(&c->cursor->errors, c->err, st);
        rc = RC_GENERAL_ERROR;
    }
    // The reset is tried even when the break failed, because the service context needs it after a
    // break before it can carry another call.
    st = OCIReset(c->conn->svchp, c->err->errhp);
    if (st != OCI_SUCCESS) {
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "OCIReset returned: %d", st);
        db_PostOCI(&c->cursor->errors, c->err, st);
        rc = RC_GENERAL_ERROR;
    }
    return rc;
}

/* Runs the cursor on another statement handle for one execute; the handle is freed at the end. */
struct StmtSwap {
    DB_Curs *c;
    OCIStmt *saved;
    OCIStmt *temp;
    // A null handle makes the whole object a no-op, so DB_Execute can declare it whether or not a
    // variant statement was built.
    StmtSwap(DB_Curs *curs, OCIStmt *st) : c(curs), saved(curs->stmt), temp(st)
    {
        if (temp)
            c->stmt = temp;
    }
    ~StmtSwap()
    {
        if (!temp)
            return;
        // The cursor gets its own handle back before the temporary one is freed, so c->stmt does
        // not point at a freed handle.
        c->stmt = saved;
        OCIHandleFree(temp, OCI_HTYPE_STMT);
    }
    StmtSwap(const StmtSwap &) = delete;
    StmtSwap &operator=(const StmtSwap &) = delete;
};

} // namespace

// Prepares the handle and the binds, executes in a loop that ends at once in blocking mode and
// polls when there is a time-out, then writes LOB parameters, commits and reads the row count.
// Each early return passes through the destructor of StmtSwap, which restores the cursor's
// statement.
uint32_t DB_Execute(DB_Curs *c, uint32_t autocommit)
{
    if (!c)
        return RC_NOT_CONNECTED; /* the connection was dropped under the cursor */
    CursorRecord *cr = c->cursor;
    /* a null LOB parameter runs a statement of its own, for this execute only */
    OCIStmt *variant = nullptr;
    if (c->nres && c->kind != DBCURS_KIND_SELECT && (cr->request.flags & REQ_F_PARAMS)) {
        uint32_t rc = db_LOBNullVariant(c, &variant);
        if (rc != RC_OK)
            return rc;
    }
    StmtSwap swap(c, variant);
    // Binding comes after the swap, so that DB_Bind finds in c->stmt the handle that is about to
    // be executed.
    if (cr->request.flags & REQ_F_PARAMS) {
        uint32_t rc = DB_Bind(c);
        if (rc != RC_OK)
            return rc;
    }
    uint32_t timeout = cr->query_timeout;
    double deadline = 0;
    {
        CursLock lk(c);
        // A cancel counts from here on: an older request is wiped in the same locked step that
        // marks the cursor as executing, so it cannot stop this run.
        c->cancel = 0;
        c->executing = 1;
        if (timeout) {
            // The time-out is in seconds and starts after the bind. Without one the connection
            // stays in blocking mode and the deadline is not needed.
            deadline = now_seconds() + timeout;
            sword st = toggle_nonblocking(c);
            if (st != OCI_SUCCESS) {
                log_printf(LOGL_ERROR, __FILE__, __LINE__,
                           "DB_Execute: Failed to switch OCI to non-blocking mode.");
                db_PostOCI(&cr->errors, c->err, st);
                c->executing = 0;
                return RC_GENERAL_ERROR;
            }
            c->nonblocking = 1;
        }
    }
    // OCI wants 0 iterations for a SELECT, which executes it without fetching, and otherwise one
    // per parameter row: 50 rows give 50, while no dataset, or one of 0 or 1 rows, gives 1.
    ub4 iters = 1;
    if (c->kind == DBCURS_KIND_SELECT)
        iters = 0;
    else if (cr->params && cr->params->nrows > 1)
        iters = cr->params->nrows;
    // With returned LOB locators the commit has to wait: the values are written through the
    // locators after the execute, and a commit now would release the row locks that those writes
    // need.
    ub4 mode = autocommit && c->nreturning == 0 ? OCI_COMMIT_ON_SUCCESS : OCI_DEFAULT;
    uint32_t result = RC_OK;
    bool stop = false;
    for (;;) {
        sword st = OCIStmtExecute(c->conn->svchp, c->stmt, c->err->errhp, iters, 0, nullptr, nullptr, mode);
        if (st == OCI_SUCCESS)
            break;
        if (st != OCI_STILL_EXECUTING) {
            // A break makes the execute fail like an ordinary error, so the cancel flag decides
            // which of the two it was. A cancelled run posts no OCI error. The lock also makes
            // this wait for a DB_Cancel that is still busy with its break and reset.
            CursLock lk(c);
            result = c->cancel ? RC_CANCELLED : RC_GENERAL_ERROR;
            c->cancel = 0;
            c->executing = 0;
            if (result == RC_GENERAL_ERROR)
                db_PostOCI(&cr->errors, c->err, st);
            break;
        }
        bool cancelled;
        {
            CursLock lk(c);
            cancelled = c->cancel != 0;
        }
        // Reached while OCI reports the call as still executing. The loop repeats the same
        // OCIStmtExecute until it finishes, the flag is set or the deadline passes.
        if (cancelled || now_seconds() > deadline) {
            stop = true;
            break;
        }
        poll_pause();
    }
    if (stop) {
        (void)break_and_reset(c); /* the result stays the cancel or the time-out */
        CursLock lk(c);
        // The flag is read again after the break, so a cancel that came in at the same moment as
        // the time-out is reported as a cancel.
        result = c->cancel ? RC_CANCELLED : RC_TIMEOUT;
        c->executing = 0;
    }
    {
        // Success, failure and stop all come through here. The second toggle undoes the first one;
        // without it the connection would stay non-blocking for the calls that follow, the LOB
        // writes and the commit included.
        CursLock lk(c);
        if (timeout) {
            (void)toggle_nonblocking(c);
            c->nonblocking = 0;
        }
        c->executing = 0;
    }
    if (result != RC_OK)
        return result;
    // The statement has created or matched the rows and returned their locators; now the parameter
    // values go into them. A failed write returns before the commit below.
    if (c->nreturning > 0) {
        uint32_t rc = db_LOBColsPut(c, cr->params);
        if (rc != RC_OK)
            return rc;
    }
    if (c->nreturning > 0 && autocommit) {
        sword st = OCITransCommit(c->conn->svchp, c->err->errhp, OCI_DEFAULT);
        if (st != OCI_SUCCESS) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_Execute: OCITransCommit() failed");
            db_PostOCI(&cr->errors, c->err, st);
            return RC_GENERAL_ERROR;
        }
    }
    // Read while the swap is still in force, so the count comes from the handle that was really
    // executed. If OCI cannot tell it, rows_affected becomes 0xFFFFFFFF, which is not the same as
    // 0 rows.
    ub4 rows = 0;
    if (OCIAttrGet(c->stmt, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, c->err->errhp) == OCI_SUCCESS)
        cr->rows_affected = rows;
    else
        cr->rows_affected = (uint32_t)-1;
    c->state |= DBCURS_EXECUTED;
    return RC_OK;
}

// Binds the dataset's columns, fetches up to row_cap rows in one call and derives how many arrived
// from the statement's running row count. On failure ds->nrows is 0 if the fetch itself or a later
// step failed.
uint32_t DB_Fetch(DB_Curs *c, Dataset *ds, uint32_t lobs, uint32_t *end)
{
    if (!c)
        return RC_NOT_CONNECTED; /* the connection was dropped under the cursor */
    CursorRecord *cr = c->cursor;
    if (end)
        *end = 0;
    // The new rows replace those that DB_GetLOBData was reading, so its row marks and its
    // read-ahead bytes are dropped; otherwise bytes of an old row could be handed out for a new
    // one.
    for (uint16_t i = 0; i < c->nres; i++)
        c->res[i].lob_row = (uint32_t)-1;
    c->lob_col = -1;
    c->lob_buf_off = 0;
    c->lob_buf_len = 0;
    uint32_t rc = db_BindFetchCols(c, ds);
    if (rc != RC_OK)
        return rc;
    ub4 before = 0, after = 0;
    // The row count of a query grows over all its fetches, so the rows of this one are the
    // difference: 200 before and 250 after means 50 rows, even if row_cap is 100.
    OCIAttrGet(c->stmt, OCI_HTYPE_STMT, &before, nullptr, OCI_ATTR_ROW_COUNT, c->err->errhp);
    sword st = OCIStmtFetch(c->stmt, c->err->errhp, ds->row_cap, OCI_FETCH_NEXT, OCI_DEFAULT);
    uint32_t result = RC_OK;
    if (st == OCI_ERROR || st == OCI_INVALID_HANDLE) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_Fetch: OCIStmtFetch() failed.");
        db_PostOCI(&cr->errors, c->err, st);
        ds->nrows = 0;
        return RC_GENERAL_ERROR;
    }
    // OCI_NO_DATA can come together with rows: a last, partly filled array sets *end and still
    // delivers what it holds.
    uint32_t at_end = st == OCI_NO_DATA;
    if (st == OCI_NEED_DATA) {
        /* LONG and LONG RAW values come in pieces */
        result = db_ColsGetPieces(c, ds, &at_end);
        if (result != RC_OK) {
            ds->nrows = 0;
            return result;
        }
    }
    if (at_end && end)
        *end = 1;
    OCIAttrGet(c->stmt, OCI_HTYPE_STMT, &after, nullptr, OCI_ATTR_ROW_COUNT, c->err->errhp);
    uint32_t fetched = after >= before ? after - before : 0;
    // Keeps the later loops inside the arrays, which have room for row_cap rows.
    if (fetched > ds->row_cap)
        fetched = ds->row_cap;
    // Runs before nrows is set, so a dataset whose LOB values could not all be read shows no rows
    // at all.
    if (result == RC_OK && lobs) {
        result = db_LOBColsGet(c, ds, fetched);
        if (result != RC_OK) {
            ds->nrows = 0;
            return result;
        }
    }
    ds->nrows = fetched;
    return result;
}

namespace {

uint32_t convert_timestamp(DB_Curs *c, const OciColDesc *od, uint8_t *cell, uint32_t row)
{
    CtTimestamp t{};
    if (od->ext_type == SQLT_DAT) {
        // The raw date is copied out first, because the converted timestamp is written over the
        // same cell.
        uint8_t b[7];
        memcpy(b, cell, 7);
        // Oracle's 7-byte date stores century and year with 100 added and the time parts with 1
        // added: the bytes 120, 124, 3, 15, 14, 31, 1 give 2024-03-15 13:30:00. A year before our
        // era comes out negative: 53, 88 gives -4712.
        t.year = (int16_t)((b[0] - 100) * 100 + (b[1] - 100));
        t.month = b[2];
        t.day = b[3];
        t.hour = (uint16_t)(b[4] - 1);
        t.minute = (uint16_t)(b[5] - 1);
        t.second = (uint16_t)(b[6] - 1);
        t.fraction = 0;
    } else {
        // For the other types the intermediate buffer is an array of descriptor pointers, one per
        // row, and OCI has to take each apart.
        OCIDateTime *dt = static_cast<OCIDateTime **>(od->interm_buf)[row];
        sb2 y = 0;
        ub1 mo = 0, d = 0, h = 0, mi = 0, s = 0;
        ub4 fs = 0;
        sword st = OCIDateTimeGetDate(c->conn->envhp, c->err->errhp, dt, &y, &mo, &d);
        if (st != OCI_SUCCESS) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_PostProcess: OCIDateTimeGetDate() failed");
            db_PostOCI(&c->cursor->errors, c->err, st);
            return RC_GENERAL_ERROR;
        }
        st = OCIDateTimeGetTime(c->conn->envhp, c->err->errhp, dt, &h, &mi, &s, &fs);
        if (st != OCI_SUCCESS) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_PostProcess: OCIDateTimeGetTime() failed");
            db_PostOCI(&c->cursor->errors, c->err, st);
            return RC_GENERAL_ERROR;
        }
        t = CtTimestamp{y, mo, d, h, mi, s, fs};
    }
    memcpy(cell, &t, sizeof t);
    return RC_OK;
}

// Converts one non-null cell by the dataset's C type. Sources outside the intermediate buffer's
// row count are not read; such a cell falls through to the error at the end.
uint32_t convert_cell(DB_Curs *c, const OciColDesc *od, const DatasetColumn *col, uint32_t row)
{
    uint8_t *cell = col->data + (size_t)row * col->elem_size;
    bool have_buf = od->interm_buf && row < od->interm_count;
    switch (col->ctype) {
    case CT_TIMESTAMP:
        if (od->ext_type == SQLT_DAT || (od->ext_type == SQLT_TIMESTAMP && have_buf))
            return convert_timestamp(c, od, cell, row);
        break;
    case CT_WCHAR:
        if (have_buf) {
            const uint8_t *src =
                static_cast<const uint8_t *>(od->interm_buf) + (size_t)row * od->interm_elem_size;
            size_t n = col->elem_size < od->interm_elem_size ? col->elem_size : od->interm_elem_size;
            // Copies whole UTF-16 units and no more than the smaller of the two cells: 21 bytes
            // are cut to 20.
            memcpy(cell, src, n & ~(size_t)1);
            // A fixed-width CHAR value is padded with blanks, so zero units left in the cell are
            // turned into spaces.
            if (od->ora_type == SQLT_AFC) {
                for (size_t i = 0; i + 1 < n; i += 2) {
                    uint16_t u;
                    memcpy(&u, cell + i, 2);
                    if (u == 0) {
                        u = 0x20;
                        memcpy(cell + i, &u, 2);
                    }
                }
            }
            return RC_OK;
        }
        break;
    case CT_WVARCHAR32:
        if (have_buf) {
            const uint8_t *src =
                static_cast<const uint8_t *>(od->interm_buf) + (size_t)row * od->interm_elem_size;
            uint16_t units;
            memcpy(&units, src, 2);
            /* the count OCI wrote is trusted no further than both buffers reach */
            size_t cap_dst = col->elem_size >= 4 ? (col->elem_size - 4) / 2 : 0;
            // OCI's form has a 2-byte count before the text, the dataset's a 4-byte one. A 24-byte
            // cell holds (24 - 4) / 2 = 10 units and a 42-byte source 20, so a count of 15 is cut
            // to 10.
            size_t cap_src = od->interm_elem_size >= 2 ? (od->interm_elem_size - 2) / 2 : 0;
            size_t n = units;
            if (n > cap_dst)
                n = cap_dst;
            if (n > cap_src)
                n = cap_src;
            uint32_t len = (uint32_t)n;
            memcpy(cell, &len, 4);
            memcpy(cell + 4, src + 2, n * 2);
            return RC_OK;
        }
        break;
    // Nothing to convert: by-reference cells get their values during DB_Fetch, from db_LOBColsGet
    // or db_ColsGetPieces.
    case CT_LONGCHAR:
    case CT_LONGBINARY:
    case CT_LONGWCHAR: return RC_OK;
    default: break;
    }
    log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_PostProcess: Unhandled conversion for external type: %d",
               od->ext_type);
    return RC_GENERAL_ERROR;
}

} // namespace

// Walks the dataset's columns next to their descriptors, sets each cell's indicator and converts
// the values that need it. The first failing cell ends both loops, and db_CellArraysFree runs on
// success and failure alike.
uint32_t DB_PostProcess(DB_Curs *c, Dataset *ds, uint32_t source)
{
    if (!c)
        return RC_NOT_CONNECTED; /* the connection was dropped under the cursor */
    uint32_t rc = RC_OK;
    OciColDesc *descs = source == 0 ? c->res : c->param_descs;
    uint32_t ndescs = source == 0 ? c->nres : c->nparam_descs;
    uint32_t next = 0;
    /* a call binds one row at least, with or without a parameter dataset */
    uint32_t stride = source == 0 ? ds->row_cap
                                  : (c->cursor->params && c->cursor->params->nrows > 0 ? c->cursor->params->nrows : 1);
    for (uint16_t i = 0; i < ds->ncols && rc == RC_OK; i++) {
        OciColDesc *od;
        uint32_t slot;
        if (source == 0) {
            if (i >= ndescs)
                break;
            od = &descs[i];
            slot = i;
        } else {
            // After a call the dataset has columns for the parameters that give something back;
            // descriptors with direction 0 have none and are stepped over. With directions 0, 1,
            // 0, 1 the columns 0 and 1 take the descriptors 1 and 3.
            while (next < ndescs && descs[next].direction == 0)
                next++;
            if (next >= ndescs) {
                log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_PostProcess: iOciColDesc out of bounds");
                rc = RC_GENERAL_ERROR;
                break;
            }
            od = &descs[next];
            slot = next++;
        }
        DatasetColumn *col = &ds->cols[i];
        /* the column's OCI indicators and whether its cells need converting, looked up once per column */
        const int16_t *oinds = c->inds ? c->inds + (size_t)slot * stride : nullptr;
        const bool convert = od->interm_flag != 0;
        const uint32_t nrows = ds->nrows;
        for (uint32_t r = 0; r < nrows && rc == RC_OK; r++) {
            int16_t oi = oinds ? oinds[r] : 0;
            // OCI gives -1 for null, 0 for a complete value, and for a cut one either its full
            // length or, if that does not fit, -2. So 300 and -2 both become IND_TRUNCATED.
            uint16_t ind = oi == -1 ? IND_NULL : (oi == 0 || oi < -2 ? IND_VALUE : IND_TRUNCATED);
            col->ind[r] = ind;
            // A null cell has no value to convert, and its buffer may hold anything.
            if (ind != IND_NULL && convert)
                rc = convert_cell(c, od, col, r);
        }
    }
    db_CellArraysFree(c);
    return rc;
}

// Returns the next piece of a LOB cell in a malloc'd block that passes to the caller. *remaining
// is the byte count before this piece is taken off, 0 for an empty LOB, -1 for a value reported as
// the empty string, and -4 when the call fails before it is known.
uint32_t DB_GetLOBData(DB_Curs *c, uint32_t col, uint32_t row, uint32_t wanted, void **data, uint32_t *length,
                       uint32_t *ctype, int32_t *remaining)
{
    if (!c)
        return RC_NOT_CONNECTED; /* the connection was dropped under the cursor */
    *data = nullptr;
    *length = 0;
    *remaining = -4;
    if (col >= c->nres)
        return RC_GENERAL_ERROR;
    OciColDesc *od = &c->res[col];
    if (od->ora_type != SQLT_CLOB && od->ora_type != SQLT_BLOB)
        return RC_GENERAL_ERROR;
    ConnRecord *conn = c->conn->conn;
    uint32_t wide = od->ora_type == SQLT_CLOB && conn && conn->utf16_client;
    // The caller counts characters for wide text, while everything below counts bytes: 100 becomes
    // 200. A request too large to double becomes the greatest even 32-bit number.
    if (wide)
        wanted = wanted > UINT32_MAX / 2 ? UINT32_MAX - 1 : wanted * 2;
    if (!od->interm_buf || row >= od->interm_count)
        return RC_GENERAL_ERROR;
    OCILobLocator *loc = static_cast<OCILobLocator **>(od->interm_buf)[row];
    if (od->lob_row != row && c->lob_col != (int32_t)col) {
        od->lob_delivered = 0;
        od->lob_row = row;
        c->lob_col = (int32_t)col;
        c->lob_buf_len = 0;
        c->lob_buf_off = 0;
    }
    *ctype = od->ora_type == SQLT_BLOB ? CT_BINARY : (wide ? CT_WCHAR : CT_CHAR);
    // Nothing delivered yet, so the length is fetched and the budget for this cell is set; later
    // pieces count it down.
    if (od->lob_delivered == 0) {
        ub4 len = 0;
        sword st = OCILobGetLength(c->conn->svchp, c->err->errhp, loc, &len);
        if (st == OCI_SUCCESS && len == 0) {
            od->lob_remaining = 0;
            *remaining = 0;
            return RC_OK;
        }
        // With empty_string set, a CLOB of a single space stands for an empty string. The trial
        // read goes past the read-ahead buffer and leaves lob_delivered at 0, so it does not
        // disturb a normal read.
        if (st == OCI_SUCCESS && len == 1 && od->ora_type == SQLT_CLOB && conn && conn->empty_string) {
            uint8_t one[4] = {0};
            uint32_t amount = wide ? 2 : 1;
            if (db_LOBGetChunk(wide, c, loc, od, 0, one, &amount, nullptr, 0) == RC_OK && amount > 0 &&
                one[0] == ' ' && one[1] == 0) {
                *remaining = -1;
                return RC_OK;
            }
        }
        uint64_t bytes = wide ? (uint64_t)len * 2 : len;
        // max_length counts characters for wide text: with 1000, a value of 5000 characters is cut
        // from 10000 to 2000 bytes.
        uint64_t cap = c->cursor->max_length ? (uint64_t)c->cursor->max_length * (wide ? 2 : 1) : 0;
        if (cap && bytes > cap)
            bytes = cap;
        od->lob_remaining = bytes > UINT32_MAX ? UINT32_MAX : (uint32_t)bytes;
    }
    if (c->cursor->max_length && wanted > od->lob_remaining)
        wanted = od->lob_remaining;
    if (wanted > od->lob_remaining)
        wanted = od->lob_remaining;
    *remaining = (int32_t)(od->lob_remaining > INT32_MAX ? INT32_MAX : od->lob_remaining);
    // *remaining is already set, so asking for 0 bytes tells the size without moving the position.
    if (od->lob_remaining == 0 || wanted == 0)
        return RC_OK;
    uint8_t *buf = static_cast<uint8_t *>(malloc(wanted));
    if (!buf)
        return RC_NO_MEMORY;
    uint32_t amount = wanted, short_read = 0;
    // lob_remaining still includes this piece here; db_LOBGetChunk compares it with what it has
    // read to see whether the value is finished.
    uint32_t rc = db_LOBGetChunk(wide, c, loc, od, od->lob_delivered, buf, &amount, &short_read, 1);
    if (rc != RC_OK) {
        free(buf);
        return rc;
    }
    if (amount == 0) {
        free(buf);
        buf = nullptr;
    }
    od->lob_delivered += amount;
    od->lob_remaining = amount >= od->lob_remaining ? 0 : od->lob_remaining - amount;
    *data = buf;
    *length = amount;
    return RC_OK;
}

void DB_CloseQuery(DB_Curs *c)
{
    // The result is dropped, since a statement with no open query may refuse the fetch, and that
    // changes nothing.
    if (c != nullptr && c->stmt != nullptr && c->err != nullptr)
        (void)OCIStmtFetch(c->stmt, c->err->errhp, 0, OCI_FETCH_NEXT, OCI_DEFAULT);
}

// Takes one of two ways under the lock. In non-blocking mode it just sets the flag, and the
// polling loop of DB_Execute does the break itself; in blocking mode that thread sits inside OCI,
// so the break must come from here.
uint32_t DB_Cancel(DB_Curs *c)
{
    if (!c)
        return RC_NOT_CONNECTED; /* the connection was dropped under the cursor */
    CursLock lk(c);
    // A cancel with nothing running succeeds and leaves no mark, so it does not hit the next
    // execute.
    if (!c->executing)
        return RC_OK;
    c->cancel = 1;
    if (c->nonblocking)
        return RC_OK;
    return break_and_reset(c);
}
