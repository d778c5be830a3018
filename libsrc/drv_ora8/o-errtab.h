/* o-errtab: the error table. Every engine result code is a row index into ErrorTable, whose rows pair an
 * ODBC-style SQLSTATE with a fixed English message; row 0 (success) is empty. The table is constant and
 * is indexed without a range test: producers return only the rows 0 to ERRTAB_ROWS - 1. One end row
 * follows, whose SQLSTATE slot holds the marker ERRTAB_END_MARK (never to be read as text).
 *
 * Also here: the map from Oracle error numbers to rows. */
#ifndef BRV_DRV_ORA8_O_ERRTAB_H
#define BRV_DRV_ORA8_O_ERRTAB_H

#include <cstdint>

struct ErrorTableRow {
    const char *sqlstate; /* five characters; empty only in row 0 */
    const char *message;
};

constexpr uint32_t ERRTAB_ROWS = 185;
constexpr uintptr_t ERRTAB_END_MARK = 0xFFFF; /* the end row's SQLSTATE slot */

extern const ErrorTableRow ErrorTable[ERRTAB_ROWS + 1];

/* The row for an Oracle error number; any number outside the map gives default_row. */
uint32_t ORA_ErrorIndexOfOra(int32_t ora_error, uint32_t default_row);

/* The SQLSTATE of ORA_ErrorIndexOfOra(ora_error, 15): "S1000" for numbers outside the map. The text is the
 * table's own; callers keep the pointer and never free it. */
const char *ORA_SqlStateOfOra(int32_t ora_error);

#endif
