/* db-param: the positional bind of a cursor record's parameter dataset, one array bind per parameter
 * column, and the conversion of each column into its OCI bind value (db_ParamDetail). Called by execute
 * (db-exec). The arrays made here stay in the cursor object until the next bind or DB_Curs_FreeBinds;
 * buffers and descriptors made for date, timestamp and counted values belong to the parameter's
 * description and go with the descriptions. */
#ifndef BRV_DRV_ORA8_DB_PARAM_H
#define BRV_DRV_ORA8_DB_PARAM_H

#include <cstdint>

#include "drv_ora8/db-curs.h"

/* Binds every column of the cursor record's parameter dataset. 0, 15, 16, 43, 48, 49. */
uint32_t DB_Bind(DB_Curs *curs);

/* The bind value of parameter column col (from 0): address, size and external type; the column's lengths
 * and indicators are written to the rows entries at lengths and inds. 0, 15, 16, 48, 49. */
uint32_t db_ParamDetail(DB_Curs *curs, uint32_t col, uint32_t *size, uint16_t *ext_type, uint16_t *lengths,
                        int16_t *inds, void **value, OciColDesc *od);

#endif
