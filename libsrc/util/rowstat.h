/* rowstat: row-status sets, the result of a scrollable fetch or a bulk operation: a dataset of rows and one
 * u16 status per row. Allocated with the runtime library; failures answer 16, bad arguments 15. */
#ifndef BRV_UTIL_ROWSTAT_H
#define BRV_UTIL_ROWSTAT_H

#include <cstdint>

#include "util/dataset.h"

/* Row status values. */
enum : uint16_t {
    ROWSTAT_SUCCESS = 0, /* the row was fetched */
    ROWSTAT_DELETED = 1,
    ROWSTAT_UPDATED = 2,
    ROWSTAT_NOROW = 3,   /* no row at this position; every row starts so */
    ROWSTAT_ADDED = 4,
    ROWSTAT_ERROR = 5,
    ROWSTAT_SKIP = 0xFFFC, /* in a client's status array: leave this row out */
};

struct RowStatusSet {
    uint16_t *statuses; /* count entries */
    Dataset *rows;      /* made with no columns; filled by the fetching operation */
    uint32_t count;     /* number of statuses */
};

/* A new set of n rows through *out. 15 for an empty out pointer or n <= 0, 16 when an allocation fails
 * (*out is then not written). */
uint32_t rowstat_New(RowStatusSet **out, int32_t n);

/* Replaces the set's contents with n statuses of ROWSTAT_NOROW and an empty dataset. 15 for an empty set or
 * n <= 0; 16 when an allocation fails (the set is then cleared and its count 0). */
uint32_t rowstat_Resize(RowStatusSet *set, int32_t n);

/* Frees the dataset and the statuses and empties both pointers; the count is left. */
void rowstat_Clear(RowStatusSet *set);

/* rowstat_Clear and release of the record; *set becomes empty in any case. */
void rowstat_Delete(RowStatusSet **set);

#endif
