/* Tests of the worker-thread layer's installation over a recording table. */
#include <gtest/gtest.h>

#include "engine/tp.h"
#include "engine_recorder.h"
#include "records/records.h"

namespace {

TEST(WorkerLayer, InstallsOverTheTableBelowAndPassesCallsDown)
{
    EngineTable below = engine_recording_table();
    below.DRV_Execute = nullptr; /* a slot that no layer below answers */
    below.DRV_XaOpen = nullptr;
    below.DRV_Savepoint = nullptr;
    EngineDescriptor d = {ENGINE_VERSION, &below};
    ASSERT_EQ(tp_install(&d), 0u);
    ASSERT_NE(d.table, &below);
    EXPECT_EQ(d.version, ENGINE_VERSION);
    /* the environment close below reaches the layer's shutdown through the hook the install sets */
    EXPECT_EQ(TP_Shutdown, &tp_shutdown);

    /* a wrapped slot passes through with its arguments; an unwrapped slot is the lower operation itself */
    EXPECT_NE(d.table->DRV_Prepare, below.DRV_Prepare);
    engine_call_slot(d.table->DRV_Prepare, DRV_SLOT_Prepare);
    engine_call_slot(d.table->DRV_XaRecover, DRV_SLOT_XaRecover);
    EXPECT_EQ(d.table->DRV_GetInfo, below.DRV_GetInfo);

    /* a wrapped slot over an empty lower slot answers instead of calling through it */
    g_recorded_calls.clear();
    ASSERT_NE(d.table->DRV_Execute, nullptr);
    EXPECT_EQ(d.table->DRV_Execute(0x10001), 43u);
    EXPECT_EQ(d.table->DRV_XaOpen(0x10001, 1, "info", 0, 0), -3);
    EXPECT_TRUE(g_recorded_calls.empty());
    /* an unwrapped empty slot stays empty */
    EXPECT_EQ(d.table->DRV_Savepoint, nullptr);
}

TEST(WorkerLayer, InstallingTwiceKeepsTheLayerBelow)
{
    EngineTable below = engine_recording_table();
    EngineDescriptor d = {ENGINE_VERSION, &below};
    ASSERT_EQ(tp_install(&d), 0u);
    EngineTable *top = d.table;
    ASSERT_EQ(tp_install(&d), 0u);
    EXPECT_EQ(d.table, top);
    engine_call_slot(d.table->DRV_Prepare, DRV_SLOT_Prepare); /* reaches the recording table, once */
}

TEST(WorkerLayer, RefusesADescriptorOfVersionZero)
{
    EngineTable below = engine_recording_table();
    EngineDescriptor d = {0, &below};
    EXPECT_EQ(tp_install(&d), 43u);
    EXPECT_EQ(d.version, 0u);
    EXPECT_EQ(d.table, &below);
}

} // namespace
