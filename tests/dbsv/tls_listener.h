/* A TCP listener ready for TLS, for tests of the server procedures: a fresh key directory with a generated key
 * file, made the SSLKeyDirectory of the communications settings, and a threaded loopback listener. */
#ifndef BRV_TESTS_DBSV_TLS_LISTENER_H
#define BRV_TESTS_DBSV_TLS_LISTENER_H

#include <cstdint>
#include <string>

#include "rpc/svc.h"

namespace brv {

struct TlsListener {
    std::string dir;            /* the key directory (removed by the caller) */
    std::string keyfile;        /* dir + "/agent.pem" */
    SVCXPRT *listener = nullptr;
    int32_t base = 0;           /* live TCP connections before the listener existed */
};

/* Sets t up for program prog/vers served by dispatch; the directory is made from the mkdtemp template tmpl.
 * Fails the test (fatally) when any step fails. */
void tls_listener_start(TlsListener *t, const char *tmpl, uint32_t prog, uint32_t vers, SvcDispatch dispatch);

}  // namespace brv

#endif
