/* o-desc: column and parameter description of the driver front; here the parameter values of slot 12. */
#include "drv_ora8/o-desc.h"

#include <cstdlib>

#include "engine/engine.h"
#include "engine/records.h"

uint32_t ORA_SetParams(uint32_t cursor, Dataset *params)
{
    CursorRecord *cr = static_cast<CursorRecord *>(HT_Lookup(&CursorMap, cursor));
    if (!cr) {
        engine_release_SetParams(cursor, params);
        return RC_BAD_ARGUMENT;
    }
    if (cr->params != params)
        engine_release_SetParams(cursor, cr->params);
    cr->params = params;
    return RC_OK;
}
