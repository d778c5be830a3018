// Handle ownership in the dispatcher: a connection or cursor handle is usable only by the transport connection
// (or datagram sender) that got it, a foreign one is answered exactly as an unknown handle without reaching the
// engine, and an ended connection releases exactly its own handles, after its running call.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "brvnet/bsd/svc_tcp.h"
#include "dbsv/dbsv_code.h"
#include "dbsv/dbsv_owner.h"
#include "engine_recorder.h"
#include "fake_xprt.h"
#include "rpc/xdr_support.h"

namespace {

const std::string kZeros(256, '\0');

// ---- an engine that hands out handles and logs the calls on them ----

struct Event {
    uint32_t slot;
    uint32_t handle;
};
std::mutex g_events_lock;
std::vector<Event> g_events;
std::atomic<uint32_t> g_next{0};
std::atomic<bool> g_slow{false};
std::atomic<bool> g_slow_running{false};
brv::SvcOwner g_slow_owner; /* the owner whose end the slow execute waits for */

void note(uint32_t slot, uint32_t handle)
{
    std::lock_guard<std::mutex> hold(g_events_lock);
    g_events.push_back({slot, handle});
}

std::vector<Event> events()
{
    std::lock_guard<std::mutex> hold(g_events_lock);
    return g_events;
}

uint32_t env_open(EnvOpenArgs *, uint32_t *env)
{
    *env = 0xAAAA0001;
    note(DRV_SLOT_EnvOpen, *env);
    return 0;
}
uint32_t connect(uint32_t env, ConnectInfo *, uint32_t *conn)
{
    *conn = 0xBBBB0000 | (++g_next & 0xFFFF);
    note(DRV_SLOT_Connect, env);
    return 0;
}
uint32_t cursor_alloc(uint32_t conn, uint32_t *cursor)
{
    *cursor = 0xCCCC0000 | (++g_next & 0xFFFF);
    note(DRV_SLOT_CursorAlloc, conn);
    return 0;
}
uint32_t alloc_prepare(uint32_t conn, const char *, int32_t, int32_t, uint32_t *cursor)
{
    *cursor = 0xCCCC0000 | (++g_next & 0xFFFF);
    note(DRV_SLOT_AllocPrepare, conn);
    return 0;
}
#define LOGGING_SLOT(name)                                                                                   \
    uint32_t log_##name(uint32_t h)                                                                          \
    {                                                                                                        \
        note(DRV_SLOT_##name, h);                                                                            \
        return 0;                                                                                            \
    }
LOGGING_SLOT(Rollback)
LOGGING_SLOT(Disconnect)
LOGGING_SLOT(CursorFree)
LOGGING_SLOT(Commit)
#undef LOGGING_SLOT
std::atomic<uint32_t> g_env_close_rc{0};
uint32_t log_EnvClose(uint32_t h)
{
    note(DRV_SLOT_EnvClose, h);
    return g_env_close_rc.load();
}
uint32_t execute(uint32_t cursor)
{
    if (g_slow.load()) {
        /* held until the owner's end is waiting for this call (bounded, so a fault fails the test's order
         * check instead of hanging it) */
        g_slow_running.store(true);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!dbsv_owner_ending(&g_slow_owner) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
    }
    note(DRV_SLOT_Execute, cursor);
    return 0;
}

class DbsvOwnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        table = engine_recording_table();
        table.DRV_EnvOpen = env_open;
        table.DRV_Connect = connect;
        table.DRV_CursorAlloc = cursor_alloc;
        table.DRV_AllocPrepare = alloc_prepare;
        table.DRV_Rollback = log_Rollback;
        table.DRV_Disconnect = log_Disconnect;
        table.DRV_CursorFree = log_CursorFree;
        table.DRV_EnvClose = log_EnvClose;
        table.DRV_Commit = log_Commit;
        table.DRV_Execute = execute;
        saved = engine_descriptor;
        engine_descriptor = {ENGINE_VERSION, &table};
        g_recorded_calls.clear();
        g_events.clear();
        g_slow = false;
        g_env_close_rc = 0;
        a.xprt.xp_owner = brv::svc_owner_new();
        b.xprt.xp_owner = brv::svc_owner_new();
        handles_before = dbsv_owner_handle_count();
        owners_before = dbsv_owner_count();
    }
    void TearDown() override
    {
        end(a);
        end(b);
        EXPECT_EQ(dbsv_owner_handle_count(), handles_before);
        EXPECT_EQ(dbsv_owner_count(), owners_before);
        engine_descriptor = saved;
    }
    static void end(FakeXprt &x)
    {
        brv::SvcOwner id;
        brv::svc_owner_of(&x.xprt, &id);
        dbsv_owner_end(&id);
    }
    static uint32_t call(FakeXprt &x, uint32_t proc, const std::string &args)
    {
        x.args = args;
        x.call(proc);
        EXPECT_EQ(x.accept, SUCCESS);
        return x.results.size() >= 4 ? word_at(x.results, 0) : 0xFFFFFFFFu;
    }
    static uint32_t env_of(FakeXprt &x)
    {
        EXPECT_EQ(call(x, 4, kZeros), 0u);
        return word_at(x.results, 4);
    }
    static uint32_t connect_of(FakeXprt &x, uint32_t env)
    {
        EXPECT_EQ(call(x, 6, be(env) + be(1) + kZeros), 0u);
        return word_at(x.results, 4);
    }
    static uint32_t cursor_of(FakeXprt &x, uint32_t conn)
    {
        EXPECT_EQ(call(x, 8, be(conn)), 0u);
        return word_at(x.results, 4);
    }
    EngineTable table;
    EngineDescriptor saved;
    FakeXprt a, b;
    uint32_t handles_before = 0, owners_before = 0;
};

