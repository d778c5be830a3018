/* db-curs: the cursor object, prepare, and the description and define of result columns. */
#include "drv_ora8/db-curs.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drv_ora8/o-error.h"
#include "drv_ora8/db-lob.h"
#include "drv_ora8/db-lobdml.h"
#include "drv_ora8/db-proc.h"
#include "drv_ora8/db-types.h"
#include "records/records.h"
#include "util/log.h"
#include "util/rescode.h"
#include "util/utalloc.h"

// Carries an Oracle statement from its handle to buffers ready for fetching. DB_Curs_New sets up
// the handles, DB_Prepare classifies the text and prepares it, DB_DescribeOutput asks OCI for the
// result columns and maps them to SQL and C types, and db_BindFetchCols tells OCI where fetched
// values go. The order matters: a describe needs a prepared statement, and the defines use the
// external types that the describe chose. With statement caching on, the handle comes from
// OCIStmtPrepare2 and goes back through OCIStmtRelease; otherwise the cursor allocates and frees
// its own. OCI failures are posted to the cursor record's error list, or to the connection's when
// a handle cannot be allocated.
void db_PostOCI(ErrorList *list, OciErrCtx *err, sword status)
{
    if (ORA_OCIFailed(status) && err)
        ErrList_PostOCI(list, err);
}

namespace {

// Accepts a context whose OCI handle was never allocated, so it also serves a partly built cursor.
// Statement calls need errhp, so this must come after the statement is released.
void curs_free_err(OciErrCtx *err)
{
    if (!err)
        return;
    if (err->errhp)
        OCIHandleFree(err->errhp, OCI_HTYPE_ERROR);
    free(err);
}

// Frees the record alone, not the arrays or handles it points to; callers release those first.
// lock_ready keeps an uninitialised mutex from being destroyed.
void curs_free_record(DB_Curs *c)
{
    if (c->lock_ready)
        pthread_mutex_destroy(&c->lock);
    free(c);
}

/* True when the text, after leading white space, begins with the word (any case) as a whole word. */
bool starts_with_word(const char *text, const char *word)
{
    while (*text && isspace((unsigned char)*text))
        text++;
    size_t n = strlen(word);
    // strncasecmp stops at the terminator of a shorter text, so a match proves that text[n] still
    // lies inside the string or on its terminator.
    if (strncasecmp(text, word, n) != 0)
        return false;
    unsigned char next = (unsigned char)text[n];
    // These are the characters that can continue an Oracle identifier. With the word INSERT (n =
    // 6), "insert into t" has a space at index 6 and matches, while "INSERT_LOG" has an underscore
    // there and does not.
    return !(isalnum(next) || next == '_' || next == '$' || next == '#');
}

void free_desc_array(OciColDesc *arr, uint32_t n)
{
    if (!arr)
        return;
    // Descriptions can own intermediate buffers and OCI descriptors, so these go before the array
    // that points to them. n must count spare entries too; those are zeroed and cost nothing to
    // visit.
    for (uint32_t i = 0; i < n; i++)
        db_IntermBuffFree(&arr[i]);
    free(arr);
}

} // namespace

uint32_t DB_Curs_New(DB_Conn *conn, CursorRecord *cursor, DB_Curs **out)
{
    *out = nullptr;
    DB_Curs *c = static_cast<DB_Curs *>(calloc(1, sizeof(DB_Curs)));
    OciErrCtx *err = static_cast<OciErrCtx *>(calloc(1, sizeof(OciErrCtx)));
    // Either allocation may have failed alone; free accepts the null one, so both cases share this
    // exit.
    if (!c || !err) {
        free(c);
        free(err);
        return RC_NO_MEMORY;
    }
    pthread_mutex_init(&c->lock, nullptr);
    c->lock_ready = 1;
    ConnRecord *cr = conn->conn;
    c->caching = cr && cr->stmt_cache_size > 0 ? 1 : 0;
    sword st;
    // With caching on, c->stmt stays null here and the first db_StmtPrepareText fills it, because
    // cached statements are handed out by OCIStmtPrepare2.
    if (!c->caching) {
        st = OCIHandleAlloc(conn->envhp, reinterpret_cast<void **>(&c->stmt), OCI_HTYPE_STMT, 0, nullptr);
        if (st != OCI_SUCCESS) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_Curs_New: OCIHandleAlloc() failed");
            // The cursor has no error handle of its own yet, so the failure is read through the
            // connection's context and goes to the connection's list.
            if (cr)
                db_PostOCI(&cr->errors, conn->err, st);
            free(err);
            curs_free_record(c);
            return RC_GENERAL_ERROR;
        }
    }
    st = OCIHandleAlloc(conn->envhp, reinterpret_cast<void **>(&err->errhp), OCI_HTYPE_ERROR, 0, nullptr);
    if (st != OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_Cursor: Couldn't allocate OCI error handle.");
        if (cr)
            db_PostOCI(&cr->errors, conn->err, st);
        if (c->stmt)
            OCIHandleFree(c->stmt, OCI_HTYPE_STMT);
        free(err);
        curs_free_record(c);
        return RC_GENERAL_ERROR;
    }
    // These fields must be set before db_SetOCIPrefetching below, which reads the connection
    // record, the error handle and the cursor record through c.
    c->conn = conn;
    c->cursor = cursor;
    c->err = err;
    c->described = 0;
    err->envhp = conn->envhp;
    err->next = 1;
    err->utf16 = cr && cr->utf16_client ? 1 : 0;
    if (!c->caching && db_SetOCIPrefetching(c) != RC_OK) {
        OCIHandleFree(c->stmt, OCI_HTYPE_STMT);
        curs_free_err(err);
        curs_free_record(c);
        return RC_GENERAL_ERROR;
    }
    // calloc left 0 here, which would read as a column; -1 is the value for no current LOB column.
    c->lob_col = -1;
    *out = c;
    return RC_OK;
}

