/* dataset: the in-memory table of columns and rows that carries parameters, fetched rows, keysets and
 * catalog results between every layer of the agent, and the column description record.
 *
 * A dataset column holds the cells of one C type (util/ctypes.h) in one contiguous buffer of
 * row capacity x element size + 1 bytes (the spare zero byte ends a CT_CHAR cell of the last row), beside
 * an array of u16 indicators, one per row. Everything here is allocated with the runtime library
 * (calloc/malloc/free) and never ends the process: failures answer 16 ("Memory allocation failure").
 *
 *   Dataset_CTypeSize     element size of a C type with a declared length
 *   Dataset_Init          make the column array
 *   Dataset_AllocRows     give every column in use its buffers
 *   Dataset_ColAlloc      buffers of one column
 *   Dataset_ColFree       release one column's buffers (and the buffers its cells own)
 *   Dataset_ColOwnCells   cells that point into the column's block get buffers of their own
 *   Dataset_Free          release everything a dataset points to
 *   Dataset_FromColDescs  an empty dataset shaped by an array of column descriptions
 *   coldesc_New/Free      arrays of column descriptions
 *   Dataset_SetReplyBudget / Dataset_TakeReplyBudget / Dataset_BytesFor   the budget of fetched rows
 *
 * The reply budget bounds the bytes of fetched rows that the whole agent holds for replies not yet sent (or
 * not yet read by slow clients): a fetch reserves its rows' bytes before it reads them, waiting for room up
 * to a time, and the reservation goes back when the dataset is freed after its reply. */
#ifndef BRV_UTIL_DATASET_H
#define BRV_UTIL_DATASET_H

#include <cstdint>

#include "util/ctypes.h"
#include "util/membudget.h"

/* Indicator values of a cell. */
enum : uint16_t {
    IND_VALUE = 0,           /* the cell holds a value */
    IND_TRUNCATED = 1,       /* the cell holds a truncated value */
    IND_NULL = 0xFFFF,       /* no value; every cell of a new column starts so */
    IND_DATA_AT_EXEC = 0xFFFE, /* a parameter value the client sends later */
    IND_LONG_APART = 0xFFFD, /* a long value not held in the row, read separately */
};

/* Element size that no C type and length can be given: Dataset_CTypeSize's answer when the size does not
 * fit in 32 bits. Dataset_ColAlloc refuses it. */
constexpr uint32_t DATASET_BAD_SIZE = 0xFFFFFFFFu;

struct DatasetColumn {
    uint32_t ctype;     /* C type code */
    uint32_t elem_size; /* bytes per cell; 16 for the pointer forms */
    uint16_t *ind;      /* one indicator per allocated row */
    uint8_t *data;      /* row capacity x elem_size + 1 bytes, zeroed; cell r at r x elem_size */
    uint8_t *block;     /* empty, or the one allocation that every cell buffer of a pointer-form column points
                           into (a rowset a client decoded); it is freed in place of the cells' own buffers */
};

struct Dataset {
    uint16_t col_cap;    /* DatasetColumn records allocated in cols */
    uint32_t row_cap;    /* rows allocated in every column */
    uint16_t ncols;      /* columns in use, the first ones of cols */
    uint32_t nrows;      /* rows filled, 0 to row_cap */
    DatasetColumn *cols; /* col_cap records, zeroed when made */
    uint64_t budget;     /* bytes of the reply budget reserved for it, given back by Dataset_Free */
};

struct ColumnDesc {
    char label[41];          /* column label or name, at most 40 bytes and a NUL */
    char *catalog;           /* owned copies, or empty */
    char *schema;
    char *table;
    char *base_column;
    int16_t ora_type;        /* the database's internal type code */
    int32_t sql_type;        /* ODBC SQL type */
    uint32_t nullable;       /* bits 0-3 nullability, bits 4-7 searchability */
    uint32_t column_size;    /* ODBC column size (precision) */
    uint16_t decimal_digits; /* ODBC decimal digits (scale) */
    uint32_t display_size;   /* ODBC display size */
    uint32_t ctype;          /* C type in which the agent delivers the values */
    uint32_t octet_length;   /* declared length L used with ctype to size a dataset column */
};

/* Element size of a cell of the C type with the declared length L (bytes for narrow text and binary,
 * characters for the wide forms), rounded up to the type's alignment; 16 for the pointer forms.
 * DATASET_BAD_SIZE when the size does not fit in 32 bits. */
uint32_t Dataset_CTypeSize(uint32_t ctype, uint32_t len);

/* A column array of n zeroed records (none for n = 0); all counts but the column capacity 0. 16 on
 * allocation failure. */
uint32_t Dataset_Init(Dataset *ds, uint16_t n);

/* Buffers for n rows in every column in use (which must have none yet); row capacity := n. 15 for an empty
 * dataset, 16 when the column count exceeds the capacity or an allocation fails (the columns allocated so
 * far stay for Dataset_Free). */
uint32_t Dataset_AllocRows(Dataset *ds, uint32_t n);

/* With n > 0: a zeroed data buffer of n x elem_size + 1 bytes and n indicators of IND_NULL; 16, and the
 * column untouched, when a size cannot be represented or an allocation fails. With n = 0 both pointers
 * become empty. 15 for an empty column. */
uint32_t Dataset_ColAlloc(DatasetColumn *col, uint32_t n);

/* Releases the buffers owned by the first n cells of a pointer-form column (when it has a data buffer), or
 * its block when the cells point into one, then the data and indicators; empties the pointers. An empty
 * column does nothing. */
void Dataset_ColFree(DatasetColumn *col, uint32_t n);

/* Gives each of the first n cells of a column whose cells point into its block a buffer of its own (the
 * value's bytes and, for narrow text, its terminator) and frees the block; the dataset operations that
 * replace one cell's buffer call it first. A column without a block is left as it is. 16, and the column
 * unchanged, when an allocation fails. */
uint32_t Dataset_ColOwnCells(DatasetColumn *col, uint32_t n);

/* Releases every column's buffers and the column array; all four counts become 0. Cells are walked only in
 * the columns in use; the spare and vacated records beyond them have their buffers released, never their
 * cells read. The record itself is the caller's. */
void Dataset_Free(Dataset *ds);

/* Dataset_Init with n columns shaped by the descriptions (C type, size from the octet length), then
 * Dataset_AllocRows(rows). 15 when a description's size cannot be represented (the dataset is then left
 * for Dataset_Free), 16 when an allocation fails. */
uint32_t Dataset_FromColDescs(const ColumnDesc *descs, uint16_t n, uint32_t rows, Dataset *ds);

/* A zeroed array of n descriptions (one when n is 0), or empty when the allocation fails. */
ColumnDesc *coldesc_New(uint32_t n);

/* Releases the four name texts of each of the n descriptions, then the array. Empty array: nothing. */
void coldesc_Free(ColumnDesc *descs, uint32_t n);

/* The reply budget: its size in bytes (0: no bound) and how long a reservation waits for room. */
void Dataset_SetReplyBudget(uint64_t bytes, int32_t wait_ms);
MemBudget *Dataset_ReplyBudget();
/* Reserves bytes for ds (kept in ds->budget, given back by Dataset_Free): 0, or 16 when no room came within
 * the wait or the bytes exceed the whole budget. */
uint32_t Dataset_TakeReplyBudget(Dataset *ds, uint64_t bytes);
/* The bytes Dataset_FromColDescs allocates for rows rows of the columns descs. */
uint64_t Dataset_BytesFor(const ColumnDesc *descs, uint16_t n, uint32_t rows);

#endif
