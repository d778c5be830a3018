/* db-lobdml: the rewrite of an INSERT or UPDATE whose placeholders feed CLOB or BLOB columns. The target
 * table is described; each placeholder that feeds one of its LOB columns becomes EMPTY_CLOB() or
 * EMPTY_BLOB(), the other placeholders are renumbered, and a RETURNING clause hands the new locators back
 * to binds whose out-callback collects them (db-lob.h), so that execute can write the parameter values into
 * them. A table or view that cannot be described leaves the statement as it is.
 *
 *   db_Check4LOBParams       describe the target and rewrite when LOB columns are fed
 *   db_TblColDescGet         one column of the description
 *   db_RebuildDMLStmt        the rewrite itself
 *   db_FindPlaceholder       the next ":" and digit outside quotes and comments
 *   db_SkipPlaceholder       the text after the next placeholder's digits
 *   db_PlaceholderValuePos   position of placeholder n in the first parenthesised list
 *   db_PlaceholderColumn     the LOB target a placeholder feeds
 *   db_BindLOBReturning      the RETURNING INTO binds
 *   cbf_no_data              their in-bind callback
 *   db_LOBNullVariant        the statement for a row whose LOB parameter is null
 *
 * The LOB targets are OciColDesc records appended to the cursor's result descriptions. Results: 0, 15
 * (OCI failure, posted), 16 (memory). */
#ifndef BRV_DRV_ORA8_DB_LOBDML_H
#define BRV_DRV_ORA8_DB_LOBDML_H

#include <cstdint>

#include "drv_ora8/db-curs.h"

enum { DBLOB_NAME_MAX = 40, DBLOB_NUMBER_MAX = 4 };

/* *text (runtime-allocated) is replaced by the rewritten text when the statement was rewritten. */
uint32_t db_Check4LOBParams(DB_Curs *curs, char **text);
uint32_t db_TblColDescGet(OCIParam *col, uint32_t lob_only, OCIError *errhp, sword *status, OciColDesc **out);
uint32_t db_RebuildDMLStmt(DB_Curs *curs, char **text);
const char *db_FindPlaceholder(const char *text);
const char *db_SkipPlaceholder(const char *text);
uint32_t db_PlaceholderValuePos(uint32_t n, const char *text);
int32_t db_PlaceholderColumn(const char *stmt, uint32_t k, const char *pos, OciColDesc *descs, uint32_t count);
uint32_t db_BindLOBReturning(DB_Curs *curs, uint32_t nparams);
/* A LOB parameter that is null must store NULL, not the empty LOB of the constructor: when the (one)
 * parameter row holds such a null, *out := a statement prepared from the rewritten text with NULL in place
 * of those constructors (owned by the caller), to be executed instead; else none. 0 or 15. */
uint32_t db_LOBNullVariant(DB_Curs *curs, OCIStmt **out);
sb4 cbf_no_data(void *ictxp, OCIBind *bindp, ub4 iter, ub4 index, void **bufpp, ub4 *alenp, ub1 *piecep,
                void **indpp);

#endif
