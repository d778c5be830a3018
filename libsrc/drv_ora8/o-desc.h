/* o-desc: column and parameter description of the driver front. Here: the parameter values of a cursor
 * (engine slot 12).
 *
 *   ORA_SetParams   slot 12: the cursor takes the parameter dataset */
#ifndef BRV_DRV_ORA8_O_DESC_H
#define BRV_DRV_ORA8_O_DESC_H

#include <cstdint>

#include "util/dataset.h"

/* The dataset (malloc'd, may be none) passes to the cursor on every return: the previous one is released
 * and this one kept; for an unknown cursor it is released and the answer is 21. Else 0. */
uint32_t ORA_SetParams(uint32_t cursor, Dataset *params);

#endif
