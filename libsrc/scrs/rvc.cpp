/* rvc: the row-version table. Placeholders that answer 43 (Driver not capable) until row versions are built;
 * closing a link and forgetting its rows succeed, as there is nothing to close or forget. */
#include "scrs/rvc.h"

#include "util/rescode.h"

uint32_t RVC_Open(RVC_HANDLE *, EngineDescriptor *, uint32_t, uint32_t, uint32_t)
{
    return RC_NOT_CAPABLE;
}

uint32_t RVC_Close(RVC_HANDLE *)
{
    return RC_OK;
}

uint32_t RVC_DeleteCursorRows(RVC_HANDLE *)
{
    return RC_OK;
}

uint32_t RVC_CheckRows(RVC_HANDLE *, KS_KEYSET *, Dataset *, uint16_t *)
{
    return RC_NOT_CAPABLE;
}

uint32_t RVC_UpdateRowVers(RVC_HANDLE *, const uint8_t *, const uint8_t *, uint16_t *, int32_t)
{
    return RC_NOT_CAPABLE;
}

uint32_t RVC_RowDigest(const Dataset *, uint32_t, uint8_t *)
{
    return RC_NOT_CAPABLE;
}
