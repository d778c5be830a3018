/* db-types: the type mapping tables of the OCI access layer and the type information of the driver,
 * and the one table of the Oracle types that both the data-dictionary names and the described columns
 * are mapped by. The tables are looked up by a plain scan: none has more than 30 rows. */
#include "drv_ora8/db-types.h"

#include <string_view>

#include "ocisqlite/oci.h"
#include "util/ctypes.h"

/* ---- C type to OCI external type ---- */

const CTypeExtTypeRow CTypeToExtTypeTable[CTYPE_EXTTYPE_ROWS] = {
    {CT_CHAR, SQLT_AFC, 0, DB_ORATYPE_ANY},
    {CT_BIT, SQLT_INT, 0, DB_ORATYPE_ANY},
    {CT_TINYINT, SQLT_INT, 0, DB_ORATYPE_ANY},
    {CT_SHORT, SQLT_INT, 0, DB_ORATYPE_ANY},
    {CT_LONG, SQLT_INT, 0, DB_ORATYPE_ANY},
    {CT_UTINYINT, SQLT_UIN, 0, DB_ORATYPE_ANY},
    {CT_USHORT, SQLT_UIN, 0, DB_ORATYPE_ANY},
    {CT_ULONG, SQLT_UIN, 0, DB_ORATYPE_ANY},
    {CT_FLOAT, SQLT_BFLOAT, 0, DB_ORATYPE_ANY},
    {CT_DOUBLE, SQLT_BDOUBLE, 0, DB_ORATYPE_ANY},
    {CT_DATE, SQLT_DAT, 1, DB_ORATYPE_ANY},
    {CT_TIME, DB_EXTTYPE_NONE, 0, DB_ORATYPE_ANY},
    {CT_TIMESTAMP, SQLT_TIMESTAMP, 1, DB_ORATYPE_ANY},
    {CT_BINARY, SQLT_LBI, 0, DB_ORATYPE_ANY},
    {CT_LONGCHAR, SQLT_CLOB, 1, SQLT_CLOB},
    {CT_LONGCHAR, SQLT_AFC, 0, DB_ORATYPE_ANY},
    {CT_LONGBINARY, SQLT_BLOB, 1, SQLT_BLOB},
    {CT_LONGBINARY, SQLT_LBI, 1, DB_ORATYPE_ANY},
    {CT_STRING, SQLT_AVC, 0, DB_ORATYPE_ANY},
    {CT_VARCHAR8, DB_EXTTYPE_NONE, 0, DB_ORATYPE_ANY},
    {CT_VARCHAR16, SQLT_VCS, 0, DB_ORATYPE_ANY},
    {CT_VARCHAR32, SQLT_LVC, 0, DB_ORATYPE_ANY},
    {CT_VARBINARY8, DB_EXTTYPE_NONE, 0, DB_ORATYPE_ANY},
    {CT_VARBINARY16, SQLT_VBI, 0, DB_ORATYPE_ANY},
    {CT_VARBINARY32, SQLT_LBI, 0, DB_ORATYPE_ANY},
    {CT_WCHAR, SQLT_AFC, 0, DB_ORATYPE_ANY},
    {CT_WSTRING, SQLT_AVC, 0, DB_ORATYPE_ANY},
    {CT_WVARCHAR32, SQLT_LVC, 0, DB_ORATYPE_ANY},
    {CT_LONGWCHAR, SQLT_CLOB, 1, SQLT_CLOB},
    {CT_LONGWCHAR, SQLT_AFC, 0, DB_ORATYPE_ANY},
};

// Both keys must match and there is no fallback from a named target to the "any" row. CT_LONGCHAR
// with SQLT_CLOB gives SQLT_CLOB and flag 1; CT_LONGCHAR with DB_ORATYPE_ANY passes over that row
// and gives SQLT_AFC and flag 0; CT_CHAR with SQLT_CLOB finds nothing.
uint16_t db_CTypeToExtType(int32_t ctype, int16_t target, uint32_t *interm)
{
    // No pair of C type and target occurs twice in the table, so the order of the rows does not
    // affect the answer. A new row with an existing pair would be hidden by the earlier one.
    for (const CTypeExtTypeRow &row : CTypeToExtTypeTable) {
        if (row.ctype == ctype && row.target == target) {
            if (interm)
                *interm = row.interm;
            return row.ext_type;
        }
    }
    // The flag is cleared on a miss too, so the caller's variable holds no stale value. A miss
    // looks the same as a listed type without an external type, such as CT_TIME.
    if (interm)
        *interm = 0;
    return DB_EXTTYPE_NONE;
}

/* ---- Oracle type to C type and define type ---- */

