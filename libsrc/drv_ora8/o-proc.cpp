/* o-proc: procedure calls of the driver front and the long-type predicates. */
#include "drv_ora8/o-proc.h"

#include <cstdlib>
#include <cstring>

#include "drv_ora8/db-conn.h"
#include "drv_ora8/db-curs.h"
#include "drv_ora8/db-proc.h"
#include "drv_ora8/o-conn.h"
#include "util/log.h"
#include "util/rescode.h"

namespace {

// Cells of these types hold a DatasetLongCell that points to a separate buffer, so copying the
// cell alone would share that buffer.
bool ora_long_cell(uint32_t ctype)
{
    return ctype == CT_LONGCHAR || ctype == CT_LONGBINARY || ctype == CT_LONGWCHAR;
}

/* Column dst gets the C type, element size and values of src for rows rows (long cells copied). */
uint32_t ora_copy_column(DatasetColumn *dst, const DatasetColumn *src, uint32_t rows, uint32_t cap)
{
    dst->ctype = src->ctype;
    dst->elem_size = src->elem_size;
    uint32_t rc = Dataset_ColAlloc(dst, cap);
    if (rc != RC_OK)
        return rc;
    for (uint32_t r = 0; r < rows; r++) {
        dst->ind[r] = src->ind ? src->ind[r] : (uint16_t)IND_NULL;
        const uint8_t *from = src->data + (size_t)r * src->elem_size;
        uint8_t *to = dst->data + (size_t)r * dst->elem_size;
        if (!ora_long_cell(src->ctype)) {
            memcpy(to, from, src->elem_size);
            continue;
        }
        DatasetLongCell lc;
        memcpy(&lc, from, sizeof lc);
        // Wide lengths count two-byte characters: length 5 means 10 bytes.
        size_t bytes = src->ctype == CT_LONGWCHAR ? 2 * (size_t)lc.length : lc.length;
        DatasetLongCell copy{lc.length, nullptr};
        if (lc.buffer) {
            // malloc(0) may return null, which would be mistaken for lack of memory, so an empty
            // value gets one byte.
            copy.buffer = malloc(bytes ? bytes : 1);
            if (!copy.buffer)
                return RC_NO_MEMORY;
            memcpy(copy.buffer, lc.buffer, bytes);
        }
        memcpy(to, &copy, sizeof copy);
    }
    return RC_OK;
}

bool ora_rset_desc(const ColumnDesc &d)
{
    return d.ora_type == SQLT_RSET || d.ora_type == SQLT_CUR;
}

} // namespace

uint32_t ORA_ProcDescribe(CursorRecord *cr)
{
    uint32_t rc = DB_ProcDescribe(cr->db, cr->request.params);
    if (rc == RC_OK)
        cr->state |= CURS_DESCRIBED;
    return rc;
}

// Checks the column count and binds the values; the call itself runs later, in DB_ProcExecute.
// Both request counts share one dataset, so params 2 and inout_params 1 need exactly 3 columns,
// while a sum of 0 accepts a null dataset.
uint32_t ORA_ProcExecute(CursorRecord *cr)
{
    uint32_t n = (uint32_t)cr->request.params + cr->request.inout_params;
    if (n != 0 && (!cr->params || cr->params->ncols != n)) {
        log_printf(LOGL_WARNING, __FILE__, __LINE__, "execute without prior parameters set");
        ErrList_PostIndex(&cr->errors, RC_WRONG_PARAMETER_COUNT);
        return RC_WRONG_PARAMETER_COUNT;
    }
    return DB_ProcBind(cr->db);
}

