/* dsc: the dataset cache, where the scrollable cursor layer keeps every row it reads from a cursor of the
 * layer below (the rows of a static result, the key rows of a keyset, the old values of optimistic
 * concurrency). A small result stays in its owner's Dataset; a larger one goes to a pair of temporary files
 * (util/dsfile: a data file and an index file) and is read back a window of rows at a time.
 *
 * A result spills once the rows in memory reach DSC_SPILL_ROWS + 1 or their bytes pass the memory budget
 * (DSC_SetMemoryBudget), so that neither many rows nor a few very large ones stay in memory; once spilled,
 * every block is appended to the files and dropped. Blocks of large rows are fetched fewer rows at a time,
 * so that one block stays within a quarter of the budget; a single row larger than the whole budget gives 16. The files are made with mkstemp (mode 0600) in the
 * temporary directory and unlinked at once, so they vanish when the cursor closes them or the agent ends.
 *
 *   DSC_Init          state 0, no files, window 5000 rows
 *   DSC_Close         closes (and so deletes) both files, state 0
 *   DSC_Fill          fetches every row of a lower cursor, 200 at a time, spilling as needed
 *   DSC_EnsureWindow  makes rows [first, first + n) present in the owner's dataset
 *   dsc_Open, dsc_TempFileOpen, dsc_ReadWindow  the files and one window read */
#ifndef BRV_SCRS_DSC_H
#define BRV_SCRS_DSC_H

#include <cstdint>
#include <cstdio>

#include "records/engine.h"

enum : uint32_t {
    DSC_IN_MEMORY = 0, /* every row is in the owner's dataset; no files */
    DSC_OPENED = 1,    /* files open, nothing written yet (only inside dsc_Open and DSC_Fill) */
    DSC_IN_FILES = 2,  /* the rows are in the file pair; the dataset holds a window */
};

enum : uint32_t {
    DSC_FETCH_ROWS = 200,   /* rows per fetch from below */
    DSC_SPILL_ROWS = 5000,  /* more rows than this in memory go to the files */
    DSC_WINDOW_ROWS = 5000, /* initial window */
};

struct DSC {
    uint32_t state;       /* DSC_IN_MEMORY, DSC_OPENED, DSC_IN_FILES */
    FILE *data;           /* the data file, or none */
    FILE *index;          /* the index file, or none */
    uint32_t window_rows; /* rows read back per window; raised for large requests, lowered only so that a
                           * window of large rows stays within the memory budget */
    uint64_t row_bytes;   /* average bytes of a row seen by the last fill; 0 before */
};

/* Bytes that the rows of one cache may hold in memory before they spill (default 64 MiB); 0 restores the
 * default. Results over the budget spill even with fewer than DSC_SPILL_ROWS + 1 rows, and a window never
 * holds more than the budget allows (at least the rows asked for). */
void DSC_SetMemoryBudget(uint64_t bytes);
uint64_t DSC_MemoryBudget();

/* The bytes that a dataset's rows hold: every column's buffer and the buffers its cells own. */
uint64_t dsc_DatasetBytes(const Dataset *ds);

void DSC_Init(DSC *dsc);
void DSC_Close(DSC *dsc);
/* 0 or the failing fetch's result; 15 for a missing cache or dataset, or a failed write to the files; 16
 * when a single row is larger than the memory budget. */
uint32_t DSC_Fill(DSC *dsc, const EngineDescriptor *lower, uint32_t cursor, Dataset *rows, uint32_t *row_count);
uint32_t DSC_EnsureWindow(DSC *dsc, int32_t first, uint32_t n, int32_t *window_start, Dataset *rows);
uint32_t dsc_Open(DSC *dsc);
/* A new temporary file, already unlinked, open for update; none when it cannot be made. */
FILE *dsc_TempFileOpen(uint32_t *counter);
uint32_t dsc_ReadWindow(DSC *dsc, Dataset *rows, int32_t start);

#endif
