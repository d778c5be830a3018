/* scrcols: the column records that the statement analysis fills for the scrollable cursor layer: one
 * column of a table or item of a select list (SCS_COLDESC), and one column of an ORDER BY (SCS_ORDERCOL).
 * The layer owns their meaning; the analysis writes only the names, kinds, flags and positions. Every name
 * field holds at most SCS_NAME_MAX bytes and its NUL. */
#ifndef BRV_SCRS_SQL_SCRCOLS_H
#define BRV_SCRS_SQL_SCRCOLS_H

#include <cstdint>

enum {
    SCS_NAME_SIZE = 509,
    SCS_NAME_MAX = SCS_NAME_SIZE - 1,
    SCS_ORDERTEXT_SIZE = 2036,
};

/* Item kinds of SCS_COLDESC. */
enum {
    SCS_ITEM_ALL = 1,          /* "*" */
    SCS_ITEM_TABLE_ALL = 2,    /* all columns of one table or alias */
    SCS_ITEM_EXPRESSION = 3,
    SCS_ITEM_COLUMN = 4,
};

struct SCS_COLDESC {
    char column[SCS_NAME_SIZE];      /* for an expression item its text */
    char table[SCS_NAME_SIZE];
    char alias[SCS_NAME_SIZE];
    char owner[SCS_NAME_SIZE];
    char qualifier[SCS_NAME_SIZE];
    int16_t sql_type;                /* ODBC SQL type code; 0 = not known yet */
    uint32_t size;                   /* the catalog's precision */
    int16_t digits;                  /* the catalog's scale for NUMERIC and DECIMAL, else 0 */
    uint8_t position;                /* for a key column its 1-based ORDER BY index, 0 when none */
    uint32_t item_kind;              /* SCS_ITEM_ */
};

struct SCS_ORDERCOL {
    char text[SCS_ORDERTEXT_SIZE];   /* the column reference as an ORDER BY writes it */
    char column[SCS_NAME_SIZE];
    char table[SCS_NAME_SIZE];
    char alias[SCS_NAME_SIZE];
    char owner[SCS_NAME_SIZE];
    char qualifier[SCS_NAME_SIZE];
    uint32_t descending;             /* 1 for DESC */
    uint8_t position;                /* 1-based select-list position given instead of a name, else 0 */
    uint32_t is_key;                 /* 1 when the column is one of the key columns */
    int16_t sql_type;
    uint32_t size;
    int16_t digits;
};

#endif
