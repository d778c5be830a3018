/* sc_s3: bulk operations by bookmark and the compound and long-data overrides of the scrollable cursor layer
 * (slots 24, 42, 44-49, 52, 54, 65). Until they are built each passes its call to the layer below unchanged,
 * as it did before the layer was in place; the bulk operations answer 43 below like any empty slot. */
#include "scrs/sc_s.h"

#define SCS3_PASS(name, ret, params, args)                                                                   \
    ret SCS_##name params { return ENGINE_CALL_BELOW(ScsLowerHeader.table, name, ret, args); }

SCS3_PASS(MoreResults, uint32_t, (uint32_t cursor), (cursor))
SCS3_PASS(BulkOperations, uint32_t,
          (uint32_t cursor, uint16_t op, uint32_t *bookmarks, uint16_t nbookmarks, Dataset *values,
           uint16_t *columns, uint16_t ncolumns, uint16_t **statuses, uint16_t *status_count, RowStatusSet **set),
          (cursor, op, bookmarks, nbookmarks, values, columns, ncolumns, statuses, status_count, set))
SCS3_PASS(ExecuteDescribe, uint32_t, (ENGINE_DESCRIBE_PARAMS, int32_t *row_count), (ENGINE_DESCRIBE_ARGS, row_count))
SCS3_PASS(AllocPrepare, uint32_t,
          (uint32_t conn, const char *sql, int32_t concurrency, int32_t cursor_type, uint32_t *cursor),
          (conn, sql, concurrency, cursor_type, cursor))
SCS3_PASS(DescribeResultTypes, uint32_t, (uint32_t cursor, uint16_t *ncols, ColumnDesc **cols, Dataset *rows),
          (cursor, ncols, cols, rows))
SCS3_PASS(ExtendedFetchLong, uint32_t,
          (uint32_t cursor, RowStatusSet **set, int32_t row, uint32_t *rowset_rows, int32_t *row_count,
           uint16_t fetch_type),
          (cursor, set, row, rowset_rows, row_count, fetch_type))
SCS3_PASS(GetLongData, uint32_t,
          (uint32_t cursor, uint32_t column, uint32_t row, uint32_t max_length, uint8_t **data, uint32_t *length,
           uint32_t *ctype, uint32_t *indicator),
          (cursor, column, row, max_length, data, length, ctype, indicator))
SCS3_PASS(ExecBatch, uint32_t,
          (uint32_t cursor, uint16_t count, BatchItem *items, uint16_t *nrowcounts, int32_t **rowcounts),
          (cursor, count, items, nrowcounts, rowcounts))
SCS3_PASS(ExecuteDescribeEx, uint32_t, (ENGINE_DESCRIBE_PARAMS, uint16_t *nattrs, AttrEntry **attrs, int32_t *row_count),
          (ENGINE_DESCRIBE_ARGS, nattrs, attrs, row_count))
SCS3_PASS(PrepareParamsExecute, uint32_t,
          (uint32_t cursor, const char *sql, Dataset *params, uint16_t ndescs, ParamDescEx *descs),
          (cursor, sql, params, ndescs, descs))
SCS3_PASS(SetParamDescsEx, uint32_t, (uint32_t cursor, uint16_t count, ParamDescEx *descs), (cursor, count, descs))

#undef SCS3_PASS
