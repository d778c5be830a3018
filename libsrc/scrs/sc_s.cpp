/* sc_s: installing the scrollable cursor layer, and its slot operations (for now they pass each call to the
 * layer below through ScsLowerHeader). */
#include "scrs/sc_s.h"

EngineTable ScsEngineTable;
EngineDescriptor ScsLowerHeader = {};

namespace {

#define SCS_PASS(slot, name, ret, params, args)                                                              \
    ret scs_##name params { return ENGINE_CALL_BELOW(ScsLowerHeader.table, name, ret, args); }
ENGINE_SLOTS(SCS_PASS)
#undef SCS_PASS

} // namespace

bool scs_implements(uint32_t slot)
{
    switch (slot) {
    case 0: case 5: case 6: case 7: case 8: case 11: case 12: case 13: case 18: case 19: case 20:
    case 52: case 54: case 65:
        return true;
    default:
        return (slot >= 24 && slot <= 37) || (slot >= 41 && slot <= 49);
    }
}

void SCS_Install(EngineDescriptor *desc)
{
    if (ScsLowerHeader.table == nullptr) {
        ScsEngineTable = *desc->table;
        ScsLowerHeader = *desc;
#define SCS_WRITE(slot, name, ret, params, args)                                                             \
    if (scs_implements(slot))                                                                                \
        ScsEngineTable.DRV_##name = scs_##name;
        ENGINE_SLOTS(SCS_WRITE)
#undef SCS_WRITE
    }
    desc->table = &ScsEngineTable;
}

