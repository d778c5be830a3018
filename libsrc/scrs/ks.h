/* ks: key columns and keysets of the scrollable cursor layer: the key columns of a statement's tables found
 * through the catalog (cached per connection), the key SELECT and key-equality statements, the keyset of a
 * keyset-driven cursor, and the key windows of mixed and dynamic cursors.
 *
 *   KS_Alloc, ks_p_Clear, KS_Reset, KS_Free   the record of a cursor state
 *   KS_GetKeyColDescs*                          key columns
 *   ks_p_KeySelectBuild, KS_KeyWhereBuild, KS_OrderByKeysAdd   statements
 *   KS_GetKeySet_KSD, KS_KeyParamsFromRows, KS_RefetchByKeys   keysets and key values
 *   KS_GetKeySetWindow, scs_p_GetKeysetBounds  key windows */
#ifndef BRV_SCRS_KS_H
#define BRV_SCRS_KS_H

#include <cstdint>

#include "records/records.h"
#include "scrs/dsc.h"

struct KS_KEYSET {
    uint16_t *status;       /* one row status per key row held; none when no keys are held */
    Dataset *keys;          /* all key rows in memory, or the current window */
    int32_t window_start;   /* 0-based first key row held; -1 after a fill to the files */
    uint8_t tables;         /* tables of the statement */
    ItemList *key_columns;  /* SCS_COLDESC items, in discovery order */
    DSC cache;
};

uint32_t KS_Alloc(KS_KEYSET **keyset);
void ks_p_Clear(KS_KEYSET *keyset);
void KS_Reset(KS_KEYSET *keyset);
void KS_Free(KS_KEYSET **keyset);

uint32_t KS_GetKeyColDescs(SCS_CURSOR *s, ItemList *tables);
uint32_t KS_GetKeyColDescs_SpCols(SCS_CURSOR *s, SCR_TABLEREF *refs, uint32_t count, uint32_t *done);
uint32_t KS_GetKeyColDescs_Stats(SCS_CURSOR *s, SCR_TABLEREF *refs, uint32_t count, uint32_t *done);
uint32_t KS_GetKeyColDescs_PKeys(SCS_CURSOR *s, SCR_TABLEREF *refs, uint32_t count, uint32_t *done);

uint32_t ks_p_KeySelectBuild(SCR_ANALYSIS *analysis, KS_KEYSET *keyset);
uint32_t KS_KeyWhereBuild(SCR_ANALYSIS *analysis, KS_KEYSET *keyset, uint32_t rows);
uint32_t KS_OrderByKeysAdd(SCR_ANALYSIS *analysis, SCS_CURSOR *s);

uint32_t KS_GetKeySet_KSD(SCS_CURSOR *s);
uint32_t KS_KeyParamsFromRows(Dataset *source, uint32_t first_row, uint32_t sets, uint32_t rows, Dataset **out,
                              int32_t plus_terminator, int32_t measure_text, int32_t skip_null_columns,
                              uint16_t *null_columns, uint32_t *null_flags);
uint32_t KS_RefetchByKeys(SCS_CURSOR *s, Dataset *keys, uint32_t first_key, Dataset **out);

uint32_t KS_GetKeySetWindow(SCS_CURSOR *s, uint16_t fetch_type, int32_t offset);
uint32_t scs_p_GetKeysetBounds(SCS_CURSOR *s, Dataset **bounds);

#endif
