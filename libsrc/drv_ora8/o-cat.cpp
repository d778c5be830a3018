/* o-cat: catalog functions, type information and the conversion table of the driver front (engine slots
 * 23, 25 to 35). */
#include "drv_ora8/o-cat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drv_ora8/db-curs.h"
#include "drv_ora8/db-types.h"
#include "drv_ora8/o-cattext.h"
#include "drv_ora8/o-exec.h"
#include "drv_ora8/o-sql.h"
#include "util/log.h"
#include "scrs/sql/qtemplate.h"
#include "util/mpl.h"

namespace {

// The result is null for a handle that is not in CursorMap; the ORA_DD calls test for that and
// return RC_BAD_ARGUMENT before reading the record.
CursorRecord *ora_cursor(uint32_t handle)
{
    return static_cast<CursorRecord *>(HT_Lookup(&CursorMap, handle));
}

/* ---- flags and texts ---- */

const char *ora_synonyms_flag(const CursorRecord *cr)
{
    // A cursor without a connection is treated like one whose connection has the setting off.
    return cr->conn && cr->conn->synonyms ? "Y" : "";
}

const char *ora_remarks_flag(const CursorRecord *cr)
{
    return cr->conn && cr->conn->remarks ? "Y" : "";
}

const char *ora_user_first_flag(const CursorRecord *cr)
{
    return cr->conn && cr->conn->user_tables_first ? "R" : "";
}

// No connection counts as views off. This answer only decides whether a procedure name is split;
// which text runs is decided apart from it, in ora_choose.
bool ora_views_off(const CursorRecord *cr)
{
    return !cr->conn || cr->conn->catalog_views == 0;
}

/* The entry of the text the connection's settings choose between a dictionary text and a view text. */
const CatTextEntry *ora_choose(const CursorRecord *cr, CatQuery direct, CatQuery view)
{
    // DB_CatQuerySelect gives back a text, but ora_run needs the whole entry with its parameter
    // count and kinds. The entry is found again by comparing pointers, not contents, so the
    // selected text has to be one of the two pointers passed in.
    const CatTextEntry *d = ORA_CatText(direct);
    const CatTextEntry *v = ORA_CatText(view);
    return DB_CatQuerySelect(cr, d->text, v->text) == v->text ? v : d;
}

/* Expands the entry's text with the count values (none: absent), each made safe as its kind says, and runs
 * it. A text that needs more values than the call gives is refused (15) and nothing runs. */
uint32_t ora_run(uint32_t cursor, const CatTextEntry *e, const char *const *values, size_t count)
{
    // Only too few values are refused. Extra ones at the end are ignored, because the loop below
    // stops at param_count, so one value array can serve two texts of different parameter counts
    // as long as the leading values mean the same in both.
    if (count < e->param_count) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "catalog text needs %u values, %zu given",
                   (unsigned)e->param_count, count);
        return RC_GENERAL_ERROR;
    }
    // The query is given p.argv, so p has to live until ORA_CatalogQuery returns.
    CatParams p;
    ORA_CatParamsInit(&p, e->param_count);
    for (uint32_t i = 0; i < e->param_count; i++)
        ORA_CatParamsSet(&p, i, values[i], e->kinds[i]);
    return ORA_CatalogQuery(cursor, e->text, p.argv, p.count);
}

// The column number here counts from 1, while TypeCols counts from 0: DATA_TYPE of the columns
// call is 5 in kCatCalls and 4 in ORA_ColumnsFixRow.
struct ColType {
    uint16_t col;
    int16_t sql_type;
};

/* Gives the result columns their fixed SQL types after a query that succeeded. */
void ora_set_types(CursorRecord *cr, const ColType *types, size_t n)
{
    // The type goes to two descriptions of the same column, the cursor's and the database layer's.
    // Without a database cursor the second is passed as null with a count of 0.
    OciColDesc *res = cr->db ? cr->db->res : nullptr;
    uint16_t nres = cr->db ? cr->db->nres : 0;
    for (size_t i = 0; i < n; i++)
        DB_CatColSetType(cr->cols, cr->ncols, res, nres, types[i].col, types[i].sql_type);
}

/* ---- cells ---- */

uint8_t *ora_cell(DatasetColumn *c, uint32_t row)
{
    // The row is widened before the multiplication so that the offset is computed in size_t.
    return c->data + (size_t)row * c->elem_size;
}

/* A number of type T in a cell, read and written whole (cells need not be aligned). */
template <typename T> int64_t ora_load(const uint8_t *p)
{
    T x;
    memcpy(&x, p, sizeof x);
    return (int64_t)x;
}

template <typename T> void ora_store(uint8_t *p, int64_t v)
{
    T x = (T)v;
    memcpy(p, &x, sizeof x);
}

/* The number in a cell; false for a null or a column that holds no number. */
bool ora_num_get(DatasetColumn *c, uint32_t row, int64_t *v)
{
    // On a false return *v keeps its old value. ora_fix_type_row relies on this: it sets its
    // numbers to 0 first and reads on without testing most of the results.
    if (!c->data || !c->ind || c->ind[row] == IND_NULL)
        return false;
    const uint8_t *p = ora_cell(c, row);
    switch (c->ctype) {
    case CT_TINYINT: *v = ora_load<int8_t>(p); return true;
    case CT_UTINYINT: *v = ora_load<uint8_t>(p); return true;
    case CT_SHORT: *v = ora_load<int16_t>(p); return true;
    case CT_USHORT: *v = ora_load<uint16_t>(p); return true;
    case CT_LONG: *v = ora_load<int32_t>(p); return true;
    case CT_ULONG: *v = ora_load<uint32_t>(p); return true;
    // Floating cells lose their fraction toward zero: 10.9 is read as 10.
    case CT_FLOAT: *v = ora_load<float>(p); return true;
    case CT_DOUBLE: *v = ora_load<double>(p); return true;
    default: return false;
    }
}

