/* tc_table: the names of procedures and result codes, and the text table of fetched rows (tc_sql.h). */
#include "testclient/tc_sql.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "rpc/xdr_msgproc.h"
#include "util/charset.h"
#include "util/rescode.h"

namespace {

// Turns procedure numbers, result codes and fetched datasets into readable text. The name lookups
// run in both directions over one constant array built from the procedure list. For a table,
// tc_table_columns or tc_table_numbered sets the headings and alignment first, tc_table_add then
// converts a dataset with tc_cell_text and appends its rows, and tc_table_print measures the
// columns and writes the lines. The TcTable carries the state between these calls: names and right
// stay parallel, and a row must hold one cell for each name.
struct ProcName {
    uint32_t proc;
    const char *name;
};

// The procedure list applies this macro to its entries; #name makes the string and the last four
// parameters are ignored, so a procedure added to the list gets its name here without further
// work.
#define TC_PROC_NAME(proc, name, argt, argc, rest, resc) {proc, #name},
const ProcName kProcNames[] = {XDRMSG_PROCEDURES(TC_PROC_NAME)};
#undef TC_PROC_NAME

/* The ODBC SQL types of numbers: NUMERIC to DOUBLE, BIGINT, TINYINT, BIT. */
bool tc_numeric_sql_type(int32_t t)
{
    // Decides the alignment of a heading's column: INTEGER (4) and BIGINT (-5) go to the right,
    // VARCHAR (12) matches neither test and stays left.
    return (t >= 2 && t <= 8) || t == -5 || t == -6 || t == -7;
}

/* Appends text, each control character (and DEL) as '?'. */
void tc_put_text(std::string *out, const char *p, size_t n)
{
    out->append(tc_printable(p, n));
}

void tc_put_hex(std::string *out, const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; i++) {
        out->push_back(digits[p[i] >> 4]);
        out->push_back(digits[p[i] & 15]);
    }
}

/* n UCS-2 units (host order, possibly unaligned) as UTF-8. */
void tc_put_wide(std::string *out, const void *p, uint32_t n)
{
    // The copy gives the converter aligned units, and the extra element keeps the vector from
    // being empty when n is 0.
    std::vector<uint16_t> units(n + 1);
    if (n)
        memcpy(units.data(), p, n * sizeof(uint16_t));
    // One UCS-2 unit takes at most three UTF-8 bytes, so 4 units get 13 bytes: 12 for the text and
    // one spare.
    std::vector<char> utf8(static_cast<size_t>(n) * 3 + 1);
    uint32_t used = ucs2_to_utf8_n(units.data(), utf8.data(), n, static_cast<uint32_t>(utf8.size()), nullptr);
    tc_put_text(out, utf8.data(), used);
}

/* Length of a fixed-size text cell up to its first NUL. */
size_t tc_fixed_len(const uint8_t *p, size_t width)
{
    const void *nul = memchr(p, 0, width);
    // A text that fills its cell has no NUL; the full width is the answer then, and the search
    // does not run into the next cell.
    return nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - p) : width;
}

// Declared apart from the definition to carry the attribute, with which the compiler checks the
// values (from parameter 3) against the format (parameter 2).
void tc_put_number(std::string *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void tc_put_number(std::string *out, const char *fmt, ...)
{
    char buf[64];
    va_list ap;
    va_start(ap, fmt);
    // Output beyond 63 characters is cut, so this helper suits numbers and dates but not free
    // text.
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out->append(buf);
}

/* Characters of a UTF-8 text: bytes that do not continue a sequence. */
size_t tc_display_width(const std::string &s)
{
    size_t n = 0;
    // For the two bytes C3 A9 (one accented letter) the first counts and the second, masked to 80,
    // does not: width 1.
    for (unsigned char ch : s)
        n += (ch & 0xC0) != 0x80;
    return n;
}

/* One line of the table: each cell padded to its column's width, two blanks between columns, no trailing blanks. */
void tc_print_line(FILE *out, const std::vector<std::string> &cells, const std::vector<size_t> &width,
                   const std::vector<uint32_t> &right)
{
    std::string line;
    for (size_t c = 0; c < cells.size(); c++) {
        // The width must not be below the cell's own, or this unsigned subtraction wraps around;
        // tc_table_print ensures that by taking the maximum. A cell "42" in a column of width 5
        // gets 3 blanks.
        std::string pad(width[c] - tc_display_width(cells[c]), ' ');
        line += c ? "  " : "";
        line += right[c] ? pad + cells[c] : cells[c] + pad;
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    fprintf(out, "%s\n", line.c_str());
}

} // namespace

std::string tc_printable(const char *p, size_t n)
{
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; i++) {
        // With a signed char, bytes from 0x80 up would be negative, pass the test below 0x20 and
        // turn UTF-8 letters into question marks.
        unsigned char ch = static_cast<unsigned char>(p[i]);
        out.push_back(ch < 0x20 || ch == 0x7f ? '?' : static_cast<char>(ch));
    }
    return out;
}

