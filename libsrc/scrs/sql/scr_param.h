/* scr_param: parameter-description probes for the driver.
 *
 * The driver describes the parameter markers of a statement by preparing probe queries: SELECT statements
 * with the condition WHERE 1=0 whose select-list expressions have the types the markers take. This module
 * parses the statement, finds for each marker the expression it is compared with, assigned to or inserted
 * into, and writes the probes, each "SELECT e1, e2 FROM t1, t2 WHERE 1=0 " or "SELECT * FROM t WHERE 1=0 ".
 *
 * Without a value map, the k-th described column of all probes together describes the k-th marker, and the
 * probes serve only when markers_covered equals the statement's number of markers. With a value map (an
 * INSERT without a column list) only the star probe's columns whose map character is '?' describe markers. */
#ifndef BRV_SCRS_SQL_SCR_PARAM_H
#define BRV_SCRS_SQL_SCR_PARAM_H

#include <cstdint>

#include "scrs/sql/itemlist.h"
#include "scrs/sql/ptree.h"

struct SCR_PARAMDESC_ANALYSIS {
    char *sql;                  /* owned: the statement as analysed */
    char *errpos;               /* owned: the parse error position, null when none */
    char *errmsg;               /* owned: the parse error message, null when none */
    ParseNode *root;            /* owned: the parse tree */
    int32_t kind;               /* the root's node kind, -1 before an analysis */
    uint16_t flags;             /* always 0 */
    char **probes;              /* owned: the probe queries in the order written */
    int32_t probe_count;
    int32_t markers_covered;    /* select-list expressions written into all probes (or VALUES items) */
    char *value_map;            /* owned: INSERT without column list, '?' or 'X' per VALUES item; else null */
    const char *default_expr;   /* not owned: written for a marker without partner */
};

void SCR_ParamDescInit(SCR_PARAMDESC_ANALYSIS *analysis, const char *default_expr);
void SCR_ParamDescFree(SCR_PARAMDESC_ANALYSIS *analysis);
/* 68 when the statement does not parse (15 when its tree cannot be rendered), else 0; the probes, the
 * markers covered and the value map are the output. A builder that fails keeps the probes written so far. */
uint32_t SCR_ParamDescAnalyse(SCR_PARAMDESC_ANALYSIS *analysis, const char *statement);

/* tables: ItemList of owned char*; operands: ItemList of ParseNode* (null: a marker without partner). */
uint32_t scr_p_ProbeSelectBuild(SCR_PARAMDESC_ANALYSIS *analysis, ItemList *tables, ItemList *operands);
uint32_t scr_p_ProbeStarBuild(SCR_PARAMDESC_ANALYSIS *analysis, const char *table);
void scr_p_StrItemFree(void *item);

#endif
