/* dsfile: dataset file storage; the file layout is described in dsfile.h. */
#include "util/dsfile.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

/* Largest length of a pointer-form value read back (a damaged file cannot make us allocate more). */
constexpr uint32_t DSFILE_LONG_MAX = 0x7FFFFFF0u;

// Direction lives in the stream's mode, so every coder above this one is a single routine for both
// reading and writing, and a short transfer counts as failure.
int code_bytes(CodeStream *s, void *p, size_t n)
{
    // An empty long value may come with a null buffer; returning early keeps that pointer away
    // from fwrite and fread.
    if (n == 0)
        return 1;
    if (s->mode == DSFILE_WRITE)
        return fwrite(p, 1, n, s->file) == n;
    if (s->mode == DSFILE_READ)
        return fread(p, 1, n, s->file) == n;
    return 0;
}

int code_u32(CodeStream *s, uint32_t *v)
{
    return code_bytes(s, v, 4);
}

/* A u8/u16/i8/i16 field widened to 4 bytes on the file. */
template <class T> int code_widened(CodeStream *s, void *field)
{
    T v;
    memcpy(&v, field, sizeof v);
    uint32_t wide = 0;
    if constexpr (static_cast<T>(-1) < 0)
        wide = static_cast<uint32_t>(static_cast<int32_t>(v));
    else
        wide = static_cast<uint32_t>(v);
    if (!code_u32(s, &wide))
        return 0;
    if (s->mode == DSFILE_READ) {
        v = static_cast<T>(wide);
        memcpy(field, &v, sizeof v);
    }
    return 1;
}

/* A length-counted value inside the cell: the count of width W (1, 2 or 4 bytes) as u32, then the bytes
 * (times unit); the count must leave the bytes within the element. */
int code_counted(CodeStream *s, uint8_t *cell, uint32_t elem, uint32_t width, uint32_t unit)
{
    // This also keeps elem - width below from wrapping around.
    if (elem < width)
        return 0;
    uint32_t n = 0;
    // Copying width bytes into a zeroed u32 gives the count only on a little-endian host, and so
    // does the copy back in read mode.
    memcpy(&n, cell, width);
    if (!code_u32(s, &n))
        return 0;
    // The product is taken in 64 bits, since a count of 0x80000001 with unit 2 would wrap to 2 in
    // 32 bits and pass the check.
    uint64_t bytes = static_cast<uint64_t>(n) * unit;
    if (bytes > elem - width)
        return 0;
    if (s->mode == DSFILE_READ) {
        // A count may fit the element and still not its prefix: 256 bytes fit an element of 300,
        // but a one-byte prefix would store 0. Testing width < 4 first avoids a shift by 32, which
        // is undefined.
        if (width < 4 && n >= (1u << (8 * width)))
            return 0;
        memcpy(cell, &n, width);
    }
    return code_bytes(s, cell + width, static_cast<size_t>(bytes));
}

/* A pointer-form value: u32 length (bytes or characters), then the buffer. */
int code_long(CodeStream *s, uint8_t *cell, uint32_t ctype)
{
    DatasetLongCell lc;
    memcpy(&lc, cell, sizeof lc);
    uint32_t n = lc.length;
    if (!code_u32(s, &n))
        return 0;
    size_t unit = ctype == CT_LONGWCHAR ? 2 : 1;
    if (s->mode == DSFILE_WRITE) {
        // A null buffer is acceptable only for length 0.
        if (n != 0 && lc.buffer == nullptr)
            return 0;
        return code_bytes(s, lc.buffer, n * unit);
    }
    // Half the limit leaves room for two-byte characters: the largest n, 0x3FFFFFF8, makes
    // 0x7FFFFFF0 bytes.
    if (n > DSFILE_LONG_MAX / 2)
        return 0;
    if (lc.buffer == nullptr) {
        // Text gets one extra character, left zero by calloc as the terminator: length 5 takes 6
        // bytes narrow or 12 wide, but 5 for binary. An empty binary value therefore keeps its
        // null pointer, while empty text gets a buffer.
        size_t room = ctype == CT_LONGBINARY ? n : (static_cast<size_t>(n) + 1) * unit;
        if (room != 0) {
            lc.buffer = calloc(1, room);
            if (lc.buffer == nullptr)
                return 0;
        }
    }
    // The cell takes over the new buffer before the bytes are read, so after a failed read it can
    // still be reached and released through the column.
    lc.length = n;
    memcpy(cell, &lc, sizeof lc);
    return code_bytes(s, lc.buffer, n * unit);
}