// The first argument field is the handle; procedure 2 names a text attribute, 6 carries a connect request.
std::string args_naming(uint32_t p, uint32_t h)
{
    return p == 2   ? be(h) + be(0x01000001) + be(0) + kZeros
           : p == 6 ? be(h) + be(1) + kZeros
                    : be(h) + kZeros;
}

// The reply of procedure p from an engine that answers 21 to everything, for a handle of no kind: what a
// handle that no table holds gets.
std::string unknown_handle_reply(uint32_t p)
{
    std::string args = args_naming(p, 77);
    EngineDescriptor saved = engine_descriptor;
    engine_descriptor = {ENGINE_VERSION, const_cast<EngineTable *>(dbsv_owner_refusal())};
    FakeXprt x;
    x.args = args;
    x.call(p);
    engine_descriptor = saved;
    return x.results;
}

TEST_F(DbsvOwnerTest, ForeignHandlesAreUnknownToEveryProcedure)
{
    uint32_t env = env_of(a);
    uint32_t conn = connect_of(a, env);
    uint32_t cursor = cursor_of(a, conn);
    for (uint32_t p = 1; p <= 66; p++) {
        if (p == 4 || p == 54)
            continue;
        for (uint32_t h : {conn, cursor}) {
            SCOPED_TRACE(testing::Message() << "procedure " << p << " handle " << std::hex << h);
            std::string args = args_naming(p, h);
            std::string want = unknown_handle_reply(p);
            g_recorded_calls.clear();
            g_events.clear();
            b.args = args;
            b.call(p);
            ASSERT_EQ(b.accept, SUCCESS);
            EXPECT_TRUE(g_recorded_calls.empty());
            EXPECT_TRUE(events().empty());
            EXPECT_EQ(b.results, want);
            ASSERT_GE(b.results.size(), 4u);
            bool xa = p >= 56 && p <= 65;
            EXPECT_EQ(word_at(b.results, 0),
                      xa ? static_cast<uint32_t>(ENG_XAER_INVAL) : uint32_t{RC_BAD_ARGUMENT});
        }
    }
    // A parameter dataset sent with a foreign cursor is freed with the refusal (LeakSanitizer checks it).
    g_recorded_calls.clear();
    EXPECT_EQ(call(b, 13, be(cursor) + be(1) + be(1) + be(1) + be(CT_LONG) + be(4) + be(0) + be(42)),
              uint32_t{RC_BAD_ARGUMENT});
    EXPECT_TRUE(g_recorded_calls.empty());
    // A's own calls on the same handles still reach the engine; B's refused disconnect and free took nothing.
    g_events.clear();
    EXPECT_EQ(call(a, 14, be(cursor)), 0u);
    EXPECT_EQ(call(a, 22, be(conn)), 0u);
    g_recorded_calls.clear();
    EXPECT_EQ(call(a, 20, be(cursor) + be(10)), 1000u + DRV_SLOT_Fetch);
    ASSERT_EQ(g_recorded_calls.size(), 1u);
    EXPECT_EQ(g_recorded_calls[0].args[0], cursor);
    std::vector<Event> got = events();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].slot, DRV_SLOT_Execute);
    EXPECT_EQ(got[0].handle, cursor);
    EXPECT_EQ(got[1].slot, DRV_SLOT_Commit);
    EXPECT_EQ(got[1].handle, conn);
}

