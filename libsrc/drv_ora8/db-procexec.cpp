/* db-procexec: binding, execute and REF CURSOR results of stored procedure calls (see db-proc.h).
 *
 * The placeholders of the call block stand in the order of the arguments they feed, after ":retval" or the
 * return placeholder: each is bound at its place in that order. A placeholder that carries a value has a
 * slot: its entries in the cursor's length, indicator and return-code arrays (slot x rows on) and its
 * OciColDesc in the cursor's parameter descriptions. Inputs and input/outputs are bound from the parameter
 * dataset (input/outputs updated in place), outputs into the columns of the output dataset, REF CURSOR
 * arguments as statement handles that the procedure cursor keeps until DB_NextRset hands them out. */
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drv_ora8/db-conn.h"
#include "drv_ora8/db-exec.h"
#include "drv_ora8/db-lobdml.h"
#include "drv_ora8/db-param.h"
#include "drv_ora8/db-proc.h"
#include "drv_ora8/db-types.h"
#include "drv_ora8/o-error.h"
#include "drv_ora8/o-proc.h"
#include "records/records.h"
#include "records/xdr_types.h"
#include "util/dsops.h"
#include "util/log.h"
#include "util/rescode.h"

namespace {

// REF CURSOR arguments carry no value cell: they get a statement handle and a bind position but no
// slot. The column counters and slot_of therefore skip them through this test, except at position
// 0.
bool is_rset_type(uint16_t t)
{
    return t == SQLT_RSET || t == SQLT_CUR;
}

// Cells of these types hold a DatasetLongCell, a buffer pointer with a length, instead of the
// value. A bind must therefore point at the cell's buffer and not at the column data.
bool is_long_cell(uint32_t ctype)
{
    return ctype == CT_LONGCHAR || ctype == CT_LONGBINARY || ctype == CT_LONGWCHAR;
}

// The kinds differ in what they use up in bind_params: a value takes a slot, a bind position and a
// bind handle, a REF CURSOR a position and a handle, an unbound return placeholder its slot alone.
enum ItemKind { ITEM_VALUE, ITEM_RSET, ITEM_UNBOUND };

/* One placeholder of the call block. */
struct BindItem {
    uint32_t arg_pos; /* the argument it feeds, 0 the return value */
    ItemKind kind;
    int32_t j;        /* the placeholder of the call text, -1 for an added REF CURSOR placeholder */
};

// Description of argument p, or null. Entry 0 counts for a function only, and a position past the
// described arguments gives null, so callers must test the result before reading a type from it.
const OciColDesc *arg_of(const DB_Curs *c, uint32_t p)
{
    if (p == 0 && !c->return_function)
        return nullptr;
    return p < c->narg_descs ? &c->arg_descs[p] : nullptr;
}

/* The direction of placeholder j: 0 input, 1 output, 2 input/output. */
uint32_t direction_of(const DB_Curs *c, int32_t j)
{
    // j indexes the placeholders of the call text, so the -1 of an added REF CURSOR item must not
    // come here. The return placeholder is an output whatever its description says, and an
    // argument without a description counts as input.
    uint32_t p = c->placeholder_pos[j];
    if (p == 0)
        return OCI_TYPEPARAM_OUT;
    const OciColDesc *a = arg_of(c, p);
    return a ? a->direction : OCI_TYPEPARAM_IN;
}

/* The placeholders of the block in the order they stand. */
std::vector<BindItem> bind_items(const DB_Curs *c)
{
    std::vector<BindItem> items;
    const CursorRecord *cr = c->cursor;
    // REF CURSOR arguments the text leaves out go in first, out of order, and the sort below moves
    // them into place. With argument 2 added and placeholder_pos {1, 3}, the list starts as 2, 1,
    // 3 and ends as 1, 2, 3.
    if (!c->all_args) {
        // Starts at 1 because entry 0 is the return value, which is no argument of the call. An
        // argument described without a position takes its index instead.
        for (uint16_t a = 1; a < c->narg_descs; a++)
            if (is_rset_type(c->arg_descs[a].ora_type))
                items.push_back(BindItem{c->arg_descs[a].position ? c->arg_descs[a].position : a, ITEM_RSET, -1});
    }
    for (int32_t j = 0; j < c->placeholders; j++) {
        uint32_t p = c->placeholder_pos[j];
        const OciColDesc *a = arg_of(c, p);
        ItemKind k = ITEM_VALUE;
        // With this state bit the return placeholder gets no bind, but it stays in the list so
        // that bind_params can mark its slot as null.
        if (p == 0 && (cr->state & CURS_PROC_DESC_20))
            k = ITEM_UNBOUND;
        else if (a && is_rset_type(a->ora_type))
            k = ITEM_RSET;
        items.push_back(BindItem{p, k, j});
    }
    /* stable: the return placeholder first, then by argument */
    for (size_t i = 1; i < items.size(); i++)
        for (size_t k = i; k > 0 && items[k - 1].arg_pos > items[k].arg_pos; k--)
            std::swap(items[k - 1], items[k]);
    return items;
}

/* The slot of placeholder j: its place among the placeholders that carry a value. */
int32_t slot_of(const DB_Curs *c, int32_t j)
{
    // Slots follow the order of the call text, not the bind order. For a value, a REF CURSOR and a
    // value, the two values get slots 0 and 1. A placeholder at position 0 counts as a slot
    // whatever its type.
    int32_t s = 0;
    for (int32_t i = 0; i < j; i++) {
        const OciColDesc *a = arg_of(c, c->placeholder_pos[i]);
        if (!(a && is_rset_type(a->ora_type) && c->placeholder_pos[i] != 0))
            s++;
    }
    return s;
}

// Null when the client described no parameters or fewer than j + 1, so each caller needs a
// fallback or an error for that case.
const ParamDesc *client_desc(const CursorRecord *cr, int32_t j)
{
    return cr->app_params && j < (int32_t)cr->napp_params ? &cr->app_params[j] : nullptr;
}

/* Room for the results of the input/output parameters in their parameter dataset columns. */
uint32_t set_inout_sizes(DB_Curs *c)
{
    // Input/output values come back into the buffer they were sent from, so the column must have
    // room for the result and not just for the input. This has to run before bind_params, which
    // takes the buffer addresses and sizes.
    CursorRecord *cr = c->cursor;
    uint32_t m = 0;
    for (int32_t j = 0; j < c->placeholders; j++) {
        uint32_t dir = direction_of(c, j);
        const OciColDesc *a = arg_of(c, c->placeholder_pos[j]);
        // Outputs, the return value and REF CURSORs have no column in the parameter dataset, so
        // they leave m where it is. bind_params counts its column by the same rule, and the two
        // must stay in step.
        if (c->placeholder_pos[j] == 0 || dir == OCI_TYPEPARAM_OUT || (a && is_rset_type(a->ora_type)))
            continue;
        if (dir == OCI_TYPEPARAM_INOUT && a) {
            // Zero means that the column keeps its width, as it does for numbers and dates.
            uint32_t size = 0;
            switch (a->ora_type) {
            case SQLT_CHR:
            case SQLT_AFC: size = DBPROC_INOUT_MAX; break;
            case SQLT_LNG:
            case SQLT_BIN:
            case SQLT_LBI: {
                const ParamDesc *pd = client_desc(cr, j);
                // A declared size of 200 gives 200, no declared size gives 32760, and 100000 is
                // cut to 32760.
                size = pd && pd->column_size ? pd->column_size : (uint32_t)DBPROC_INOUT_MAX;
                /* the client's declared size is not an allocation it may choose beyond one value's limit */
                if (size > DBPROC_INOUT_MAX)
                    size = DBPROC_INOUT_MAX;
                break;
            }
            default: break;
            }
            if (size) {
                uint32_t rc = Dataset_WidenColumn(cr->params, m, size, true);
                if (rc != RC_OK)
                    return rc;
                // bind_params reads this length again as the room of a long input/output cell.
                if (j < cr->nparams)
                    cr->param_descs[j].octet_length = size;
            }
        }
        m++;
    }
    return RC_OK;
}

/* The column descriptions of the output dataset: one per output and input/output parameter. 0, 15, 16. */
uint32_t out_col_info(DB_Curs *c, uint16_t k, ColumnDesc **out)
{
    CursorRecord *cr = c->cursor;
    ConnRecord *conn = c->conn->conn;
    *out = nullptr;
    // The form of an output value depends on the type the client asks for, so a call with outputs
    // cannot go on without the client's descriptions.
    if (!cr->app_params || cr->napp_params == 0) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "The call has output parameters without their descriptions");
        ErrList_PostText(&cr->errors, RC_GENERAL_ERROR, "Output parameters need their parameter descriptions");
        return RC_GENERAL_ERROR;
    }
    // On success the array passes to the caller, who frees it with the same count k. Each error
    // path below frees it here and leaves *out null.
    ColumnDesc *cols = coldesc_New(k);
    if (!cols)
        return RC_NO_MEMORY;
    uint16_t i = 0;
    // The bound on i keeps the writes inside the k entries even if the placeholders hold more
    // outputs than the request counted.
    for (int32_t j = 0; j < c->placeholders && i < k; j++) {
        uint32_t p = c->placeholder_pos[j];
        const OciColDesc *a = arg_of(c, p);
        // Columns are handed out in placeholder order to whatever is not a plain input or a REF
        // CURSOR argument. bind_params finds an output's column by repeating this count.
        if ((a && is_rset_type(a->ora_type) && p != 0) || direction_of(c, j) == OCI_TYPEPARAM_IN)
            continue;
        const ParamDesc *pd = client_desc(cr, j);
        if (!pd) {
            coldesc_Free(cols, k);
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "The call has output parameters without their descriptions");
            ErrList_PostText(&cr->errors, RC_GENERAL_ERROR, "Output parameters need their parameter descriptions");
            return RC_GENERAL_ERROR;
        }
        ColumnDesc *cd = &cols[i++];
        const ColumnDesc *desc = j < cr->nparams ? &cr->param_descs[j] : nullptr;
        // A NUMBER declared without precision is described with zeros throughout, which says
        // nothing about the range of its values.
        bool unconstrained = a && a->ora_type == SQLT_NUM && a->precision == 0 && a->scale == 0 && a->size == 0;
        uint16_t ext = db_CTypeToExtType((int32_t)pd->ctype, DB_ORATYPE_ANY, nullptr);
        if (unconstrained && (ext == SQLT_INT || ext == SQLT_UIN || ext == SQLT_BFLOAT ||
                              ext == SQLT_BDOUBLE)) {
            /* the client's own type and size decide the form of a NUMBER without precision */
            OciColDesc od{};
            // A client integer stays a NUMBER of 22 bytes with the client's precision and scale, a
            // float becomes a 4-byte and a double an 8-byte binary type. The made-up description
            // then takes the usual route through db_ColDescToColInfo.
            od.ora_type = ext == SQLT_BFLOAT ? SQLT_IBFLOAT : ext == SQLT_BDOUBLE ? SQLT_IBDOUBLE : SQLT_NUM;
            od.size = od.ora_type == SQLT_NUM ? 22 : (ext == SQLT_BFLOAT ? 4 : 8);
            od.precision = (int16_t)(uint16_t)pd->column_size;
            od.scale = (int8_t)pd->decimal_digits;
            od.direction = OCI_TYPEPARAM_OUT;
            od.position = 1;
            strcpy(cd->label, "*O");
            uint32_t rc = db_ColDescToColInfo(cd, i, &od, conn ? conn->jet_switch : 0,
                                              conn ? conn->large_numbers : 0, conn ? conn->utf16_client : 0);
            if (rc != RC_OK) {
                coldesc_Free(cols, k);
                return rc;
            }
        } else if (desc) {
            // Otherwise the description stored for this placeholder is taken over field by field.
            // If there is none, the entry stays as coldesc_New left it.
            memcpy(cd->label, desc->label, sizeof cd->label);
            cd->ora_type = desc->ora_type;
            cd->sql_type = desc->sql_type;
            cd->ctype = desc->ctype;
            cd->column_size = desc->column_size;
            cd->display_size = desc->display_size;
            cd->octet_length = desc->octet_length;
            cd->decimal_digits = desc->decimal_digits;
            cd->nullable = desc->nullable;
        }
    }
    *out = cols;
    return RC_OK;
}

