/* dataset: making and freeing datasets, their columns and column descriptions.
 * Allocation is by the runtime library; a failure answers 16 and leaves what was made for Dataset_Free. */
#include "util/dataset.h"
#include "util/rescode.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Builds and releases column tables whose cells sit at a fixed stride, with one indicator per row.
// Column descriptions fix each stride through Dataset_CTypeSize, Dataset_AllocRows then gives the
// columns in use their buffers, and Dataset_Free undoes everything, including partly built tables.
// A pointer-form column owns either one buffer per cell or a single shared block, and every
// release path depends on that distinction. The reply budget is process-wide state: a reservation
// is recorded in the dataset and returned when it is freed.
MemBudget g_reply_budget;                       /* bytes of fetched rows held for replies */
std::atomic<int32_t> g_reply_wait_ms{30000};    /* how long a fetch waits for room */

/* Size of one cell before rounding, in 64 bits, and the alignment. */
struct CTypeShape {
    uint64_t size;
    uint32_t align;
};

// Taking the length in 64 bits keeps 2 * len + 4 exact for any 32-bit length, so the caller can
// detect a result that is too large.
CTypeShape ctype_shape(uint32_t ctype, uint64_t len)
{
    switch (ctype) {
    case CT_NONE: return {1, 1};
    case CT_CHAR: return {len, 1};
    case CT_BIT: case CT_TINYINT: case CT_UTINYINT: return {1, 1};
    case CT_SHORT: case CT_USHORT: return {2, 2};
    case CT_LONG: case CT_ULONG: case CT_FLOAT: return {4, 4};
    case CT_DOUBLE: return {8, 8};
    case CT_DATE: case CT_TIME: return {6, 2};
    case CT_TIMESTAMP: return {16, 4};
    case CT_BINARY: return {len, 1};
    case CT_LONGCHAR: case CT_LONGBINARY: case CT_LONGWCHAR: return {16, 4};
    case CT_STRING: case CT_VARCHAR8: case CT_VARBINARY8: return {len + 1, 1};
    case CT_VARCHAR16: case CT_VARBINARY16: return {len + 2, 2};
    case CT_VARCHAR32: case CT_VARBINARY32: return {len + 4, 4};
    case CT_WCHAR: return {2 * len, 2};
    case CT_WSTRING: return {2 * len + 2, 2};
    case CT_WVARCHAR32: return {2 * len + 4, 4};
    // An unknown code is treated as len raw bytes, not refused.
    default: return {len, 1};
    }
}

/* Frees the buffers owned by the first n cells of a pointer-form column. */
void free_cell_buffers(DatasetColumn *col, uint32_t n)
{
    /* A column whose cells are narrower than the length-and-pointer cell holds no pointers to walk; cells
     * that point into the column's block own nothing of their own. */
    if (col->block != nullptr || !ctype_HasBuffer(col->ctype) || col->data == nullptr || col->elem_size < sizeof(DatasetLongCell))
        return;
    for (uint32_t r = 0; r < n; r++) {
        DatasetLongCell cell;
        // Copying the cell out avoids assuming that it is aligned for a struct holding a pointer,
        // as ctype_shape promises only 4 bytes.
        std::memcpy(&cell, col->data + static_cast<size_t>(r) * col->elem_size, sizeof cell);
        std::free(cell.buffer);
    }
}

// Leaves buffers owned by individual cells alone, so those must be released first. Zeroed records
// are fine because free ignores null, and emptying the pointers makes a second call harmless.
void free_col_buffers(DatasetColumn *col)
{
    std::free(col->data);
    std::free(col->ind);
    std::free(col->block);
    col->data = nullptr;
    col->ind = nullptr;
    col->block = nullptr;
}

} // namespace

uint32_t Dataset_CTypeSize(uint32_t ctype, uint32_t len)
{
    CTypeShape shape = ctype_shape(ctype, len);
    // Rounds up to a multiple of the alignment: CT_VARCHAR16 with length 5 needs 5 + 2 = 7 bytes
    // and gets 8, so the next cell's u16 length stays aligned.
    uint64_t size = (shape.size + shape.align - 1) / shape.align * shape.align;
    if (size >= DATASET_BAD_SIZE)
        return DATASET_BAD_SIZE;
    return static_cast<uint32_t>(size);
}

