/* db-exec: execute of a prepared cursor object with an optional query time-out and cancel, the rows-affected
 * count, commit on success, array fetch into a dataset, the conversion of fetched values from OCI's forms
 * into the dataset's C types, get-data on LOB cells, and the cancel of a running statement from another
 * thread. The cursor object's lock orders DB_Execute and DB_Cancel. */
#ifndef BRV_DRV_ORA8_DB_EXEC_H
#define BRV_DRV_ORA8_DB_EXEC_H

#include <cstdint>

#include "drv_ora8/db-curs.h"

/* 0, 15, 20 (cancelled), 45 (time-out), or the code of the bind. */
uint32_t DB_Execute(DB_Curs *curs, uint32_t autocommit);
/* One array fetch of the dataset's row capacity; *end (may be none) := 1 when the result is exhausted. */
uint32_t DB_Fetch(DB_Curs *curs, Dataset *ds, uint32_t lobs, uint32_t *end);
/* Indicators and intermediate conversions after a fetch (source 0) or a procedure call (source 1). */
uint32_t DB_PostProcess(DB_Curs *curs, Dataset *ds, uint32_t source);
uint32_t DB_GetLOBData(DB_Curs *curs, uint32_t col, uint32_t row, uint32_t wanted, void **data,
                       uint32_t *length, uint32_t *ctype, int32_t *remaining);
/* Ends the open query of the cursor object (an array fetch of no rows), so that it reads nothing more and
 * holds nothing of the database; a cursor without an open query is left as it is. */
void DB_CloseQuery(DB_Curs *curs);
/* From another thread: stops the cursor's running execute. 0 or 15. */
uint32_t DB_Cancel(DB_Curs *curs);

#endif
