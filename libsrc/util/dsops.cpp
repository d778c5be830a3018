/* dsops: row and column operations on datasets.
 *
 * Ownership: the cell of a pointer form (15, 16, 26) owns its buffer whatever its indicator says; a cell's
 * pointer is either empty or owned by exactly that cell. Every operation that copies cells of a pointer form
 * first empties the copied pointers and then gives each cell its own buffer, so that a failure half-way never
 * leaves two cells (or two datasets) sharing one buffer. Operations that allocate new column buffers allocate
 * all of them before changing anything, so that a memory failure leaves the dataset as it was. */
#include "util/dsops.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "util/charset.h"
#include "util/rescode.h"

namespace {

/* ---- allocation, with the test seam ---- */

std::atomic<int> g_allocs_left{-1};

bool alloc_refused()
{
    int left = g_allocs_left.load();
    while (left >= 0) {
        if (left == 0)
            return true;
        if (g_allocs_left.compare_exchange_weak(left, left - 1))
            return false;
    }
    return false;
}

void *ds_malloc(size_t bytes)
{
    return alloc_refused() ? nullptr : std::malloc(bytes);
}

void *ds_calloc(size_t n, size_t size)
{
    return alloc_refused() ? nullptr : std::calloc(n, size);
}

uint32_t ds_col_alloc(DatasetColumn *col, uint32_t n)
{
    if (n > 0 && alloc_refused())
        return RC_NO_MEMORY;
    return Dataset_ColAlloc(col, n);
}

/* A new, empty dataset record with a column array of n records; empty when memory runs out. */
Dataset *ds_new(uint16_t n)
{
    Dataset *ds = static_cast<Dataset *>(ds_calloc(1, sizeof(Dataset)));
    if (ds == nullptr)
        return nullptr;
    if ((n > 0 && alloc_refused()) || Dataset_Init(ds, n) != RC_OK) {
        std::free(ds);
        return nullptr;
    }
    return ds;
}

void ds_release(Dataset *ds)
{
    Dataset_Free(ds);
    std::free(ds);
}

/* ---- cells ---- */

uint8_t *cell_at(const DatasetColumn *col, uint32_t row)
{
    return col->data + static_cast<size_t>(row) * col->elem_size;
}

DatasetLongCell long_get(const DatasetColumn *col, uint32_t row)
{
    DatasetLongCell cell;
    std::memcpy(&cell, cell_at(col, row), sizeof cell);
    return cell;
}

void long_put(DatasetColumn *col, uint32_t row, const DatasetLongCell &cell)
{
    std::memcpy(cell_at(col, row), &cell, sizeof cell);
}

void long_set_buffer(DatasetColumn *col, uint32_t row, void *buffer)
{
    DatasetLongCell cell = long_get(col, row);
    cell.buffer = buffer;
    long_put(col, row, cell);
}

/* Bytes held by a pointer-form cell's buffer: the length, twice it for wide text. */
uint64_t long_bytes(uint32_t ctype, uint32_t length)
{
    return ctype == CT_LONGWCHAR ? 2 * static_cast<uint64_t>(length) : length;
}

/* *copy := a private copy of the cell's buffer; empty for an empty buffer or a length of 0. */
uint32_t long_dup(uint32_t ctype, const DatasetLongCell &cell, void **copy)
{
    *copy = nullptr;
    uint64_t bytes = long_bytes(ctype, cell.length);
    if (cell.buffer == nullptr || bytes == 0)
        return RC_OK;
    void *buf = ds_malloc(static_cast<size_t>(bytes));
    if (buf == nullptr)
        return RC_NO_MEMORY;
    std::memcpy(buf, cell.buffer, static_cast<size_t>(bytes));
    *copy = buf;
    return RC_OK;
}

/* Releases the buffer of one pointer-form cell and empties its pointer. */
void long_release(DatasetColumn *col, uint32_t row)
{
    DatasetLongCell cell = long_get(col, row);
    if (col->block == nullptr) /* a cell in the column's block owns nothing of its own */
        std::free(cell.buffer);
    cell.buffer = nullptr;
    long_put(col, row, cell);
}

/* Empties the pointers of rows [from, to) of a pointer-form column whose cells were copied from another. */
void long_forget(DatasetColumn *col, uint32_t from, uint32_t to)
{
    for (uint32_t r = from; r < to; r++)
        long_set_buffer(col, r, nullptr);
}

/* Gives every cell of rows [0, n) of a pointer-form column, copied byte for byte from src (whose pointers were
 * then emptied with long_forget), its own copy of the source cell's buffer. Without all_cells only cells
 * whose indicator is not IND_NULL get one. */
uint32_t long_dup_rows(DatasetColumn *dst, const DatasetColumn *src, uint32_t n, bool all_cells)
{
    for (uint32_t r = 0; r < n; r++) {
        if (!all_cells && src->ind[r] == IND_NULL)
            continue;
        void *copy;
        if (long_dup(src->ctype, long_get(src, r), &copy) != RC_OK)
            return RC_NO_MEMORY;
        long_set_buffer(dst, r, copy);
    }
    return RC_OK;
}

/* Frees the owned buffers of rows [from, to) of a column (nothing for other forms). */
void release_rows(DatasetColumn *col, uint32_t from, uint32_t to)
{
    if (!ctype_HasBuffer(col->ctype) || col->data == nullptr || col->elem_size < sizeof(DatasetLongCell))
        return;
    for (uint32_t r = from; r < to; r++)
        long_release(col, r);
}

/* ---- checks ---- */

bool columns_match(const DatasetColumn *a, const DatasetColumn *b)
{
    return a->ctype == b->ctype && a->elem_size == b->elem_size;
}

/* The counts and the column array agree: columns within the capacity, rows within the row capacity. */
bool ds_shape_ok(const Dataset *ds)
{
    return ds != nullptr && ds->ncols <= ds->col_cap && ds->nrows <= ds->row_cap &&
           (ds->cols != nullptr || ds->col_cap == 0);
}

/* Every column in use has buffers for the row capacity and pointer-form cells wide enough for a length and
 * a pointer, so its cells can be read and written. */
bool ds_cells_ok(const Dataset *ds)
{
    if (!ds_shape_ok(ds))
        return false;
    for (uint16_t c = 0; c < ds->ncols; c++) {
        const DatasetColumn *col = &ds->cols[c];
        if (ctype_HasBuffer(col->ctype) && col->elem_size < sizeof(DatasetLongCell))
            return false;
        if (ds->row_cap > 0 && (col->data == nullptr || col->ind == nullptr))
            return false;
    }
    return true;
}

/* Releases the buffers of the column records beyond the columns in use (vacated or spare). */
void free_spare_records(Dataset *ds)
{
    for (uint32_t c = ds->ncols; c < ds->col_cap; c++)
        Dataset_ColFree(&ds->cols[c], 0);
}

/* ---- cell values ---- */

/* Length of text up to its first NUL, at most max bytes. */
uint32_t text_len(const uint8_t *text, uint32_t max)
{
    const void *nul = std::memchr(text, 0, max);
    return nul == nullptr ? max : static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - text);
}

