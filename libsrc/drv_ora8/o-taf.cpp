/* o-taf: failover reporting; see o-taf.h. The driver operation of each wrapped slot is the one the driver's
 * table held before the wrappers were written into it.
 *
 * A call during no failover costs the wrapper one relaxed read of a process-wide count: taf_pending counts
 * the connection objects whose failover event is not 0, and only while it is above 0 does a wrapper look
 * the connection up. The count is kept under each object's gate mutex, where the event changes. */
#include "drv_ora8/o-taf.h"

#include <errno.h>
#include <time.h>

#include <atomic>
#include <type_traits>

#include "drv_ora8/db-private.h"
#include "drv_ora8/o-info.h"
#include "records/errlist.h"
#include "util/handle.h"
#include "util/log.h"
#include "util/rescode.h"

/* The pause between failover retries; tests replace it to see the pauses asked for. */
void (*TAF_Pause)(uint32_t ms) = nullptr;

namespace {

EngineTable taf_driver;             /* the driver's operations of the wrapped slots */
EngineTable *taf_table = nullptr;   /* the table the wrappers were written into */
EngineTable taf_edge_below;         /* the operations the edge marks, as installed before it */
bool taf_written = false;           /* the wrappers are in the table; a second install must not wrap again */
bool taf_edge_written = false;
std::atomic<uint32_t> taf_pending{0}; /* connection objects with a failover event not yet reported */
thread_local uint32_t taf_depth = 0;  /* calls of an upper layer's operation running on this thread */

/* Slots whose calls report a failover's outcome; the connection is found through their first argument. */
constexpr bool taf_reports(uint32_t slot)
{
    switch (slot) {
    case 0: case 1: case 38: case 39: case 40: case 43: case 51: case 53:
        return true;
    default:
        return (slot >= 7 && slot <= 13) || (slot >= 15 && slot <= 22) || (slot >= 24 && slot <= 35);
    }
}

/* How a reporting slot's handle leads to its connection. */
enum TafLookup { TAF_BY_CONN, TAF_BY_CURSOR, TAF_BY_ATTR, TAF_NO_LOOKUP };

constexpr TafLookup taf_lookup_of(uint32_t slot)
{
    switch (slot) {
    case 0: case 1: return TAF_BY_ATTR;
    case 7: case 17: case 21: case 22: return TAF_BY_CONN;
    case 8: return TAF_NO_LOOKUP; /* the cursor is gone once the driver freed it */
    default: return TAF_BY_CURSOR;
    }
}

ConnRecord *taf_conn_of(TafLookup how, uint32_t handle, uint32_t attr)
{
    if (how == TAF_BY_ATTR) {
        switch (attr & ATTR_CLASS_MASK) {
        case ATTR_CLASS_CONN: how = TAF_BY_CONN; break;
        case ATTR_CLASS_CURSOR: how = TAF_BY_CURSOR; break;
        default: return nullptr;
        }
    }
    if (how == TAF_BY_CONN)
        return static_cast<ConnRecord *>(HT_Lookup(&ConnMap, handle));
    if (how == TAF_BY_CURSOR) {
        auto *cur = static_cast<CursorRecord *>(HT_Lookup(&CursorMap, handle));
        return cur != nullptr ? cur->conn : nullptr;
    }
    return nullptr;
}

/* The result of a reporting slot's call that returned r, once some connection has an event pending. */
__attribute__((noinline)) uint32_t taf_report(TafLookup how, uint32_t handle, uint32_t attr, uint32_t r)
{
    if (taf_depth != 0)
        return r;
    ConnRecord *conn = taf_conn_of(how, handle, attr);
    if (conn == nullptr || conn->taf_enabled == 0 || conn->taf_on == 0 || conn->db == nullptr)
        return r;
    if (__atomic_load_n(&conn->db->taf_event, __ATOMIC_ACQUIRE) == TAF_EV_NONE)
        return r;
    return TAF_CheckResult(conn, r);
}

template <class H, class... A> uint32_t taf_first(H h, A...)
{
    return static_cast<uint32_t>(h);
}
template <class H, class B, class... A> uint32_t taf_second(H, B b, A...)
{
    return static_cast<uint32_t>(b);
}

/* The tail of a wrapper: TafAfter<slot, result type>{r}(the call's arguments). */
template <uint32_t S, class R> struct TafAfter {
    R r;
    template <class... A> R operator()(A... a) const
    {
        if constexpr (!std::is_same_v<R, uint32_t> || !taf_reports(S)) {
            return r;
        } else {
            /* no connection has an event: the call that made one pending finished before this one began
             * (its OCI call waited for the callback), or it races with this call and comes after it */
            if (__builtin_expect(taf_pending.load(std::memory_order_relaxed) == 0, 1))
                return r;
            constexpr TafLookup how = taf_lookup_of(S);
            if constexpr (how == TAF_NO_LOOKUP)
                return r;
            else if constexpr (how == TAF_BY_ATTR)
                return taf_report(how, taf_first(a...), taf_second(a...), r);
            else
                return taf_report(how, taf_first(a...), 0, r);
        }
    }
};

#define TAF_WRAP(slot, name, ret, params, args)                                                              \
    ret TAF_##name params                                                                                    \
    {                                                                                                        \
        ret r = ENGINE_CALL_BELOW(&taf_driver, name, ret, args);                                             \
        return TafAfter<slot, ret>{r} args;                                                                  \
    }
ENGINE_SLOTS(TAF_WRAP)
#undef TAF_WRAP

/* The edge of an upper layer's operation: the driver calls it makes report nothing; the call itself reports
 * on its way out when it is the outermost on the thread. */
#define TAF_EDGE(slot, name, ret, params, args)                                                              \
    ret TAF_Edge_##name params                                                                               \
    {                                                                                                        \
        taf_depth++;                                                                                         \
        ret r = ENGINE_CALL_BELOW(&taf_edge_below, name, ret, args);                                         \
        taf_depth--;                                                                                         \
        return TafAfter<slot, ret>{r} args;                                                                  \
    }
ENGINE_SLOTS(TAF_EDGE)
#undef TAF_EDGE

/* Slots an edge may mark: those that take a connection or a cursor and answer a result code. */
bool taf_edge_slot(uint32_t slot)
{
    return slot != DRV_SLOT_GetErrors && slot != DRV_SLOT_EnvOpen && slot != DRV_SLOT_EnvClose &&
           slot != DRV_SLOT_Connect && !(slot >= DRV_SLOT_XaClose && slot <= DRV_SLOT_XaStart);
}

/* Sets the event under the gate mutex, keeping the pending count. */
void taf_set_event(DB_Conn *db, uint32_t event)
{
    uint32_t old = db->taf_event;
    if (old == TAF_EV_NONE && event != TAF_EV_NONE)
        taf_pending.fetch_add(1, std::memory_order_release);
    else if (old != TAF_EV_NONE && event == TAF_EV_NONE)
        taf_pending.fetch_sub(1, std::memory_order_release);
    __atomic_store_n(&db->taf_event, event, __ATOMIC_RELEASE);
}

/* Opens the gate under its mutex; opening an open gate does nothing. */
void taf_gate_open(TafGate *g)
{
    if (g->closed) {
        g->closed = 0;
        pthread_cond_broadcast(&g->opened);
    }
}

void taf_sleep_ms(uint32_t ms)
{
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

const char *taf_type_name(uint32_t type)
{
    switch (type) {
    case 1: return "NONE";
    case 2: return "SESSION";
    case 4: return "SELECT";
    case 8: return "TRANSACTION";
    default: return "UNKNOWN";
    }
}

/* The longest wait at a closed gate: every retry with its pause, and a minute more. A failover that has not
 * ended by then is reported as still under way (15) rather than holding the client's call for ever. */
struct timespec taf_gate_deadline(const ConnRecord *conn)
{
    uint64_t secs = (static_cast<uint64_t>(conn->taf_max_retries) + 1) * conn->taf_retry_interval + 60;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += static_cast<time_t>(secs);
    return ts;
}

} // namespace

bool taf_implements(uint32_t slot)
{
    return taf_reports(slot);
}

void TAF_Install(EngineDescriptor *desc)
{
    if (taf_written)
        return;
    taf_driver = *desc->table;
    taf_table = desc->table;
#define TAF_WRITE(slot, name, ret, params, args)                                                             \
    if (taf_reports(slot))                                                                                   \
        desc->table->DRV_##name = TAF_##name;
    ENGINE_SLOTS(TAF_WRITE)
#undef TAF_WRITE
    taf_written = true;
}

void TAF_InstallEdge(EngineDescriptor *desc)
{
    if (!taf_written || taf_edge_written || desc->table == taf_table)
        return;
    taf_edge_below = *desc->table;
#define TAF_MARK(slot, name, ret, params, args)                                                              \
    if (taf_edge_slot(slot) && desc->table->DRV_##name != nullptr &&                                         \
        desc->table->DRV_##name != taf_table->DRV_##name)                                                    \
        desc->table->DRV_##name = TAF_Edge_##name;
    ENGINE_SLOTS(TAF_MARK)
#undef TAF_MARK
    taf_edge_written = true;
}

bool TAF_ConnInit(DB_Conn *db)
{
    db->taf_event = TAF_EV_NONE;
    db->taf_retries = 0;
    db->taf_gate.closed = 0;
    db->taf_gate.waiters = 0;
    if (pthread_mutex_init(&db->taf_gate.lock, nullptr) != 0)
        return false;
    pthread_condattr_t attr;
    bool ok = pthread_condattr_init(&attr) == 0;
    if (ok) {
        ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
             pthread_cond_init(&db->taf_gate.opened, &attr) == 0;
        pthread_condattr_destroy(&attr);
    }
    if (!ok) {
        pthread_mutex_destroy(&db->taf_gate.lock);
        return false;
    }
    db->taf_lock_ready = 1;
    return true;
}

void TAF_ConnDestroy(DB_Conn *db)
{
    if (!db->taf_lock_ready)
        return;
    pthread_mutex_lock(&db->taf_gate.lock);
    taf_set_event(db, TAF_EV_NONE);
    pthread_mutex_unlock(&db->taf_gate.lock);
    pthread_cond_destroy(&db->taf_gate.opened);
    pthread_mutex_destroy(&db->taf_gate.lock);
    db->taf_lock_ready = 0;
}

uint32_t TAF_GetCompletionState(DB_Conn *db)
{
    switch (db->taf_event) {
    case TAF_EV_NONE: return RC_OK;
    case TAF_EV_END: return RC_FAILOVER_COMPLETED;
    case TAF_EV_ABORT: return RC_FAILOVER_ABORTED;
    case TAF_EV_REAUTH:
    case TAF_EV_BEGIN:
    case TAF_EV_ERROR:
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "TAF_GetCompletionState: Unexpected failover state.");
        return RC_GENERAL_ERROR;
    default:
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_TAF_CheckCompletionState: Unknown failover state.");
        return RC_GENERAL_ERROR;
    }
}

uint32_t TAF_TakeCompletionState(ConnRecord *conn)
{
    DB_Conn *db = conn != nullptr ? conn->db : nullptr;
    if (db == nullptr || !db->taf_lock_ready)
        return RC_OK;
    TafGate *g = &db->taf_gate;
    pthread_mutex_lock(&g->lock);
    if (g->closed) {
        struct timespec deadline = taf_gate_deadline(conn);
        g->waiters++;
        while (g->closed && pthread_cond_timedwait(&g->opened, &g->lock, &deadline) != ETIMEDOUT) {
        }
        g->waiters--;
    }
    uint32_t s = RC_OK;
    if (db->taf_event != TAF_EV_NONE) {
        s = TAF_GetCompletionState(db);
        taf_set_event(db, TAF_EV_NONE);
    }
    pthread_mutex_unlock(&g->lock);
    return s;
}

uint32_t TAF_CheckResult(ConnRecord *conn, uint32_t r)
{
    uint32_t s = TAF_TakeCompletionState(conn);
    if (s == RC_OK)
        return r;
    if (r != RC_OK) {
        uint32_t keep = conn->errors.keep;
        conn->errors.keep = 1;
        ErrList_PostIndex(&conn->errors, s);
        conn->errors.keep = keep;
        return r;
    }
    if (s != RC_FAILOVER_COMPLETED)
        ErrList_PostIndex(&conn->errors, s);
    return s;
}

int32_t TAF_FailoverCallback(void *svcctx, void *envctx, void *context, uint32_t type, uint32_t event)
{
    if (svcctx == nullptr || envctx == nullptr || context == nullptr) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "Failover callback: NULL pointer received.");
        return 0;
    }
    auto *db = static_cast<DB_Conn *>(context);
    if (!db->taf_lock_ready)
        return 0;
    TafGate *g = &db->taf_gate;
    pthread_mutex_lock(&g->lock);
    switch (event) {
    case TAF_EV_BEGIN:
        g->closed = 1;
        taf_set_event(db, TAF_EV_BEGIN);
        db->taf_retries = 1;
        pthread_mutex_unlock(&g->lock);
        log_printf(LOGL_INFO, __FILE__, __LINE__, "Failover OCI_FO_BEGIN event. [Type = %s]", taf_type_name(type));
        return 0;
    case TAF_EV_ERROR: {
        taf_set_event(db, TAF_EV_ERROR);
        uint32_t max_retries = db->conn != nullptr ? db->conn->taf_max_retries : 0;
        uint32_t interval = db->conn != nullptr ? db->conn->taf_retry_interval : 0;
        bool retry = db->taf_retries <= max_retries;
        if (retry)
            db->taf_retries++;
        else
            taf_set_event(db, TAF_EV_ABORT);
        if (!retry)
            taf_gate_open(g);
        pthread_mutex_unlock(&g->lock);
        log_printf(LOGL_INFO, __FILE__, __LINE__, "Failover OCI_FO_ERROR event.");
        if (!retry) {
            log_printf(LOGL_INFO, __FILE__, __LINE__, "Failover - max. number of tries exceeded.");
            return 0;
        }
        if (interval > 0)
            (TAF_Pause != nullptr ? TAF_Pause : taf_sleep_ms)(interval * 1000);
        return TAF_FO_RETRY;
    }
    case TAF_EV_END:
        taf_set_event(db, TAF_EV_END);
        taf_gate_open(g);
        pthread_mutex_unlock(&g->lock);
        log_printf(LOGL_INFO, __FILE__, __LINE__, "Failover OCI_FO_END event.");
        return 0;
    case TAF_EV_ABORT:
        taf_set_event(db, TAF_EV_ABORT);
        taf_gate_open(g);
        pthread_mutex_unlock(&g->lock);
        log_printf(LOGL_INFO, __FILE__, __LINE__, "Failover OCI_FO_ABORT event.");
        return 0;
    case TAF_EV_REAUTH:
        taf_set_event(db, TAF_EV_REAUTH);
        pthread_mutex_unlock(&g->lock);
        log_printf(LOGL_INFO, __FILE__, __LINE__, "Failover OCI_FO_REAUTH event.");
        return 0;
    default:
        pthread_mutex_unlock(&g->lock);
        log_printf(LOGL_WARNING, __FILE__, __LINE__, "Unknown failover event, %d", static_cast<int>(event));
        return 0;
    }
}

uint32_t TAF_GateWaiters(DB_Conn *db)
{
    if (db == nullptr || !db->taf_lock_ready)
        return 0;
    pthread_mutex_lock(&db->taf_gate.lock);
    uint32_t n = db->taf_gate.waiters;
    pthread_mutex_unlock(&db->taf_gate.lock);
    return n;
}