// Overwrites the record without releasing anything, so a dataset in use must go through
// Dataset_Free first. The budget field is zeroed too, so a reservation has to be recorded after
// this call.
uint32_t Dataset_Init(Dataset *ds, uint16_t n)
{
    if (ds == nullptr)
        return RC_GENERAL_ERROR;
    *ds = Dataset{};
    if (n > 0) {
        ds->cols = static_cast<DatasetColumn *>(std::calloc(n, sizeof(DatasetColumn)));
        if (ds->cols == nullptr)
            return RC_NO_MEMORY;
    }
    ds->col_cap = n;
    return RC_OK;
}

uint32_t Dataset_AllocRows(Dataset *ds, uint32_t n)
{
    if (ds == nullptr)
        return RC_GENERAL_ERROR;
    if (ds->col_cap < ds->ncols)
        return RC_NO_MEMORY;
    if (n > 0) {
        for (uint16_t c = 0; c < ds->ncols; c++) {
            if (Dataset_ColAlloc(&ds->cols[c], n) != RC_OK)
                return RC_NO_MEMORY;
        }
    }
    // Set only once every column has its buffers. After a failure on a fresh dataset it is still
    // 0, so Dataset_Free walks no cells but still releases the columns already allocated.
    ds->row_cap = n;
    return RC_OK;
}

uint32_t Dataset_ColAlloc(DatasetColumn *col, uint32_t n)
{
    if (col == nullptr)
        return RC_GENERAL_ERROR;
    if (n == 0) {
        col->data = nullptr;
        col->ind = nullptr;
        return RC_OK;
    }
    size_t bytes;
    // The extra byte is added with an overflow check as well; it also means that a column of
    // zero-length cells still requests one byte.
    if (col->elem_size == DATASET_BAD_SIZE ||
        __builtin_mul_overflow(static_cast<size_t>(n), static_cast<size_t>(col->elem_size), &bytes) ||
        __builtin_add_overflow(bytes, size_t{1}, &bytes))
        return RC_NO_MEMORY;
    // Zeroed cells matter for the pointer forms: a row never filled has a null buffer, which
    // Dataset_ColFree can pass to free.
    uint8_t *data = static_cast<uint8_t *>(std::calloc(bytes, 1));
    uint16_t *ind = static_cast<uint16_t *>(std::malloc(static_cast<size_t>(n) * sizeof(uint16_t)));
    if (data == nullptr || ind == nullptr) {
        std::free(data);
        std::free(ind);
        return RC_NO_MEMORY;
    }
    for (uint32_t r = 0; r < n; r++)
        ind[r] = IND_NULL;
    col->data = data;
    col->ind = ind;
    return RC_OK;
}

void Dataset_ColFree(DatasetColumn *col, uint32_t n)
{
    if (col == nullptr)
        return;
    // The cells must be walked before the data array that holds their pointers is freed.
    free_cell_buffers(col, n);
    free_col_buffers(col);
}

// Works in two passes: copy every buffer, then switch the pointers. The count n must cover every
// cell pointing into the block, because the block is gone afterwards.
uint32_t Dataset_ColOwnCells(DatasetColumn *col, uint32_t n)
{
    if (col == nullptr || col->block == nullptr || col->data == nullptr || col->elem_size < sizeof(DatasetLongCell))
        return RC_OK;
    /* every copy first, so that a failure leaves the column as it was */
    void **copies = static_cast<void **>(std::calloc(n ? n : 1, sizeof(void *)));
    if (copies == nullptr)
        return RC_NO_MEMORY;
    // The terminator is copied from the block along with the text, so it must be present there. A
    // CT_LONGWCHAR cell of length 3 copies 3 * 2 + 2 = 8 bytes.
    const size_t extra = col->ctype == CT_LONGCHAR ? 1 : col->ctype == CT_LONGWCHAR ? 2 : 0;
    const size_t unit = col->ctype == CT_LONGWCHAR ? 2 : 1;
    bool good = true;
    for (uint32_t r = 0; r < n && good; r++) {
        DatasetLongCell cell;
        std::memcpy(&cell, col->data + static_cast<size_t>(r) * col->elem_size, sizeof cell);
        if (cell.buffer == nullptr)
            continue;
        size_t bytes = static_cast<size_t>(cell.length) * unit + extra;
        // An empty binary value still gets one byte, so a null entry in copies means only that the
        // cell had no buffer or that allocation failed.
        copies[r] = std::malloc(bytes ? bytes : 1);
        if (copies[r] == nullptr)
            good = false;
        else if (bytes != 0)
            std::memcpy(copies[r], cell.buffer, bytes);
    }
    if (!good) {
        // Entries not reached are null from calloc, so the whole array can be freed.
        for (uint32_t r = 0; r < n; r++)
            std::free(copies[r]);
        std::free(copies);
        return RC_NO_MEMORY;
    }
    for (uint32_t r = 0; r < n; r++) {
        if (copies[r] == nullptr)
            continue;
        DatasetLongCell cell;
        uint8_t *at = col->data + static_cast<size_t>(r) * col->elem_size;
        std::memcpy(&cell, at, sizeof cell);
        cell.buffer = copies[r];
        std::memcpy(at, &cell, sizeof cell);
    }
    std::free(copies);
    std::free(col->block);
    // With the block pointer empty, Dataset_ColFree goes back to freeing each cell's buffer.
    col->block = nullptr;
    return RC_OK;
}

