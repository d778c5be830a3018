/* o-param: the parameter values of a cursor before its execute: data-at-execution cells and the blanks
 * sent in place of empty texts. */
#include "drv_ora8/o-param.h"

#include <cstring>

#include "drv_ora8/o-dae.h"
#include "records/errlist.h"
#include "util/dsops.h"
#include "util/log.h"
#include "util/rescode.h"

namespace {

// A range test, so it depends on the order of the CT_ constants: each code from CT_WCHAR to
// CT_WVARCHAR32 counts as wide text.
bool ora_wide_text(uint32_t ctype)
{
    return ctype >= CT_WCHAR && ctype <= CT_WVARCHAR32;
}

bool ora_narrow_text(uint32_t ctype)
{
    switch (ctype) {
    case CT_CHAR:
    case CT_LONGCHAR:
    case CT_STRING:
    case CT_VARCHAR8:
    case CT_VARCHAR16:
    case CT_VARCHAR32: return true;
    default: return false;
    }
}

/* Bytes a cell needs to hold one blank in its form. */
uint32_t ora_blank_room(uint32_t ctype)
{
    // The terminated forms need the blank and its NUL, 1 + 1 bytes or 2 + 2 when wide. The counted
    // forms need the count and one character, so CT_VARCHAR16 takes 2 + 1 = 3 and CT_WVARCHAR32
    // takes 4 + 2 = 6.
    switch (ctype) {
    case CT_CHAR:
    case CT_STRING:
    case CT_VARCHAR8: return 2;
    case CT_VARCHAR16: return 3;
    case CT_VARCHAR32: return 5;
    case CT_WCHAR:
    case CT_WSTRING: return 4;
    case CT_WVARCHAR32: return 6;
    default: return sizeof(DatasetLongCell);
    }
}

/* One empty value of a text cell made a blank; the column has room for two characters. */
void ora_blank_cell(DatasetColumn *col, uint32_t row)
{
    uint8_t *cell = col->data + (size_t)row * col->elem_size;
    const uint16_t blank = u' ';
    // A cell without that room stays as it is, since the writes below would run past its end.
    if (col->elem_size < ora_blank_room(col->ctype))
        return;
    switch (col->ctype) {
    case CT_CHAR:
    case CT_STRING:
        if (cell[0] == 0) {
            cell[0] = ' ';
            cell[1] = 0;
        }
        break;
    case CT_LONGCHAR:
    case CT_LONGWCHAR: {
        DatasetLongCell lc;
        memcpy(&lc, cell, sizeof lc);
        // A long text keeps its characters outside the cell; without a buffer there is nowhere to
        // put the blank, so the value stays empty.
        if (lc.length != 0 || lc.buffer == nullptr)
            break;
        if (col->ctype == CT_LONGCHAR)
            static_cast<char *>(lc.buffer)[0] = ' ';
        else
            memcpy(lc.buffer, &blank, 2);
        // The length counts characters, not bytes, so it is 1 for the two-byte blank as well.
        lc.length = 1;
        memcpy(cell, &lc, sizeof lc);
        break;
    }
    case CT_VARCHAR8:
        if (cell[0] == 0) {
            cell[0] = 1;
            cell[1] = ' ';
        }
        break;
    case CT_VARCHAR16: {
        uint16_t n;
        memcpy(&n, cell, 2);
        if (n == 0) {
            n = 1;
            memcpy(cell, &n, 2);
            cell[2] = ' ';
        }
        break;
    }
    case CT_VARCHAR32:
    case CT_WVARCHAR32: {
        uint32_t n;
        // The count goes through memcpy because the cell need not be aligned for a four-byte
        // number.
        memcpy(&n, cell, 4);
        if (n == 0) {
            n = 1;
            memcpy(cell, &n, 4);
            if (col->ctype == CT_VARCHAR32)
                cell[4] = ' ';
            else
                memcpy(cell + 4, &blank, 2);
        }
        break;
    }
    case CT_WCHAR:
    case CT_WSTRING: {
        uint16_t first;
        memcpy(&first, cell, 2);
        if (first == 0) {
            memcpy(cell, &blank, 2);
            memset(cell + 2, 0, 2);
        }
        break;
    }
    default: break;
    }
}

} // namespace