/* Characters of wide text up to its first 16-bit NUL, at most max characters. */
uint32_t wide_len(const uint8_t *text, uint32_t max)
{
    for (uint32_t i = 0; i < max; i++) {
        uint16_t unit;
        std::memcpy(&unit, text + 2 * static_cast<size_t>(i), sizeof unit);
        if (unit == 0)
            return i;
    }
    return max;
}

/* The stored length of a counted form (u8, u16 or u32 before the value), bounded by the room in the cell. */
uint32_t counted_len(const uint8_t *cell, uint32_t prefix, uint32_t elem_size, uint32_t unit)
{
    uint32_t len = 0;
    if (prefix == 1) {
        len = cell[0];
    } else if (prefix == 2) {
        uint16_t v;
        std::memcpy(&v, cell, sizeof v);
        len = v;
    } else {
        std::memcpy(&len, cell, sizeof len);
    }
    uint32_t room = elem_size > prefix ? (elem_size - prefix) / unit : 0;
    return len < room ? len : room;
}

void counted_set_len(uint8_t *cell, uint32_t prefix, uint32_t len)
{
    if (prefix == 1) {
        cell[0] = static_cast<uint8_t>(len);
    } else if (prefix == 2) {
        uint16_t v = static_cast<uint16_t>(len);
        std::memcpy(cell, &v, sizeof v);
    } else {
        std::memcpy(cell, &len, sizeof len);
    }
}

/* Width of the length before a counted form's value: 1, 2 or 4; 0 for the other forms. */
uint32_t counted_prefix(uint32_t ctype)
{
    switch (ctype) {
    case CT_VARCHAR8: case CT_VARBINARY8: return 1;
    case CT_VARCHAR16: case CT_VARBINARY16: return 2;
    case CT_VARCHAR32: case CT_VARBINARY32: case CT_WVARCHAR32: return 4;
    default: return 0;
    }
}

/* The bytes of one filled, non-null cell: start and byte count. */
struct CellBytes {
    const uint8_t *bytes;
    uint64_t count;
};

