/* o-proc: procedure calls of the driver front and the long-type predicates. */
#include "drv_ora8/o-proc.h"

#include "drv_ora8/db-private.h"
#include "util/log.h"
#include "util/rescode.h"

namespace {

uint32_t ora_proc_refused(CursorRecord *cr)
{
    log_printf(LOGL_ERROR, __FILE__, __LINE__, "procedure calls are not supported");
    ErrList_PostIndex(&cr->errors, RC_NOT_CAPABLE);
    return RC_NOT_CAPABLE;
}

} // namespace

uint32_t ORA_ProcDescribe(CursorRecord *cursor)
{
    return ora_proc_refused(cursor);
}

uint32_t ORA_ProcRun(CursorRecord *cursor)
{
    return ora_proc_refused(cursor);
}

uint32_t ORA_IsLongType(uint16_t ora_type)
{
    return ora_type == SQLT_LNG || ora_type == SQLT_LBI || ora_type == SQLT_CLOB || ora_type == SQLT_BLOB;
}

uint32_t ORA_IsLobType(uint16_t ora_type)
{
    return ora_type == SQLT_CLOB || ora_type == SQLT_BLOB;
}