uint32_t DB_Curs_Nop(DB_Curs *)
{
    return RC_OK;
}

void DB_Curs_Delete(DB_Curs *c)
{
    if (!c)
        return;
    DB_RsetFree(c);
    if (c->stmt) {
        // A cached statement must be released rather than freed, since it belongs to the OCI
        // cache. The call needs the cursor's error handle, which is why c->err is freed near the
        // end. A failure is logged and the teardown goes on.
        sword st = c->caching ? OCIStmtRelease(c->stmt, c->err->errhp, nullptr, 0, OCI_DEFAULT)
                              : OCIHandleFree(c->stmt, OCI_HTYPE_STMT);
        if (st != OCI_SUCCESS)
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_Curs_Delete: %s() failed",
                       c->caching ? "OCIStmtRelease" : "OCIHandleFree");
        c->stmt = nullptr;
    }
    // This frees the array of pointers only. The define handles belong to the statement and went
    // with it.
    free(c->defines);
    c->defines = nullptr;
    c->ndefines = 0;
    /* the arrays of the last bind or fetch, and the descriptions with their buffers */
    DB_Curs_FreeBinds(c);
    DB_Curs_FreeDescs(c);
    if (c->cursor)
        ErrList_Free(&c->cursor->errors);
    curs_free_err(c->err);
    curs_free_record(c);
}

// Resets what one bind, call or fetch left on the cursor while keeping the statement and the
// descriptions. Pointers are nulled and counts zeroed as they are freed, so calling it again, as
// DB_Curs_Delete may do, finds nothing to free twice.
uint32_t DB_Curs_FreeBinds(DB_Curs *c)
{
    if (!c)
        return RC_NOT_CONNECTED; /* the connection was dropped under the cursor */
    db_CellArraysFree(c);
    DB_RsetFree(c); /* REF CURSOR results never handed out */
    // The return value dataset is owned, so both its contents and the structure are freed. out_ds
    // below belongs to the cursor record and is merely forgotten.
    if (c->retval_ds) {
        Dataset_Free(c->retval_ds);
        free(c->retval_ds);
        c->retval_ds = nullptr;
    }
    c->out_ds = nullptr;
    free(c->retval_lengths);
    free(c->retval_rcodes);
    c->retval_lengths = nullptr;
    c->retval_rcodes = nullptr;
    free(c->binds);
    c->binds = nullptr;
    c->nbinds = 0;
    free(c->lob_binds);
    c->lob_binds = nullptr;
    c->nlob_binds = 0;
    // The locator chains hang off the entries, so they must be freed while the array and its count
    // are still valid.
    for (uint16_t i = 0; i < c->nreturning; i++)
        db_LOBChunkListFree(c->returning[i].chain);
    free(c->returning);
    c->returning = nullptr;
    c->nreturning = 0;
    free(c->lob_buf);
    c->lob_buf = nullptr;
    c->lob_buf_len = 0;
    c->lob_buf_off = 0;
    return RC_OK;
}

// Drops the result, parameter and argument descriptions together with their intermediate buffers.
// OCI defines may point into those buffers, so no fetch may use the old defines afterwards.
uint32_t DB_Curs_FreeDescs(DB_Curs *c)
{
    if (!c)
        return RC_NOT_CONNECTED; /* the connection was dropped under the cursor */
    db_ColDescsFree(c);
    db_BindColDescsFree(c);
    db_ProcArgDescsFree(c);
    free(c->placeholder_pos);
    c->placeholder_pos = nullptr;
    return RC_OK;
}

// Needs c->stmt and c->err in place. It posts its own errors, so callers just pass the return code
// on.
uint32_t db_SetOCIPrefetching(DB_Curs *c)
{
    ConnRecord *cr = c->conn->conn;
    ub4 rows = cr ? cr->prefetch_rows : 0;
    ub4 mem = cr ? cr->prefetch_memory : 0;
    // Caps the row count: a setting of 100000 is sent as 65536. Without a connection record both
    // attributes are sent as 0.
    if (rows > 65536)
        rows = 65536;
    sword st = OCIAttrSet(c->stmt, OCI_HTYPE_STMT, &rows, sizeof rows, OCI_ATTR_PREFETCH_ROWS, c->err->errhp);
    if (st == OCI_SUCCESS)
        st = OCIAttrSet(c->stmt, OCI_HTYPE_STMT, &mem, sizeof mem, OCI_ATTR_PREFETCH_MEMORY, c->err->errhp);
    if (st != OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__,
                   "db_SetOCIPrefetching: OCIAttrSet(OCI_ATTR_PREFETCH_ROWS/_MEMORY) failed.");
        if (c->cursor)
            db_PostOCI(&c->cursor->errors, c->err, st);
        return RC_GENERAL_ERROR;
    }
    return RC_OK;
}

