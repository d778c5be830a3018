/* svc: the RPC server core: transport registry, callout list, server loop, request handling and replies.
 *
 * The registry (the watched sockets and the registered transports) is written and read by the main thread only;
 * the callout list is written during start-up only and read by every serving thread. Each request's three
 * 400-byte areas (credential body, verifier body, decoded credential) live on the serving thread's stack, so
 * calls on different connections proceed side by side. */
#include "rpc/svc.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>

#include "rpc/svc_auth.h"
#include "util/utalloc.h"
#include "util/utwait.h"

namespace brv {

namespace {

// The server loop polls the watched sockets, and for each ready one serves the transports that use
// it: receive a call, authenticate it, find the dispatcher by program and version, and let that
// dispatcher or an error function answer. Receiving, replying and destroying go through the
// transport's operation table, so this code does not depend on the kind of transport. A transport
// can vanish while it is being served, and the walks over the registry allow for that. Between
// polls the loop runs an optional periodic tick. Owners tell clients apart, by connection number
// or else by peer address.
SvcSocketSet *g_fdset;       /* the watched sockets */
SVCXPRT **g_xports;          /* the registered transports, in registration order */
uint32_t g_nxports;
Callout *g_callouts;         /* newest first */
std::atomic<SvcTick> g_tick{nullptr};
std::atomic<int32_t> g_tick_every_ms{0};

// Called by both xprt_register and svc_run, so either may come first; later calls keep the
// existing arrays.
void registry_init()
{
    if (!g_fdset) {
        g_fdset = static_cast<SvcSocketSet *>(s_alloc(1, sizeof(SvcSocketSet)));
        g_xports = static_cast<SVCXPRT **>(s_alloc(SVC_DTABLESIZE, sizeof(SVCXPRT *)));
    }
}

bool set_holds(const SvcSocketSet *set, int32_t sock)
{
    for (uint32_t i = 0; i < set->fd_count; i++)
        if (set->fd_array[i] == sock)
            return true;
    return false;
}

/* The per-request areas, each of the largest body a call message may carry. */
struct RequestAreas {
    char cred[MAX_AUTH_BYTES];
    char verf[MAX_AUTH_BYTES];
    // The alignment is needed because a decoded credential such as SvcAuthUnix is laid over this
    // area, and a plain char array promises none.
    alignas(8) char clntcred[MAX_AUTH_BYTES];
};
static_assert(sizeof(SvcAuthUnix) <= MAX_AUTH_BYTES, "decoded credential must fit its area");

/* Step 3 of request handling: the dispatcher of the call's program and version, or the error reply. */
void dispatch_call(SvcRequest *r, SVCXPRT *xprt)
{
    // The bounds start reversed so that the first other version found sets both. With versions 1
    // and 3 registered, a call for version 2 is answered with low 1 and high 3.
    uint32_t low = UINT32_MAX, high = 0;
    bool prog_found = false;
    for (Callout *c = g_callouts; c; c = c->sc_next) {
        if (c->sc_prog != r->rq_prog)
            continue;
        if (c->sc_vers == r->rq_vers) {
            // The dispatcher sends the reply itself; nothing is sent for it here.
            c->sc_dispatch(r, xprt);
            return;
        }
        prog_found = true;
        if (c->sc_vers < low)
            low = c->sc_vers;
        if (c->sc_vers > high)
            high = c->sc_vers;
    }
    if (prog_found)
        svcerr_progvers(xprt, low, high);
    else
        svcerr_noprog(xprt);
}

// Shared by the error replies to calls that passed authentication. The bounds are put in the reply
// only for PROG_MISMATCH; other callers pass 0.
bool send_accepted(SVCXPRT *xprt, enum accept_stat stat, uint32_t low, uint32_t high)
{
    struct rpc_msg rply;
    memset(&rply, 0, sizeof rply);
    rply.rm_direction = REPLY;
    rply.rm_reply.rp_stat = MSG_ACCEPTED;
    rply.rm_reply.rp_acpt.ar_verf = xprt->xp_verf;
    rply.rm_reply.rp_acpt.ar_stat = stat;
    if (stat == PROG_MISMATCH) {
        rply.rm_reply.rp_acpt.ar_vers.low = low;
        rply.rm_reply.rp_acpt.ar_vers.high = high;
    }
    return xprt->xp_ops->xp_reply(xprt, &rply);
}

}  // namespace

int32_t _rpc_dtablesize() { return SVC_DTABLESIZE; }

int32_t svc_maxfd_get() { return 0; }

uint32_t svc_registered_count() { return g_nxports; }

void xprt_register(SVCXPRT *xprt)
{
    registry_init();
    if (g_nxports >= SVC_MAX_XPRTS)
        return;  /* beyond the limit a transport is never served by the main thread */
    g_xports[g_nxports++] = xprt;
    // Several transports may share a socket. It is watched once, and svc_getreqset then serves
    // every transport registered on it.
    if (!set_holds(g_fdset, xprt->xp_sock))
        g_fdset->fd_array[g_fdset->fd_count++] = xprt->xp_sock;
}

void xprt_unregister(SVCXPRT *xprt)
{
    if (!g_fdset)
        return;
    uint32_t i = 0;
    while (i < g_nxports && g_xports[i] != xprt)
        i++;
    if (i == g_nxports)
        return;
    // Closing the gap keeps the registration order but moves later transports down one place:
    // removing B from A, B, C leaves C at index 1. Loops that serve transports by index rely on
    // this.
    memmove(&g_xports[i], &g_xports[i + 1], (g_nxports - i - 1) * sizeof(SVCXPRT *));
    g_nxports--;
    // The transport has already left the array, so a match here is a different one that still
    // needs the socket polled.
    for (uint32_t k = 0; k < g_nxports; k++)
        if (g_xports[k]->xp_sock == xprt->xp_sock)
            return;  /* another transport still watches that socket */
    for (uint32_t k = 0; k < g_fdset->fd_count; k++) {
        if (g_fdset->fd_array[k] == xprt->xp_sock) {
            memmove(&g_fdset->fd_array[k], &g_fdset->fd_array[k + 1],
                    (g_fdset->fd_count - k - 1) * sizeof(int32_t));
            g_fdset->fd_count--;
            break;
        }
    }
}

void svc_set_tick(SvcTick fn, int32_t every_ms)
{
    // The period is stored before the function, and run_tick reads them in the opposite order, so
    // whoever sees a newly set function also sees its period. A null function or a period of 0 or
    // less turns the tick off.
    g_tick_every_ms.store(fn != nullptr && every_ms > 0 ? every_ms : 0);
    g_tick.store(fn);
}

/* Runs the tick when its time has come; the poll time-out until the next one (-1 without a tick). */
static int run_tick(int64_t *next)
{
    SvcTick tick = g_tick.load();
    int32_t every = g_tick_every_ms.load();
    if (tick == nullptr || every <= 0)
        return -1;
    int64_t now = utwait_now_ms();
    // Zero means that no time is set yet, so the first tick comes one full period after the loop
    // starts, not at once.
    if (*next == 0)
        *next = now + every;
    if (now >= *next) {
        tick();
        // The clock is read again so that the next period counts from the end of the tick. With a
        // period of 1000, a tick due at 5000 that ends at 5200 is next due at 6200, and poll waits
        // 1000; missed periods are not made up.
        now = utwait_now_ms();
        *next = now + every;
    }
    return static_cast<int>(*next - now);
}

void svc_run()
{
    registry_init();
    // The arrays are static and therefore shared by all callers, so only one thread may be in this
    // loop.
    static struct pollfd fds[SVC_DTABLESIZE];
    static SvcSocketSet ready;
    int64_t next_tick = 0;
    for (;;) {
        uint32_t n = g_fdset->fd_count;
        for (uint32_t i = 0; i < n; i++) {
            fds[i].fd = g_fdset->fd_array[i];
            fds[i].events = POLLIN;
            fds[i].revents = 0;
        }
        // The tick runs here, before the wait. A tick set while poll is already waiting is first
        // noticed when that wait ends.
        int got = poll(fds, n, run_tick(&next_tick));
        if (got < 0) {
            // A signal merely restarts the round; any other poll failure ends the server loop and
            // returns to the caller.
            if (errno == EINTR)
                continue;
            return;
        }
        if (got == 0)
            continue;
        ready.fd_count = 0;
        // Hang-ups and errors count as ready too. Left out, a broken socket would never be served
        // and poll would report it again at once, round after round.
        for (uint32_t i = 0; i < n; i++)
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))
                ready.fd_array[ready.fd_count++] = fds[i].fd;
        svc_getreqset(&ready);
    }
}