// Writing a number also turns a null cell into a value, so a caller that wants to keep a null must
// not call this.
void ora_num_put(DatasetColumn *c, uint32_t row, int64_t v)
{
    if (!c->data || !c->ind)
        return;
    uint8_t *p = ora_cell(c, row);
    switch (c->ctype) {
    // One store serves the signed and the unsigned type because narrowing keeps the low bits: -9
    // in a 16-bit cell is stored as 0xFFF7, which ora_load<int16_t> reads back as -9.
    case CT_TINYINT:
    case CT_UTINYINT: ora_store<uint8_t>(p, v); break;
    case CT_SHORT:
    case CT_USHORT: ora_store<uint16_t>(p, v); break;
    case CT_LONG:
    case CT_ULONG: ora_store<uint32_t>(p, v); break;
    case CT_FLOAT: ora_store<float>(p, v); break;
    case CT_DOUBLE: ora_store<double>(p, v); break;
    // Returning here, rather than breaking, leaves the indicator of a column that holds no number
    // as it was.
    default: return;
    }
    c->ind[row] = IND_VALUE;
}

/* The text of a cell, UTF-16 forms taken to UTF-8 (type names are ASCII), at most max bytes. */
std::string ora_text_get(DatasetColumn *c, uint32_t row, size_t max)
{
    // A null cell and a column type not handled below both give the empty string, so the caller
    // cannot tell them from an empty text.
    std::string out;
    if (!c->data || !c->ind || c->ind[row] == IND_NULL)
        return out;
    const uint8_t *p = ora_cell(c, row);
    size_t size = c->elem_size;
    auto narrow = [&](const uint8_t *s, size_t n) { out.assign(reinterpret_cast<const char *>(s), n); };
    // Conversion ends at a zero unit or after the given number of units, whichever comes first, so
    // it serves both terminated and counted cells.
    auto wide = [&](const uint8_t *s, size_t units) {
        for (size_t i = 0; i < units; i++) {
            uint16_t u;
            memcpy(&u, s + 2 * i, 2);
            if (u == 0)
                break;
            if (u < 0x80) {
                out += (char)u;
            } else if (u < 0x800) {
                // Two-byte form: the unit 0xE9 becomes C3 A9.
                out += (char)(0xC0 | (u >> 6));
                out += (char)(0x80 | (u & 0x3F));
            } else {
                // Three-byte form: the unit 0x20AC becomes E2 82 AC.
                out += (char)(0xE0 | (u >> 12));
                out += (char)(0x80 | ((u >> 6) & 0x3F));
                out += (char)(0x80 | (u & 0x3F));
            }
        }
    };
    switch (c->ctype) {
    case CT_CHAR:
    case CT_STRING: narrow(p, strnlen(reinterpret_cast<const char *>(p), size)); break;
    // The first byte is the length. A length larger than the cell can hold is cut to the room
    // after the prefix: in a 33-byte cell a prefix of 200 gives 32 bytes.
    case CT_VARCHAR8: narrow(p + 1, size >= 1 ? (p[0] < size ? p[0] : size - 1) : 0); break;
    case CT_VARCHAR16: {
        uint16_t n;
        // The two-byte length is copied out because the cell may be unaligned, and then limited to
        // size - 2 so that a wrong prefix cannot carry the read into the next cell.
        memcpy(&n, p, 2);
        narrow(p + 2, size >= 2 && n <= size - 2 ? n : (size >= 2 ? size - 2 : 0));
        break;
    }
    case CT_VARCHAR32: {
        uint32_t n;
        memcpy(&n, p, 4);
        narrow(p + 4, size >= 4 && n <= size - 4 ? n : (size >= 4 ? size - 4 : 0));
        break;
    }
    case CT_WCHAR:
    case CT_WSTRING: wide(p, size / 2); break;
    case CT_WVARCHAR32: {
        uint32_t n;
        memcpy(&n, p, 4);
        // Here the prefix counts UTF-16 units, not bytes, so the room is halved: a 68-byte cell
        // has room for (68 - 4) / 2 = 32 units.
        size_t room = size >= 4 ? (size - 4) / 2 : 0;
        wide(p + 4, n <= room ? n : room);
        break;
    }
    case CT_LONGCHAR: {
        // The cell itself holds only a descriptor; the text lies in a separate buffer with its own
        // length, so elem_size does not limit it. No buffer gives an empty text.
        DatasetLongCell lc;
        memcpy(&lc, p, sizeof lc);
        if (lc.buffer)
            narrow(static_cast<const uint8_t *>(lc.buffer), lc.length);
        break;
    }
    default: break;
    }
    // Trailing blanks are removed for CT_CHAR alone. This comes before the cut to max, so that
    // padding does not use up the allowed length.
    while (!out.empty() && out.back() == ' ' && c->ctype == CT_CHAR)
        out.pop_back();
    if (out.size() > max)
        out.resize(max);
    return out;
}

/* The type columns of one row made again from its type name: DATA_TYPE, COLUMN_SIZE, BUFFER_LENGTH and
 * DECIMAL_DIGITS at the given columns (from 0), SQL_DATA_TYPE and SQL_DATETIME_SUB when given (>= 0). */
struct TypeCols {
    int data_type, type_name, column_size, buffer_length, decimal_digits, sql_data_type, datetime_sub;
};

