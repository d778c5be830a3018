/* db-types: the fixed tables that carry values between the agent's C types (util/ctypes.h) and Oracle's
 * types, and the type information the driver hands to clients.
 *
 *   db_CTypeToExtType      OCI external type (and intermediate flag) that binds a C type
 *   db_OraTypeToCType      C type, define type and intermediate flag of a fetched Oracle type
 *   db_SQLCTypeToCType     C type of an ODBC SQL C type
 *   DB_Types_Nop           the operation of one argument that does nothing
 *   DB_TypeInfoNext        walk of the type-information rows for one SQL type or all of them
 *   db_OraTypeByName       the row of OraTypeTable of a data-dictionary type name
 *   db_OraTypeByCode       the row of OraTypeTable of a described column's type code
 *   DB_TypeNameToSQLType   SQL type, sizes and date-time codes of a data-dictionary type name
 *   DB_CatColSetType       give a catalog result column a fixed SQL type with its C type and sizes
 *   DB_CatQuerySelect      choose between the dictionary text and the catalog-view text of a query
 *
 * Everything here is constant or works on records the caller owns; nothing allocates, nothing locks,
 * and every function may be called from any thread. Codes of "none": a C type of DB_CTYPE_NONE and an
 * external type of DB_EXTTYPE_NONE (-9999 in its 16 bits) mean the type cannot be carried. */
#ifndef BRV_DRV_ORA8_DB_TYPES_H
#define BRV_DRV_ORA8_DB_TYPES_H

#include <cstdint>

#include "drv_ora8/db-coldesc.h"
#include "records/records.h"
#include "util/dataset.h"

/* ODBC SQL type codes the OCI access layer and the driver front describe columns with. */
#ifndef SQL_CHAR
#define SQL_CHAR 1
#define SQL_NUMERIC 2
#define SQL_DECIMAL 3
#define SQL_INTEGER 4
#define SQL_SMALLINT 5
#define SQL_FLOAT 6
#define SQL_REAL 7
#define SQL_DOUBLE 8
#define SQL_DATETIME 9       /* SQL data type of the date-time types (SQL_DATE in ODBC 2) */
#define SQL_TIMESTAMP 11     /* the ODBC 2 timestamp */
#define SQL_VARCHAR 12
#define SQL_TYPE_TIMESTAMP 93
#define SQL_LONGVARCHAR (-1)
#define SQL_BINARY (-2)
#define SQL_VARBINARY (-3)
#define SQL_LONGVARBINARY (-4)
#define SQL_TINYINT (-6)
#define SQL_BIT (-7)
#define SQL_WCHAR (-8)
#define SQL_WVARCHAR (-9)
#define SQL_WLONGVARCHAR (-10)
#define SQL_CODE_TIMESTAMP 3 /* date-time subcode of a timestamp */
#endif

constexpr int32_t DB_CTYPE_NONE = -9999;                       /* no C type carries the Oracle type */
constexpr uint16_t DB_EXTTYPE_NONE = static_cast<uint16_t>(-9999); /* no external type binds the C type */
constexpr int16_t DB_ORATYPE_ANY = -999;                       /* target Oracle type: any */
constexpr int16_t TYPEINFO_NULL = -100;                        /* a NULL number of a type-information row */

/* One row of CTypeToExtTypeTable. */
struct CTypeExtTypeRow {
    int32_t ctype;       /* the C type bound */
    uint16_t ext_type;   /* OCI external type, DB_EXTTYPE_NONE for none */
    uint32_t interm;     /* 1 when the value passes through an intermediate buffer */
    int16_t target;      /* the Oracle type bound to, DB_ORATYPE_ANY for any */
};

/* One row of OraTypeMapNarrow and OraTypeMapWide. */
struct OraTypeMapRow {
    uint16_t ora_type;   /* the described Oracle type */
    uint16_t def_type;   /* the OCI type it is defined as */
    int32_t ctype;       /* the C type the client receives, DB_CTYPE_NONE for none */
    uint32_t interm;     /* 1 when values pass through an intermediate buffer */
};

/* How a data-dictionary type name sets the column size and buffer length beside its SQL type. */
enum OraNameRule : uint8_t {
    ONR_KEEP,   /* as the column has them */
    ONR_FIXED,  /* name_size and name_length */
    ONR_NUMBER, /* by precision and scale, SQL type 3 as the base */
    ONR_FLOAT,  /* by binary precision */
    ONR_DATE,   /* the date type of the ODBC version; size name_size, or 20 + n for a fraction "(n)" */
};

/* How a described (fetched) column of the type gets its SQL type and sizes. */
enum OraColRule : uint8_t {
    OCR_NONE,   /* the type is only a data-dictionary name (a column describes as another type) */
    OCR_FIXED,  /* col_sql_type / col_wide_type and the three sizes */
    OCR_NUMBER, /* by precision and scale */
};

constexpr int64_t ORATYPE_DESCRIBED_SIZE = -1; /* a size of OraTypeTable: the column's described size */