// The ready sockets come in a set of their own because serving a transport can change the watched
// set.
void svc_getreqset(const SvcSocketSet *ready)
{
    if (!g_fdset)
        return;
    for (uint32_t s = 0; s < ready->fd_count; s++) {
        int32_t sock = ready->fd_array[s];
        uint32_t i = 0;
        while (i < g_nxports) {
            SVCXPRT *xprt = g_xports[i];
            if (xprt->xp_sock != sock) {
                i++;
                continue;
            }
            svc_getreq_xprt(xprt);
            // The transport may have been released by now, so only its address is compared and
            // none of its fields are read.
            if (i < g_nxports && g_xports[i] == xprt)
                i++;  /* still registered; a destroyed one moved the later ones down */
        }
    }
}

void svc_getreq(int32_t sock)
{
    static SvcSocketSet one;
    one.fd_count = 1;
    one.fd_array[0] = sock;
    svc_getreqset(&one);
}

// Serves one transport until it has no further complete request, so calls already received need no
// new poll. After XPRT_DIED the transport is destroyed and the caller must not use it again.
XprtStat svc_getreq_xprt(SVCXPRT *xprt)
{
    RequestAreas areas;
    struct rpc_msg msg;
    SvcRequest r;
    XprtStat stat;
    do {
        memset(&msg, 0, sizeof msg);
        // The memset cleared these pointers, so they are set again for every call before xp_recv
        // fills in the bodies.
        msg.rm_call.cb_cred.oa_base = areas.cred;
        msg.rm_call.cb_verf.oa_base = areas.verf;
        if (xprt->xp_ops->xp_recv(xprt, &msg)) {
            memset(&r, 0, sizeof r);
            r.rq_prog = static_cast<uint32_t>(msg.rm_call.cb_prog);
            r.rq_vers = static_cast<uint32_t>(msg.rm_call.cb_vers);
            r.rq_proc = static_cast<uint32_t>(msg.rm_call.cb_proc);
            r.rq_clntcred = areas.clntcred;
            r.rq_xprt = xprt;
            // No dispatcher is reached unless authentication answers AUTH_OK; otherwise the client
            // gets a denial with the reason.
            enum auth_stat why = _authenticate(&r, &msg);
            if (why != AUTH_OK)
                svcerr_auth(xprt, why);
            else
                dispatch_call(&r, xprt);
        }
        // The state is asked for even when nothing was received, since a failed receive may mean a
        // dead connection as well as an incomplete call.
        stat = xprt->xp_ops->xp_stat(xprt);
        if (stat == XPRT_DIED) {
            xprt->xp_ops->xp_destroy(xprt);
            return XPRT_DIED;
        }
    } while (stat == XPRT_MOREREQS);
    return XPRT_IDLE;
}