// The name, size, length and scale are all read before anything is written, because COLUMN_SIZE
// and BUFFER_LENGTH are both input and output: DB_TypeNameToSQLType changes its copies in place
// and the results then go back into the same cells.
void ora_fix_type_row(const CursorRecord *cr, Dataset *ds, uint32_t row, const TypeCols &tc)
{
    // need becomes the highest column used, and an absent column (-1) does not raise it. For the
    // columns call it is 14, so a dataset with fewer than 15 columns is left untouched.
    int need = 0;
    for (int c : {tc.data_type, tc.type_name, tc.column_size, tc.buffer_length, tc.decimal_digits,
                  tc.sql_data_type, tc.datetime_sub})
        need = c > need ? c : need;
    if (!ds->cols || ds->ncols <= need)
        return;
    std::string name = ora_text_get(&ds->cols[tc.type_name], row, 32);
    int64_t precision = 0, length = 0, scale = 0;
    ora_num_get(&ds->cols[tc.column_size], row, &precision);
    ora_num_get(&ds->cols[tc.buffer_length], row, &length);
    bool has_scale = ora_num_get(&ds->cols[tc.decimal_digits], row, &scale);
    /* the size going in is the precision of a number, else the length (the dictionary has no precision
     * for the character and binary types) */
    uint32_t col_size = (uint32_t)precision;
    // A text column with no precision and a length of 20 goes in with size 20. NUMBER is left at
    // 0, since its length is a byte count and would otherwise be taken for a declared precision.
    if (col_size == 0 && name != "NUMBER")
        col_size = (uint32_t)length;
    uint32_t buf_len = (uint32_t)length;
    int16_t digits = (int16_t)scale;
    int16_t sql_type = 0, sql_data_type = 0, sub = 0;
    // Without a connection the type is worked out for ODBC version 2 with both switches off, the
    // same defaults that ORA_TypeInfoRows uses.
    const ConnRecord *conn = cr->conn;
    DB_TypeNameToSQLType(&sql_type, (uint16_t)name.size(), name.data(), &col_size, &buf_len, &digits,
                         &sql_data_type, &sub, conn ? conn->odbc_version : 2, conn ? conn->jet_switch : 0,
                         conn ? conn->utf16_client : 0);
    ora_num_put(&ds->cols[tc.data_type], row, sql_type);
    ora_num_put(&ds->cols[tc.column_size], row, col_size);
    ora_num_put(&ds->cols[tc.buffer_length], row, buf_len);
    // A scale that was null stays null; ora_num_put would mark the cell as holding a value.
    if (has_scale)
        ora_num_put(&ds->cols[tc.decimal_digits], row, digits);
    if (tc.sql_data_type >= 0)
        ora_num_put(&ds->cols[tc.sql_data_type], row, sql_data_type);
    if (tc.datetime_sub >= 0) {
        // sub is signed, so the value tested for is -1: (uint16_t)-1 is 65535. It stands for no
        // subcode, and the cell becomes null instead of showing -1.
        if ((uint16_t)sub == 65535)
            ds->cols[tc.datetime_sub].ind[row] = IND_NULL;
        else
            ora_num_put(&ds->cols[tc.datetime_sub], row, sub);
    }
}

/* ---- type information ---- */

struct TypeInfoCol {
    const char *name;
    int32_t sql_type;
    uint32_t ctype;
    uint32_t octet_length;
};

// The position of an entry is its column number. ORA_TypeInfoRows fills the cells by the numbers 0
// to 18, so reordering this table means changing those calls as well.
const TypeInfoCol kTypeInfoCols[TYPEINFO_COLS] = {
    {"TYPE_NAME", 12, CT_STRING, 32},       {"DATA_TYPE", 5, CT_SHORT, 2},
    {"COLUMN_SIZE", 4, CT_LONG, 4},         {"LITERAL_PREFIX", 12, CT_STRING, 4},
    {"LITERAL_SUFFIX", 12, CT_STRING, 4},   {"CREATE_PARAMS", 12, CT_STRING, 32},
    {"NULLABLE", 5, CT_SHORT, 2},           {"CASE_SENSITIVE", 5, CT_SHORT, 2},
    {"SEARCHABLE", 5, CT_SHORT, 2},         {"UNSIGNED_ATTRIBUTE", 5, CT_SHORT, 2},
    {"FIXED_PREC_SCALE", 5, CT_SHORT, 2},   {"AUTO_UNIQUE_VALUE", 5, CT_SHORT, 2},
    {"LOCAL_TYPE_NAME", 12, CT_STRING, 32}, {"MINIMUM_SCALE", 5, CT_SHORT, 2},
    {"MAXIMUM_SCALE", 5, CT_SHORT, 2},      {"SQL_DATA_TYPE", 5, CT_SHORT, 2},
    {"SQL_DATETIME_SUB", 5, CT_SHORT, 2},   {"SQL_NUM_PREC_RADIX", 4, CT_LONG, 4},
    {"INTERVAL_PRECISION", 5, CT_SHORT, 2},
};

ColumnDesc *ora_typeinfo_cols()
{
    // The array passes to the caller, and ORA_DDTypeInfo hands it on to the cursor.
    ColumnDesc *d = coldesc_New(TYPEINFO_COLS);
    if (!d)
        return nullptr;
    for (uint32_t i = 0; i < TYPEINFO_COLS; i++) {
        const TypeInfoCol &c = kTypeInfoCols[i];
        snprintf(d[i].label, sizeof d[i].label, "%s", c.name);
        d[i].ora_type = -9999;
        d[i].sql_type = c.sql_type;
        d[i].nullable = 0;
        d[i].ctype = c.ctype;
        d[i].octet_length = c.octet_length;
        if (c.ctype == CT_STRING) {
            d[i].column_size = c.octet_length;
            d[i].display_size = c.octet_length;
        } else if (c.ctype == CT_SHORT) {
            // Five digits, and one place more for the sign when displayed: -32768 takes 6
            // characters.
            d[i].column_size = 5;
            d[i].display_size = 6;
        } else {
            // Ten digits, and eleven places with the sign: -2147483648.
            d[i].column_size = 10;
            d[i].display_size = 11;
        }
    }
    return d;
}

// Changes the type table's null mark into the one Dataset_SetNumber knows. Negative codes pass
// through as bit patterns: -9 becomes 0xFFFFFFF7, and a CT_SHORT cell keeps the low half, 0xFFF7,
// which is -9 again.
uint32_t ora_num(int32_t v)
{
    return v == TYPEINFO_NULL ? DATASET_SET_NULL_NUMBER : (uint32_t)v;
}