// For datasets whose struct is itself on the heap: the contents go first, then the struct. Null is
// accepted, so callers need no test, but they must clear their own pointer.
void release_dataset(Dataset *ds)
{
    if (!ds)
        return;
    Dataset_Free(ds);
    free(ds);
}

/* Gives every row of a long column a buffer of size bytes (a value already longer keeps its own). */
uint32_t long_buffers(DatasetColumn *col, uint32_t rows, uint32_t size)
{
    for (uint32_t r = 0; r < rows; r++) {
        DatasetLongCell lc;
        // The cell is copied out and back with memcpy, so its place in the column data need not be
        // aligned for the struct.
        memcpy(&lc, col->data + (size_t)r * col->elem_size, sizeof lc);
        // A cell that already has a buffer is left alone, so the input value of an input/output
        // parameter survives.
        if (lc.buffer)
            continue;
        lc.buffer = calloc(size, 1);
        if (!lc.buffer)
            return RC_NO_MEMORY;
        lc.length = 0;
        memcpy(col->data + (size_t)r * col->elem_size, &lc, sizeof lc);
    }
    return RC_OK;
}

/* The bind of a long cell of row 0 as text or bytes in its own buffer. */
struct LongBind {
    void *value;
    uint32_t size;
    uint16_t ext;
};

