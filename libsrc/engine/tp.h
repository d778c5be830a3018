/* tp: the worker-thread layer, the top layer of the engine table.
 *
 * A connection whose XA open asked for a worker thread gets a worker context (records/tpctx.h) with a worker:
 * a thread of its own and a channel through which one caller at a time hands it a task and waits for the
 * answer. While the connection is inside a global transaction, every call on the connection or one of its
 * cursors runs on the worker; the XA calls use the worker whenever the context has one. Every other call goes
 * straight to the layer below on the calling thread. Cancel (slot 53) and the error list (slot 2) always run
 * on the caller's thread: a cancel has to reach a call that the worker is busy with.
 *
 *   tp_install / tp_install_table   stack the layer over the table below
 *   tp_ctx_*                        a connection's worker context: init, destroy, call
 *   tp_worker_*, tp_chan_*          the worker thread and its channel
 *   tp_shutdown                     the environment close's hook: nothing to do */
#ifndef BRV_ENGINE_TP_H
#define BRV_ENGINE_TP_H

#include <cstdint>

#include "records/engine.h"
#include "records/tpctx.h"
#include "util/utthread.h"

/* The hand-over point between one caller at a time and the worker. */
struct TpChannel {
    TpTask *task;      /* the task being handed over, then handed back */
    TpSema request;    /* 0..1: a task waits for the worker */
    TpSema free_slot;  /* 1..1: held by the caller whose task is in the channel */
    TpEvent reply;     /* auto-reset: the worker has done the task */
    TpWorker *owner;
    /* Counts of the tasks handed over and answered, read without the lock: each side looks at them for a
     * moment before it blocks, so that a call answered within microseconds costs no sleep and wake-up. The
     * semaphores and the event stay the hand-over itself. */
    uint32_t handed;
    uint32_t answered;
    uint32_t seen;     /* the worker's: the handed count of the last task it took */
};

struct TpWorker {
    TpThread thread;
    TpEvent stop;      /* auto-reset: asks the worker to end */
    TpChannel channel;
    uint32_t kill;     /* 0: stopping asks the thread to end and waits; 1: stopping terminates it */
    TpTask *start;     /* {tp_worker_main, this worker} */
};

/* 43, with the descriptor unchanged, when its version is 0; 0 and nothing changed when the layer is
 * already the descriptor's table; else tp_install_table and 0. */
uint32_t tp_install(EngineDescriptor *desc);

/* Copies the current table, keeps the lower descriptor, writes the layer's slots, points the descriptor at
 * the layer's table, and sets the environment close's shutdown hook (TP_Shutdown, records.h). */
void tp_install_table(EngineDescriptor *desc);

/* The environment close's hook when the last environment closes: nothing to stop (workers go with their
 * connections). */
void tp_shutdown();

/* True for the slots this layer implements. */
bool tp_implements(uint32_t slot);

/* mode := mode, in global transaction 0, keep 1, XA flags 0; a non-zero mode starts a worker. */
void tp_ctx_init(TpContext *ctx, uint32_t mode);
/* Stops and releases the context's worker, if any; the context record stays the caller's. */
void tp_ctx_destroy(TpContext *ctx);
/* Runs function(argument) on the context's worker; non-zero when it ran and answered. */
uint32_t tp_ctx_call(TpContext *ctx, TpTaskFn function, void *argument);
/* Destroys the context's worker when there is a context. */
void tp_ctx_free(TpContext *ctx);

uint32_t tp_worker_init(TpWorker *worker);
uint32_t tp_worker_stop(TpWorker *worker);
uint32_t tp_worker_call(TpWorker *worker, TpTaskFn function, void *argument);
uint32_t tp_worker_main(void *worker);

void tp_chan_init(TpChannel *chan, TpWorker *owner);
/* The caller's side: non-zero when the task ran and was handed back. Fails at once when the worker is no
 * longer alive, and when the worker ends while the task is in the channel. */
uint32_t tp_chan_call(TpChannel *chan, TpTask *task);
/* The worker's side: non-zero with a task delivered, 0 for a stop. */
uint32_t tp_chan_recv(TpChannel *chan, TpTask **task, TpEvent *stop);
void tp_chan_reply(TpChannel *chan, TpTask *task);

#endif