CellBytes cell_value(const DatasetColumn *col, uint32_t row)
{
    const uint8_t *cell = cell_at(col, row);
    uint32_t prefix = counted_prefix(col->ctype);
    switch (col->ctype) {
    case CT_LONGCHAR: case CT_LONGBINARY: case CT_LONGWCHAR: {
        DatasetLongCell lc = long_get(col, row);
        if (lc.buffer == nullptr)
            return {nullptr, 0};
        return {static_cast<const uint8_t *>(lc.buffer), long_bytes(col->ctype, lc.length)};
    }
    case CT_STRING:
        return {cell, text_len(cell, col->elem_size)};
    case CT_WSTRING:
        return {cell, 2 * static_cast<uint64_t>(wide_len(cell, col->elem_size / 2))};
    case CT_WVARCHAR32:
        return {cell + prefix, 2 * static_cast<uint64_t>(counted_len(cell, prefix, col->elem_size, 2))};
    default:
        if (prefix != 0)
            return {cell + prefix, counted_len(cell, prefix, col->elem_size, 1)};
        return {cell, col->elem_size};
    }
}

/* ---- widening ---- */

/* The C type and element size a non-pointer column takes for room for len; false when it has the room. */
bool widened_form(const DatasetColumn *col, uint32_t len, uint32_t *ctype, uint32_t *elem_size)
{
    switch (col->ctype) {
    case CT_CHAR: case CT_BINARY:
        if (len <= col->elem_size)
            return false;
        *ctype = col->ctype == CT_CHAR ? CT_VARCHAR32 : CT_VARBINARY32;
        break;
    case CT_WCHAR:
        /* The counted cell must hold the length and every old character, even for a length that is only
         * a little above the fixed size. */
        *ctype = CT_WVARCHAR32;
        if (Dataset_CTypeSize(CT_WVARCHAR32, len) <= col->elem_size)
            return false;
        if (len < col->elem_size / 2)
            len = col->elem_size / 2;
        break;
    case CT_STRING: case CT_VARCHAR8: case CT_VARCHAR16: case CT_VARCHAR32: case CT_VARBINARY8:
    case CT_VARBINARY16: case CT_VARBINARY32: case CT_WSTRING: case CT_WVARCHAR32:
        *ctype = col->ctype;
        break;
    default:
        return false;
    }
    *elem_size = Dataset_CTypeSize(*ctype, len);
    return *elem_size > col->elem_size;
}

/* Copies one non-null cell of the old column into the new, widened form. */
void widen_cell(const DatasetColumn *old, DatasetColumn *neu, uint32_t row, bool trim)
{
    const uint8_t *src = cell_at(old, row);
    uint8_t *dst = cell_at(neu, row);
    uint32_t len;
    switch (old->ctype) {
    case CT_CHAR:
        len = trim ? text_len(src, old->elem_size) : old->elem_size;
        break;
    case CT_BINARY:
        len = old->elem_size;
        break;
    case CT_WCHAR:
        len = trim ? wide_len(src, old->elem_size / 2) : old->elem_size / 2;
        break;
    default:
        std::memcpy(dst, src, old->elem_size);
        return;
    }
    std::memcpy(dst, &len, sizeof len);
    std::memcpy(dst + sizeof len, src, old->elem_size);
}

uint32_t widen_fixed(Dataset *ds, DatasetColumn *col, uint32_t len, bool trim)
{
    DatasetColumn neu{};
    if (!widened_form(col, len, &neu.ctype, &neu.elem_size))
        return RC_OK;
    if (neu.elem_size == DATASET_BAD_SIZE)
        return RC_GENERAL_ERROR;
    if (ds_col_alloc(&neu, ds->row_cap) != RC_OK)
        return RC_NO_MEMORY;
    if (ds->row_cap > 0)
        std::memcpy(neu.ind, col->ind, static_cast<size_t>(ds->row_cap) * sizeof(uint16_t));
    for (uint32_t r = 0; r < ds->nrows; r++) {
        if (col->ind[r] != IND_NULL)
            widen_cell(col, &neu, r, trim);
    }
    Dataset_ColFree(col, ds->row_cap);
    *col = neu;
    return RC_OK;
}

uint32_t widen_pointer(Dataset *ds, DatasetColumn *col, uint32_t len)
{
    if (Dataset_ColOwnCells(col, ds->row_cap) != RC_OK)
        return RC_NO_MEMORY;
    for (uint32_t r = 0; r < ds->nrows; r++) {
        DatasetLongCell cell = long_get(col, r);
        uint64_t bytes = long_bytes(col->ctype, cell.length);
        if (bytes >= len)
            continue;
        void *buf = ds_calloc(len, 1);
        if (buf == nullptr)
            return RC_NO_MEMORY;
        if (col->ind[r] != IND_NULL && bytes != 0 && cell.buffer != nullptr)
            std::memcpy(buf, cell.buffer, static_cast<size_t>(bytes));
        std::free(cell.buffer);
        cell.buffer = buf;
        long_put(col, r, cell);
    }
    return RC_OK;
}