TEST_F(DbsvOwnerTest, HandlesNoOneWasGivenAreUnknownAndOtherValuesPass)
{
    // A connection or cursor handle that no reply handed out is unknown to everyone.
    EXPECT_EQ(call(a, 14, be(0xCCCC0042)), uint32_t{RC_BAD_ARGUMENT});
    EXPECT_EQ(call(a, 7, be(0xBBBB0042)), uint32_t{RC_BAD_ARGUMENT});
    EXPECT_TRUE(events().empty());
    // Values of no handle kind are the engine's to judge.
    g_recorded_calls.clear();
    EXPECT_EQ(call(b, 14, be(77)), 0u);
    EXPECT_EQ(call(b, 3, be(77)), 1000u + DRV_SLOT_GetErrors);
    ASSERT_EQ(g_recorded_calls.size(), 1u);
}

// The environment is shared, but each owner closes only the references it opened: a close from an owner
// holding none is answered as an unknown handle and reaches no engine layer.
TEST_F(DbsvOwnerTest, EnvironmentClosesCountOnlyTheOwnersOwnReferences)
{
    uint32_t env = env_of(a);
    env_of(a); // A holds two references
    struct Case {
        FakeXprt *who;
        uint32_t engine_rc; // what the engine answers an admitted close
        uint32_t want;
        bool reaches_engine;
    };
    const Case cases[] = {
        {&b, 0, RC_BAD_ARGUMENT, false},  // B never opened one
        {&a, RC_SEQUENCE_ERROR, RC_SEQUENCE_ERROR, true}, // refused by the engine: A keeps both
        {&a, 0, 0, true},
        {&a, 0, 0, true},
        {&a, 0, RC_BAD_ARGUMENT, false},  // A's two references are closed
        {&b, 0, RC_BAD_ARGUMENT, false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(i);
        g_events.clear();
        g_env_close_rc = c.engine_rc;
        EXPECT_EQ(call(*c.who, 5, be(env)), c.want);
        EXPECT_EQ(events().size(), c.reaches_engine ? 1u : 0u);
    }
    // Nothing is left to close when A ends.
    g_events.clear();
    end(a);
    EXPECT_TRUE(events().empty());
}

TEST_F(DbsvOwnerTest, HandlesAreForgottenWhenFreedAndCursorsFollowTheirConnection)
{
    uint32_t env = env_of(a);
    uint32_t conn = connect_of(a, env);
    uint32_t cursor = cursor_of(a, conn);
    // A cursor made by alloc-prepare on A's connection is A's too.
    ASSERT_EQ(call(a, 46, be(conn) + kZeros), 0u);
    uint32_t prepared = word_at(a.results, 4);
    EXPECT_EQ(call(b, 14, be(prepared)), uint32_t{RC_BAD_ARGUMENT});
    EXPECT_EQ(call(a, 14, be(prepared)), 0u);
    // B cannot open a cursor on A's connection.
    EXPECT_EQ(call(b, 8, be(conn)), uint32_t{RC_BAD_ARGUMENT});
    EXPECT_EQ(dbsv_owner_handle_count(), handles_before + 3);

    EXPECT_EQ(call(a, 9, be(cursor)), 0u);
    EXPECT_EQ(call(a, 9, be(prepared)), 0u);
    EXPECT_EQ(call(a, 7, be(conn)), 0u);
    EXPECT_EQ(call(a, 5, be(env)), 0u);
    EXPECT_EQ(dbsv_owner_handle_count(), handles_before);
    // Freed handles are no one's: not even A's.
    EXPECT_EQ(call(a, 14, be(cursor)), uint32_t{RC_BAD_ARGUMENT});
    // Nothing is left to release: A's end calls no slot.
    g_events.clear();
    end(a);
    EXPECT_TRUE(events().empty());
}

TEST_F(DbsvOwnerTest, EndReleasesExactlyTheOwnersHandles)
{
    uint32_t env = env_of(a);
    env_of(a); // two references
    uint32_t c1 = connect_of(a, env), c2 = connect_of(a, env);
    uint32_t k1 = cursor_of(a, c1), k2 = cursor_of(a, c1), k3 = cursor_of(a, c2);
    uint32_t benv = env_of(b);
    uint32_t bc = connect_of(b, benv), bk = cursor_of(b, bc);
    // One of A's connections was disconnected with its cursor still allocated: the disconnect freed the cursor
    // first (through the engine), and neither is released again at the end.
    uint32_t c3 = connect_of(a, env);
    uint32_t k4 = cursor_of(a, c3);
    g_events.clear();
    EXPECT_EQ(call(a, 7, be(c3)), 0u);
    std::vector<Event> on_disconnect = events();
    ASSERT_EQ(on_disconnect.size(), 2u);
    EXPECT_EQ(on_disconnect[0].slot, DRV_SLOT_CursorFree);
    EXPECT_EQ(on_disconnect[0].handle, k4);
    EXPECT_EQ(on_disconnect[1].slot, DRV_SLOT_Disconnect);
    EXPECT_EQ(call(a, 9, be(k4)), uint32_t{RC_BAD_ARGUMENT}); // no one's handle now

    g_events.clear();
    end(a);
    std::vector<Event> got = events();
    auto index = [&](uint32_t slot, uint32_t h) {
        int found = -1;
        for (size_t i = 0; i < got.size(); i++)
            if (got[i].slot == slot && got[i].handle == h) {
                EXPECT_EQ(found, -1) << "slot " << slot << " called twice on " << std::hex << h;
                found = static_cast<int>(i);
            }
        EXPECT_NE(found, -1) << "slot " << slot << " not called on " << std::hex << h;
        return found;
    };
    // Each connection: rolled back, its cursors freed, then disconnected.
    for (auto [conn, cursors] :
         std::vector<std::pair<uint32_t, std::vector<uint32_t>>>{{c1, {k1, k2}}, {c2, {k3}}}) {
        int rb = index(DRV_SLOT_Rollback, conn), dc = index(DRV_SLOT_Disconnect, conn);
        EXPECT_LT(rb, dc);
        for (uint32_t k : cursors) {
            int fr = index(DRV_SLOT_CursorFree, k);
            EXPECT_LT(rb, fr);
            EXPECT_LT(fr, dc);
        }
    }
    EXPECT_EQ(
        std::count_if(got.begin(), got.end(), [](const Event &e) { return e.slot == DRV_SLOT_EnvClose; }), 2);
    EXPECT_EQ(got.size(), 2u + 2u + 3u + 2u); // rollbacks, disconnects, cursor frees, environment closes
    for (const Event &e : got)
        EXPECT_TRUE(e.handle != bc && e.handle != bk) << std::hex << e.handle;

    // A's handles are gone for everyone; B's session is untouched.
    EXPECT_EQ(call(a, 14, be(k1)), uint32_t{RC_BAD_ARGUMENT});
    g_events.clear();
    EXPECT_EQ(call(b, 14, be(bk)), 0u);
    EXPECT_EQ(call(b, 22, be(bc)), 0u);
    EXPECT_EQ(events().size(), 2u);
}

TEST_F(DbsvOwnerTest, EndWaitsForTheOwnersRunningCall)
{
    uint32_t env = env_of(a);
    uint32_t conn = connect_of(a, env);
    uint32_t cursor = cursor_of(a, conn);
    g_events.clear();
    brv::svc_owner_of(&a.xprt, &g_slow_owner);
    g_slow = true;
    g_slow_running = false;
    std::thread running([&] { call(a, 14, be(cursor)); });
    while (!g_slow_running.load())
        std::this_thread::yield();
    end(a);
    running.join();
    std::vector<Event> got = events();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].slot, DRV_SLOT_Execute); // the running call ended before anything was released
    EXPECT_EQ(got[1].slot, DRV_SLOT_Rollback);
    EXPECT_EQ(got[2].slot, DRV_SLOT_CursorFree);
    EXPECT_EQ(got[3].slot, DRV_SLOT_Disconnect);
    EXPECT_EQ(got[4].slot, DRV_SLOT_EnvClose);
}

