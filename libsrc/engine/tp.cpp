/* tp: installing the worker-thread layer, and its slot operations (for now they pass each call to the
 * layer below through the lower descriptor). */
#include "engine/tp.h"

#include "records/records.h"

namespace {

EngineTable tp_table;           /* the layer's own table */
EngineDescriptor tp_lower = {}; /* the descriptor as it stood before the layer installed itself */

#define TP_PASS(slot, name, ret, params, args)                                                               \
    ret tp_##name params { return ENGINE_CALL_BELOW(tp_lower.table, name, ret, args); }
ENGINE_SLOTS(TP_PASS)
#undef TP_PASS

} // namespace

bool tp_implements(uint32_t slot)
{
    switch (slot) {
    case 6: case 7: case 8: case 11: case 13: case 19: case 20: case 24: case 38: case 39: case 43: case 54:
        return true;
    default:
        return slot >= 55 && slot <= 64;
    }
}

void tp_install_table(EngineDescriptor *desc)
{
    tp_table = *desc->table;
    tp_lower = *desc;
#define TP_WRITE(slot, name, ret, params, args)                                                              \
    if (tp_implements(slot))                                                                                 \
        tp_table.DRV_##name = tp_##name;
    ENGINE_SLOTS(TP_WRITE)
#undef TP_WRITE
    desc->table = &tp_table;
    TP_Shutdown = tp_shutdown;
}

uint32_t tp_install(EngineDescriptor *desc)
{
    if (desc->version == 0)
        return RC_NOT_CAPABLE;
    /* Already on top: copying its own table would make the layer its own lower layer, and every call
     * would come back to it without end. */
    if (desc->table == &tp_table)
        return 0;
    tp_install_table(desc);
    return 0;
}

void tp_shutdown()
{
}
