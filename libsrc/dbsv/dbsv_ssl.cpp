/* dbsv_ssl: the SSL set-up and start requests of procedure 2; see dbsv_ssl.h. */
#include "dbsv/dbsv_ssl.h"

#include <atomic>
#include <mutex>

#include "rpc/svc_ssl.h"
#include "util/log.h"
#include "util/rescode.h"

namespace {

std::mutex g_ssl_lock;                       /* held across the test for SslContext and its creation */
std::atomic<SSL_CTX *> SslContext{nullptr};

}  // namespace

uint32_t dbsv_SslInit(brv::SVCXPRT *xprt, const char *path)
{
    // An empty path is refused before the lock is taken, so it answers 21 even when a context
    // already exists.
    if (!path || !path[0]) {
        log_printf(LOGL_ERROR, "dbsv_ssl", __LINE__, "no SSLKeyFile specified");
        return RC_BAD_ARGUMENT;
    }
    std::lock_guard<std::mutex> hold(g_ssl_lock);
    if (SslContext.load())
        return RC_SEQUENCE_ERROR;
    uint32_t can = 0;
    // The transport is asked before ssl_ctx_init runs, so a client whose connection cannot do SSL
    // never creates the shared context. can starts at 0, so an answer left unwritten counts as no.
    if (!xprt || !xprt->xp_ops->xp_control(xprt, brv::SVC_CTL_CAN_SSL, &can) || !can)
        return RC_NOT_SUPPORTED;
    SSL_CTX *ctx = ssl_ctx_init(1, path);
    // SslContext stays empty on failure, so a later set-up may try again.
    if (!ctx) {
        log_printf(LOGL_ERROR, "dbsv_ssl", __LINE__, "unable to initialize SSL from '%s'", path);
        return RC_GENERAL_ERROR;
    }
    SslContext.store(ctx);
    return 0;
}

uint32_t dbsv_SslStart(brv::SVCXPRT *xprt)
{
    // Read without the lock: the pointer is stored only after ssl_ctx_init has returned a finished
    // context.
    SSL_CTX *ctx = SslContext.load();
    if (!ctx)
        return RC_NOT_SUPPORTED;
    if (!xprt || !xprt->xp_ops->xp_control(xprt, brv::SVC_CTL_SET_SSL_CTX, ctx))
        return RC_LINK_FAILURE;
    return 0;
}

struct ssl_ctx_st *dbsv_ssl_context() { return SslContext.load(); }

void dbsv_ssl_forget_context()
{
    std::lock_guard<std::mutex> hold(g_ssl_lock);
    ssl_ctx_free(SslContext.exchange(nullptr));
}
