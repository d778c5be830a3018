// The dispatcher: which procedures are served, that each reaches its engine slot with its arguments, that a
// decode failure answers GARBAGE_ARGS, what the server procedures add to the slot calls, and that a dataset or
// column array handed to the engine is freed on every path (LeakSanitizer checks it in the test build).
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "dbsv/dbsv_code.h"
#include "drv_ora8/o-engine.h"
#include "engsetup/engsetup.h"
#include "engine_recorder.h"
#include "fake_xprt.h"
#include "rpc/xdr_msg.h"
#include "rpc/xdr_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define DBSV_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DBSV_TEST_LSAN 1
#endif
#endif
#ifdef DBSV_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

class DbsvProg : public ::testing::Test {
protected:
    void SetUp() override
    {
        table = engine_recording_table();
        saved = engine_descriptor;
        engine_descriptor = {ENGINE_VERSION, &table};
        g_recorded_calls.clear();
    }
    void TearDown() override { engine_descriptor = saved; }
    EngineTable table;
    EngineDescriptor saved;
    FakeXprt fx;
};

TEST_F(DbsvProg, UnservedProceduresAnswerProcUnavail)
{
    fx.ops.xp_getargs = [](brv::SVCXPRT *, xdrproc_t, void *) {
        ADD_FAILURE() << "arguments decoded for a procedure that is not served";
        return false;
    };
    for (uint32_t proc : {0u, 54u, 67u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(proc);
        fx.call(proc);
        EXPECT_EQ(fx.replies, 1);
        EXPECT_EQ(fx.accept, PROC_UNAVAIL);
        EXPECT_FALSE(dbsv_proc_served(proc));
    }
    EXPECT_TRUE(g_recorded_calls.empty());
}

/* The slot a procedure reaches, from the numbering rules rather than from the dispatcher's table. */
uint32_t expected_slot(uint32_t p)
{
    static const std::map<uint32_t, uint32_t> moved = {{26, 36}, {27, 37}, {28, 40}, {29, 39},
                                                       {41, 38}, {42, 41}, {43, 42}};
    if (p >= 30 && p <= 40)
        return p - 5;
    auto it = moved.find(p);
    return it != moved.end() ? it->second : p - 1;
}

TEST_F(DbsvProg, EveryProcedureReachesItsSlot)
{
    const std::string zeros(256, '\0');
    for (uint32_t p = 1; p <= 66; p++) {
        if (p == 54)
            continue;
        SCOPED_TRACE(p);
        const uint32_t slot = expected_slot(p);
        // Every argument message decodes from zeros (empty texts and arrays, absent optional records); the
        // first field is a handle, 77, except for the environment open, and procedure 2 names a text attribute;
        // procedure 6 carries a connect request.
        if (p == 4)
            fx.args = zeros;
        else if (p == 2)
            fx.args = words({77, 0x01000001, 0}) + zeros;
        else if (p == 6)
            fx.args = words({77, 1}) + zeros;
        else
            fx.args = be(77) + zeros;
        g_recorded_calls.clear();
        fx.call(p);
        ASSERT_EQ(fx.replies, 1);
        EXPECT_EQ(fx.accept, SUCCESS);
        EXPECT_TRUE(fx.result_encoded);
        EXPECT_EQ(fx.frees, 2);
        ASSERT_FALSE(g_recorded_calls.empty());
        EXPECT_EQ(g_recorded_calls[0].slot, slot);
        EXPECT_NE(slot, DRV_SLOT_Cancel);
        // A failed connect also asks for the environment's errors; nothing else calls a second slot.
        EXPECT_EQ(g_recorded_calls.size(), p == 6 ? 2u : 1u);
        if (p != 4) {
            EXPECT_EQ(g_recorded_calls[0].args[0], 77u);
        }
        // The engine's result code is the reply's first field.
        uint32_t want = slot >= 55 && slot <= 64 ? static_cast<uint32_t>(-static_cast<int32_t>(100 + slot)) : 1000 + slot;
        ASSERT_GE(fx.results.size(), 4u);
        EXPECT_EQ(word_at(fx.results, 0), want);
    }
}

TEST_F(DbsvProg, ArgumentsThatDoNotDecodeAnswerGarbageArgs)
{
    // A parameter dataset of two long-text columns whose second column ends early.
    fx.args = words({9, 1, 2, 1, CT_LONGCHAR, 16, 0, 3}) + std::string("abc\0", 4) + words({CT_LONGCHAR, 16, 0, 9}) + "de";
    fx.call(13);
    EXPECT_EQ(fx.replies, 1);
    EXPECT_EQ(fx.accept, GARBAGE_ARGS);
    EXPECT_EQ(fx.frees, 1);  // the decoded column was freed (LeakSanitizer checks that it is gone)
    EXPECT_TRUE(g_recorded_calls.empty());

    fx.args = words({9, 7});  // an OptionValue of an unknown kind
    fx.call(2);
    EXPECT_EQ(fx.accept, GARBAGE_ARGS);
    fx.args = words({9, 2, 3, 17, 16});  // a column of an in-memory-only code
    fx.call(13);
    EXPECT_EQ(fx.accept, GARBAGE_ARGS);
    EXPECT_TRUE(g_recorded_calls.empty());
}

// ---- what the server procedures add ----

Dataset *g_kept;
uint32_t keep_params(uint32_t, Dataset *params)
{
    g_kept = params;
    return 0;
}

uint32_t fill_rows(uint32_t, uint16_t, Dataset *rows)
{
    Dataset_Init(rows, 1);
    rows->ncols = 1;
    rows->cols[0] = {CT_LONGCHAR, 16, nullptr, nullptr};
    Dataset_AllocRows(rows, 2);
    rows->nrows = 2;
    DatasetLongCell cell = {2, strdup("hi")};
    memcpy(rows->cols[0].data, &cell, sizeof cell);
    rows->cols[0].ind[0] = IND_VALUE;
    return 0;
}

TEST_F(DbsvProg, DatasetOwnership)
{
    // SetParams: the dataset belongs to the engine after the call; the free step leaves it alone.
    table.DRV_SetParams = keep_params;
    fx.args = words({9, 1, 1, 1, CT_LONG, 4, 0, 42});
    fx.call(13);
    ASSERT_EQ(fx.accept, SUCCESS);
    ASSERT_NE(g_kept, nullptr);
    int32_t v;
    memcpy(&v, g_kept->cols[0].data, 4);
    EXPECT_EQ(v, 42);
    Dataset_Free(g_kept);  // a double free would be reported here
    free(g_kept);

    // Fetch: the rows the engine filled travel and are freed once, by the dispatcher.
    table.DRV_Fetch = fill_rows;
    fx.args = words({9, 10});
    fx.call(20);
    ASSERT_EQ(fx.accept, SUCCESS);
    EXPECT_EQ(fx.results, words({0, 1, 2, CT_LONGCHAR, 16, 0, 2}) + std::string("hi\0\0", 4) + be(0xFFFFFFFFu));
}

uint32_t info_fails(uint32_t, uint32_t, void *, uint16_t, uint16_t *) { return 15; }

uint32_t g_set_calls;
uint32_t count_set(uint32_t, uint32_t, const void *)
{
    g_set_calls++;
    return 0;
}

TEST_F(DbsvProg, OptionValues)
{
    table.DRV_GetInfo = info_fails;
    fx.args = words({1, 0x01000005});
    fx.call(1);
    EXPECT_EQ(fx.results, words({15, 1, 1}));  // text kind with the empty text of the buffer
    fx.args = words({1, 0x03000005});
    fx.call(1);
    EXPECT_EQ(fx.results, words({15, 0}));

    table.DRV_SetOption = count_set;
    g_set_calls = 0;
    const struct {
        std::string args;
        uint32_t rc;
        uint32_t calls;
    } cases[] = {
        {words({1, 0x01000001, 2, 5}), 21, 0},               // text attribute, number value
        {words({1, 0x02000001, 1, 2}) + std::string("x\0\0\0", 4), 21, 0},  // number attribute, text value
        {words({1, 0x02000001, 2, 5}), 0, 1},
        {words({1, 0x01000001, 1, 2}) + std::string("x\0\0\0", 4), 0, 1},
        {words({1, 0x01000001, 0}), 0, 1},                    // text attribute without a value: the empty text
        {words({1, 0x04000001, 2, 5}), 1, 0},                 // neither text nor number
    };
    for (const auto &c : cases) {
        g_set_calls = 0;
        fx.args = c.args;
        fx.call(2);
        EXPECT_EQ(fx.results, be(c.rc));
        EXPECT_EQ(g_set_calls, c.calls);
    }
}

uint32_t connect_fails(uint32_t, ConnectInfo *, uint32_t *) { return 15; }
uint32_t three_errors(uint32_t, ErrorAnswer *a)
{
    a->native_error = 1017;
    a->count = 3;
    a->texts = static_cast<char **>(calloc(3, sizeof(char *)));
    a->texts[0] = strdup("ORA-01017");
    a->texts[2] = strdup("third");
    return 0;
}
uint32_t twelve_errors(uint32_t, ErrorAnswer *a)
{
    a->count = 12;
    a->texts = static_cast<char **>(calloc(12, sizeof(char *)));
    for (int i = 0; i < 12; i++)
        a->texts[i] = strdup("e");
    return 0;
}

TEST_F(DbsvProg, ErrorTexts)
{
    table.DRV_Connect = connect_fails;
    table.DRV_GetErrors = three_errors;
    fx.args = words({3, 1}) + std::string(48, '\0');
    fx.call(6);
    EXPECT_EQ(fx.results, words({15, 0, 17}) + std::string("ORA-01017\n\nthird", 16));
    fx.args = words({3, 0});
    fx.call(6);
    EXPECT_EQ(fx.results, words({21, 0, 0}));  // no connect request

    table.DRV_GetErrors = twelve_errors;
    fx.args = be(3);
    fx.call(3);
    ASSERT_EQ(fx.accept, SUCCESS);
    EXPECT_TRUE(fx.result_encoded);
    EXPECT_EQ(word_at(fx.results, 8), 10u);  // the first ten texts
}

int32_t g_capacity;
int32_t recover(uint32_t, XID *xids, int32_t capacity, int32_t, int32_t)
{
    g_capacity = capacity;
    xids[0].formatID = 7;
    return capacity >= 2 ? 2 : 0;
}

TEST_F(DbsvProg, XaRecoverAndXidLimits)
{
    table.DRV_XaRecover = recover;
    fx.args = words({1, 0, 0, 0});
    fx.call(63);
    EXPECT_EQ(g_capacity, 1);
    EXPECT_EQ(fx.results, words({0, 0}));
    fx.args = words({1, 0x7FFFFFFF, 0, 0});
    fx.call(63);
    EXPECT_EQ(g_capacity, XA_RECOVER_MAX);
    ASSERT_EQ(fx.results.size(), 8u + 2 * 524u);
    EXPECT_EQ(word_at(fx.results, 8), 7u);

    // XIDs whose parts do not fit their data never reach the slot.
    const int32_t lengths[][2] = {{65, 0}, {0, 65}, {-1, 0}, {0, -1}, {64, 64}};
    for (const auto &l : lengths) {
        g_recorded_calls.clear();
        fx.args = words({1, 1, 5, static_cast<uint32_t>(l[0]), static_cast<uint32_t>(l[1])}) +
                  std::string(512, '\0') + words({0, 0});
        fx.call(57);
        ASSERT_EQ(fx.accept, SUCCESS);
        bool fits = l[0] >= 0 && l[0] <= 64 && l[1] >= 0 && l[1] <= 64;
        EXPECT_EQ(g_recorded_calls.size(), fits ? 1u : 0u);
        EXPECT_EQ(fx.results, be(fits ? static_cast<uint32_t>(-156) : static_cast<uint32_t>(-5)));
    }
}

uint32_t convert_table(uint32_t, ConvertTable *t)
{
    static ConvertEntry entries[2] = {{1, 65533, 0x2A31FE}, {11, 0, 0x800}};
    if (t->version != 1)
        return 43;
    t->count = 2;
    t->entries = entries;
    return 0;
}

TEST_F(DbsvProg, ConvertTableIsCopied)
{
    table.DRV_GetConvertTable = convert_table;
    fx.args = words({1, 1});
    fx.call(24);
    EXPECT_EQ(fx.results, words({0, 1, 1, 2, 1, 65533, 0x2A31FE, 11, 0, 0x800}));
    fx.args = words({1, 2});
    fx.call(24);
    EXPECT_EQ(fx.results, words({43, 0}));
}

} // namespace