uint32_t db_StmtPrepareText(DB_Curs *c, const char *text, const char *who)
{
    CursorRecord *cr = c->cursor;
    ub4 len = (ub4)strlen(text);
    sword st = OCI_SUCCESS;
    const char *failed = nullptr;
    if (c->caching) {
        // Remembered before the release clears c->stmt, because prefetching is set only when no
        // statement was held. A failed prepare also leaves none held, so the call after it sets
        // prefetching again.
        bool had = c->stmt != nullptr;
        if (had) {
            st = OCIStmtRelease(c->stmt, c->err->errhp, nullptr, 0, OCI_DEFAULT);
            // Cleared before the status is checked: even after a failed release, DB_Curs_Delete
            // must not release the same handle a second time.
            c->stmt = nullptr;
            if (st != OCI_SUCCESS)
                failed = "OCIStmtRelease";
        }
        if (!failed) {
            st = OCIStmtPrepare2(c->conn->svchp, &c->stmt, c->err->errhp, (const OraText *)text, len, nullptr,
                                 0, OCI_NTV_SYNTAX, OCI_DEFAULT);
            if (st != OCI_SUCCESS) {
                failed = "OCIStmtPrepare2";
                c->stmt = nullptr;
            } else if (!had) {
                uint32_t rc = db_SetOCIPrefetching(c);
                // db_SetOCIPrefetching has already logged and posted this failure, so it bypasses
                // the common error block, which would post it again as a syntax error. The new
                // statement stays held and is released later.
                if (rc != RC_OK)
                    return rc;
            }
        }
    } else {
        st = OCIStmtPrepare(c->stmt, c->err->errhp, (const OraText *)text, len, OCI_NTV_SYNTAX, OCI_DEFAULT);
        if (st != OCI_SUCCESS)
            failed = "OCIStmtPrepare";
    }
    if (failed) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "%s: %s() failed", who, failed);
        db_PostOCI(&cr->errors, c->err, st);
        return RC_SYNTAX_ERROR;
    }
    return RC_OK;
}

uint32_t DB_Prepare(DB_Curs *c)
{
    if (!c)
        return RC_NOT_CONNECTED; /* the connection was dropped under the cursor */
    CursorRecord *cr = c->cursor;
    // With the flag off, the next DB_DescribeOutput runs a describe-only execute instead of
    // relying on metadata from a real one.
    c->state &= (uint16_t)~DBCURS_EXECUTED;
    // A missing translation is prepared as an empty text, so the failure comes from OCI in the
    // usual way rather than from a null pointer.
    const char *text = cr->request.translated ? cr->request.translated : "";
    c->kind = DBCURS_KIND_OTHER;
    // The request kind decides first, and the text is examined only for DML. DML that begins with
    // neither word, such as DELETE, stays OTHER and skips the LOB rewrite.
    if (cr->request.kind == REQ_KIND_SELECT)
        c->kind = DBCURS_KIND_SELECT;
    else if (cr->request.kind == REQ_KIND_DML) {
        if (starts_with_word(text, "INSERT"))
            c->kind = DBCURS_KIND_INSERT;
        else if (starts_with_word(text, "UPDATE"))
            c->kind = DBCURS_KIND_UPDATE;
    }
    /* an INSERT or UPDATE whose parameters feed LOB columns is rewritten to write them through locators */
    if ((cr->request.flags & REQ_F_PARAMS) && (c->kind == DBCURS_KIND_INSERT || c->kind == DBCURS_KIND_UPDATE) &&
        cr->request.translated) {
        uint32_t rc = db_Check4LOBParams(c, &cr->request.translated);
        if (rc != RC_OK)
            return rc;
        // db_Check4LOBParams receives the address of the text pointer and may replace the string,
        // so the earlier copy of the pointer must not be used after the call.
        text = cr->request.translated;
    }
    uint32_t rc = db_StmtPrepareText(c, text, "DB_Prepare");
    if (rc != RC_OK)
        return rc;
    // Makes the next DB_DescribeOutput do its work instead of returning early with the columns of
    // the previous statement.
    c->described = 0;
    return RC_OK;
}

/* ---- column descriptions of the cursor record ---- */

uint32_t DB_ColInfoMake(CursorRecord *cursor, uint16_t n)
{
    DB_ColInfoFree(cursor);
    if (n == 0)
        return RC_OK;
    ColumnDesc *cols = coldesc_New(n);
    if (!cols)
        return RC_NO_MEMORY;
    cursor->cols = cols;
    cursor->ncols = n;
    return RC_OK;
}

void DB_ColInfoFree(CursorRecord *cursor)
{
    if (cursor->cols)
        coldesc_Free(cursor->cols, cursor->ncols);
    cursor->cols = nullptr;
    cursor->ncols = 0;
}

// Columns are numbered from 1 as in OCI, so column 1 is cols[0]. Null for 0, for a number past the
// end or when no descriptions exist; db_GetColDesc and db_BindFetchCols rely on that null.
ColumnDesc *DB_ColInfoAt(CursorRecord *cursor, uint16_t n)
{
    if (n < 1 || n > cursor->ncols || !cursor->cols)
        return nullptr;
    return &cursor->cols[n - 1];
}