/* One Oracle type: what its data-dictionary name answers (DB_TypeNameToSQLType) and what a described
 * column of its type code answers (db_ColDescToColInfo). The two differ for some types (ROWID is CHAR
 * by name and a 20-byte VARCHAR by code, BINARY_FLOAT REAL by name and FLOAT by code); both are kept. */
struct OraTypeRow {
    const char *name;      /* data-dictionary name; none for a type that only columns have */
    uint8_t name_anywhere; /* 1: found anywhere in a name (TIMESTAMP(6) WITH TIME ZONE), else exactly */
    OraNameRule name_rule;
    int16_t name_sql_type; /* for ONR_KEEP and ONR_FIXED */
    uint32_t name_size, name_length;
    uint16_t code; /* the SQLT_ code a described column has; 0 for a name only */
    OraColRule col_rule;
    int16_t col_sql_type, col_wide_type; /* the wide one for a UTF-16 client */
    int64_t column_size, display_size, octet_length; /* or ORATYPE_DESCRIBED_SIZE */
    uint16_t decimal_digits;
};

/* One row of SQLCTypeMap. */
struct SQLCTypeRow {
    int32_t sql_ctype;   /* ODBC SQL C type */
    int32_t ctype;       /* the agent's C type */
};

/* One row of the type-information result, in the order of its 19 columns. A NULL number is
 * TYPEINFO_NULL; a NULL text is none (nullptr). In every row NULLABLE is 1, FIXED_PREC_SCALE 0,
 * AUTO_UNIQUE_VALUE and INTERVAL_PRECISION NULL, and LOCAL_TYPE_NAME the same text as TYPE_NAME. */
struct TypeInfoRow {
    const char *type_name;
    int16_t data_type;
    int32_t column_size;
    const char *literal_prefix;
    const char *literal_suffix;
    const char *create_params;
    int16_t nullable;
    int16_t case_sensitive;
    int16_t searchable;
    int16_t unsigned_attribute;
    int16_t fixed_prec_scale;
    int16_t auto_unique_value;
    const char *local_type_name;
    int16_t minimum_scale;
    int16_t maximum_scale;
    int16_t sql_data_type;
    int16_t sql_datetime_sub;
    int32_t num_prec_radix;
    int16_t interval_precision;
};

enum {
    CTYPE_EXTTYPE_ROWS = 30,
    ORATYPE_MAP_ROWS = 19,
    SQLCTYPE_MAP_ROWS = 17,
    TYPEINFO_ROWS = 24,
    ORATYPE_ROWS = 18,
};

extern const CTypeExtTypeRow CTypeToExtTypeTable[CTYPE_EXTTYPE_ROWS];
extern const OraTypeMapRow OraTypeMapNarrow[ORATYPE_MAP_ROWS];
extern const OraTypeMapRow OraTypeMapWide[ORATYPE_MAP_ROWS];
extern const SQLCTypeRow SQLCTypeMap[SQLCTYPE_MAP_ROWS];
extern const TypeInfoRow TypeInfoTable[TYPEINFO_ROWS];
extern const OraTypeRow OraTypeTable[ORATYPE_ROWS];

/* The row of a data-dictionary type name (len bytes, not necessarily NUL-terminated): the first whose
 * name equals it exactly, or, for the rows marked so, appears anywhere in it; none for another name. */
const OraTypeRow *db_OraTypeByName(const char *name, uint16_t len);
/* The row of a described column's type code, none for a code no row has. */
const OraTypeRow *db_OraTypeByCode(uint32_t code);

/* The external type of the first CTypeToExtTypeTable row whose C type and target both equal the
 * arguments (a target of DB_ORATYPE_ANY finds only the "any" rows, a real Oracle type only the rows
 * naming it), with its intermediate flag in *interm (optional). No row: DB_EXTTYPE_NONE and flag 0.
 * Binds pass the parameter column's C type with DB_ORATYPE_ANY; an answer of DB_EXTTYPE_NONE means the
 * C type cannot be bound (the time type and the one-byte-counted types). */
uint16_t db_CTypeToExtType(int32_t ctype, int16_t target, uint32_t *interm);

/* The C type, define type and intermediate flag of a fetched or described Oracle type, from
 * OraTypeMapWide when unicode is not 0, else from OraTypeMapNarrow. A type in neither gives
 * DB_CTYPE_NONE, the Oracle type itself as define type and flag 0. Any out pointer may be none. NUMBER
 * (and the types 11, 108, 110) answer DB_CTYPE_NONE: the column describe chooses NUMBER's C type from its
 * precision and scale, and fails the others. */
void db_OraTypeToCType(uint32_t unicode, uint16_t ora_type, int32_t *ctype, uint16_t *def_type,
                       uint32_t *interm);

/* The C type of an ODBC SQL C type from SQLCTypeMap; CT_CHAR for a code not listed. */
int32_t db_SQLCTypeToCType(int32_t sql_ctype);

/* Does nothing with arg (which may be none); nothing here calls it. */
void DB_Types_Nop(void *arg);

