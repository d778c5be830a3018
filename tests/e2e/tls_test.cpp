// TLS against the real agent started by the broker program: the key file in the configured key directory,
// the option exchange and handshake with the test client (library and command line), calls through TLS, the
// refusals, the context that one client's set-up makes for every later connection, and every procedure of the
// program answered through TLS.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "rpc/xdr_msgproc.h"
#include "testclient/testclient.h"

namespace e2e {
namespace {

class AgentTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        keyfile = dir.file("agent.pem");
        ASSERT_TRUE(tc_write_key_file(keyfile.c_str(), 1));
        uint32_t low = 44000 + static_cast<uint32_t>(getpid() % 1000) * 20;
        dir.write("brv.ini", "[protocol tcp]\nPortLow=" + std::to_string(low) + "\nPortHigh=" +
                                 std::to_string(low + 19) + "\n[Communications]\nSSLKeyDirectory=" + dir.path + "\n");
        Env env = {{"TMPDIR", dir.path}, {"BRVCONFIG", dir.file("brv.ini")}};
        std::vector<std::string> argv = {BRV_BROKER_EXE, "-t", "tcp", BRV_AGENT_EXE, "+loglevel", "7", "+logfile",
                                         dir.file("agent.log")};
        ASSERT_TRUE(broker.start(argv, env));
        ASSERT_TRUE(broker.read_lines(2)) << broker.out << slurp(dir.file("agent.log"));
        std::smatch m;
        std::string first = broker.lines()[0];
        ASSERT_TRUE(std::regex_match(first, m, std::regex("0x[0-9a-f]+,([0-9]+)"))) << first;
        port = static_cast<uint16_t>(std::stoul(m[1]));
    }
    void TearDown() override
    {
        for (TcConn *c : conns)
            tc_close(c);
        if (broker.pid > 0) {
            kill(broker.pid, SIGINT);
            EXPECT_EQ(broker.finish(), 0) << broker.err;
        }
    }
    TcConn *open()
    {
        char err[256];
        TcConn *c = tc_open("127.0.0.1", port, 0, err, sizeof err);
        EXPECT_NE(c, nullptr) << err;
        if (c)
            conns.push_back(c);
        return c;
    }
    uint32_t option(TcConn *c, uint32_t attr, int16_t kind, const char *text)
    {
        uint32_t rc = 999;
        EXPECT_EQ(tc_set_option(c, 0, attr, kind, text, 0, &rc), TC_OK) << c->err;
        return rc;
    }
    std::string client(const std::string &args)
    {
        std::string cmd = std::string(BRV_CLIENT_EXE) + " " + args + " 2>&1";
        FILE *p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[256];
        size_t n;
        while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        if (p)
            pclose(p);
        return out;
    }

    TempDir dir;
    std::string keyfile;
    Process broker;
    uint16_t port = 0;
    std::vector<TcConn *> conns;
};

