/* o-cat: the catalog functions of the driver front (engine slots 25 to 35), type information, and the
 * conversion table (slot 23).
 *
 *   ORA_DDColumnPrivileges ... ORA_DDTables   slots 25 to 34: one query on the data dictionary (or on the
 *                                             BREVANTA$SQL_ views) run on the client's cursor
 *   ORA_DDTypeInfo, ORA_TypeInfoRows          slot 35 and the fetch of its rows, made from the type table
 *   ORA_GetConvertTable                       slot 23
 *   ORA_CatalogQuery                          expand a catalog text, prepare and execute it on a cursor
 *   ORA_CatalogScan                           the same expansion and scan without a cursor (tests, fuzzing)
 *   ORA_TablesPattern                         which enumeration a Tables call asks for
 *   ORA_ColumnsFixRow, ORA_SpecialColumnsFixRow   row fix-ups of the fetched blocks
 *   Dataset_SetString, Dataset_SetNumber      store one cell of a made result
 *
 * Every name of a names record is a client's text: it reaches the query only through ORA_CatParamsSet
 * (drv_ora8/o-cattext.h), which keeps it inside its quoted literal, and the expanded text is scanned with
 * the escape-quote mode off (the text is the driver's own, its literals are Oracle's). The client fetches
 * the rows with slot 19. A names record that is absent counts as a call with every name absent. */
#ifndef BRV_DRV_ORA8_O_CAT_H
#define BRV_DRV_ORA8_O_CAT_H

#include <cstdint>

#include "records/records.h"
#include "records/xdr_types.h"
#include "util/dataset.h"

/* Bits of ORA_TablesPattern: the enumeration asked for. */
enum : uint16_t {
    TABLES_ALL_CATALOGS = 0x1,
    TABLES_ALL_SCHEMAS = 0x2,
    TABLES_ALL_TABLES = 0x4,
    TABLES_ALL_TYPES = 0x8,
};

enum {
    TYPEINFO_COLS = 19
};

/* A null stored by Dataset_SetString and Dataset_SetNumber. */
#define DATASET_SET_NULL_TEXT (reinterpret_cast<const char *>(static_cast<intptr_t>(-100)))
constexpr uint32_t DATASET_SET_NULL_NUMBER = static_cast<uint32_t>(-100);

/* The catalog calls: 21 for a cursor in no map, else the result of ORA_CatalogQuery (ORA_DDTables: 43
 * for the catalog enumeration). */
uint32_t ORA_DDColumnPrivileges(uint32_t cursor, ColumnPrivilegesNames *names);
uint32_t ORA_DDColumns(uint32_t cursor, ColumnsNames *names);
uint32_t ORA_DDForeignKeys(uint32_t cursor, ForeignKeysNames *names);
uint32_t ORA_DDPrimaryKeys(uint32_t cursor, PrimaryKeysNames *names);
uint32_t ORA_DDProcedureColumns(uint32_t cursor, ProcedureColumnsNames *names);
uint32_t ORA_DDProcedures(uint32_t cursor, ProceduresNames *names);
uint32_t ORA_DDSpecialColumns(uint32_t cursor, SpecialColumnsNames *names);
uint32_t ORA_DDStatistics(uint32_t cursor, StatisticsNames *names);
uint32_t ORA_DDTablePrivileges(uint32_t cursor, TablePrivilegesNames *names);
uint32_t ORA_DDTables(uint32_t cursor, TablesNames *names);

/* Slot 35: the cursor answers the type-information rows of sql_type (0: every type) at its fetches. 0, 16,
 * 21. */
uint32_t ORA_DDTypeInfo(uint32_t cursor, int16_t sql_type);

/* The fetch of a cursor in catalog mode 2: up to rows type-information rows into ds (whose earlier content
 * is not looked at); an empty block after the last row. 0 or the dataset's failure. */
uint32_t ORA_TypeInfoRows(CursorRecord *cursor, uint16_t rows, Dataset *ds);

/* Slot 23: the constant conversion table (the entries stay the engine's). 0, 21 (unknown connection, no
 * table), 43 (a version other than 1). */
uint32_t ORA_GetConvertTable(uint32_t conn, ConvertTable *table);

/* Expands tmpl with args (each may be none), prepares the text on the cursor and executes it. The first
 * failure is returned. */
uint32_t ORA_CatalogQuery(uint32_t cursor, const char *tmpl, char *const *args, uint32_t count);

/* The expansion and scan of ORA_CatalogQuery without a cursor: the template expanded with the arguments and
 * scanned as the driver's own text (escape-quote mode off) with the empty-string switch given, into req
 * (whose texts must be empty; the caller frees them with Request_FreeTexts). The scan's result. */
uint32_t ORA_CatalogScan(Request *req, const char *tmpl, char *const *args, uint32_t count, uint32_t empty_string);

/* TABLES_* bits of the enumeration a Tables call asks for (0: the ordinary query). */
uint16_t ORA_TablesPattern(const TablesNames *names);

/* The row fix-ups: the type columns of each fetched row made again from the row's type name. 0. */
uint32_t ORA_ColumnsFixRow(CursorRecord *cursor, Dataset *block);
uint32_t ORA_SpecialColumnsFixRow(CursorRecord *cursor, Dataset *block);

/* One cell (row and column from 0): DATASET_SET_NULL_TEXT / _NUMBER store a null; a text is copied in (cut
 * to the cell), a number stored as 16 bits in a CT_SHORT column and as 32 bits in a CT_LONG or CT_ULONG
 * column (other C types get no value). A cell outside the dataset is left alone. */
void Dataset_SetString(Dataset *ds, uint16_t row, uint16_t col, const char *text);
void Dataset_SetNumber(Dataset *ds, uint16_t row, uint16_t col, uint32_t value);

#endif