bool tc_proc_lookup(const char *arg, uint32_t *proc)
{
    if (arg[0] >= '0' && arg[0] <= '9') {
        char *end;
        errno = 0;
        // Base 0 accepts the C notations: "16", "0x10" and "020" all give 16. The test of *end
        // rejects trailing characters as in "12x", and the range test rejects 4294967296.
        unsigned long long v = strtoull(arg, &end, 0);
        if (errno || *end || v > UINT32_MAX)
            return false;
        *proc = static_cast<uint32_t>(v);
        return true;
    }
    for (const ProcName &p : kProcNames)
        if (strcasecmp(p.name, arg) == 0) {
            *proc = p.proc;
            return true;
        }
    return false;
}

const char *tc_proc_name(uint32_t proc)
{
    for (const ProcName &p : kProcNames)
        if (p.proc == proc)
            return p.name;
    return nullptr;
}

const char *tc_rc_message(uint32_t rc)
{
    // The code is an index into ErrorTable, so it must be bounded before the lookup; a row without
    // a message gives an empty string rather than null.
    if (rc >= RC_ROWS)
        return "unknown result code";
    return ErrorTable[rc].message ? ErrorTable[rc].message : "";
}

// Answers false only for a column type the switch does not handle, and only when the cell holds a
// value. NULL cells give an empty text and true.
bool tc_cell_text(const DatasetColumn *col, uint32_t row, std::string *text)
{
    text->clear();
    // A column without an indicator array counts as NULL in every row, so its data pointer is not
    // touched.
    uint16_t ind = col->ind ? col->ind[row] : static_cast<uint16_t>(IND_NULL);
    if (ind == IND_NULL || col->ctype == CT_NONE)
        return true;
    if (ind != IND_VALUE) {
        /* no value travels with any other indicator */
        text->append(ind == IND_LONG_APART ? "(long value)" : "(no value)");
        return true;
    }
    const uint8_t *cell = col->data + static_cast<size_t>(row) * col->elem_size;
    switch (col->ctype) {
    case CT_CHAR:
        tc_put_text(text, reinterpret_cast<const char *>(cell), tc_fixed_len(cell, col->elem_size));
        return true;
    case CT_BIT:
    case CT_UTINYINT: tc_put_number(text, "%u", static_cast<unsigned>(*cell)); return true;
    case CT_TINYINT: tc_put_number(text, "%d", static_cast<int>(static_cast<int8_t>(*cell))); return true;
    case CT_SHORT: {
        int16_t v;
        // Cells lie elem_size bytes apart with no promise of alignment, so values are copied out
        // instead of being read through a cast pointer.
        memcpy(&v, cell, sizeof v);
        tc_put_number(text, "%d", static_cast<int>(v));
        return true;
    }
    case CT_USHORT: {
        uint16_t v;
        memcpy(&v, cell, sizeof v);
        tc_put_number(text, "%u", static_cast<unsigned>(v));
        return true;
    }
    case CT_LONG: {
        int32_t v;
        memcpy(&v, cell, sizeof v);
        tc_put_number(text, "%" PRId32, v);
        return true;
    }
    case CT_ULONG: {
        uint32_t v;
        memcpy(&v, cell, sizeof v);
        tc_put_number(text, "%" PRIu32, v);
        return true;
    }
    case CT_FLOAT: {
        float v;
        memcpy(&v, cell, sizeof v);
        tc_put_number(text, "%.7g", static_cast<double>(v));
        return true;
    }
    case CT_DOUBLE: {
        double v;
        memcpy(&v, cell, sizeof v);
        tc_put_number(text, "%.15g", v);
        return true;
    }
    case CT_DATE: {
        CtDate d;
        memcpy(&d, cell, sizeof d);
        tc_put_number(text, "%04d-%02u-%02u", d.year, d.month, d.day);
        return true;
    }
    case CT_TIME: {
        CtTime t;
        memcpy(&t, cell, sizeof t);
        tc_put_number(text, "%02u:%02u:%02u", t.hour, t.minute, t.second);
        return true;
    }
    case CT_TIMESTAMP: {
        CtTimestamp ts;
        memcpy(&ts, cell, sizeof ts);
        tc_put_number(text, "%04d-%02u-%02u %02u:%02u:%02u", ts.year, ts.month, ts.day, ts.hour, ts.minute,
                      ts.second);
        if (ts.fraction) {
            /* nanoseconds, without the trailing zeros */
            char frac[16];
            // Nine digits with leading zeros keep the place value: 120000000 becomes ".120000000"
            // and is trimmed to ".12", while 5000 becomes ".000005".
            snprintf(frac, sizeof frac, ".%09" PRIu32, ts.fraction % 1000000000u);
            size_t n = strlen(frac);
            while (n > 1 && frac[n - 1] == '0')
                frac[--n] = '\0';
            text->append(frac);
        }
        return true;
    }
    case CT_BINARY: tc_put_hex(text, cell, col->elem_size); return true;
    case CT_LONGCHAR:
    case CT_LONGBINARY:
    case CT_LONGWCHAR: {
        DatasetLongCell lc;
        // The cell of a long type is only a descriptor; the value lies in its buffer. For
        // CT_LONGWCHAR the length is passed on as a count of 16-bit units, for the other two as
        // bytes.
        memcpy(&lc, cell, sizeof lc);
        if (!lc.buffer || lc.length == 0)
            return true;
        if (col->ctype == CT_LONGCHAR)
            tc_put_text(text, static_cast<const char *>(lc.buffer), lc.length);
        else if (col->ctype == CT_LONGBINARY)
            tc_put_hex(text, static_cast<const uint8_t *>(lc.buffer), lc.length);
        else
            tc_put_wide(text, lc.buffer, lc.length);
        return true;
    }
    case CT_WCHAR: {
        /* fixed-length UTF-16: the units up to the first NUL unit */
        uint32_t n = col->elem_size / 2, len = 0;
        for (; len < n; len++) {
            uint16_t u;
            memcpy(&u, cell + len * 2, sizeof u);
            if (u == 0)
                break;
        }
        tc_put_wide(text, cell, len);
        return true;
    }
    default: return false;
    }
}