// A missing text becomes the mark that Dataset_SetString recognises by its address, so no null
// pointer reaches strlen there.
const char *ora_txt(const char *t)
{
    return t ? t : DATASET_SET_NULL_TEXT;
}

// The casts put negative type codes into the unsigned field as bit patterns: -7 is held as
// 0xFFFFFFF9. ORA_GetConvertTable hands out this array itself, not a copy.
const ConvertEntry kConvertTable[] = {
    {1, 65533, 0x2A31FE},
    {(uint32_t)-7, 0, 0x2821FE},
    {(uint32_t)-6, 0, 0x2821FE},
    {5, 0, 0x2821FE},
    {4, 0, 0x2821FE},
    {7, 0, 0x2821FE},
    {8, 0, 0x2821FE},
    {(uint32_t)-2, 65533, 0x2A3000},
    {11, 0, 0x800},
};

} // namespace

/* ---- cells of made results ---- */

void Dataset_SetString(Dataset *ds, uint16_t row, uint16_t col, const char *text)
{
    // The row is checked against the capacity, not against nrows, because ORA_TypeInfoRows fills a
    // row first and counts it afterwards.
    if (!ds || col >= ds->ncols || row >= ds->row_cap)
        return;
    DatasetColumn *c = &ds->cols[col];
    if (!c->data || !c->ind)
        return;
    // The null mark is compared by address, and before strlen and the copying, so that it is not
    // taken for a text.
    if (text == DATASET_SET_NULL_TEXT) {
        c->ind[row] = IND_NULL;
        return;
    }
    uint8_t *p = ora_cell(c, row);
    // Clearing the whole cell supplies the terminator of a CT_STRING and leaves no old bytes
    // behind a shorter text.
    memset(p, 0, c->elem_size);
    size_t n = strlen(text);
    switch (c->ctype) {
    case CT_STRING:
        if (c->elem_size == 0)
            return;
        // A long text is cut without an error, keeping the last byte as terminator: a 4-byte cell
        // takes 3 characters.
        if (n > c->elem_size - 1)
            n = c->elem_size - 1;
        memcpy(p, text, n);
        break;
    case CT_CHAR:
        // A CT_CHAR cell has no terminator, so the text may fill it completely; the rest of a
        // shorter one stays zero.
        if (n > c->elem_size)
            n = c->elem_size;
        memcpy(p, text, n);
        break;
    case CT_VARCHAR16: {
        if (c->elem_size < 2)
            return;
        // The two-byte length takes its share of the cell, and it records the length after the
        // cut, not the length of the original text.
        if (n > c->elem_size - 2)
            n = c->elem_size - 2;
        uint16_t len = (uint16_t)n;
        memcpy(p, &len, 2);
        memcpy(p + 2, text, n);
        break;
    }
    default: return;
    }
    c->ind[row] = IND_VALUE;
}

void Dataset_SetNumber(Dataset *ds, uint16_t row, uint16_t col, uint32_t value)
{
    if (!ds || col >= ds->ncols || row >= ds->row_cap)
        return;
    DatasetColumn *c = &ds->cols[col];
    if (!c->data || !c->ind)
        return;
    // This one value cannot be stored as a number in any column, since it is taken as null before
    // the column type is looked at.
    if (value == DATASET_SET_NULL_NUMBER) {
        c->ind[row] = IND_NULL;
        return;
    }
    uint8_t *p = ora_cell(c, row);
    // Only the low 16 bits are kept, which preserves small negative numbers. Column types other
    // than the three handled here keep both their cell and their indicator.
    if (c->ctype == CT_SHORT) {
        uint16_t v = (uint16_t)value;
        memcpy(p, &v, 2);
    } else if (c->ctype == CT_LONG || c->ctype == CT_ULONG) {
        memcpy(p, &value, 4);
    } else {
        return;
    }
    c->ind[row] = IND_VALUE;
}

/* ---- the query ---- */

uint32_t ORA_CatalogQuery(uint32_t cursor, const char *tmpl, char *const *args, uint32_t count)
{
    // The pool owns the expanded text, so it may be destroyed only once ORA_Prepare has returned.
    // ORA_Execute runs after that and receives just the cursor.
    MplPool pool;
    mpl_init(&pool);
    DB_ExpandQueryTemplate(&pool, tmpl, args, count);
    const char *text = static_cast<const char *>(mpl_finish(&pool));
    uint32_t rc;
    {
        /* the text is the driver's: its literals end where Oracle ends them, whatever the client's
         * backslashes say */
        SqlScanOwnText own;
        // The enclosing block ends the own-text setting right after the prepare, so it is no
        // longer in force when ORA_Execute runs.
        rc = ORA_Prepare(cursor, text);
    }
    mpl_destroy(&pool);
    if (rc == RC_OK)
        rc = ORA_Execute(cursor);
    return rc;
}

// Expands the template as ORA_CatalogQuery does but only scans the result into req: no cursor is
// involved and nothing is executed.
uint32_t ORA_CatalogScan(Request *req, const char *tmpl, char *const *args, uint32_t count, uint32_t empty_string)
{
    MplPool pool;
    mpl_init(&pool);
    DB_ExpandQueryTemplate(&pool, tmpl, args, count);
    const char *text = static_cast<const char *>(mpl_finish(&pool));
    // Any nonzero empty_string is brought to 1; the second setting is fixed at 0.
    const SqlScanSettings settings = {empty_string != 0 ? 1u : 0u, 0u};
    uint32_t rc = RequestScanWith(req, text, &settings);
    mpl_destroy(&pool);
    return rc;
}

