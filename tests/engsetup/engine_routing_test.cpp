/* Tests of the engine set-up: every slot called through the descriptor reaches the driver's table with
 * its arguments and result intact, and each layer sits where it belongs. The driver's table is replaced
 * by a recording table before the set-up. */
#include <gtest/gtest.h>

#include <set>

#include "drv_ora8/o-engine.h"
#include "engsetup/engsetup.h"
#include "drv_ora8/o-taf.h"
#include "engine/tp.h"
#include "engine_recorder.h"
#include "scrs/sc_s.h"

namespace {

EngineDescriptor g_desc;
EngineTable g_driver_placeholders; /* the driver's table as built, before the recording table replaced it */
EngineTable g_recording;

class EngineRouting : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (g_desc.table != nullptr)
            return;
        g_driver_placeholders = ORA_EngineTable;
        g_recording = engine_recording_table();
        ORA_EngineTable = g_recording;
        ASSERT_EQ(Engine_Setup(&g_desc), 0u);
    }
};

/* Slot-by-slot pointer comparison of two tables: the slots where they differ. */
std::set<uint32_t> differing_slots(const EngineTable &a, const EngineTable &b)
{
    std::set<uint32_t> out;
#define DIFF(slot, name, ret, params, args)                                                                  \
    if (a.DRV_##name != b.DRV_##name)                                                                        \
        out.insert(slot);
    ENGINE_SLOTS(DIFF)
#undef DIFF
    return out;
}

/* The slots a layer's own predicate claims. */
std::set<uint32_t> claimed(bool (*implements)(uint32_t))
{
    std::set<uint32_t> s;
    for (uint32_t slot = 0; slot < ENGINE_SLOT_COUNT; slot++)
        if (implements(slot))
            s.insert(slot);
    return s;
}

TEST_F(EngineRouting, DescriptorHasVersionTwoAndTheWorkerLayerOnTop)
{
    EXPECT_EQ(g_desc.version, 2u);
    EXPECT_NE(g_desc.table, &ORA_EngineTable);
    EXPECT_NE(g_desc.table, &ScsEngineTable);
    EXPECT_EQ(ScsLowerHeader.table, &ORA_EngineTable);
    EXPECT_EQ(ScsLowerHeader.version, 2u);
}

/* The scrollable cursor layer answers these slots itself (21) for a handle that no record stands behind, and
 * the worker-thread layer answers the XA slots (XAER_INVAL); the recorder's handles name none, so they are
 * covered by the layers' own tests instead. */
bool answered_by_scrollable_layer(uint32_t slot)
{
    return slot == DRV_SLOT_Disconnect || (slot >= DRV_SLOT_DDColumnPrivileges && slot <= DRV_SLOT_SetPos) ||
           slot == DRV_SLOT_ExtendedFetch || slot == DRV_SLOT_MoreResults || slot == DRV_SLOT_BulkOperations ||
           (slot >= DRV_SLOT_ExecuteDescribe && slot <= DRV_SLOT_ExecBatch) || slot == DRV_SLOT_ExecuteDescribeEx ||
           slot == DRV_SLOT_PrepareParamsExecute || slot == DRV_SLOT_SetParamDescsEx ||
           (slot >= DRV_SLOT_XaClose && slot <= DRV_SLOT_XaStart);
}

TEST_F(EngineRouting, EverySlotReachesTheDriverWithItsArgumentsIntact)
{
#define CALL(slot, name, ret, params, args)                                                                  \
    if (!answered_by_scrollable_layer(slot))                                                                 \
        engine_call_slot(g_desc.table->DRV_##name, slot);
    ENGINE_SLOTS(CALL)
#undef CALL
}

/* Each install writes the slots its layer claims and no other: a layer that skipped one of its slots or
 * overwrote a slot of the layer below would show here. */
TEST_F(EngineRouting, EachLayerReplacesExactlyItsOwnSlots)
{
    const std::set<uint32_t> failover = claimed(taf_implements);
    const std::set<uint32_t> scrollable = claimed(scs_implements);
    const std::set<uint32_t> worker = claimed(tp_implements);
    EXPECT_EQ(differing_slots(ORA_EngineTable, g_recording), failover); /* written in place */
    EXPECT_EQ(differing_slots(ScsEngineTable, ORA_EngineTable), scrollable);
    EXPECT_EQ(differing_slots(*g_desc.table, ScsEngineTable), worker);

    /* a slot no layer claims holds the driver's own operation in the top table */
    std::set<uint32_t> layered = failover;
    layered.insert(scrollable.begin(), scrollable.end());
    layered.insert(worker.begin(), worker.end());
    EXPECT_EQ(differing_slots(*g_desc.table, g_recording), layered);
    EXPECT_EQ(g_desc.table->DRV_GetErrors, g_recording.DRV_GetErrors);
}

TEST_F(EngineRouting, DriverTableHoldsItsFiftyThreeSlots)
{
    const std::set<uint32_t> empty = {36, 37, 41, 42, 44, 45, 46, 47, 48, 49, 52, 54, 65};
    std::set<uint32_t> found;
#define EMPTY(slot, name, ret, params, args)                                                                 \
    if (g_driver_placeholders.DRV_##name == nullptr)                                                         \
        found.insert(slot);
    ENGINE_SLOTS(EMPTY)
#undef EMPTY
    EXPECT_EQ(found, empty);
    EXPECT_EQ(66 - found.size(), 53u);

    uint16_t out = 7;
    EXPECT_EQ(g_driver_placeholders.DRV_Reserved14(0, 0, 0, &out), 43u);
    EXPECT_EQ(g_driver_placeholders.DRV_Reserved14(0x10001, 9, 9, nullptr), 43u);
    EXPECT_EQ(out, 7);
}

TEST_F(EngineRouting, SecondScrollableInstallOnlyRepointsTheDescriptor)
{
    EngineTable other = {};
    EngineDescriptor d = {2, &other};
    SCS_Install(&d);
    EXPECT_EQ(d.table, &ScsEngineTable);
    EXPECT_EQ(ScsLowerHeader.table, &ORA_EngineTable);
    engine_call_slot(d.table->DRV_Execute, DRV_SLOT_Execute); /* still reaches the driver, not `other` */
}

TEST_F(EngineRouting, WorkerLayerRefusesADescriptorOfVersionZero)
{
    EngineTable other = {};
    EngineDescriptor d = {0, &other};
    EXPECT_EQ(tp_install(&d), 43u);
    EXPECT_EQ(d.version, 0u);
    EXPECT_EQ(d.table, &other);
    engine_call_slot(g_desc.table->DRV_Prepare, DRV_SLOT_Prepare); /* the installed layer is unchanged */
}

} // namespace