TEST_F(AgentTls, SwitchOnAndCallThrough)
{
    TcConn *c = open();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(option(c, TC_ATTR_SSL_START, 0, nullptr), 1u);  // no context yet
    EXPECT_EQ(option(c, TC_ATTR_SSL_KEY_FILE, 1, ""), 21u);
    EXPECT_EQ(option(c, TC_ATTR_SSL_KEY_FILE, 1, "/etc/hostname"), 15u);  // outside the key directory
    uint32_t rc = 999;
    ASSERT_EQ(tc_start_tls(c, keyfile.c_str(), nullptr, &rc), TC_OK) << c->err;
    EXPECT_EQ(SSL_version(c->ssl), TLS1_3_VERSION);
    EXPECT_EQ(option(c, TC_ATTR_SSL_START, 0, nullptr), 54u);  // through TLS: a second start is refused
    EXPECT_EQ(option(c, TC_ATTR_SSL_KEY_FILE, 1, keyfile.c_str()), 22u);

    // Another client finds the context made: TLS 1.2 without a set-up of its own; TLS 1.1 is refused.
    TcConn *d = open();
    ASSERT_NE(d, nullptr);
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    ASSERT_EQ(tc_start_tls(d, nullptr, ctx, &rc), TC_OK) << d->err;
    EXPECT_EQ(SSL_version(d->ssl), TLS1_2_VERSION);
    EXPECT_EQ(option(d, TC_ATTR_SSL_START, 0, nullptr), 54u);
    SSL_CTX_free(ctx);

    TcConn *old = open();
    ASSERT_NE(old, nullptr);
    ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(ctx, TLS1_1_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
    EXPECT_EQ(tc_start_tls(old, nullptr, ctx, &rc), TC_ETLS);
    SSL_CTX_free(ctx);

    // The first connection still works, and the agent logged the refusals.
    EXPECT_EQ(option(c, TC_ATTR_SSL_START, 0, nullptr), 54u);
    std::string log = slurp(dir.file("agent.log"));
    EXPECT_NE(log.find("no SSLKeyFile specified"), std::string::npos) << log;
    EXPECT_NE(log.find("unable to initialize SSL from '/etc/hostname'"), std::string::npos) << log;
}

TEST_F(AgentTls, CommandLineClient)
{
    std::string at = "127.0.0.1 " + std::to_string(port) + " ";
    // Procedure 2, start, before any set-up: answered 1 in clear, and the reply decodes as a result code.
    EXPECT_EQ(
        client(at + "2 u:0 u:0x10030002 i:0"),
        "accept: 0 (SUCCESS)\nresult: 00000001\ncode: 1 (Driver does not support this function)\n"
        "decoded: SetOption\n");
    // Switched to TLS, then the same request: 54.
    EXPECT_EQ(
        client("-k " + keyfile + " " + at + "2 u:0 u:0x10030002 i:0"),
        "tls: TLSv1.3\naccept: 0 (SUCCESS)\nresult: 00000036\ncode: 54 (Communication link failure)\n"
        "decoded: SetOption\n");
    // Scrambled and TLS at once, without a set-up of its own.
    EXPECT_EQ(
        client("-e -K " + at + "2 u:0 u:0x10030002 i:0"),
        "tls: TLSv1.3\naccept: 0 (SUCCESS)\nresult: 00000036\ncode: 54 (Communication link failure)\n"
        "decoded: SetOption\n");
    // A procedure that reaches the engine, through TLS: EnvOpen with two missing texts answers a result code
    // and a handle.
    std::string out = client("-K " + at + "4 z z");
    EXPECT_TRUE(std::regex_match(
        out, std::regex("tls: TLSv1.3\naccept: 0 \\(SUCCESS\\)\nresult: [0-9a-f]{8} [0-9a-f]{8}\n"
                        "code: [0-9]+\ndecoded: EnvOpen\n")))
        << out;
    // Procedure 54 is not served.
    EXPECT_EQ(client(at + "54"), "accept: 3 (PROC_UNAVAIL)\n");
}

}  // namespace
}  // namespace e2e

// Every procedure of the program, called by the test client with the protocol's own coders through TLS: each
// one is answered, and its reply decodes with its result coder.
namespace e2e {
namespace {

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

TEST_F(AgentTls, EveryProcedureIsAnsweredThroughTls)
{
    TcConn *c = open();
    ASSERT_NE(c, nullptr);
    uint32_t rc;
    ASSERT_EQ(tc_start_tls(c, keyfile.c_str(), nullptr, &rc), TC_OK) << c->err;
    char empty[] = "";
    for (const ProcCoders &p : kProcs) {
        SCOPED_TRACE(p.name);
        std::vector<max_align_t> args(p.args_size / sizeof(max_align_t) + 1), res(p.res_size / sizeof(max_align_t) + 1);
        memset(args.data(), 0, args.size() * sizeof(max_align_t));
        memset(res.data(), 0, res.size() * sizeof(max_align_t));
        if (p.proc == 11 || p.proc == 12 || p.proc == 18)
            reinterpret_cast<HandleTextArgs *>(args.data())->text = empty;  // a plain string is never missing
        EXPECT_EQ(tc_call(c, p.proc, p.args, args.data(), p.res, res.data()), TC_OK) << c->err;
        tc_free_result(p.res, res.data());
    }
    EXPECT_EQ(tc_call(c, 54, nullptr, nullptr, nullptr, nullptr), TC_EACCEPT);
    EXPECT_EQ(c->accept_stat, 3);  // PROC_UNAVAIL
    EXPECT_EQ(sizeof kProcs / sizeof kProcs[0], 65u);
}

}  // namespace
}  // namespace e2e
