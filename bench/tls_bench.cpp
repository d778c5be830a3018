// TLS switches per second on loopback: connect, the start request in clear, the handshake, one call through
// TLS, close. The agent side is the real TCP transport in threaded mode with the SSL set-up and start requests;
// the client is the test client. Key material is made at start-up in a temporary key directory.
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
#include "dbsv/dbsv_ssl.h"
#include "rpc/commcfg.h"
#include "testclient/testclient.h"

namespace {

const uint32_t kProg = 400800, kVers = 1;

bool_t xdr_start_args(XDR *x, uint32_t *attr)
{
    uint32_t handle;
    int32_t kind;
    return xdr_uint32_t(x, &handle) && xdr_uint32_t(x, attr) && xdr_int32_t(x, &kind) && kind == 0;
}

void bench_dispatch(brv::SvcRequest *r, brv::SVCXPRT *x)
{
    uint32_t v = 0;
    if (r->rq_proc == 2) {  // the start request only: the context is made at start-up
        if (!x->xp_ops->xp_getargs(x, reinterpret_cast<xdrproc_t>(xdr_start_args), &v)) {
            brv::svcerr_decode(x);
            return;
        }
        v = v == DBSV_ATTR_SSL_START ? dbsv_SslStart(x) : 1;
    } else if (!x->xp_ops->xp_getargs(x, reinterpret_cast<xdrproc_t>(xdr_uint32_t), &v)) {
        brv::svcerr_decode(x);
        return;
    }
    brv::svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_uint32_t), &v);
}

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
        brv::SVCXPRT *l = brv::svc_listener_create(&a, &sock, kProg, kVers, bench_dispatch);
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
        c->prog = kProg;
        c->vers = kVers;
        uint32_t rc = 0, v = 1, out = 0;
        if (tc_start_tls(c, nullptr, ctx, &rc) != TC_OK ||
            tc_call(c, 1, reinterpret_cast<xdrproc_t>(xdr_uint32_t), &v, reinterpret_cast<xdrproc_t>(xdr_uint32_t),
                    &out) != TC_OK) {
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