uint16_t ORA_TablesPattern(const TablesNames *n)
{
    // The order matters: entry i sets bit 1 << i, which has to agree with the TABLES_ALL_
    // constants tested below.
    const char *texts[4] = {n->catalog, n->schema, n->table, n->table_type};
    uint16_t given = 0, all = 0;
    for (int i = 0; i < 4; i++) {
        uint16_t bit = (uint16_t)(1u << i);
        if (texts[i] && texts[i][0] != '\0')
            given |= bit;
        if (texts[i] && strcmp(texts[i], "%") == 0)
            all |= bit;
    }
    // A lone "%" asks for a list only if the other names are absent or empty. The table type is
    // not among those tested here or for schemas: schema "%" with type "TABLE" still lists
    // schemas, while schema "%" with table "EMP" gives 0 and becomes an ordinary search.
    if ((all & TABLES_ALL_CATALOGS) && (given & (TABLES_ALL_SCHEMAS | TABLES_ALL_TABLES)))
        all = 0;
    if ((all & TABLES_ALL_SCHEMAS) && (given & (TABLES_ALL_CATALOGS | TABLES_ALL_TABLES)))
        all = 0;
    // The type list requires all three other names to be empty. Schema "%" together with type "%"
    // is therefore cleared here, so the schema and type bits cannot both be returned.
    if ((all & TABLES_ALL_TYPES) && (given & (TABLES_ALL_CATALOGS | TABLES_ALL_SCHEMAS | TABLES_ALL_TABLES)))
        all = 0;
    return all;
}

/* ---- the catalog calls ---- */

namespace {

/* The SQL type of a column that holds the client's own character type (SQL_WVARCHAR for a UTF-16
 * client, else SQL_VARCHAR); not a real SQL type. */
constexpr int16_t CAT_CLIENT_TEXT = -32768;

enum {
    // The longest type lists in kCatCalls, those of CC_COLUMNS and CC_PROC_COLUMNS, have 11
    // entries. It also sizes the working copy in ora_catalog_run, so a longer list needs this
    // raised.
    CAT_MAX_TYPES = 11
};

/* One catalog call: the text it runs (the view text, where the settings may choose it instead), the fixed
 * SQL types of its result columns, and the fix-up its fetched rows go through (none: the cursor's is left
 * as it is). */
struct CatCall {
    // When direct and view are equal, ora_catalog_run takes the text without consulting the
    // connection's settings.
    CatQuery direct;
    CatQuery view; /* direct: the call has no view text */
    ColType types[CAT_MAX_TYPES];
    uint8_t ntypes;
    uint32_t (*fixup)(CursorRecord *, Dataset *);
};

// These values index kCatCalls, so a new call needs its name here and its row there at the same
// position, before CC_COUNT.
enum CatCallId {
    CC_COLUMN_PRIVILEGES = 0,
    CC_COLUMNS,
    CC_FOREIGN_KEYS,
    CC_PRIMARY_KEYS,
    CC_PROC_COLUMNS,
    CC_PROCEDURES,
    CC_PROCS_NOCOUNT,
    CC_SPECIAL_COLUMNS,
    CC_STATISTICS,
    CC_TABLE_PRIVILEGES,
    CC_TABLES,
    CC_TABLE_SCHEMAS,
    CC_TABLE_TYPES,
    CC_COUNT
};

// Rows stand in CatCallId order, and each ntypes has to match its list, since only that many
// entries are applied. The two procedure rows share their dictionary text and differ only in the
// view text.
const CatCall kCatCalls[CC_COUNT] = {
    {CQ_COLUMN_PRIVILEGES, CQ_COLUMN_PRIVILEGES, {}, 0, nullptr},
    {CQ_COLUMNS,
     CQ_COLUMNS,
     {{5, SQL_SMALLINT}, {7, SQL_INTEGER}, {8, SQL_INTEGER}, {9, SQL_SMALLINT}, {10, SQL_SMALLINT},
      {11, SQL_SMALLINT}, {13, CAT_CLIENT_TEXT}, {14, SQL_SMALLINT}, {15, SQL_SMALLINT}, {16, SQL_INTEGER},
      {17, SQL_INTEGER}},
     11,
     ORA_ColumnsFixRow},
    {CQ_FOREIGN_KEYS,
     CQ_FOREIGN_KEYS_VIEW,
     {{9, SQL_SMALLINT}, {10, SQL_SMALLINT}, {11, SQL_SMALLINT}, {14, SQL_SMALLINT}},
     4,
     nullptr},
    {CQ_PRIMARY_KEYS, CQ_PRIMARY_KEYS_VIEW, {{5, SQL_SMALLINT}}, 1, nullptr},
    {CQ_PROC_COLUMNS,
     CQ_PROC_COLUMNS_VIEW,
     {{5, SQL_SMALLINT}, {6, SQL_SMALLINT}, {8, SQL_INTEGER}, {9, SQL_INTEGER}, {10, SQL_SMALLINT},
      {11, SQL_SMALLINT}, {12, SQL_SMALLINT}, {15, SQL_SMALLINT}, {16, SQL_SMALLINT}, {17, SQL_INTEGER},
      {18, SQL_INTEGER}},
     11,
     nullptr},
    {CQ_PROCEDURES,
     CQ_PROCEDURES_VIEW,
     {{4, SQL_SMALLINT}, {5, SQL_SMALLINT}, {6, SQL_SMALLINT}, {8, SQL_SMALLINT}},
     4,
     nullptr},
    {CQ_PROCEDURES,
     CQ_PROCS_NOCOUNT_VIEW,
     {{4, SQL_SMALLINT}, {5, SQL_SMALLINT}, {6, SQL_SMALLINT}, {8, SQL_SMALLINT}},
     4,
     nullptr},
    {CQ_SPECIAL_COLUMNS,
     CQ_SPECIAL_COLUMNS_VIEW,
     {{1, SQL_SMALLINT}, {3, SQL_SMALLINT}, {5, SQL_INTEGER}, {6, SQL_INTEGER}, {7, SQL_SMALLINT},
      {8, SQL_SMALLINT}, {9, SQL_SMALLINT}, {10, SQL_SMALLINT}, {11, SQL_SMALLINT}},
     9,
     ORA_SpecialColumnsFixRow},
    {CQ_STATISTICS,
     CQ_STATISTICS,
     {{4, SQL_SMALLINT}, {7, SQL_SMALLINT}, {8, SQL_SMALLINT}, {10, SQL_VARCHAR}, {11, SQL_INTEGER},
      {12, SQL_INTEGER}},
     6,
     nullptr},
    {CQ_TABLE_PRIVILEGES, CQ_TABLE_PRIVILEGES, {}, 0, nullptr},
    {CQ_TABLES, CQ_TABLES, {}, 0, nullptr},
    {CQ_TABLE_SCHEMAS, CQ_TABLE_SCHEMAS, {}, 0, nullptr},
    {CQ_TABLE_TYPES, CQ_TABLE_TYPES, {}, 0, nullptr},
};

/* The names record of a call, or one with every name absent. */
template <typename Names> const Names &ora_names(const Names *names)
{
    // One constant record per names type, kept for the life of the program, so the returned
    // reference stays valid and callers can read fields without testing for a null record.
    static const Names none{};
    return names ? *names : none;
}

/* Runs the call's text with the values and, when it succeeded, gives the result columns their types and
 * the cursor the call's fix-up. */
uint32_t ora_catalog_run(uint32_t cursor, CursorRecord *cr, CatCallId id, const char *const *values, size_t count)
{
    const CatCall &call = kCatCalls[id];
    const CatTextEntry *e =
        call.view == call.direct ? ORA_CatText(call.direct) : ora_choose(cr, call.direct, call.view);
    uint32_t rc = ora_run(cursor, e, values, count);
    if (rc != RC_OK)
        return rc;
    // The table is constant and shared by all connections, so the placeholder type is resolved in
    // a local copy: the same column is SQL_WVARCHAR for a UTF-16 client and SQL_VARCHAR for
    // another.
    ColType types[CAT_MAX_TYPES];
    int16_t client_text = cr->conn && cr->conn->utf16_client ? SQL_WVARCHAR : SQL_VARCHAR;
    for (uint8_t i = 0; i < call.ntypes; i++) {
        types[i] = call.types[i];
        if (types[i].sql_type == CAT_CLIENT_TEXT)
            types[i].sql_type = client_text;
    }
    // The types are applied only after the query has succeeded, when the cursor describes the new
    // result.
    ora_set_types(cr, types, call.ntypes);
    // The fix-up has to be in place before the first rows are fetched. It also keeps the cursor
    // out of the read-ahead, since ahead_allowed refuses a cursor that has one.
    if (call.fixup)
        cr->fixup = call.fixup;
    return RC_OK;
}

/* The same with the values of an array, its size passed along. */
template <size_t N>
uint32_t ora_catalog(uint32_t cursor, CursorRecord *cr, CatCallId id, const char *const (&values)[N])
{
    // N is deduced from the array, so the count that ora_run checks follows the value list without
    // being written by hand. A plain pointer would not compile here.
    return ora_catalog_run(cursor, cr, id, values, N);
}

/* A procedure name PKG.PROC: with the catalog views off, the package and the procedure apart. */
void ora_split_procedure(const CursorRecord *cr, const char *name, std::string *package, std::string *proc,
                         const char **package_arg, const char **proc_arg)
{
    *package_arg = nullptr;
    *proc_arg = name;
    // With the views on, or without a name, the name goes through whole and the package stays
    // null, which ora_run treats as absent.
    if (!name || !ora_views_off(cr))
        return;
    // The split is at the first dot: "PKG.PROC" gives "PKG" and "PROC", and "A.B.C" gives "A" and
    // "B.C". A name without a dot is passed as a procedure with no package.
    const char *dot = strchr(name, '.');
    if (!dot)
        return;
    package->assign(name, (size_t)(dot - name));
    // The returned pointers lead into the caller's two strings, which must stay alive and
    // unchanged until the query has run.
    proc->assign(dot + 1);
    *package_arg = package->c_str();
    *proc_arg = proc->c_str();
}

} // namespace