uint32_t DAE_NextPending(const Dataset *ds, int32_t start_row, int32_t start_col, int32_t *row, int32_t *col)
{
    *row = -2;
    *col = -2;
    if (!ds || !ds->cols)
        return 0;
    uint32_t r = start_row < 0 ? 0 : (uint32_t)start_row;
    // A negative start row begins at the first cell, whatever start_col says.
    int32_t after = start_row < 0 ? -1 : start_col;
    // Only the first row searched honours start_col: with five columns, a search from row 2,
    // column 3 looks at (2,4) and then at (3,0).
    for (; r < ds->nrows; r++, after = -1) {
        for (int32_t c = after + 1; c < (int32_t)ds->ncols; c++) {
            if (ds->cols[c].ind && ds->cols[c].ind[r] == IND_DATA_AT_EXEC) {
                *row = (int32_t)r;
                *col = c;
                return 1;
            }
        }
    }
    return 0;
}

// Works column by column and ends at the first widening that fails; columns already done keep
// their blanks.
uint32_t ORA_BlankEmptyTexts(Dataset *ds)
{
    for (uint16_t c = 0; c < ds->ncols; c++) {
        uint32_t ctype = ds->cols[c].ctype;
        if (!ora_narrow_text(ctype) && !ora_wide_text(ctype))
            continue;
        /* two characters: the blank and the NUL of the terminated forms; fixed texts end at their first NUL, as
         * they do when bound */
        uint32_t rc = Dataset_WidenColumn(ds, c, ora_wide_text(ctype) ? 4 : 2, true);
        if (rc != RC_OK)
            return rc;
        DatasetColumn *col = &ds->cols[c];
        for (uint32_t r = 0; r < ds->nrows; r++) {
            // Nulls and cells still waiting for their data carry other indicators and are not
            // touched.
            if (col->ind[r] == IND_VALUE)
                ora_blank_cell(col, r);
        }
    }
    return RC_OK;
}

// Clears what the previous execute left, then looks for a pending cell. If there is one, its
// position goes into dae_found_row and dae_found_col and the execute has to wait for the data; the
// blanks for empty texts are reached only when nothing is pending.
uint32_t ORA_ParamsPrepareExec(CursorRecord *cr)
{
    // Freeing the old pieces takes their old column count, so both fields are reset only after
    // this call.
    DAE_FreeBuffers(cr->dae_param_pieces, cr->dae_param_piece_cols);
    cr->dae_param_pieces = nullptr;
    cr->dae_param_piece_cols = 0;
    cr->dae_rows = 0;
    Dataset *ds = cr->params;
    if (!ds)
        return RC_OK;
    cr->dae_row = -1;
    cr->dae_col = -1;
    int32_t row, col;
    if (DAE_NextPending(ds, -1, -1, &row, &col)) {
        /* a scrollable cursor builds its keyset or result from these values before the client could send
         * the missing ones: refused before anything runs */
        if (cr->scs.cursor_type != SCS_CT_FORWARD) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__,
                       "values sent at execution are not taken on a scrollable cursor");
            ErrList_PostIndex(&cr->errors, RC_NOT_CAPABLE);
            return RC_NOT_CAPABLE;
        }
        uint32_t rc = DAE_AllocBuffers(ds->ncols, ds->nrows, &cr->dae_param_pieces);
        if (rc != RC_OK)
            return rc;
        cr->dae_param_piece_cols = ds->ncols;
        cr->dae_rows = ds->nrows;
        cr->dae_found_row = (uint32_t)row;
        cr->dae_found_col = (uint32_t)col;
        cr->dae_state = 1;
        return RC_NEEDS_DATA_AT_EXEC;
    }
    if (cr->conn && cr->conn->empty_string)
        return ORA_BlankEmptyTexts(ds);
    return RC_OK;
}
