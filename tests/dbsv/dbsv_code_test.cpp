// The server procedures' own work, seen from a client: the agent's dispatcher on a real TCP listener, an
// engine table of test slots behind it, and the test client with the protocol's coders in front. Covers the
// option value kinds of procedures 1 and 2, the SSL requests through the real dispatcher, the joined error
// texts of a failed connect, the error answer's ten-text limit, the recover capacity, and the parameter
// dataset that passes to the engine.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "brvnet/bsd/svc.h"
#include "brvnet/bsd/svc_tcp.h"
#include "dbsv/dbsv_code.h"
#include "dbsv/dbsv_prog.h"
#include "dbsv/dbsv_ssl.h"
#include "rpc/commcfg.h"
#include "rpc/xdr_msg.h"
#include "testclient/testclient.h"
#include "tls_listener.h"

namespace brv {
namespace {

// What the test slots saw and what they answer.
struct Slots {
    // Counts the GetInfo, SetOption, Connect and SetParams slots; GetErrors and XaRecover leave it
    // alone. A 0 after a request shows that the server refused it by itself.
    int calls = 0;
    // The answer of the GetInfo, SetOption and Connect slots. GetErrors and SetParams answer 0
    // whatever it holds.
    uint32_t rc = 0;
    std::string text;              // GetInfo writes it; SetOption records the text it got
    uint32_t number = 0;           // GetInfo writes it; SetOption records the number it got
    std::vector<std::string> errors;
    int32_t capacity = -1;         // XaRecover
    // What the recover slot returns: a number of transactions, or a negative code.
    int32_t xa = 0;
    Dataset *kept = nullptr;       // SetParams: the engine's now
};
// Tests fill it before a call and read it after the answer, so the slots do not run while it is
// being changed.
Slots g;

uint32_t slot_GetInfo(uint32_t, uint32_t attr, void *value, uint16_t size, uint16_t *)
{
    g.calls++;
    // The server must offer 4096 bytes that begin with a NUL, so that a slot which writes nothing
    // still leaves a valid empty text.
    EXPECT_EQ(size, 4096);
    EXPECT_EQ(static_cast<char *>(value)[0], '\0');
    // The type sits in the bits 0x0F000000: 0x02000007 gives 0x02000000, a number. Any other type
    // gets the text, even where the server has to drop it.
    if ((attr & 0x0F000000u) == 0x02000000u)
        memcpy(value, &g.number, 4);
    else
        snprintf(static_cast<char *>(value), size, "%s", g.text.c_str());
    return g.rc;
}

uint32_t slot_SetOption(uint32_t, uint32_t attr, const void *value)
{
    g.calls++;
    // The same bits decide how value is read. A pointer of the wrong kind would be taken for a
    // number or a string here, so the server has to compare kind and attribute before the call.
    if ((attr & 0x0F000000u) == 0x02000000u)
        g.number = *static_cast<const uint32_t *>(value);
    else
        g.text = static_cast<const char *>(value);
    return g.rc;
}

uint32_t slot_GetErrors(uint32_t, ErrorAnswer *a)
{
    a->native_error = 1017;
    a->count = static_cast<uint32_t>(g.errors.size());
    // The array and the texts come from calloc and strdup and are handed over with the answer; the
    // slot keeps no pointer to them. The extra entry avoids an allocation of size zero.
    a->texts = static_cast<char **>(calloc(g.errors.size() + 1, sizeof(char *)));
    for (size_t i = 0; i < g.errors.size(); i++)
        a->texts[i] = g.errors[i] == "<none>" ? nullptr : strdup(g.errors[i].c_str());
    g.errors.clear();  // reported once
    return 0;
}

// Sets the handle even when rc is an error, which lets the test see that 77 reaches the client in
// both cases.
uint32_t slot_Connect(uint32_t, ConnectInfo *, uint32_t *conn)
{
    g.calls++;
    *conn = 77;
    return g.rc;
}

uint32_t slot_SetParams(uint32_t, Dataset *params)
{
    g.calls++;
    // Keeps the pointer beyond the call, as an engine does. The server must not free the dataset
    // afterwards; the test does it at the end.
    g.kept = params;
    return 0;
}

int32_t slot_XaRecover(uint32_t, XID *xids, int32_t capacity, int32_t, int32_t)
{
    g.capacity = capacity;
    // Fills the whole capacity, whatever count it will return, so the test can see that the answer
    // is cut to the count.
    for (int32_t i = 0; i < capacity; i++)
        xids[i].formatID = 100 + i;
    return g.xa;
}

EngineTable g_table;

class ServerProcedures : public ::testing::Test {
protected:
    void SetUp() override
    {
        g = Slots{};
        // Slots that are not set below stay null, so a test may only use procedures whose slot is
        // filled in here.
        memset(&g_table, 0, sizeof g_table);
        g_table.DRV_GetInfo = slot_GetInfo;
        g_table.DRV_SetOption = slot_SetOption;
        g_table.DRV_GetErrors = slot_GetErrors;
        g_table.DRV_Connect = slot_Connect;
        g_table.DRV_SetParams = slot_SetParams;
        g_table.DRV_XaRecover = slot_XaRecover;
        engine_descriptor.table = &g_table;
        dbsv_ssl_forget_context();

        // The struct lives in this function; what TearDown and the tests need is copied to the
        // fixture. base is the number of connections before this test opens its own.
        TlsListener t;
        tls_listener_start(&t, "/tmp/dbsv_code.XXXXXX", DBSV_PROG, DBSV_VERS, dbsv_prog_2);
        dir = t.dir;
        keyfile = t.keyfile;
        listener = t.listener;
        base = t.base;
        // A fatal failure in the helper returns from the helper alone, so SetUp has to stop itself
        // before it uses the listener.
        if (HasFatalFailure())
            return;
        char err[256];
        c = tc_open("127.0.0.1", listener->xp_port, 0, err, sizeof err);
        ASSERT_NE(c, nullptr) << err;
        // The client's connect already succeeded from the listen queue. This one call accepts it,
        // after which the tests can send requests.
        ASSERT_EQ(svc_getreq_xprt(listener), XPRT_IDLE);
    }
    void TearDown() override
    {
        tc_close(c);
        // Waits up to 3000 * 10 ms = 30 seconds for the server to drop its connections. The
        // listener and the engine table go after that, since a connection still being served could
        // use them.
        for (int i = 0; i < 3000 && svctcp_connection_count() != base; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(svctcp_connection_count(), base);
        if (listener)
            listener->xp_ops->xp_destroy(listener);
        engine_descriptor.table = nullptr;
        comm_config_free();
        dbsv_ssl_forget_context();
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    template <class A, class R> void call(uint32_t proc, bool_t (*xa)(XDR *, A *), A *args, bool_t (*xr)(XDR *, R *),
                                          R *res)
    {
        // The XDR decoders allocate where they find a null pointer, so the result must start as
        // zeros or they would write through leftover values.
        memset(res, 0, sizeof *res);
        ASSERT_EQ(tc_call(c, proc, reinterpret_cast<xdrproc_t>(xa), args, reinterpret_cast<xdrproc_t>(xr), res),
                  TC_OK)
            << c->err;
    }
    // Frees what decoding allocated inside the result; the struct itself stays with the caller.
    template <class R> void release(bool_t (*xr)(XDR *, R *), R *res)
    {
        tc_free_result(reinterpret_cast<xdrproc_t>(xr), res);
    }

    std::string dir, keyfile;
    SVCXPRT *listener = nullptr;
    TcConn *c = nullptr;
    int base = 0;
};

TEST_F(ServerProcedures, GetInfoValueKindFollowsTheTypeBits)
{
    // Type 1 answers a text and type 2 a number. Types 3 and 0 answer no value, although the slot
    // wrote "ignored" into the buffer. rc passes through unchanged in each case.
    struct Case {
        uint32_t attr;
        uint32_t rc;
        const char *text;
        uint32_t number;
        int16_t kind;
        const char *want_text;
        int32_t want_number;
    } cases[] = {
        {0x01000005, 0, "Oracle", 0, OPTVAL_TEXT, "Oracle", 0},
        {0x01000006, 15, "", 0, OPTVAL_TEXT, "", 0},  // a failed call still answers the (empty) text
        {0x02000007, 0, "", 0x01020304, OPTVAL_NUMBER, nullptr, 0x01020304},
        {0x03000008, 0, "ignored", 0, OPTVAL_NONE, nullptr, 0},
        {0x00000009, 21, "ignored", 0, OPTVAL_NONE, nullptr, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.attr);
        g.rc = k.rc;
        g.text = k.text;
        g.number = k.number;
        GetInfoArgs a = {3, k.attr};
        GetInfoResult r;
        call(1, xdr_GetInfoArgs, &a, xdr_GetInfoResult, &r);
        EXPECT_EQ(r.rc, k.rc);
        EXPECT_EQ(r.value.kind, k.kind);
        if (k.want_text) {
            ASSERT_NE(r.value.text, nullptr);
            EXPECT_STREQ(r.value.text, k.want_text);
        } else {
            EXPECT_EQ(r.value.text, nullptr);
        }
        EXPECT_EQ(r.value.number, k.want_number);
        release(xdr_GetInfoResult, &r);
    }
}

TEST_F(ServerProcedures, SetOptionByTypeBitsAndValueKind)
{
    // A value of the wrong kind gives 21 and a type that is neither text nor number gives 1, both
    // with no call of the slot. A missing text is passed on as an empty string, not as a null
    // pointer.
    struct Case {
        uint32_t attr;
        int16_t kind;
        const char *text;
        int32_t number;
        uint32_t want_rc;
        int want_calls;
        const char *seen_text;
        uint32_t seen_number;
    } cases[] = {
        {0x01000010, OPTVAL_TEXT, "abc", 0, 0, 1, "abc", 0},
        {0x01000010, OPTVAL_NONE, nullptr, 0, 0, 1, "", 0},       // no text: the empty one
        {0x01000010, OPTVAL_TEXT, nullptr, 0, 0, 1, "", 0},       // a text item without text
        {0x01000010, OPTVAL_NUMBER, nullptr, 5, 21, 0, "", 0},    // a number for a text attribute
        {0x02000011, OPTVAL_NUMBER, nullptr, 1234, 0, 1, "", 1234},
        {0x02000011, OPTVAL_TEXT, "1234", 0, 21, 0, "", 0},       // never the text's pointer bits as a number
        {0x04000012, OPTVAL_NUMBER, nullptr, 1, 1, 0, "", 0},     // neither type: not supported, no call
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.attr << " kind " << k.kind);
        // Cleared for each case, so a value left by the one before cannot look like a new call.
        g.calls = 0;
        g.text.clear();
        g.number = 0;
        // A value that no case expects, so an rc that was never filled in shows up.
        uint32_t rc = 999;
        ASSERT_EQ(tc_set_option(c, 4, k.attr, k.kind, k.text, k.number, &rc), TC_OK) << c->err;
        EXPECT_EQ(rc, k.want_rc);
        EXPECT_EQ(g.calls, k.want_calls);
        EXPECT_EQ(g.text, k.seen_text);
        EXPECT_EQ(g.number, k.seen_number);
    }
}

TEST_F(ServerProcedures, SslRequestsThroughTheDispatcher)
{
    // The order matters, as the answers depend on the connection's state: a start before any
    // set-up gives 1, and after the handshake a new set-up gives 22 and a new start 54.
    uint32_t rc = 999;
    EXPECT_EQ(tc_set_option(c, 0, DBSV_ATTR_SSL_START, OPTVAL_NONE, nullptr, 0, &rc), TC_OK);
    EXPECT_EQ(rc, 1u);  // before any set-up
    // The server runs in this process, so its log line about the missing key file can be captured
    // here.
    testing::internal::CaptureStderr();
    EXPECT_EQ(tc_set_option(c, 0, DBSV_ATTR_SSL_INIT, OPTVAL_TEXT, "", 0, &rc), TC_OK);
    EXPECT_EQ(rc, 21u);
    EXPECT_EQ(tc_set_option(c, 0, DBSV_ATTR_SSL_INIT, OPTVAL_NUMBER, nullptr, 7, &rc), TC_OK);
    EXPECT_EQ(rc, 21u);  // a number is no key file either
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("no SSLKeyFile specified"), std::string::npos) << log;
    EXPECT_EQ(g.calls, 0) << "the SSL attributes never reach the engine";