const OraTypeMapRow OraTypeMapNarrow[ORATYPE_MAP_ROWS] = {
    {SQLT_CHR, SQLT_VCS, CT_VARCHAR16, 0},
    {SQLT_NUM, SQLT_NUM, DB_CTYPE_NONE, 0},
    {SQLT_LNG, SQLT_LNG, CT_LONGCHAR, 1},
    {SQLT_RID, SQLT_RID, DB_CTYPE_NONE, 0},
    {SQLT_DAT, SQLT_DAT, CT_TIMESTAMP, 1},
    {SQLT_BIN, SQLT_VBI, CT_VARBINARY16, 0},
    {SQLT_LBI, SQLT_LBI, CT_LONGBINARY, 1},
    {SQLT_AFC, SQLT_AFC, CT_CHAR, 0},
    {SQLT_LAB, SQLT_AFC, CT_CHAR, 0},
    {SQLT_NTY, SQLT_NTY, DB_CTYPE_NONE, 0},
    {SQLT_REF, SQLT_REF, DB_CTYPE_NONE, 0},
    {SQLT_CLOB, SQLT_CLOB, CT_LONGCHAR, 1},
    {SQLT_BLOB, SQLT_BLOB, CT_LONGBINARY, 1},
    {SQLT_CUR, SQLT_RSET, CT_BINARY, 0},
    {SQLT_RSET, SQLT_RSET, CT_BINARY, 0},
    {SQLT_RDD, SQLT_AVC, CT_STRING, 0},
    {SQLT_TIMESTAMP, SQLT_TIMESTAMP, CT_TIMESTAMP, 1},
    {SQLT_IBFLOAT, SQLT_BFLOAT, CT_FLOAT, 0},
    {SQLT_IBDOUBLE, SQLT_BDOUBLE, CT_DOUBLE, 0},
};

// Same Oracle types, order and define types as the narrow table. What differs is the C type of the
// five character rows (SQLT_CHR, SQLT_LNG, SQLT_AFC, SQLT_LAB, SQLT_CLOB), and SQLT_CHR, SQLT_AFC
// and SQLT_LAB also need the intermediate buffer here. SQLT_RDD stays a narrow CT_STRING.
const OraTypeMapRow OraTypeMapWide[ORATYPE_MAP_ROWS] = {
    {SQLT_CHR, SQLT_VCS, CT_WVARCHAR32, 1},
    {SQLT_NUM, SQLT_NUM, DB_CTYPE_NONE, 0},
    {SQLT_LNG, SQLT_LNG, CT_LONGWCHAR, 1},
    {SQLT_RID, SQLT_RID, DB_CTYPE_NONE, 0},
    {SQLT_DAT, SQLT_DAT, CT_TIMESTAMP, 1},
    {SQLT_BIN, SQLT_VBI, CT_VARBINARY16, 0},
    {SQLT_LBI, SQLT_LBI, CT_LONGBINARY, 1},
    {SQLT_AFC, SQLT_AFC, CT_WCHAR, 1},
    {SQLT_LAB, SQLT_AFC, CT_WCHAR, 1},
    {SQLT_NTY, SQLT_NTY, DB_CTYPE_NONE, 0},
    {SQLT_REF, SQLT_REF, DB_CTYPE_NONE, 0},
    {SQLT_CLOB, SQLT_CLOB, CT_LONGWCHAR, 1},
    {SQLT_BLOB, SQLT_BLOB, CT_LONGBINARY, 1},
    {SQLT_CUR, SQLT_RSET, CT_BINARY, 0},
    {SQLT_RSET, SQLT_RSET, CT_BINARY, 0},
    {SQLT_RDD, SQLT_AVC, CT_STRING, 0},
    {SQLT_TIMESTAMP, SQLT_TIMESTAMP, CT_TIMESTAMP, 1},
    {SQLT_IBFLOAT, SQLT_BFLOAT, CT_FLOAT, 0},
    {SQLT_IBDOUBLE, SQLT_BDOUBLE, CT_DOUBLE, 0},
};

void db_OraTypeToCType(uint32_t unicode, uint16_t ora_type, int32_t *ctype, uint16_t *def_type,
                       uint32_t *interm)
{
    const OraTypeMapRow *map = unicode ? OraTypeMapWide : OraTypeMapNarrow;
    // Preset to the answer for an unlisted type, so the loop needs no separate failure path: the
    // type is passed through as its own define type.
    OraTypeMapRow found = {ora_type, ora_type, DB_CTYPE_NONE, 0};
    // The map is a plain pointer here and has lost its array length. The shared row count works
    // because both tables are declared with ORATYPE_MAP_ROWS; they must stay the same size.
    for (uint32_t i = 0; i < ORATYPE_MAP_ROWS; i++) {
        if (map[i].ora_type == ora_type) {
            found = map[i];
            break;
        }
    }
    if (ctype)
        *ctype = found.ctype;
    if (def_type)
        *def_type = found.def_type;
    if (interm)
        *interm = found.interm;
}

/* ---- ODBC SQL C type to C type ---- */

