/* Tests of the worker-thread layer: its installation over a recording table, and where each call of a
 * connection runs (calling thread or worker) over a lower table that notes the thread of every call. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/tp.h"
#include "engine_recorder.h"
#include "records/records.h"
#include "records/xdr_types.h"

namespace {

TEST(WorkerLayer, InstallsOverTheTableBelowAndPassesCallsDown)
{
    EngineTable below = engine_recording_table();
    below.DRV_Execute = nullptr; /* a slot that no layer below answers */
    below.DRV_Cancel = nullptr;
    EngineDescriptor d = {ENGINE_VERSION, &below};
    ASSERT_EQ(tp_install(&d), 0u);
    ASSERT_NE(d.table, &below);
    EXPECT_EQ(d.version, ENGINE_VERSION);
    /* the environment close below reaches the layer's shutdown through the hook the install sets */
    EXPECT_EQ(TP_Shutdown, &tp_shutdown);

    /* a wrapped slot passes through with its arguments; an unwrapped slot is the lower operation itself */
    EXPECT_NE(d.table->DRV_Prepare, below.DRV_Prepare);
    engine_call_slot(d.table->DRV_Prepare, DRV_SLOT_Prepare);
    engine_call_slot(d.table->DRV_DescribeColumns, DRV_SLOT_DescribeColumns);
    EXPECT_EQ(d.table->DRV_GetErrors, below.DRV_GetErrors);

    /* a wrapped slot over an empty lower slot answers instead of calling through it */
    g_recorded_calls.clear();
    ASSERT_NE(d.table->DRV_Execute, nullptr);
    EXPECT_EQ(d.table->DRV_Execute(0x10001), 43u);
    EXPECT_TRUE(g_recorded_calls.empty());
    /* an unwrapped empty slot stays empty: a cancel must reach a call the worker is busy with */
    EXPECT_EQ(d.table->DRV_Cancel, nullptr);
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

TEST(WorkerContext, FieldOperationsWithoutAContext)
{
    EXPECT_EQ(tp_set_global_txn(nullptr, 1), 21u);
    EXPECT_EQ(tp_set_xa_flags(nullptr, 1), 21u);
    EXPECT_EQ(tp_in_global_txn(nullptr), 0u);
    TpContext ctx = {};
    tp_ctx_init(&ctx, 0);
    EXPECT_EQ(ctx.keep, 1u);
    EXPECT_EQ(ctx.worker, nullptr);
    EXPECT_EQ(tp_set_global_txn(&ctx, 7), 0u);
    EXPECT_EQ(tp_in_global_txn(&ctx), 1u);
    tp_ctx_destroy(&ctx);
}

/* ---- where calls run ---- */

std::thread::id g_last_thread;      /* thread of the last lower call */
std::vector<uint32_t> g_lower_slots; /* lower slots called, in order */
uint32_t g_keep_answer = 0, g_kill_answer = 1;
uint32_t g_disconnect_rc = 0;
TpThread *g_die_in_prepare = nullptr; /* the lower prepare ends this (its own) thread */

void note(uint32_t slot)
{
    g_last_thread = std::this_thread::get_id();
    g_lower_slots.push_back(slot);
}

uint32_t low_prepare(uint32_t, const char *)
{
    note(11);
    if (g_die_in_prepare != nullptr)
        tp_thread_kill(g_die_in_prepare, 0);
    return 1011;
}
uint32_t low_describe(uint32_t, uint16_t *, ColumnDesc **) { note(15); return 1015; }
uint32_t low_cancel(uint32_t) { note(53); return 0; }
uint32_t low_disconnect(uint32_t) { note(6); return g_disconnect_rc; }
uint32_t low_getinfo(uint32_t, uint32_t attr, void *value, uint16_t, uint16_t *)
{
    note(0);
    *static_cast<uint32_t *>(value) = attr == 0x22010017u ? g_keep_answer : attr == 0x22010018u ? g_kill_answer : 0;
    return 0;
}
int32_t low_xa_open(uint32_t, uint32_t, const char *, int32_t, int32_t) { note(60); return 0; }
int32_t low_xa_start(uint32_t, XID *, int32_t, int32_t) { note(64); return 0; }
int32_t low_xa_commit(uint32_t, XID *, int32_t, int32_t) { note(56); return 7; }