// Looks at row 0 alone, which is enough because both callers refuse more than one row for long
// cells. room is the least size to bind; a longer value raises it, so 40000 bytes with room 32760
// bind as 40000.
LongBind long_bind(DatasetColumn *col, uint32_t room, uint16_t *length)
{
    DatasetLongCell lc;
    memcpy(&lc, col->data, sizeof lc);
    // The length of a wide cell counts two-byte characters, while OCI wants bytes: 300 characters
    // give 600.
    uint32_t bytes = col->ctype == CT_LONGWCHAR ? 2 * lc.length : lc.length;
    // The length array has 16-bit entries, so a larger byte count is stored as 65535 instead of
    // wrapping round to a small number.
    if (length)
        *length = (uint16_t)(bytes > 0xFFFF ? 0xFFFF : bytes);
    LongBind b;
    b.value = lc.buffer;
    b.size = bytes > room ? bytes : room;
    b.ext = col->ctype == CT_LONGBINARY ? SQLT_BIN : SQLT_CHR;
    return b;
}

// OCI reads character buffers in the client character set unless the bind handle says otherwise.
// The handle exists once OCIBindByPos has succeeded, so this must come after the bind. Types
// outside the wide range pass through unchanged.
uint32_t set_utf16(DB_Curs *c, OCIBind *b, uint32_t ctype)
{
    if (ctype < CT_WCHAR || ctype > CT_WVARCHAR32)
        return RC_OK;
    ub2 csid = OCI_UTF16ID;
    sword st = OCIAttrSet(b, OCI_HTYPE_BIND, &csid, 0, OCI_ATTR_CHARSET_ID, c->err->errhp);
    if (st != OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_BindProcParam: OCIAttrSet() failed");
        db_PostOCI(&c->cursor->errors, c->err, st);
        return RC_GENERAL_ERROR;
    }
    return RC_OK;
}

