/* o-cattext: the catalog query texts that the catalog operations expand and run, and the making of their
 * parameters from the client's names.
 *
 *   ORA_CatText          the entry of one text: its template, operation, kind and parameter count
 *   ORA_CatParamsSet     store one parameter, made safe for pasting into the text's quoted literals
 *
 * Each text is a query template (scrs/sql/qtemplate.h) on the data dictionary views or on the BREVANTA$SQL_
 * views. The parameters of a text come in the order its entry names; the result column names and orders
 * are what the client receives.
 *
 * The texts paste a parameter between single quotes ('{P2}') or, for the table types, into an IN list.
 * A name from a client must never end the literal it stands in, so every name goes through
 * ORA_CatParamsSet before the expansion: a quote is doubled, and a table-type list is taken apart and
 * written again as quoted literals. Whatever the operation does to a name first (the procedure name split
 * at its first "." into package and procedure, the table types upper-cased) it does to the client's text,
 * and hands each resulting part to ORA_CatParamsSet; the flags and fixed texts go in as CPK_FIXED. */
#ifndef BRV_DRV_ORA8_O_CATTEXT_H
#define BRV_DRV_ORA8_O_CATTEXT_H

#include <cstdint>
#include <string>

/* The texts, in the order of the table behind ORA_CatText. */
enum CatQuery {
    CQ_COLUMNS = 0,          /* ORA_DDColumns */
    CQ_PRIMARY_KEYS_VIEW,    /* ORA_DDPrimaryKeys, catalog views */
    CQ_PRIMARY_KEYS,         /* ORA_DDPrimaryKeys */
    CQ_FOREIGN_KEYS_VIEW,    /* ORA_DDForeignKeys, catalog views */
    CQ_FOREIGN_KEYS,         /* ORA_DDForeignKeys */
    CQ_PROC_COLUMNS_VIEW,    /* ORA_DDProcedureColumns, catalog views */
    CQ_PROC_COLUMNS,         /* ORA_DDProcedureColumns */
    CQ_PROCEDURES_VIEW,      /* ORA_DDProcedures, catalog views, parameter counts on */
    CQ_PROCS_NOCOUNT_VIEW,   /* ORA_DDProcedures, catalog views, parameter counts off */
    CQ_PROCEDURES,           /* ORA_DDProcedures */
    CQ_SPECIAL_COLUMNS_VIEW, /* ORA_DDSpecialColumns, catalog views */
    CQ_SPECIAL_COLUMNS,      /* ORA_DDSpecialColumns */
    CQ_STATISTICS,           /* ORA_DDStatistics */
    CQ_TABLES,               /* ORA_DDTables */
    CQ_TABLE_SCHEMAS,        /* ORA_DDTables, schema enumeration */
    CQ_TABLE_TYPES,          /* ORA_DDTables, table-type enumeration */
    CQ_COLUMN_PRIVILEGES,    /* ORA_DDColumnPrivileges */
    CQ_TABLE_PRIVILEGES,     /* ORA_DDTablePrivileges */
    CQ_COUNT
};

/* What a parameter holds, which says how ORA_CatParamsSet makes it safe. */
enum CatParamKind {
    CPK_NAME = 0,  /* a name or LIKE pattern from the client, pasted between quotes: quotes are doubled */
    CPK_TYPE_LIST, /* the client's table types, pasted into IN ( ): re-rendered as quoted literals */
    CPK_FIXED,     /* a text of the driver's own (a flag, "1", "ROWID", "UNIQUE"): copied as it is */
};

enum {
    CAT_MAX_PARAMS = 7
};

struct CatTextEntry {
    CatQuery id;
    const char *operation; /* the engine operation that runs it, e.g. "ORA_DDColumns" */
    const char *kind;      /* "direct" (data dictionary) or "view" (a BREVANTA$SQL_ view) */
    const char *text;      /* the template */
    uint8_t param_count;
    CatParamKind kinds[CAT_MAX_PARAMS]; /* per parameter, in order */
    const char *params;                 /* the parameters in order, in words */
};

/* The entry of a text; none for an id outside the enum. The entries are constant and never freed. */
const CatTextEntry *ORA_CatText(uint32_t id);

/* The parameters of one expansion. argv[i] is none for an absent parameter, else points into text[i],
 * which the expansion may change in place (a pattern test removes the escapes of a text that holds only
 * escaped wildcards). Pass argv and count to DB_ExpandQueryTemplate. */
struct CatParams {
    std::string text[CAT_MAX_PARAMS];
    char *argv[CAT_MAX_PARAMS];
    uint32_t count;
};

void ORA_CatParamsInit(CatParams *p, uint32_t count);

/* Stores parameter i (0-based) from value (none: absent) as kind says:
 *  CPK_NAME: the text with each quote doubled, so that it stays one literal whatever it holds; wildcards
 *            and their escapes are kept, so the pattern tests see what the client sent.
 *  CPK_TYPE_LIST: the list cut at commas outside quotes; an item is its text without the blanks around
 *            it, where a quoted run ('...', a doubled quote inside standing for one quote, an unclosed run
 *            ending at the end of the list) gives its content without the quotes; the item is upper-cased
 *            and written again as a literal with its quotes doubled; empty items are dropped and the
 *            items are joined with ",". A list without items gives the empty text (absent to the
 *            templates' tests, which then take the default types).
 *  CPK_FIXED: the text unchanged.
 * Returns false, storing nothing, for i outside the count. */
bool ORA_CatParamsSet(CatParams *p, uint32_t i, const char *value, CatParamKind kind);

/* The two renderings on their own, for callers and tests: out receives the result. */
void ORA_CatQuoteName(const char *name, std::string *out);
void ORA_CatTypeList(const char *list, std::string *out);

#endif