void Dataset_Free(Dataset *ds)
{
    if (ds == nullptr)
        return;
    if (ds->cols != nullptr) {
        for (uint32_t c = 0; c < ds->col_cap; c++) {
            // Walks row_cap rows, not nrows, since cells beyond the filled rows may own buffers
            // too.
            if (c < ds->ncols)
                Dataset_ColFree(&ds->cols[c], ds->row_cap);
            else
                free_col_buffers(&ds->cols[c]);
        }
        std::free(ds->cols);
    }
    ds->cols = nullptr;
    ds->col_cap = 0;
    ds->row_cap = 0;
    ds->ncols = 0;
    ds->nrows = 0;
    // Clearing the amount after giving it back keeps a repeated call from returning it twice.
    if (ds->budget != 0) {
        membudget_give(&g_reply_budget, ds->budget);
        ds->budget = 0;
    }
}

void Dataset_SetReplyBudget(uint64_t bytes, int32_t wait_ms)
{
    // A negative wait is stored as 0.
    g_reply_wait_ms.store(wait_ms < 0 ? 0 : wait_ms);
    membudget_set_limit(&g_reply_budget, bytes);
}

MemBudget *Dataset_ReplyBudget()
{
    return &g_reply_budget;
}

uint32_t Dataset_TakeReplyBudget(Dataset *ds, uint64_t bytes)
{
    if (!membudget_take(&g_reply_budget, bytes, g_reply_wait_ms.load()))
        return RC_NO_MEMORY;
    // Adds to earlier reservations, so several can be made for one dataset and go back together.
    ds->budget += bytes;
    return RC_OK;
}

// Counts the column records, cells and indicators, but not the separately owned buffers of long
// values. One CT_LONG column of 10 rows gives 32 + (4 + 2) * 10 + 1 = 93 bytes.
uint64_t Dataset_BytesFor(const ColumnDesc *descs, uint16_t n, uint32_t rows)
{
    uint64_t bytes = uint64_t{n} * sizeof(DatasetColumn);
    for (uint16_t c = 0; c < n; c++) {
        uint32_t size = Dataset_CTypeSize(descs[c].ctype, descs[c].octet_length);
        if (size == DATASET_BAD_SIZE)
            continue;
        bytes += (uint64_t{size} + sizeof(uint16_t)) * rows + 1;
    }
    return bytes;
}

uint32_t Dataset_FromColDescs(const ColumnDesc *descs, uint16_t n, uint32_t rows, Dataset *ds)
{
    if (ds == nullptr || (descs == nullptr && n > 0))
        return RC_GENERAL_ERROR;
    if (Dataset_Init(ds, n) != RC_OK)
        return RC_NO_MEMORY;
    for (uint16_t c = 0; c < n; c++) {
        DatasetColumn *col = &ds->cols[c];
        col->ctype = descs[c].ctype;
        col->elem_size = Dataset_CTypeSize(descs[c].ctype, descs[c].octet_length);
        if (col->elem_size == DATASET_BAD_SIZE)
            return RC_GENERAL_ERROR;
    }
    // Set after all sizes are accepted; if one is refused, ncols stays 0 and Dataset_Free treats
    // the records as spares.
    ds->ncols = n;
    return Dataset_AllocRows(ds, rows);
}

ColumnDesc *coldesc_New(uint32_t n)
{
    // Asking for at least one record means a null answer always signals failure, even for n = 0.
    return static_cast<ColumnDesc *>(std::calloc(n == 0 ? 1 : n, sizeof(ColumnDesc)));
}

void coldesc_Free(ColumnDesc *descs, uint32_t n)
{
    if (descs == nullptr)
        return;
    for (uint32_t i = 0; i < n; i++) {
        std::free(descs[i].catalog);
        std::free(descs[i].schema);
        std::free(descs[i].table);
        std::free(descs[i].base_column);
    }
    std::free(descs);
}
