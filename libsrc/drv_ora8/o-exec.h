/* o-exec: cursors and statement execution of the driver front: allocation and free (engine slots 7, 8),
 * cursor names (9, 10), prepare (11), execute (13), slot 14, application parameter descriptions (18), fetch
 * (19), close (20), more results (24), get data (40), prepare-and-execute (43) and cancel (53), with the
 * record-level steps they share.
 *
 *   ORA_CursorAlloc / ORA_CursorFree        slots 7, 8
 *   ORA_GetCursorName / ORA_SetCursorName   slots 9, 10
 *   ORA_Prepare, ORA_Execute, ORA_Fetch     slots 11, 13, 19
 *   ORA_CloseCursor, ORA_MoreResults        slots 20, 24
 *   ORA_GetData, ORA_PrepareExecute         slots 40, 43
 *   ORA_Cancel, ORA_Reserved14              slots 53, 14
 *   ORA_SetParamDescs                       slot 18
 *   ORA_CursorReset, ORA_CursorCloseResults, ORA_ExecuteInternal   steps on a cursor record
 *   ORA_CountLongCols, ORA_FixBlankPadding  fetch helpers
 *
 * The statement object (db-curs, db-exec) does the OCI work; this module keeps the cursor record's state
 * bits (CURS_* of records/records.h) and the rules between the calls. A cursor whose connection was
 * disconnected under it answers 52 to everything but its free. Every operation but ORA_Cancel runs on the
 * thread that serves the client's connection; ORA_Cancel may run beside an executing statement. */
#ifndef BRV_DRV_ORA8_O_EXEC_H
#define BRV_DRV_ORA8_O_EXEC_H

#include <cstdint>

#include "records/records.h"
#include "util/dataset.h"

struct ParamDesc;

/* 0; 16; 21 (unknown connection, no output); 52; 152 (the agent-type item was never asked, posted to the
 * connection's list); or the statement object's code. *cursor := the handle, 0 on failure. */
uint32_t ORA_CursorAlloc(uint32_t conn, uint32_t *cursor);
/* 0 or 21. */
uint32_t ORA_CursorFree(uint32_t cursor);
/* The name copied out (converted for a UTF-16 client); the full length to *length. 0, 16, 19 (cut), 21. */
uint32_t ORA_GetCursorName(uint32_t cursor, char *name, uint16_t size, uint16_t *length);
/* 0, 16, 21. */
uint32_t ORA_SetCursorName(uint32_t cursor, const char *name);
/* 0, 16, 21, 52, 68, 95 (non-SELECT on a read-only connection), or the code of the scan or the prepare. */
uint32_t ORA_Prepare(uint32_t cursor, const char *sql);
/* 0, 21, 22 (not prepared), 52, 102, or the code of the parameter preparation or the execute. */
uint32_t ORA_Execute(uint32_t cursor);
/* Slot 14: always 43. */
uint32_t ORA_Reserved14(uint32_t handle, uint16_t a, uint16_t b, uint16_t *out);
/* Keeps a copy of the count descriptions (none for 0). 0, 16, 21. */
uint32_t ORA_SetParamDescs(uint32_t cursor, uint16_t count, ParamDesc *descs);
/* Fills rows (whose earlier content is not looked at) with up to max_rows rows. 0, 21, 22 (no result set
 * open), 52, or the code of the dataset or the fetch; on failure rows is left empty. */
uint32_t ORA_Fetch(uint32_t cursor, uint16_t max_rows, Dataset *rows);
/* 0 or 21; the statement stays prepared. */
uint32_t ORA_CloseCursor(uint32_t cursor);
/* 0, 21, 52, 73 (no further result), or the code of the execute or describe. */
uint32_t ORA_MoreResults(uint32_t cursor);
/* Part of the long value of a cell of the last fetch; column and row from 1. 21 when an output is missing,
 * 17 for a column outside the result, 39 for row 0, else the code of the statement object. The data buffer
 * (malloc) becomes the caller's; the indicator is the bytes still to come, or 0xFFFFFFFF for a null. */
uint32_t ORA_GetData(uint32_t cursor, uint32_t column, uint32_t row, uint32_t max_length, uint8_t **data,
                     uint32_t *length, uint32_t *ctype, uint32_t *indicator);
/* Prepare (with a text), set the parameters (with a dataset, which passes to the cursor on every return),
 * set the descriptions (count above 0) and execute; the first failure is returned. */
uint32_t ORA_PrepareExecute(uint32_t cursor, const char *sql, Dataset *params, uint16_t ndescs,
                            ParamDesc *descs);
/* From any thread: stops the cursor's running statement. 0, 15, 21, 52. */
uint32_t ORA_Cancel(uint32_t cursor);

/* Releases the results of the last execute; the statement stays prepared. */
void ORA_CursorCloseResults(CursorRecord *cursor);
/* Releases the statement and everything made for it; keeps the state bits from CURS_RESULT_OPEN up. */
void ORA_CursorReset(CursorRecord *cursor);
/* Runs the prepared statement with its parameters bound (the execute after the parameter preparation). */
uint32_t ORA_ExecuteInternal(CursorRecord *cursor);

/* 1 when one of the n columns is LONG, LONG RAW, CLOB or BLOB; *count (may be none) := how many are. */
uint32_t ORA_CountLongCols(const ColumnDesc *cols, uint16_t n, uint16_t *count);
/* Makes every text value that is exactly one blank empty: the blank the empty-string switch sent in place
 * of an empty text comes back as an empty text. */
void ORA_FixBlankPadding(Dataset *ds);

#endif