/* ---- maximum length ---- */

void limit_cell(DatasetColumn *col, uint32_t row, uint32_t max)
{
    uint8_t *cell = cell_at(col, row);
    switch (col->ctype) {
    case CT_STRING:
        cell[max] = 0;
        return;
    case CT_WSTRING:
        std::memset(cell + 2 * static_cast<size_t>(max), 0, 2);
        return;
    case CT_LONGCHAR: case CT_LONGBINARY: case CT_LONGWCHAR: {
        DatasetLongCell lc = long_get(col, row);
        if (lc.length > max) {
            lc.length = max;
            long_put(col, row, lc);
        }
        return;
    }
    default: {
        uint32_t prefix = counted_prefix(col->ctype);
        uint32_t len = counted_len(cell, prefix, 0xFFFFFFFFu, 1);
        if (len > max)
            counted_set_len(cell, prefix, max);
        return;
    }
    }
}

/* Whether the values of the column are examined for cutting to max. */
bool limit_applies(const DatasetColumn *col, uint32_t max)
{
    switch (col->ctype) {
    case CT_STRING:
        return col->elem_size > 0 && col->elem_size - 1 > max;
    case CT_WSTRING:
        return col->elem_size / 2 > 0 && col->elem_size / 2 - 1 > max;
    case CT_LONGCHAR: case CT_LONGBINARY: case CT_LONGWCHAR:
        return true;
    default:
        return counted_prefix(col->ctype) != 0;
    }
}

} // namespace

void dsops_test_fail_allocs(int n)
{
    g_allocs_left.store(n < 0 ? -1 : n);
}

uint32_t Dataset_InsertRow(Dataset *ds, uint32_t index)
{
    if (!ds_cells_ok(ds) || ds->ncols == 0 || ds->nrows >= ds->row_cap || index > ds->nrows)
        return RC_GENERAL_ERROR;
    for (uint16_t c = 0; c < ds->ncols; c++) {
        DatasetColumn *col = &ds->cols[c];
        size_t es = col->elem_size;
        /* The cell just after the last row is overwritten by the shift: it must not keep a buffer. */
        release_rows(col, ds->nrows, ds->nrows + 1);
        std::memmove(cell_at(col, index + 1), cell_at(col, index), (ds->nrows - index) * es);
        std::memmove(col->ind + index + 1, col->ind + index, (ds->nrows - index) * sizeof(uint16_t));
        std::memset(cell_at(col, index), 0, es);
        col->ind[index] = IND_NULL;
    }
    ds->nrows++;
    return RC_OK;
}

uint32_t Dataset_RowsEqual(const Dataset *a, uint32_t row_a, const Dataset *b, uint32_t row_b, int *equal)
{
    if (equal == nullptr || !ds_cells_ok(a) || !ds_cells_ok(b) || a->nrows == 0 || b->nrows == 0 ||
        row_a >= a->nrows || row_b >= b->nrows || a->ncols != b->ncols)
        return RC_GENERAL_ERROR;
    for (uint16_t c = 0; c < a->ncols; c++) {
        if (!columns_match(&a->cols[c], &b->cols[c]))
            return RC_GENERAL_ERROR;
    }
    *equal = 1;
    for (uint16_t c = 0; c < a->ncols; c++) {
        const DatasetColumn *ca = &a->cols[c], *cb = &b->cols[c];
        bool same;
        if (ctype_HasBuffer(ca->ctype)) {
            DatasetLongCell la = long_get(ca, row_a), lb = long_get(cb, row_b);
            uint64_t bytes = long_bytes(ca->ctype, la.length);
            if (la.length != lb.length)
                same = false;
            else if (bytes == 0 || (la.buffer == nullptr && lb.buffer == nullptr))
                same = true;
            else if (la.buffer == nullptr || lb.buffer == nullptr)
                same = false;
            else
                same = std::memcmp(la.buffer, lb.buffer, static_cast<size_t>(bytes)) == 0;
        } else {
            same = std::memcmp(cell_at(ca, row_a), cell_at(cb, row_b), ca->elem_size) == 0;
        }
        if (!same) {
            *equal = 0;
            break;
        }
    }
    return RC_OK;
}