uint32_t DB_ColInfoAlloc(DB_Curs *c)
{
    CursorRecord *cr = c->cursor;
    uint16_t n = cr->request.params;
    // coldesc_Free needs the count the old array was made with, so this must happen before nparams
    // is overwritten.
    if (cr->param_descs)
        coldesc_Free(cr->param_descs, cr->nparams);
    cr->param_descs = nullptr;
    cr->nparams = 0;
    if (n == 0)
        return RC_OK;
    ColumnDesc *d = coldesc_New(n);
    if (!d)
        return RC_NO_MEMORY;
    // Every parameter starts as a 255 character VARCHAR passed as a string, whatever column it
    // will feed.
    for (uint16_t i = 0; i < n; i++) {
        d[i].ora_type = -9999;
        d[i].sql_type = SQL_VARCHAR;
        d[i].display_size = 255;
        d[i].ctype = CT_STRING;
        d[i].octet_length = 0;
        d[i].column_size = 255;
        d[i].decimal_digits = 0;
        d[i].nullable = 2;
    }
    cr->param_descs = d;
    cr->nparams = n;
    return RC_OK;
}

/* ---- OCI column descriptions ---- */

uint32_t db_ColDescsAlloc(DB_Curs *c, uint16_t n)
{
    db_ColDescsFree(c);
    if (n == 0)
        return RC_OK;
    OciColDesc *arr = static_cast<OciColDesc *>(calloc(n, sizeof(OciColDesc)));
    if (!arr)
        return RC_NO_MEMORY;
    c->res = arr;
    c->nres = 0;
    c->nres_spare = n;
    return RC_OK;
}

// Makes room after the entries in use. With nres 3, nres_spare 0 and extra 2, the new array has 5
// entries, the first 3 are copied and nres_spare becomes 2. Pointers into the old array are
// invalid afterwards; on failure the old array is untouched.
uint32_t db_ColDescsGrow(DB_Curs *c, uint16_t extra)
{
    uint32_t total = (uint32_t)c->nres + c->nres_spare + extra;
    // Both counts are 16 bits wide, so a larger total could not be recorded.
    if (total > 0xFFFF)
        return RC_NO_MEMORY;
    OciColDesc *arr = static_cast<OciColDesc *>(calloc(total ? total : 1, sizeof(OciColDesc)));
    if (!arr)
        return RC_NO_MEMORY;
    if (c->res && c->nres)
        memcpy(arr, c->res, (size_t)c->nres * sizeof(OciColDesc));
    // A plain free is right here: the byte copy moved the intermediate buffers to the new array,
    // and free_desc_array would destroy them under it.
    free(c->res);
    c->res = arr;
    c->nres_spare = (uint16_t)(total - c->nres);
    return RC_OK;
}

void db_ColDescsFree(DB_Curs *c)
{
    free_desc_array(c->res, (uint32_t)c->nres + c->nres_spare);
    c->res = nullptr;
    c->nres = 0;
    c->nres_spare = 0;
}

void db_BindColDescsFree(DB_Curs *c)
{
    free_desc_array(c->param_descs, c->nparam_descs);
    c->param_descs = nullptr;
    c->nparam_descs = 0;
}

void db_ProcArgDescsFree(DB_Curs *c)
{
    free_desc_array(c->arg_descs, c->narg_descs);
    c->arg_descs = nullptr;
    c->narg_descs = 0;
}

// Bytes per value for types of fixed size. 0 covers types such as SQLT_VCS and SQLT_AFC, whose
// size depends on the column, and any type not listed.
uint32_t db_ExtTypeElemSize(uint32_t ext)
{
    switch (ext) {
    case SQLT_LNG:
    case SQLT_LBI: return 4096;
    case SQLT_DAT: return 7;
    case SQLT_CLOB:
    case SQLT_BLOB:
    case SQLT_TIMESTAMP: return 8;
    default: return 0;
    }
}

// Chooses how to free by ext_type, so that field must not change while a buffer is held; otherwise
// descriptors would be leaked or plain data taken for pointers.
void db_IntermBuffFree(OciColDesc *od)
{
    if (!od->interm_buf) {
        od->interm_count = 0;
        return;
    }
    if (od->ext_type == SQLT_CLOB || od->ext_type == SQLT_BLOB) {
        // With param_flag set, the locators are left alone and just the array of pointers is
        // freed.
        if (!od->param_flag) {
            void **loc = static_cast<void **>(od->interm_buf);
            for (uint32_t i = 0; i < od->interm_count; i++)
                if (loc[i])
                    OCIDescriptorFree(loc[i], OCI_DTYPE_LOB);
        }
    } else if (od->ext_type == SQLT_TIMESTAMP) {
        void **dt = static_cast<void **>(od->interm_buf);
        for (uint32_t i = 0; i < od->interm_count; i++)
            if (dt[i])
                OCIDescriptorFree(dt[i], OCI_DTYPE_TIMESTAMP);
    }
    free(od->interm_buf);
    od->interm_buf = nullptr;
    od->interm_count = 0;
}

