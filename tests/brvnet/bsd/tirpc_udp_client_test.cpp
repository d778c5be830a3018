// libtirpc's UDP client calls the test server (--udp) and must read our datagram replies, with and without
// Unix credentials. (Test code only: it includes libtirpc's client interface, and none of our runtime's headers.)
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

namespace {

bool_t no_data(XDR *, void *) { return TRUE; }

TEST(TirpcUdpClient, ErrorsAndCredentials)
{
    ServerProcess server;
    std::string why;
    ASSERT_TRUE(server.start({"--udp"}, &why)) << why;
    struct {
        u_long prog, vers, proc;
        bool unix_cred;
        enum clnt_stat want;
    } cases[] = {
        {300272, 2, 0, false, RPC_PROCUNAVAIL},      {300272, 2, 0, true, RPC_PROCUNAVAIL},
        {300272, 2, 1, true, RPC_CANTDECODEARGS},    {300272, 1, 1, false, RPC_PROGVERSMISMATCH},
        {300273, 2, 1, true, RPC_PROGUNAVAIL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.prog) + "/" + std::to_string(c.vers) + (c.unix_cred ? " unix" : " none"));
        struct sockaddr_in sin;
        memset(&sin, 0, sizeof sin);
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin.sin_port = htons(static_cast<uint16_t>(server.port));
        int sock = -1;  // let the library open the socket
        struct timeval retry = {1, 0};
        CLIENT *cl = clntudp_create(&sin, c.prog, c.vers, retry, &sock);
        ASSERT_NE(cl, nullptr) << clnt_spcreateerror("clntudp_create");
        if (c.unix_cred) {
            auth_destroy(cl->cl_auth);
            cl->cl_auth = authunix_create(const_cast<char *>("client.test"), 1000, 100, 0, nullptr);
        }
        struct timeval tv = {10, 0};
        enum clnt_stat st = clnt_call(cl, c.proc, reinterpret_cast<xdrproc_t>(no_data), nullptr,
                                      reinterpret_cast<xdrproc_t>(no_data), nullptr, tv);
        EXPECT_EQ(st, c.want);
        if (st == RPC_PROGVERSMISMATCH) {
            struct rpc_err err;
            clnt_geterr(cl, &err);
            EXPECT_EQ(err.re_vers.low, 2u);
            EXPECT_EQ(err.re_vers.high, 2u);
        }
        auth_destroy(cl->cl_auth);  // the client does not free its credentials
        clnt_destroy(cl);
    }
    EXPECT_TRUE(server.alive());
}

}  // namespace