uint32_t Dataset_Clone(Dataset **out, const Dataset *src)
{
    if (out == nullptr || !ds_cells_ok(src))
        return RC_GENERAL_ERROR;
    Dataset *clone = ds_new(src->col_cap);
    if (clone == nullptr)
        return RC_NO_MEMORY;
    if (src->nrows > 0) {
        uint32_t n = src->nrows;
        clone->ncols = src->ncols;
        clone->row_cap = n;
        clone->nrows = n;
        for (uint16_t c = 0; c < src->ncols; c++) {
            const DatasetColumn *from = &src->cols[c];
            DatasetColumn *to = &clone->cols[c];
            to->ctype = from->ctype;
            to->elem_size = from->elem_size;
            if (ds_col_alloc(to, n) != RC_OK) {
                ds_release(clone);
                return RC_NO_MEMORY;
            }
            std::memcpy(to->data, from->data, static_cast<size_t>(n) * from->elem_size);
            std::memcpy(to->ind, from->ind, static_cast<size_t>(n) * sizeof(uint16_t));
            if (ctype_HasBuffer(to->ctype)) {
                long_forget(to, 0, n);
                if (long_dup_rows(to, from, n, true) != RC_OK) {
                    ds_release(clone);
                    return RC_NO_MEMORY;
                }
            }
        }
    }
    *out = clone;
    return RC_OK;
}

uint32_t Dataset_CopyRow(Dataset *dst, Dataset *src, uint32_t dst_row, uint32_t src_row, bool move)
{
    if (!ds_cells_ok(dst) || !ds_cells_ok(src) || dst->ncols != src->ncols || src->nrows == 0 ||
        src_row >= src->nrows)
        return RC_GENERAL_ERROR;
    bool append = dst_row >= dst->nrows;
    if (append && dst_row >= dst->row_cap)
        return RC_GENERAL_ERROR;
    uint32_t target = append ? dst->nrows : dst_row;
    if (dst == src && target == src_row)
        return RC_OK; /* a row copied onto itself is already there */
    for (uint16_t c = 0; c < dst->ncols; c++) {
        if (!columns_match(&dst->cols[c], &src->cols[c]))
            return RC_GENERAL_ERROR;
    }
    for (uint16_t c = 0; c < dst->ncols; c++) {
        DatasetColumn *to = &dst->cols[c];
        DatasetColumn *from = &src->cols[c];
        bool owned = ctype_HasBuffer(to->ctype);
        if (owned)
            long_release(to, target); /* whatever its indicator, the overwritten cell may own a buffer */
        std::memcpy(cell_at(to, target), cell_at(from, src_row), to->elem_size);
        to->ind[target] = from->ind[src_row];
        if (!owned)
            continue;
        if (move) {
            long_set_buffer(from, src_row, nullptr);
            continue;
        }
        long_set_buffer(to, target, nullptr);
        if (from->ind[src_row] == IND_NULL)
            continue;
        void *copy;
        if (long_dup(to->ctype, long_get(from, src_row), &copy) != RC_OK) {
            if (append) {
                /* The row beyond the last is left empty: no value and no buffer in any column. */
                for (uint16_t k = 0; k <= c; k++) {
                    release_rows(&dst->cols[k], target, target + 1);
                    std::memset(cell_at(&dst->cols[k], target), 0, dst->cols[k].elem_size);
                    dst->cols[k].ind[target] = IND_NULL;
                }
            }
            return RC_NO_MEMORY;
        }
        long_set_buffer(to, target, copy);
    }
    if (append)
        dst->nrows++;
    return RC_OK;
}

uint32_t Dataset_Append(Dataset *dst, Dataset *src)
{
    if (!ds_cells_ok(dst) || !ds_cells_ok(src) || dst == src || dst->ncols != src->ncols)
        return RC_GENERAL_ERROR;
    for (uint16_t c = 0; c < dst->ncols; c++) {
        if (!columns_match(&dst->cols[c], &src->cols[c]))
            return RC_GENERAL_ERROR;
    }
    uint32_t add = src->nrows, old = dst->nrows;
    if (add == 0)
        return RC_OK;
    uint64_t total = static_cast<uint64_t>(old) + add;
    if (total > UINT32_MAX)
        return RC_NO_MEMORY;
    uint32_t n = static_cast<uint32_t>(total);

    /* All new columns first, so that a failure leaves the destination as it was. */
    DatasetColumn *neu = static_cast<DatasetColumn *>(ds_calloc(dst->ncols ? dst->ncols : 1, sizeof *neu));
    if (neu == nullptr)
        return RC_NO_MEMORY;
    for (uint16_t c = 0; c < dst->ncols; c++) {
        neu[c].ctype = dst->cols[c].ctype;
        neu[c].elem_size = dst->cols[c].elem_size;
        if (ds_col_alloc(&neu[c], n) != RC_OK) {
            for (uint16_t k = 0; k < c; k++)
                Dataset_ColFree(&neu[k], 0);
            std::free(neu);
            return RC_NO_MEMORY;
        }
    }
    for (uint16_t c = 0; c < dst->ncols; c++) {
        DatasetColumn *col = &dst->cols[c];
        const DatasetColumn *from = &src->cols[c];
        size_t es = col->elem_size;
        /* The destination's filled rows carry their buffers over; rows beyond them are dropped. */
        std::memcpy(neu[c].data, col->data, old * es);
        std::memcpy(neu[c].ind, col->ind, old * sizeof(uint16_t));
        std::memcpy(neu[c].data + old * es, from->data, add * es);
        std::memcpy(neu[c].ind + old, from->ind, add * sizeof(uint16_t));
        release_rows(col, old, dst->row_cap);
        Dataset_ColFree(col, 0);
        if (ctype_HasBuffer(from->ctype))
            long_forget(&src->cols[c], 0, add); /* moved: the buffers now belong to the destination */
        *col = neu[c];
    }
    std::free(neu);
    dst->nrows = n;
    dst->row_cap = n;
    return RC_OK;
}

