/* xdr_db: coders of datasets, column data, descriptions, row-status sets, error answers, the conversion table
 * and UTF-8 blocks. Cells are copied in and out with memcpy: a cell has the alignment of its column's width
 * only. */
#include "rpc/xdr_db.h"

#include <arpa/inet.h>
#include <cstring>
#include <type_traits>

#include "util/charset.h"

namespace {

constexpr uint32_t UTF8_CHUNK = 512;   /* the one conversion buffer of a UTF-8 block */

/* Decoding on this thread: narrow text and binary cells into one block per column. */
thread_local bool t_cell_blocks = false;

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

/* ---- encoding straight into the stream's buffer ----
 * Where the stream hands out room in its buffer (XDR_INLINE), the indicators and cells of a run of rows
 * are written there in one step instead of one stream call per 4-byte item. A run is taken only when all
 * of it fits into the room the stream has left, which is exactly when the item-by-item calls would not
 * have sent a fragment either: the bytes and the fragment boundaries on the wire are the same. Rows that
 * do not fit go item by item. */

constexpr uint32_t FLAT_RUN_ROWS = 64;      /* rows in one run at most */
constexpr uint32_t FLAT_RUN_BYTES = 512;    /* wire bytes asked for in one run at most */
constexpr uint32_t FLAT_SLOW = 0xFFFFFFFFu; /* a cell's size for one that goes item by item */

inline uint32_t padded(uint32_t n)
{
    return (n + 3u) & ~3u;
}

/* The wire size of a counted value of len bytes, FLAT_SLOW for one too large for a run. */
inline uint32_t counted_size(uint32_t len)
{
    return len > FLAT_RUN_BYTES ? FLAT_SLOW : 4 + padded(len);
}

inline uint8_t *put_be32(uint8_t *out, uint32_t v)
{
    v = htonl(v);
    memcpy(out, &v, 4);
    return out + 4;
}

/* A counted value: u32 length, the bytes, zero padding. */
inline void put_counted_flat(uint8_t *out, const void *bytes, uint32_t len)
{
    out = put_be32(out, len);
    /* the padding: a zero word under the last, partial one, then the bytes over it */
    if (len % 4 != 0)
        memset(out + (len & ~3u), 0, 4);
    if (len > 0)
        memcpy(out, bytes, len);
}

/* Decoding: n bytes of the stream's buffer, consumed, or empty where the stream cannot hand them out. */
inline const void *inline_bytes(XDR *xdrs, uint32_t n)
{
    return xdrs->x_ops->x_inline != nullptr ? XDR_INLINE(xdrs, n) : nullptr;
}

/* Text and binary values shorter than this are read into their buffer in one step where they can be. */
constexpr uint32_t INLINE_TEXT_MAX = 65536;

inline uint32_t get_be32(const uint8_t *in)
{
    uint32_t v;
    memcpy(&v, in, 4);
    return ntohl(v);
}

/* Encodes rows [0, nrows) of a column. size(cell, &aux) is the wire size of a value cell (FLAT_SLOW for
 * one that must go item by item) and may leave in aux what put needs again (a text's length);
 * put(out, cell, aux) writes it; slow(r) encodes row r, indicator and cell, item by item. */
template <class Size, class Put, class Slow>
bool_t encode_flat(XDR *xdrs, const DatasetColumn *col, uint32_t nrows, Size size, Put put, Slow slow)
{
    const uint32_t w = col->elem_size;
    if (xdrs->x_ops->x_inline == nullptr) {
        for (uint32_t r = 0; r < nrows; r++)
            if (!slow(r))
                return FALSE;
        return TRUE;
    }
    uint32_t sizes[FLAT_RUN_ROWS], aux[FLAT_RUN_ROWS];
    uint32_t r = 0;
    while (r < nrows) {
        uint32_t end = r, bytes = 0;
        while (end < nrows && end - r < FLAT_RUN_ROWS) {
            uint32_t n = 4;
            if (col->ind[end] == IND_VALUE) {
                uint32_t cell = size(col->data + static_cast<size_t>(end) * w, &aux[end - r]);
                if (cell > FLAT_RUN_BYTES - 4)
                    break;
                n += cell;
            }
            if (bytes + n > FLAT_RUN_BYTES)
                break;
            sizes[end - r] = n;
            bytes += n;
            end++;
        }
        if (end == r) {
            /* a cell too large for a run, or one that goes item by item */
            if (!slow(r))
                return FALSE;
            r++;
            continue;
        }
        /* the whole run at once, or else row by row where each fits */
        uint8_t *out = reinterpret_cast<uint8_t *>(XDR_INLINE(xdrs, bytes));
        for (const uint32_t start = r; r < end; r++) {
            const uint32_t n = sizes[r - start];
            uint8_t *at = out != nullptr ? out : reinterpret_cast<uint8_t *>(XDR_INLINE(xdrs, n));
            if (at == nullptr) {
                if (!slow(r))
                    return FALSE;
                continue;
            }
            uint16_t ind = col->ind[r];
            put_be32(at, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(ind))));
            if (ind == IND_VALUE)
                put(at + 4, col->data + static_cast<size_t>(r) * w, aux[r - start]);
            if (out != nullptr)
                out += n;
        }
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

bool xdr_set_cell_blocks(bool on)
{
    bool was = t_cell_blocks;
    t_cell_blocks = on;
    return was;
}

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
    uint32_t m = 0;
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
        if (len >= INLINE_TEXT_MAX)
            return xdrmsg_read_bytes(xdrs, &cell->buffer, len, terminated ? 1 : 0);
        /* A short value: one buffer, charged as xdrmsg_read_bytes charges it, and its bytes taken from the
         * stream's buffer in one step where the stream has them there. */
        const uint32_t extra = terminated ? 1 : 0;
        char *b = static_cast<char *>(xdrmsg_charge(len + extra) ? calloc(len + extra, 1) : nullptr);
        if (b == nullptr)
            return FALSE;
        cell->buffer = b;
        if (terminated)
            b[len] = 0;
        if (const void *in = inline_bytes(xdrs, padded(len))) {
            memcpy(b, in, len);
            return TRUE;
        }
        return XDR_GETBYTES(xdrs, b, len) && xdr_Padding(xdrs, len);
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

/* Encoding: one row item by item, its indicator and, for an indicator of 0, the cell. */
template <class F> bool_t encode_row(XDR *xdrs, const DatasetColumn *col, uint32_t r, F cell)
{
    int16_t ind = static_cast<int16_t>(col->ind[r]);
    return xdr_num32(xdrs, &ind) && (ind != 0 || cell(col->data + static_cast<size_t>(r) * col->elem_size));
}

/* The wire forms of fixed-size cells, written into the stream's buffer. */
template <class T> void put_num(uint8_t *out, const uint8_t *cell)
{
    put_be32(out, static_cast<uint32_t>(std::is_signed_v<T>
                                            ? static_cast<int32_t>(load<T>(cell))
                                            : static_cast<int32_t>(static_cast<uint32_t>(load<T>(cell)))));
}

void put_float(uint8_t *out, const uint8_t *cell)
{
    put_be32(out, load<uint32_t>(cell));
}

/* The high word first, as the XDR double is. */
void put_double(uint8_t *out, const uint8_t *cell)
{
    uint64_t bits = load<uint64_t>(cell);
    put_be32(put_be32(out, static_cast<uint32_t>(bits >> 32)), static_cast<uint32_t>(bits));
}

void put_date(uint8_t *out, const uint8_t *cell)
{
    CtDate d = load<CtDate>(cell);
    out = put_be32(out, static_cast<uint32_t>(static_cast<int32_t>(d.year)));
    put_be32(put_be32(out, d.month), d.day);
}

void put_time(uint8_t *out, const uint8_t *cell)
{
    CtTime t = load<CtTime>(cell);
    put_be32(put_be32(put_be32(out, t.hour), t.minute), t.second);
}

void put_timestamp(uint8_t *out, const uint8_t *cell)
{
    CtTimestamp t = load<CtTimestamp>(cell);
    out = put_be32(out, static_cast<uint32_t>(static_cast<int32_t>(t.year)));
    out = put_be32(put_be32(out, t.month), t.day);
    out = put_be32(put_be32(put_be32(out, t.hour), t.minute), t.second);
    put_be32(out, t.fraction);
}

/* Decoding: the wire forms of the multi-item fixed-size cells, read from the stream's buffer. */
void get_double(uint8_t *cell, const uint8_t *in)
{
    store(cell, (static_cast<uint64_t>(get_be32(in)) << 32) | get_be32(in + 4));
}

void get_date(uint8_t *cell, const uint8_t *in)
{
    store(cell, CtDate{static_cast<int16_t>(get_be32(in)), static_cast<uint16_t>(get_be32(in + 4)),
                       static_cast<uint16_t>(get_be32(in + 8))});
}

void get_time(uint8_t *cell, const uint8_t *in)
{
    store(cell, CtTime{static_cast<uint16_t>(get_be32(in)), static_cast<uint16_t>(get_be32(in + 4)),
                       static_cast<uint16_t>(get_be32(in + 8))});
}

void get_timestamp(uint8_t *cell, const uint8_t *in)
{
    CtTimestamp t{};
    t.year = static_cast<int16_t>(get_be32(in));
    t.month = static_cast<uint16_t>(get_be32(in + 4));
    t.day = static_cast<uint16_t>(get_be32(in + 8));
    t.hour = static_cast<uint16_t>(get_be32(in + 12));
    t.minute = static_cast<uint16_t>(get_be32(in + 16));
    t.second = static_cast<uint16_t>(get_be32(in + 20));
    t.fraction = get_be32(in + 24);
    store(cell, t);
}

/* A fixed-size cell's writer in the form encode_flat takes. */
template <void (*PUT)(uint8_t *, const uint8_t *)> struct Flat {
    void operator()(uint8_t *out, const uint8_t *cell, uint32_t) const { PUT(out, cell); }
};

/* Decoding with cell blocks: the narrow text or binary cells of a column, every value's bytes (and a text's
 * terminator) one after the other in the column's block. The block grows by doubling, each growth charged
 * to the decode allowance, and a long value's bytes are taken in steps as they arrive, so that a length
 * alone never buys memory. While the rows arrive a cell holds its value's offset in the block plus one (0: no
 * buffer, as for an empty binary value); the pointers are set once the block no longer moves. */
static bool_t decode_block_cells(XDR *xdrs, DatasetColumn *col, uint32_t nrows, uint32_t *cap, bool terminated)
{
    constexpr size_t BLOCK_START = 4096, STEP = 65536;
    const uint32_t w = col->elem_size;
    const uint32_t extra = terminated ? 1 : 0;
    size_t used = 0, room = 0;
    auto reserve = [&](size_t more) {
        if (used + more <= room)
            return true;
        size_t want = room * 2 > BLOCK_START ? room * 2 : BLOCK_START;
        if (want < used + more)
            want = used + more;
        if (!xdrmsg_charge(want - room))
            return false;
        uint8_t *b = static_cast<uint8_t *>(realloc(col->block, want));
        if (b == nullptr)
            return false;
        col->block = b;
        room = want;
        return true;
    };
    for (uint32_t r = 0; r < nrows; r++) {
        if (r == *cap && !grow_column(col, cap, nrows))
            return FALSE;
        int16_t ind = 0;
        if (!xdr_num32(xdrs, &ind))
            return FALSE;
        col->ind[r] = static_cast<uint16_t>(ind);
        if (ind != 0)
            continue;
        uint32_t len = 0;
        if (!xdr_num32(xdrs, &len) || len > XDRMSG_MAX_MESSAGE)
            return FALSE;
        DatasetLongCell lc{len, nullptr};
        if (len > 0 || terminated) {
            const size_t at = used;
            if (len < INLINE_TEXT_MAX) {
                if (!reserve(len + extra))
                    return FALSE;
                if (const void *in = inline_bytes(xdrs, padded(len)))
                    memcpy(col->block + at, in, len);
                else if (!XDR_GETBYTES(xdrs, reinterpret_cast<char *>(col->block + at), len) ||
                         !xdr_Padding(xdrs, len))
                    return FALSE;
            } else {
                for (uint32_t done = 0; done < len;) {
                    uint32_t take = len - done < STEP ? len - done : static_cast<uint32_t>(STEP);
                    if (!reserve(take + (done + take == len ? extra : 0)) ||
                        !XDR_GETBYTES(xdrs, reinterpret_cast<char *>(col->block + at + done), take))
                        return FALSE;
                    used += take;
                    done += take;
                }
                used = at;
                if (!xdr_Padding(xdrs, len))
                    return FALSE;
            }
            if (terminated)
                col->block[at + len] = 0;
            used = at + len + extra;
            lc.buffer = reinterpret_cast<void *>(static_cast<uintptr_t>(at) + 1);
        }
        store(col->data + static_cast<size_t>(r) * w, lc);
    }
    for (uint32_t r = 0; r < nrows; r++) {
        if (col->ind[r] != IND_VALUE)
            continue;
        uint8_t *c = col->data + static_cast<size_t>(r) * w;
        DatasetLongCell lc = load<DatasetLongCell>(c);
        if (lc.buffer != nullptr) {
            lc.buffer = col->block + (reinterpret_cast<uintptr_t>(lc.buffer) - 1);
            store(c, lc);
        }
    }
    return TRUE;
}

/* The rows of a column, by its code. */
static bool_t code_cells(XDR *xdrs, DatasetColumn *col, uint32_t nrows, uint32_t *cap)
{
    const uint32_t w = col->elem_size;
    const bool enc = xdrs->x_op == XDR_ENCODE;
    /* A code whose encoded cell has a flat form: size and put as encode_flat takes them. */
    auto rows = [&](auto cell, auto size, auto put) -> bool_t {
        if (!enc)
            return code_rows(xdrs, col, nrows, cap, cell);
        return encode_flat(xdrs, col, nrows, size, put,
                           [&](uint32_t r) { return encode_row(xdrs, col, r, cell); });
    };
    auto fixed = [](uint32_t n) { return [n](const uint8_t *, uint32_t *) { return n; }; };
    /* A cell of several items: decoded from the stream's buffer in one step where it is there. */
    auto items = [&](uint32_t n, void (*get)(uint8_t *, const uint8_t *), auto cell) {
        return [&xdrs, n, get, cell](uint8_t *c) -> bool_t {
            if (xdrs->x_op == XDR_DECODE) {
                if (const void *in = inline_bytes(xdrs, n)) {
                    get(c, static_cast<const uint8_t *>(in));
                    return TRUE;
                }
            }
            return cell(c);
        };
    };
    switch (col->ctype) {
    case CT_NONE:
        return rows([](uint8_t *) { return TRUE; }, fixed(0), [](uint8_t *, const uint8_t *, uint32_t) {});
    case CT_CHAR:
    case CT_BINARY:
        return rows([&](uint8_t *c) { return xdr_opaque(xdrs, reinterpret_cast<char *>(c), w); },
                    fixed(w > FLAT_RUN_BYTES ? FLAT_SLOW : padded(w)),
                    [&](uint8_t *out, const uint8_t *c, uint32_t) {
                        memcpy(out, c, w);
                        memset(out + w, 0, padded(w) - w);
                    });
    case CT_BIT:
    case CT_UTINYINT:
        return rows([&](uint8_t *c) { return cell_num<uint8_t>(xdrs, c); }, fixed(4),
                    Flat<put_num<uint8_t>>{});
    case CT_TINYINT:
        return rows([&](uint8_t *c) { return cell_num<int8_t>(xdrs, c); }, fixed(4), Flat<put_num<int8_t>>{});
    case CT_SHORT:
        return rows([&](uint8_t *c) { return cell_num<int16_t>(xdrs, c); }, fixed(4),
                    Flat<put_num<int16_t>>{});
    case CT_LONG:
        return rows([&](uint8_t *c) { return cell_num<int32_t>(xdrs, c); }, fixed(4),
                    Flat<put_num<int32_t>>{});
    case CT_USHORT:
        return rows([&](uint8_t *c) { return cell_num<uint16_t>(xdrs, c); }, fixed(4),
                    Flat<put_num<uint16_t>>{});
    case CT_ULONG:
        return rows([&](uint8_t *c) { return cell_num<uint32_t>(xdrs, c); }, fixed(4),
                    Flat<put_num<uint32_t>>{});
    case CT_FLOAT:
        return rows([&](uint8_t *c) { return cell_rec<float>(xdrs, c, xdr_float); }, fixed(4),
                    Flat<put_float>{});
    case CT_DOUBLE:
        return rows(items(8, get_double, [&](uint8_t *c) { return cell_rec<double>(xdrs, c, xdr_double); }),
                    fixed(8), Flat<put_double>{});
    case CT_DATE:
        return rows(items(12, get_date, [&](uint8_t *c) { return cell_rec<CtDate>(xdrs, c, xdr_dbdate); }),
                    fixed(12), Flat<put_date>{});
    case CT_TIME:
        return rows(items(12, get_time, [&](uint8_t *c) { return cell_rec<CtTime>(xdrs, c, xdr_dbtime); }),
                    fixed(12), Flat<put_time>{});
    case CT_TIMESTAMP:
        return rows(items(28, get_timestamp,
                          [&](uint8_t *c) { return cell_rec<CtTimestamp>(xdrs, c, xdr_dbtimestamp); }),
                    fixed(28), Flat<put_timestamp>{});
    case CT_LONGCHAR:
    case CT_LONGBINARY:
    case CT_LONGWCHAR: {
        if (w < sizeof(DatasetLongCell))
            return FALSE;
        auto coder = col->ctype == CT_LONGCHAR     ? xdr_dbstring
                     : col->ctype == CT_LONGBINARY ? xdr_dbbinary
                                                   : xdr_dbwstring;
        /* The cell is written back after each step, so that a buffer allocated before a failure is freed. */
        auto cell = [&](uint8_t *c) {
            DatasetLongCell lc = load<DatasetLongCell>(c);
            bool_t ok = coder(xdrs, &lc);
            if (xdrs->x_op == XDR_DECODE)
                store(c, lc);
            return ok;
        };
        if (col->ctype == CT_LONGWCHAR)
            return code_rows(xdrs, col, nrows, cap, cell);
        if (xdrs->x_op == XDR_DECODE && t_cell_blocks)
            return decode_block_cells(xdrs, col, nrows, cap, col->ctype == CT_LONGCHAR);
        /* a length without a buffer goes item by item, which refuses it */
        return rows(
            cell,
            [](const uint8_t *c, uint32_t *) {
                DatasetLongCell lc = load<DatasetLongCell>(c);
                return lc.length > 0 && lc.buffer == nullptr ? FLAT_SLOW : counted_size(lc.length);
            },
            [](uint8_t *out, const uint8_t *c, uint32_t) {
                DatasetLongCell lc = load<DatasetLongCell>(c);
                put_counted_flat(out, lc.buffer, lc.length);
            });
    }
    case CT_STRING: {
        auto len = [w](const uint8_t *c) {
            return static_cast<uint32_t>(strnlen(reinterpret_cast<const char *>(c), w));
        };
        return rows([&](uint8_t *c) { return encode_only(xdrs) && put_counted(xdrs, c, len(c)); },
                    [&](const uint8_t *c, uint32_t *n) { return counted_size(*n = len(c)); },
                    [&](uint8_t *out, const uint8_t *c, uint32_t n) { put_counted_flat(out, c, n); });
    }
    case CT_VARCHAR8:
    case CT_VARBINARY8:
    case CT_VARCHAR16:
    case CT_VARBINARY16:
    case CT_VARCHAR32:
    case CT_VARBINARY32: {
        const uint32_t prefix = col->ctype == CT_VARCHAR8 || col->ctype == CT_VARBINARY8     ? 1
                                : col->ctype == CT_VARCHAR16 || col->ctype == CT_VARBINARY16 ? 2
                                                                                             : 4;
        auto coder = prefix == 1 ? xdr_bytes8 : prefix == 2 ? xdr_bytes16 : xdr_bytes32;
        return rows(
            [&](uint8_t *c) { return coder(xdrs, c, w); },
            [&](const uint8_t *c, uint32_t *n) { return counted_size(*n = prefixed_length(c, w, prefix)); },
            [&](uint8_t *out, const uint8_t *c, uint32_t n) { put_counted_flat(out, c + prefix, n); });
    }
    case CT_WCHAR:
        return code_rows(xdrs, col, nrows, cap, [&](uint8_t *c) {
            return xdr_wchars_utf8(xdrs, reinterpret_cast<uint16_t *>(c), w / 2);
        });
    case CT_WSTRING:
        return code_rows(xdrs, col, nrows, cap, [&](uint8_t *c) { return xdr_wstring(xdrs, c, w); });
    case CT_WVARCHAR32:
        return code_rows(xdrs, col, nrows, cap, [&](uint8_t *c) { return xdr_wcounted(xdrs, c, w); });
    default: return FALSE;
    }
}

bool_t xdr_coldata(XDR *xdrs, DatasetColumn *col, uint32_t nrows)
{
    switch (xdrs->x_op) {
    case XDR_FREE: Dataset_ColFree(col, nrows); return TRUE;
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