void tc_table_columns(TcTable *t, const ColumnDesc *descs, uint32_t n)
{
    t->names.clear();
    t->right.clear();
    for (uint32_t i = 0; i < n; i++) {
        std::string name;
        // strnlen stops at the end of the label array, so a label that fills it without a NUL is
        // still read within bounds.
        tc_put_text(&name, descs[i].label, strnlen(descs[i].label, sizeof descs[i].label));
        t->names.push_back(name);
        t->right.push_back(tc_numeric_sql_type(descs[i].sql_type) ? 1 : 0);
    }
}

void tc_table_numbered(TcTable *t, const Dataset *ds)
{
    t->names.clear();
    t->right.clear();
    for (uint32_t c = 0; c < ds->ncols && ds->cols; c++) {
        t->names.push_back("COL" + std::to_string(c + 1));
        // The range test depends on the order of the CT_ constants: a type placed between CT_BIT
        // and CT_DOUBLE is aligned to the right.
        t->right.push_back(ds->cols[c].ctype >= CT_BIT && ds->cols[c].ctype <= CT_DOUBLE ? 1 : 0);
    }
}

bool tc_table_add(TcTable *t, const Dataset *ds)
{
    // An empty dataset is accepted before the column check, whatever its column count.
    if (ds->nrows == 0)
        return true;
    if (ds->ncols != t->names.size() || !ds->cols)
        return false;
    // Rows are built aside and moved into the table after the last cell has converted, so a
    // failure leaves the table as it was.
    std::vector<std::vector<std::string>> rows(ds->nrows, std::vector<std::string>(ds->ncols));
    for (uint32_t c = 0; c < ds->ncols; c++)
        for (uint32_t r = 0; r < ds->nrows; r++)
            if (!tc_cell_text(&ds->cols[c], r, &rows[r][c]))
                return false;
    for (std::vector<std::string> &row : rows)
        t->rows.push_back(std::move(row));
    return true;
}

void tc_table_print(FILE *out, const TcTable *t)
{
    size_t ncols = t->names.size();
    std::vector<size_t> width(ncols);
    std::vector<std::string> rule(ncols);
    for (size_t c = 0; c < ncols; c++) {
        width[c] = tc_display_width(t->names[c]);
        // Indexing row[c] relies on the column count checked in tc_table_add; headings replaced by
        // a different number of names would break it. A name "ID" over cells "7" and "1234" gives
        // width 4.
        for (const std::vector<std::string> &row : t->rows)
            width[c] = std::max(width[c], tc_display_width(row[c]));
        rule[c].assign(width[c], '-');
    }
    if (ncols) {
        tc_print_line(out, t->names, width, t->right);
        tc_print_line(out, rule, width, t->right);
    }
    for (const std::vector<std::string> &row : t->rows)
        tc_print_line(out, row, width, t->right);
    fprintf(out, "(%zu %s)\n", t->rows.size(), t->rows.size() == 1 ? "row" : "rows");
}