const SQLCTypeRow SQLCTypeMap[SQLCTYPE_MAP_ROWS] = {
    {-7, CT_BIT},         /* SQL_C_BIT */
    {-26, CT_TINYINT},    /* SQL_C_STINYINT */
    {-6, CT_TINYINT},     /* SQL_C_TINYINT */
    {-28, CT_UTINYINT},   /* SQL_C_UTINYINT */
    {-15, CT_SHORT},      /* SQL_C_SSHORT */
    {5, CT_SHORT},        /* SQL_C_SHORT */
    {-17, CT_USHORT},     /* SQL_C_USHORT */
    {-16, CT_LONG},       /* SQL_C_SLONG */
    {4, CT_LONG},         /* SQL_C_LONG */
    {-18, CT_ULONG},      /* SQL_C_ULONG */
    {7, CT_FLOAT},        /* SQL_C_FLOAT */
    {8, CT_DOUBLE},       /* SQL_C_DOUBLE */
    {9, CT_TIMESTAMP},    /* SQL_C_DATE */
    {10, CT_TIMESTAMP},   /* SQL_C_TIME */
    {11, CT_TIMESTAMP},   /* SQL_C_TIMESTAMP */
    {-2, CT_BINARY},      /* SQL_C_BINARY */
    {1, CT_CHAR},         /* SQL_C_CHAR */
};

// The fallback cannot be told from a real match: code 1 finds its row and gives CT_CHAR, and an
// unlisted code such as 99 gives CT_CHAR as well.
int32_t db_SQLCTypeToCType(int32_t sql_ctype)
{
    for (const SQLCTypeRow &row : SQLCTypeMap)
        if (row.sql_ctype == sql_ctype)
            return row.ctype;
    return CT_CHAR;
}

void DB_Types_Nop(void *)
{
}

/* ---- type information ---- */

#define TI_NULL TYPEINFO_NULL
/* name, DATA_TYPE, COLUMN_SIZE, prefix, suffix, CREATE_PARAMS, CASE_SENSITIVE, SEARCHABLE,
 * UNSIGNED_ATTRIBUTE, MINIMUM_SCALE, MAXIMUM_SCALE, SQL_DATA_TYPE, SQL_DATETIME_SUB, NUM_PREC_RADIX */
#define TI_ROW(name, type, size, pre, suf, params, cases, search, uns, mins, maxs, sqltype, sub, radix)      \
    {name, type, size, pre, suf, params, 1, cases, search, uns, 0, TI_NULL, name, mins, maxs, sqltype, sub,   \
     radix, TI_NULL}

// A row's position is its identity: the row lists below and the narrow-row test in typeinfo_walk
// refer to rows by index. Inserting or moving a row means renumbering all of them. Several Oracle
// types have more than one row because each row answers for one DATA_TYPE, as DATE does for 11 and
// 93.
const TypeInfoRow TypeInfoTable[TYPEINFO_ROWS] = {
    /* 0 */ TI_ROW("NUMBER(10)", 4, 10, nullptr, nullptr, nullptr, 0, 2, 0, TI_NULL, TI_NULL, 4, TI_NULL, 10),
    /* 1 */ TI_ROW("CHAR", 1, 2000, "'", "'", "length", 1, 3, TI_NULL, TI_NULL, TI_NULL, 1, TI_NULL, TI_NULL),
    /* 2 */ TI_ROW("CHAR", -8, 2000, "'", "'", "length", 1, 3, TI_NULL, TI_NULL, TI_NULL, -8, TI_NULL, TI_NULL),
    /* 3 */ TI_ROW("VARCHAR2", 12, 4000, "'", "'", "length", 1, 3, TI_NULL, TI_NULL, TI_NULL, 12, TI_NULL,
                   TI_NULL),
    /* 4 */ TI_ROW("VARCHAR2", -9, 4000, "'", "'", "length", 1, 3, TI_NULL, TI_NULL, TI_NULL, -9, TI_NULL,
                   TI_NULL),
    /* 5 */ TI_ROW("CLOB", -1, 2147483647, "'", "'", nullptr, 1, 0, TI_NULL, TI_NULL, TI_NULL, -1, TI_NULL,
                   TI_NULL),
    /* 6 */ TI_ROW("CLOB", -10, 2147483647, "'", "'", nullptr, 1, 0, TI_NULL, TI_NULL, TI_NULL, -10, TI_NULL,
                   TI_NULL),
    /* 7 */ TI_ROW("LONG", -1, 2147483647, "'", "'", nullptr, 1, 0, TI_NULL, TI_NULL, TI_NULL, -1, TI_NULL,
                   TI_NULL),
    /* 8 */ TI_ROW("LONG", -10, 2147483647, "'", "'", nullptr, 1, 0, TI_NULL, TI_NULL, TI_NULL, -10, TI_NULL,
                   TI_NULL),
    /* 9 */ TI_ROW("NUMBER", 3, 38, nullptr, nullptr, "precision,scale", 0, 2, 0, -84, 127, 3, TI_NULL, 10),
    /* 10 */ TI_ROW("RAW", -3, 255, "0x", nullptr, "length", 0, 0, TI_NULL, TI_NULL, TI_NULL, -3, TI_NULL,
                    TI_NULL),
    /* 11 */ TI_ROW("DATE", 11, 19, nullptr, nullptr, nullptr, 0, 2, TI_NULL, 0, 0, 9, 3, TI_NULL),
    /* 12 */ TI_ROW("DATE", 93, 19, nullptr, nullptr, nullptr, 0, 2, TI_NULL, 0, 0, 9, 3, TI_NULL),
    /* 13 */ TI_ROW("LONG RAW", -4, 2147483647, "0x", nullptr, nullptr, 0, 0, TI_NULL, TI_NULL, TI_NULL, -4,
                    TI_NULL, TI_NULL),
    /* 14 */ TI_ROW("BLOB", -4, 2147483647, "0x", nullptr, nullptr, 0, 0, TI_NULL, TI_NULL, TI_NULL, -4, TI_NULL,
                    TI_NULL),
    /* 15 */ TI_ROW("FLOAT", 8, 15, nullptr, nullptr, nullptr, 0, 3, 0, TI_NULL, TI_NULL, 8, TI_NULL, 10),
    /* 16 */ TI_ROW("FLOAT", 6, 15, nullptr, nullptr, nullptr, 0, 3, 0, TI_NULL, TI_NULL, 6, TI_NULL, 10),
    /* 17 */ TI_ROW("TIMESTAMP", 11, 29, nullptr, nullptr, nullptr, 0, 2, TI_NULL, 0, 0, 9, 3, TI_NULL),
    /* 18 */ TI_ROW("TIMESTAMP", 93, 29, nullptr, nullptr, nullptr, 0, 2, TI_NULL, 0, 0, 9, 3, TI_NULL),
    /* 19 */ TI_ROW("NCHAR", -8, 1000, "N'", "'", "length", 1, 3, TI_NULL, TI_NULL, TI_NULL, -8, TI_NULL,
                    TI_NULL),
    /* 20 */ TI_ROW("NVARCHAR2", -9, 2000, "N'", "'", "length", 1, 3, TI_NULL, TI_NULL, TI_NULL, -9, TI_NULL,
                    TI_NULL),
    /* 21 */ TI_ROW("NCLOB", -10, 2147483647, "N'", "'", nullptr, 1, 0, TI_NULL, TI_NULL, TI_NULL, -10, TI_NULL,
                    TI_NULL),
    /* 22 */ TI_ROW("BINARY_FLOAT", 7, 7, nullptr, nullptr, nullptr, 0, 3, 0, TI_NULL, TI_NULL, 7, TI_NULL, 10),
    /* 23 */ TI_ROW("BINARY_DOUBLE", 8, 15, nullptr, nullptr, nullptr, 0, 3, 0, TI_NULL, TI_NULL, 8, TI_NULL,
                    10),
};