uint32_t Dataset_PrependColumns(Dataset *dst, Dataset *src)
{
    if (!ds_shape_ok(dst) || !ds_shape_ok(src) || dst == src || dst->cols == nullptr ||
        src->cols == nullptr || dst->nrows != src->nrows)
        return RC_GENERAL_ERROR;
    uint32_t total = static_cast<uint32_t>(dst->ncols) + src->ncols;
    if (total > UINT16_MAX)
        return RC_GENERAL_ERROR;
    DatasetColumn *cols = static_cast<DatasetColumn *>(ds_calloc(total ? total : 1, sizeof *cols));
    if (cols == nullptr)
        return RC_NO_MEMORY;
    /* The two sides may have different row capacities: the result keeps the smaller, which holds every filled
     * row, and the cells beyond it lose their buffers now so that nothing is left unowned. */
    uint32_t cap = dst->row_cap < src->row_cap ? dst->row_cap : src->row_cap;
    if (src->ncols == 0)
        cap = dst->row_cap;
    else if (dst->ncols == 0)
        cap = src->row_cap;
    for (uint16_t c = 0; c < src->ncols; c++) {
        release_rows(&src->cols[c], cap, src->row_cap);
        cols[c] = src->cols[c];
        src->cols[c].data = nullptr;
        src->cols[c].ind = nullptr;
        src->cols[c].block = nullptr;
    }
    for (uint16_t c = 0; c < dst->ncols; c++) {
        release_rows(&dst->cols[c], cap, dst->row_cap);
        cols[src->ncols + c] = dst->cols[c];
    }
    free_spare_records(dst);
    std::free(dst->cols);
    dst->cols = cols;
    dst->ncols = static_cast<uint16_t>(total);
    dst->col_cap = static_cast<uint16_t>(total);
    dst->row_cap = cap;
    return RC_OK;
}

uint32_t Dataset_InitLike(Dataset **out, const Dataset *model, uint32_t n)
{
    if (out == nullptr || !ds_shape_ok(model) || *out == model)
        return RC_GENERAL_ERROR;
    Dataset *ds = *out;
    if (ds != nullptr) {
        Dataset_Free(ds);
        if ((model->ncols > 0 && alloc_refused()) || Dataset_Init(ds, model->ncols) != RC_OK) {
            Dataset_Free(ds);
            return RC_NO_MEMORY;
        }
    } else {
        ds = ds_new(model->ncols);
        if (ds == nullptr)
            return RC_NO_MEMORY;
    }
    for (uint16_t c = 0; c < model->ncols; c++) {
        ds->cols[c].ctype = model->cols[c].ctype;
        ds->cols[c].elem_size = model->cols[c].elem_size;
    }
    ds->ncols = model->ncols;
    uint32_t rc = RC_OK;
    for (uint16_t c = 0; c < ds->ncols && rc == RC_OK; c++)
        rc = ds_col_alloc(&ds->cols[c], n);
    if (rc != RC_OK) {
        if (ds == *out)
            Dataset_Free(ds);
        else
            ds_release(ds);
        return RC_NO_MEMORY;
    }
    ds->row_cap = n;
    *out = ds;
    return RC_OK;
}

uint32_t Dataset_Reverse(Dataset **pds)
{
    if (pds == nullptr || !ds_cells_ok(*pds))
        return RC_GENERAL_ERROR;
    Dataset *old = *pds;
    Dataset *rev = nullptr;
    uint32_t rc = Dataset_InitLike(&rev, old, old->row_cap);
    if (rc != RC_OK)
        return rc;
    for (uint32_t i = 0; i < old->nrows && rc == RC_OK; i++)
        rc = Dataset_CopyRow(rev, old, i, old->nrows - 1 - i, false);
    if (rc != RC_OK) {
        ds_release(rev);
        return rc;
    }
    ds_release(old);
    *pds = rev;
    return RC_OK;
}

