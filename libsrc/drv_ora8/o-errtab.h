/* o-errtab: the map from Oracle error numbers to rows of the error table. Every engine result code is a row
 * of ErrorTable (util/rescode.h), whose rows pair an ODBC-style SQLSTATE with a fixed English message; error
 * records and lists are in records/errlist.h. */
#ifndef BRV_DRV_ORA8_O_ERRTAB_H
#define BRV_DRV_ORA8_O_ERRTAB_H

#include <cstdint>

#include "records/errlist.h"
#include "util/rescode.h"

/* The row for an Oracle error number; any number outside the map gives default_row. */
uint32_t ORA_ErrorIndexOfOra(int32_t ora_error, uint32_t default_row);

/* The SQLSTATE of ORA_ErrorIndexOfOra(ora_error, 15): "S1000" for numbers outside the map. The text is the
 * table's own; callers keep the pointer and never free it. */
const char *ORA_SqlStateOfOra(int32_t ora_error);

#endif
