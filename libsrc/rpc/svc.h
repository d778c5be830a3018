/* svc: the RPC server core. Transports (listeners, connections, datagram endpoints) are SVCXPRT records driven
 * through a table of seven operations; the main thread watches the registered transports' sockets in svc_run and
 * hands every call to the dispatcher registered for its program and version; connection threads call
 * svc_getreq_xprt on their own transport. The reply operations build ONC RPC reply messages.
 *
 *   svc_run / svc_getreqset / svc_getreq   the server loop on the main thread
 *   svc_getreq_xprt                        all requests buffered on one transport
 *   xprt_register / xprt_unregister        the transport registry (main thread only)
 *   svc_register / svc_unregister / svc_find   the callout list (written at start-up only)
 *   svc_sendreply, svcerr_*                replies
 *   svc_owner_of / svc_owner_new           who a call comes from: its connection, or its datagram sender
 *   svc_set_owner_end / svc_owner_end      the hook a connection transport calls as it ends
 *   svc_set_tick                           a routine the server loop runs now and then
 *
 * These names live in namespace brv on purpose: libtirpc exports C symbols of the same names. */
#ifndef BRV_RPC_SVC_H
#define BRV_RPC_SVC_H

#include <cstdint>

#include <rpc/types.h>
#include <rpc/xdr.h>
#include <rpc/auth.h>
#include <rpc/rpc_msg.h>

namespace brv {

struct SVCXPRT;
struct SvcRequest;

enum XprtStat : uint32_t {
    XPRT_DIED = 0,
    XPRT_MOREREQS = 1,  /* another complete request is already buffered */
    XPRT_IDLE = 2,
};

/* Control requests of xp_control. */
enum : uint32_t {
    SVC_CTL_THREADED = 1,     /* listener: each accepted connection gets a thread of its own */
    SVC_CTL_CAN_SSL = 2,      /* writes 1 into a u32 when the transport can carry SSL */
    SVC_CTL_GET_SSL_CTX = 3,
    SVC_CTL_SET_SSL_CTX = 4,  /* a connection starts SSL after its next reply */
    SVC_CTL_GET_SSL = 5,
    SVC_CTL_CLOSE = 16,       /* a connection is given up after the call being served */
};

struct XprtOps {
    bool (*xp_recv)(SVCXPRT *xprt, struct rpc_msg *msg);      /* receive and decode the next call header */
    XprtStat (*xp_stat)(SVCXPRT *xprt);
    bool (*xp_getargs)(SVCXPRT *xprt, xdrproc_t coder, void *args);
    bool (*xp_reply)(SVCXPRT *xprt, struct rpc_msg *msg);     /* encode and send a reply */
    bool (*xp_freeargs)(SVCXPRT *xprt, xdrproc_t coder, void *args);
    void (*xp_destroy)(SVCXPRT *xprt);                         /* close the socket, free the transport */
    bool (*xp_control)(SVCXPRT *xprt, uint32_t request, void *arg);
};

struct SVCXPRT {
    int32_t xp_sock;
    uint16_t xp_port;              /* bound port of a listener (host order); 0 for a connection */
    const XprtOps *xp_ops;
    int32_t xp_addrlen;            /* length of xp_raddr */
    unsigned char xp_raddr[16];    /* the peer's socket address */
    struct opaque_auth xp_verf;    /* reply verifier; its body lies in the private record */
    void *xp_p1;                   /* the kind's private record */
    void *xp_p2;                   /* second private pointer (datagram transport) */
    uint64_t xp_owner;             /* a connection's own number (svc_owner_new); 0 for a datagram transport */
};

/* Who a call comes from, and so who owns what the call makes: the connection transport that carried it, or
 * for a datagram transport the sender's address and port. Connection numbers are never given out twice, so
 * an owner that ended never comes back. */
struct SvcOwner {
    uint64_t conn;                 /* the connection's number; 0 for a datagram sender */
    int32_t addrlen;               /* the sender's address (zeros for a connection) */
    unsigned char addr[16];
};

/* Called once for a connection transport that ends, on the thread that served it, after its last reply. */
typedef void (*SvcOwnerEnd)(const SvcOwner *owner);

typedef void (*SvcDispatch)(SvcRequest *rqst, SVCXPRT *xprt);

struct SvcRequest {
    uint32_t rq_prog;
    uint32_t rq_vers;
    uint32_t rq_proc;
    struct opaque_auth rq_cred;    /* the raw credential of the call */
    void *rq_clntcred;             /* the decoded credential (AUTH_UNIX) */
    SVCXPRT *rq_xprt;
};

struct Callout {
    Callout *sc_next;
    uint32_t sc_prog;
    uint32_t sc_vers;
    SvcDispatch sc_dispatch;
};

enum : uint32_t {
    SVC_DTABLESIZE = 2048,
    SVC_MAX_XPRTS = 2047,
};

/* A set of sockets: a count, then the sockets. */
struct SvcSocketSet {
    uint32_t fd_count;
    int32_t fd_array[SVC_DTABLESIZE];
};

void svc_run();
void svc_getreqset(const SvcSocketSet *ready);
void svc_getreq(int32_t sock);
XprtStat svc_getreq_xprt(SVCXPRT *xprt);

void xprt_register(SVCXPRT *xprt);
void xprt_unregister(SVCXPRT *xprt);
uint32_t svc_registered_count();
int32_t svc_maxfd_get();
int32_t _rpc_dtablesize();

bool svc_register(SVCXPRT *xprt, uint32_t prog, uint32_t vers, SvcDispatch dispatch, uint32_t protocol);
void svc_unregister(uint32_t prog, uint32_t vers);
Callout *svc_find(uint32_t prog, uint32_t vers, Callout **prev);

/* The owner of the call being served on xprt. */
void svc_owner_of(const SVCXPRT *xprt, SvcOwner *owner);
bool svc_owner_equal(const SvcOwner *a, const SvcOwner *b);
/* A connection number not given out before (never 0). */
uint64_t svc_owner_new();
/* The process-wide end hook (one; a later call replaces it; none by default). */
void svc_set_owner_end(SvcOwnerEnd fn);
/* A routine the server loop runs about every every_ms milliseconds, between the calls it serves (one; a
 * later call replaces it; none, or every_ms 0, switches it off). */
typedef void (*SvcTick)();
void svc_set_tick(SvcTick fn, int32_t every_ms);
/* Runs the end hook for a connection transport; nothing for a datagram transport. */
void svc_owner_end(const SVCXPRT *xprt);

bool svc_sendreply(SVCXPRT *xprt, xdrproc_t coder, void *results);
bool svcerr_noprog(SVCXPRT *xprt);
bool svcerr_progvers(SVCXPRT *xprt, uint32_t low, uint32_t high);
bool svcerr_noproc(SVCXPRT *xprt);
bool svcerr_decode(SVCXPRT *xprt);
bool svcerr_systemerr(SVCXPRT *xprt);
bool svcerr_auth(SVCXPRT *xprt, enum auth_stat why);
bool svcerr_weakauth(SVCXPRT *xprt);

}  // namespace brv

#endif