uint32_t Dataset_RemoveColumn(Dataset *ds, uint32_t col)
{
    if (!ds_shape_ok(ds) || col >= ds->ncols)
        return RC_GENERAL_ERROR;
    Dataset_ColFree(&ds->cols[col], ds->row_cap);
    std::memmove(&ds->cols[col], &ds->cols[col + 1], (ds->ncols - col - 1) * sizeof(DatasetColumn));
    DatasetColumn *last = &ds->cols[ds->ncols - 1];
    last->data = nullptr;
    last->ind = nullptr;
    last->block = nullptr;
    ds->ncols--;
    return RC_OK;
}

uint32_t Dataset_GetColumnType(const Dataset *ds, uint32_t col, uint32_t *ctype, uint32_t *elem_size)
{
    if (!ds_shape_ok(ds) || ctype == nullptr || elem_size == nullptr || col >= ds->ncols)
        return RC_GENERAL_ERROR;
    *ctype = ds->cols[col].ctype;
    *elem_size = ds->cols[col].elem_size;
    return RC_OK;
}

uint32_t Dataset_InsertColumn(Dataset *ds, uint32_t col, uint32_t ctype, uint32_t elem_size)
{
    if (!ds_shape_ok(ds) || col > ds->ncols || ds->ncols == UINT16_MAX)
        return RC_GENERAL_ERROR;
    uint16_t n = static_cast<uint16_t>(ds->ncols + 1);
    DatasetColumn added{};
    added.ctype = ctype;
    /* The size given is kept for every form. A pointer-form column narrower than its cell can hold no value:
     * every cell operation then refuses the dataset (ds_cells_ok) instead of writing past the column. */
    added.elem_size = elem_size;
    DatasetColumn *cols = static_cast<DatasetColumn *>(ds_calloc(n, sizeof *cols));
    if (cols == nullptr)
        return RC_NO_MEMORY;
    if (ds_col_alloc(&added, ds->row_cap) != RC_OK) {
        std::free(cols);
        return RC_NO_MEMORY;
    }
    for (uint32_t c = 0; c < col; c++)
        cols[c] = ds->cols[c];
    cols[col] = added;
    for (uint32_t c = col; c < ds->ncols; c++)
        cols[c + 1] = ds->cols[c];
    free_spare_records(ds);
    std::free(ds->cols);
    ds->cols = cols;
    ds->ncols = n;
    ds->col_cap = n;
    return RC_OK;
}

uint32_t Dataset_CopyColumn(Dataset *dst, const Dataset *src, uint32_t dst_col, uint32_t src_col)
{
    /* Only the destination's own column is replaced: its other columns may still be without buffers. */
    if (!ds_shape_ok(dst) || !ds_cells_ok(src) || (dst == src && dst_col == src_col) ||
        dst_col >= dst->ncols || src_col >= src->ncols || (dst->nrows != 0 && dst->nrows != src->nrows) ||
        !columns_match(&dst->cols[dst_col], &src->cols[src_col]))
        return RC_GENERAL_ERROR;
    uint32_t n = src->nrows;
    if (n == 0)
        return RC_OK;
    bool rows_change = dst->nrows != n;
    /* A destination that takes the source's row count gets that row capacity: its other columns must then
     * have buffers for it, or none (they are filled later). */
    uint32_t cap = rows_change ? n : dst->row_cap;
    if (rows_change && n > dst->row_cap) {
        for (uint16_t c = 0; c < dst->ncols; c++) {
            if (c != dst_col && dst->cols[c].data != nullptr)
                return RC_GENERAL_ERROR;
        }
    }
    DatasetColumn *to = &dst->cols[dst_col];
    const DatasetColumn *from = &src->cols[src_col];
    DatasetColumn neu{};
    neu.ctype = from->ctype;
    neu.elem_size = from->elem_size;
    if (ds_col_alloc(&neu, cap) != RC_OK)
        return RC_NO_MEMORY;
    std::memcpy(neu.data, from->data, static_cast<size_t>(n) * from->elem_size);
    std::memcpy(neu.ind, from->ind, static_cast<size_t>(n) * sizeof(uint16_t));
    if (ctype_HasBuffer(neu.ctype)) {
        long_forget(&neu, 0, n);
        if (long_dup_rows(&neu, from, n, false) != RC_OK) {
            Dataset_ColFree(&neu, n);
            return RC_NO_MEMORY;
        }
    }
    Dataset_ColFree(to, dst->row_cap);
    *to = neu;
    if (rows_change) {
        /* Columns with buffers beyond the new capacity keep no buffers in their rows there. */
        for (uint16_t c = 0; c < dst->ncols; c++) {
            if (c != dst_col && dst->row_cap > n)
                release_rows(&dst->cols[c], n, dst->row_cap);
        }
        dst->nrows = n;
        dst->row_cap = n;
    }
    return RC_OK;
}