/* A REF CURSOR placeholder: a statement handle of the procedure cursor's next slot, bound at position. */
uint32_t bind_rset(DB_Curs *c, uint32_t rows, uint16_t r, ub4 position, uint16_t bind_slot)
{
    CursorRecord *cr = c->cursor;
    // A REF CURSOR argument has one statement handle for the whole execute, so there would be no
    // place for the cursors of further rows.
    if (rows > 1) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__,
                   "Array binding with stored procedures is not supported, when there is a REF CURSOR parameter.");
        ErrList_PostText(&cr->errors, RC_NOT_CAPABLE,
                         "Array binding with stored procedures is not supported, when there is a REF CURSOR "
                         "parameter.");
        return RC_NOT_CAPABLE;
    }
    if (r >= c->nrsets)
        return RC_GENERAL_ERROR;
    OCIStmt *h = nullptr;
    sword st = OCIHandleAlloc(c->conn->envhp, reinterpret_cast<void **>(&h), OCI_HTYPE_STMT, 0, nullptr);
    if (st != OCI_SUCCESS || !h) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_BindProcParam_BindParam_RsetParam: OCIHandleAlloc() failed");
        db_PostOCI(&cr->errors, c->conn->err, st);
        return RC_GENERAL_ERROR; /* the slot stays empty */
    }
    // Stored before the bind, so that DB_RsetFree finds and frees the handle even when the bind
    // fails.
    c->rsets[r] = h;
    // OCI is given the address of the array entry, not the handle itself, so the rsets array must
    // stay in place until the execute is over.
    st = OCIBindByPos(c->stmt, &c->binds[bind_slot], c->err->errhp, position, &c->rsets[r], 0, SQLT_RSET, nullptr,
                      nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    if (st != OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_BindProcParam_BindParam_RsetParam: OCIBindByPos()() failed");
        db_PostOCI(&cr->errors, c->err, st);
        return RC_GENERAL_ERROR;
    }
    return RC_OK;
}

/* The hidden target of ":retval", sized for the return value's type. */
uint32_t bind_retval(DB_Curs *c, uint32_t rows)
{
    // A function called without the return form still returns a value, and the block needs
    // somewhere to put it. The value is bound as text whatever its type, and DB_ProcExecute drops
    // it unread.
    CursorRecord *cr = c->cursor;
    const OciColDesc *a = c->narg_descs ? &c->arg_descs[0] : nullptr;
    // Types not listed below get 4000 bytes. The largest choice, 32760, still fits the 16-bit
    // lengths filled in further down.
    uint32_t size = 4000;
    switch (a ? a->ora_type : SQLT_CHR) {
    case SQLT_NUM: size = 48; break;
    case SQLT_DAT:
    case SQLT_TIMESTAMP: size = 64; break;
    case SQLT_CHR:
    case SQLT_AFC:
    case SQLT_LNG:
    case SQLT_BIN:
    case SQLT_LBI:
    case SQLT_CLOB:
    case SQLT_BLOB: size = DBPROC_INOUT_MAX; break;
    default: break;
    }
    // What an earlier bind left is released first, because the cursor keeps these buffers from one
    // bind to the next.
    release_dataset(c->retval_ds);
    c->retval_ds = nullptr;
    free(c->retval_lengths);
    free(c->retval_rcodes);
    c->retval_lengths = static_cast<uint16_t *>(calloc(rows, sizeof(uint16_t)));
    c->retval_rcodes = static_cast<uint16_t *>(calloc(rows, sizeof(uint16_t)));
    Dataset *ds = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    if (!c->retval_lengths || !c->retval_rcodes || !ds || Dataset_Init(ds, 1) != RC_OK) {
        release_dataset(ds);
        return RC_NO_MEMORY;
    }
    ds->cols[0].ctype = CT_CHAR;
    ds->cols[0].elem_size = size;
    ds->ncols = 1;
    if (Dataset_AllocRows(ds, rows) != RC_OK) {
        release_dataset(ds);
        return RC_NO_MEMORY;
    }
    // The cursor takes the dataset over before the bind, since the bound memory must live until
    // the execute. If the bind fails, the next bind or execute releases it.
    c->retval_ds = ds;
    // Each length starts as the full capacity of its cell.
    for (uint32_t r = 0; r < rows; r++)
        c->retval_lengths[r] = (uint16_t)size;
    c->retval_bind = nullptr;
    sword st = OCIBindByName(c->stmt, &c->retval_bind, c->err->errhp, (const OraText *)":retval", -1,
                             ds->cols[0].data, (sb4)size, SQLT_CHR, ds->cols[0].ind, c->retval_lengths,
                             c->retval_rcodes, 0, nullptr, OCI_DEFAULT);
    if (st != OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_BindProcParam: OCIBindByName() failed");
        db_PostOCI(&cr->errors, c->err, st);
        return RC_GENERAL_ERROR;
    }
    return RC_OK;
}

