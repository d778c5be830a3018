/* The worker-thread layer on top of the whole engine (failover wrappers, driver, scrollable cursor layer) on
 * the stand-in: the thread of every OCI call, as the stand-in's per-call record notes it, for each slot of a
 * connection with a worker. Inside a global transaction every call runs on the worker, the one thread the XA
 * open ran on; outside one, the same calls run on the caller's thread. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "drv_ora8/o-info.h"
#include "drv_support.h"
#include "engine/tp.h"
#include "engsetup/engsetup.h"
#include "oci_support.h"
#include "ocisqlite/ocisqlite.h"
#include "ocisqlite/xa.h"
#include "records/agentopt.h"
#include "records/records.h"
#include "records/xdr_types.h"
#include "util/attrlist.h"
#include "util/dataset.h"
#include "util/rescode.h"
#include "util/rowstat.h"

namespace {

/* The whole engine, set up once for the process as the agent does. */
const EngineTable &stack()
{
    // The static lives for the whole process, so the setup runs on the first call, when the table
    // pointer is still null, and later calls hand back the same table.
    static EngineDescriptor desc = {};
    if (desc.table == nullptr)
        Engine_Setup(&desc);
    return *desc.table;
}

// Builds a heap parameter set of one row and one integer column. The steps pass it straight to an
// engine call and keep no pointer to it.
Dataset *int_params(int32_t n)
{
    auto *ds = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    EXPECT_EQ(RC_OK, Dataset_Init(ds, 1));
    ds->ncols = 1;
    ds->cols[0].ctype = CT_LONG;
    ds->cols[0].elem_size = Dataset_CTypeSize(CT_LONG, 0);
    // Type and element size are set before this call, and the cell and its indicator are written
    // after it, because the row buffers have to exist first.
    EXPECT_EQ(RC_OK, Dataset_AllocRows(ds, 1));
    ds->nrows = 1;
    memcpy(ds->cols[0].data, &n, 4);
    ds->cols[0].ind[0] = IND_VALUE;
    return ds;
}

// Accepts a null array. The values inside the entries are released before the array that holds
// them, since the entries are unreadable afterwards.
void free_attrs(AttrEntry *attrs, uint16_t n)
{
    for (uint16_t i = 0; attrs != nullptr && i < n; i++)
        attrlist_EntryFreeValue(&attrs[i]);
    free(attrs);
}

/* One call of a slot: its name, the call, and whether it must reach the stand-in at all. */
struct Step {
    // Used only for the failure trace. It need not be unique: 8, 15, 46 and 51 each appear twice
    // in the list.
    const char *name;
    std::function<void()> call;
    // False does not mean that no call is expected; it only drops the check that at least one was
    // recorded. Calls that do occur still have their thread checked.
    bool must_call;
};

class WorkerStack : public ::testing::Test {
protected:
    TestInstance inst;
    const EngineTable &T = stack();
    // A zero conn means the connect never succeeded; the teardown relies on this to skip the
    // disconnect.
    uint32_t env = 0, conn = 0;