// Makes a buffer of rows elements for values that do not go straight into the dataset, and tells
// the caller through out how to define it. The description takes ownership only on success; after
// a failure it holds no buffer.
uint32_t db_IntermBuffAlloc(DB_Curs *c, OciColDesc *od, uint32_t rows, DbIntermOut *out)
{
    db_IntermBuffFree(od);
    out->use_dataset = 0;
    out->buffer = nullptr;
    out->elem_size = 0;
    out->define_mode = OCI_DEFAULT;
    out->define_size = 0;
    size_t elem = 0;
    ub4 dtype = 0;
    switch (od->ext_type) {
    case SQLT_LNG:
    case SQLT_LBI:
        // LONG data has no useful upper size, so it is fetched piecewise through 4096 byte
        // elements. The define size is just a ceiling, chosen to fit the signed size argument of
        // OCIDefineByPos.
        elem = 4096;
        out->define_mode = OCI_DYNAMIC_FETCH;
        out->define_size = 2147483643u;
        break;
    // SQLT_VCS values carry a 2 byte length in front, and 2 bytes are allowed per unit of
    // described size: size 10 gives 22 bytes. SQLT_AFC has no length prefix, so the same size
    // gives 20.
    case SQLT_VCS: elem = 2 + 2 * (size_t)od->size; break;
    case SQLT_DAT: out->use_dataset = 1; return RC_OK;
    case SQLT_AFC: elem = 2 * (size_t)od->size; break;
    case SQLT_CLOB:
    case SQLT_BLOB:
        elem = sizeof(void *);
        dtype = OCI_DTYPE_LOB;
        break;
    case SQLT_TIMESTAMP:
        elem = sizeof(void *);
        dtype = OCI_DTYPE_TIMESTAMP;
        break;
    default:
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_IntermBuffAlloc: No support for external type: %d",
                   od->ext_type);
        return RC_GENERAL_ERROR;
    }
    void *buf = calloc(rows ? rows : 1, elem);
    if (!buf)
        return RC_NO_MEMORY;
    if (dtype) {
        void **d = static_cast<void **>(buf);
        // OCI fetches LOBs and timestamps into descriptors that must exist beforehand, one per
        // row. If one fails, those already made are freed, since nothing else knows of them yet.
        for (uint32_t i = 0; i < rows; i++) {
            if (OCIDescriptorAlloc(c->conn->envhp, &d[i], dtype, 0, nullptr) != OCI_SUCCESS) {
                log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_IntermBuffAlloc: OCIDescriptorAlloc failed.");
                for (uint32_t j = 0; j < i; j++)
                    OCIDescriptorFree(d[j], dtype);
                free(buf);
                return RC_GENERAL_ERROR;
            }
        }
    }
    od->interm_buf = buf;
    od->interm_elem_size = (uint32_t)elem;
    od->interm_count = rows;
    out->buffer = buf;
    out->elem_size = (uint32_t)elem;
    // LONG types set their own size above; for the others the define size is the element size.
    if (!out->define_size)
        out->define_size = (uint32_t)elem;
    return RC_OK;
}

/* ---- describe ---- */

uint32_t DB_DescribeOutput(DB_Curs *c, uint32_t make_cols)
{
    if (!c)
        return RC_NOT_CONNECTED; /* the connection was dropped under the cursor */
    if (c->described)
        return RC_OK;
    CursorRecord *cr = c->cursor;
    ub4 count = 0;
    bool describable = true;
    if (!(c->state & DBCURS_EXECUTED)) {
        sword st =
            OCIStmtExecute(c->conn->svchp, c->stmt, c->err->errhp, c->kind == DBCURS_KIND_SELECT ? 0 : 1, 0,
                           nullptr, nullptr, OCI_DESCRIBE_ONLY);
        if (st != OCI_SUCCESS) {
            db_PostOCI(&cr->errors, c->err, st);
            // The error is posted, then the describe goes on with a count of 0, which clears the
            // old columns instead of leaving them in place.
            describable = false;
        }
    }
    if (describable) {
        sword st = OCIAttrGet(c->stmt, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_PARAM_COUNT, c->err->errhp);
        if (st != OCI_SUCCESS) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_DescribeOutput: OCIAttrGet() failed");
            db_PostOCI(&cr->errors, c->err, st);
            return RC_GENERAL_ERROR;
        }
        // Column counts are kept in 16 bits, so the count is clamped before the casts below.
        if (count > 0xFFFF)
            count = 0xFFFF;
    }
    free(c->defines);
    c->defines = count ? static_cast<OCIDefine **>(s_alloc(count, sizeof(OCIDefine *))) : nullptr;
    c->ndefines = (uint16_t)count;
    if (make_cols) {
        uint32_t rc = DB_ColInfoMake(cr, (uint16_t)count);
        if (rc != RC_OK)
            return rc;
    }
    db_ColDescsFree(c);
    if (count > 0) {
        uint32_t rc = db_ColDescsAlloc(c, (uint16_t)count);
        if (rc != RC_OK) {
            if (make_cols)
                DB_ColInfoFree(cr);
            return rc;
        }
    }
    // db_ColDescsAlloc left the entries marked as spare; this moves them into use before
    // db_GetColDesc fills them.
    c->nres = (uint16_t)count;
    c->nres_spare = 0;
    for (uint32_t i = 1; i <= count; i++) {
        uint32_t rc = db_GetColDesc(c, i);
        if (rc != RC_OK)
            return rc;
    }
    // Reached only when every column succeeded, so after an error a later call starts the describe
    // over.
    c->described = 1;
    return RC_OK;
}