/* Binds every placeholder of the block. */
uint32_t bind_params(DB_Curs *c, uint32_t rows)
{
    CursorRecord *cr = c->cursor;
    OCIError *eh = c->err->errhp;
    std::vector<BindItem> items = bind_items(c);
    // With this state bit ":retval" stands first in the block and takes position 1, so the
    // placeholders after it start at 2. It is bound by name at the end.
    ub4 position = (cr->state & CURS_PROC_DESC_40) ? 2 : 1;
    // rset counts the REF CURSOR handles and bind_slot the bind handles. Both run in bind order,
    // unlike the value slots, which follow the call text.
    uint16_t rset = 0, bind_slot = 0;
    for (const BindItem &it : items) {
        if (it.kind == ITEM_UNBOUND) {
            int32_t s = slot_of(c, it.j);
            // No bind means that the database writes nothing here, so an indicator of -1 makes the
            // value null in every row. Neither position nor bind_slot moves on.
            for (uint32_t r = 0; r < rows; r++)
                c->inds[(size_t)s * rows + r] = -1;
            c->param_descs[s].direction = OCI_TYPEPARAM_OUT;
            continue;
        }
        if (it.kind == ITEM_RSET) {
            uint32_t rc = bind_rset(c, rows, rset++, position++, bind_slot++);
            if (rc != RC_OK)
                return rc;
            continue;
        }
        int32_t s = slot_of(c, it.j);
        OciColDesc *od = &c->param_descs[s];
        // Each slot owns a run of rows entries in the shared arrays: with 3 rows, slot 2 uses
        // entries 6 to 8.
        size_t off = (size_t)s * rows;
        uint32_t dir = direction_of(c, it.j);
        void *value = nullptr;
        uint32_t size = 0;
        uint16_t ext = 0;
        uint32_t ctype;
        uint16_t col;
        if (dir == OCI_TYPEPARAM_OUT) {
            /* output column k: the outputs and input/outputs before this one */
            col = 0;
            // For the directions input, input/output, output, the last one gets output column 1,
            // as the input/output before it owns column 0.
            for (int32_t i = 0; i < it.j; i++) {
                const OciColDesc *a = arg_of(c, c->placeholder_pos[i]);
                if (!(a && is_rset_type(a->ora_type) && c->placeholder_pos[i] != 0) &&
                    direction_of(c, i) != OCI_TYPEPARAM_IN)
                    col++;
            }
            DatasetColumn *dc = &cr->output->cols[col];
            ctype = dc->ctype;
            uint32_t interm = 0;
            ext = db_CTypeToExtType((int32_t)ctype, DB_ORATYPE_ANY, &interm);
            od->ext_type = ext;
            od->interm_flag = interm;
            value = dc->data;
            size = dc->elem_size;
            if (is_long_cell(ctype)) {
                if (rows > 1) {
                    log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_BindProcParam: array of long output values");
                    ErrList_PostIndex(&cr->errors, RC_NOT_CAPABLE);
                    return RC_NOT_CAPABLE;
                }
                // A fresh output cell has no buffer yet, so it gets one of the largest size a
                // value may have here.
                uint32_t rc = long_buffers(dc, 1, DBPROC_INOUT_MAX);
                if (rc != RC_OK)
                    return rc;
                LongBind lb = long_bind(dc, DBPROC_INOUT_MAX, nullptr);
                value = lb.value;
                size = lb.size;
                ext = lb.ext;
                od->ext_type = ext;
                od->interm_flag = 0;
                od->long_cell = 1;
            } else if (interm) {
                DbIntermOut io;
                uint32_t rc = db_IntermBuffAlloc(c, od, rows, &io);
                if (rc != RC_OK)
                    return rc;
                // When the dataset cannot take the value directly, OCI writes into the
                // intermediate buffer, and both address and size must change together.
                if (!io.use_dataset) {
                    value = io.buffer;
                    size = io.elem_size;
                }
            }
            // For an output the length entry starts as the room in the buffer, held to what 16
            // bits can express.
            for (uint32_t r = 0; r < rows; r++)
                c->lengths[off + r] = (uint16_t)(size > 0xFFFF ? 0xFFFF : size);
        } else {
            /* the parameter dataset's column m: the inputs and input/outputs before this one */
            col = 0;
            // Counted apart from the output columns: for input, input/output, output, the
            // input/output is parameter column 1 but output column 0.
            for (int32_t i = 0; i < it.j; i++) {
                const OciColDesc *a = arg_of(c, c->placeholder_pos[i]);
                if (c->placeholder_pos[i] != 0 && !(a && is_rset_type(a->ora_type)) &&
                    direction_of(c, i) != OCI_TYPEPARAM_OUT)
                    col++;
            }
            // Guards against a client that sent fewer parameter columns than the call has inputs.
            if (!cr->params || col >= cr->params->ncols)
                return RC_WRONG_PARAMETER_COUNT;
            DatasetColumn *dc = &cr->params->cols[col];
            ctype = dc->ctype;
            // Fills this slot's lengths and indicators along with the address, size and type to
            // bind. The long-cell branch below replaces some of them.
            uint32_t rc = db_ParamDetail(c, col, &size, &ext, c->lengths + off, c->inds + off, &value, od);
            if (rc != RC_OK)
                return rc;
            if (dir == OCI_TYPEPARAM_INOUT && is_long_cell(ctype)) {
                if (rows > 1) {
                    log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_BindProcParam: array of long output values");
                    ErrList_PostIndex(&cr->errors, RC_NOT_CAPABLE);
                    return RC_NOT_CAPABLE;
                }
                uint32_t room = it.j < cr->nparams ? cr->param_descs[it.j].octet_length : 0;
                // The buffer gets at least one byte, so that a null or empty input still has an
                // address to bind.
                if ((rc = long_buffers(dc, 1, room ? room : 1)) != RC_OK)
                    return rc;
                // The bind goes straight to the cell's buffer, so an intermediate buffer set up
                // for this parameter is no longer needed.
                db_IntermBuffFree(od);
                LongBind lb = long_bind(dc, room, &c->lengths[off]);
                value = lb.value;
                size = lb.size;
                ext = lb.ext;
                od->ext_type = ext;
                od->long_cell = 1;
                // A null input must not carry a length left from the cell.
                if (c->inds[off] != 0)
                    c->lengths[off] = 0;
            }
            /* only a date-time read back through its descriptor needs converting after the call */
            od->interm_flag = dir == OCI_TYPEPARAM_INOUT && ctype == CT_TIMESTAMP ? od->interm_flag : 0;
        }
        // long_lengths uses direction and column after the execute to find the dataset cell that
        // belongs to this slot.
        od->direction = dir;
        od->ds_col = col;
        // OCI keeps the bind handle's address, so it has to be an entry of the cursor's array and
        // not a local variable.
        OCIBind **bp = &c->binds[bind_slot++];
        *bp = nullptr;
        sword st = OCIBindByPos(c->stmt, bp, eh, position++, value, (sb4)size, ext, c->inds + off, c->lengths + off,
                                c->rcodes + off, 0, nullptr, OCI_DEFAULT);
        if (st != OCI_SUCCESS) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, dir == OCI_TYPEPARAM_OUT
                                                           ? "DB_BindProcParam: OCIBindByPos()(output) failed"
                                                           : "DB_BindProcParam: OCIBindByPos()(input) failed");
            db_PostOCI(&cr->errors, c->err, st);
            return RC_GENERAL_ERROR;
        }
        uint32_t rc = set_utf16(c, *bp, ctype);
        if (rc != RC_OK)
            return rc;
    }
    if (cr->state & CURS_PROC_DESC_40)
        return bind_retval(c, rows);
    return RC_OK;
}