namespace {

// Slots that keep the dataset (and column numbers) they are given, as the engine does.
Dataset *g_taken;
uint16_t *g_taken_cols;
uint32_t take_setpos(uint32_t, int32_t, uint16_t, uint16_t, uint16_t **, uint32_t *, Dataset *v, uint16_t *c, uint16_t)
{
    g_taken = v;
    g_taken_cols = c;
    return 0;
}
uint32_t take_bulk(uint32_t, uint16_t, uint32_t *, uint16_t, Dataset *v, uint16_t *c, uint16_t, uint16_t **,
                   uint16_t *, RowStatusSet **)
{
    g_taken = v;
    g_taken_cols = c;
    return 0;
}
uint32_t take_prepexec(uint32_t, const char *, Dataset *p, uint16_t, ParamDesc *)
{
    g_taken = p;
    return 0;
}
uint32_t take_prepparams(uint32_t, const char *, Dataset *p, uint16_t, ParamDescEx *)
{
    g_taken = p;
    return 0;
}
uint32_t take_describe(ENGINE_DESCRIBE_PARAMS, int32_t *)
{
    g_taken = params;
    return 0;
}
uint32_t take_describe_ex(ENGINE_DESCRIBE_PARAMS, uint16_t *, AttrEntry **, int32_t *)
{
    g_taken = params;
    return 0;
}
uint32_t take_batch(uint32_t, uint16_t count, BatchItem *items, uint16_t *, int32_t **)
{
    g_taken = count > 0 ? items[0].params : nullptr;
    return 0;
}

TEST_F(DbsvProg, DatasetsHandedToTheEngineAreNotFreedAgain)
{
    table.DRV_SetPos = take_setpos;
    table.DRV_BulkOperations = take_bulk;
    table.DRV_PrepareExecute = take_prepexec;
    table.DRV_PrepareParamsExecute = take_prepparams;
    table.DRV_ExecuteDescribe = take_describe;
    table.DRV_ExecuteDescribeEx = take_describe_ex;
    table.DRV_ExecBatch = take_batch;
    const std::string ds = words({1, 1, CT_LONG, 4, 0, 42});
    const struct {
        uint32_t proc;
        std::string args;
        bool columns;
    } cases[] = {
        {27, words({9, 1, 1, 0, 1}) + ds + words({1, 3}), true},
        {43, words({9, 1, 0, 0, 1}) + ds + words({1, 3, 1}), true},
        {44, words({9, 0, 1}) + ds + words({0}), false},
        {45, words({9, 0, 1}) + ds + words({0, 1}), false},
        {53, words({9, 0, 1}) + ds + words({0, 1}), false},
        {55, words({9, 0, 1}) + ds + words({0}), false},
        {50, words({9, 1, 0, 0, 1}) + ds, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.proc);
        g_taken = nullptr;
        g_taken_cols = nullptr;
        fx.args = c.args;
        fx.call(c.proc);
        ASSERT_EQ(fx.accept, SUCCESS);
        ASSERT_NE(g_taken, nullptr);
        int32_t v;
        memcpy(&v, g_taken->cols[0].data, 4);
        EXPECT_EQ(v, 42);
        Dataset_Free(g_taken);  // the engine's to free: a second free by the dispatcher would be reported
        free(g_taken);
        if (c.columns) {
            ASSERT_NE(g_taken_cols, nullptr);
            EXPECT_EQ(g_taken_cols[0], 3u);
            free(g_taken_cols);
        }
    }
}

} // namespace