struct WorkerFixture : ::testing::Test {
    EngineTable below = {};
    EngineDescriptor d = {ENGINE_VERSION, &below};
    ConnRecord *conn = nullptr;
    CursorRecord *cursor = nullptr;
    uint32_t hconn = 0, hcursor = 0;
    XID xid = {};

    void SetUp() override
    {
        below.DRV_Prepare = low_prepare;
        below.DRV_DescribeColumns = low_describe;
        below.DRV_Cancel = low_cancel;
        below.DRV_Disconnect = low_disconnect;
        below.DRV_GetInfo = low_getinfo;
        below.DRV_XaOpen = low_xa_open;
        below.DRV_XaStart = low_xa_start;
        below.DRV_XaCommit = low_xa_commit;
        /* the layer keeps one lower descriptor: install over this fixture's table */
        tp_install_table(&d);
        ASSERT_EQ(HT_Init(&ConnMap, CONNMAP_TAG), 0u);
        ASSERT_EQ(HT_Init(&CursorMap, CURSORMAP_TAG), 0u);
        conn = static_cast<ConnRecord *>(calloc(1, sizeof(ConnRecord)));
        cursor = static_cast<CursorRecord *>(calloc(1, sizeof(CursorRecord)));
        cursor->conn = conn;
        ASSERT_EQ(HT_Alloc(&ConnMap, &hconn, conn), 0u);
        ASSERT_EQ(HT_Alloc(&CursorMap, &hcursor, cursor), 0u);
        g_lower_slots.clear();
        g_keep_answer = 0;
        g_kill_answer = 1;
        g_disconnect_rc = 0;
        g_die_in_prepare = nullptr;
    }
    void TearDown() override
    {
        if (conn->worker != nullptr) {
            tp_ctx_destroy(conn->worker);
            free(conn->worker);
        }
        free(cursor);
        free(conn);
        HT_Destroy(&CursorMap);
        HT_Destroy(&ConnMap);
    }
    EngineTable *top() { return d.table; }
    /* calls f and answers whether the lower call ran on the calling thread */
    template <class F> bool on_caller(F f)
    {
        g_last_thread = {};
        f();
        return g_last_thread == std::this_thread::get_id();
    }
};

TEST_F(WorkerFixture, CallsRunOnTheWorkerOnlyInsideAGlobalTransaction)
{
    ASSERT_EQ(top()->DRV_XaOpen(hconn, 1, "", 0, 0), 0);
    ASSERT_NE(conn->worker, nullptr);
    ASSERT_NE(conn->worker->worker, nullptr);
    std::thread::id worker = g_last_thread;
    EXPECT_NE(worker, std::this_thread::get_id()); /* the open itself ran on the worker */

    /* outside a global transaction: on the calling thread, result unchanged */
    EXPECT_TRUE(on_caller([&] { EXPECT_EQ(top()->DRV_Prepare(hcursor, "select 1"), 1011u); }));
    /* XA calls always use the worker */
    EXPECT_FALSE(on_caller([&] { EXPECT_EQ(top()->DRV_XaStart(hconn, &xid, 0, 0), 0); }));
    EXPECT_EQ(g_last_thread, worker);

    ASSERT_EQ(tp_set_global_txn(conn->worker, 1), 0u);
    /* inside: every connection and cursor call on the worker, the wrapped slots beyond the core set too */
    EXPECT_FALSE(on_caller([&] { EXPECT_EQ(top()->DRV_Prepare(hcursor, "select 1"), 1011u); }));
    EXPECT_EQ(g_last_thread, worker);
    EXPECT_FALSE(on_caller([&] { EXPECT_EQ(top()->DRV_DescribeColumns(hcursor, nullptr, nullptr), 1015u); }));
    uint32_t v = 0;
    EXPECT_FALSE(on_caller([&] { top()->DRV_GetInfo(hconn, 0x22010001u, &v, 4, nullptr); }));
    /* a cancel stays on the caller's thread */
    EXPECT_TRUE(on_caller([&] { top()->DRV_Cancel(hcursor); }));
    EXPECT_EQ(g_last_thread, std::this_thread::get_id());
}