/* After the execute: the lengths of the long cells the call wrote. */
void long_lengths(DB_Curs *c, uint32_t rows)
{
    // OCI reports the size of a result in the length array and knows nothing of the cell, which
    // still holds its old length. Without this step readers would see an output as empty and an
    // input/output with its input length.
    CursorRecord *cr = c->cursor;
    for (uint16_t s = 0; s < c->nparam_descs; s++) {
        OciColDesc *od = &c->param_descs[s];
        if (!od->long_cell)
            continue;
        // An input/output value was written back into the parameter dataset, a pure output into
        // the output dataset.
        Dataset *ds = od->direction == OCI_TYPEPARAM_OUT ? cr->output : cr->params;
        if (!ds || od->ds_col >= ds->ncols)
            continue;
        DatasetColumn *col = &ds->cols[od->ds_col];
        DatasetLongCell lc;
        memcpy(&lc, col->data, sizeof lc);
        size_t off = (size_t)s * rows;
        // A null result counts as length 0. For wide cells the byte count is halved again, so 600
        // bytes become 300 characters.
        uint32_t bytes = c->inds[off] == -1 ? 0 : c->lengths[off];
        lc.length = col->ctype == CT_LONGWCHAR ? bytes / 2 : bytes;
        memcpy(col->data, &lc, sizeof lc);
    }
}

} // namespace

