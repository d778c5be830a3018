/* The test client against the real agent started by the broker program with UDP, TCP and SPX listeners: the
 * same short session over each transport (the library and the command-line client), TLS refused at once off
 * TCP, and with DataEncryption on the scrambled streams (TCP, SPX) beside UDP in clear. */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "records/engine.h"
#include "rpc/xdr_msg.h"
#include "rpc/xdr_msgproc.h"
#include "records/xdr_types.h"
#include "testclient/testclient.h"

namespace e2e {
namespace {

const char *const kKindNames[] = {"tcp", "udp", "spx"};

/* The broker program with the agent; the ports by transport name from its lines. The client library finds
 * the SPX socket files through TMPDIR, so the test process points it at the agent's directory meanwhile. */
class AgentTransports {
public:
    bool start(const std::string &list, const std::string &settings)
    {
        Env env = {{"TMPDIR", dir.path}};
        if (!settings.empty()) {
            dir.write("brv.ini", settings);
            env.push_back({"BRVCONFIG", dir.file("brv.ini")});
        }
        const char *was = getenv("TMPDIR");
        had_tmpdir = was != nullptr;
        if (was)
            old_tmpdir = was;
        setenv("TMPDIR", dir.path.c_str(), 1);
        size_t items = 1 + static_cast<size_t>(std::count(list.begin(), list.end(), ','));
        if (!broker.start({BRV_BROKER_EXE, "-t", list, BRV_AGENT_EXE}, env) || !broker.read_lines(1 + items))
            return false;
        std::vector<std::string> lines = broker.lines();
        for (size_t i = 1; i < lines.size(); i++) {
            std::istringstream in(lines[i]);
            std::string name;
            uint32_t port = 0;
            if (in >> name >> port)
                ports[name] = static_cast<uint16_t>(port);
        }
        return ports.size() == items;
    }
    ~AgentTransports()
    {
        if (broker.pid > 0) {
            kill(broker.pid, SIGINT);
            EXPECT_EQ(broker.finish(), 0) << broker.err;
        }
        if (had_tmpdir)
            setenv("TMPDIR", old_tmpdir.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    TcConn *open(uint32_t kind, uint32_t scramble)
    {
        char err[256] = "";
        TcConn *c = tc_open_kind(kind, "127.0.0.1", ports[kKindNames[kind]], scramble, err, sizeof err);
        EXPECT_NE(c, nullptr) << kKindNames[kind] << ": " << err;
        return c;
    }

    TempDir dir;
    Process broker;
    std::map<std::string, uint16_t> ports;
    bool had_tmpdir = false;
    std::string old_tmpdir;
};

/* Procedures 0 and 54 are not served; EnvOpen and EnvClose reach the engine's driver: the open answers the
 * environment handle, the close of that handle succeeds. */
void session(TcConn *c)
{
    EXPECT_EQ(tc_call(c, 0, nullptr, nullptr, nullptr, nullptr), TC_EACCEPT) << c->err;
    EXPECT_EQ(c->accept_stat, 3);  // PROC_UNAVAIL
    EnvOpenArgs args = {nullptr, nullptr};
    HandleResult env = {999, 999};
    ASSERT_EQ(tc_call(c, 4, reinterpret_cast<xdrproc_t>(xdr_EnvOpenArgs), &args,
                      reinterpret_cast<xdrproc_t>(xdr_HandleResult), &env),
              TC_OK)
        << c->err;
    EXPECT_EQ(c->accept_stat, 0);
    EXPECT_EQ(env.rc, RC_OK);
    EXPECT_EQ(env.handle >> 16, 0xAAAAu);
    uint32_t handle = env.handle, rc = 999;
    ASSERT_EQ(tc_call(c, 5, reinterpret_cast<xdrproc_t>(xdr_Handle), &handle,
                      reinterpret_cast<xdrproc_t>(xdr_RetCode), &rc),
              TC_OK)
        << c->err;
    EXPECT_EQ(rc, RC_OK);
    EXPECT_EQ(tc_call(c, 54, nullptr, nullptr, nullptr, nullptr), TC_EACCEPT) << c->err;
    EXPECT_EQ(c->accept_stat, 3);
    // The same transaction runs again on the connection: nothing of the calls before is left over.
    env = {999, 999};
    EXPECT_EQ(tc_call(c, 4, reinterpret_cast<xdrproc_t>(xdr_EnvOpenArgs), &args,
                      reinterpret_cast<xdrproc_t>(xdr_HandleResult), &env),
              TC_OK)
        << c->err;
    EXPECT_EQ(env.rc, RC_OK);
    handle = env.handle;
    EXPECT_EQ(tc_call(c, 5, reinterpret_cast<xdrproc_t>(xdr_Handle), &handle,
                      reinterpret_cast<xdrproc_t>(xdr_RetCode), &rc),
              TC_OK)
        << c->err;
    EXPECT_EQ(rc, RC_OK);
}

TEST(ClientTransports, OneSessionOverEachTransportInEitherListOrder)
{
    for (const char *list : {"udp,tcp,spx", "spx,udp,tcp"}) {
        SCOPED_TRACE(list);
        AgentTransports agent;
        ASSERT_TRUE(agent.start(list, "")) << agent.broker.out << agent.broker.err;
        for (uint32_t kind : {TC_KIND_TCP, TC_KIND_UDP, TC_KIND_SPX}) {
            SCOPED_TRACE(kKindNames[kind]);
            TcConn *c = agent.open(kind, 0);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->kind, kind);
            session(c);
            tc_close(c);
        }
    }
}

TEST(ClientTransports, TlsIsRefusedOffTcpWithoutSendingAnything)
{
    AgentTransports agent;
    ASSERT_TRUE(agent.start("udp,tcp,spx", "")) << agent.broker.out << agent.broker.err;
    for (uint32_t kind : {TC_KIND_UDP, TC_KIND_SPX}) {
        SCOPED_TRACE(kKindNames[kind]);
        TcConn *c = agent.open(kind, 0);
        ASSERT_NE(c, nullptr);
        uint32_t rc = 999;
        uint32_t xid = c->xid;
        EXPECT_EQ(tc_start_tls(c, agent.dir.file("none.pem").c_str(), nullptr, &rc), TC_ETLS);
        EXPECT_EQ(tc_tls_handshake(c, nullptr), TC_ETLS);
        EXPECT_EQ(c->ssl, nullptr);
        EXPECT_EQ(c->xid, xid);  // no request went out
        EXPECT_EQ(c->closed, 0u);
        session(c);  // and the connection serves as before
        tc_close(c);
    }
}

TEST(ClientTransports, ScrambledStreamsBesideClearDatagrams)
{
    AgentTransports agent;
    ASSERT_TRUE(agent.start("spx,tcp,udp", "[Communications]\nDataEncryption=Yes\n"))
        << agent.broker.out << agent.broker.err;
    for (uint32_t kind : {TC_KIND_SPX, TC_KIND_TCP, TC_KIND_UDP}) {
        SCOPED_TRACE(kKindNames[kind]);
        TcConn *c = agent.open(kind, kind == TC_KIND_UDP ? 0 : 1);
        ASSERT_NE(c, nullptr);
        session(c);
        tc_close(c);
    }
    // A client sending in clear reads the scrambled replies all the same: each fragment says how it is coded.
    TcConn *plain = agent.open(TC_KIND_SPX, 0);
    ASSERT_NE(plain, nullptr);
    session(plain);
    tc_close(plain);
}

struct ProcCoders {
    uint32_t proc;
    const char *name;
    xdrproc_t args;
    size_t args_size;
    xdrproc_t res;
    size_t res_size;
};

#define E2E_PROC(proc, name, argt, argc, rest, resc)                                                         \
    {proc, #name, reinterpret_cast<xdrproc_t>(argc), sizeof(argt), reinterpret_cast<xdrproc_t>(resc), sizeof(rest)},
const ProcCoders kProcs[] = {XDRMSG_PROCEDURES(E2E_PROC)};
#undef E2E_PROC

/* Every procedure of the program, with empty arguments, over UDP and SPX: each is answered and its reply decodes
 * with its result coder (over UDP each reply fits one datagram). */
TEST(ClientTransports, EveryProcedureIsAnsweredOverUdpAndSpx)
{
    AgentTransports agent;
    ASSERT_TRUE(agent.start("udp,spx", "")) << agent.broker.out << agent.broker.err;
    char empty[] = "";
    for (uint32_t kind : {TC_KIND_UDP, TC_KIND_SPX}) {
        SCOPED_TRACE(kKindNames[kind]);
        TcConn *c = agent.open(kind, 0);
        ASSERT_NE(c, nullptr);
        for (const ProcCoders &p : kProcs) {
            SCOPED_TRACE(p.name);
            std::vector<max_align_t> args(p.args_size / sizeof(max_align_t) + 1),
                res(p.res_size / sizeof(max_align_t) + 1);
            memset(args.data(), 0, args.size() * sizeof(max_align_t));
            memset(res.data(), 0, res.size() * sizeof(max_align_t));
            if (p.proc == 11 || p.proc == 12 || p.proc == 18)
                reinterpret_cast<HandleTextArgs *>(args.data())->text = empty;  // a plain string is never missing
            EXPECT_EQ(tc_call(c, p.proc, p.args, args.data(), p.res, res.data()), TC_OK) << c->err;
            tc_free_result(p.res, res.data());
        }
        tc_close(c);
    }
}

/* brvclient over each transport: EnvOpen with two missing texts, and procedure 54. */
TEST(ClientTransports, CommandLineClientOverEachTransport)
{
    AgentTransports agent;
    ASSERT_TRUE(agent.start("udp,tcp,spx", "")) << agent.broker.out << agent.broker.err;
    std::string at = "127.0.0.1";
    const std::string opened = "accept: 0 (SUCCESS)\nresult: 00000000 aaaa0000\ncode: 0\ndecoded: EnvOpen\n";
    struct Case {
        const char *name;
        std::vector<std::string> where;
    } cases[] = {
        {"tcp", {at, std::to_string(agent.ports["tcp"])}},
        {"udp", {"-u", at, std::to_string(agent.ports["udp"])}},
        {"spx", {"-x", std::to_string(agent.ports["spx"])}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        for (const auto &[proc, want] : std::vector<std::pair<std::vector<std::string>, std::string>>{
                 {{"4", "z", "z"}, opened}, {{"54"}, "accept: 3 (PROC_UNAVAIL)\n"}}) {
            std::vector<std::string> argv = {BRV_CLIENT_EXE, "-w", "20000"};
            argv.insert(argv.end(), k.where.begin(), k.where.end());
            argv.insert(argv.end(), proc.begin(), proc.end());
            Process p;
            ASSERT_TRUE(p.start(argv, {{"TMPDIR", agent.dir.path}}));
            EXPECT_EQ(p.finish(), 0) << p.err;
            EXPECT_EQ(p.out, want);
        }
    }
    // TLS is for TCP only, and SPX takes no host and port.
    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"-K", "-x", std::to_string(agent.ports["spx"]), "4"},
          {"-K", "-u", at, std::to_string(agent.ports["udp"]), "4"}, {"-x", "0x10000", "4"}}) {
        std::vector<std::string> argv = {BRV_CLIENT_EXE};
        argv.insert(argv.end(), bad.begin(), bad.end());
        Process p;
        ASSERT_TRUE(p.start(argv, {{"TMPDIR", agent.dir.path}}));
        EXPECT_EQ(p.finish(), 1) << bad[0] << " " << bad[1];
        EXPECT_EQ(p.out, "");
    }
    // No agent at an SPX socket number: a failed call, status 2.
    Process none;
    ASSERT_TRUE(none.start({BRV_CLIENT_EXE, "-x", "0xfffe", "0"}, {{"TMPDIR", agent.dir.path}}));
    EXPECT_EQ(none.finish(), 2);
    EXPECT_NE(none.err.find("connect to SPX socket fffe"), std::string::npos) << none.err;
}

}  // namespace
}  // namespace e2e
