/* xdr_db: coders of datasets, column data, descriptions, row-status sets, error answers, the conversion table
 * and UTF-8 blocks. Cells are copied in and out with memcpy: a cell has the alignment of its column's width
 * only. */
#include "rpc/xdr_db.h"

#include <cstring>

#include "util/charset.h"

namespace {

constexpr uint32_t UTF8_CHUNK = 512;   /* the one conversion buffer of a UTF-8 block */

template <class T> T load(const uint8_t *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <class T> void store(uint8_t *p, T v) { memcpy(p, &v, sizeof v); }

/* A number cell of type T as one 4-byte item. */
template <class T> bool_t cell_num(XDR *xdrs, uint8_t *cell)
{
    T v = load<T>(cell);
    if (!xdr_num32(xdrs, &v))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        store(cell, v);
    return TRUE;
}

template <class T> bool_t cell_rec(XDR *xdrs, uint8_t *cell, bool_t (*coder)(XDR *, T *))
{
    T v = load<T>(cell);
    if (!coder(xdrs, &v))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        store(cell, v);
    return TRUE;
}

/* Decoding: grows a column from *cap rows towards nrows (doubling), new cells zeroed and null. */
bool grow_column(DatasetColumn *col, uint32_t *cap, uint32_t nrows)
{
    const uint32_t w = col->elem_size;
    uint32_t more = *cap > nrows / 2 ? nrows : *cap * 2;
    if (!xdrmsg_charge(static_cast<uint64_t>(more - *cap) * (w + sizeof(uint16_t))))
        return false;
    size_t old_bytes = static_cast<size_t>(*cap) * w + 1, bytes = static_cast<size_t>(more) * w + 1;
    uint8_t *data = static_cast<uint8_t *>(realloc(col->data, bytes));
    if (data == nullptr)
        return false;
    memset(data + old_bytes, 0, bytes - old_bytes);
    col->data = data;
    uint16_t *ind = static_cast<uint16_t *>(realloc(col->ind, static_cast<size_t>(more) * sizeof(uint16_t)));
    if (ind == nullptr)
        return false;
    for (uint32_t r = *cap; r < more; r++)
        ind[r] = IND_NULL;
    col->ind = ind;
    *cap = more;
    return true;
}

/* Codes every row's indicator and, for an indicator of 0, the cell. *cap is the rows the column holds; while
 * decoding it grows as rows arrive. */
template <class F> bool_t code_rows(XDR *xdrs, DatasetColumn *col, uint32_t nrows, uint32_t *cap, F cell)
{
    const uint32_t w = col->elem_size;
    for (uint32_t r = 0; r < nrows; r++) {
        if (r == *cap && !grow_column(col, cap, nrows))
            return FALSE;
        int16_t ind = static_cast<int16_t>(col->ind[r]);
        if (!xdr_num32(xdrs, &ind))
            return FALSE;
        if (xdrs->x_op == XDR_DECODE)
            col->ind[r] = static_cast<uint16_t>(ind);
        if (ind == 0 && !cell(col->data + static_cast<size_t>(r) * w))
            return FALSE;
    }
    return TRUE;
}

/* Encoding a counted value of an in-memory-only code: u32 length, the bytes, padding. */
bool_t put_counted(XDR *xdrs, const uint8_t *bytes, uint32_t len)
{
    return xdr_num32(xdrs, &len) && xdr_opaque(xdrs, const_cast<char *>(reinterpret_cast<const char *>(bytes)), len);
}

/* The length of a cell whose value is preceded by a prefix-byte length, kept inside the cell. */
uint32_t prefixed_length(const uint8_t *cell, uint32_t width, uint32_t prefix)
{
    uint32_t len = prefix == 1 ? cell[0] : prefix == 2 ? load<uint16_t>(cell) : load<uint32_t>(cell);
    uint32_t room = width > prefix ? width - prefix : 0;
    return len < room ? len : room;
}

bool_t encode_only(XDR *xdrs) { return xdrs->x_op == XDR_ENCODE; }

/* The cell size a fixed-size code must be given on the wire, or 0 for a code of any width. */
uint32_t fixed_size(uint32_t ctype)
{
    switch (ctype) {
    case CT_BIT: case CT_TINYINT: case CT_UTINYINT:
    case CT_SHORT: case CT_USHORT:
    case CT_LONG: case CT_ULONG: case CT_FLOAT:
    case CT_DOUBLE: case CT_DATE: case CT_TIME: case CT_TIMESTAMP:
        return Dataset_CTypeSize(ctype, 0);
    default:
        return 0;
    }
}

/* Decoding: checks the wire code and width and gives the column its in-memory width. */
bool accept_wire_type(DatasetColumn *col, uint32_t code, uint32_t width)
{
    uint32_t elem;
    switch (code) {
    case CT_NONE:
        if (width > 1)
            return false;
        elem = 1;
        break;
    case CT_CHAR: case CT_BINARY:
        if (width > XDRDB_MAX_WIDTH)
            return false;
        elem = width;
        break;
    case CT_WCHAR:
        if (width > XDRDB_MAX_WIDTH)
            return false;
        elem = 2 * width;
        break;
    case CT_LONGCHAR: case CT_LONGBINARY: case CT_LONGWCHAR:
        elem = sizeof(DatasetLongCell);
        break;
    default:
        if (code > CT_TIMESTAMP || fixed_size(code) != width)
            return false;  /* in-memory-only codes, unknown codes, wrong widths */
        elem = width;
        break;
    }
    col->ctype = code;
    col->elem_size = elem;
    return true;
}

} // namespace

bool xdr_ctype_wire(uint32_t ctype, uint32_t width, uint32_t *wire_ctype, uint32_t *wire_width)
{
    switch (ctype) {
    case CT_STRING: case CT_VARCHAR8: case CT_VARCHAR16: case CT_VARCHAR32:
        *wire_ctype = CT_LONGCHAR;
        *wire_width = width;
        return true;
    case CT_VARBINARY8: case CT_VARBINARY16: case CT_VARBINARY32:
        *wire_ctype = CT_LONGBINARY;
        *wire_width = width;
        return true;
    case CT_WCHAR:
        *wire_ctype = CT_WCHAR;
        *wire_width = width / 2;
        return true;
    case CT_WSTRING:
        *wire_ctype = CT_LONGWCHAR;
        *wire_width = width / 2;
        return true;
    case CT_WVARCHAR32:
        *wire_ctype = CT_LONGWCHAR;
        *wire_width = width >= 4 ? (width - 4) / 2 : 0;
        return true;
    default:
        if (ctype > CT_WVARCHAR32)
            return false;
        *wire_ctype = ctype;
        *wire_width = width;
        return true;
    }
}

/* ---- UTF-8 blocks ---- */

/* Decodes a UTF-8 block into exactly n units at *units. With cap, *units is a buffer of *cap units that grows
 * (to n + 1 at most, the last unit for a terminator) as the block's bytes arrive. */
static bool_t utf8_block_in(XDR *xdrs, void **units, uint32_t n, uint32_t *cap)
{
    char buf[UTF8_CHUNK];
    uint32_t m;
    if (!xdr_num32(xdrs, &m))
        return FALSE;
    /* Every unit takes one to four bytes. */
    if (m < n || m / 4 > n || m > XDRMSG_MAX_MESSAGE)
        return FALSE;
    if (m == 0)
        return TRUE;
    uint32_t remaining = m, carried = 0, produced = 0;
    while (remaining > 0) {
        uint32_t take = UTF8_CHUNK - carried < remaining ? UTF8_CHUNK - carried : remaining;
        if (!XDR_GETBYTES(xdrs, buf + carried, take))
            return FALSE;
        remaining -= take;
        uint32_t have = carried + take;
        if (cap != nullptr) {
            /* Each byte makes at most one unit. */
            uint32_t need = (n - produced < have ? n : produced + have) + 1;
            if (need > *cap) {
                uint32_t more = *cap > n / 2 ? n + 1 : *cap * 2;
                if (more < need)
                    more = need;
                void *g = xdrmsg_grow(*units, *cap, more, sizeof(uint16_t));
                if (g == nullptr)
                    return FALSE;
                *units = g;
                *cap = more;
            }
        }
        uint16_t used = 0;
        produced += utf8_to_ucs2_n(buf, static_cast<uint16_t *>(*units) + produced, have, n - produced, &used);
        carried = have - used;
        /* More than an incomplete sequence left over, or bytes beyond the wanted units: not this text. */
        if (carried >= 4 || (carried > 0 && produced == n))
            return FALSE;
        memmove(buf, buf + used, carried);
    }
    if (carried != 0 || produced != n)
        return FALSE;
    return xdr_Padding(xdrs, m);
}

bool_t xdr_wchars_utf8(XDR *xdrs, uint16_t *units, uint32_t n)
{
    char buf[UTF8_CHUNK];
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    if (xdrs->x_op == XDR_ENCODE) {
        /* A count that does not fit an i32 is refused before the length is taken: cast, one of them would
         * read as the terminated-text marker and send the measure past the units. */
        if (n > INT32_MAX)
            return FALSE;
        uint64_t m64 = n == 0 ? 0 : ucs2_utf8_len(units, static_cast<int32_t>(n));
        if (m64 > XDRMSG_MAX_MESSAGE)
            return FALSE;
        uint32_t m = static_cast<uint32_t>(m64);
        if (!xdr_num32(xdrs, &m))
            return FALSE;
        if (m == 0)
            return TRUE;
        for (uint32_t pos = 0; pos < n;) {
            uint16_t taken = 0;
            uint32_t bytes = ucs2_to_utf8_n(units + pos, buf, n - pos, UTF8_CHUNK, &taken);
            if (taken == 0 || !XDR_PUTBYTES(xdrs, buf, bytes))
                return FALSE;
            pos += taken;
        }
        return xdr_Padding(xdrs, m);
    }
    void *u = units;
    return utf8_block_in(xdrs, &u, n, nullptr);
}

/* ---- cells ---- */

bool_t xdr_dbdate(XDR *xdrs, CtDate *d)
{
    return xdr_Int16(xdrs, &d->year) && xdr_UInt16(xdrs, &d->month) && xdr_UInt16(xdrs, &d->day);
}

bool_t xdr_dbtime(XDR *xdrs, CtTime *t)
{
    return xdr_UInt16(xdrs, &t->hour) && xdr_UInt16(xdrs, &t->minute) && xdr_UInt16(xdrs, &t->second);
}

bool_t xdr_dbtimestamp(XDR *xdrs, CtTimestamp *ts)
{
    return xdr_Int16(xdrs, &ts->year) && xdr_UInt16(xdrs, &ts->month) && xdr_UInt16(xdrs, &ts->day) &&
           xdr_UInt16(xdrs, &ts->hour) && xdr_UInt16(xdrs, &ts->minute) && xdr_UInt16(xdrs, &ts->second) &&
           xdr_UInt32(xdrs, &ts->fraction);
}

/* Length and buffer cells of narrow text (terminated) and binary (not terminated). */
static bool_t long_bytes(XDR *xdrs, DatasetLongCell *cell, bool terminated)
{
    switch (xdrs->x_op) {
    case XDR_FREE:
        free(cell->buffer);
        cell->buffer = nullptr;
        return TRUE;
    case XDR_ENCODE:
        if (cell->length > 0 && cell->buffer == nullptr)
            return FALSE;
        return xdr_num32(xdrs, &cell->length) &&
               (cell->length == 0 || xdr_opaque(xdrs, static_cast<char *>(cell->buffer), cell->length));
    case XDR_DECODE: {
        uint32_t len;
        if (!xdr_num32(xdrs, &len) || len > XDRMSG_MAX_MESSAGE)
            return FALSE;
        cell->length = len;
        if (cell->buffer != nullptr)
            return len == 0 || xdr_opaque(xdrs, static_cast<char *>(cell->buffer), len);
        if (len == 0 && !terminated)
            return TRUE;
        return xdrmsg_read_bytes(xdrs, &cell->buffer, len, terminated ? 1 : 0);
    }
    }
    return FALSE;
}

bool_t xdr_dbstring(XDR *xdrs, DatasetLongCell *cell) { return long_bytes(xdrs, cell, true); }

bool_t xdr_dbbinary(XDR *xdrs, DatasetLongCell *cell) { return long_bytes(xdrs, cell, false); }

bool_t xdr_dbwstring(XDR *xdrs, DatasetLongCell *cell)
{
    switch (xdrs->x_op) {
    case XDR_FREE:
        free(cell->buffer);
        cell->buffer = nullptr;
        return TRUE;
    case XDR_ENCODE:
        if (cell->length > 0 && cell->buffer == nullptr)
            return FALSE;
        return xdr_num32(xdrs, &cell->length) &&
               xdr_wchars_utf8(xdrs, static_cast<uint16_t *>(cell->buffer), cell->length);
    case XDR_DECODE: {
        uint32_t n;
        if (!xdr_num32(xdrs, &n) || !xdrmsg_fits(n, 1))
            return FALSE;
        cell->length = n;
        if (cell->buffer != nullptr)
            return xdr_wchars_utf8(xdrs, static_cast<uint16_t *>(cell->buffer), n);
        /* The units and their terminator, in a buffer that grows as the UTF-8 bytes arrive. */
        uint32_t cap = (n < XDRMSG_GROW_START ? n : XDRMSG_GROW_START) + 1;
        cell->buffer = xdrmsg_alloc(cap, sizeof(uint16_t));
        if (cell->buffer == nullptr || !utf8_block_in(xdrs, &cell->buffer, n, &cap))
            return FALSE;
        static_cast<uint16_t *>(cell->buffer)[n] = 0;
        return TRUE;
    }
    }
    return FALSE;
}

/* The in-memory-only forms are only ever sent: a decoder never sees their codes. */

bool_t xdr_wstring(XDR *xdrs, uint8_t *cell, uint32_t width)
{
    if (!encode_only(xdrs))
        return FALSE;
    uint32_t max = width / 2, n = 0;
    while (n < max && load<uint16_t>(cell + 2 * n) != 0)
        n++;
    return xdr_num32(xdrs, &n) && xdr_wchars_utf8(xdrs, reinterpret_cast<uint16_t *>(cell), n);
}

bool_t xdr_wcounted(XDR *xdrs, uint8_t *cell, uint32_t width)
{
    if (!encode_only(xdrs))
        return FALSE;
    uint32_t max = width >= 4 ? (width - 4) / 2 : 0;
    uint32_t n = load<uint32_t>(cell);
    if (n > max)
        n = max;
    return xdr_num32(xdrs, &n) && xdr_wchars_utf8(xdrs, reinterpret_cast<uint16_t *>(cell + 4), n);
}

bool_t xdr_bytes8(XDR *xdrs, uint8_t *cell, uint32_t width)
{
    return encode_only(xdrs) && put_counted(xdrs, cell + 1, prefixed_length(cell, width, 1));
}

bool_t xdr_bytes16(XDR *xdrs, uint8_t *cell, uint32_t width)
{
    return encode_only(xdrs) && put_counted(xdrs, cell + 2, prefixed_length(cell, width, 2));
}

bool_t xdr_bytes32(XDR *xdrs, uint8_t *cell, uint32_t width)
{
    return encode_only(xdrs) && put_counted(xdrs, cell + 4, prefixed_length(cell, width, 4));
}

/* ---- columns and datasets ---- */

/* The rows of a column, by its code. */
static bool_t code_cells(XDR *xdrs, DatasetColumn *col, uint32_t nrows, uint32_t *cap)
{
    const uint32_t w = col->elem_size;
    switch (col->ctype) {
    case CT_NONE:
        return code_rows(xdrs, col, nrows, cap, [](uint8_t *) { return TRUE; });
    case CT_CHAR: case CT_BINARY:
        return code_rows(xdrs, col, nrows, cap, [&](uint8_t *c) { return xdr_opaque(xdrs, reinterpret_cast<char *>(c), w); });
    case CT_BIT: case CT_UTINYINT:
        return code_rows(xdrs, col, nrows, cap, [&](uint8_t *c) { return cell_num<uint8_t>(xdrs, c); });
    case CT_TINYINT:
        return code_rows(xdrs, col, nrows, cap, [&](uint8_t *c) { return cell_num<int8_t>(xdrs, c); });
    case CT_SHORT:
        return code_rows(xdrs, col, nrows, cap, [&](uint8_t *c) { return cell_num<int16_t>(xdrs, c); });
    case CT_LONG:
        return code_rows(xdrs, col, nrows, cap, [&](uint8_t *c) { return cell_num<int32_t>(xdrs, c); });
    case CT_USHORT:
        return code_rows(xdrs, col, nrows, cap, [&](uint8_t *c) { return cell_num<uint16_t>(xdrs, c); });
    case CT_ULONG:
        return code_rows(xdrs, col, nrows, cap, [&](uint8_t *c) { return cell_num<uint32_t>(xdrs, c); });
    case CT_FLOAT:
        return code_rows(xdrs, col, nrows, cap, [&](uint8_t *c) { return cell_rec<float>(xdrs, c, xdr_float); });
    case CT_DOUBLE:
        return code_rows(xdrs, col, nrows, cap, [&](uint8_t *c) { return cell_rec<double>(xdrs, c, xdr_double); });
    case CT_DATE:
        return code_rows(xdrs, col, nrows, cap, [&](uint8_t *c) { return cell_rec<CtDate>(xdrs, c, xdr_dbdate); });
    case CT_TIME:
        return code_rows(xdrs, col, nrows, cap, [&](uint8_t *c) { return cell_rec<CtTime>(xdrs, c, xdr_dbtime); });
    case CT_TIMESTAMP:
        return code_rows(xdrs, col, nrows, cap,
                         [&](uint8_t *c) { return cell_rec<CtTimestamp>(xdrs, c, xdr_dbtimestamp); });
    case CT_LONGCHAR: case CT_LONGBINARY: case CT_LONGWCHAR: {
        if (w < sizeof(DatasetLongCell))
            return FALSE;
        auto coder = col->ctype == CT_LONGCHAR ? xdr_dbstring : col->ctype == CT_LONGBINARY ? xdr_dbbinary : xdr_dbwstring;
        /* The cell is written back after each step, so that a buffer allocated before a failure is freed. */
        return code_rows(xdrs, col, nrows, cap, [&](uint8_t *c) {
            DatasetLongCell cell = load<DatasetLongCell>(c);
            bool_t ok = coder(xdrs, &cell);
            if (xdrs->x_op == XDR_DECODE)
                store(c, cell);
            return ok;
        });
    }
    case CT_STRING:
        return code_rows(xdrs, col, nrows, cap, [&](uint8_t *c) {
            return encode_only(xdrs) && put_counted(xdrs, c, static_cast<uint32_t>(strnlen(reinterpret_cast<char *>(c), w)));
        });
    case CT_VARCHAR8: case CT_VARBINARY8:
        return code_rows(xdrs, col, nrows, cap, [&](uint8_t *c) { return xdr_bytes8(xdrs, c, w); });
    case CT_VARCHAR16: case CT_VARBINARY16:
        return code_rows(xdrs, col, nrows, cap, [&](uint8_t *c) { return xdr_bytes16(xdrs, c, w); });
    case CT_VARCHAR32: case CT_VARBINARY32:
        return code_rows(xdrs, col, nrows, cap, [&](uint8_t *c) { return xdr_bytes32(xdrs, c, w); });
    case CT_WCHAR:
        return code_rows(xdrs, col, nrows, cap,
                         [&](uint8_t *c) { return xdr_wchars_utf8(xdrs, reinterpret_cast<uint16_t *>(c), w / 2); });
    case CT_WSTRING:
        return code_rows(xdrs, col, nrows, cap, [&](uint8_t *c) { return xdr_wstring(xdrs, c, w); });
    case CT_WVARCHAR32:
        return code_rows(xdrs, col, nrows, cap, [&](uint8_t *c) { return xdr_wcounted(xdrs, c, w); });
    default:
        return FALSE;
    }
}

bool_t xdr_coldata(XDR *xdrs, DatasetColumn *col, uint32_t nrows)
{
    switch (xdrs->x_op) {
    case XDR_FREE:
        Dataset_ColFree(col, nrows);
        return TRUE;
    case XDR_ENCODE: {
        uint32_t code = 0, width = 0, cap = nrows;
        if (!xdr_ctype_wire(col->ctype, col->elem_size, &code, &width))
            return FALSE;
        if (nrows > 0 && (col->data == nullptr || col->ind == nullptr))
            return FALSE;
        if (!xdr_num32(xdrs, &code) || !xdr_num32(xdrs, &width))
            return FALSE;
        return code_cells(xdrs, col, nrows, &cap);
    }
    case XDR_DECODE: {
        uint32_t code = 0, width = 0;
        if (!xdr_num32(xdrs, &code) || !xdr_num32(xdrs, &width) || !accept_wire_type(col, code, width) ||
            !xdrmsg_fits(nrows, 4))
            return FALSE;
        /* The first allocation holds up to XDRMSG_GROW_START rows and about 64 KiB of cells. */
        uint32_t first = 65536 / (col->elem_size + 2);
        first = first < 16 ? 16 : first > XDRMSG_GROW_START ? XDRMSG_GROW_START : first;
        uint32_t cap = nrows < first ? nrows : first;
        if (!xdrmsg_charge(static_cast<uint64_t>(cap) * (col->elem_size + sizeof(uint16_t)) + 1) ||
            Dataset_ColAlloc(col, cap) != 0)
            return FALSE;
        if (code_cells(xdrs, col, nrows, &cap))
            return TRUE;
        /* The column holds cap rows, not the dataset's row count: release it here, leaving nothing for the
         * free step to walk. */
        Dataset_ColFree(col, cap);
        return FALSE;
    }
    }
    return FALSE;
}

bool_t xdr_dataset(XDR *xdrs, Dataset *ds)
{
    switch (xdrs->x_op) {
    case XDR_FREE:
        Dataset_Free(ds);
        return TRUE;
    case XDR_ENCODE: {
        if (ds->nrows > INT32_MAX || ds->nrows > ds->row_cap || ds->ncols > ds->col_cap ||
            (ds->ncols > 0 && ds->cols == nullptr))
            return FALSE;
        uint16_t ncols = ds->ncols;
        int32_t nrows = static_cast<int32_t>(ds->nrows);
        if (!xdr_num32(xdrs, &ncols) || !xdr_num32(xdrs, &nrows))
            return FALSE;
        if (ncols == 0 || nrows == 0)
            return TRUE;
        break;
    }
    case XDR_DECODE: {
        uint16_t ncols = 0;
        int32_t nrows = 0;
        *ds = Dataset{};
        if (!xdr_num32(xdrs, &ncols) || !xdr_num32(xdrs, &nrows) || nrows < 0)
            return FALSE;
        if (ncols == 0 || nrows == 0)
            return TRUE;
        /* Every cell takes at least its indicator on the wire. */
        if (!xdrmsg_fits(static_cast<uint64_t>(ncols) * static_cast<uint32_t>(nrows), 4) ||
            !xdrmsg_charge(static_cast<uint64_t>(ncols) * sizeof(DatasetColumn)) || Dataset_Init(ds, ncols) != 0)
            return FALSE;
        ds->ncols = ncols;
        ds->nrows = static_cast<uint32_t>(nrows);
        ds->row_cap = ds->nrows;
        break;
    }
    }
    for (uint16_t c = 0; c < ds->ncols; c++)
        if (!xdr_coldata(xdrs, &ds->cols[c], ds->nrows))
            return FALSE;
    return TRUE;
}

/* ---- descriptions ---- */

bool_t xdr_coldesc(XDR *xdrs, ColumnDesc *d)
{
    return xdr_InlineString(xdrs, d->label, sizeof d->label) && xdr_NullableString(xdrs, &d->catalog) &&
           xdr_NullableString(xdrs, &d->schema) && xdr_NullableString(xdrs, &d->table) &&
           xdr_NullableString(xdrs, &d->base_column) && xdr_NativeType(xdrs, &d->ora_type) &&
           xdr_SqlType(xdrs, &d->sql_type) && xdr_Nullable(xdrs, &d->nullable) &&
           xdr_Length32(xdrs, &d->column_size) && xdr_Digits(xdrs, &d->decimal_digits) &&
           xdr_Length32(xdrs, &d->display_size) && xdr_CType(xdrs, &d->ctype) &&
           xdr_Length32(xdrs, &d->octet_length);
}

bool_t xdr_paramdesc(XDR *xdrs, ParamDesc *d)
{
    return xdr_SqlType(xdrs, &d->sql_type) && xdr_CType(xdrs, &d->ctype) && xdr_Length32(xdrs, &d->column_size) &&
           xdr_Digits(xdrs, &d->decimal_digits) && xdr_Int16(xdrs, &d->kind);
}

bool_t xdr_paramdesc_ext(XDR *xdrs, ParamDescEx *d)
{
    return xdr_SqlType(xdrs, &d->sql_type) && xdr_CType(xdrs, &d->ctype) && xdr_Length32(xdrs, &d->column_size) &&
           xdr_Digits(xdrs, &d->decimal_digits) && xdr_Int16(xdrs, &d->kind) && xdr_NullableString(xdrs, &d->name);
}

/* ---- row-status sets, error answers, the conversion table ---- */

bool_t xdr_rowstatusset(XDR *xdrs, RowStatusSet *set)
{
    switch (xdrs->x_op) {
    case XDR_FREE:
        rowstat_Clear(set);
        set->count = 0;
        return TRUE;
    case XDR_ENCODE: {
        if (set->count > INT32_MAX || (set->count > 0 && set->statuses == nullptr))
            return FALSE;
        int32_t n = static_cast<int32_t>(set->count);
        if (!xdr_num32(xdrs, &n))
            return FALSE;
        if (n == 0)
            return TRUE;
        Dataset none = {};
        if (!xdr_dataset(xdrs, set->rows != nullptr ? set->rows : &none))
            return FALSE;
        break;
    }
    case XDR_DECODE: {
        int32_t n;
        *set = RowStatusSet{};
        if (!xdr_num32(xdrs, &n) || n < 0)
            return FALSE;
        if (n == 0)
            return TRUE;
        if (!xdrmsg_fits(static_cast<uint32_t>(n), 4))
            return FALSE;
        set->rows = static_cast<Dataset *>(xdrmsg_alloc(1, sizeof(Dataset)));
        if (set->rows == nullptr || !xdr_dataset(xdrs, set->rows))
            return FALSE;
        /* The statuses grow as they arrive; set->count is what is allocated so far. */
        const uint32_t total = static_cast<uint32_t>(n);
        uint32_t cap = total < XDRMSG_GROW_START ? total : XDRMSG_GROW_START;
        set->statuses = static_cast<uint16_t *>(xdrmsg_alloc(cap, sizeof(uint16_t)));
        if (set->statuses == nullptr)
            return FALSE;
        set->count = cap;
        for (uint32_t i = 0; i < total; i++) {
            if (i == set->count) {
                uint32_t more = set->count > total / 2 ? total : set->count * 2;
                uint16_t *g = static_cast<uint16_t *>(xdrmsg_grow(set->statuses, set->count, more, sizeof(uint16_t)));
                if (g == nullptr)
                    return FALSE;
                set->statuses = g;
                set->count = more;
            }
            if (!xdr_UInt16(xdrs, &set->statuses[i]))
                return FALSE;
        }
        return TRUE;
    }
    }
    for (uint32_t i = 0; i < set->count; i++)
        if (!xdr_UInt16(xdrs, &set->statuses[i]))
            return FALSE;
    return TRUE;
}

bool_t xdr_erroranswer(XDR *xdrs, ErrorAnswer *a)
{
    return xdr_Int32(xdrs, &a->native_error) &&
           xdr_Array<char *>(xdrs, &a->count, &a->texts, ERRORANSWER_MAX, 4, xdr_NullableString);
}

static bool_t xdr_convertentry(XDR *xdrs, ConvertEntry *e)
{
    return xdr_CType(xdrs, &e->sql_type) && xdr_Length32(xdrs, &e->length) && xdr_UInt32(xdrs, &e->mask);
}

bool_t xdr_converttable(XDR *xdrs, ConvertTable *t)
{
    if (xdrs->x_op == XDR_FREE) {
        xdr_Array<ConvertEntry>(xdrs, &t->count, &t->entries, XDRMSG_MAX_U16_COUNT, XDRDB_CONVERTENTRY_MIN,
                                xdr_convertentry);
        return t->version == 1;
    }
    if (xdrs->x_op == XDR_DECODE)
        *t = ConvertTable{};
    if (!xdr_UInt16(xdrs, &t->version) || t->version != 1)
        return FALSE;
    return xdr_Array<ConvertEntry>(xdrs, &t->count, &t->entries, XDRMSG_MAX_U16_COUNT, XDRDB_CONVERTENTRY_MIN,
                                   xdr_convertentry);
}