#undef TI_ROW
#undef TI_NULL

/* Row lists of the one-type requests, ended by -1. */
struct TypeInfoWalk {
    // Each SQL type has one entry; typeinfo_walk stops at the first match, so a second entry for
    // the same type would not be reached.
    int16_t sql_type;
    uint8_t narrow;    /* 1: a narrow character type, left out for a Unicode client without narrow rows */
    // At most three row numbers and the end mark. The -1 cannot be left out of a shorter list: C++
    // fills the rest of the array with 0, and 0 is a valid row number (NUMBER(10)).
    int8_t rows[4];
};

// The order inside a list is the order in which the client receives the rows: SQL_DOUBLE gives
// BINARY_DOUBLE (23) before FLOAT (15). The wide types are not marked narrow and are not tied to
// the unicode argument, so a one-type request for SQL_WCHAR is answered for a narrow client too.
static const TypeInfoWalk TypeInfoWalks[] = {
    {SQL_CHAR, 1, {1, -1}},
    {SQL_DECIMAL, 0, {9, -1}},
    {SQL_INTEGER, 0, {0, -1}}, /* only with the jet switch */
    {SQL_FLOAT, 0, {16, -1}},
    {SQL_REAL, 0, {22, -1}},
    {SQL_DOUBLE, 0, {23, 15, -1}},
    {SQL_TIMESTAMP, 0, {17, 11, -1}},
    {SQL_VARCHAR, 1, {3, -1}},
    {SQL_TYPE_TIMESTAMP, 0, {18, 12, -1}},
    {SQL_WLONGVARCHAR, 0, {6, 21, 8, -1}},
    {SQL_WVARCHAR, 0, {4, 20, -1}},
    {SQL_WCHAR, 0, {2, 19, -1}},
    {SQL_LONGVARBINARY, 0, {14, 13, -1}},
    {SQL_VARBINARY, 0, {10, -1}},
    {SQL_LONGVARCHAR, 1, {5, 7, -1}},
};

/* The all-types walk, in ascending DATA_TYPE order. */
static const int8_t TypeInfoWideRows[] = {6, 21, 8, 4, 20, 2, 19};
// DATA_TYPE runs -4, -4, -3, -1, -1, 1, 3, 4, 6, 7, 8, 8 along this list. It follows the wide rows
// (-10 to -8) and precedes the version rows (11 and up), so joining the lists keeps the whole walk
// sorted.
static const int8_t TypeInfoCommonRows[] = {14, 13, 10, 5, 7, 1, 9, 0, 16, 22, 23, 15};
// VARCHAR2 (row 3, type 12) sits in the version lists, not the common one, because its place
// depends on the timestamp code: before 93 here, after 11 in the ODBC 2 list.
static const int8_t TypeInfoOdbc3Rows[] = {3, 18, 12};
static const int8_t TypeInfoOdbc2Rows[] = {17, 11, 3};

