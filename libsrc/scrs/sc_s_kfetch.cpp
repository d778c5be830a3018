/* sc_s_kfetch: the scrollable fetch of keyset-driven, mixed and dynamic cursors. Placeholders that answer 43
 * (Driver not capable) until these fetch paths are built. */
#include "scrs/sc_s.h"

uint32_t scs_p_FetchKeyset(SCS_CURSOR *, RowStatusSet *, int32_t)
{
    return RC_NOT_CAPABLE;
}

uint32_t scs_p_FetchMixed(SCS_CURSOR *, int32_t, uint16_t, RowStatusSet *)
{
    return RC_NOT_CAPABLE;
}

uint32_t scs_p_FetchDynamic(SCS_CURSOR *, int32_t, uint16_t, RowStatusSet *)
{
    return RC_NOT_CAPABLE;
}

uint32_t scs_p_FetchDynamicRows(SCS_CURSOR *, uint16_t, int32_t, RowStatusSet *)
{
    return RC_NOT_CAPABLE;
}
