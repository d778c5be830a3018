/* sc_s_pos: positioned operations of SetPos (position, delete, update, add). Position answers 0 (the row is
 * set by scs_p_SetPosExec); the changes are placeholders that answer 43 (Driver not capable) until they are
 * built. */
#include "scrs/sc_s.h"

uint32_t scs_p_SetPosDispatch(SCS_CURSOR *s, int32_t row, int16_t op, uint16_t **statuses, uint32_t *status_count,
                              Dataset *values, uint16_t *columns)
{
    switch (op) {
    case 0:
        return RC_OK;
    case 1:
        return RC_NOT_CAPABLE;
    case 2:
        if (statuses == nullptr || values == nullptr || columns == nullptr)
            return RC_BAD_ARGUMENT;
        return scs_p_SetPosUpdate(s, row, statuses, status_count, values, columns);
    case 3:
        if (statuses == nullptr)
            return RC_BAD_ARGUMENT;
        return scs_p_SetPosDelete(s, row, statuses, status_count, values);
    case 4:
        if (statuses == nullptr || values == nullptr || columns == nullptr)
            return RC_BAD_ARGUMENT;
        return scs_p_SetPosAdd(s, row, statuses, status_count, values, columns);
    default:
        return RC_OK;
    }
}

uint32_t scs_p_SetPosDelete(SCS_CURSOR *, int32_t, uint16_t **, uint32_t *, Dataset *)
{
    return RC_NOT_CAPABLE;
}

uint32_t scs_p_SetPosUpdate(SCS_CURSOR *, int32_t, uint16_t **, uint32_t *, Dataset *, uint16_t *)
{
    return RC_NOT_CAPABLE;
}

uint32_t scs_p_SetPosAdd(SCS_CURSOR *, int32_t, uint16_t **, uint32_t *, Dataset *, uint16_t *)
{
    return RC_NOT_CAPABLE;
}
