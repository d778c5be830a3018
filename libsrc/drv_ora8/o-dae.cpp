/* o-dae: values sent after the execute: the pieces of a dataset, their merge into it, and the ParamData
 * and PutData operations with the positioned-operation set-up (see o-dae.h). */
#include "drv_ora8/o-dae.h"

#include <cstdlib>
#include <cstring>

#include "drv_ora8/o-chunk.h"
#include "drv_ora8/o-exec.h"
#include "drv_ora8/o-param.h"
#include "records/errlist.h"
#include "util/handle.h"
#include "util/log.h"
#include "util/rescode.h"

namespace {

enum : uint32_t {
    DAE_NONE = 0,
    DAE_PARAMS = 1,      /* collecting parameter values */
    DAE_POSITIONED = 2,  /* collecting positioned-operation values */
    DAE_PARAMS_LAST = 4, /* the last parameter value was named */
    DAE_POS_LAST = 5,    /* the last positioned-operation value was named */
};

CursorRecord *dae_cursor(uint32_t handle)
{
    return static_cast<CursorRecord *>(HT_Lookup(&CursorMap, handle));
}

/* Text and binary forms, whose values may come in several pieces; every other C type has a fixed size. */
bool dae_variable(uint32_t ctype)
{
    return ctype == CT_CHAR || (ctype >= CT_BINARY && ctype <= CT_WVARCHAR32);
}

bool dae_wide(uint32_t ctype)
{
    return ctype >= CT_WCHAR && ctype <= CT_WVARCHAR32;
}

/* Bytes of the count in front of the value of a counted form; 0 for the other forms. */
uint32_t dae_header(uint32_t ctype)
{
    switch (ctype) {
    case CT_VARCHAR8:
    case CT_VARBINARY8: return 1;
    case CT_VARCHAR16:
    case CT_VARBINARY16: return 2;
    case CT_VARCHAR32:
    case CT_VARBINARY32:
    case CT_WVARCHAR32: return 4;
    default: return 0;
    }
}

/* The largest count the header of a counted form holds. */
uint64_t dae_header_max(uint32_t ctype)
{
    switch (dae_header(ctype)) {
    case 1: return 0xFFu;
    case 2: return 0xFFFFu;
    default: return 0xFFFFFFFFu;
    }
}

/* The families of forms whose pieces are the same raw bytes: narrow text, wide text (UTF-16), binary. */
int dae_family(uint32_t ctype)
{
    switch (ctype) {
    case CT_CHAR: case CT_LONGCHAR: case CT_STRING: case CT_VARCHAR8: case CT_VARCHAR16: case CT_VARCHAR32:
        return 1;
    case CT_WCHAR: case CT_WSTRING: case CT_LONGWCHAR: case CT_WVARCHAR32:
        return 2;
    case CT_BINARY: case CT_LONGBINARY: case CT_VARBINARY8: case CT_VARBINARY16: case CT_VARBINARY32:
        return 3;
    default:
        return 0;
    }
}

/* Pieces fit a column of their own C type, binary pieces any column, and text pieces a text column of the
 * same width in another form: a client's text parameter travels in the long-text form, while it sends its
 * pieces in the type it bound. */
bool dae_fits(uint32_t piece_ctype, uint32_t col_ctype)
{
    if (piece_ctype == 0 || piece_ctype == col_ctype || piece_ctype == CT_BINARY)
        return true;
    int f = dae_family(piece_ctype);
    return f != 0 && f != 3 && f == dae_family(col_ctype);
}

uint8_t *dae_cell(const DatasetColumn *col, uint32_t row)
{
    return col->data + (size_t)row * col->elem_size;
}

bool dae_column_pending(const DatasetColumn *col, uint32_t rows)
{
    for (uint32_t r = 0; col->ind && r < rows; r++) {
        if (col->ind[r] == IND_DATA_AT_EXEC)
            return true;
    }
    return false;
}

uint32_t dae_read_count(const uint8_t *cell, uint32_t header)
{
    uint8_t b8;
    uint16_t b16;
    uint32_t b32;
    switch (header) {
    case 1: memcpy(&b8, cell, 1); return b8;
    case 2: memcpy(&b16, cell, 2); return b16;
    default: memcpy(&b32, cell, 4); return b32;
    }
}

void dae_write_count(uint8_t *cell, uint32_t header, uint32_t n)
{
    uint8_t b8 = (uint8_t)n;
    uint16_t b16 = (uint16_t)n;
    switch (header) {
    case 1: memcpy(cell, &b8, 1); break;
    case 2: memcpy(cell, &b16, 2); break;
    default: memcpy(cell, &n, 4); break;
    }
}

/* Length of the text of a fixed or terminated cell: up to its first NUL within the cell. */
uint32_t dae_text_len(const uint8_t *cell, uint32_t size)
{
    const void *nul = memchr(cell, 0, size);
    return nul ? (uint32_t)(static_cast<const uint8_t *>(nul) - cell) : size;
}

uint32_t dae_wide_len(const uint8_t *cell, uint32_t units)
{
    for (uint32_t i = 0; i < units; i++) {
        uint16_t u;
        memcpy(&u, cell + 2 * (size_t)i, 2);
        if (u == 0)
            return i;
    }
    return units;
}

/* The parameter or positioned pieces the current state collects into, and their column count. */
DaePieces *dae_current_pieces(CursorRecord *cr, uint32_t *ncols)
{
    switch (cr->dae_state) {
    case DAE_PARAMS:
    case DAE_PARAMS_LAST:
        *ncols = cr->dae_param_piece_cols;
        return cr->dae_param_pieces;
    case DAE_POSITIONED:
    case DAE_POS_LAST:
        *ncols = cr->dae_pos_piece_cols;
        return cr->dae_pos_pieces;
    default:
        *ncols = 0;
        return nullptr;
    }
}

void dae_report(const CursorRecord *cr, uint32_t *column, uint32_t *row)
{
    if (column)
        *column = (uint32_t)cr->dae_col;
    if (row)
        *row = (uint32_t)cr->dae_row;
}

/* The next pending cell after the current one into found; false when none is left. */
bool dae_search_next(CursorRecord *cr, const Dataset *ds)
{
    int32_t r, c;
    uint32_t found = DAE_NextPending(ds, cr->dae_row, cr->dae_col, &r, &c);
    cr->dae_found_row = (uint32_t)r;
    cr->dae_found_col = (uint32_t)c;
    return found != 0;
}

/* Copies a cell that was not pending into the rebuilt column: pointer forms hand their buffer over. */
void dae_keep_cell(const DatasetColumn *old_col, DatasetColumn *new_col, uint32_t row)
{
    new_col->ind[row] = old_col->ind[row];
    uint8_t *from = dae_cell(old_col, row);
    uint8_t *to = dae_cell(new_col, row);
    if (ctype_HasBuffer(old_col->ctype)) {
        if (old_col->elem_size >= sizeof(DatasetLongCell)) {
            memcpy(to, from, sizeof(DatasetLongCell));
            memset(from, 0, sizeof(DatasetLongCell));
        }
        return;
    }
    uint32_t n = old_col->elem_size < new_col->elem_size ? old_col->elem_size : new_col->elem_size;
    memcpy(to, from, n);
}

/* Writes a pending cell's collected value into the rebuilt column. 0 or 15. */
uint32_t dae_fill_cell(DatasetColumn *col, DaePieces *pieces, uint32_t row)
{
    col->ind[row] = pieces->indicators[row];
    if (col->ind[row] != IND_VALUE)
        return RC_OK;
    uint8_t *cell = dae_cell(col, row);
    uint32_t n = pieces->lengths[row];
    if (ctype_HasBuffer(col->ctype)) {
        /* the collected buffer becomes the cell's own */
        DatasetLongCell lc = {col->ctype == CT_LONGWCHAR ? n / 2 : n, pieces->values[row]};
        memcpy(cell, &lc, sizeof lc);
        pieces->values[row] = nullptr;
        pieces->lengths[row] = 0;
        pieces->caps[row] = 0;
        return RC_OK;
    }
    uint32_t header = dae_header(col->ctype);
    if (header != 0) {
        uint32_t count = col->ctype == CT_WVARCHAR32 ? n / 2 : n;
        if (count > dae_header_max(col->ctype)) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "DAEDatasetColReplace: value too long for its C type.");
            return RC_GENERAL_ERROR;
        }
        dae_write_count(cell, header, count);
    }
    uint32_t room = col->elem_size - header;
    if (n > room)
        n = room;
    if (n > 0)
        memcpy(cell + header, pieces->values[row], n);
    return RC_OK;
}

} // namespace