uint32_t DB_ProcBind(DB_Curs *c)
{
    if (!c)
        return RC_NOT_CONNECTED;
    CursorRecord *cr = c->cursor;
    Request &rq = cr->request;
    // The number of value slots: inputs, outputs and input/outputs as the request counts them. REF
    // CURSOR arguments are counted separately in nrset_args.
    uint32_t n = (uint32_t)rq.params + rq.select_items + rq.inout_params;
    // Frees results of the previous execute that were not handed out, before their array is
    // replaced below.
    DB_RsetFree(c);
    // A call without parameter rows still runs once, so the arrays are laid out for at least one
    // row. DB_ProcExecute arrives at the same number, which the slot offsets depend on.
    uint32_t rows = cr->params && cr->params->nrows > 0 ? cr->params->nrows : 1;
    if (c->nrset_args) {
        c->rsets = static_cast<OCIStmt **>(calloc(c->nrset_args, sizeof(OCIStmt *)));
        if (!c->rsets)
            return RC_NO_MEMORY;
        c->nrsets = c->nrset_args;
    }
    // If the text leaves out the REF CURSOR arguments, they need bind handles beyond its own
    // placeholders. Two placeholders and one added cursor make 3.
    uint32_t nbinds = (uint32_t)c->placeholders + (c->all_args ? 0u : c->nrset_args);
    free(c->binds);
    c->binds = static_cast<OCIBind **>(calloc(nbinds + 1, sizeof(OCIBind *)));
    c->nbinds = c->binds ? (uint16_t)nbinds : 0;
    if (!c->binds)
        return RC_NO_MEMORY;
    db_CellArraysFree(c);
    DbCellArrays a;
    // One entry per slot and row, so 4 slots with 3 rows take 12. A call without value slots still
    // gets one entry per row.
    if (!db_CellArraysAlloc((size_t)rows * (n ? n : 1), &a))
        return RC_NO_MEMORY;
    c->lengths = a.lengths;
    c->inds = a.inds;
    c->rcodes = a.rcodes;
    uint32_t rc = RC_OK;
    if (rq.inout_params)
        rc = set_inout_sizes(c);
    db_BindColDescsFree(c);
    if (rc == RC_OK && n) {
        c->param_descs = static_cast<OciColDesc *>(calloc(n, sizeof(OciColDesc)));
        c->nparam_descs = c->param_descs ? (uint16_t)n : 0;
        if (!c->param_descs)
            rc = RC_NO_MEMORY;
    }
    // Input/outputs count here as well, since their results are returned in the output dataset
    // beside the pure outputs.
    uint16_t k = (uint16_t)(rq.select_items + rq.inout_params);
    if (rc == RC_OK && k) {
        ColumnDesc *cols = nullptr;
        rc = out_col_info(c, k, &cols);
        if (rc == RC_OK) {
            // The previous output dataset is given up once the new descriptions are known to be
            // good.
            release_dataset(cr->output);
            cr->output = nullptr;
            Dataset *ds = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
            rc = ds ? Dataset_FromColDescs(cols, k, rows, ds) : RC_NO_MEMORY;
            if (rc != RC_OK)
                release_dataset(ds);
            else
                cr->output = ds;
            coldesc_Free(cols, k);
        }
    }
    if (rc == RC_OK)
        rc = bind_params(c, rows);
    // The descriptions and bind handles made so far stay with the cursor, and the next bind
    // replaces them.
    if (rc != RC_OK) {
        db_CellArraysFree(c);
        return rc;
    }
    // A second reference, not a second owner: the dataset is released through cr->output.
    c->out_ds = cr->output;
    return RC_OK;
}

