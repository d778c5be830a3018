/* xdr_db: the wire forms of database values: datasets and their columns, column and parameter descriptions,
 * row-status sets, the error answer, the conversion table and wide text as UTF-8.
 *
 * C type codes on the wire. A column keeps its code in memory; some codes travel as another with the same value
 * form, so that a receiver sees only 0-16, 24 and 26:
 *   17-20 (NUL-terminated, 1/2/4-byte-counted text) as 15, width unchanged
 *   21-23 (1/2/4-byte-counted binary)               as 16, width unchanged
 *   25 (NUL-terminated UTF-16)                       as 26, width / 2
 *   27 (u32-counted UTF-16)                          as 26, (width - 4) / 2
 *   24 (fixed UTF-16)                                as 24, width / 2 (characters)
 * On receipt the width of 15, 16 and 26 becomes 16 (the length-and-buffer cell) and that of 24 is doubled.
 * A decoder refuses the in-memory-only codes 17-23, 25, 27 and any code above 27, and a fixed-size code whose
 * width is not its cell size.
 *
 * Dataset: u16 column count, i32 row count, then, only when both are non-zero, one column-data block per
 * column: C type, width, and per row an i16 indicator followed by the value only when the indicator is 0.
 *
 * UTF-8 block: u32 byte count, the UTF-8 form of the UTF-16 units, padding; converted through one 512-byte
 * buffer in both directions; the block must hold exactly the expected number of units.
 *
 *   xdr_ctype_wire          in-memory code and width to wire code and width
 *   xdr_wchars_utf8         UTF-16 units as a UTF-8 block
 *   xdr_coldata / xdr_dataset
 *   xdr_coldesc / xdr_paramdesc / xdr_paramdesc_ext
 *   xdr_rowstatusset / xdr_erroranswer / xdr_converttable */
#ifndef BRV_RPC_XDR_DB_H
#define BRV_RPC_XDR_DB_H

#include <cstdint>

#include "rpc/xdr_prim.h"
#include "records/xdr_types.h"
#include "util/dataset.h"
#include "util/rowstat.h"

/* The largest width of a fixed-size text or binary column (codes 1, 14; characters for 24). */
constexpr uint32_t XDRDB_MAX_WIDTH = 1u << 20;

/* Smallest wire sizes, for the count checks. */
constexpr uint32_t XDRDB_COLDESC_MIN = 52;
constexpr uint32_t XDRDB_PARAMDESC_MIN = 20;
constexpr uint32_t XDRDB_PARAMDESC_EXT_MIN = 24;
constexpr uint32_t XDRDB_CONVERTENTRY_MIN = 12;

/* Decoding on the calling thread: the narrow text and binary cells of each column into one block the column
 * owns (DatasetColumn::block) instead of one buffer per cell; the wire is the same either way. Off unless
 * turned on: the agent decodes what clients send cell by cell, so that its dataset operations may replace one
 * cell's buffer; a client reading rowsets turns it on. Answers the setting it replaced. */
bool xdr_set_cell_blocks(bool on);

/* The wire code and width of an in-memory column; false for a code above 27. */
bool xdr_ctype_wire(uint32_t ctype, uint32_t width, uint32_t *wire_ctype, uint32_t *wire_width);

/* n UTF-16 units as a UTF-8 block; decoding fills exactly n units into units (room for n). Freeing: nothing. */
bool_t xdr_wchars_utf8(XDR *xdrs, uint16_t *units, uint32_t n);

/* One column of nrows rows. Freeing releases the column's storage. */
bool_t xdr_coldata(XDR *xdrs, DatasetColumn *col, uint32_t nrows);
bool_t xdr_dataset(XDR *xdrs, Dataset *ds);

bool_t xdr_coldesc(XDR *xdrs, ColumnDesc *d);
bool_t xdr_paramdesc(XDR *xdrs, ParamDesc *d);
bool_t xdr_paramdesc_ext(XDR *xdrs, ParamDescEx *d);
bool_t xdr_rowstatusset(XDR *xdrs, RowStatusSet *set);
bool_t xdr_erroranswer(XDR *xdrs, ErrorAnswer *a);
bool_t xdr_converttable(XDR *xdrs, ConvertTable *t);

/* The cell coders behind xdr_coldata, one cell each (width: the column's in-memory width). */
bool_t xdr_dbdate(XDR *xdrs, CtDate *d);
bool_t xdr_dbtime(XDR *xdrs, CtTime *t);
bool_t xdr_dbtimestamp(XDR *xdrs, CtTimestamp *ts);
bool_t xdr_dbstring(XDR *xdrs, DatasetLongCell *cell);
bool_t xdr_dbbinary(XDR *xdrs, DatasetLongCell *cell);
bool_t xdr_dbwstring(XDR *xdrs, DatasetLongCell *cell);
bool_t xdr_wstring(XDR *xdrs, uint8_t *cell, uint32_t width);
bool_t xdr_wcounted(XDR *xdrs, uint8_t *cell, uint32_t width);
bool_t xdr_bytes8(XDR *xdrs, uint8_t *cell, uint32_t width);
bool_t xdr_bytes16(XDR *xdrs, uint8_t *cell, uint32_t width);
bool_t xdr_bytes32(XDR *xdrs, uint8_t *cell, uint32_t width);
inline bool_t xdr_str8(XDR *xdrs, uint8_t *cell, uint32_t width) { return xdr_bytes8(xdrs, cell, width); }
inline bool_t xdr_str16(XDR *xdrs, uint8_t *cell, uint32_t width) { return xdr_bytes16(xdrs, cell, width); }
inline bool_t xdr_str32(XDR *xdrs, uint8_t *cell, uint32_t width) { return xdr_bytes32(xdrs, cell, width); }

#endif