/* The next type-information row for a request, or none when the walk is over. sql_type 0 asks for
 * every row, in ascending DATA_TYPE order; another type for that type's rows. *iter is the walk's
 * position: the caller sets it to 0 before the first call and keeps it between calls; each call that
 * gives a row advances it, a call past the end leaves it. odbc_ver 3 puts the ODBC 3 date rows (93) in
 * the all-types walk, any other version the ODBC 2 ones (11). unicode adds the wide rows (-10, -9,
 * -8) to the all-types walk; for a Unicode client narrow_rows 0 drops the narrow character rows (types
 * 1, 12 and -1) of a one-type request, and, when jet is 0 as well, of the all-types walk. jet gives
 * the NUMBER(10) row to a request for type 4 (the all-types walk has it always). The driver's
 * type-information fetch passes its jet switch and narrow_rows 1. The row is constant: never freed. */
const TypeInfoRow *DB_TypeInfoNext(uint32_t *iter, int16_t sql_type, uint32_t odbc_ver, uint32_t unicode,
                                   uint32_t jet, uint32_t narrow_rows);

/* The SQL type of a data-dictionary type name (name_len bytes at name, not necessarily NUL-terminated;
 * none counts as the empty name, which maps as an unknown name) and the sizes that go with it.
 * sql_type, col_size, buf_len and digits are required (without any of them nothing is done).
 * On entry *col_size, *buf_len and *digits hold the column's length or precision, its byte length and
 * its scale; on return they hold the column size, buffer length and decimal digits to report (each
 * "kept" unless the type fixes it; digits are never changed). Names are compared exactly (same length,
 * same characters); TIMESTAMP, BINARY_FLOAT and BINARY_DOUBLE are found anywhere in the name.
 *   VARCHAR2, NVARCHAR2 12; CHAR, ROWID, MLSLABEL and unknown names 1; RAW -3; BLOB -4; CLOB -1;
 *   LONG -1 and LONG RAW -4 with size and length 2147483643;
 *   NUMBER (precision *col_size, scale *digits): scale 0 and precision 0: 3 size 38 length 38; 1-2: -6
 *     length 1; 3-4: 5 length 2; 5-10: 4 length 4; 11 and above: 3; a scale other than 0: 3. With jet,
 *     precision 0 or 11 and above or a scale other than 0 give 8 with size 15 and length 8.
 *   FLOAT (binary precision p = *col_size): p < 51 or jet: 8 size 15 length 8; else 12 with size
 *     d = ((p * 315653) >> 20) + 1 and length d + 2;
 *   DATE and names holding TIMESTAMP: 93 (odbc_ver 3) or 11, length 16, size 19 (DATE, TIMESTAMP and
 *     TIMESTAMP(0)) or 20 + n for a fraction precision "(n)"; BINARY_FLOAT 7 size 7 length 4;
 *     BINARY_DOUBLE 8 size 15 length 8.
 * A Unicode client then gets -10 for -1, -8 for 1 and -9 for 12. *sql_data_type (optional) := 9 for the
 * date types, else the SQL type; *datetime_sub (optional) := 3 for the date types, else -1 (NULL). */
void DB_TypeNameToSQLType(int16_t *sql_type, uint16_t name_len, const char *name, uint32_t *col_size,
                          uint32_t *buf_len, int16_t *digits, int16_t *sql_data_type, int16_t *datetime_sub,
                          uint32_t odbc_ver, uint32_t jet, uint32_t unicode);

/* Gives column col (from 1) of a catalog result the SQL type sql_type: cols and col_count are the
 * cursor record's column descriptions and count, res and res_count its statement object's result
 * descriptions in use (res may be none): a caller holding the cursor record passes cursor->ncols,
 * cursor->cols and its statement object's result descriptions. A column outside 1..col_count is left
 * alone. The column's SQL type := sql_type, digits := 0 and its whole nullability word := 2 (unknown).
 * Then by type:
 *   -9: Oracle type 1, C type 27, octet length, column size and display size 8000;
 *    4: C type 5, octet length 4, column size 10, display size 11;
 *    5: C type 4, octet length 2, column size 5, display size 6;
 *   12: Oracle type 1, C type 19, octet length, column size and display size 4000.
 * For -9 and 12 the result description (when col <= res_count) gets Oracle type 1 and size 4000; for
 * all four its external type and intermediate flag are taken anew from db_CTypeToExtType(the new C type,
 * DB_ORATYPE_ANY). Any other type changes only SQL type, digits and nullability. Run it after the
 * catalog query has been executed and described. */
void DB_CatColSetType(ColumnDesc *cols, uint16_t col_count, OciColDesc *res, uint16_t res_count,
                      uint32_t col, int32_t sql_type);

/* The catalog query text to use on the cursor's connection: catalog_views_text only when the
 * connection's synonyms switch (SHOW_SYNONYMS) is 0 and its catalog-views switch (ODBC_CATALOGS) is
 * exactly 1; dictionary_text otherwise, and also for a cursor without a connection. Returns one of the
 * two pointers as given. */
const char *DB_CatQuerySelect(const CursorRecord *cursor, const char *dictionary_text,
                              const char *catalog_views_text);

#endif