uint32_t Dataset_WidenColumn(Dataset *ds, uint32_t col, uint32_t len, bool trim)
{
    if (!ds_cells_ok(ds) || col >= ds->ncols)
        return RC_GENERAL_ERROR;
    DatasetColumn *c = &ds->cols[col];
    if (ctype_HasBuffer(c->ctype))
        return widen_pointer(ds, c, len);
    return widen_fixed(ds, c, len, trim);
}

uint32_t Dataset_GetCellBytes(const Dataset *ds, uint32_t row, uint32_t col, void *buf, uint32_t *len)
{
    if (!ds_cells_ok(ds) || buf == nullptr || len == nullptr || col >= ds->ncols || row >= ds->nrows)
        return RC_GENERAL_ERROR;
    if (*len == 0)
        return RC_OK;
    const DatasetColumn *c = &ds->cols[col];
    if (c->ind[row] == IND_NULL) {
        *len = 0;
        return RC_OK;
    }
    CellBytes value = cell_value(c, row);
    uint32_t n = value.count < *len ? static_cast<uint32_t>(value.count) : *len;
    if (n > 0)
        std::memcpy(buf, value.bytes, n);
    *len = n;
    return RC_OK;
}

uint32_t Dataset_WideToNarrow(Dataset *ds)
{
    if (!ds_cells_ok(ds))
        return RC_GENERAL_ERROR;
    for (uint16_t c = 0; c < ds->ncols; c++) {
        DatasetColumn *col = &ds->cols[c];
        uint32_t narrow;
        switch (col->ctype) {
        case CT_WCHAR: case CT_WSTRING: narrow = CT_STRING; break;
        case CT_LONGWCHAR: narrow = CT_LONGCHAR; break;
        case CT_WVARCHAR32: narrow = CT_VARCHAR32; break;
        default: continue;
        }
        for (uint32_t r = 0; r < ds->nrows; r++) {
            if (col->ind[r] == IND_NULL)
                continue;
            uint8_t *text = cell_at(col, r);
            uint64_t chars;
            switch (col->ctype) {
            case CT_WCHAR: chars = col->elem_size / 2; break;
            case CT_WSTRING: chars = wide_len(text, col->elem_size / 2); break;
            case CT_WVARCHAR32:
                chars = counted_len(text, 4, col->elem_size, 2);
                text += 4;
                break;
            default: {
                DatasetLongCell lc = long_get(col, r);
                text = static_cast<uint8_t *>(lc.buffer);
                chars = text == nullptr ? 0 : lc.length;
                break;
            }
            }
            /* Character i goes to byte i, behind every unit still to be read: converted in place. */
            for (uint64_t i = 0; i < chars; i++) {
                uint16_t unit[2] = {0, 0};
                std::memcpy(&unit[0], text + 2 * i, sizeof unit[0]);
                wcs_to_ansi_buf(reinterpret_cast<char *>(text + i), unit, 1);
            }
            if ((col->ctype == CT_WCHAR || col->ctype == CT_WSTRING) && chars < col->elem_size)
                text[chars] = 0;
        }
        col->ctype = narrow;
    }
    return RC_OK;
}

uint32_t Dataset_LimitLength(Dataset *ds, uint32_t max)
{
    if (!ds_cells_ok(ds))
        return RC_GENERAL_ERROR;
    for (uint16_t c = 0; c < ds->ncols; c++) {
        DatasetColumn *col = &ds->cols[c];
        uint32_t rc = RC_OK;
        if ((col->ctype == CT_CHAR || col->ctype == CT_BINARY) && col->elem_size > max)
            rc = Dataset_WidenColumn(ds, c, col->elem_size + 1, false);
        else if (col->ctype == CT_WCHAR && col->elem_size / 2 > max)
            rc = Dataset_WidenColumn(ds, c, col->elem_size / 2 + 1, false);
        if (rc != RC_OK)
            return rc;
        if (!limit_applies(col, max))
            continue;
        for (uint32_t r = 0; r < ds->nrows; r++) {
            if (col->ind[r] != IND_NULL)
                limit_cell(col, r, max);
        }
    }
    return RC_OK;
}
