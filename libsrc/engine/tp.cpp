/* tp: the worker-thread layer: worker contexts, the worker thread and its channel, and the layer's slot
 * operations, which run a connection's calls on its worker inside a global transaction. */
#include "engine/tp.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <tuple>
#include <type_traits>

#include "records/records.h"
#include "util/rescode.h"

namespace {

EngineTable tp_table;           /* the layer's own table */
EngineDescriptor tp_lower = {}; /* the descriptor as it stood before the layer installed itself */

constexpr int32_t TP_XAER_RMERR = -3;
constexpr int32_t TP_XAER_INVAL = -5;
constexpr uint32_t TP_ATTR_KEEP = 0x22010017u;
constexpr uint32_t TP_ATTR_KILL = 0x22010018u;

/* How a slot is wrapped. */
enum TpKind { TPK_NONE, TPK_CONN, TPK_CURSOR, TPK_ANY, TPK_XA, TPK_OWN };

constexpr TpKind tp_kind(uint32_t slot)
{
    switch (slot) {
    case 6: case 60:
        return TPK_OWN;
    case 0: case 1:
        return TPK_ANY; /* a connection's or a cursor's handle; an environment's passes down */
    case 7: case 17: case 21: case 22: case 23: case 45: case 50:
        return TPK_CONN; /* 45 allocates its cursor on the connection it names */
    case 2: case 3: case 4: case 5: case 14: case 53:
        return TPK_NONE;
    default:
        return slot >= 55 && slot <= 64 ? TPK_XA : TPK_CURSOR;
    }
}

/* The first argument of a slot, when it is a handle. */
template <class F, class... R> uint32_t tp_first(F f, R...)
{
    if constexpr (std::is_integral_v<F>)
        return static_cast<uint32_t>(f);
    else
        return 0;
}

#define TP_UNPAREN(...) __VA_ARGS__

/* The connection a handle of the given kind belongs to, or none. */
ConnRecord *tp_conn_of(TpKind kind, uint32_t handle)
{
    if (kind == TPK_CONN || kind == TPK_ANY || kind == TPK_XA || kind == TPK_OWN) {
        if (auto *conn = static_cast<ConnRecord *>(HT_Lookup(&ConnMap, handle)))
            return conn;
    }
    if (kind == TPK_CURSOR || kind == TPK_ANY) {
        if (auto *cursor = static_cast<CursorRecord *>(HT_Lookup(&CursorMap, handle)))
            return cursor->conn;
    }
    return nullptr;
}

/* A slot's task record: the lower function, the slot's arguments and the result. */
template <class R, class... A> struct TpSlotTask {
    R (*fn)(A...);
    std::tuple<A...> args;
    R result;
    uint32_t ran; /* 1 once the worker began the call */
};

template <class R, class... A> uint32_t tp_slot_run(void *p)
{
    auto *t = static_cast<TpSlotTask<R, A...> *>(p);
    t->ran = 1;
    t->result = std::apply(t->fn, t->args);
    return 0;
}

/* Runs fn(a...) on the context's worker: true with *out set when it answered; *ran tells whether the
 * worker began the call (when it did not, what the call hands over is still the caller's). */
template <class R, class... A>
bool tp_on_worker(TpContext *ctx, R (*fn)(A...), R *out, uint32_t *ran, std::type_identity_t<A>... a)
{
    TpSlotTask<R, A...> t{fn, std::tuple<A...>(a...), R{}, 0};
    bool ok = tp_ctx_call(ctx, tp_slot_run<R, A...>, &t) != 0;
    *ran = t.ran;
    if (ok)
        *out = t.result;
    return ok;
}

#define TP_BELOW(slot, name, ret, params, args)                                                              \
    ret tp_below_##name params { return ENGINE_CALL_BELOW(tp_lower.table, name, ret, args); }
ENGINE_SLOTS(TP_BELOW)
#undef TP_BELOW

/* The generated wrappers. A connection or cursor call runs on the worker while the connection is inside a
 * global transaction and its context has a worker; an XA call needs a context and uses its worker whenever
 * there is one. A handle of no record passes down, where the layer below answers it. */
#define TP_WRAP(slot, name, ret, params, args)                                                               \
    ret tp_slot##slot params                                                                                 \
    {                                                                                                        \
        constexpr TpKind kind = tp_kind(slot);                                                               \
        ConnRecord *tp_conn_ = tp_conn_of(kind, tp_first args);                                              \
        TpContext *tp_ctx_ = tp_conn_ != nullptr ? tp_conn_->worker : nullptr;                               \
        if (kind == TPK_XA && tp_ctx_ == nullptr)                                                            \
            return static_cast<ret>(TP_XAER_INVAL);                                                          \
        if (tp_ctx_ != nullptr && tp_ctx_->mode != 0 && (kind == TPK_XA || tp_ctx_->in_global_txn)) {        \
            ret tp_r_{};                                                                                     \
            uint32_t tp_ran_ = 0;                                                                            \
            if (tp_on_worker<ret>(tp_ctx_, tp_below_##name, &tp_r_, &tp_ran_, TP_UNPAREN args))              \
                return tp_r_;                                                                                \
            if (kind == TPK_XA)                                                                              \
                return static_cast<ret>(TP_XAER_RMERR);                                                      \
            if (!tp_ran_)                                                                                    \
                engine_release_##name args;                                                                  \
            return static_cast<ret>(RC_WORKER_ASSIGN_FAILED);                                                \
        }                                                                                                    \
        return tp_below_##name args;                                                                         \
    }
ENGINE_SLOTS(TP_WRAP)
#undef TP_WRAP

/* Disconnect: straight down on the calling thread; when it succeeds the context and its worker go. */
uint32_t tp_disconnect(uint32_t conn_handle)
{
    auto *conn = static_cast<ConnRecord *>(HT_Lookup(&ConnMap, conn_handle));
    TpContext *ctx = conn != nullptr ? conn->worker : nullptr;
    uint32_t rc = tp_below_Disconnect(conn_handle);
    if (rc == RC_OK && ctx != nullptr) {
        tp_ctx_destroy(ctx);
        free(ctx);
    }
    return rc;
}

/* A u32 information item of the layer below: 1 when it answers 0 with a non-zero value. */
uint32_t tp_lower_flag(uint32_t conn, uint32_t attr)
{
    uint32_t value = 0;
    uint16_t length = 0;
    return tp_below_GetInfo(conn, attr, &value, sizeof value, &length) == RC_OK && value != 0 ? 1 : 0;
}

/* XA open: makes or keeps the connection's context, then opens on its worker when it has one. */
int32_t tp_xa_open(uint32_t conn_handle, uint32_t worker, const char *xa_info, int32_t rmid, int32_t flags)
{
    auto *conn = static_cast<ConnRecord *>(HT_Lookup(&ConnMap, conn_handle));
    if (conn == nullptr)
        return TP_XAER_INVAL;
    bool had = conn->worker != nullptr;
    uint32_t keep = 1, kill = 0;
    if (had) {
        keep = conn->worker->keep;
        kill = conn->worker->worker != nullptr ? conn->worker->worker->kill : 0;
        if (keep == 0) {
            tp_ctx_destroy(conn->worker);
            free(conn->worker);
            conn->worker = nullptr;
        }
    }
    if (conn->worker == nullptr) {
        auto *ctx = static_cast<TpContext *>(calloc(1, sizeof(TpContext)));
        if (ctx == nullptr)
            return TP_XAER_RMERR;
        tp_ctx_init(ctx, worker);
        conn->worker = ctx;
        if (!had) {
            keep = tp_lower_flag(conn_handle, TP_ATTR_KEEP);
            kill = tp_lower_flag(conn_handle, TP_ATTR_KILL);
        }
        ctx->keep = keep;
        if (ctx->worker != nullptr)
            ctx->worker->kill = kill;
    }
    TpContext *ctx = conn->worker;
    if (ctx->mode != 0) {
        int32_t r = 0;
        uint32_t ran = 0;
        if (!tp_on_worker<int32_t>(ctx, tp_below_XaOpen, &r, &ran, conn_handle, worker, xa_info, rmid, flags))
            return TP_XAER_RMERR;
        return r;
    }
    return tp_below_XaOpen(conn_handle, worker, xa_info, rmid, flags);
}

} // namespace

bool tp_implements(uint32_t slot)
{
    return tp_kind(slot) != TPK_NONE;
}

void tp_install_table(EngineDescriptor *desc)
{
    tp_table = *desc->table;
    tp_lower = *desc;
#define TP_WRITE(slot, name, ret, params, args)                                                              \
    if (tp_implements(slot))                                                                                 \
        tp_table.DRV_##name = tp_slot##slot;
    ENGINE_SLOTS(TP_WRITE)
#undef TP_WRITE
    tp_table.DRV_Disconnect = tp_disconnect;
    tp_table.DRV_XaOpen = tp_xa_open;
    desc->table = &tp_table;
    TP_Shutdown = tp_shutdown;
}

uint32_t tp_install(EngineDescriptor *desc)
{
    if (desc->version == 0)
        return RC_NOT_CAPABLE;
    /* Already on top: copying its own table would make the layer its own lower layer, and every call
     * would come back to it without end. */
    if (desc->table == &tp_table)
        return 0;
    tp_install_table(desc);
    return 0;
}

void tp_shutdown()
{
}

/* ---- contexts ---- */

void tp_ctx_init(TpContext *ctx, uint32_t mode)
{
    ctx->mode = mode;
    ctx->in_global_txn = 0;
    ctx->keep = 1;
    ctx->worker = nullptr;
    ctx->xa_flags = 0;
    if (mode != 0) {
        ctx->worker = static_cast<TpWorker *>(calloc(1, sizeof(TpWorker)));
        if (ctx->worker != nullptr)
            tp_worker_init(ctx->worker); /* a worker that did not start answers every call as failed */
    }
}

void tp_ctx_destroy(TpContext *ctx)
{
    TpWorker *w = ctx->worker;
    if (w == nullptr)
        return;
    tp_worker_stop(w);
    tp_thread_close(&w->thread);
    tp_event_close(&w->stop);
    tp_sema_close(&w->channel.request);
    tp_sema_close(&w->channel.free_slot);
    tp_event_close(&w->channel.reply);
    free(w->start);
    free(w);
    ctx->worker = nullptr;
}

void tp_ctx_free(TpContext *ctx)
{
    if (ctx != nullptr)
        tp_ctx_destroy(ctx);
}

uint32_t tp_ctx_call(TpContext *ctx, TpTaskFn function, void *argument)
{
    if (ctx == nullptr || ctx->worker == nullptr)
        return 0;
    return tp_worker_call(ctx->worker, function, argument);
}

/* ---- the worker ---- */

uint32_t tp_worker_init(TpWorker *w)
{
    tp_event_create(&w->stop, 0);
    tp_chan_init(&w->channel, w);
    w->kill = 0;
    w->start = static_cast<TpTask *>(calloc(1, sizeof(TpTask)));
    if (w->start == nullptr || w->stop.handle == nullptr || w->channel.request.handle == nullptr ||
        w->channel.free_slot.handle == nullptr || w->channel.reply.handle == nullptr)
        return 0;
    w->start->function = tp_worker_main;
    w->start->argument = w;
    return static_cast<uint32_t>(tp_thread_start(&w->thread, w->start));
}

uint32_t tp_worker_stop(TpWorker *w)
{
    if (w->thread.handle == nullptr)
        return 0;
    if (w->kill)
        return static_cast<uint32_t>(tp_thread_kill(&w->thread, 0));
    tp_event_set(&w->stop);
    return static_cast<uint32_t>(tp_thread_join(&w->thread));
}

uint32_t tp_worker_call(TpWorker *w, TpTaskFn function, void *argument)
{
    TpTask task = {function, argument};
    return tp_chan_call(&w->channel, &task);
}

uint32_t tp_worker_main(void *arg)
{
    auto *w = static_cast<TpWorker *>(arg);
    TpTask *task = nullptr;
    while (tp_chan_recv(&w->channel, &task, &w->stop)) {
        task->function(task->argument);
        tp_chan_reply(&w->channel, task);
    }
    return 0;
}

/* ---- the channel ---- */

void tp_chan_init(TpChannel *chan, TpWorker *owner)
{
    chan->task = nullptr;
    chan->handed = 0;
    chan->answered = 0;
    chan->seen = 0;
    tp_sema_create(&chan->request, 0, 1);
    tp_sema_create(&chan->free_slot, 1, 1);
    tp_event_create(&chan->reply, 0);
    chan->owner = owner;
}

/* How long each side of the channel looks at the other's count before it blocks: long enough for a call of
 * a few microseconds to be answered without either thread going to sleep, short enough that a waiting side
 * gives its processor up soon. */
static constexpr auto TP_SPIN = std::chrono::microseconds(50);

static uint32_t tp_count(uint32_t *counter)
{
    return std::atomic_ref<uint32_t>(*counter).load(std::memory_order_acquire);
}

static void tp_count_up(uint32_t *counter)
{
    std::atomic_ref<uint32_t>(*counter).fetch_add(1, std::memory_order_release);
}

/* Looks, for at most TP_SPIN, whether *counter moved on from seen, yielding the processor between looks
 * (a busy loop would hold a processor that the other side may need). */
static void tp_spin_while(uint32_t *counter, uint32_t seen)
{
    auto until = std::chrono::steady_clock::now() + TP_SPIN;
    while (tp_count(counter) == seen && std::chrono::steady_clock::now() < until)
        sched_yield();
}

/* Waits for obj or the end of the worker's thread: true when obj was taken. */
static bool tp_wait_or_end(TpWaitSet *set, TpThread *thread)
{
    tp_wait_add_thread(set, thread);
    return tp_wait_multiple(set, 0) == 0;
}

uint32_t tp_chan_call(TpChannel *chan, TpTask *task)
{
    TpThread *thread = &chan->owner->thread;
    if (thread->handle == nullptr || !tp_thread_alive(thread))
        return 0;
    TpWaitSet set;
    tp_wait_reset(&set);
    tp_wait_add_sema(&set, &chan->free_slot);
    if (!tp_wait_or_end(&set, thread))
        return 0;
    chan->task = task;
    uint32_t answered = tp_count(&chan->answered);
    tp_count_up(&chan->handed);
    tp_sema_post(&chan->request);
    tp_spin_while(&chan->answered, answered);
    tp_wait_reset(&set);
    tp_wait_add_event(&set, &chan->reply);
    bool ok = tp_wait_or_end(&set, thread); /* a worker that dies with the task answers as failed */
    if (ok)
        task = chan->task;
    tp_sema_post(&chan->free_slot);
    return ok ? 1 : 0;
}

uint32_t tp_chan_recv(TpChannel *chan, TpTask **task, TpEvent *stop)
{
    tp_spin_while(&chan->handed, chan->seen);
    if (chan->owner->kill) {
        if (!tp_sema_wait(&chan->request))
            return 0;
    } else {
        TpWaitSet set;
        tp_wait_reset(&set);
        tp_wait_add_event(&set, stop);
        tp_wait_add_sema(&set, &chan->request);
        if (tp_wait_multiple(&set, 0) != 1)
            return 0;
    }
    chan->seen = tp_count(&chan->handed);
    *task = chan->task;
    return 1;
}

void tp_chan_reply(TpChannel *chan, TpTask *task)
{
    chan->task = task;
    tp_count_up(&chan->answered);
    tp_event_set(&chan->reply);
}