void set_sender(FakeXprt &x, uint16_t port)
{
    x.xprt.xp_owner = 0;
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    memcpy(x.xprt.xp_raddr, &sin, sizeof sin);
    x.xprt.xp_addrlen = sizeof sin;
}

TEST_F(DbsvOwnerTest, DatagramSendersOwnByAddressAndPort)
{
    FakeXprt u1, u2, same;
    set_sender(u1, 40001);
    set_sender(u2, 40002);
    set_sender(same, 40001);
    uint32_t env = env_of(u1);
    uint32_t conn = connect_of(u1, env);
    uint32_t cursor = cursor_of(u1, conn);
    EXPECT_EQ(call(u2, 14, be(cursor)), uint32_t{RC_BAD_ARGUMENT});
    EXPECT_EQ(call(u2, 7, be(conn)), uint32_t{RC_BAD_ARGUMENT});
    // Any datagram from the same address and port is the same owner.
    EXPECT_EQ(call(same, 14, be(cursor)), 0u);
    EXPECT_EQ(call(same, 9, be(cursor)), 0u);
    EXPECT_EQ(call(same, 7, be(conn)), 0u);
    EXPECT_EQ(call(same, 5, be(env)), 0u);
}

// ---- over a real connection transport ----

bool read_reply(int fd, std::string *body)
{
    char h[4];
    if (recv(fd, h, 4, MSG_WAITALL) != 4)
        return false;
    uint32_t len = word_at(std::string(h, 4), 0) & 0x7FFFFFFFu;
    body->assign(len, '\0');
    return recv(fd, body->data(), len, MSG_WAITALL) == static_cast<ssize_t>(len);
}