// Chooses the file form by C type. Fixed forms first check that the element is wide enough, so a
// small element size fails instead of touching the next cell.
int code_value(CodeStream *s, DatasetColumn *col, uint8_t *cell, bool column_major)
{
    uint32_t elem = col->elem_size;
    switch (col->ctype) {
    case CT_NONE:
        return 1;
    case CT_STRING:
    case CT_WSTRING:
        if (column_major) {
            uint32_t unit = col->ctype == CT_WSTRING ? 2 : 1;
            uint32_t n = 0;
            if (s->mode == DSFILE_WRITE) {
                // The scan stops at the first NUL or at the end of the element, so unterminated
                // text is stored in full. Wide "abc" in a 10-byte element gives n = 3 and 6 bytes
                // of text.
                while ((n + 1) * unit <= elem) {
                    uint16_t c = 0;
                    memcpy(&c, cell + n * unit, unit);
                    if (c == 0)
                        break;
                    n++;
                }
            }
            if (!code_u32(s, &n))
                return 0;
            if (static_cast<uint64_t>(n) * unit > elem)
                return 0;
            return code_bytes(s, cell, n * unit);
        }
        return code_bytes(s, cell, elem);
    case CT_CHAR:
    case CT_BINARY:
    case CT_WCHAR:
        return code_bytes(s, cell, elem);
    case CT_BIT:
    case CT_UTINYINT:
        return elem >= 1 && code_widened<uint8_t>(s, cell);
    case CT_TINYINT:
        return elem >= 1 && code_widened<int8_t>(s, cell);
    case CT_SHORT:
        return elem >= 2 && code_widened<int16_t>(s, cell);
    case CT_USHORT:
        return elem >= 2 && code_widened<uint16_t>(s, cell);
    case CT_LONG:
    case CT_ULONG:
    case CT_FLOAT:
        return elem >= 4 && code_bytes(s, cell, 4);
    case CT_DOUBLE:
        return elem >= 8 && code_bytes(s, cell, 8);
    case CT_DATE:
        return elem >= 6 && code_widened<int16_t>(s, cell) && code_widened<uint16_t>(s, cell + 2) &&
               code_widened<uint16_t>(s, cell + 4);
    case CT_TIME:
        return elem >= 6 && code_widened<uint16_t>(s, cell) && code_widened<uint16_t>(s, cell + 2) &&
               code_widened<uint16_t>(s, cell + 4);
    case CT_TIMESTAMP:
        if (elem < sizeof(CtTimestamp) || !code_widened<int16_t>(s, cell))
            return 0;
        // Offsets 2 to 10 are the five unsigned 16-bit fields after the signed year.
        for (size_t off = 2; off <= 10; off += 2)
            if (!code_widened<uint16_t>(s, cell + off))
                return 0;
        return code_bytes(s, cell + offsetof(CtTimestamp, fraction), 4);
    case CT_LONGCHAR:
    case CT_LONGBINARY:
    case CT_LONGWCHAR:
        return code_long(s, cell, col->ctype);
    case CT_VARCHAR8:
    case CT_VARBINARY8:
        return code_counted(s, cell, elem, 1, 1);
    case CT_VARCHAR16:
    case CT_VARBINARY16:
        return code_counted(s, cell, elem, 2, 1);
    case CT_VARCHAR32:
    case CT_VARBINARY32:
        return code_counted(s, cell, elem, 4, 1);
    case CT_WVARCHAR32:
        return code_counted(s, cell, elem, 4, 2);
    default:
        return 0;
    }
}

