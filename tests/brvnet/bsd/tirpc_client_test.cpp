// Clients built on libtirpc's client side call the test server over TCP and must read our replies.
// (Test code only: it includes libtirpc's client interface, and none of our runtime's headers.)
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <rpc/types.h>
#include <rpc/xdr.h>
#include <rpc/auth.h>
#include <rpc/auth_unix.h>
#include <rpc/clnt.h>
#include <rpc/clnt_soc.h>

#include "server_process.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Each test starts its own server process and calls it over loopback TCP through libtirpc,
// checking the status and result that the library reads back. The program and version are fixed
// when a connection is made, but a wrong one shows only in the status of a later call. Status-only
// checks use no_data, which encodes and decodes nothing, while the others send and read one u32.
// Tests destroy their client handles themselves, and the last one runs one handle per thread
// against the same server.
bool_t no_data(XDR *, void *) { return TRUE; }

class TirpcClientTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests use server.port without
    // checking it.
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(server.start({}, &why)) << why;
    }
    CLIENT *connect(u_long prog, u_long vers)
    {
        struct sockaddr_in sin;
        memset(&sin, 0, sizeof sin);
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // With a nonzero port the library connects straight to it and does not ask a port mapper.
        sin.sin_port = htons(static_cast<uint16_t>(server.port));
        int sock = -1;  // let the library open the socket
        CLIENT *c = clnttcp_create(&sin, prog, vers, &sock, 0, 0);
        // This check is not fatal, so a null handle still goes back and callers must test for it.
        EXPECT_NE(c, nullptr) << clnt_spcreateerror("clnttcp_create");
        return c;
    }
    enum clnt_stat call(CLIENT *c, u_long proc, struct rpc_err *err)
    {
        struct timeval tv = {10, 0};
        enum clnt_stat st = clnt_call(c, proc, reinterpret_cast<xdrproc_t>(no_data), nullptr,
                                      reinterpret_cast<xdrproc_t>(no_data), nullptr, tv);
        // The error belongs to the handle's latest call, so it is read before another call can
        // replace it.
        clnt_geterr(c, err);
        return st;
    }
    // A call with one u32 argument and one u32 result (a handle in, a result code out).
    enum clnt_stat call_u32(CLIENT *c, u_long proc, uint32_t arg, uint32_t *res)
    {
        struct timeval tv = {10, 0};
        return clnt_call(c, proc, reinterpret_cast<xdrproc_t>(xdr_uint32_t), reinterpret_cast<char *>(&arg),
                         reinterpret_cast<xdrproc_t>(xdr_uint32_t), reinterpret_cast<char *>(res), tv);
    }
    ServerProcess server;
};

TEST_F(TirpcClientTest, ProcedureProgramAndVersionErrors)
{
    struct {
        u_long prog, vers, proc;
        enum clnt_stat want;
    } cases[] = {
        {300272, 2, 0, RPC_PROCUNAVAIL},   {300272, 2, 1, RPC_CANTDECODEARGS},     {300272, 2, 54, RPC_PROCUNAVAIL},
        {300272, 2, 67, RPC_PROCUNAVAIL},  {300272, 1, 1, RPC_PROGVERSMISMATCH}, {300272, 3, 1, RPC_PROGVERSMISMATCH},
        {300273, 2, 1, RPC_PROGUNAVAIL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.prog) + "/" + std::to_string(c.vers) + "/" + std::to_string(c.proc));
        CLIENT *cl = connect(c.prog, c.vers);
        ASSERT_NE(cl, nullptr);
        struct rpc_err err;
        EXPECT_EQ(call(cl, c.proc, &err), c.want);
        // The version range is filled in only for this status; low and high both 2 mean that
        // version 2 alone is served.
        if (c.want == RPC_PROGVERSMISMATCH) {
            EXPECT_EQ(err.re_vers.low, 2u);
            EXPECT_EQ(err.re_vers.high, 2u);
        }
        clnt_destroy(cl);
    }
}

TEST_F(TirpcClientTest, SeveralCallsOnOneConnectionWithUnixCredentials)
{
    CLIENT *cl = connect(300272, 2);
    ASSERT_NE(cl, nullptr);
    // The test server has no engine: every served procedure answers "Driver not capable" (43).
    uint32_t rc = 0;
    EXPECT_EQ(call_u32(cl, 5, 1, &rc), RPC_SUCCESS);
    EXPECT_EQ(rc, 43u);
    cl->cl_auth = authunix_create(const_cast<char *>("client.test"), 1000, 100, 0, nullptr);
    ASSERT_NE(cl->cl_auth, nullptr);
    for (int i = 0; i < 3; i++) {
        // Cleared each time so that a 43 left from the call before cannot pass for a new result.
        rc = 0;
        EXPECT_EQ(call_u32(cl, 7, 2, &rc), RPC_SUCCESS);
        EXPECT_EQ(rc, 43u);
    }
    // The handle still points at the destroyed credentials, so it needs new ones before the next
    // call.
    auth_destroy(cl->cl_auth);
    cl->cl_auth = authnone_create();
    struct rpc_err err;
    EXPECT_EQ(call(cl, 54, &err), RPC_PROCUNAVAIL);
    clnt_destroy(cl);
}

TEST_F(TirpcClientTest, ManyConnectionsAtOnce)
{
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; t++) {
        clients.emplace_back([&] {
            CLIENT *cl = connect(300272, 2);
            // A thread that cannot connect adds none of its 50 answers, so the total below falls
            // short of 400.
            if (!cl)
                return;
            const u_long procs[] = {5, 7, 9, 14, 21, 22, 23, 25};  // a handle in, a result code out
            for (int i = 0; i < 50; i++) {
                uint32_t rc = 0;
                if (call_u32(cl, procs[i % 8], static_cast<uint32_t>(i), &rc) == RPC_SUCCESS && rc == 43)
                    answered++;
            }
            clnt_destroy(cl);
        });
    }
    for (auto &t : clients)
        t.join();
    EXPECT_EQ(answered.load(), 8 * 50);
    EXPECT_TRUE(server.alive());
}

}  // namespace
