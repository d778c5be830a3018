/* o-engine: the driver's engine table (the layers above stack themselves over it in engsetup).
 * Driver operations not yet in place answer 43 ("Driver not capable"), or XAER_RMERR for the XA slots, after
 * freeing what the call handed over; slot 14 always answers 43. */
#include "drv_ora8/o-engine.h"

#include "drv_ora8/o-cat.h"
#include "drv_ora8/o-conn.h"
#include "drv_ora8/o-dae.h"
#include "drv_ora8/o-desc.h"
#include "drv_ora8/o-env.h"
#include "drv_ora8/o-error.h"
#include "drv_ora8/o-exec.h"
#include "drv_ora8/o-info.h"
#include "drv_ora8/o-sqlesc.h"
#include "drv_ora8/o-xa.h"

namespace {

#define ORA_PLACEHOLDER(slot, name, ret, params, args)                                                       \
    ret ora_pending_##name params { return ENGINE_UNANSWERED(name, ret, args); }
ENGINE_SLOTS(ORA_PLACEHOLDER)
#undef ORA_PLACEHOLDER

constexpr bool ora_slot_is_driver(uint32_t slot)
{
    // The one list of driver slots. The table builder and ora_implements both use it, so the two
    // cannot disagree: slot 35 and slot 55 belong to the driver, 36 and 54 do not.
    switch (slot) {
    case 38: case 39: case 40: case 43: case 50: case 51: case 53:
        return true;
    default:
        return slot <= 35 || (slot >= 55 && slot <= 64);
    }
}

constexpr EngineTable ora_build_table()
{
    EngineTable t = {};
#define ORA_WRITE(slot, name, ret, params, args)                                                              \
    if (ora_slot_is_driver(slot))                                                                                \
        t.DRV_##name = ora_pending_##name;
    // Slots outside the driver's list are passed over and stay null.
    ENGINE_SLOTS(ORA_WRITE)
#undef ORA_WRITE
    t.DRV_GetInfo = ORA_GetInfo;
    t.DRV_XaClose = ORA_XaClose;
    t.DRV_XaCommit = ORA_XaCommit;
    t.DRV_XaComplete = ORA_XaComplete;
    t.DRV_XaEnd = ORA_XaEnd;
    t.DRV_XaForget = ORA_XaForget;
    t.DRV_XaOpen = ORA_XaOpen;
    t.DRV_XaPrepare = ORA_XaPrepare;
    t.DRV_XaRecover = ORA_XaRecover;
    t.DRV_XaRollback = ORA_XaRollback;
    t.DRV_XaStart = ORA_XaStart;
    t.DRV_SetOption = ORA_SetOption;
    t.DRV_NativeSql = ORA_NativeSql;
    t.DRV_GetErrors = ORA_GetErrors;
    t.DRV_EnvOpen = ORA_EnvOpen;
    t.DRV_EnvClose = ORA_EnvClose;
    t.DRV_Connect = ORA_Connect;
    t.DRV_Disconnect = ORA_Disconnect;
    t.DRV_Commit = ORA_Commit;
    t.DRV_Rollback = ORA_Rollback;
    t.DRV_Savepoint = ORA_Savepoint;
    t.DRV_CursorAlloc = ORA_CursorAlloc;
    t.DRV_CursorFree = ORA_CursorFree;
    t.DRV_GetCursorName = ORA_GetCursorName;
    t.DRV_SetCursorName = ORA_SetCursorName;
    t.DRV_Prepare = ORA_Prepare;
    t.DRV_SetParams = ORA_SetParams;
    t.DRV_Execute = ORA_Execute;
    t.DRV_Reserved14 = ORA_Reserved14;
    t.DRV_SetParamDescs = ORA_SetParamDescs;
    t.DRV_Fetch = ORA_Fetch;
    t.DRV_CloseCursor = ORA_CloseCursor;
    t.DRV_MoreResults = ORA_MoreResults;
    t.DRV_ParamData = ORA_ParamData;
    t.DRV_PutData = ORA_PutData;
    t.DRV_GetData = ORA_GetData;
    t.DRV_PrepareExecute = ORA_PrepareExecute;
    t.DRV_Cancel = ORA_Cancel;
    t.DRV_DescribeColumns = ORA_DescribeColumns;
    t.DRV_DescribeParams = ORA_DescribeParams;
    t.DRV_DescribeColAttributes = ORA_DescribeColAttributes;
    t.DRV_GetConvertTable = ORA_GetConvertTable;
    t.DRV_DDColumnPrivileges = ORA_DDColumnPrivileges;
    t.DRV_DDColumns = ORA_DDColumns;
    t.DRV_DDForeignKeys = ORA_DDForeignKeys;
    t.DRV_DDPrimaryKeys = ORA_DDPrimaryKeys;
    t.DRV_DDProcedureColumns = ORA_DDProcedureColumns;
    t.DRV_DDProcedures = ORA_DDProcedures;
    t.DRV_DDSpecialColumns = ORA_DDSpecialColumns;
    t.DRV_DDStatistics = ORA_DDStatistics;
    t.DRV_DDTablePrivileges = ORA_DDTablePrivileges;
    t.DRV_DDTables = ORA_DDTables;
    t.DRV_DDTypeInfo = ORA_DDTypeInfo;
    return t;
}

} // namespace

bool ora_implements(uint32_t slot)
{
    return ora_slot_is_driver(slot);
}

/* Static data, complete before any code runs. */
constinit EngineTable ORA_EngineTable = ora_build_table();