    void SetUp() override
    {
        scrub_driver_variables();
        // The options are global to the process, so they are reset here to keep one test's
        // settings out of the next.
        AgentOpts = AgentOptions{};
        // The steps depend on these three rows: N >= 1 matches three, N >= 2 matches two, and N =
        // 9 matches none, so the updates leave the data as it is.
        inst.run("SCOTT", "CREATE TABLE T (N NUMBER(5) PRIMARY KEY, S VARCHAR2(10));"
                          "INSERT INTO T VALUES (1, 'a'); INSERT INTO T VALUES (2, 'b');"
                          "INSERT INTO T VALUES (3, 'c')");
        // A fatal assertion inside a helper only returns from that helper; the wrapper makes it
        // end the setup too, before a connect on an environment that was not opened.
        ASSERT_NO_FATAL_FAILURE(drv_env_open(T, &env));
        ConnectInfo info = scott_connect_info(inst.scott_pw);
        ASSERT_EQ(RC_OK, T.DRV_Connect(env, &info, &conn));
    }
    void TearDown() override
    {
        osq_calls_record(false);
        // The connection goes before its environment, and only if there is one.
        if (conn != 0) {
            EXPECT_EQ(RC_OK, T.DRV_Disconnect(conn));
        }
        EXPECT_EQ(RC_OK, T.DRV_EnvClose(env));
    }
    // Streamed after an expectation, this runs only when that expectation fails, so a passing step
    // makes no extra engine calls for its error text.
    std::string errors(uint32_t h)
    {
        std::string out;
        drv_errors(T, h, &out);
        return out;
    }
    /* the result types of the cursor's statement, described and freed (its code is not what is tested) */
    void result_types(uint32_t cur)
    {
        // The outputs start out empty because the return code is ignored: the frees below then
        // work on defined values even if the call fills in nothing.
        uint16_t n = 0;
        ColumnDesc *cols = nullptr;
        Dataset rows{};
        T.DRV_DescribeResultTypes(cur, &n, &cols, &rows);
        coldesc_Free(cols, n);
        Dataset_Free(&rows);
    }
    /* the column attributes of the cursor's statement, described and freed */
    void col_attributes(uint32_t cur)
    {
        uint16_t n = 0, na = 0;
        ColumnDesc *cols = nullptr;
        AttrEntry *attrs = nullptr;
        EXPECT_EQ(RC_OK, T.DRV_DescribeColAttributes(cur, &n, &na, &cols, &attrs)) << errors(cur);
        coldesc_Free(cols, n);
        free_attrs(attrs, na);
    }
    // Lays out the global part and the one-byte branch part back to back, as XA requires. For
    // "stack" the global length is 5, bytes 0 to 4 hold the name and byte 5 holds 'q'.
    static XID xid(const char *g)
    {
        XID x = {};
        x.formatID = 3;
        x.gtrid_length = static_cast<int32_t>(strlen(g));
        x.bqual_length = 1;
        memcpy(x.data, g, strlen(g));
        x.data[strlen(g)] = 'q';
        return x;
    }

    /* Runs f with the record on; the threads its calls ran on, and the names in *names. */
    std::set<std::thread::id> threads_of(const std::function<void()> &f, std::vector<std::string> *names)
    {
        // An ASSERT that fails inside f returns from f alone, so recording is still switched off
        // afterwards. Threads collapse into a set, while names keeps one entry per call in order;
        // if f made no call, both come back empty.
        osq_calls_record(true);
        f();
        osq_calls_record(false);
        std::set<std::thread::id> out;
        names->clear();
        for (const OsqCall &c : osq_calls_taken()) {
            out.insert(c.thread);
            names->push_back(c.function);
        }
        return out;
    }