// ---- what a call hands over is freed on every path ----

namespace {

/* The real engine stack, set up once over its own descriptor: a call on a cursor that does not exist is
 * refused, with 21 by an operation that is in place and 43 by one that is not. */
EngineDescriptor *real_engine()
{
    static EngineDescriptor desc = {};
    if (desc.table == nullptr)
        Engine_Setup(&desc);
    return &desc;
}

TEST_F(DbsvProg, HandedOverDatasetsAreFreedWhenTheCallIsRefused)
{
    // One row of long text (a cell with its own buffer) and, where the message has them, column numbers.
    const std::string ds = words({1, 1, CT_LONGCHAR, 16, 0, 3}) + std::string("abc\0", 4);
    const struct {
        uint32_t proc;
        uint32_t slot;
        std::string args;
    } cases[] = {
        {13, DRV_SLOT_SetParams, words({9, 1}) + ds},
        {27, DRV_SLOT_SetPos, words({9, 1, 1, 0, 1}) + ds + words({2, 3, 4})},
        {43, DRV_SLOT_BulkOperations, words({9, 1, 1, 5, 1, 1}) + ds + words({1, 3, 1})},
        {44, DRV_SLOT_PrepareExecute, words({9, 0, 1}) + ds + words({0})},
        {45, DRV_SLOT_ExecuteDescribe, words({9, 0, 1}) + ds + words({0, 1})},
        {53, DRV_SLOT_ExecuteDescribeEx, words({9, 0, 1}) + ds + words({0, 1})},
        {55, DRV_SLOT_PrepareParamsExecute, words({9, 0, 1}) + ds + words({0})},
        {50, DRV_SLOT_ExecBatch, words({9, 2, 0, 0, 1}) + ds + words({0, 0, 1}) + ds},
    };
    enum Path { REAL_ENGINE, EMPTY_SLOT, NO_ENGINE };
    for (Path path : {REAL_ENGINE, EMPTY_SLOT, NO_ENGINE}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << "procedure " << c.proc << ", path " << path);
            EngineTable empty_slot = engine_recording_table();
#define EMPTY_IT(n, name, ret, params, args)                                                                 \
    if (n == c.slot)                                                                                         \
        empty_slot.DRV_##name = nullptr;
            ENGINE_SLOTS(EMPTY_IT)
#undef EMPTY_IT
            if (path == REAL_ENGINE)
                engine_descriptor = *real_engine();
            else if (path == EMPTY_SLOT)
                engine_descriptor = {ENGINE_VERSION, &empty_slot};
            else
                engine_descriptor = {};
            g_recorded_calls.clear();
            fx.args = c.args;
            fx.call(c.proc);
            ASSERT_EQ(fx.accept, SUCCESS);
            ASSERT_GE(fx.results.size(), 4u);
            uint32_t rc = word_at(fx.results, 0);
            if (path == REAL_ENGINE && rc == RC_BAD_ARGUMENT)
                rc = RC_NOT_CAPABLE;
            EXPECT_EQ(rc, RC_NOT_CAPABLE);
            EXPECT_TRUE(g_recorded_calls.empty());
        }
    }
#ifdef DBSV_TEST_LSAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "a handed-over dataset or column array was not freed";
#endif
}

} // namespace