int code_cell(CodeStream *s, DatasetColumn *col, uint32_t row, bool column_major)
{
    if (s->mode != DSFILE_WRITE && s->mode != DSFILE_READ)
        return 0;
    if (col->ctype > CT_WVARCHAR32)
        return 0;
    // The element size is also the row stride used below, so it has to be settled before the
    // cell's address is computed.
    if (ctype_HasBuffer(col->ctype))
        col->elem_size = 16;
    if (col->ind == nullptr || (col->elem_size != 0 && col->data == nullptr))
        return 0;
    // An indicator of 0xFFFF is stored as 0xFFFFFFFF, and the cast back to 16 bits on reading
    // restores it.
    uint32_t ind = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(col->ind[row])));
    if (!code_u32(s, &ind))
        return 0;
    if (s->mode == DSFILE_READ)
        col->ind[row] = static_cast<uint16_t>(ind);
    // With a non-zero indicator no value follows in the file, and on reading the cell's bytes stay
    // as they were.
    if (ind != 0)
        return 1;
    return code_value(s, col, col->data + static_cast<size_t>(row) * col->elem_size, column_major);
}

/* The column header; in read mode the pointer forms get element size 16 and buffers for rows rows. */
int code_column_header(CodeStream *s, DatasetColumn *col, uint32_t rows)
{
    if (!code_u32(s, &col->ctype) || !code_u32(s, &col->elem_size))
        return 0;
    if (s->mode == DSFILE_READ) {
        // The type comes from the file here, so it is checked before it decides the element size
        // and the allocation.
        if (col->ctype > CT_WVARCHAR32)
            return 0;
        if (ctype_HasBuffer(col->ctype))
            col->elem_size = 16;
        if (Dataset_ColAlloc(col, rows) != 0)
            return 0;
    }
    return 1;
}

/* Header: column and row counts. */
int code_header(CodeStream *s, uint32_t *cols, uint32_t *rows)
{
    // Success leaves the stream at byte 8, where the first column header starts.
    return fseek(s->file, 0, SEEK_SET) == 0 && code_u32(s, cols) && code_u32(s, rows);
}

} // namespace

int Dataset_CodeCell(CodeStream *stream, DatasetColumn *col, uint32_t row)
{
    return code_cell(stream, col, row, false);
}

int Dataset_FileRows(CodeStream *stream, Dataset *ds, uint32_t first_row, uint32_t n, FILE *index,
                     uint32_t base_rows)
{
    CodeStream idx = {stream->mode, index};
    if (stream->mode == DSFILE_READ) {
        // Only the first row's offset is looked up (row 3 is at index byte 12); later rows follow
        // one another in the data file and are read in sequence.
        uint32_t offset = 0;
        if (fseek(index, static_cast<long>(first_row) * 4, SEEK_SET) != 0 || !code_u32(&idx, &offset) ||
            fseek(stream->file, static_cast<long>(offset), SEEK_SET) != 0)
            return 0;
    } else if (stream->mode == DSFILE_WRITE) {
        if (fseek(stream->file, 0, SEEK_END) != 0 || fseek(index, 0, SEEK_END) != 0)
            return 0;
    } else {
        return 0;
    }
    for (uint32_t i = 0; i < n; i++) {
        uint32_t row = stream->mode == DSFILE_READ ? i : first_row + i;
        uint32_t offset = 0;
        if (stream->mode == DSFILE_WRITE) {
            // The offset is taken before the row's cells move the position, but goes to the index
            // only after they are written, so a row that fails gets no entry.
            long pos = ftell(stream->file);
            if (pos < 0 || static_cast<unsigned long>(pos) > 0xFFFFFFFEul)
                return 0;
            offset = static_cast<uint32_t>(pos);
        }
        for (uint16_t c = 0; c < ds->ncols; c++)
            if (!Dataset_CodeCell(stream, &ds->cols[c], row))
                return 0;
        if (stream->mode == DSFILE_WRITE && !code_u32(&idx, &offset))
            return 0;
    }
    if (stream->mode == DSFILE_READ)
        return 1;
    uint32_t cols = ds->ncols;
    // The count is written after all rows, so a failure among them leaves the earlier header in
    // place. Only the first 8 bytes are rewritten; the column headers stay.
    uint32_t rows = n + base_rows;
    return code_header(stream, &cols, &rows) && fflush(stream->file) == 0 && fflush(index) == 0;
}