    /* The calls of a connection's work, slot by slot; inside tells whether local transaction control is
     * refused. */
    std::vector<Step> work(bool inside)
    {
        // The two cursor handles are shared because the closures are copied into the vector and
        // run after this function has returned. One step stores a handle and later steps read it,
        // so the steps must run in list order. Each call of work() starts with fresh handles.
        auto c = std::make_shared<uint32_t>(0);
        auto f = std::make_shared<uint32_t>(0);
        uint32_t local = inside ? RC_TRANSACTION_STATE : RC_OK;
        const char *query = "SELECT N, S FROM T WHERE N >= ? ORDER BY N";
        return {
            {"45 AllocPrepare", [=, this] {
                 ASSERT_EQ(RC_OK, T.DRV_AllocPrepare(conn, query, SCS_CC_READ_ONLY, SCS_CT_KEYSET, c.get()))
                     << errors(conn);
             }, true},
            {"1 SetOption", [=, this] {
                 // This rowset of 2 is what the extended fetch below counts on.
                 uint32_t rowset = 2;
                 EXPECT_EQ(RC_OK, T.DRV_SetOption(*c, ATTR_CURS_ROWSET_SIZE, &rowset));
             }, false},
            {"12 SetParams", [=, this] { EXPECT_EQ(RC_OK, T.DRV_SetParams(*c, int_params(1))); }, false},
            {"13 Execute", [=, this] { ASSERT_EQ(RC_OK, T.DRV_Execute(*c)) << errors(*c); }, true},
            {"15 DescribeColumns", [=, this] {
                 uint16_t n = 0;
                 ColumnDesc *d = nullptr;
                 EXPECT_EQ(RC_OK, T.DRV_DescribeColumns(*c, &n, &d));
                 coldesc_Free(d, n);
             }, false},
            {"41 ExtendedFetch", [=, this] {
                 RowStatusSet *set = nullptr;
                 uint32_t rows = 0;
                 int32_t count = 0;
                 EXPECT_EQ(RC_OK, T.DRV_ExtendedFetch(*c, &set, 1, &rows, &count, 0)) << errors(*c);
                 // The parameter 1 selects N = 1, 2 and 3, and the rowset cuts the first block to
                 // two rows.
                 EXPECT_EQ(2u, rows);
                 rowstat_Delete(&set);
             }, true},
            {"36 FetchAbsolute", [=, this] {
                 RowStatusSet *set = nullptr;
                 uint32_t rows = 0;
                 int32_t count = 0;
                 EXPECT_EQ(RC_OK, T.DRV_FetchAbsolute(*c, &set, 3, &rows, &count)) << errors(*c);
                 rowstat_Delete(&set);
             }, true},
            {"40 GetData", [=, this] {
                 uint8_t *data = nullptr;
                 uint32_t length = 0, ctype = 0, ind = 0;
                 // The result is not checked, only the thread. The null start value keeps the free
                 // valid if no buffer is returned.
                 T.DRV_GetData(*c, 2, 1, 100, &data, &length, &ctype, &ind);
                 free(data);
             }, false},
            {"37 SetPos", [=, this] {
                 uint16_t *st = nullptr;
                 uint32_t n = 0;
                 T.DRV_SetPos(*c, 1, 1, 0, &st, &n, nullptr, nullptr, 0);
                 free(st);
             }, false},
            {"42 BulkOperations", [=, this] {
                 uint32_t marks[1] = {1};
                 uint16_t *st = nullptr, n = 0;
                 RowStatusSet *set = nullptr;
                 T.DRV_BulkOperations(*c, 7, marks, 1, nullptr, nullptr, 0, &st, &n, &set);
                 free(st);
                 rowstat_Delete(&set);
             }, true},
            {"47 ExtendedFetchLong", [=, this] {
                 RowStatusSet *set = nullptr;
                 uint32_t rows = 0;
                 int32_t count = 0;
                 T.DRV_ExtendedFetchLong(*c, &set, 1, &rows, &count, 0);
                 rowstat_Delete(&set);
             }, true},
            {"48 GetLongData", [=, this] {
                 uint8_t *data = nullptr;
                 uint32_t length = 0, ctype = 0, ind = 0;
                 T.DRV_GetLongData(*c, 2, 1, 100, &data, &length, &ctype, &ind);
                 free(data);
             }, false},
            {"20 CloseCursor", [=, this] { EXPECT_EQ(RC_OK, T.DRV_CloseCursor(*c)); }, false},
            {"8 CursorFree", [=, this] { EXPECT_EQ(RC_OK, T.DRV_CursorFree(*c)); }, true},
            {"7 CursorAlloc", [=, this] { ASSERT_EQ(RC_OK, T.DRV_CursorAlloc(conn, f.get())); }, false},
            {"44 ExecuteDescribe", [=, this] {
                 uint32_t rowset = 1;
                 uint16_t ncols = 0, np = 0;
                 ColumnDesc *cols = nullptr, *pd = nullptr;
                 int32_t count = 0;
                 // The parameter 2 leaves N = 2 and N = 3, the two rows that the next fetch
                 // expects within its limit of 10.
                 EXPECT_EQ(RC_OK, T.DRV_ExecuteDescribe(*f, query, int_params(2), 0, nullptr, &rowset, &ncols,
                                                        &cols, &np, &pd, &count))
                     << errors(*f);
                 coldesc_Free(cols, ncols);
                 coldesc_Free(pd, np);
             }, true},
            {"19 Fetch", [=, this] {
                 Dataset ds{};
                 EXPECT_EQ(RC_OK, T.DRV_Fetch(*f, 10, &ds)) << errors(*f);
                 EXPECT_EQ(2u, ds.nrows);
                 Dataset_Free(&ds);
             }, true},
            {"46 DescribeResultTypes", [=, this] { result_types(*f); }, false},
            {"51 DescribeColAttributes", [=, this] { col_attributes(*f); }, false},
            {"24 MoreResults", [=, this] { T.DRV_MoreResults(*f); }, false},
            {"52 ExecuteDescribeEx", [=, this] {
                 uint32_t rowset = 1;
                 uint16_t ncols = 0, np = 0, na = 0;
                 ColumnDesc *cols = nullptr, *pd = nullptr;
                 AttrEntry *attrs = nullptr;
                 int32_t count = 0;
                 EXPECT_EQ(RC_OK, T.DRV_ExecuteDescribeEx(*f, "SELECT S FROM T", nullptr, 0, nullptr, &rowset,
                                                          &ncols, &cols, &np, &pd, &na, &attrs, &count))
                     << errors(*f);
                 coldesc_Free(cols, ncols);
                 coldesc_Free(pd, np);
                 free_attrs(attrs, na);
             }, true},
            {"43 PrepareExecute", [=, this] {
                 EXPECT_EQ(RC_OK, T.DRV_PrepareExecute(*f, "UPDATE T SET S = 'x' WHERE N = 9", nullptr, 0,
                                                       nullptr))
                     << errors(*f);
             }, true},
            {"49 ExecBatch", [=, this] {
                 // The cast is needed because the batch item takes a non-const text pointer.
                 BatchItem items[1] = {{const_cast<char *>("UPDATE T SET S = 'y' WHERE N = 9"), 0, nullptr,
                                        nullptr}};
                 uint16_t n = 0;
                 int32_t *counts = nullptr;
                 EXPECT_EQ(RC_OK, T.DRV_ExecBatch(*f, 1, items, &n, &counts)) << errors(*f);
                 free(counts);
             }, true},
            {"11 Prepare", [=, this] { EXPECT_EQ(RC_OK, T.DRV_Prepare(*f, "SELECT N, S FROM T")); }, false},
            {"15 DescribeColumns", [=, this] {
                 uint16_t n = 0;
                 ColumnDesc *d = nullptr;
                 EXPECT_EQ(RC_OK, T.DRV_DescribeColumns(*f, &n, &d)) << errors(*f);
                 coldesc_Free(d, n);
             }, true},
            {"51 DescribeColAttributes", [=, this] { col_attributes(*f); }, false},
            {"46 DescribeResultTypes", [=, this] { result_types(*f); }, false},
            {"0 GetInfo", [=, this] {
                 int32_t rows = 0;
                 T.DRV_GetInfo(*f, ATTR_CURS_ROWS_AFFECTED, &rows, 4, nullptr);
             }, false},
            {"50 Savepoint", [=, this] { EXPECT_EQ(local, T.DRV_Savepoint(conn, 0, "SP1")); }, false},
            {"21 Commit", [=, this] { EXPECT_EQ(local, T.DRV_Commit(conn)); }, false},
            {"22 Rollback", [=, this] {
                 // Inside, the refusal is checked as for savepoint and commit; outside, any result
                 // is accepted.
                 uint32_t rc = T.DRV_Rollback(conn);
                 if (inside) {
                     EXPECT_EQ(RC_TRANSACTION_STATE, rc);
                 }
             }, false},
            {"8 CursorFree", [=, this] { EXPECT_EQ(RC_OK, T.DRV_CursorFree(*f)); }, false},
        };
    }