// Reads one column's metadata from OCI into c->res, then derives the cursor record's description
// from it. col counts from 1 and must not exceed nres.
uint32_t db_GetColDesc(DB_Curs *c, uint32_t col)
{
    CursorRecord *cr = c->cursor;
    ConnRecord *conn = c->conn->conn;
    OciColDesc *od = &c->res[col - 1];
    OCIParam *p = nullptr;
    OCIError *eh = c->err->errhp;
    sword st = OCIParamGet(c->stmt, OCI_HTYPE_STMT, eh, reinterpret_cast<void **>(&p), col);
    if (st != OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_GetColDesc: OCIParamGet() failed");
        db_PostOCI(&cr->errors, c->err, st);
        return RC_GENERAL_ERROR;
    }
    OraText *name = nullptr;
    ub4 name_len = 0;
    ub2 type = 0, size = 0;
    sb2 prec = 0;
    sb1 scale = 0;
    ub1 nullable = 0;
    st = OCIAttrGet(p, OCI_DTYPE_PARAM, &name, &name_len, OCI_ATTR_NAME, eh);
    if (st == OCI_SUCCESS) {
        // OCI returns a pointer and a length, not a terminated string. The name is cut to fit and
        // terminated here.
        if (name_len > OCICOL_NAME_MAX)
            name_len = OCICOL_NAME_MAX;
        memcpy(od->name, name ? (const char *)name : "", name ? name_len : 0);
        od->name[name ? name_len : 0] = 0;
        st = OCIAttrGet(p, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, eh);
    }
    // Each read runs only if the ones before it succeeded, so st still holds the first failure
    // when it is posted below.
    if (st == OCI_SUCCESS)
        st = OCIAttrGet(p, OCI_DTYPE_PARAM, &size, nullptr, OCI_ATTR_DATA_SIZE, eh);
    if (st == OCI_SUCCESS)
        st = OCIAttrGet(p, OCI_DTYPE_PARAM, &prec, nullptr, OCI_ATTR_PRECISION, eh);
    if (st == OCI_SUCCESS)
        st = OCIAttrGet(p, OCI_DTYPE_PARAM, &scale, nullptr, OCI_ATTR_SCALE, eh);
    if (st == OCI_SUCCESS)
        st = OCIAttrGet(p, OCI_DTYPE_PARAM, &nullable, nullptr, OCI_ATTR_IS_NULL, eh);
    if (st != OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_GetColDesc: OCIAttrGet() failed");
        db_PostOCI(&cr->errors, c->err, st);
        return RC_GENERAL_ERROR;
    }
    if (conn && conn->utf16_client && od->name[0]) {
        char conv[OCICOL_NAME_MAX + 1];
        if (ORA_ToUnicode(c->conn->envhp, od->name, conv, sizeof conv, nullptr) == -2) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_GetColDesc: OCIAttrGet() failed");
            return RC_GENERAL_ERROR;
        }
        memcpy(od->name, conv, sizeof conv);
    }
    od->ora_type = type;
    // Some expressions are described with size 0. Using 1 keeps buffers sized from this field from
    // being empty.
    od->size = size ? size : 1;
    od->precision = prec;
    od->scale = scale;
    od->nullable = nullable;
    ColumnDesc *cd = DB_ColInfoAt(cr, (uint16_t)col);
    // Without column descriptions in the cursor record there is nothing to map, and the OCI
    // description alone is the result.
    if (!cd)
        return RC_OK;
    return db_ColDescToColInfo(cd, col, od, conn ? conn->jet_switch : 0, conn ? conn->large_numbers : 0,
                               conn ? conn->utf16_client : 0);
}

namespace {

// Keeps the C type and the OCI external type in step. Changing ctype alone would make the define
// deliver a format the reader does not expect.
void set_ctype(ColumnDesc *cd, OciColDesc *od, uint32_t ctype)
{
    cd->ctype = ctype;
    uint32_t interm = 0;
    od->ext_type = db_CTypeToExtType((int32_t)ctype, DB_ORATYPE_ANY, &interm);
    od->interm_flag = interm;
}

void double_form(ColumnDesc *cd, OciColDesc *od)
{
    cd->sql_type = SQL_DOUBLE;
    cd->column_size = 15;
    cd->display_size = 22;
    cd->octet_length = 8;
    set_ctype(cd, od, CT_DOUBLE);
}

// Picks the narrowest type that fits a NUMBER. It starts from DECIMAL as text, with 2 extra
// characters for sign and point, and the branches override that. NUMBER(10,2) without jet stays
// DECIMAL with octet length 12; NUMBER(4) becomes SMALLINT.
void map_number(ColumnDesc *cd, OciColDesc *od, bool jet, bool large, bool is_float)
{
    int p = od->precision;
    cd->sql_type = SQL_DECIMAL;
    cd->octet_length = (uint32_t)(p + 2);
    cd->display_size = cd->octet_length;
    set_ctype(cd, od, CT_VARCHAR16);
    if (od->scale != 0 || is_float) {
        if (jet) {
            double_form(cd, od);
        } else if (is_float) {
            if (p >= 51) {
                // FLOAT precision counts binary digits; 315653 / 2^20 is about 0.30103, the log10
                // of 2. For p = 126 the shift gives 37, so d is 38, the display size 40 and the
                // octet length 41. Precisions below 51 go to a double instead.
                uint32_t d = (uint32_t)((((uint64_t)p * 315653u) >> 20) + 1);
                cd->sql_type = SQL_VARCHAR;
                cd->column_size = d;
                cd->display_size = d + 2;
                cd->octet_length = d + 3;
            } else {
                double_form(cd, od);
            }
        }
        return; /* a scaled NUMBER without the jet switch stays DECIMAL text */
    }
    if (p == 0) {
        // The label has been set from the column name by db_ColDescToColInfo, so a COUNT
        // expression is recognised by its text and returned as an integer although it has no
        // precision.
        if (strncmp(cd->label, "COUNT(", 6) == 0) {
            cd->sql_type = SQL_INTEGER;
            cd->column_size = 10;
            cd->octet_length = 4;
            set_ctype(cd, od, CT_LONG);
        } else if (jet) {
            double_form(cd, od);
        } else {
            cd->column_size = 38;
            cd->display_size = 40;
            cd->octet_length = 41;
        }
    } else if (p <= 2) {
        cd->sql_type = SQL_TINYINT;
        cd->octet_length = 1;
        set_ctype(cd, od, CT_TINYINT);
    } else if (p <= 4) {
        cd->sql_type = SQL_SMALLINT;
        cd->octet_length = 2;
        set_ctype(cd, od, CT_SHORT);
    } else if (p <= 9 || (p == 10 && jet)) {
        cd->sql_type = SQL_INTEGER;
        cd->octet_length = 4;
        set_ctype(cd, od, CT_LONG);
    } else if (p <= 15) {
        if (jet || large)
            double_form(cd, od);
    } else if (p <= 38) {
        if (jet && !large)
            double_form(cd, od);
    }
}

} // namespace

