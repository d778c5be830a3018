/* sc_s_vals: the result columns of a scrollable statement, taken once from below. The values of optimistic
 * concurrency, the marking of deleted rows and the row locks are in sc_keyset. */
#include "scrs/sc_s.h"

uint32_t scs_p_GetResultColDescs(SCS_CURSOR *s)
{
    if (s->result_cols != nullptr)
        return RC_OK;
    uint16_t n = 0;
    ColumnDesc *cols = nullptr;
    uint32_t rc = ENGINE_CALL_BELOW(s->lower->table, DescribeColumns, uint32_t, (s->cursor, &n, &cols));
    if (rc != RC_OK) {
        coldesc_Free(cols, n);
        return rc;
    }
    s->result_cols = cols;
    s->nresult_cols = n;
    return RC_OK;
}

uint32_t scs_p_GetColDesc(SCS_CURSOR *s, uint16_t column, ColumnDesc *out)
{
    if (out == nullptr)
        return RC_BAD_ARGUMENT;
    uint32_t rc = scs_p_GetResultColDescs(s);
    if (rc != RC_OK)
        return rc;
    if (column == 0 || column > s->nresult_cols)
        return RC_BAD_COLUMN_NUMBER;
    *out = s->result_cols[column - 1];
    return RC_OK;
}
