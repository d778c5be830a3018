/* o-errtab: the error table. Every engine result code is a row index into ErrorTable, whose rows pair an
 * ODBC-style SQLSTATE with a fixed English message; row 0 (success) is empty. The table is constant and
 * is indexed without a range test: producers return only the rows 0 to ERRTAB_ROWS - 1. One end row
 * follows, whose SQLSTATE slot holds the marker ERRTAB_END_MARK (never to be read as text).
 *
 * Also here: the map from Oracle error numbers to rows, and the error record made from a row. */
#ifndef BRV_DRV_ORA8_O_ERRTAB_H
#define BRV_DRV_ORA8_O_ERRTAB_H

#include <cstdint>

#include "util/rescode.h"

struct ErrorTableRow {
    const char *sqlstate; /* five characters; empty only in row 0 */
    const char *message;
};

constexpr uint32_t ERRTAB_ROWS = RC_ROWS;
constexpr uintptr_t ERRTAB_END_MARK = 0xFFFF; /* the end row's SQLSTATE slot */

extern const ErrorTableRow ErrorTable[ERRTAB_ROWS + 1];

/* The row for an Oracle error number; any number outside the map gives default_row. */
uint32_t ORA_ErrorIndexOfOra(int32_t ora_error, uint32_t default_row);

/* The SQLSTATE of ORA_ErrorIndexOfOra(ora_error, 15): "S1000" for numbers outside the map. The text is the
 * table's own; callers keep the pointer and never free it. */
const char *ORA_SqlStateOfOra(int32_t ora_error);

enum { ERRREC_MESSAGE_MAX = 2048 }; /* characters of a record's message, without its NUL */

/* One error of an error list. Made zeroed with the runtime library and freed by the list that holds it. */
struct ErrorRecord {
    ErrorRecord *next;                        /* the following record of the list, or none */
    int32_t native_error;                     /* the Oracle error number; 0 for a record made from a row */
    char message[ERRREC_MESSAGE_MAX + 1];     /* NUL-terminated */
    const char *sqlstate;                     /* a SQLSTATE text of ErrorTable: never owned, never freed */
};

/* A new record for a row: its message copied, its SQLSTATE the row's own text, native error 0, no link.
 * None when memory runs out. A row outside the table makes the record of row 15 ("General error"). */
ErrorRecord *ErrRec_FromIndex(uint32_t row);

#endif