/* The walk of a request, written into rows (room for TYPEINFO_ROWS); returns its length. */
static uint32_t typeinfo_walk(int8_t *rows, int16_t sql_type, uint32_t odbc_ver, uint32_t unicode, uint32_t jet,
                              uint32_t narrow_rows)
{
    // The longest walk is 7 wide, 12 common and 3 version rows, 22 in all, which fits the caller's
    // array of TYPEINFO_ROWS (24). Listing a row more than once could break that bound.
    uint32_t n = 0;
    if (sql_type != 0) {
        for (const TypeInfoWalk &w : TypeInfoWalks) {
            if (w.sql_type != sql_type)
                continue;
            // Unlike the all-types walk below, this test ignores jet. With unicode 1, jet 1 and
            // narrow_rows 0, a request for SQL_VARCHAR gives no rows, while the all-types walk
            // still includes row 3.
            if (w.narrow && unicode && !narrow_rows)
                return 0;
            if (sql_type == SQL_INTEGER && !jet)
                return 0;
            // The length test comes first, so a list that filled all four places would end without
            // reading past the array.
            for (uint32_t i = 0; i < 4 && w.rows[i] >= 0; i++)
                rows[n++] = w.rows[i];
            return n;
        }
        return 0;
    }
    bool drop_narrow = unicode && !jet && !narrow_rows;
    auto add = [&](const int8_t *list, uint32_t count) {
        for (uint32_t i = 0; i < count; i++) {
            int8_t r = list[i];
            // These are the CLOB, LONG, CHAR and VARCHAR2 rows with narrow type codes, the same
            // rows that the entries marked narrow in TypeInfoWalks hold. Keep the two in step. The
            // wide rows of the same Oracle types are not touched.
            if (drop_narrow && (r == 5 || r == 7 || r == 1 || r == 3))
                continue;
            rows[n++] = r;
        }
    };
    if (unicode)
        add(TypeInfoWideRows, sizeof TypeInfoWideRows);
    // sizeof gives the number of entries here because an int8_t takes one byte; with a wider
    // element type these calls would read past the lists.
    add(TypeInfoCommonRows, sizeof TypeInfoCommonRows);
    if (odbc_ver == 3)
        add(TypeInfoOdbc3Rows, sizeof TypeInfoOdbc3Rows);
    else
        add(TypeInfoOdbc2Rows, sizeof TypeInfoOdbc2Rows);
    return n;
}

// The walk is rebuilt from the arguments on every call and *iter is the one thing kept between
// calls, so a caller must repeat the same arguments until the end. Changing unicode midway, for
// example, would shift the positions and skip or repeat rows.
const TypeInfoRow *DB_TypeInfoNext(uint32_t *iter, int16_t sql_type, uint32_t odbc_ver, uint32_t unicode,
                                   uint32_t jet, uint32_t narrow_rows)
{
    if (!iter)
        return nullptr;
    int8_t rows[TYPEINFO_ROWS];
    uint32_t n = typeinfo_walk(rows, sql_type, odbc_ver, unicode, jet, narrow_rows);
    // Also the answer to the first call when the request has no rows, such as an unlisted SQL
    // type, where n is 0.
    if (*iter >= n)
        return nullptr;
    // The position moves on after the row is picked. For SQL_DOUBLE, position 0 gives row 23,
    // position 1 gives row 15, and position 2 ends the walk.
    return &TypeInfoTable[rows[(*iter)++]];
}

/* ---- dictionary type names ---- */

constexpr uint32_t LONG_COLUMN_SIZE = 2147483643u; /* size and length of LONG and LONG RAW */

/* The decimal digits that hold a binary precision of p bits (315653 / 2^20 is log10(2)), plus one. */
static uint32_t float_decimal_digits(uint32_t p)
{
    // The product is taken in 64 bits because it passes 32 bits from p = 13607 on. For p = 126:
    // 126 * 315653 = 39772278, shifted right by 20 gives 37, plus one is 38.
    return static_cast<uint32_t>((static_cast<uint64_t>(p) * 315653u) >> 20) + 1;
}

/* The number n of the first "(n" in the name, 0 when there is none; saturates rather than overflow. */
static uint32_t paren_number(std::string_view name)
{
    size_t at = name.find('(');
    if (at == std::string_view::npos)
        return 0;
    uint32_t n = 0;
    // Digits must follow the parenthesis directly and reading stops at the first other character:
    // "TIMESTAMP(6) WITH TIME ZONE" gives 6. "(0)" gives 0, the same as a name without a
    // parenthesis.
    for (size_t i = at + 1; i < name.size() && name[i] >= '0' && name[i] <= '9'; i++) {
        n = n * 10 + static_cast<uint32_t>(name[i] - '0');
        // Tested after each digit, so n is at most 1000000 before the next multiplication and the
        // result, at most 10000009, fits in 32 bits.
        if (n > 1000000u)
            return 1000000u;
    }
    return n;
}

