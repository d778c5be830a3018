/* dsfile: dataset file storage. A dataset too large to keep in memory is written to a pair of files and read
 * back a window of rows at a time; the dataset cache of the scrollable cursor layer is the user. The files
 * are temporary files of the agent, read only by the process that wrote them; numbers are in host order.
 *
 * Data file (row-major form):
 *   0                  u32 column count (a dataset's u16 count, zero-extended)
 *   4                  u32 row count
 *   8                  per column: u32 C type, u32 element size
 *   8 + 8 x columns    the rows in order; each row the cells of its columns in column order
 * Cell: a u32 indicator (the u16 indicator sign-extended), then the value only when the indicator is 0.
 * Values: C types 1, 14, 17, 24, 25 the whole element as in memory; 2, 6 and 7 zero-extended to 4 bytes; 3
 * and 4 sign-extended to 4; 5, 8, 9 4 bytes; 10 8 bytes; 11 year (sign-extended), month, day as u32 each; 12
 * hour, minute, second as u32 each; 13 year, month, day, hour, minute, second as u32 each, then the fraction;
 * 15, 16, 20, 23 a u32 length then the bytes; 18, 21 and 19, 22 the u8 / u16 length widened to u32 then the
 * bytes; 26, 27 a u32 length in characters then twice that many bytes.
 * Index file: one u32 per row, the offset in the data file of the row's first cell.
 *
 * A column-major form of a single data file is offered too (Dataset_CodeAll): the same header, then per
 * column its header followed by the cells of all rows; C types 17 and 25 are stored there as their length up
 * to the NUL and the text. Nothing in the agent uses it.
 *
 * Every coder returns 1 for success and 0 for failure (a failed seek, read, write, position query or
 * allocation, or a check below). A stored length that does not fit the cell it is read into fails: nothing
 * is ever written beyond a cell. Nothing is logged here; the caller reports. */
#ifndef BRV_UTIL_DSFILE_H
#define BRV_UTIL_DSFILE_H

#include <cstdint>
#include <cstdio>

#include "util/dataset.h"

enum : uint32_t {
    DSFILE_WRITE = 0,
    DSFILE_READ = 1,
};

struct CodeStream {
    uint32_t mode; /* DSFILE_WRITE or DSFILE_READ; any other mode fails every coder */
    FILE *file;    /* opened for binary update by the caller */
};

/* Mode 0: writes the whole dataset (first row 0, maximum rows 0) to empty files. Mode 1: reads the rows from
 * first row, at most max_rows of them when max_rows > 0, into an empty dataset record. */
int Dataset_FileCode(uint32_t mode, FILE *data, FILE *index, Dataset *ds, int32_t first_row, uint32_t max_rows);
/* Appends every row of ds to a pair written from a dataset with the same columns. */
int Dataset_FileAppend(FILE *data, FILE *index, Dataset *ds);
/* Codes n rows: read mode from file row first_row into dataset rows 0..; write mode dataset rows first_row..
 * at the files' ends, then the header's row count becomes n + base_rows. */
int Dataset_FileRows(CodeStream *stream, Dataset *ds, uint32_t first_row, uint32_t n, FILE *index,
                     uint32_t base_rows);
int Dataset_CodeCell(CodeStream *stream, DatasetColumn *col, uint32_t row);
int Dataset_CodeAll(uint32_t mode, FILE *file, Dataset *ds);
int Dataset_CodeColumn(CodeStream *stream, DatasetColumn *col, uint32_t n);

#endif