namespace {

std::atomic<uint64_t> g_owner_last{0};
std::atomic<SvcOwnerEnd> g_owner_end{nullptr};

}  // namespace

void svc_owner_of(const SVCXPRT *xprt, SvcOwner *owner)
{
    // The unused bytes must be zero because svc_owner_equal compares the whole address array, not
    // just the part in use.
    memset(owner, 0, sizeof *owner);
    owner->conn = xprt->xp_owner;
    if (owner->conn != 0)
        return;
    int32_t len = xprt->xp_addrlen;
    // A length that is negative or larger than the array is replaced by the array's size, which
    // keeps the copy within the owner record.
    if (len < 0 || len > static_cast<int32_t>(sizeof owner->addr))
        len = static_cast<int32_t>(sizeof owner->addr);
    owner->addrlen = len;
    memcpy(owner->addr, xprt->xp_raddr, static_cast<size_t>(len));
}

bool svc_owner_equal(const SvcOwner *a, const SvcOwner *b)
{
    return a->conn == b->conn && a->addrlen == b->addrlen && memcmp(a->addr, b->addr, sizeof a->addr) == 0;
}

// Numbering starts at 1, which leaves 0 to mean that the transport has no connection number. The
// atomic addition gives threads different numbers.
uint64_t svc_owner_new() { return g_owner_last.fetch_add(1) + 1; }

void svc_set_owner_end(SvcOwnerEnd fn) { g_owner_end.store(fn); }