int Dataset_FileCode(uint32_t mode, FILE *data, FILE *index, Dataset *ds, int32_t first_row, uint32_t max_rows)
{
    if (ds == nullptr || data == nullptr || index == nullptr)
        return 0;
    CodeStream s = {mode, data};
    uint32_t cols = ds->ncols;
    uint32_t rows = ds->nrows;
    if (mode == DSFILE_WRITE && (first_row != 0 || max_rows != 0))
        return 0;
    if (!code_header(&s, &cols, &rows))
        return 0;
    // The signed 64-bit comparison also handles zero rows: first row 0 is greater than -1, so an
    // empty dataset fails here in either mode.
    if (cols == 0 || cols > 0xFFFF || static_cast<int64_t>(first_row) > static_cast<int64_t>(rows) - 1 ||
        first_row < 0)
        return 0;
    // With 100 rows in the file, first row 90 and a maximum of 20, n becomes 10; a maximum of 0
    // takes all rows from the first one on.
    uint32_t n = rows - static_cast<uint32_t>(first_row);
    if (max_rows > 0 && n > max_rows)
        n = max_rows;
    if (mode == DSFILE_READ) {
        if (Dataset_Init(ds, static_cast<uint16_t>(cols)) != 0)
            return 0;
        ds->ncols = static_cast<uint16_t>(cols);
        ds->nrows = n;
        ds->row_cap = n;
    }
    // In read mode this allocates each column for the n rows of the window, not for the file's
    // full count, so it must come before the rows are read.
    for (uint32_t c = 0; c < cols; c++)
        if (!code_column_header(&s, &ds->cols[c], n))
            return 0;
    return Dataset_FileRows(&s, ds, static_cast<uint32_t>(first_row), n, index, 0);
}

int Dataset_FileAppend(FILE *data, FILE *index, Dataset *ds)
{
    if (ds == nullptr || data == nullptr || index == nullptr)
        return 0;
    if (ds->nrows == 0)
        return 1;
    // The old row count is needed as the base for the new total, and the sum is checked in 64 bits
    // before anything is appended.
    CodeStream r = {DSFILE_READ, data};
    uint32_t cols = 0;
    uint32_t rows = 0;
    if (!code_header(&r, &cols, &rows))
        return 0;
    if (static_cast<uint64_t>(rows) + ds->nrows > 0xFFFFFFFFull)
        return 0;
    CodeStream w = {DSFILE_WRITE, data};
    // Dataset_FileRows seeks before it writes, which C requires when a stream switches from
    // reading to writing.
    return Dataset_FileRows(&w, ds, 0, ds->nrows, index, rows);
}

// The header must be coded first: in read mode it supplies the type, element size and buffers that
// the cells below rely on.
int Dataset_CodeColumn(CodeStream *stream, DatasetColumn *col, uint32_t n)
{
    if (!code_column_header(stream, col, n))
        return 0;
    for (uint32_t r = 0; r < n; r++)
        if (!code_cell(stream, col, r, true))
            return 0;
    return 1;
}

int Dataset_CodeAll(uint32_t mode, FILE *file, Dataset *ds)
{
    if (ds == nullptr || file == nullptr)
        return 0;
    CodeStream s = {mode, file};
    uint32_t cols = ds->ncols;
    uint32_t rows = ds->nrows;
    if (!code_header(&s, &cols, &rows))
        return 0;
    // Unlike Dataset_FileCode, an empty dataset succeeds here with the header alone; in read mode
    // the record is then left untouched.
    if (cols == 0 || rows == 0)
        return 1;
    if (cols > 0xFFFF)
        return 0;
    if (mode == DSFILE_READ) {
        if (Dataset_Init(ds, static_cast<uint16_t>(cols)) != 0)
            return 0;
        ds->ncols = static_cast<uint16_t>(cols);
        ds->nrows = rows;
        ds->row_cap = rows;
    }
    for (uint32_t c = 0; c < cols; c++)
        if (!Dataset_CodeColumn(&s, &ds->cols[c], rows))
            return 0;
    return 1;
}