uint32_t DAE_MaxValueBytes()
{
    /* the one bound on a value of the driver, also that of the long values read in chunks */
    return ChunkBuf_ValueMax == 0 || ChunkBuf_ValueMax > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)ChunkBuf_ValueMax;
}

uint32_t DAE_AllocBuffers(uint32_t cols, uint32_t rows, DaePieces **out)
{
    *out = nullptr;
    DaePieces *p = static_cast<DaePieces *>(calloc(cols == 0 ? 1 : cols, sizeof(DaePieces)));
    if (!p)
        return RC_NO_MEMORY;
    size_t n = rows == 0 ? 1 : rows;
    for (uint32_t c = 0; c < cols; c++) {
        p[c].rows = rows;
        p[c].values = static_cast<uint8_t **>(calloc(n, sizeof(uint8_t *)));
        p[c].lengths = static_cast<uint32_t *>(calloc(n, sizeof(uint32_t)));
        p[c].caps = static_cast<uint32_t *>(calloc(n, sizeof(uint32_t)));
        p[c].indicators = static_cast<uint16_t *>(calloc(n, sizeof(uint16_t)));
        p[c].started = static_cast<uint8_t *>(calloc(n, 1));
        if (!p[c].values || !p[c].lengths || !p[c].caps || !p[c].indicators || !p[c].started) {
            DAE_FreeBuffers(p, c + 1);
            return RC_NO_MEMORY;
        }
    }
    *out = p;
    return RC_OK;
}