    /* Every step's calls ran on the one thread expected; the steps that must reach the stand-in did. */
    void run_on(const std::vector<Step> &steps, std::thread::id expected)
    {
        for (const Step &s : steps) {
            SCOPED_TRACE(s.name);
            std::vector<std::string> names;
            std::set<std::thread::id> threads = threads_of(s.call, &names);
            if (s.must_call) {
                EXPECT_FALSE(names.empty());
            }
            // A step without calls yields an empty set and passes here, which is why must_call is
            // checked separately.
            for (std::thread::id t : threads)
                EXPECT_EQ(expected, t) << names.size() << " calls, the first " << (names.empty() ? "" : names[0]);
        }
    }
};

TEST_F(WorkerStack, EveryCallOfAGlobalTransactionRunsOnTheWorker)
{
    std::vector<std::string> names;
    // Exactly one thread must show up during the open; its id becomes the reference for the rest
    // of the test.
    std::set<std::thread::id> open = threads_of([&] { ASSERT_EQ(0, T.DRV_XaOpen(conn, 1, "", 0, 0)); }, &names);
    ASSERT_EQ(1u, open.size());
    const std::thread::id worker = *open.begin();
    // If the worker were the caller's own thread, the comparisons below could not tell the two
    // apart.
    ASSERT_NE(std::this_thread::get_id(), worker);
    ASSERT_NE(std::find(names.begin(), names.end(), "xa_open_impl"), names.end());

    const XID x = xid("stack");
    // The XA slots take a non-const pointer, so they get a copy.
    XID arg = x;
    // Comparing whole sets also demands at least one recorded call, because an empty set would not
    // be equal.
    EXPECT_EQ(std::set<std::thread::id>{worker},
              threads_of([&] { ASSERT_EQ(0, T.DRV_XaStart(conn, &arg, 0, TMNOFLAGS)); }, &names));
    run_on(work(true), worker);
    EXPECT_EQ(std::set<std::thread::id>{worker},
              threads_of([&] { ASSERT_EQ(0, T.DRV_XaEnd(conn, &arg, 0, TMSUCCESS)); }, &names));
    // The one-phase flag lets the branch commit without a prepare, once the end above has detached
    // it.
    EXPECT_EQ(std::set<std::thread::id>{worker},
              threads_of([&] { ASSERT_EQ(0, T.DRV_XaCommit(conn, &arg, 0, TMONEPHASE)); }, &names));

    /* after the close the connection is outside any global transaction: the caller's thread, while the XA
     * calls keep using the worker */
    EXPECT_EQ(std::set<std::thread::id>{worker},
              threads_of([&] { ASSERT_EQ(0, T.DRV_XaClose(conn, "", 0, 0)); }, &names));
    // Now savepoint and commit must succeed, and the same steps must run on the caller.
    run_on(work(false), std::this_thread::get_id());
    XID list[2];
    EXPECT_EQ(std::set<std::thread::id>{worker},
              threads_of([&] { T.DRV_XaRecover(conn, list, 2, 0, TMSTARTRSCAN | TMENDRSCAN); }, &names));
}

TEST_F(WorkerStack, AConnectionWithoutAWorkerRunsEverythingOnTheCaller)
{
    std::vector<std::string> names;
    EXPECT_EQ(std::set<std::thread::id>{std::this_thread::get_id()},
              threads_of([&] { ASSERT_EQ(0, T.DRV_XaOpen(conn, 0, "", 0, 0)); }, &names));
    // No branch was started, yet local transaction control is still expected to be refused: the
    // open alone is enough for that, with or without a worker.
    run_on(work(true), std::this_thread::get_id());
    EXPECT_EQ(0, T.DRV_XaClose(conn, "", 0, 0));
}

} // namespace
