/* engine: the process-wide engine descriptor, and the release of what a call hands over when no operation
 * takes it (engine.h). The descriptor starts empty (version 0, no table) until Engine_Setup. */
#include "records/engine.h"

#include <cstdlib>

#include "records/xdr_types.h"

EngineDescriptor engine_descriptor = {};
EngineFetchAhead engine_fetch_ahead = nullptr;

namespace {

void release_dataset(Dataset *ds)
{
    if (ds == nullptr)
        return;
    Dataset_Free(ds);
    free(ds);
}

/* What a call of slot Slot hands over: nothing, but for the specialisations below. */
template <uint32_t Slot> struct Handed {
    template <class... A> static void release(A...) {}
};

template <> struct Handed<DRV_SLOT_SetParams> {
    static void release(uint32_t, Dataset *params) { release_dataset(params); }
};

template <> struct Handed<DRV_SLOT_SetPos> {
    static void release(uint32_t, int32_t, uint16_t, uint16_t, uint16_t **, uint32_t *, Dataset *values,
                        uint16_t *columns, uint16_t)
    {
        release_dataset(values);
        free(columns);
    }
};

template <> struct Handed<DRV_SLOT_BulkOperations> {
    static void release(uint32_t, uint16_t, uint32_t *, uint16_t, Dataset *values, uint16_t *columns, uint16_t,
                        uint16_t **, uint16_t *, RowStatusSet **)
    {
        release_dataset(values);
        free(columns);
    }
};

template <> struct Handed<DRV_SLOT_PrepareExecute> {
    static void release(uint32_t, const char *, Dataset *params, uint16_t, ParamDesc *) { release_dataset(params); }
};

template <> struct Handed<DRV_SLOT_PrepareParamsExecute> {
    static void release(uint32_t, const char *, Dataset *params, uint16_t, ParamDescEx *)
    {
        release_dataset(params);
    }
};

template <> struct Handed<DRV_SLOT_ExecuteDescribe> {
    static void release(ENGINE_DESCRIBE_PARAMS, int32_t *) { release_dataset(params); }
};

template <> struct Handed<DRV_SLOT_ExecuteDescribeEx> {
    static void release(ENGINE_DESCRIBE_PARAMS, uint16_t *, AttrEntry **, int32_t *) { release_dataset(params); }
};

/* The item array stays the caller's: each item's dataset is freed and its pointer emptied. */
template <> struct Handed<DRV_SLOT_ExecBatch> {
    static void release(uint32_t, uint16_t count, BatchItem *items, uint16_t *, int32_t **)
    {
        for (uint16_t i = 0; items != nullptr && i < count; i++) {
            release_dataset(items[i].params);
            items[i].params = nullptr;
        }
    }
};

}  // namespace

#define ENGINE_RELEASE_DEF(slot, name, ret, params, args)                                                    \
    void engine_release_##name params { Handed<slot>::release args; }
ENGINE_SLOTS(ENGINE_RELEASE_DEF)
#undef ENGINE_RELEASE_DEF