/* ---- the Oracle types: by data-dictionary name and by described type code ---- */

constexpr int64_t DS = ORATYPE_DESCRIBED_SIZE;

/* name, anywhere, name rule, name SQL type, name size, name length,
 * code, column rule, SQL type, wide SQL type, column size, display size, octet length, digits */
const OraTypeRow OraTypeTable[ORATYPE_ROWS] = {
    {"VARCHAR2", 0, ONR_KEEP, SQL_VARCHAR, 0, 0, SQLT_CHR, OCR_FIXED, SQL_VARCHAR, SQL_WVARCHAR, DS, DS, DS, 0},
    {"NVARCHAR2", 0, ONR_KEEP, SQL_VARCHAR, 0, 0, 0, OCR_NONE, 0, 0, 0, 0, 0, 0},
    {"CHAR", 0, ONR_KEEP, SQL_CHAR, 0, 0, SQLT_AFC, OCR_FIXED, SQL_CHAR, SQL_WCHAR, DS, DS, DS, 0},
    {"NUMBER", 0, ONR_NUMBER, SQL_DECIMAL, 0, 0, SQLT_NUM, OCR_NUMBER, 0, 0, 0, 0, 0, 0},
    /* a FLOAT column describes as NUMBER with scale -127 */
    {"FLOAT", 0, ONR_FLOAT, SQL_DOUBLE, 0, 0, 0, OCR_NONE, 0, 0, 0, 0, 0, 0},
    {"DATE", 0, ONR_DATE, 0, 19, 16, SQLT_DAT, OCR_FIXED, SQL_TIMESTAMP, SQL_TIMESTAMP, 19, 19, 16, 0},
    {"LONG", 0, ONR_FIXED, SQL_LONGVARCHAR, LONG_COLUMN_SIZE, LONG_COLUMN_SIZE, SQLT_LNG, OCR_FIXED,
     SQL_LONGVARCHAR, SQL_WLONGVARCHAR, LONG_COLUMN_SIZE, LONG_COLUMN_SIZE, 0, 0},
    {"RAW", 0, ONR_KEEP, SQL_VARBINARY, 0, 0, SQLT_BIN, OCR_FIXED, SQL_VARBINARY, SQL_VARBINARY, DS, DS, DS, 0},
    {"LONG RAW", 0, ONR_FIXED, SQL_LONGVARBINARY, LONG_COLUMN_SIZE, LONG_COLUMN_SIZE, SQLT_LBI, OCR_FIXED,
     SQL_LONGVARBINARY, SQL_LONGVARBINARY, LONG_COLUMN_SIZE, 2 * int64_t{LONG_COLUMN_SIZE}, 0, 0},
    {"ROWID", 0, ONR_KEEP, SQL_CHAR, 0, 0, SQLT_RDD, OCR_FIXED, SQL_VARCHAR, SQL_WVARCHAR, 20, 20, 20, 0},
    {"BLOB", 0, ONR_KEEP, SQL_LONGVARBINARY, 0, 0, SQLT_BLOB, OCR_FIXED, SQL_LONGVARBINARY, SQL_LONGVARBINARY,
     4294967295ll, 4294967294ll, 0, 0},
    {"CLOB", 0, ONR_KEEP, SQL_LONGVARCHAR, 0, 0, SQLT_CLOB, OCR_FIXED, SQL_LONGVARCHAR, SQL_WLONGVARCHAR,
     4294967295ll, 4294967295ll, 0, 0},
    {"MLSLABEL", 0, ONR_KEEP, SQL_CHAR, 0, 0, SQLT_LAB, OCR_FIXED, SQL_CHAR, SQL_WCHAR, DS, DS, DS, 0},
    {"TIMESTAMP", 1, ONR_DATE, 0, 19, 16, SQLT_TIMESTAMP, OCR_FIXED, SQL_TIMESTAMP, SQL_TIMESTAMP, 29, 29, 16, 9},
    {"BINARY_FLOAT", 1, ONR_FIXED, SQL_REAL, 7, 4, SQLT_IBFLOAT, OCR_FIXED, SQL_FLOAT, SQL_FLOAT, 7, 13, DS, 0},
    {"BINARY_DOUBLE", 1, ONR_FIXED, SQL_DOUBLE, 15, 8, SQLT_IBDOUBLE, OCR_FIXED, SQL_DOUBLE, SQL_DOUBLE, 15, 22,
     DS, 0},
    /* cursors returned by procedures */
    {nullptr, 0, ONR_KEEP, 0, 0, 0, SQLT_CUR, OCR_FIXED, SQL_BINARY, SQL_BINARY, 2, 2, 2, 0},
    {nullptr, 0, ONR_KEEP, 0, 0, 0, SQLT_RSET, OCR_FIXED, SQL_BINARY, SQL_BINARY, 2, 2, 2, 0},
};