uint32_t db_ColDescToColInfo(ColumnDesc *cd, uint32_t col, OciColDesc *od, uint32_t jet, uint32_t large,
                             uint32_t unicode)
{
    bool w = unicode != 0;
    if (cd->label[0] == '*') {
        if (od->position == 0 || od->direction == 1)
            strcpy(cd->label, "*O");
        else if (od->direction == 0)
            strcpy(cd->label, "*I");
        else
            strcpy(cd->label, "*B");
    } else {
        if (od->name[0])
            snprintf(cd->label, sizeof cd->label, "%.40s", od->name);
        else
            snprintf(cd->label, sizeof cd->label, "EXPR_%u", col);
        free(cd->base_column);
        cd->base_column = s_strdup(od->name[0] ? od->name : cd->label);
    }
    cd->ora_type = (int16_t)od->ora_type;
    cd->column_size = (uint32_t)(uint16_t)od->precision;
    cd->decimal_digits = (uint16_t)od->scale;
    // Two values share this field: nullability in the low four bits and a code in the bits above,
    // which ROWID columns replace further down.
    cd->nullable = (od->nullable == 1 ? 1u : 0u) | (3u << 4);
    cd->octet_length = od->size;
    int32_t ctype = DB_CTYPE_NONE;
    uint16_t def_type = 0;
    uint32_t interm = 0;
    // Gives default C and external types for the Oracle type. map_number may replace them, and the
    // check at the end catches types for which no mapping was found.
    db_OraTypeToCType(unicode, od->ora_type, &ctype, &def_type, &interm);
    cd->ctype = (uint32_t)ctype;
    od->ext_type = def_type;
    od->interm_flag = interm;
    /* scale -127 marks a FLOAT when a precision comes with it; with precision 0 it is an unconstrained
     * NUMBER (a column declared without precision, or a NUMBER expression such as COUNT(*)) */
    bool is_float = od->scale == OCICOL_SCALE_FLOAT && od->precision != 0;
    // is_float must be worked out before this reset, since the marker is lost once the scale is 0.
    if (od->scale == OCICOL_SCALE_FLOAT) {
        od->scale = 0;
        cd->decimal_digits = 0;
    }
    const OraTypeRow *t = db_OraTypeByCode(od->ora_type);
    if (t && t->col_rule == OCR_NUMBER) {
        map_number(cd, od, jet != 0, large != 0, is_float);
    } else if (t) {
        // Table entries are either fixed sizes or a marker meaning that the size OCI described for
        // this column is used.
        auto size_of = [&](int64_t v) { return v == ORATYPE_DESCRIBED_SIZE ? (uint32_t)od->size : (uint32_t)v; };
        cd->sql_type = w ? t->col_wide_type : t->col_sql_type;
        cd->column_size = size_of(t->column_size);
        cd->display_size = size_of(t->display_size);
        cd->octet_length = size_of(t->octet_length);
        cd->decimal_digits = t->decimal_digits;
        if (od->ora_type == SQLT_RDD)
            cd->nullable = (cd->nullable & 0xFu) | (1u << 4);
    }
    if ((int32_t)cd->ctype == DB_CTYPE_NONE || od->ext_type == DB_EXTTYPE_NONE) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "Unsupported database type %d", od->ora_type);
        return RC_GENERAL_ERROR;
    }
    return RC_OK;
}

/* ---- define ---- */

namespace {

// Takes addresses so the same code serves the cursor's fields and a separate DbCellArrays. The
// pointers end up null, so a repeated call is harmless.
void free_cells(uint16_t **lengths, int16_t **inds, uint16_t **rcodes)
{
    free(*lengths);
    free(*inds);
    free(*rcodes);
    *lengths = nullptr;
    *inds = nullptr;
    *rcodes = nullptr;
}

} // namespace

void db_CellArraysFree(DB_Curs *c)
{
    free_cells(&c->lengths, &c->inds, &c->rcodes);
}

bool db_CellArraysAlloc(size_t cells, DbCellArrays *out)
{
    // calloc may return null for zero elements, which would look like running out of memory, so at
    // least one cell is requested.
    out->lengths = static_cast<uint16_t *>(calloc(cells ? cells : 1, sizeof(uint16_t)));
    out->inds = static_cast<int16_t *>(calloc(cells ? cells : 1, sizeof(int16_t)));
    out->rcodes = static_cast<uint16_t *>(calloc(cells ? cells : 1, sizeof(uint16_t)));
    if (out->lengths && out->inds && out->rcodes)
        return true;
    db_CellArraysRelease(out);
    return false;
}

