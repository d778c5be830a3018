// Round trips of one small call through the datagram and stream transports on this host: UDP served on the
// calling thread as the main loop would, SPX (Unix-domain stand-in) and TCP connections on their own threads.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "brvnet/bsd/net_ipx.h"
#include "brvnet/bsd/svc.h"

namespace {

// Measures an RPC round trip between a plain client socket and a server made by listener(), with
// echo as its handler. Each benchmark connects to the port the listener received and sends the
// same prebuilt call in every iteration. Over UDP one thread sends, serves and receives in turn;
// over a stream it accepts once, and the connection's own thread answers. Program and version go
// into both the registration and the call header, so they must agree.
const uint32_t kProg = 400900, kVers = 1;

void echo(brv::SvcRequest *r, brv::SVCXPRT *x)
{
    uint32_t v = 0;
    if (!x->xp_ops->xp_getargs(x, reinterpret_cast<xdrproc_t>(xdr_uint32_t), &v)) {
        brv::svcerr_decode(x);
        return;
    }
    v++;
    brv::svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_uint32_t), &v);
}

std::string be(uint32_t v)
{
    // The length is given explicitly because the bytes may be zero: 41 becomes 00 00 00 29.
    uint32_t n = htonl(v);
    return std::string(reinterpret_cast<char *>(&n), 4);
}

std::string call(uint32_t xid)
{
    // Eleven words, 44 bytes: the call header with empty credentials and verifier, then the
    // argument 41, which echo answers with 42.
    return be(xid) + be(0) + be(2) + be(kProg) + be(kVers) + be(1) + be(0) + be(0) + be(0) + be(0) + be(41);
}

brv::SVCXPRT *listener(uint32_t kind)
{
    brv::TransportAddress a;
    brv::taddr_init(&a, kind);
    if (kind != brv::TADDR_SPX)
        a.u.ip.addr = htonl(INADDR_LOOPBACK);
    int32_t sock = -1;
    brv::SVCXPRT *x = brv::svc_listener_create(&a, &sock, kProg, kVers, echo);
    // Set before the caller accepts a connection. UDP is left out because BM_UdpCall serves each
    // request itself.
    if (x && kind != brv::TADDR_UDP)
        x->xp_ops->xp_control(x, brv::SVC_CTL_THREADED, nullptr);
    return x;
}

void BM_UdpCall(benchmark::State &state)
{
    brv::SVCXPRT *x = listener(brv::TADDR_UDP);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(x->xp_port);
    // Connecting a datagram socket only fixes its peer, so send and recv need no address.
    connect(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin);
    std::string msg = call(1);
    char buf[64];
    for (auto _ : state) {
        send(fd, msg.data(), msg.size(), 0);
        // Must stand between send and recv: nobody else serves the request, so receiving first
        // would wait forever.
        brv::svc_getreq_xprt(x);
        // Six header words and one result word make 28 bytes.
        if (recv(fd, buf, sizeof buf, 0) != 28)
            state.SkipWithError("no reply");
    }
    close(fd);
    x->xp_ops->xp_destroy(x);
}
BENCHMARK(BM_UdpCall);

void BM_StreamCall(benchmark::State &state)
{
    uint32_t kind = static_cast<uint32_t>(state.range(0));
    brv::SVCXPRT *x = listener(kind);
    int fd;
    if (kind == brv::TADDR_SPX) {
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un sun;
        memset(&sun, 0, sizeof sun);
        sun.sun_family = AF_UNIX;
        brv::net_ipx_path(sun.sun_path, sizeof sun.sun_path, x->xp_port);
        connect(fd, reinterpret_cast<struct sockaddr *>(&sun), sizeof sun);
    } else {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in sin;
        memset(&sin, 0, sizeof sin);
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin.sin_port = htons(x->xp_port);
        connect(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin);
    }
    brv::svc_getreq_xprt(x);  // accept: the connection gets its thread
    std::string body = call(1);
    // The record mark has its top bit set for the last fragment and the length below it: 44 bytes
    // give 0x8000002C.
    std::string rec = be(0x80000000u | static_cast<uint32_t>(body.size())) + body;
    char buf[64];
    for (auto _ : state) {
        send(fd, rec.data(), rec.size(), MSG_NOSIGNAL);
        size_t got = 0;
        // A stream may deliver the reply in pieces, so reading goes on until the 4-byte mark and
        // the 28-byte reply are in.
        while (got < 32) {
            ssize_t n = recv(fd, buf + got, sizeof buf - got, 0);
            if (n <= 0) {
                state.SkipWithError("no reply");
                break;
            }
            got += static_cast<size_t>(n);
        }
    }
    close(fd);
    x->xp_ops->xp_destroy(x);
}
// The server works on another thread while this one waits, so wall-clock time is used instead of
// this thread's CPU time.
BENCHMARK(BM_StreamCall)->Arg(brv::TADDR_TCP)->Arg(brv::TADDR_SPX)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
