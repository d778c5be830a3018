/* scr: statement analysis and rewriting for the scrollable cursor layer.
 *
 * SCR_AnalyseSQL parses a client statement into an analysis record: the parse tree, the statement kind and,
 * for a SELECT, flags telling which clauses it has. The readers take the FROM tables, the select list and
 * the ORDER BY columns out of the tree; the rewrites replace the select list, extend the WHERE or ORDER BY
 * clause or invert the sort directions and render the statement again. A rewrite leaves the substitution
 * marker (PN_MARKER) where the layer's own text goes.
 *
 * Results: 0 success, 15 the tree lacks the expected structure (or a name does not fit its field),
 * 16 memory allocation failure, 68 syntax error.
 *
 * The parse of every analysis runs under the parser mutex, which this module owns, with the one scanner
 * and parser context that it guards; rendering runs after the mutex is released and shares nothing between
 * threads (ptree.cpp). An analysis record belongs to one thread at a time. */
#ifndef BRV_SCRS_SQL_SCR_H
#define BRV_SCRS_SQL_SCR_H

#include <cstdint>

#include "scrs/sql/itemlist.h"
#include "scrs/sql/nodekind.h"
#include "scrs/sql/ptree.h"
#include "scrs/sql/scrcols.h"
#include "util/rescode.h"

/* The analyser's results, rows of the result-code list. */
constexpr uint32_t SCR_OK = RC_OK;
constexpr uint32_t SCR_ERR_GENERAL = RC_GENERAL_ERROR;
constexpr uint32_t SCR_ERR_MEMORY = RC_NO_MEMORY;
constexpr uint32_t SCR_ERR_SYNTAX = RC_SYNTAX_ERROR;

/* Statement flags. */
enum : uint16_t {
    SCR_F_WHERE = 0x0002,        /* a WHERE clause (set by scr_p_WhereToMarker) */
    SCR_F_ORDER_BY = 0x0004,
    SCR_F_GROUP_BY = 0x0008,
    SCR_F_UNION = 0x0010,
    SCR_F_JOIN = 0x0020,         /* two or more FROM tables */
    SCR_F_ORDER_BY_POS = 0x0040, /* an ORDER BY item is a select-list position */
    SCR_F_AGGREGATE = 0x0080,
    SCR_F_OUTER_JOIN = 0x0100,
};

struct SCR_ANALYSIS {
    char *sql;        /* owned: the statement as analysed, leading white space removed */
    char *errpos;     /* owned: rebuilt text up to the parse error followed by "^"; null when none.
                         The scrollable cursor layer later keeps its rewritten statement here. */
    char *errmsg;     /* owned: the parse error message, null when none */
    ParseNode *root;  /* owned: the parse tree; after a failed parse the fragment the parser left */
    int32_t kind;     /* the root's node kind; -1 when nothing was analysed; 0 after a failed parse */
    uint16_t flags;   /* SCR_F_ */
};

struct SCR_TABLEREF {
    char *qualifier;  /* owned, "" when absent */
    char *owner;
    char *name;
    char *alias;
};

void SCR_AnalysisInit(SCR_ANALYSIS *analysis);
void SCR_AnalysisReset(SCR_ANALYSIS *analysis);
/* skip_checks nonzero: no flag operations; with_qualifier: table references keep their qualifier. */
uint32_t SCR_AnalyseSQL(SCR_ANALYSIS *analysis, const char *statement, uint32_t skip_checks,
                        uint32_t with_qualifier);
/* Appends one SCR_TABLEREF per table reference of the SELECT's FROM list. */
uint32_t SCR_TablesGet(SCR_ANALYSIS *analysis, ItemList *tables, uint32_t with_qualifier);
void scr_p_TableRefFree(void *reference);

/* Appends one SCS_COLDESC per select item. */
uint32_t SCR_SelListGet(SCR_ANALYSIS *analysis, ItemList *columns);
/* Appends one SCS_ORDERCOL per ORDER BY item. */
uint32_t SCR_OrderByColsGet(SCR_ANALYSIS *analysis, ItemList *columns);

uint32_t SCR_SelListToMarker(SCR_ANALYSIS *analysis);
uint32_t scr_p_WhereToMarker(SCR_ANALYSIS *analysis);
uint32_t scr_p_OrderByToMarker(SCR_ANALYSIS *analysis);
uint32_t SCR_OrderByInvert(SCR_ANALYSIS *analysis);
/* Replaces select-list positions in the ORDER BY by the texts of the records with those positions. */
uint32_t SCR_OrderByPosResolve(SCR_ANALYSIS *analysis, ItemList *columns);

/* SCR_AnalyseSQL sets every flag of a SELECT itself. This sets the ORDER BY flag again and hands out the
 * statement's ORDER BY node (when order_by_opt is not null), for the rewrites that change the ORDER BY. */
uint32_t scr_p_FlagOrderBy(SCR_ANALYSIS *analysis, ParseNode **order_by_opt);

/* Tree helpers shared with the parameter probes. */
uint32_t scr_p_CollectKind(uint32_t kind, ParseNode *node, ItemList *nodes);
ParseNode *scr_p_FindKind(uint32_t kind, ParseNode **node);
/* Splits a column reference's text at its dots into column, table and owner; empties alias and qualifier.
 * 15 when a part does not fit its field. */
uint32_t scr_p_ColRefSplit(ParseNode *column_ref, SCS_COLDESC *column);
uint32_t scr_p_TableRefAdd(ItemList *nodes, uint32_t index, ItemList *tables, uint32_t with_qualifier);

/* The common start of every analysis: skips leading white space, stores the copy, parses under the parser
 * mutex and renders. *kind is 0 after a failed parse or render. 0, 15 (render failed), 16 or 68. */
uint32_t scr_p_Parse(const char *statement, char **sql, char **errpos, char **errmsg, ParseNode **root,
                     int32_t *kind);

#endif