uint32_t ORA_DDColumnPrivileges(uint32_t cursor, ColumnPrivilegesNames *names)
{
    CursorRecord *cr = ora_cursor(cursor);
    if (!cr)
        return RC_BAD_ARGUMENT;
    const ColumnPrivilegesNames &n = ora_names(names);
    // Values are matched to the text's parameters by position alone, here and in the calls below,
    // so their order has to follow the catalog text, and a new value cannot be put in the middle
    // without changing that text.
    const char *v[] = {n.catalog, n.schema, n.table, n.column, ora_synonyms_flag(cr)};
    return ora_catalog(cursor, cr, CC_COLUMN_PRIVILEGES, v);
}

uint32_t ORA_DDColumns(uint32_t cursor, ColumnsNames *names)
{
    CursorRecord *cr = ora_cursor(cursor);
    if (!cr)
        return RC_BAD_ARGUMENT;
    const ColumnsNames &n = ora_names(names);
    const char *v[] = {
        n.catalog, n.schema, n.table, n.column, "1", ora_remarks_flag(cr), ora_synonyms_flag(cr)};
    return ora_catalog(cursor, cr, CC_COLUMNS, v);
}

uint32_t ORA_DDForeignKeys(uint32_t cursor, ForeignKeysNames *names)
{
    CursorRecord *cr = ora_cursor(cursor);
    if (!cr)
        return RC_BAD_ARGUMENT;
    const ForeignKeysNames &n = ora_names(names);
    const char *v[] = {n.pk_catalog, n.pk_schema, n.pk_table,           n.fk_catalog,
                       n.fk_schema,  n.fk_table,  ora_synonyms_flag(cr)};
    return ora_catalog(cursor, cr, CC_FOREIGN_KEYS, v);
}

uint32_t ORA_DDPrimaryKeys(uint32_t cursor, PrimaryKeysNames *names)
{
    CursorRecord *cr = ora_cursor(cursor);
    if (!cr)
        return RC_BAD_ARGUMENT;
    const PrimaryKeysNames &n = ora_names(names);
    const char *v[] = {n.catalog, n.schema, n.table, ora_synonyms_flag(cr)};
    return ora_catalog(cursor, cr, CC_PRIMARY_KEYS, v);
}

