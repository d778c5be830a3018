// The dispatcher behind a real TCP connection transport over a socket pair: a call whose arguments do not
// decode is answered GARBAGE_ARGS, and the next call on the same connection is served normally.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

#include "brvnet/bsd/svc_tcp.h"
#include "dbsv/dbsv_code.h"
#include "dbsv/dbsv_prog.h"
#include "engine_recorder.h"
#include "rpc/xdr_prim.h"
#include "rpc/xdr_support.h"

namespace {

bool read_reply(int fd, std::string *body)
{
    char h[4];
    if (recv(fd, h, 4, MSG_WAITALL) != 4)
        return false;
    uint32_t len = word_at(std::string(h, 4), 0) & 0x7FFFFFFFu;
    body->assign(len, '\0');
    return recv(fd, body->data(), len, MSG_WAITALL) == static_cast<ssize_t>(len);
}

TEST(DbsvStream, ConnectionStaysUsableAfterGarbageArgs)
{
    EngineTable table = engine_recording_table();
    EngineDescriptor saved = engine_descriptor;
    engine_descriptor = {ENGINE_VERSION, &table};
    g_recorded_calls.clear();
    ASSERT_TRUE(brv::svc_register(nullptr, DBSV_PROG, DBSV_VERS, dbsv_prog_2, 0));

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    struct timeval guard = {30, 0};
    setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    brv::SVCXPRT *x = brv::svcfd_create(sv[1], 0, 0);
    ASSERT_NE(x, nullptr);

    // A parameter dataset cut short inside its first value, then a call of procedure 5 with a handle.
    std::string bad = be(9) + be(1) + be(1) + be(1) + be(CT_LONGCHAR) + be(16) + be(0) + be(100) + "ab";
    std::string both = call_record(1, 13, bad, DBSV_PROG, DBSV_VERS) + call_record(2, 5, be(33), DBSV_PROG, DBSV_VERS);
    ASSERT_EQ(send(sv[0], both.data(), both.size(), 0), static_cast<ssize_t>(both.size()));
    brv::xprt_register(x);
    brv::svc_getreq_xprt(x);

    std::string r1, r2;
    ASSERT_TRUE(read_reply(sv[0], &r1));
    EXPECT_EQ(word_at(r1, 0), 1u);
    EXPECT_EQ(word_at(r1, 20), static_cast<uint32_t>(GARBAGE_ARGS));
    ASSERT_TRUE(read_reply(sv[0], &r2));
    EXPECT_EQ(word_at(r2, 0), 2u);
    EXPECT_EQ(word_at(r2, 20), static_cast<uint32_t>(SUCCESS));
    EXPECT_EQ(word_at(r2, 24), 1004u);
    ASSERT_EQ(g_recorded_calls.size(), 1u);
    EXPECT_EQ(g_recorded_calls[0].slot, DRV_SLOT_EnvClose);
    EXPECT_EQ(g_recorded_calls[0].args[0], 33u);

    brv::xprt_unregister(x);
    x->xp_ops->xp_destroy(x);
    close(sv[0]);
    brv::svc_unregister(DBSV_PROG, DBSV_VERS);
    engine_descriptor = saved;
}

/* The memory that calls still arriving hold across the agent is bounded: a call whose arguments would take
 * more than the record budget ends its connection, unanswered and logged; the same call with the budget
 * unset is served, and what decodes hold goes back to 0 either way. */
TEST(DbsvStream, ACallPastTheRecordBudgetEndsItsConnection)
{
    EngineTable table = engine_recording_table();
    EngineDescriptor saved = engine_descriptor;
    engine_descriptor = {ENGINE_VERSION, &table};
    ASSERT_TRUE(brv::svc_register(nullptr, DBSV_PROG, DBSV_VERS, dbsv_prog_2, 0));
    const std::string text(300000, 'q');
    const std::string prepare = be(77) + be(static_cast<uint32_t>(text.size())) + text;
    struct Case {
        uint64_t budget;
        bool served;
    };
    for (const Case &c : {Case{0, true}, Case{1u << 20, true}, Case{100000, false}}) {
        SCOPED_TRACE(c.budget);
        xdrmsg_set_record_budget(c.budget);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        struct timeval guard = {30, 0};
        setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        brv::SVCXPRT *x = brv::svcfd_create(sv[1], 0, 0);
        ASSERT_NE(x, nullptr);
        brv::xprt_register(x);
        std::string call = call_record(1, 12, prepare, DBSV_PROG, DBSV_VERS);
        ssize_t sent = 0;
        std::thread sender([&] { sent = send(sv[0], call.data(), call.size(), MSG_NOSIGNAL); });
        g_recorded_calls.clear();
        brv::XprtStat st = brv::svc_getreq_xprt(x);
        sender.join();
        EXPECT_EQ(xdrmsg_record_held(), 0u);
        std::string reply;
        if (c.served) {
            EXPECT_EQ(sent, ssize_t(call.size()));
            EXPECT_EQ(st, brv::XPRT_IDLE);
            ASSERT_TRUE(read_reply(sv[0], &reply));
            EXPECT_EQ(g_recorded_calls.size(), 1u);
            brv::xprt_unregister(x);
            x->xp_ops->xp_destroy(x);
        } else {
            EXPECT_EQ(st, brv::XPRT_DIED); // destroyed with its connection
            EXPECT_FALSE(read_reply(sv[0], &reply));
            EXPECT_TRUE(g_recorded_calls.empty());
        }
        close(sv[0]);
    }
    xdrmsg_set_record_budget(0);
    brv::svc_unregister(DBSV_PROG, DBSV_VERS);
    engine_descriptor = saved;
}

} // namespace