const OraTypeRow *db_OraTypeByName(const char *name, uint16_t len)
{
    // A null name becomes an empty view whatever len says. No table name is empty, so the search
    // then ends without a row.
    std::string_view tn = name ? std::string_view(name, len) : std::string_view();
    for (const OraTypeRow &row : OraTypeTable) {
        // The cursor rows have no name, and building a string_view from a null pointer for the
        // comparison below would be undefined behaviour.
        if (!row.name)
            continue;
        // The exact comparison keeps "LONG RAW" from matching LONG and "NVARCHAR2" from matching
        // VARCHAR2. It is case-sensitive, so "varchar2" is an unknown name. The first match wins,
        // which matters for a new row whose name may appear anywhere.
        if (row.name_anywhere ? tn.find(row.name) != std::string_view::npos : tn == row.name)
            return &row;
    }
    return nullptr;
}

const OraTypeRow *db_OraTypeByCode(uint32_t code)
{
    // The rule test skips the rows that are only names (NVARCHAR2, FLOAT). Their code is 0, so
    // without it a request for code 0 would return NVARCHAR2.
    for (const OraTypeRow &row : OraTypeTable)
        if (row.col_rule != OCR_NONE && row.code == code)
            return &row;
    return nullptr;
}

/* NUMBER by precision (*col_size) and scale: a whole number small enough is an integer type. */
static int16_t number_by_precision(uint32_t *col_size, uint32_t *buf_len, int16_t digits, bool jet)
{
    // Writes size and length through the caller's pointers as well as giving the type, so calling
    // it replaces the column's declared precision.
    auto as_double = [&] {
        *col_size = 15;
        *buf_len = 8;
        return static_cast<int16_t>(SQL_DOUBLE);
    };
    uint32_t p = *col_size;
    // A negative scale counts here too. NUMBER(10,2) without jet stays SQL_DECIMAL and keeps its
    // size of 10 and its length; with jet it becomes a double of size 15 and length 8.
    if (digits != 0)
        return jet ? as_double() : static_cast<int16_t>(SQL_DECIMAL);
    // Must come before the tests on small precisions, since 0 would otherwise pass as at most 2
    // digits and be reported as SQL_TINYINT.
    if (p == 0) {
        if (jet)
            return as_double();
        *col_size = 38;
        *buf_len = 38;
        return SQL_DECIMAL;
    }
    // Two digits reach 99 and fit one signed byte. The integer branches set the length but leave
    // *col_size at the declared precision.
    if (p <= 2) {
        *buf_len = 1;
        return SQL_TINYINT;
    }
    // Four digits reach 9999 and fit two bytes; five could reach 99999, past the 32767 of a signed
    // 16-bit integer, so they go to the four-byte branch.
    if (p <= 4) {
        *buf_len = 2;
        return SQL_SMALLINT;
    }
    if (p <= 10) {
        *buf_len = 4;
        return SQL_INTEGER;
    }
    // 11 digits and more: without jet both size and length stay as the caller passed them.
    return jet ? as_double() : static_cast<int16_t>(SQL_DECIMAL);
}

/* FLOAT by binary precision (*col_size): beyond what a double holds, a text of its decimal digits. */
static int16_t float_by_precision(uint32_t *col_size, uint32_t *buf_len, bool jet)
{
    uint32_t p = *col_size;
    // A precision of 0 takes this branch too. With jet every FLOAT is a double, whatever its
    // precision.
    if (p < 51 || jet) {
        *col_size = 15;
        *buf_len = 8;
        return SQL_DOUBLE;
    }
    // For p = 126 this gives 38 digits, so size 38 and length 40. p was copied first because
    // *col_size is both the input and the output.
    uint32_t d = float_decimal_digits(p);
    *col_size = d;
    *buf_len = d + 2;
    return SQL_VARCHAR;
}

