// TLS switches per second on loopback: connect, the start request in clear, the handshake, one call through
// TLS (a second start request, answered 54), close. The agent side is the real TCP transport in threaded mode
// with the agent's dispatcher; the client is the test client. Key material is made at start-up in a temporary
// key directory, and the context once, before the timing.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "brvnet/bsd/svc.h"
#include "dbsv/dbsv_prog.h"
#include "dbsv/dbsv_ssl.h"
#include "rpc/commcfg.h"
#include "testclient/testclient.h"

namespace {

struct Agent {
    uint16_t port = 0;
    std::string dir;

    Agent()
    {
        char d[] = "/tmp/tls_bench.XXXXXX";
        if (!mkdtemp(d))
            abort();
        dir = d;
        std::string key = dir + "/agent.pem";
        if (!tc_write_key_file(key.c_str(), 1))
            abort();
        std::ofstream(dir + "/brv.ini") << "[Communications]\nSSLKeyDirectory = " << dir << "\n";
        comm_config_load((dir + "/brv.ini").c_str());
        brv::TransportAddress a;
        brv::taddr_init(&a, brv::TADDR_TCP);
        a.u.ip.addr = htonl(INADDR_LOOPBACK);
        int32_t sock = -1;
        brv::net_set_port_range(0, 60000);
        brv::SVCXPRT *l = brv::svc_listener_create(&a, &sock, DBSV_PROG, DBSV_VERS, dbsv_prog_2);
        if (!l || !l->xp_ops->xp_control(l, brv::SVC_CTL_THREADED, nullptr))
            abort();
        port = l->xp_port;
        /* The set-up once, on the listener itself: it can carry SSL like its connections. */
        if (dbsv_SslInit(l, key.c_str()) != 0)
            abort();
        std::thread(brv::svc_run).detach();
    }
    ~Agent()
    {
        std::string cmd = "rm -rf '" + dir + "'";
        (void)system(cmd.c_str());
    }
};

Agent &agent()
{
    static Agent a;
    return a;
}

void BM_TlsSwitch(benchmark::State &state)
{
    uint16_t port = agent().port;
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_min_proto_version(ctx, static_cast<int>(state.range(0)));
    SSL_CTX_set_max_proto_version(ctx, static_cast<int>(state.range(0)));
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);  // a full handshake every time
    for (auto _ : state) {
        char err[256];
        TcConn *c = tc_open("127.0.0.1", port, 0, err, sizeof err);
        if (!c) {
            state.SkipWithError(err);
            break;
        }
        uint32_t rc = 0;
        if (tc_start_tls(c, nullptr, ctx, &rc) != TC_OK ||
            tc_set_option(c, 0, TC_ATTR_SSL_START, TC_VALUE_NONE, nullptr, 0, &rc) != TC_OK || rc != 54) {
            state.SkipWithError(c->err);
            tc_close(c);
            break;
        }
        tc_close(c);
    }
    SSL_CTX_free(ctx);
    state.counters["handshakes/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TlsSwitch)->Arg(TLS1_3_VERSION)->Arg(TLS1_2_VERSION)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
