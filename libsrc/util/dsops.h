/* dsops: row and column operations on datasets (util/dataset.h): keysets are built, fetched rows reordered
 * and merged, parameter rows copied, columns widened for data at execution and procedure output, and the
 * cursor's maximum length applied with these.
 *
 * Shared rules. Results are 0, 15 ("General error") for an absent argument, an index out of range or datasets
 * that do not match, 16 ("Memory allocation failure") when the runtime library's allocator fails; indices are
 * 0-based. Two columns match when their C types and element sizes are equal. The cells of the pointer forms
 * (CT_LONGCHAR, CT_LONGBINARY, CT_LONGWCHAR) own their buffer (length bytes, twice the length for
 * CT_LONGWCHAR): a copy of such a cell gets its own copy of the buffer; a move hands the buffer over and
 * empties the source cell's pointer, keeping its length and indicator. Only IND_NULL counts as a missing
 * value. Datasets made here (Clone, InitLike, Reverse) are allocated with calloc: release them with
 * Dataset_Free and then free. A dataset whose counts contradict its buffers answers 15, never a crash.
 *
 *   Dataset_InsertRow       a null row at an index, later rows move down
 *   Dataset_RowsEqual       byte comparison of two rows
 *   Dataset_Clone           deep copy of a dataset's filled rows
 *   Dataset_CopyRow         copy (or move) one row over a row or behind the last
 *   Dataset_Append          move all rows of one dataset behind another's
 *   Dataset_PrependColumns  move one dataset's columns in front of another's
 *   Dataset_InitLike        an empty dataset with a model's columns
 *   Dataset_Reverse         the rows in reverse order
 *   Dataset_RemoveColumn    drop one column
 *   Dataset_GetColumnType   C type and element size of a column
 *   Dataset_InsertColumn    a new null column at an index
 *   Dataset_CopyColumn      replace a column by a deep copy of another
 *   Dataset_WidenColumn     room for a larger length, fixed forms turned into counted forms
 *   Dataset_GetCellBytes    the bytes of one value
 *   Dataset_WideToNarrow    wide text columns converted to the ANSI code page
 *   Dataset_LimitLength     every value cut to a maximum length */
#ifndef BRV_UTIL_DSOPS_H
#define BRV_UTIL_DSOPS_H

#include <cstdint>

#include "util/dataset.h"

/* Inserts a row with no value (zeroed cells, IND_NULL) at index, 0 <= index <= rows; rows grows by 1. 15 for no
 * dataset, no columns, no room (rows = row capacity) or index > rows. */
uint32_t Dataset_InsertRow(Dataset *ds, uint32_t index);

/* *equal := 1 when every column of row_a of a and row_b of b holds the same bytes (pointer forms: equal lengths
 * and equal buffers over them), else 0. Indicators are not compared. 15 for an absent argument, a dataset
 * without rows, a row beyond its dataset's rows, unequal column counts or columns that do not match. */
uint32_t Dataset_RowsEqual(const Dataset *a, uint32_t row_a, const Dataset *b, uint32_t row_b, int *equal);

/* *out := a new dataset holding a deep copy of src's filled rows (row capacity = rows), or, when src has no
 * rows, an empty dataset with src's column capacity and no columns. *out is written only on success. */
uint32_t Dataset_Clone(Dataset **out, const Dataset *src);

/* Copies src_row of src over dst_row of dst when dst_row < dst's rows, else behind dst's last row when dst_row
 * is below the row capacity (15 otherwise). With move, src's pointer-form cells hand their buffers over. A
 * buffer held by the overwritten cell is released. On failure an appended row is left empty. */
uint32_t Dataset_CopyRow(Dataset *dst, Dataset *src, uint32_t dst_row, uint32_t src_row, bool move);

/* Appends all rows of src behind dst's (same column count, matching columns), moving the pointer-form
 * buffers; dst's row capacity becomes its new row count. On 16 dst and src are unchanged. */
uint32_t Dataset_Append(Dataset *dst, Dataset *src);

/* Puts src's columns in front of dst's (equal row counts). src keeps its column records without buffers. */
uint32_t Dataset_PrependColumns(Dataset *dst, Dataset *src);

/* Gives *out the columns (C types and element sizes) of model and room for n rows, no rows filled. An existing
 * *out is freed and reused (left empty on failure); otherwise a new dataset is written to *out on success. */
uint32_t Dataset_InitLike(Dataset **out, const Dataset *model, uint32_t n);

/* Replaces *pds (a calloc'd dataset) by a new one with the same columns and row capacity and the rows in
 * reverse order; the old one is freed and released. On failure *pds is unchanged. */
uint32_t Dataset_Reverse(Dataset **pds);

/* Frees column col's buffers and moves later columns one place forward; the column capacity stays. */
uint32_t Dataset_RemoveColumn(Dataset *ds, uint32_t col);

uint32_t Dataset_GetColumnType(const Dataset *ds, uint32_t col, uint32_t *ctype, uint32_t *elem_size);

/* Inserts a null column at col (0 <= col <= columns) with buffers for the row capacity; column count and
 * capacity become the old count + 1. The pointer forms get element size 16. On 16 the dataset is unchanged. */
uint32_t Dataset_InsertColumn(Dataset *ds, uint32_t col, uint32_t ctype, uint32_t elem_size);

/* Replaces dst's column dst_col by a deep copy of src's column src_col (matching columns; dst without rows or
 * with src's row count). A dst without rows takes src's row count as rows and row capacity. On 16 dst is
 * unchanged. */
uint32_t Dataset_CopyColumn(Dataset *dst, const Dataset *src, uint32_t dst_col, uint32_t src_col);

/* Gives column col room for a value of len bytes (characters for wide text): CT_CHAR becomes CT_VARCHAR32,
 * CT_BINARY CT_VARBINARY32, CT_WCHAR CT_WVARCHAR32, the counted forms a larger element size, and the pointer
 * forms' shorter buffers len bytes. With trim, CT_CHAR and CT_WCHAR values end at their first NUL. Nothing
 * changes when the column already has the room. */
uint32_t Dataset_WidenColumn(Dataset *ds, uint32_t col, uint32_t len, bool trim);

/* Copies the bytes of one value into buf, at most *len of them, and sets *len to the count copied (0 for a
 * null cell; nothing happens when *len is 0). No terminator is added. */
uint32_t Dataset_GetCellBytes(const Dataset *ds, uint32_t row, uint32_t col, void *buf, uint32_t *len);

/* Converts every wide text column to the narrow form in place with the ANSI code page: CT_WCHAR and CT_WSTRING
 * become CT_STRING, CT_LONGWCHAR CT_LONGCHAR and CT_WVARCHAR32 CT_VARCHAR32; sizes and lengths are kept. */
uint32_t Dataset_WideToNarrow(Dataset *ds);

/* Cuts every value to at most max bytes (characters for wide text), widening CT_CHAR, CT_BINARY and CT_WCHAR
 * columns to their counted forms first. Cuts are made at the byte or 16-bit unit, whatever the character. */
uint32_t Dataset_LimitLength(Dataset *ds, uint32_t max);

/* Test seam: after n more allocations by these operations every allocation fails (n = -1: no limit again). */
void dsops_test_fail_allocs(int n);

#endif