TEST_F(WorkerFixture, XaCallsNeedAContext)
{
    g_lower_slots.clear();
    EXPECT_EQ(top()->DRV_XaStart(hconn, &xid, 0, 0), -5);
    EXPECT_EQ(top()->DRV_XaOpen(0xBBBB0999u, 1, "", 0, 0), -5);
    EXPECT_TRUE(g_lower_slots.empty());

    /* worker request 0: a context without a thread; the XA calls run on the caller */
    ASSERT_EQ(top()->DRV_XaOpen(hconn, 0, "", 0, 0), 0);
    ASSERT_NE(conn->worker, nullptr);
    EXPECT_EQ(conn->worker->worker, nullptr);
    EXPECT_TRUE(on_caller([&] { EXPECT_EQ(top()->DRV_XaCommit(hconn, &xid, 0, 0), 7); }));
}

TEST_F(WorkerFixture, KeepAndKillFromTheLayerBelow)
{
    /* keep 0 (the driver's answer): every open replaces the context */
    ASSERT_EQ(top()->DRV_XaOpen(hconn, 1, "", 0, 0), 0);
    EXPECT_EQ(conn->worker->keep, 0u);
    EXPECT_EQ(conn->worker->worker->kill, 1u);
    tp_set_global_txn(conn->worker, 1);
    ASSERT_EQ(top()->DRV_XaOpen(hconn, 0, "", 0, 0), 0);
    EXPECT_EQ(conn->worker->in_global_txn, 0u);
    EXPECT_EQ(conn->worker->worker, nullptr); /* the new request applied */

    /* keep 1: the context stays and the new request is not applied */
    tp_ctx_destroy(conn->worker);
    free(conn->worker);
    conn->worker = nullptr;
    g_keep_answer = 1;
    g_kill_answer = 0;
    ASSERT_EQ(top()->DRV_XaOpen(hconn, 1, "", 0, 0), 0);
    TpContext *kept = conn->worker;
    tp_set_global_txn(kept, 1);
    ASSERT_EQ(top()->DRV_XaOpen(hconn, 0, "", 0, 0), 0);
    EXPECT_EQ(conn->worker, kept);
    EXPECT_NE(conn->worker->worker, nullptr);
    EXPECT_EQ(conn->worker->worker->kill, 0u);
}

TEST_F(WorkerFixture, ADeadWorkerAnswersInsteadOfHanging)
{
    ASSERT_EQ(top()->DRV_XaOpen(hconn, 1, "", 0, 0), 0);
    tp_set_global_txn(conn->worker, 1);
    /* the worker ends in the middle of a task: the caller is answered, not left waiting */
    g_die_in_prepare = &conn->worker->worker->thread;
    EXPECT_EQ(top()->DRV_Prepare(hcursor, "x"), 171u);
    g_die_in_prepare = nullptr;
    /* and every later call finds it dead */
    g_lower_slots.clear();
    EXPECT_EQ(top()->DRV_Prepare(hcursor, "x"), 171u);
    EXPECT_EQ(top()->DRV_XaStart(hconn, &xid, 0, 0), -3);
    EXPECT_TRUE(g_lower_slots.empty());
}

TEST_F(WorkerFixture, DisconnectReleasesTheContextOnlyWhenItSucceeds)
{
    ASSERT_EQ(top()->DRV_XaOpen(hconn, 1, "", 0, 0), 0);
    TpContext *ctx = conn->worker;
    g_disconnect_rc = 15;
    EXPECT_EQ(top()->DRV_Disconnect(hconn), 15u);
    ASSERT_EQ(conn->worker, ctx);
    EXPECT_FALSE(on_caller([&] { top()->DRV_XaStart(hconn, &xid, 0, 0); })); /* the worker still serves */
    g_disconnect_rc = 0;
    EXPECT_EQ(top()->DRV_Disconnect(hconn), 0u);
    conn->worker = nullptr; /* released by the layer (the driver frees the record itself) */
}

TEST_F(WorkerFixture, CallersOnSeveralThreadsAreServedOneAtATime)
{
    ASSERT_EQ(top()->DRV_XaOpen(hconn, 1, "", 0, 0), 0);
    tp_set_global_txn(conn->worker, 1);
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            for (int n = 0; n < 50; ++n)
                EXPECT_EQ(top()->DRV_Prepare(hcursor, "x"), 1011u);
        });
    for (auto &t : callers)
        t.join();
}

} // namespace