uint32_t DB_ProcExecute(DB_Curs *c)
{
    if (!c)
        return RC_NOT_CONNECTED;
    CursorRecord *cr = c->cursor;
    ConnRecord *conn = c->conn->conn;
    Request &rq = cr->request;
    uint32_t rows = cr->params && cr->params->nrows > 1 ? cr->params->nrows : 1;
    // Inside a global transaction the commit belongs to the transaction's coordinator, so
    // autocommit must not take effect there.
    bool autocommit = conn && conn->autocommit && !db_InGlobalTxn(conn);
    // The row count is the iteration count: the block runs once for each parameter row.
    sword st = OCIStmtExecute(c->conn->svchp, c->stmt, c->err->errhp, rows, 0, nullptr, nullptr,
                              autocommit ? OCI_COMMIT_ON_SUCCESS : OCI_DEFAULT);
    // Cleared before cr->output can be released or replaced below, so that out_ds does not point
    // at freed memory.
    c->out_ds = nullptr;
    release_dataset(c->retval_ds);
    c->retval_ds = nullptr;
    // Success with information means that the call ran, so its outputs are processed as usual.
    if (st != OCI_SUCCESS && st != OCI_SUCCESS_WITH_INFO) {
        /* the database's own record tells what failed: a constraint, a raised error, a wrong call */
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_ProcExecute: OCIStmtExecute() failed");
        db_PostOCI(&cr->errors, c->err, st);
        release_dataset(cr->output);
        cr->output = nullptr;
        db_CellArraysFree(c);
        return RC_GENERAL_ERROR;
    }
    ub4 count = 0;
    OCIAttrGet(c->stmt, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_ROW_COUNT, c->err->errhp);
    cr->rows_affected = count;
    c->state |= DBCURS_EXECUTED;
    // Without output values nothing needs the lengths and indicators any more. REF CURSOR results
    // are unaffected, as they wait in rsets.
    if (!(rq.select_items || rq.inout_params)) {
        db_CellArraysFree(c);
        return RC_OK;
    }
    // Must come before the datasets are merged, which would otherwise work with the old cell
    // lengths.
    long_lengths(c, rows);
    // Output values are handed back as a single row, however many parameter rows were executed.
    if (cr->output)
        cr->output->nrows = 1;
    if (rq.inout_params) {
        Dataset *rebuilt = nullptr;
        // The input/output results lie in the parameter dataset, so a new dataset is built from
        // both sources and takes the place of the output one.
        uint32_t rc = ORA_OutParamsDataset(cr, cr->params, cr->output, &rebuilt);
        if (rc != RC_OK) {
            db_CellArraysFree(c);
            return rc;
        }
        release_dataset(cr->output);
        cr->output = rebuilt;
    }
    if (!cr->output)
        return RC_OK;
    /* the indicators are those of the first row of each slot */
    return DB_PostProcess(c, cr->output, 1);
}

uint32_t DB_RsetCount(DB_Curs *c)
{
    // Empty entries are handles already handed out or not allocated. A count taken after one of
    // two results was fetched is therefore 1.
    uint16_t n = 0;
    for (uint16_t i = 0; i < c->nrsets; i++)
        if (c->rsets[i])
            n++;
    c->next_rset = 0;
    return n;
}

uint32_t DB_NextRset(DB_Curs *results, DB_Curs *proc)
{
    // Steps over empty entries, so starting again from 0 after DB_RsetCount does not return a
    // result twice.
    while (proc->next_rset < proc->nrsets && !proc->rsets[proc->next_rset])
        proc->next_rset++;
    if (proc->next_rset >= proc->nrsets)
        return RC_NO_MORE_RESULTS;
    // Binds belong to the statement they were made for, so they go before that statement does.
    DB_Curs_FreeBinds(results);
    if (results->stmt) {
        // A handle from the statement cache has to be given back with OCIStmtRelease, while one
        // from OCIHandleAlloc is freed directly.
        if (results->caching)
            OCIStmtRelease(results->stmt, results->err->errhp, nullptr, 0, OCI_DEFAULT);
        else
            OCIHandleFree(results->stmt, OCI_HTYPE_STMT);
    }
    results->stmt = proc->rsets[proc->next_rset];
    // The handle now belongs to the result cursor. Emptying the entry keeps DB_RsetFree from
    // freeing it a second time.
    proc->rsets[proc->next_rset] = nullptr;
    proc->next_rset++;
    /* a handle of its own, not one of the statement cache */
    results->caching = 0;
    // The procedure has already opened this cursor, so it is marked as an executed query and needs
    // no execute of its own.
    results->kind = DBCURS_KIND_SELECT;
    results->state |= DBCURS_EXECUTED;
    // Drops the previous result's description, whose columns may differ. If the describe fails,
    // this result still counts as handed out.
    results->described = 0;
    return DB_DescribeOutput(results, 1);
}

// Handles that moved to a result cursor are null here and stay open. Calling it twice does no
// harm, because the count is zero and the array pointer null after the first call.
uint32_t DB_RsetFree(DB_Curs *c)
{
    for (uint16_t i = 0; i < c->nrsets; i++)
        if (c->rsets[i])
            OCIHandleFree(c->rsets[i], OCI_HTYPE_STMT);
    free(c->rsets);
    c->rsets = nullptr;
    c->nrsets = 0;
    c->next_rset = 0;
    return RC_OK;
}
