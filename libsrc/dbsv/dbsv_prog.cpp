/* dbsv_prog: the dispatcher of program 300272 version 2.
 *
 * One call: the procedure number selects the argument coder and the result coder (the protocol's procedure
 * list, rpc/xdr_msgproc.h) and the server procedure (the server's list, dbsv_code.h);
 * procedure 0 (the customary null procedure, not served here), the unassigned 54 and numbers above 66 are
 * answered PROC_UNAVAIL. The argument and result areas live on the serving thread's stack for the call and are
 * zero-filled first, so that every pointer field starts empty and the free step finds only what the decoder,
 * the server procedure or the engine put there. A decode failure answers GARBAGE_ARGS after freeing what was
 * decoded; otherwise the reply is sent and both areas are freed, whatever the outcome of sending.
 *
 * Every entry also says which argument field is the call's handle (generated from the argument record: the
 * one u32 field named handle, cursor, conn or env, or the argument itself when it is a bare handle; a record
 * with none must be named handle-less below, or the build fails). A call whose handle is a connection or
 * cursor handle of another owner runs its server procedure against the refusal table (dbsv_owner.h): it is
 * answered exactly as a handle that no table holds, and no engine layer sees it.
 *
 * After the reply of a served fetch that delivered a full rowset on a connection transport, and once both
 * areas are freed, the call reads the cursor's next rowset ahead through the engine's fetch-ahead hook
 * (records/engine.h) before its owner's call count drops: the client decodes the reply meanwhile, and its next
 * call is read only after that, so the read-ahead never runs beside another call of the same client. */
#include "dbsv/dbsv_prog.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "dbsv/dbsv_code.h"
#include "dbsv/dbsv_owner.h"
#include "util/log.h"

namespace {

typedef void (*DbsvProc)(brv::SvcRequest *rqst, void *args, void *res);

template <class A, class R, void (*P)(brv::SvcRequest *, A *, R *)>
void call_proc(brv::SvcRequest *rqst, void *args, void *res)
{
    P(rqst, static_cast<A *>(args), static_cast<R *>(res));
}

constexpr uint32_t PROC_LAST = 66;
constexpr uint32_t DBSV_PROC_CONNECT = 6;
constexpr uint32_t DBSV_PROC_FETCH = 20;

/* The cursor whose next rows are read once this fetch's reply is sent, or 0: only for a connection transport
 * (a datagram endpoint serves every sender on one thread) and a fetch that delivered a full rowset. */
uint32_t fetch_ahead_cursor(const brv::SVCXPRT *xprt, const void *args, const void *res)
{
    const FetchArgs *a = static_cast<const FetchArgs *>(args);
    const FetchResult *r = static_cast<const FetchResult *>(res);
    if (engine_fetch_ahead == nullptr || xprt->xp_owner == 0 || r->rc != 0 || a->max_rows == 0 ||
        r->rows.nrows < a->max_rows)
        return 0;
    return a->cursor;
}

/* The server side, by procedure number: ServerProc<n>::value is procedure n's server procedure. A number with no
 * server procedure leaves the type incomplete, and a number given twice is a second definition: both fail the
 * build where the table below is made. */
template <uint32_t Proc> struct ServerProc;
#define DBSV_SERVER_PROC(proc, fn)                                                                           \
    template <> struct ServerProc<proc> {                                                                    \
        static constexpr auto *const value = fn;                                                             \
    };
DBSV_PROCEDURES(DBSV_SERVER_PROC)
#undef DBSV_SERVER_PROC

/* Both lists hold the same numbers: as many entries, each protocol procedure with its server procedure. */
#define DBSV_COUNT(...) +1
static_assert(0 XDRMSG_PROCEDURES(DBSV_COUNT) == 0 DBSV_PROCEDURES(DBSV_COUNT),
              "every protocol procedure needs one server procedure, and no other");
#undef DBSV_COUNT

/* Argument records that name no handle. */
template <class A> struct NoHandle : std::false_type {};
template <> struct NoHandle<EnvOpenArgs> : std::true_type {};

template <class A> constexpr bool u32_handle = requires(A a) { requires std::is_same_v<decltype(a.handle), uint32_t>; };
template <class A> constexpr bool u32_cursor = requires(A a) { requires std::is_same_v<decltype(a.cursor), uint32_t>; };
template <class A> constexpr bool u32_conn = requires(A a) { requires std::is_same_v<decltype(a.conn), uint32_t>; };
template <class A> constexpr bool u32_env = requires(A a) { requires std::is_same_v<decltype(a.env), uint32_t>; };

/* The handle a call names: 0 (no handle) for a handle-less record. */
template <class A> uint32_t call_handle(const void *args)
{
    const A *a = static_cast<const A *>(args);
    if constexpr (std::is_same_v<A, uint32_t>) {
        return *a;
    } else {
        static_assert(NoHandle<A>::value || u32_handle<A> + u32_cursor<A> + u32_conn<A> + u32_env<A> == 1,
                      "an argument record names exactly one handle field, or is listed as handle-less");
        if constexpr (u32_handle<A>)
            return a->handle;
        else if constexpr (u32_cursor<A>)
            return a->cursor;
        else if constexpr (u32_conn<A>)
            return a->conn;
        else if constexpr (u32_env<A>)
            return a->env;
        else
            return 0;
    }
}

struct DbsvEntry {
    xdrproc_t args_coder;
    xdrproc_t res_coder;
    DbsvProc proc;
    uint32_t (*handle_of)(const void *args);
};

struct DbsvTable {
    DbsvEntry e[PROC_LAST + 1];
};

/* One entry per protocol procedure: its coders, and the server procedure for its number, which must take the
 * procedure's argument and result records (call_proc does not instantiate otherwise). */
DbsvTable build_table()
{
    DbsvTable t = {};
#define DBSV_ENTRY(proc, name, argt, argc, rest, resc)                                                       \
    static_assert(proc >= 1 && proc <= PROC_LAST);                                                           \
    t.e[proc] = {reinterpret_cast<xdrproc_t>(argc), reinterpret_cast<xdrproc_t>(resc),                       \
                 call_proc<argt, rest, ServerProc<proc>::value>, call_handle<argt>};
    XDRMSG_PROCEDURES(DBSV_ENTRY)
#undef DBSV_ENTRY
    return t;
}

const DbsvTable g_table = build_table();

/* The areas: large enough and aligned for the largest argument and result record. */
#define DBSV_ARGSIZE(proc, name, argt, argc, rest, resc) sizeof(argt),
#define DBSV_RESSIZE(proc, name, argt, argc, rest, resc) sizeof(rest),
constexpr size_t ARGS_AREA = std::max({XDRMSG_PROCEDURES(DBSV_ARGSIZE) size_t{0}});
constexpr size_t RES_AREA = std::max({XDRMSG_PROCEDURES(DBSV_RESSIZE) size_t{0}});
#undef DBSV_ARGSIZE
#undef DBSV_RESSIZE

} // namespace