void DAE_FreeRow(DaePieces *pieces, uint32_t row)
{
    if (!pieces || row >= pieces->rows || !pieces->values)
        return;
    free(pieces->values[row]);
    pieces->values[row] = nullptr;
    pieces->lengths[row] = 0;
    pieces->caps[row] = 0;
}

void DAE_FreeBuffers(DaePieces *pieces, uint32_t cols)
{
    if (!pieces)
        return;
    for (uint32_t c = 0; c < cols; c++) {
        for (uint32_t r = 0; pieces[c].values && r < pieces[c].rows; r++)
            free(pieces[c].values[r]);
        free(pieces[c].values);
        free(pieces[c].lengths);
        free(pieces[c].caps);
        free(pieces[c].indicators);
        free(pieces[c].started);
    }
    free(pieces);
}

uint32_t DAE_AppendPiece(DaePieces *pieces, uint32_t row, uint32_t ctype, uint16_t indicator, const void *data,
                         uint32_t length)
{
    if (!pieces || row >= pieces->rows)
        return RC_GENERAL_ERROR;
    if (length > 0 && !data)
        return RC_BAD_ARGUMENT;
    /* one C type per column: the merge reads every row's bytes as the first piece's form */
    if (pieces->ctype != 0 && ctype != pieces->ctype)
        return RC_GENERAL_ERROR;
    pieces->ctype = ctype;
    if (indicator == IND_NULL) {
        DAE_FreeRow(pieces, row);
        pieces->indicators[row] = IND_NULL;
        pieces->started[row] = 1;
        return RC_OK;
    }
    if (!pieces->started[row]) {
        DAE_FreeRow(pieces, row);
        pieces->started[row] = 1;
    }
    /* whatever the client gave, a delivered value is a value: an indicator that means "pending" or "read
     * apart" must not end up in the dataset that is bound */
    pieces->indicators[row] = IND_VALUE;
    uint64_t total = (uint64_t)pieces->lengths[row] + length;
    if (total > DAE_MaxValueBytes()) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "value sent at execution longer than %u bytes",
                   (unsigned)DAE_MaxValueBytes());
        return RC_NO_MEMORY;
    }
    if (length == 0)
        return RC_OK;
    if (total > pieces->caps[row]) {
        /* grow geometrically, so that many small pieces cost linear time */
        uint64_t cap = pieces->caps[row] < 64 ? 64 : pieces->caps[row];
        while (cap < total)
            cap *= 2;
        if (cap > DAE_MaxValueBytes())
            cap = DAE_MaxValueBytes();
        uint8_t *grown = static_cast<uint8_t *>(realloc(pieces->values[row], (size_t)cap));
        if (!grown)
            return RC_NO_MEMORY;
        pieces->values[row] = grown;
        pieces->caps[row] = (uint32_t)cap;
    }
    memcpy(pieces->values[row] + pieces->lengths[row], data, length);
    pieces->lengths[row] = (uint32_t)total;
    return RC_OK;
}