void DB_TypeNameToSQLType(int16_t *sql_type, uint16_t name_len, const char *name, uint32_t *col_size,
                          uint32_t *buf_len, int16_t *digits, int16_t *sql_data_type, int16_t *datetime_sub,
                          uint32_t odbc_ver, uint32_t jet, uint32_t unicode)
{
    // Checked before anything is written, so a call without one of these pointers leaves the
    // optional outputs unset as well.
    if (!sql_type || !col_size || !buf_len || !digits)
        return;
    const OraTypeRow *row = db_OraTypeByName(name, name_len);
    int16_t type = SQL_CHAR; /* an unknown name: a text, sizes kept */
    bool is_date = false;
    if (row) {
        // Every OraNameRule has a case and there is no default. A new rule without a case would
        // silently report SQL_CHAR with the sizes kept.
        switch (row->name_rule) {
        case ONR_KEEP: type = row->name_sql_type; break;
        case ONR_FIXED:
            type = row->name_sql_type;
            *col_size = row->name_size;
            *buf_len = row->name_length;
            break;
        // The scale is passed by value, which is why *digits comes back unchanged.
        case ONR_NUMBER: type = number_by_precision(col_size, buf_len, *digits, jet != 0); break;
        case ONR_FLOAT: type = float_by_precision(col_size, buf_len, jet != 0); break;
        case ONR_DATE: {
            // name cannot be null here: a date row is found only for a non-empty name.
            // "TIMESTAMP(6)" gives 6 and so a column size of 26; "DATE" has no parenthesis and
            // takes the row's 19.
            uint32_t fraction = paren_number(std::string_view(name, name_len));
            type = odbc_ver == 3 ? SQL_TYPE_TIMESTAMP : SQL_TIMESTAMP;
            is_date = true;
            *col_size = fraction != 0 ? 20 + fraction : row->name_size;
            *buf_len = row->name_length;
            break;
        }
        }
    }

    // Done after the rules so that computed types are widened too: FLOAT with precision 126
    // becomes SQL_VARCHAR and then SQL_WVARCHAR. The sizes are not scaled for the wider
    // characters.
    if (unicode) {
        if (type == SQL_LONGVARCHAR)
            type = SQL_WLONGVARCHAR;
        else if (type == SQL_CHAR)
            type = SQL_WCHAR;
        else if (type == SQL_VARCHAR)
            type = SQL_WVARCHAR;
    }
    *sql_type = type;
    // Takes the type after widening. For a date the two outputs differ: with odbc_ver 3, *sql_type
    // is 93 while this one is 9 with subcode 3.
    if (sql_data_type)
        *sql_data_type = is_date ? SQL_DATETIME : type;
    if (datetime_sub)
        *datetime_sub = is_date ? SQL_CODE_TIMESTAMP : -1;
}

/* ---- catalog result columns and query texts ---- */

void DB_CatColSetType(ColumnDesc *cols, uint16_t col_count, OciColDesc *res, uint16_t res_count,
                      uint32_t col, int32_t sql_type)
{
    // The lower bound also protects the subtraction below: column 0 would wrap around in unsigned
    // arithmetic.
    if (!cols || col < 1 || col > col_count)
        return;
    ColumnDesc *cd = &cols[col - 1];
    // Without a matching result description the cursor's column is still changed; the function
    // then stops before the part that sets up the fetch.
    OciColDesc *od = res && col <= res_count ? &res[col - 1] : nullptr;
    // These three fields are written before the type is examined, so they change even for a type
    // that the switch does not handle.
    cd->sql_type = sql_type;
    cd->decimal_digits = 0;
    cd->nullable = 2;

    // Left without a value here: each handled case sets both, and the default case returns before
    // they are read.
    uint32_t size, display;
    switch (sql_type) {
    case SQL_WVARCHAR:
        cd->ora_type = SQLT_CHR;
        cd->ctype = CT_WVARCHAR32;
        size = display = cd->octet_length = 8000;
        break;
    // The integer cases leave ora_type as the describe set it; just the C type and sizes change.
    // The display size is one more than the digits, which leaves room for a sign: 10 and 11 here,
    // 5 and 6 for SQL_SMALLINT.
    case SQL_INTEGER:
        cd->ctype = CT_LONG;
        cd->octet_length = 4;
        size = 10;
        display = 11;
        break;
    case SQL_SMALLINT:
        cd->ctype = CT_SHORT;
        cd->octet_length = 2;
        size = 5;
        display = 6;
        break;
    case SQL_VARCHAR:
        cd->ora_type = SQLT_CHR;
        cd->ctype = CT_VARCHAR16;
        size = display = cd->octet_length = 4000;
        break;
    default:
        return;
    }
    cd->column_size = size;
    cd->display_size = display;
    if (!od)
        return;
    // Integer columns keep the Oracle type and size of their result description. For SQL_WVARCHAR
    // the size set here is 4000 although the column's octet length is 8000.
    if (sql_type == SQL_WVARCHAR || sql_type == SQL_VARCHAR) {
        od->ora_type = SQLT_CHR;
        od->size = 4000;
    }
    // Has to follow the switch, because it reads the new C type. CT_WVARCHAR32 gives SQLT_LVC,
    // CT_VARCHAR16 gives SQLT_VCS, and CT_LONG and CT_SHORT give SQLT_INT, each with flag 0, so an
    // intermediate flag left by the describe is cleared.
    od->ext_type = db_CTypeToExtType(static_cast<int32_t>(cd->ctype), DB_ORATYPE_ANY, &od->interm_flag);
}

const char *DB_CatQuerySelect(const CursorRecord *cursor, const char *dictionary_text,
                              const char *catalog_views_text)
{
    // A null cursor is accepted and treated like one without a connection.
    const ConnRecord *conn = cursor ? cursor->conn : nullptr;
    // Both switches must agree: with synonyms on, or with catalog_views at any value other than 1,
    // the dictionary text is used.
    if (conn && conn->synonyms == 0 && conn->catalog_views == 1)
        return catalog_views_text;
    return dictionary_text;
}
