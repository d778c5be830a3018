/* o-dae: values sent after the execute ("data at execution"). A parameter cell, or a cell of the values of a
 * pending positioned update or add, with indicator IND_DATA_AT_EXEC makes the execute (or SetPos) answer 102;
 * the client then walks the missing cells with ParamData (slot 38), which names the next one, and delivers
 * each value with PutData (slot 39) in one or more pieces. When the last value is in, the next ParamData
 * merges the pieces into the dataset and runs the statement or the positioned operation.
 *
 * The pieces of a dataset are one DaePieces per column, each holding one growing buffer per row. What a
 * client can collect is bounded: a single value may not grow past DAE_MaxValueBytes (the driver's value
 * bound OCI_LOB_VALUE_MAX, 64 MiB when not set), and a rebuilt column, which gives every row room for the
 * longest value, may not exceed four times that; both answer 16. The buffers
 * are allocated with the runtime library, so exhaustion answers 16 and never ends the agent.
 *
 *   ORA_SetPosDAE           set-up of a positioned update or add whose values come at execution
 *   ORA_ParamData           slot 38: the next missing cell, or the merge and the run
 *   ORA_PutData             slot 39: one piece of the named cell
 *   DAE_AllocBuffers / DAE_FreeBuffers / DAE_FreeRow / DAE_AppendPiece   the pieces
 *   DAEDatasetMerge / DAEDatasetColReplace / DAE_MaxLength / DAE_ValueLength   merging into a dataset
 *   DAE_FreeCursorPieces    everything a cursor collected, released (reset, prepare, execute, free) */
#ifndef BRV_DRV_ORA8_O_DAE_H
#define BRV_DRV_ORA8_O_DAE_H

#include <cstdint>

#include "records/records.h"
#include "util/dataset.h"

/* The pieces of one column of a dataset being completed. */
struct DaePieces {
    uint32_t ctype;       /* C type of the column's first piece; 0 until one arrives */
    uint32_t rows;        /* the dataset's row count */
    uint8_t **values;     /* rows buffers of collected bytes (none until a piece arrives) */
    uint32_t *lengths;    /* collected bytes per row */
    uint32_t *caps;       /* bytes allocated per row */
    uint16_t *indicators; /* the indicator of the row's first piece (IND_NULL for a null) */
    uint8_t *started;     /* 1 once the row has had a piece */
};

/* The largest value one cell may collect, in bytes. */
uint32_t DAE_MaxValueBytes();

/* An array of cols zeroed DaePieces with rows rows each. 0, or 16 (nothing left allocated). */
uint32_t DAE_AllocBuffers(uint32_t cols, uint32_t rows, DaePieces **out);
/* Releases the array and every collected buffer. None: nothing. */
void DAE_FreeBuffers(DaePieces *pieces, uint32_t cols);
/* Releases the bytes collected for one row. */
void DAE_FreeRow(DaePieces *pieces, uint32_t row);
/* One piece of a row: 0, 15 (a C type other than the first piece's, or no such row), 16 (no memory or the
 * value would pass DAE_MaxValueBytes). A null piece drops what the row collected. */
uint32_t DAE_AppendPiece(DaePieces *pieces, uint32_t row, uint32_t ctype, uint16_t indicator, const void *data,
                         uint32_t length);

/* Length of one cell's value for the column rebuild: a null 0, a pending cell its collected length (in
 * characters for the wide forms), otherwise by the cell's form; text_rule measures fixed texts to their end. */
uint32_t DAE_ValueLength(const DatasetColumn *col, const DaePieces *pieces, uint32_t row, bool text_rule);
/* The longest value of the column in the C type's own length unit. */
uint32_t DAE_MaxLength(const DatasetColumn *col, const DaePieces *pieces, uint32_t rows);
/* Rebuilds a text or binary column with its pending cells taken from the pieces: the pointer forms (15, 16,
 * 26) take the collected buffer over, the counted forms get their count before the bytes, the others the
 * bytes at the start of the cell. 0, 15 (a value too long for a u8 or u16 count), 16. */
uint32_t DAEDatasetColReplace(DatasetColumn *col, DaePieces *pieces, uint32_t rows);
/* Merges the pieces (one per column) into every column of ds that has a pending cell. 0, 15 (pieces that do
 * not fit the column: other than its own C type, binary, or text of the same width), 16. */
uint32_t DAEDatasetMerge(CursorRecord *cursor, Dataset *ds, DaePieces *pieces);

/* Releases the parameter and positioned pieces of the cursor and clears their counts. */
void DAE_FreeCursorPieces(CursorRecord *cursor);

/* 0, 102 (the values dataset of the pending update or add waits for a value), 16, 21 (unknown cursor). */
uint32_t ORA_SetPosDAE(uint32_t cursor);
/* Slot 38. column and row (may be none) receive the current cell; *statuses := none unless a positioned
 * operation ran and handed its status array out (the caller's then). 0, 21, 22, 102, or the code of the
 * merge, the execute or the positioned operation. */
uint32_t ORA_ParamData(uint32_t cursor, uint32_t *column, uint32_t *row, uint16_t **statuses,
                       uint32_t *status_count);
/* Slot 39. 0, 15, 16, 21, 22 (no value named, or a second piece of a fixed-size value). */
uint32_t ORA_PutData(uint32_t cursor, uint32_t ctype, int16_t indicator, const void *data, uint32_t length);

#endif