uint32_t DAE_ValueLength(const DatasetColumn *col, const DaePieces *pieces, uint32_t row, bool text_rule)
{
    uint16_t ind = col->ind[row];
    if (ind == IND_NULL)
        return 0;
    if (ind == IND_DATA_AT_EXEC) {
        if (pieces->indicators[row] != IND_VALUE)
            return 0;
        return dae_wide(col->ctype) ? pieces->lengths[row] / 2 : pieces->lengths[row];
    }
    const uint8_t *cell = dae_cell(col, row);
    uint32_t size = col->elem_size;
    switch (col->ctype) {
    case CT_CHAR: return text_rule ? dae_text_len(cell, size) : size;
    case CT_BINARY: return size;
    case CT_STRING: return dae_text_len(cell, size);
    case CT_LONGCHAR:
    case CT_LONGBINARY:
    case CT_LONGWCHAR: return size >= 4 ? dae_read_count(cell, 4) : 0;
    case CT_WCHAR: return text_rule ? dae_wide_len(cell, size / 2) : size / 2;
    case CT_WSTRING: return dae_wide_len(cell, size / 2);
    default: break;
    }
    uint32_t header = dae_header(col->ctype);
    if (header == 0 || size < header)
        return 0;
    /* a count from the client is believed only as far as the cell holds */
    uint32_t n = dae_read_count(cell, header);
    uint32_t room = (size - header) / (col->ctype == CT_WVARCHAR32 ? 2 : 1);
    return n < room ? n : room;
}

uint32_t DAE_MaxLength(const DatasetColumn *col, const DaePieces *pieces, uint32_t rows)
{
    if (!dae_variable(col->ctype))
        return col->elem_size;
    uint32_t longest = 0;
    for (uint32_t r = 0; r < rows; r++) {
        uint32_t n = DAE_ValueLength(col, pieces, r, rows > 1);
        if (n > longest)
            longest = n;
    }
    return longest;
}

uint32_t DAEDatasetColReplace(DatasetColumn *col, DaePieces *pieces, uint32_t rows)
{
    uint32_t size = Dataset_CTypeSize(col->ctype, DAE_MaxLength(col, pieces, rows));
    if (size != DATASET_BAD_SIZE && col->ctype == CT_CHAR)
        size++;
    /* every row gets room for the longest value: bounded, so that many rows of one long value cannot make
     * the column take what the agent has */
    if (size == DATASET_BAD_SIZE || (uint64_t)size * rows > 4ull * DAE_MaxValueBytes())
        return RC_NO_MEMORY;
    DatasetColumn fresh = {col->ctype, size, nullptr, nullptr};
    uint32_t rc = Dataset_ColAlloc(&fresh, rows);
    if (rc != RC_OK)
        return rc;
    for (uint32_t r = 0; r < rows && rc == RC_OK; r++) {
        if (col->ind[r] == IND_DATA_AT_EXEC)
            rc = dae_fill_cell(&fresh, pieces, r);
        else
            dae_keep_cell(col, &fresh, r);
    }
    if (rc != RC_OK) {
        /* cells already handed over stay with the fresh column and go with it */
        Dataset_ColFree(&fresh, rows);
        return rc;
    }
    Dataset_ColFree(col, rows);
    *col = fresh;
    return RC_OK;
}