bool dbsv_proc_served(uint32_t proc)
{
    return proc >= 1 && proc <= PROC_LAST && g_table.e[proc].proc != nullptr;
}

bool dbsv_proc_coders(uint32_t proc, xdrproc_t *args_coder, xdrproc_t *res_coder)
{
    if (!dbsv_proc_served(proc))
        return false;
    *args_coder = g_table.e[proc].args_coder;
    *res_coder = g_table.e[proc].res_coder;
    return true;
}

size_t dbsv_args_area_size() { return ARGS_AREA; }

size_t dbsv_res_area_size() { return RES_AREA; }

void dbsv_prog_2(brv::SvcRequest *rqst, brv::SVCXPRT *xprt)
{
    uint32_t proc = rqst->rq_proc;
    if (!dbsv_proc_served(proc)) {
        brv::svcerr_noproc(xprt);
        return;
    }
    const DbsvEntry &entry = g_table.e[proc];
    alignas(16) unsigned char args[ARGS_AREA];
    alignas(16) unsigned char res[RES_AREA];
    memset(args, 0, sizeof args);
    memset(res, 0, sizeof res);

    xdrmsg_allowance_reset();
    if (!xprt->xp_ops->xp_getargs(xprt, entry.args_coder, args)) {
        bool over = xdrmsg_over_budget();
        xdrmsg_decode_done();
        if (over && xprt->xp_ops->xp_control(xprt, brv::SVC_CTL_CLOSE, nullptr)) {
            /* the calls arriving across the agent hold all the memory they may: this one's connection goes */
            log_printf(LOGL_WARNING, "dbsv_prog", __LINE__,
                       "client connection closed: the calls still arriving would hold more than RecordBudget");
        } else {
            brv::svcerr_decode(xprt);
        }
        xprt->xp_ops->xp_freeargs(xprt, entry.args_coder, args);
        return;
    }
    xdrmsg_decode_done();
    DbsvOwner *owner = dbsv_owner_enter(xprt);
    if (owner == nullptr) {
        brv::svcerr_systemerr(xprt);
        xprt->xp_ops->xp_freeargs(xprt, entry.args_coder, args);
        return;
    }
    bool connect = proc == DBSV_PROC_CONNECT;
    bool served = false;
    if (connect && (dbsv_owner_refuse_connect(owner, res) || dbsv_owner_logon_wait(owner, res))) {
        /* answered without reaching the engine */
    } else if (dbsv_owner_may_use(owner, proc, entry.handle_of(args))) {
        served = true;
        dbsv_owner_before(owner, proc, args);
        entry.proc(rqst, args, res);
        dbsv_owner_note(owner, proc, args, res);
        if (connect)
            dbsv_owner_logon_result(owner, xprt, args, res);
    } else {
        dbsv_code_divert(dbsv_owner_refusal());
        entry.proc(rqst, args, res);
        dbsv_code_divert(nullptr);
    }
    brv::svc_sendreply(xprt, entry.res_coder, res);
    uint32_t ahead = served && proc == DBSV_PROC_FETCH ? fetch_ahead_cursor(xprt, args, res) : 0;
    xprt->xp_ops->xp_freeargs(xprt, entry.args_coder, args);
    xprt->xp_ops->xp_freeargs(xprt, entry.res_coder, res);
    if (ahead != 0)
        engine_fetch_ahead(ahead);
    dbsv_owner_leave(owner);
}
