/* ss: static result sets. A static cursor shows a snapshot of its result: the layer fetches every row from
 * the cursor below once into a dataset cache (dsc.h) and serves any row range from that copy.
 *
 *   SS_Alloc, SS_Reset, SS_Free   the record of a cursor state
 *   SS_GetRsltSet                 the snapshot: every row of the lower cursor
 *   SS_GetRows                    rows from a given row, or sequentially from the current one
 *   scs_p_FetchStatic             the scrollable fetch of a static cursor */
#ifndef BRV_SCRS_SS_H
#define BRV_SCRS_SS_H

#include <cstdint>

#include "records/records.h"
#include "scrs/dsc.h"

struct SS_RSLTSET {
    Dataset *rows;        /* all rows in memory, or the current window while the cache is in its files */
    int32_t window_start; /* 0-based first row that rows holds; -1 after a fill to the files */
    int32_t current_row;  /* 0-based next row of a sequential read; -2 at the end */
    DSC cache;
};

uint32_t SS_Alloc(SS_RSLTSET **set);
void SS_Reset(SS_RSLTSET *set);
void SS_Free(SS_RSLTSET **set);
uint32_t SS_GetRsltSet(SS_RSLTSET *set, const EngineDescriptor *lower, uint32_t cursor, uint32_t *row_count);
/* first -1: from the current row. The output dataset is made when *out is none. */
uint32_t SS_GetRows(SS_RSLTSET *set, int32_t first, uint32_t n, Dataset **out);
uint32_t scs_p_FetchStatic(SCS_CURSOR *s, RowStatusSet *set, int32_t row);

#endif