uint32_t DAEDatasetMerge(CursorRecord *, Dataset *ds, DaePieces *pieces)
{
    if (!ds || !pieces)
        return RC_GENERAL_ERROR;
    uint32_t rows = ds->nrows;
    for (uint16_t c = 0; c < ds->ncols; c++) {
        DatasetColumn *col = &ds->cols[c];
        DaePieces *p = &pieces[c];
        if (!dae_column_pending(col, rows))
            continue;
        if (p->rows < rows)
            return RC_GENERAL_ERROR;
        if (!dae_fits(p->ctype, col->ctype)) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "DAEDatasetMerge: Type mismatch.");
            return RC_GENERAL_ERROR;
        }
        if (dae_variable(col->ctype)) {
            uint32_t rc = DAEDatasetColReplace(col, p, rows);
            if (rc != RC_OK)
                return rc;
            continue;
        }
        for (uint32_t r = 0; r < rows; r++) {
            if (col->ind[r] != IND_DATA_AT_EXEC)
                continue;
            col->ind[r] = p->indicators[r];
            if (col->ind[r] != IND_VALUE)
                continue;
            uint8_t *cell = dae_cell(col, r);
            uint32_t n = p->lengths[r] < col->elem_size ? p->lengths[r] : col->elem_size;
            memset(cell, 0, col->elem_size);
            if (n > 0)
                memcpy(cell, p->values[r], n);
        }
    }
    return RC_OK;
}

void DAE_FreeCursorPieces(CursorRecord *cr)
{
    DAE_FreeBuffers(cr->dae_param_pieces, cr->dae_param_piece_cols);
    cr->dae_param_pieces = nullptr;
    cr->dae_param_piece_cols = 0;
    cr->dae_rows = 0;
    DAE_FreeBuffers(cr->dae_pos_pieces, cr->dae_pos_piece_cols);
    cr->dae_pos_pieces = nullptr;
    cr->dae_pos_piece_cols = 0;
}

uint32_t ORA_SetPosDAE(uint32_t cursor)
{
    CursorRecord *cr = dae_cursor(cursor);
    if (!cr)
        return RC_BAD_ARGUMENT;
    DAE_FreeBuffers(cr->dae_pos_pieces, cr->dae_pos_piece_cols);
    cr->dae_pos_pieces = nullptr;
    cr->dae_pos_piece_cols = 0;
    if (cr->dae_state == DAE_POSITIONED || cr->dae_state == DAE_POS_LAST)
        cr->dae_state = DAE_NONE; /* the values of an earlier SetPos are not waited for any more */
    Dataset *values = cr->scs.setpos_values;
    if ((cr->scs.setpos_op != 2 && cr->scs.setpos_op != 4) || !values)
        return RC_OK;
    cr->dae_row = -1;
    cr->dae_col = -1;
    int32_t r, c;
    if (!DAE_NextPending(values, -1, -1, &r, &c))
        return RC_OK;
    uint32_t rc = DAE_AllocBuffers(values->ncols, values->nrows, &cr->dae_pos_pieces);
    if (rc != RC_OK)
        return rc;
    cr->dae_pos_piece_cols = values->ncols;
    cr->dae_found_row = (uint32_t)r;
    cr->dae_found_col = (uint32_t)c;
    cr->dae_state = DAE_POSITIONED;
    return RC_NEEDS_DATA_AT_EXEC;
}