uint32_t ORA_OutParamsDataset(CursorRecord *cr, Dataset *params, Dataset *outputs, Dataset **out)
{
    *out = nullptr;
    uint16_t k = (uint16_t)(cr->request.select_items + cr->request.inout_params);
    Dataset *ds = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    if (!ds || Dataset_Init(ds, k) != RC_OK) {
        free(ds);
        return RC_NO_MEMORY;
    }
    ds->ncols = k;
    ds->row_cap = outputs ? outputs->row_cap : 1;
    ds->nrows = outputs ? outputs->nrows : 1;
    uint16_t i = 0, m = 0;
    for (uint16_t j = 0; j < cr->nparams && i < k; j++) {
        const ColumnDesc &d = cr->param_descs[j];
        if (ora_rset_desc(d) && d.label[1] != 'I' && d.label[1] != 'B')
            continue;
        if (d.label[1] == 'O') {
            if (outputs && i < outputs->ncols) {
                ds->cols[i] = outputs->cols[i]; /* the output dataset gives up its storage */
                // Emptied so that the storage has one owner and is not freed with both datasets.
                outputs->cols[i] = DatasetColumn{};
            }
            i++;
        } else if (d.label[1] == 'B') {
            uint32_t rc = params && m < params->ncols
                              ? ora_copy_column(&ds->cols[i], &params->cols[m],
                                                ds->nrows < params->nrows ? ds->nrows : params->nrows,
                                                ds->row_cap)
                              : RC_GENERAL_ERROR;
            if (rc != RC_OK) {
                Dataset_Free(ds);
                free(ds);
                return rc;
            }
            i++;
            m++;
        } else {
            m++;
        }
    }
    *out = ds;
    return RC_OK;
}

// Prepares, binds where there is something to bind, begins a transaction if needed and executes.
// Without result sets the caller is told to expect output values; otherwise the cursor is moved on
// to the first result set. A step that fails returns its code and the later ones do not run.
uint32_t ORA_ProcRun(CursorRecord *cr)
{
    ConnRecord *conn = cr->conn;
    DB_Curs *db = cr->db;
    if (!conn || !db)
        return RC_NOT_CONNECTED;
    cr->state &= (uint16_t) ~(CURS_PROC_200 | CURS_PROC_RAN | CURS_PROC_800);
    cr->state |= CURS_PROC_RAN;
    uint32_t rc = DB_ProcPrepare(db);
    if (rc != RC_OK)
        return rc;
    if ((cr->request.flags & REQ_F_PARAMS) || db->nrset_args || (cr->state & CURS_PROC_DESC_40)) {
        rc = ORA_ProcExecute(cr);
        if (rc != RC_OK) {
            DB_Curs_FreeBinds(db);
            return rc;
        }
    }
    // With manual commit outside a global transaction, the local transaction has to be open before
    // the call does its work.
    if (!db_InGlobalTxn(conn) && !conn->autocommit) {
        rc = ORA_TxnControl(conn, TXN_BEGIN);
        if (rc != RC_OK)
            return rc;
    }
    rc = DB_ProcExecute(db);
    if (rc != RC_OK)
        return rc;
    /* a fetch of 0 rows answers the output values, or an empty dataset when the call has none */
    cr->state |= CURS_EXECUTED | CURS_RESULT_OPEN;
    if (DB_RsetCount(db) == 0)
        return RC_HAS_OUTPUT_PARAMETERS;
    DB_Curs *results = nullptr;
    rc = DB_Curs_New(db->conn, cr, &results);
    if (rc != RC_OK)
        return rc;
    // The cursor that ran the call is kept in result_db, because DB_NextRset takes the result sets
    // from it; cr->db becomes the new cursor that receives them.
    cr->result_db = db;
    cr->db = results;
    rc = DB_NextRset(results, db);
    if (rc != RC_OK)
        return rc;
    // From here the record describes an open result set, so the procedure flags go; on the path
    // without result sets CURS_PROC_RAN stays.
    cr->state &= (uint16_t) ~(CURS_AT_END | CURS_PROC_200 | CURS_PROC_RAN | CURS_PROC_800);
    cr->state |= CURS_RESULT_OPEN | CURS_DESCRIBED | CURS_EXECUTED;
    cr->results_run++;
    return RC_OK;
}

// Whatever ORA_IsLobType accepts is accepted here too; LONG and LONG RAW are long types without
// being LOBs.
uint32_t ORA_IsLongType(uint16_t ora_type)
{
    return ora_type == SQLT_LNG || ora_type == SQLT_LBI || ora_type == SQLT_CLOB || ora_type == SQLT_BLOB;
}

uint32_t ORA_IsLobType(uint16_t ora_type)
{
    return ora_type == SQLT_CLOB || ora_type == SQLT_BLOB;
}
