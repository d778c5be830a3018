/* o-desc: column and parameter description of the driver front: copies of the result-column and parameter
 * descriptions (engine slots 15 and 16), the column-attribute list (slot 51), the parameter values of a
 * cursor (slot 12), and parameter descriptions made by probing the statement with WHERE 1=0 queries
 * (statement option 0x3203000f).
 *
 *   ORA_DescribeColumns        slot 15
 *   ORA_DescribeParams         slot 16
 *   ORA_DescribeColAttributes  slot 51
 *   ORA_SetParams              slot 12: the cursor takes the parameter dataset
 *   ORA_DescribeParamsByParse  parameter descriptions by probing
 *   ORA_BuildColAttrs, ORA_ColAttrValue   the attribute table behind slot 51
 *   ORA_TypeName, ORA_LiteralPrefix       Oracle type names and literal delimiters
 *   ORA_ColDescCopy            a copy of a description array that owns its texts
 *
 * What these operations hand out is a new array the caller owns and frees with coldesc_Free. */
#ifndef BRV_DRV_ORA8_O_DESC_H
#define BRV_DRV_ORA8_O_DESC_H

#include <cstdint>

#include "records/records.h"
#include "util/attrlist.h"
#include "util/dataset.h"

/* Attributes of the column-attribute template, in its order. */
enum : int16_t {
    COLATTR_UPDATABLE = 10,
    COLATTR_AUTO_UNIQUE = 11,
    COLATTR_CASE_SENSITIVE = 12,
    COLATTR_SEARCHABLE = 13,
    COLATTR_TYPE_NAME = 14,
    COLATTR_LITERAL_PREFIX = 27,
    COLATTR_LITERAL_SUFFIX = 28,
    COLATTR_ROW_VERSION = 35,
    COLATTR_KEY_COLUMN = 1053,
    COLATTR_EXPRESSION = 1055,
};
enum {
    COLATTR_TEMPLATE_ROWS = 10
};

/* The dataset (malloc'd, may be none) passes to the cursor on every return: the previous one is released
 * and this one kept; for an unknown cursor it is released and the answer is 21. Else 0. */
uint32_t ORA_SetParams(uint32_t cursor, Dataset *params);

/* Slot 15. count and descs (each may be none) := 0 and none first. A prepared SELECT not yet described is
 * described here (state CURS_DESCRIBED); an INSERT or UPDATE has no columns; a procedure call without
 * result columns answers its parameter descriptions. 0, 16, 21, or the describe's failure. */
uint32_t ORA_DescribeColumns(uint32_t cursor, uint16_t *count, ColumnDesc **descs);

/* Slot 16: a copy of the parameter descriptions and their count. 0, 16, 21. */
uint32_t ORA_DescribeParams(uint32_t cursor, uint16_t *count, ColumnDesc **descs);

/* Slot 51: the column descriptions of slot 15 and the attribute list of every default entry and of the
 * column entries that differ from their default. Every output must be given (21); all are zeroed first.
 * The list's texts are owned by the list (free each text entry's text, then the list). */
uint32_t ORA_DescribeColAttributes(uint32_t cursor, uint16_t *ncols, uint16_t *nattrs, ColumnDesc **cols,
                                   AttrEntry **attrs);

/* Builds the (n + 1) x 10 attribute table for the n columns and makes the list of it. 0 or 16. */
uint32_t ORA_BuildColAttrs(CursorRecord *cursor, uint16_t *nattrs, AttrEntry **attrs, ColumnDesc *cols,
                           uint16_t ncols);

/* Fills entry (a copy of a template row) from the column's description; a text value is a new copy the
 * entry owns. */
void ORA_ColAttrValue(const ColumnDesc *col, AttrEntry *entry);

/* The name of an Oracle internal type code ("" for a code without one). Constant text. */
const char *ORA_TypeName(int16_t ora_type);
/* The literal prefix (suffix 0) or suffix (suffix 1) of values of the type. Constant text. */
const char *ORA_LiteralPrefix(int16_t ora_type, uint32_t suffix);

/* The parameter descriptions of the prepared statement from probe queries on a cursor of its own:
 * 22 when not prepared; 0 with nothing done after an execute, for a statement without markers, and for one
 * that does not parse or whose probes do not cover its markers; else the probe cursor's failure or 0. The
 * cursor's params_described := 1 when nothing failed. */
uint32_t ORA_DescribeParamsByParse(CursorRecord *cursor);

/* A copy of n descriptions with their own texts (runtime library); none for n 0 and when an allocation
 * fails. */
ColumnDesc *ORA_ColDescCopy(const ColumnDesc *descs, uint16_t n);

#endif
