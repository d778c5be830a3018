/* sc_s3_bulk: bulk operations by bookmark (slot 42). Until they are built the call passes below, whose empty
 * slot answers 43 after releasing what the call handed over. */
#include "scrs/sc_s.h"

uint32_t SCS_BulkOperations(uint32_t cursor, uint16_t op, uint32_t *bookmarks, uint16_t nbookmarks, Dataset *values,
                            uint16_t *columns, uint16_t ncolumns, uint16_t **statuses, uint16_t *status_count,
                            RowStatusSet **set)
{
    return ENGINE_CALL_BELOW(ScsLowerHeader.table, BulkOperations, uint32_t,
                             (cursor, op, bookmarks, nbookmarks, values, columns, ncolumns, statuses, status_count,
                              set));
}