uint32_t ORA_DDProcedureColumns(uint32_t cursor, ProcedureColumnsNames *names)
{
    CursorRecord *cr = ora_cursor(cursor);
    if (!cr)
        return RC_BAD_ARGUMENT;
    const ProcedureColumnsNames &n = ora_names(names);
    // These strings back the pointers in v, so they are declared at function level to outlast the
    // query.
    std::string package, proc;
    const char *package_arg, *proc_arg;
    ora_split_procedure(cr, n.procedure, &package, &proc, &package_arg, &proc_arg);
    // The package comes after the column name here, while ORA_DDProcedures has no column and puts
    // it right after the procedure.
    const char *v[] = {n.catalog, n.schema, proc_arg, n.column, package_arg, ora_synonyms_flag(cr)};
    return ora_catalog(cursor, cr, CC_PROC_COLUMNS, v);
}

uint32_t ORA_DDProcedures(uint32_t cursor, ProceduresNames *names)
{
    CursorRecord *cr = ora_cursor(cursor);
    if (!cr)
        return RC_BAD_ARGUMENT;
    const ProceduresNames &n = ora_names(names);
    std::string package, proc;
    const char *package_arg, *proc_arg;
    ora_split_procedure(cr, n.procedure, &package, &proc, &package_arg, &proc_arg);
    const char *v[] = {n.catalog, n.schema, proc_arg, package_arg, ora_synonyms_flag(cr)};
    // The setting makes a difference only when the view text is chosen, because both calls name
    // the same dictionary text. Without a connection the call that does not count is used.
    return ora_catalog(cursor, cr, cr->conn && cr->conn->count_proc_params ? CC_PROCEDURES : CC_PROCS_NOCOUNT,
                       v);
}

uint32_t ORA_DDSpecialColumns(uint32_t cursor, SpecialColumnsNames *names)
{
    CursorRecord *cr = ora_cursor(cursor);
    if (!cr)
        return RC_BAD_ARGUMENT;
    const SpecialColumnsNames &n = ora_names(names);
    const char *v[] = {n.catalog, n.schema, n.table, n.identifier_type == 1 ? "ROWID" : "",
                       ora_synonyms_flag(cr)};
    uint32_t rc = ora_catalog(cursor, cr, CC_SPECIAL_COLUMNS, v);
    // A count left from an earlier run would make ORA_SpecialColumnsFixRow expect a later position
    // than the new first row has, and end the result at once.
    if (rc == RC_OK)
        cr->catalog_row = 0; /* the fix-up counts the rows from here */
    return rc;
}

uint32_t ORA_DDStatistics(uint32_t cursor, StatisticsNames *names)
{
    CursorRecord *cr = ora_cursor(cursor);
    if (!cr)
        return RC_BAD_ARGUMENT;
    const StatisticsNames &n = ora_names(names);
    const char *v[] = {n.catalog, n.schema, n.table, n.unique == 0 ? "UNIQUE" : "", ora_synonyms_flag(cr)};
    return ora_catalog(cursor, cr, CC_STATISTICS, v);
}

uint32_t ORA_DDTablePrivileges(uint32_t cursor, TablePrivilegesNames *names)
{
    CursorRecord *cr = ora_cursor(cursor);
    if (!cr)
        return RC_BAD_ARGUMENT;
    const TablePrivilegesNames &n = ora_names(names);
    const char *v[] = {n.catalog, n.schema, n.table, ora_synonyms_flag(cr)};
    return ora_catalog(cursor, cr, CC_TABLE_PRIVILEGES, v);
}

uint32_t ORA_DDTables(uint32_t cursor, TablesNames *names)
{
    CursorRecord *cr = ora_cursor(cursor);
    if (!cr)
        return RC_BAD_ARGUMENT;
    const TablesNames &n = ora_names(names);
    uint16_t pattern = ORA_TablesPattern(&n);
    if (pattern & TABLES_ALL_CATALOGS)
        return RC_NOT_CAPABLE; /* the database has no catalogs */
    // At most one of these two bits is set, as ORA_TablesPattern clears the combination. Both list
    // texts take a single value, the synonyms flag. A "%" given for the table name alone is not a
    // list and goes on to the ordinary search.
    if (pattern & (TABLES_ALL_SCHEMAS | TABLES_ALL_TYPES)) {
        const char *v[] = {ora_synonyms_flag(cr)};
        return ora_catalog(cursor, cr, pattern & TABLES_ALL_SCHEMAS ? CC_TABLE_SCHEMAS : CC_TABLE_TYPES, v);
    }
    /* the type list is taken apart, upper-cased and written again as literals by its parameter kind */
    const char *v[] = {
        n.catalog, n.schema, n.table, n.table_type, ora_user_first_flag(cr), ora_synonyms_flag(cr)};
    return ora_catalog(cursor, cr, CC_TABLES, v);
}

/* ---- row fix-ups ---- */

uint32_t ORA_ColumnsFixRow(CursorRecord *cr, Dataset *block)
{
    // Positions count from 0, one less than the numbers of the same columns in kCatCalls. The
    // whole block is fixed in place, and a null block is accepted and does nothing.
    const TypeCols tc = {4, 5, 6, 7, 8, 13, 14};
    for (uint32_t r = 0; block && r < block->nrows; r++)
        ora_fix_type_row(cr, block, r, tc);
    return RC_OK;
}