    // Does the set-up and the handshake in one step and fills rc. From here on the requests travel
    // encrypted on the same connection.
    ASSERT_EQ(tc_start_tls(c, keyfile.c_str(), nullptr, &rc), TC_OK) << c->err;
    EXPECT_EQ(tc_set_option(c, 0, DBSV_ATTR_SSL_INIT, OPTVAL_TEXT, keyfile.c_str(), 0, &rc), TC_OK);
    EXPECT_EQ(rc, 22u);
    EXPECT_EQ(tc_set_option(c, 0, DBSV_ATTR_SSL_START, OPTVAL_NONE, nullptr, 0, &rc), TC_OK);
    EXPECT_EQ(rc, 54u);
    // Calls go on through TLS.
    g.text = "through TLS";
    GetInfoArgs a = {3, 0x01000001};
    GetInfoResult r;
    call(1, xdr_GetInfoArgs, &a, xdr_GetInfoResult, &r);
    ASSERT_NE(r.value.text, nullptr);
    EXPECT_STREQ(r.value.text, "through TLS");
    release(xdr_GetInfoResult, &r);
}

TEST_F(ServerProcedures, FailedConnectJoinsTheErrorTexts)
{
    ConnectInfo info = {};
    char user[] = "scott";
    info.user = user;
    // The texts are joined with a newline: "first", a missing one and "third" give "first", two
    // newlines and "third". The first text decides whether there is a message at all.
    struct Case {
        uint32_t rc;
        std::vector<std::string> errors;
        const char *message;  // empty: no message
    } cases[] = {
        {0, {"unused"}, nullptr},  // success: no message, the errors stay unread
        {15, {"ORA-01017: invalid username/password", "second", "third"},
         "ORA-01017: invalid username/password\nsecond\nthird"},
        {15, {"first", "<none>", "third"}, "first\n\nthird"},  // a missing text counts as empty
        {15, {"<none>", "second"}, nullptr},                     // no first text: no message
        {15, {}, nullptr},
    };
    for (const Case &k : cases) {
        g.rc = k.rc;
        // Replaces the list, so texts left unread by the success case do not leak into the next
        // one.
        g.errors = k.errors;
        ConnectArgs a = {9, &info};
        ConnectResult r;
        call(6, xdr_ConnectArgs, &a, xdr_ConnectResult, &r);
        EXPECT_EQ(r.rc, k.rc);
        EXPECT_EQ(r.conn, 77u);
        if (k.message) {
            ASSERT_NE(r.message, nullptr);
            EXPECT_STREQ(r.message, k.message);
        } else {
            EXPECT_EQ(r.message, nullptr);
        }
        release(xdr_ConnectResult, &r);
    }
    // Without a ConnectInfo: 21, and the slot is not called.
    g.calls = 0;
    // The null pointer travels as an absent item, so the server sees that there is no ConnectInfo
    // and must answer without the engine.
    ConnectArgs none = {9, nullptr};
    ConnectResult r;
    call(6, xdr_ConnectArgs, &none, xdr_ConnectResult, &r);
    EXPECT_EQ(r.rc, 21u);
    EXPECT_EQ(g.calls, 0);
    release(xdr_ConnectResult, &r);
}

TEST_F(ServerProcedures, ErrorAnswerSendsTheFirstTenTexts)
{
    // Twelve are queued, and the texts 0 to 9 must arrive in order with the count lowered to 10. A
    // count left at 12 would promise entries that were not sent.
    for (int i = 0; i < 12; i++)
        g.errors.push_back("error " + std::to_string(i));
    uint32_t h = 5;
    GetErrorsResult r;
    call(3, xdr_Handle, &h, xdr_GetErrorsResult, &r);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.answer.native_error, 1017);
    ASSERT_EQ(r.answer.count, 10u);
    for (uint32_t i = 0; i < 10; i++)
        EXPECT_STREQ(r.answer.texts[i], ("error " + std::to_string(i)).c_str());
    release(xdr_GetErrorsResult, &r);
}

TEST_F(ServerProcedures, XaRecoverCapacityAndCount)
{
    // A request for less than 1 is raised to 1. The count is the slot's result held between 0 and
    // the capacity: 9 with room for 3 gives 3, and -3 gives 0. xa itself reaches the client
    // unchanged.
    struct Case {
        int32_t asked;
        int32_t xa;
        int32_t capacity;
        uint32_t count;
    } cases[] = {
        {0, 1, 1, 1}, {1, 0, 1, 0}, {-4, -3, 1, 0}, {3, 2, 3, 2}, {3, 9, 3, 3},  // never more than the capacity
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.asked);
        g.xa = k.xa;
        XaRecoverArgs a = {1, k.asked, 0, 0};
        XaRecoverResult r;
        call(63, xdr_XaRecoverArgs, &a, xdr_XaRecoverResult, &r);
        EXPECT_EQ(r.xa, k.xa);
        EXPECT_EQ(g.capacity, k.capacity);
        ASSERT_EQ(r.count, k.count);
        for (uint32_t i = 0; i < r.count; i++)
            EXPECT_EQ(r.xids[i].formatID, static_cast<int32_t>(100 + i));
        release(xdr_XaRecoverResult, &r);
    }
}

