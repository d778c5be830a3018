/* o-param: the parameter values of a cursor before its execute: the search for values the client sends
 * after the execute (data at execution, indicator IND_DATA_AT_EXEC), and the rewriting of empty texts to
 * one blank when the connection's empty-string switch is on, because Oracle takes an empty text for null.
 *
 *   ORA_ParamsPrepareExec   the step before every execute
 *   DAE_NextPending         the next cell waiting for its value
 *   ORA_BlankEmptyTexts     every empty text value made one blank
 *
 * The values themselves arrive through ParamData and PutData (o-dae). A scrollable cursor would build its
 * keyset from the parameters before the last value is in, so there a waiting value is refused with 43. */
#ifndef BRV_DRV_ORA8_O_PARAM_H
#define BRV_DRV_ORA8_O_PARAM_H

#include <cstdint>

#include "records/records.h"
#include "util/dataset.h"

/* 0; 102 with the data-at-execution state 1 when a value is to come (the pieces allocated, 16 when they
 * cannot be); 43 for such a value on a scrollable cursor; or the code of the widening of a column. */
uint32_t ORA_ParamsPrepareExec(CursorRecord *cursor);

/* The first cell with indicator IND_DATA_AT_EXEC from start_row (0 for -1), within that row after
 * start_col (from 0 for -1; every later row from 0), row by row: 1 with *row and *col, else 0 with both -2. */
uint32_t DAE_NextPending(const Dataset *ds, int32_t start_row, int32_t start_col, int32_t *row, int32_t *col);

/* Every text column made able to hold two characters, then every empty value (indicator 0) made one
 * blank; binary and other columns are left alone. 0 or the code of the widening. */
uint32_t ORA_BlankEmptyTexts(Dataset *ds);

#endif