// Keeps only the first run of rows whose position column counts 1, 2, 3 and so on, remaking the
// type columns of each row kept. The counter lives in the cursor, so a run may go on over several
// fetches.
uint32_t ORA_SpecialColumnsFixRow(CursorRecord *cr, Dataset *block)
{
    // The result has no SQL_DATA_TYPE or SQL_DATETIME_SUB column, hence the two -1 entries.
    const TypeCols tc = {2, 3, 4, 5, 6, -1, -1};
    const uint16_t int_pos = 10;
    for (uint32_t r = 0; block && r < block->nrows; r++) {
        // Counted before the comparison, because positions start at 1 while the counter starts at
        // 0. After a first fetch of two rows, the next fetch expects position 3.
        cr->catalog_row++;
        int64_t pos = 0;
        // With positions 1, 2, 1 the third row is expected to hold 3, so the block is cut to two
        // rows. A null or missing position ends the result too, and a mismatch in the first row of
        // a block leaves it empty.
        if (block->ncols <= int_pos || !ora_num_get(&block->cols[int_pos], r, &pos) ||
            pos != cr->catalog_row) {
            /* the first index (or the ROWID row) ends here: the client sees the end of the data */
            block->nrows = r;
            // Cutting the block hides only the rows already read; the end flag records that the
            // result is over although the statement may still have rows.
            cr->state |= CURS_AT_END;
            break;
        }
        ora_fix_type_row(cr, block, r, tc);
    }
    return RC_OK;
}

/* ---- type information ---- */

uint32_t ORA_DDTypeInfo(uint32_t cursor, int16_t sql_type)
{
    CursorRecord *cr = ora_cursor(cursor);
    if (!cr)
        return RC_BAD_ARGUMENT;
    // The old result has to go before the new columns are stored. The fix-up is cleared as well,
    // since one left by an earlier catalog call would be applied to rows of a different shape.
    ORA_CursorReset(cr);
    cr->fixup = nullptr;
    ColumnDesc *cols = ora_typeinfo_cols();
    if (!cols)
        return RC_NO_MEMORY;
    cr->cols = cols;
    cr->ncols = TYPEINFO_COLS;
    // A nonzero mode marks rows that do not come from a statement; ahead_allowed tests it and
    // refuses to read ahead.
    cr->catalog_mode = 2;
    // Stored unsigned and cast back in ORA_TypeInfoRows, so negative types survive: -9 is kept as
    // 65527 and becomes -9 again.
    cr->catalog_type = (uint16_t)sql_type;
    cr->catalog_position = 0;
    cr->state |= CURS_EXECUTED;
    return RC_OK;
}

uint32_t ORA_TypeInfoRows(CursorRecord *cr, uint16_t n, Dataset *ds)
{
    *ds = Dataset{};
    // Zero rows gives an empty dataset without columns, and the position does not move.
    if (n == 0)
        return RC_OK;
    uint32_t rc = Dataset_FromColDescs(cr->cols, cr->ncols, n, ds);
    if (rc != RC_OK) {
        // A failed build may leave a partly made dataset, so it is freed here and the caller has
        // nothing to release.
        Dataset_Free(ds);
        return rc;
    }
    const ConnRecord *conn = cr->conn;
    // DB_TypeInfoNext advances a 32-bit position while the cursor keeps 16 bits, so a local copy
    // is used and written back after the loop.
    uint32_t pos = cr->catalog_position;
    for (uint16_t r = 0; r < n; r++) {
        const TypeInfoRow *t = DB_TypeInfoNext(&pos, (int16_t)cr->catalog_type, conn ? conn->odbc_version : 2,
                                               conn ? conn->utf16_client : 0, conn ? conn->jet_switch : 0, 1);
        // Running out of types is not an error: the call still returns RC_OK, and the end shows
        // only in nrows being smaller than n, possibly 0.
        if (!t)
            break;
        Dataset_SetString(ds, r, 0, ora_txt(t->type_name));
        Dataset_SetNumber(ds, r, 1, ora_num(t->data_type));
        Dataset_SetNumber(ds, r, 2, ora_num(t->column_size));
        Dataset_SetString(ds, r, 3, ora_txt(t->literal_prefix));
        Dataset_SetString(ds, r, 4, ora_txt(t->literal_suffix));
        Dataset_SetString(ds, r, 5, ora_txt(t->create_params));
        Dataset_SetNumber(ds, r, 6, ora_num(t->nullable));
        Dataset_SetNumber(ds, r, 7, ora_num(t->case_sensitive));
        Dataset_SetNumber(ds, r, 8, ora_num(t->searchable));
        Dataset_SetNumber(ds, r, 9, ora_num(t->unsigned_attribute));
        Dataset_SetNumber(ds, r, 10, ora_num(t->fixed_prec_scale));
        Dataset_SetNumber(ds, r, 11, ora_num(t->auto_unique_value));
        Dataset_SetString(ds, r, 12, ora_txt(t->local_type_name));
        Dataset_SetNumber(ds, r, 13, ora_num(t->minimum_scale));
        Dataset_SetNumber(ds, r, 14, ora_num(t->maximum_scale));
        Dataset_SetNumber(ds, r, 15, ora_num(t->sql_data_type));
        Dataset_SetNumber(ds, r, 16, ora_num(t->sql_datetime_sub));
        Dataset_SetNumber(ds, r, 17, ora_num(t->num_prec_radix));
        Dataset_SetNumber(ds, r, 18, ora_num(t->interval_precision));
        // The row is counted only after all of its cells are filled, so nrows covers complete rows
        // alone.
        ds->nrows = r + 1u;
    }
    // The next call goes on from here; without this each fetch would return the first types again.
    cr->catalog_position = (uint16_t)pos;
    return RC_OK;
}

/* ---- the conversion table ---- */

uint32_t ORA_GetConvertTable(uint32_t conn, ConvertTable *table)
{
    // The handle is only checked for existence; the table is the same for every connection.
    if (!table || !HT_Lookup(&ConnMap, conn))
        return RC_BAD_ARGUMENT;
    // The caller sets the version before the call. On a refusal count and entries are left as they
    // were.
    if (table->version != 1)
        return RC_NOT_CAPABLE;
    table->count = sizeof kConvertTable / sizeof kConvertTable[0];
    // The cast only satisfies the field's type. The entries are static constant data, so the
    // caller must neither change nor free them.
    table->entries = const_cast<ConvertEntry *>(kConvertTable);
    return RC_OK;
}
