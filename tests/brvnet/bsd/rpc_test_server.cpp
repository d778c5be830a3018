// A small RPC server built from the runtime, for tests that speak to it with clients written elsewhere:
// a TCP listener (or with --udp a UDP one) on a loopback port serving program 300272 version 2, then the
// server loop. Prints the port on the first line of standard output. Options: --scramble, --unthreaded, --udp.
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "brvnet/bsd/svc.h"
#include "dbsv/dbsv_prog.h"
#include "rpc/xdr_rec.h"

namespace {
void on_signal(int) {}
}  // namespace

int main(int argc, char **argv)
{
    bool threaded = true;
    uint32_t kind = brv::TADDR_TCP;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--scramble") == 0)
            brv::xdrrec_set_scramble(1);
        else if (strcmp(argv[i], "--unthreaded") == 0)
            threaded = false;
        else if (strcmp(argv[i], "--udp") == 0)
            kind = brv::TADDR_UDP;
    }
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;  // interrupts the server loop's wait, which must carry on
    sigaction(SIGUSR1, &sa, nullptr);

    brv::TransportAddress addr;
    brv::taddr_init(&addr, kind);
    addr.u.ip.addr = htonl(INADDR_LOOPBACK);
    int32_t sock = -1;
    brv::SVCXPRT *xprt = brv::svc_listener_create(&addr, &sock, DBSV_PROG, DBSV_VERS, dbsv_prog_2);
    if (!xprt)
        return 2;
    if (threaded && kind == brv::TADDR_TCP)
        xprt->xp_ops->xp_control(xprt, brv::SVC_CTL_THREADED, nullptr);
    brv::TransportAddress local;
    brv::svc_local_address(&local, xprt);
    printf("%u\n", static_cast<unsigned>(ntohs(local.u.ip.port)));
    fflush(stdout);
    brv::svc_run();
    fprintf(stderr, "svc_run() returned\n");
    return 1;
}
