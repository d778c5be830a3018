/* utthread: threads for connections, and the worker objects (threads, auto-reset events, semaphores, wait
 * sets) on which the worker-thread layer builds.
 *
 *   thread_create               run function(argument) on a detached thread; its identifier, 0 on failure
 *   thread_exit                 end the calling thread
 *   tp_thread_*                 a joinable thread object: start, join, kill, alive, handle, close
 *   tp_event_*                  an auto-reset event: create, set, wait, handle, close
 *   tp_sema_*                   a counting semaphore with a maximum: create, post, wait, handle, close
 *   tp_wait_*                   up to 64 objects waited on together (any or all), without a time limit
 *
 * A handle (TpHandle) names one waitable object; the objects are reference counted, so a handle closed while
 * another thread still waits on it stays valid until that wait ends. All waits are without a time limit.
 * Thread identifiers are the kernel's thread ids.
 *
 * Killing a thread started by tp_thread_start never stops it in the middle of its work: the thread ends at the
 * first wait of this module that it is in or enters (it is woken if it is blocked), with every lock of this
 * module released; a thread that kills itself ends at once. tp_thread_kill returns when the thread has ended,
 * so the caller may then release whatever the thread read. */
#ifndef BRV_UTIL_UTTHREAD_H
#define BRV_UTIL_UTTHREAD_H

#include <cstdint>

typedef uint32_t (*TpTaskFn)(void *argument);

struct TpTask {
    TpTaskFn function;
    void *argument;
};

struct TpObject; /* a waitable object: thread, event or semaphore */
typedef TpObject *TpHandle;

struct TpThread {
    TpHandle handle; /* empty when the start failed */
    TpTask *task;    /* the caller's task */
    uint32_t id;     /* thread identifier */
};

struct TpEvent {
    TpHandle handle;
};

struct TpSema {
    TpHandle handle;
};

enum { TP_WAIT_MAX = 64 };

struct TpWaitSet {
    TpHandle handles[TP_WAIT_MAX];
    uint32_t count; /* handles in use */
};

enum : uint32_t { TP_WAIT_FAILED = 0xFFFFFFFFu };

/* Starts function(argument) on a detached thread with the given stack size (0: the default; never below
 * PTHREAD_STACK_MIN). Returns the new thread's identifier, 0 when no thread was started. */
uint32_t thread_create(TpTaskFn function, uint32_t stack_size, void *argument);
[[noreturn]] void thread_exit(uint32_t code);

/* 1 when the thread was started (handle and identifier stored), else 0 with the handle empty. The task is the
 * caller's and must outlive the thread's start. */
int tp_thread_start(TpThread *thread, TpTask *task);
int tp_thread_join(TpThread *thread);
int tp_thread_kill(TpThread *thread, uint32_t exit_code);
int tp_thread_alive(TpThread *thread);
TpHandle tp_thread_handle(TpThread *thread);
void tp_thread_close(TpThread *thread);

TpHandle tp_event_create(TpEvent *event, int initial_state);
int tp_event_set(TpEvent *event);
int tp_event_wait(TpEvent *event);
TpHandle tp_event_handle(TpEvent *event);
void tp_event_close(TpEvent *event);

/* Empty handle when the counts are not 0 <= initial <= maximum, maximum >= 1. */
TpHandle tp_sema_create(TpSema *sema, int32_t initial_count, int32_t maximum_count);
/* 1 when one unit was released, 0 when the semaphore is already at its maximum. */
int tp_sema_post(TpSema *sema);
int tp_sema_wait(TpSema *sema);
TpHandle tp_sema_handle(TpSema *sema);
void tp_sema_close(TpSema *sema);

void tp_wait_reset(TpWaitSet *set);
int tp_wait_add_event(TpWaitSet *set, TpEvent *event);
int tp_wait_add_sema(TpWaitSet *set, TpSema *sema);
int tp_wait_add_thread(TpWaitSet *set, TpThread *thread);
/* Waits for any (wait_all 0) or all of the set's objects. For any: the index of the object that was taken
 * (events are reset, a semaphore unit is taken); for all: 0 once every object was taken at one moment.
 * TP_WAIT_FAILED for an empty set, an empty handle, or a handle named twice when waiting for all. */
uint32_t tp_wait_multiple(TpWaitSet *set, int wait_all);

#endif