void db_CellArraysRelease(DbCellArrays *a)
{
    free_cells(&a->lengths, &a->inds, &a->rcodes);
}

// Defines the columns that both the dataset and the descriptions have, for row_cap rows. OCI keeps
// the addresses passed here and writes to them during the fetch, so the dataset's columns,
// intermediate buffers and cell arrays must stay in place until fetching is done.
uint32_t db_BindFetchCols(DB_Curs *c, Dataset *ds)
{
    if (!c)
        return RC_NOT_CONNECTED; /* the connection was dropped under the cursor */
    CursorRecord *cr = c->cursor;
    ConnRecord *conn = c->conn->conn;
    uint32_t rows = ds->row_cap;
    uint32_t ncols = ds->ncols;
    if (ncols > c->nres)
        ncols = c->nres;
    size_t cells = (size_t)rows * (ncols ? ncols : 1);
    db_CellArraysFree(c);
    DbCellArrays a;
    if (!db_CellArraysAlloc(cells, &a))
        return RC_NO_MEMORY;
    // OCIDefineByPos stores a handle in the slot of each column, so the array must hold at least
    // ncols of them.
    if (ncols > c->ndefines) {
        free(c->defines);
        c->defines = static_cast<OCIDefine **>(s_alloc(ncols, sizeof(OCIDefine *)));
        c->ndefines = (uint16_t)ncols;
    }
    OCIError *eh = c->err->errhp;
    uint32_t rc = RC_OK;
    for (uint32_t i = 1; i <= ncols && rc == RC_OK; i++) {
        OciColDesc *od = &c->res[i - 1];
        DatasetColumn *col = &ds->cols[i - 1];
        void *value = col->data;
        sb4 size = (sb4)col->elem_size;
        ub4 mode = OCI_DEFAULT;
        // Cells are laid out column after column. With 100 rows, column 3 starts at cell 200 and
        // row r of it (from 0) is cell 200 + r.
        size_t off = (size_t)(i - 1) * rows;
        if (od->interm_flag) {
            DbIntermOut io;
            rc = db_IntermBuffAlloc(c, od, rows, &io);
            if (rc != RC_OK)
                break;
            // When no buffer was made, as for SQLT_DAT, value and size keep pointing at the
            // dataset's column and OCI writes there directly.
            if (io.buffer) {
                value = io.buffer;
                size = (sb4)io.elem_size;
            }
            if (io.define_mode == OCI_DYNAMIC_FETCH) {
                mode = OCI_DYNAMIC_FETCH;
                size = (sb4)io.define_size;
            }
        }
        sword st = OCIDefineByPos(c->stmt, &c->defines[i - 1], eh, i, value, size, od->ext_type, a.inds + off,
                                  a.lengths + off, a.rcodes + off, mode);
        if (st != OCI_SUCCESS) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_BindFetchCols: OCIDefineByPos() failed.");
            db_PostOCI(&cr->errors, c->err, st);
            rc = RC_GENERAL_ERROR;
            break;
        }
        ColumnDesc *cd = DB_ColInfoAt(cr, (uint16_t)i);
        if (conn && conn->utf16_client && cd &&
            (cd->ctype == CT_WCHAR || cd->ctype == CT_LONGWCHAR || cd->ctype == CT_WVARCHAR32)) {
            ub2 csid = OCI_UTF16ID;
            // The character set belongs to the define handle, so it can be set only after
            // OCIDefineByPos has made one. It makes OCI deliver UTF-16 for the wide C types.
            st = OCIAttrSet(c->defines[i - 1], OCI_HTYPE_DEFINE, &csid, 0, OCI_ATTR_CHARSET_ID, eh);
            if (st != OCI_SUCCESS) {
                log_printf(LOGL_ERROR, __FILE__, __LINE__,
                           "db_BindFetchCols: OCIAttrSet(...UCS2ID...) failed.");
                db_PostOCI(&cr->errors, c->err, st);
                rc = RC_GENERAL_ERROR;
                break;
            }
        }
        ub1 form = 0;
        ub2 csid = 0;
        // Read back after any change above, so the description records the character set that is
        // in force for this column.
        st = OCIAttrGet(c->defines[i - 1], OCI_HTYPE_DEFINE, &form, nullptr, OCI_ATTR_CHARSET_FORM, eh);
        if (st == OCI_SUCCESS)
            st = OCIAttrGet(c->defines[i - 1], OCI_HTYPE_DEFINE, &csid, nullptr, OCI_ATTR_CHARSET_ID, eh);
        if (st != OCI_SUCCESS) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_BindFetchCols: OCIAttrGet() failed.");
            db_PostOCI(&cr->errors, c->err, st);
            rc = RC_GENERAL_ERROR;
            break;
        }
        od->charset_form = form;
        od->charset_id = csid;
    }
    if (rc != RC_OK) {
        db_CellArraysRelease(&a);
        return rc;
    }
    // The cursor takes over the arrays only after every column was defined; until then this
    // function owns them and the error path releases them.
    c->lengths = a.lengths;
    c->inds = a.inds;
    c->rcodes = a.rcodes;
    return RC_OK;
}