uint32_t ORA_ParamData(uint32_t cursor, uint32_t *column, uint32_t *row, uint16_t **statuses,
                       uint32_t *status_count)
{
    CursorRecord *cr = dae_cursor(cursor);
    if (!cr)
        return RC_BAD_ARGUMENT;
    if (statuses)
        *statuses = nullptr;
    if (status_count)
        *status_count = 0;
    cr->dae_row = (int32_t)cr->dae_found_row;
    cr->dae_col = (int32_t)cr->dae_found_col;
    cr->dae_piece_calls = 0;
    uint32_t rc = RC_OK;
    switch (cr->dae_state) {
    case DAE_NONE:
        return RC_SEQUENCE_ERROR;
    case DAE_PARAMS:
        if (!dae_search_next(cr, cr->params))
            cr->dae_state = DAE_PARAMS_LAST;
        rc = RC_NEEDS_DATA_AT_EXEC;
        break;
    case DAE_POSITIONED:
        if (!dae_search_next(cr, cr->scs.setpos_values))
            cr->dae_state = DAE_POS_LAST;
        rc = RC_NEEDS_DATA_AT_EXEC;
        break;
    case DAE_PARAMS_LAST:
        /* parameters set again since the execute no longer match the pieces */
        if (!cr->params || cr->params->ncols != cr->dae_param_piece_cols)
            rc = RC_SEQUENCE_ERROR;
        else
            rc = DAEDatasetMerge(cr, cr->params, cr->dae_param_pieces);
        /* the values that came late get the empty-text blanks the others got before the execute */
        if (rc == RC_OK && cr->conn && cr->conn->empty_string)
            rc = ORA_BlankEmptyTexts(cr->params);
        if (rc == RC_OK) {
            cr->dae_state = DAE_NONE;
            DAE_FreeCursorPieces(cr);
            rc = ORA_ExecuteInternal(cr);
        }
        break;
    case DAE_POS_LAST:
        if (!cr->scs.setpos_values || cr->scs.setpos_values->ncols != cr->dae_pos_piece_cols)
            rc = RC_SEQUENCE_ERROR;
        else
            rc = DAEDatasetMerge(cr, cr->scs.setpos_values, cr->dae_pos_pieces);
        if (rc == RC_OK) {
            cr->dae_state = DAE_NONE;
            DAE_FreeCursorPieces(cr);
            if (SCS_SetPosExec != nullptr) {
                uint32_t count = 0;
                rc = SCS_SetPosExec(&cr->scs, statuses, &count);
                if (status_count)
                    *status_count = count;
            } else {
                rc = RC_NOT_CAPABLE;
            }
        }
        break;
    default:
        break;
    }
    dae_report(cr, column, row);
    return rc;
}

uint32_t ORA_PutData(uint32_t cursor, uint32_t ctype, int16_t indicator, const void *data, uint32_t length)
{
    CursorRecord *cr = dae_cursor(cursor);
    if (!cr)
        return RC_BAD_ARGUMENT;
    cr->dae_piece_calls++;
    if (cr->dae_piece_calls > 1 && !dae_variable(ctype)) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "ORA_PutData: Called more than once for a fixed length type.");
        return RC_SEQUENCE_ERROR;
    }
    if (cr->dae_state == DAE_NONE)
        return RC_SEQUENCE_ERROR;
    uint32_t ncols = 0;
    DaePieces *pieces = dae_current_pieces(cr, &ncols);
    if (!pieces)
        return RC_OK;
    /* only the cell ParamData named takes a value: before the first ParamData there is none */
    if (cr->dae_row < 0 || cr->dae_col < 0 || (uint32_t)cr->dae_col >= ncols ||
        (uint32_t)cr->dae_row >= pieces[cr->dae_col].rows)
        return RC_SEQUENCE_ERROR;
    return DAE_AppendPiece(&pieces[cr->dae_col], (uint32_t)cr->dae_row, ctype, (uint16_t)indicator, data,
                           length);
}