void svc_owner_end(const SVCXPRT *xprt)
{
    SvcOwnerEnd fn = g_owner_end.load();
    // Only owners with a connection number are reported; a client known by its address does not
    // end with a transport.
    if (fn == nullptr || xprt->xp_owner == 0)
        return;
    SvcOwner owner;
    svc_owner_of(xprt, &owner);
    fn(&owner);
}

// On a match, prev receives the entry before it, or null when the match is the head of the list.
// Without a match it receives the last entry, or null for an empty list.
Callout *svc_find(uint32_t prog, uint32_t vers, Callout **prev)
{
    Callout *p = nullptr;
    for (Callout *c = g_callouts; c; p = c, c = c->sc_next) {
        if (c->sc_prog == prog && c->sc_vers == vers) {
            if (prev)
                *prev = p;
            return c;
        }
    }
    if (prev)
        *prev = p;
    return nullptr;
}

bool svc_register(SVCXPRT *xprt, uint32_t prog, uint32_t vers, SvcDispatch dispatch, uint32_t protocol)
{
    if (protocol != 0)
        return false;  /* no port mapper is offered */
    Callout *prev;
    Callout *c = svc_find(prog, vers, &prev);
    // Registering the same dispatcher again succeeds without a second entry; a different one for
    // the same program and version is refused and the first stays in force.
    if (c)
        return c->sc_dispatch == dispatch;
    c = static_cast<Callout *>(calloc(1, sizeof(Callout)));
    if (!c)
        return false;
    c->sc_prog = prog;
    c->sc_vers = vers;
    c->sc_dispatch = dispatch;
    c->sc_next = g_callouts;
    g_callouts = c;
    return true;
}

void svc_unregister(uint32_t prog, uint32_t vers)
{
    Callout *prev;
    Callout *c = svc_find(prog, vers, &prev);
    if (!c)
        return;
    // No predecessor means that the entry is the head, so the list's start has to move instead.
    if (prev)
        prev->sc_next = c->sc_next;
    else
        g_callouts = c->sc_next;
    // The entry is released at once, so no other thread may be walking the list during this call.
    free(c);
}

bool svc_sendreply(SVCXPRT *xprt, xdrproc_t coder, void *results)
{
    struct rpc_msg rply;
    memset(&rply, 0, sizeof rply);
    rply.rm_direction = REPLY;
    rply.rm_reply.rp_stat = MSG_ACCEPTED;
    rply.rm_reply.rp_acpt.ar_verf = xprt->xp_verf;
    rply.rm_reply.rp_acpt.ar_stat = SUCCESS;
    // The results are not encoded here: their address and coder go to xp_reply inside the message.
    rply.rm_reply.rp_acpt.ar_results.where = static_cast<caddr_t>(results);
    rply.rm_reply.rp_acpt.ar_results.proc = coder;
    return xprt->xp_ops->xp_reply(xprt, &rply);
}

bool svcerr_noprog(SVCXPRT *xprt) { return send_accepted(xprt, PROG_UNAVAIL, 0, 0); }

bool svcerr_progvers(SVCXPRT *xprt, uint32_t low, uint32_t high)
{
    return send_accepted(xprt, PROG_MISMATCH, low, high);
}

bool svcerr_noproc(SVCXPRT *xprt) { return send_accepted(xprt, PROC_UNAVAIL, 0, 0); }

bool svcerr_decode(SVCXPRT *xprt) { return send_accepted(xprt, GARBAGE_ARGS, 0, 0); }

bool svcerr_systemerr(SVCXPRT *xprt) { return send_accepted(xprt, SYSTEM_ERR, 0, 0); }

// A denial, unlike the accepted replies, carries no verifier, only the reason.
bool svcerr_auth(SVCXPRT *xprt, enum auth_stat why)
{
    struct rpc_msg rply;
    memset(&rply, 0, sizeof rply);
    rply.rm_direction = REPLY;
    rply.rm_reply.rp_stat = MSG_DENIED;
    rply.rm_reply.rp_rjct.rj_stat = AUTH_ERROR;
    rply.rm_reply.rp_rjct.rj_why = why;
    return xprt->xp_ops->xp_reply(xprt, &rply);
}

bool svcerr_weakauth(SVCXPRT *xprt) { return svcerr_auth(xprt, AUTH_TOOWEAK); }

}  // namespace brv
