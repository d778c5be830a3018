/* A TCP listener ready for TLS; see tls_listener.h. */
#include "tls_listener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "brvnet/bsd/svc.h"
#include "brvnet/bsd/svc_tcp.h"
#include "rpc/commcfg.h"
#include "testclient/testclient.h"

namespace brv {

// Prepares what TLS needs first, a directory, a key file and settings naming them, and only then
// opens the loopback listener and makes it threaded. A failed ASSERT returns from this function
// alone, so a caller must check for fatal failure before using t->listener.
void tls_listener_start(TlsListener *t, const char *tmpl, uint32_t prog, uint32_t vers, SvcDispatch dispatch)
{
    // mkdtemp rewrites its template in place, so it gets a writable, terminated copy.
    std::vector<char> d(tmpl, tmpl + strlen(tmpl) + 1);
    ASSERT_NE(mkdtemp(d.data()), nullptr);
    t->dir = d.data();
    t->keyfile = t->dir + "/agent.pem";
    ASSERT_TRUE(tc_write_key_file(t->keyfile.c_str(), 1));
    // The temporary stream closes at the end of this statement, so the settings are on disk before
    // they are loaded.
    std::ofstream(t->dir + "/brv.ini") << "[Communications]\nSSLKeyDirectory = " << t->dir << "\n";
    comm_config_load((t->dir + "/brv.ini").c_str());

    net_set_port_range(0, 60000);
    t->base = svctcp_connection_count();
    TransportAddress a;
    taddr_init(&a, TADDR_TCP);
    a.u.ip.addr = htonl(INADDR_LOOPBACK);
    int32_t sock = -1;
    svc_set_buffer_sizes(0, 0);
    t->listener = svc_listener_create(&a, &sock, prog, vers, dispatch);
    ASSERT_NE(t->listener, nullptr);
    ASSERT_TRUE(t->listener->xp_ops->xp_control(t->listener, SVC_CTL_THREADED, nullptr));
}

}  // namespace brv
