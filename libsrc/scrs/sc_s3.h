/* sc_s3: the helpers of the compound and long-data overrides that other modules and tests reach.
 *
 *   scs_p_IsSelect, scs_p_IsCall   the first word of a statement ("select" before blanks or "(", "call" before
 *                                  blanks, "{", "?" or "="), without regard to case; 1 or 0
 *   scs_p_LongValueCacheFill       values above 60000 units of a rowset's pointer-form cells move to the cache,
 *                                  the rowset keeping an empty cell with indicator 0xFFFD; 0 or 16 (the cache
 *                                  emptied) */
#ifndef BRV_SCRS_SC_S3_H
#define BRV_SCRS_SC_S3_H

#include <cstdint>

#include "util/dataset.h"

uint32_t scs_p_IsSelect(const char *sql);
uint32_t scs_p_IsCall(const char *sql);
uint32_t scs_p_LongValueCacheFill(Dataset *rowset, Dataset *cache);

#endif
