/* o-taf: the failover wrappers. The driver operation of each wrapped slot is the one the driver's table
 * held before the wrappers were written into it. */
#include "drv_ora8/o-taf.h"

#include "drv_ora8/db-private.h"
#include "util/log.h"

namespace {

EngineTable taf_driver;    /* the driver's operations of the wrapped slots */
bool taf_written = false;  /* the wrappers are in the table; a second install must not wrap them again */

#define TAF_WRAP(slot, name, ret, params, args)                                                              \
    ret TAF_##name params { return ENGINE_CALL_BELOW(&taf_driver, name, ret, args); }
ENGINE_SLOTS(TAF_WRAP)
#undef TAF_WRAP

} // namespace

bool taf_implements(uint32_t slot)
{
    switch (slot) {
    case 0: case 1: case 38: case 39: case 40: case 43: case 51: case 53:
        return true;
    default:
        return (slot >= 7 && slot <= 13) || (slot >= 15 && slot <= 22) || (slot >= 24 && slot <= 35);
    }
}

void TAF_Install(EngineDescriptor *desc)
{
    if (taf_written)
        return;
    taf_driver = *desc->table;
#define TAF_WRITE(slot, name, ret, params, args)                                                             \
    if (taf_implements(slot))                                                                                \
        desc->table->DRV_##name = TAF_##name;
    ENGINE_SLOTS(TAF_WRITE)
#undef TAF_WRITE
    taf_written = true;
}

int32_t TAF_FailoverCallback(void *svcctx, void *envctx, void *context, uint32_t, uint32_t event)
{
    if (svcctx == nullptr || envctx == nullptr || context == nullptr) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "Failover callback: NULL pointer received.");
        return 0;
    }
    auto *db = static_cast<DB_Conn *>(context);
    pthread_mutex_lock(&db->taf_lock);
    db->taf_event = event;
    pthread_mutex_unlock(&db->taf_lock);
    return 0;
}