TEST_F(ServerProcedures, ParameterDatasetPassesToTheEngine)
{
    Dataset ds = {};
    ASSERT_EQ(Dataset_Init(&ds, 1), 0u);
    ds.ncols = 1;
    ds.cols[0].ctype = CT_LONG;
    ds.cols[0].elem_size = 4;
    // Makes room for two rows, of which the first alone gets a value. The second keeps its initial
    // indicator, which must arrive as IND_NULL.
    ASSERT_EQ(Dataset_AllocRows(&ds, 2), 0u);
    ds.nrows = 2;
    int32_t v = 42;
    memcpy(ds.cols[0].data, &v, 4);
    ds.cols[0].ind[0] = IND_VALUE;
    SetParamsArgs a = {8, &ds};
    uint32_t rc = 999;
    call(13, xdr_SetParamsArgs, &a, xdr_RetCode, &rc);
    EXPECT_EQ(rc, 0u);
    // Frees the client's dataset. The engine's was built by decoding the request, so the checks
    // below do not depend on this one.
    Dataset_Free(&ds);
    ASSERT_NE(g.kept, nullptr);
    // A second call on the connection: once it is answered, the first call's free step is over (calls on one
    // connection run one after another). The dataset is intact and the engine's.
    GetInfoArgs gi = {3, 0};
    GetInfoResult gr;
    call(1, xdr_GetInfoArgs, &gi, xdr_GetInfoResult, &gr);
    release(xdr_GetInfoResult, &gr);
    EXPECT_EQ(g.kept->nrows, 2u);
    ASSERT_EQ(g.kept->ncols, 1);
    int32_t got;
    memcpy(&got, g.kept->cols[0].data, 4);
    EXPECT_EQ(got, 42);
    EXPECT_EQ(g.kept->cols[0].ind[1], IND_NULL);
    // Two steps: Dataset_Free releases the contents, free the struct, which the decoder allocated
    // on its own.
    Dataset_Free(g.kept);
    free(g.kept);
}

TEST_F(ServerProcedures, CommandLineClientDecodesTheReply)
{
    g.text = "v1";
    // The program opens a second connection, which has to be accepted while this thread is reading
    // its output; on one thread the two would wait for each other.
    std::thread accept([this] { svc_getreq_xprt(listener); });
    std::string cmd = std::string(BRV_CLIENT_EXE) + " -k " + keyfile + " 127.0.0.1 " +
                      std::to_string(listener->xp_port) + " 1 u:3 u:0x01000001 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    size_t n;
    // Reads up to the end of the output before pclose, so the program cannot block on a full pipe
    // or be cut off while writing.
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    EXPECT_EQ(p ? pclose(p) : -1, 0);
    accept.join();
    // rc 0, kind 1, text "v1" (length 3 with its NUL, two characters and padding).
    EXPECT_EQ(out, "tls: TLSv1.3\naccept: 0 (SUCCESS)\nresult: 00000000 00000001 00000003 76310000\ncode: 0\n"
                   "decoded: GetInfo\n");
}

}  // namespace
}  // namespace brv