TEST_F(DbsvOwnerTest, AConnectionThatDiesReleasesWhatItGot)
{
    ASSERT_TRUE(brv::svc_register(nullptr, DBSV_PROG, DBSV_VERS, dbsv_prog_2, 0));
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    struct timeval guard = {30, 0};
    setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    brv::SVCXPRT *x = brv::svcfd_create(sv[1], 0, 0);
    ASSERT_NE(x, nullptr);
    brv::xprt_register(x);

    // Environment open, connect and cursor alloc, each served and answered.
    std::string reply;
    std::string call = call_record(1, 4, kZeros.substr(0, 8), DBSV_PROG, DBSV_VERS);
    ASSERT_EQ(send(sv[0], call.data(), call.size(), 0), static_cast<ssize_t>(call.size()));
    brv::svc_getreq_xprt(x);
    ASSERT_TRUE(read_reply(sv[0], &reply));
    uint32_t env = word_at(reply, 28);
    call = call_record(2, 6, be(env) + be(1) + kZeros, DBSV_PROG, DBSV_VERS);
    ASSERT_EQ(send(sv[0], call.data(), call.size(), 0), static_cast<ssize_t>(call.size()));
    brv::svc_getreq_xprt(x);
    ASSERT_TRUE(read_reply(sv[0], &reply));
    ASSERT_EQ(word_at(reply, 24), 0u);
    uint32_t conn = word_at(reply, 28);
    call = call_record(3, 8, be(conn), DBSV_PROG, DBSV_VERS);
    ASSERT_EQ(send(sv[0], call.data(), call.size(), 0), static_cast<ssize_t>(call.size()));
    brv::svc_getreq_xprt(x);
    ASSERT_TRUE(read_reply(sv[0], &reply));
    uint32_t cursor = word_at(reply, 28);
    ASSERT_EQ(cursor >> 16, 0xCCCCu);

    // The client goes away: the connection dies and releases its connection, cursor and environment.
    g_events.clear();
    close(sv[0]);
    EXPECT_EQ(brv::svc_getreq_xprt(x), brv::XPRT_DIED);
    std::vector<Event> got = events();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].slot, DRV_SLOT_Rollback);
    EXPECT_EQ(got[0].handle, conn);
    EXPECT_EQ(got[1].slot, DRV_SLOT_CursorFree);
    EXPECT_EQ(got[1].handle, cursor);
    EXPECT_EQ(got[2].slot, DRV_SLOT_Disconnect);
    EXPECT_EQ(got[3].slot, DRV_SLOT_EnvClose);
    EXPECT_EQ(got[3].handle, env);
    brv::svc_unregister(DBSV_PROG, DBSV_VERS);
}

} // namespace
