/* o-sqlesc: the ODBC escape translator and native SQL (slot 17), called by the statement scanner (o-sql.h).
 *
 *   SqlEscape, SqlEscape_Marked, SqlEscape_Lookup, SqlEscape_DateLiteral, SqlEscape_TimeLiteral,
 *   SqlEscape_TimestampLiteral, SqlEscape_Convert, SqlEscape_JoinWhere                     escapes
 *   ScalarFunctionTable, ConvertTypeTable                                                  the escape tables
 *   ORA_NativeSql                                                                          slot 17
 *
 * Translations are appended to the scanner's growing objects; markers of a body stand as SQLSCAN_MARK
 * (o-sql.h) until the outermost clause's translation is numbered. */
#ifndef BRV_DRV_ORA8_O_SQLESC_H
#define BRV_DRV_ORA8_O_SQLESC_H

#include <cstddef>
#include <cstdint>

#include "records/errlist.h"
#include "records/records.h"
#include "util/mpl.h"

/* SqlEscape without the numbering: the translation is appended with its markers as SQLSCAN_MARK. The record
 * of a clause no rule translates goes to errors (may be none). */
uint32_t SqlEscape_Marked(MplPool *out, MplPool *esc, uint32_t vendor, uint32_t *flags, Request *req,
                          ErrorList *errors);

/* Translates the body collected in esc (its growing object) and appends the translation to out, its markers
 * numbered after req's count; esc is emptied afterwards. vendor: skip a leading "Vendor..., ...," (the scanner
 * passes 0). Returns 0, the failure of the nested scan, or RC_SYNTAX_ERROR (logged, nothing written) for an
 * escape no rule translates. */
uint32_t SqlEscape(MplPool *out, MplPool *esc, uint32_t vendor, uint32_t *flags, Request *req);

/* One row of the escape tables: the template is none for a row that passes its value unchanged. */
struct SqlEscapeRow {
    const char *name;
    const char *templ;
};

extern const SqlEscapeRow ScalarFunctionTable[];
extern const uint32_t ScalarFunctionCount;
extern const SqlEscapeRow ConvertTypeTable[];
extern const uint32_t ConvertTypeCount;

/* The template of the row named name (case-insensitive, len bytes), or none. Binary search. */
const char *SqlEscape_Lookup(const SqlEscapeRow *table, uint32_t rows, const char *name, size_t len);

/* Appends TO_DATE(...) for a date, time or timestamp literal text (a leading quote is skipped). */
void SqlEscape_DateLiteral(MplPool *out, const char *literal);
void SqlEscape_TimeLiteral(MplPool *out, const char *literal);
void SqlEscape_TimestampLiteral(MplPool *out, const char *literal);

/* Appends value converted to the SQL type named type (value alone for a type without template). 1. */
int SqlEscape_Convert(MplPool *out, const char *value, const char *type);

/* After an escape clause: skips white space; before a WHERE, appends " AND ( ", sets SQLSCAN_F_JOIN_MERGE
 * and returns the position after WHERE and its white space; else the position after the white space. */
const char *SqlEscape_JoinWhere(MplPool *out, const char *text, uint32_t *flags);

/* Slot 17: the translated form of sql for connection conn, copied out to text (size bytes with its NUL;
 * text may be none), the full length to *length. 0, RC_TRUNCATED when cut, RC_BAD_ARGUMENT for an unknown
 * connection, or the scan's failure. */
uint32_t ORA_NativeSql(uint32_t conn, const char *sql, char *text, uint16_t size, uint16_t *length);

#endif
