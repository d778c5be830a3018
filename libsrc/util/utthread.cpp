/* utthread: threads, events, semaphores and wait sets on POSIX threads (see utthread.h).
 *
 * Every waitable object lives under one process-wide mutex. A thread that must block builds a Waiter on its
 * stack with a condition variable of its own and links it into the waiter list of every object it waits for;
 * setting an event, posting a semaphore or ending a thread signals the waiters linked to that object, which
 * then look again. Waiting for all objects therefore takes them all at one moment, like a single wait.
 * Objects are reference counted: a handle holds one reference, a running thread one on its own object, and a
 * blocked waiter one on each object it waits for. */
#include "util/utthread.h"

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

enum ObjectKind { OBJ_EVENT, OBJ_SEMA, OBJ_THREAD };

struct Waiter;

struct WaitLink {
    Waiter *waiter;
    TpObject *object; /* the object this link is on */
    WaitLink *prev;
    WaitLink *next;
};

struct Waiter {
    pthread_cond_t cond;
    WaitLink links[TP_WAIT_MAX];
};

} // namespace

struct TpObject {
    ObjectKind kind;
    int refs;
    WaitLink *waiters;   /* links of the waiters blocked on this object */
    int signalled;       /* event */
    int32_t count;       /* semaphore: units available */
    int32_t maximum;     /* semaphore: most units it holds */
    int ended;           /* thread: it has ended */
    uint32_t exit_code;  /* thread: its exit code once ended */
    int kill_requested;  /* thread: end at the next wait */
    uint32_t kill_code;  /* thread: exit code of a kill */
    Waiter *blocked;     /* thread: the waiter it is blocked on, if any */
};

namespace {

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
thread_local TpObject *t_self; /* the calling thread's own object when tp_thread_start started it */

struct Lock {
    Lock() { pthread_mutex_lock(&g_lock); }
    ~Lock() { pthread_mutex_unlock(&g_lock); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
};

TpObject *object_new(ObjectKind kind, int refs)
{
    auto *o = static_cast<TpObject *>(calloc(1, sizeof(TpObject)));
    if (o != nullptr) {
        o->kind = kind;
        o->refs = refs;
    }
    return o;
}

/* Under g_lock. */
void object_unref(TpObject *o)
{
    if (--o->refs == 0)
        free(o);
}

void object_close(TpHandle *handle)
{
    if (*handle == nullptr)
        return;
    Lock lock;
    object_unref(*handle);
    *handle = nullptr;
}

/* Under g_lock: wake everything that waits on the object. */
void object_wake(TpObject *o)
{
    for (WaitLink *l = o->waiters; l != nullptr; l = l->next)
        pthread_cond_signal(&l->waiter->cond);
}

bool object_ready(const TpObject *o)
{
    switch (o->kind) {
    case OBJ_EVENT:
        return o->signalled != 0;
    case OBJ_SEMA:
        return o->count > 0;
    case OBJ_THREAD:
        return o->ended != 0;
    }
    return false;
}

void object_take(TpObject *o)
{
    if (o->kind == OBJ_EVENT)
        o->signalled = 0;
    else if (o->kind == OBJ_SEMA)
        o->count--;
}

/* Under g_lock: takes the objects when the wait is satisfied; the index (0 for all), else TP_WAIT_FAILED. */
uint32_t try_take(TpObject *const *objects, uint32_t n, bool all)
{
    if (all) {
        for (uint32_t i = 0; i < n; i++)
            if (!object_ready(objects[i]))
                return TP_WAIT_FAILED;
        for (uint32_t i = 0; i < n; i++)
            object_take(objects[i]);
        return 0;
    }
    for (uint32_t i = 0; i < n; i++) {
        if (object_ready(objects[i])) {
            object_take(objects[i]);
            return i;
        }
    }
    return TP_WAIT_FAILED;
}

void waiter_link(Waiter *w, TpObject *const *objects, uint32_t n)
{
    pthread_cond_init(&w->cond, nullptr);
    for (uint32_t i = 0; i < n; i++) {
        TpObject *o = objects[i];
        WaitLink *l = &w->links[i];
        l->waiter = w;
        l->object = o;
        l->prev = nullptr;
        l->next = o->waiters;
        if (o->waiters != nullptr)
            o->waiters->prev = l;
        o->waiters = l;
        o->refs++;
    }
    if (t_self != nullptr)
        t_self->blocked = w;
}

void waiter_unlink(Waiter *w, uint32_t n)
{
    if (t_self != nullptr)
        t_self->blocked = nullptr;
    for (uint32_t i = 0; i < n; i++) {
        WaitLink *l = &w->links[i];
        TpObject *o = l->object;
        if (l->prev != nullptr)
            l->prev->next = l->next;
        else
            o->waiters = l->next;
        if (l->next != nullptr)
            l->next->prev = l->prev;
        object_unref(o);
    }
    pthread_cond_destroy(&w->cond);
}

bool kill_pending() { return t_self != nullptr && t_self->kill_requested != 0; }

/* Under g_lock, on a thread of tp_thread_start: records the end of the calling thread. */
void self_ended(uint32_t code)
{
    TpObject *self = t_self;
    t_self = nullptr;
    self->ended = 1;
    self->exit_code = code;
    object_wake(self);
    object_unref(self);
}

/* Ends the calling thread; g_lock is held and is released here. */
[[noreturn]] void die_locked()
{
    self_ended(t_self->kill_code);
    pthread_mutex_unlock(&g_lock);
    pthread_exit(nullptr);
}

/* The one wait of the module: blocks until try_take succeeds. The objects are read once, under the lock, and
 * held by the waiter's links from then on: the caller's array may go away while a killed thread unwinds. */
uint32_t wait_objects(TpObject *const *caller_objects, uint32_t n, bool all)
{
    TpObject *objects[TP_WAIT_MAX];
    pthread_mutex_lock(&g_lock);
    for (uint32_t i = 0; i < n; i++)
        objects[i] = caller_objects[i];
    if (kill_pending())
        die_locked();
    uint32_t r = try_take(objects, n, all);
    if (r == TP_WAIT_FAILED) {
        Waiter w;
        waiter_link(&w, objects, n);
        do {
            pthread_cond_wait(&w.cond, &g_lock);
            if (kill_pending()) {
                waiter_unlink(&w, n);
                die_locked();
            }
            r = try_take(objects, n, all);
        } while (r == TP_WAIT_FAILED);
        waiter_unlink(&w, n);
    }
    pthread_mutex_unlock(&g_lock);
    return r;
}

uint32_t wait_one(TpHandle handle)
{
    if (handle == nullptr)
        return TP_WAIT_FAILED;
    return wait_objects(&handle, 1, false);
}

/* What a new thread needs until its creator has its identifier. */
struct StartBlock {
    TpObject *self;   /* tp_thread_start: the thread's object */
    TpTask *task;     /* the task to run (thread_create: a copy that the thread releases) */
    TpThread *thread; /* tp_thread_start: the record to receive the identifier */
    uint32_t id;      /* written by the new thread */
    sem_t started;    /* posted once id is written */
};

/* The new thread's side of the start: publishes its identifier, then the block is the creator's again. */
void start_published(StartBlock *start)
{
    start->id = static_cast<uint32_t>(gettid());
    if (start->thread != nullptr)
        start->thread->id = start->id; /* before the function can look at its own record */
    sem_post(&start->started);
}

/* thread_create's threads: take function and argument out of the task copy, release it, run. */
void *thread_create_stub(void *arg)
{
    auto *start = static_cast<StartBlock *>(arg);
    TpTask *task = start->task;
    TpTaskFn function = task->function;
    void *argument = task->argument;
    free(task);
    start_published(start);
    function(argument);
    return nullptr;
}

/* tp_thread_start's threads: run the caller's task, then record the end for joins and waits. */
void *tp_thread_stub(void *arg)
{
    auto *start = static_cast<StartBlock *>(arg);
    TpObject *self = start->self;
    TpTask *task = start->task;
    t_self = self;
    start_published(start);
    uint32_t code = task->function(task->argument);
    Lock lock;
    self_ended(code);
    return nullptr;
}

/* Starts a detached thread; the identifier, or 0 when pthread_create failed. */
uint32_t start_thread(StartBlock *start, void *(*stub)(void *), size_t stack_size)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return 0;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stack_size != 0) {
        size_t minimum = PTHREAD_STACK_MIN;
        pthread_attr_setstacksize(&attr, stack_size < minimum ? minimum : stack_size);
    }
    sem_init(&start->started, 0, 0);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, stub, start);
    pthread_attr_destroy(&attr);
    if (rc == 0) {
        while (sem_wait(&start->started) != 0 && errno == EINTR) {
        }
    }
    sem_destroy(&start->started);
    return rc == 0 ? start->id : 0;
}

} // namespace

uint32_t thread_create(TpTaskFn function, uint32_t stack_size, void *argument)
{
    auto *task = static_cast<TpTask *>(malloc(sizeof(TpTask)));
    if (task == nullptr)
        return 0;
    task->function = function;
    task->argument = argument;
    StartBlock start{};
    start.task = task;
    uint32_t id = start_thread(&start, thread_create_stub, stack_size);
    if (id == 0)
        free(task); /* no thread took it */
    return id;
}

void thread_exit(uint32_t code)
{
    if (t_self != nullptr) {
        Lock lock;
        self_ended(code);
    }
    pthread_exit(nullptr);
}

int tp_thread_start(TpThread *thread, TpTask *task)
{
    thread->task = task;
    thread->handle = nullptr;
    thread->id = 0;
    TpObject *self = object_new(OBJ_THREAD, 2); /* the handle's reference and the thread's own */
    if (self == nullptr)
        return 0;
    StartBlock start{};
    start.self = self;
    start.task = task;
    start.thread = thread;
    thread->handle = self; /* the thread may use its own record at once */
    if (start_thread(&start, tp_thread_stub, 0) == 0) {
        thread->handle = nullptr;
        free(self);
        return 0;
    }
    return 1;
}

int tp_thread_join(TpThread *thread) { return wait_one(thread->handle) == 0 ? 1 : 0; }

int tp_thread_kill(TpThread *thread, uint32_t exit_code)
{
    TpObject *o = thread->handle;
    if (o == nullptr)
        return 0;
    pthread_mutex_lock(&g_lock);
    if (!o->ended) {
        o->kill_requested = 1;
        o->kill_code = exit_code;
        if (o == t_self)
            die_locked();
        if (o->blocked != nullptr)
            pthread_cond_signal(&o->blocked->cond);
    }
    pthread_mutex_unlock(&g_lock);
    /* Wait for the end, so that the caller may release what the thread still reads on its way out. */
    wait_objects(&o, 1, false);
    return 1;
}

int tp_thread_alive(TpThread *thread)
{
    if (thread->handle == nullptr)
        return 0;
    Lock lock;
    return thread->handle->ended ? 0 : 1;
}

TpHandle tp_thread_handle(TpThread *thread) { return thread->handle; }
void tp_thread_close(TpThread *thread) { object_close(&thread->handle); }

TpHandle tp_event_create(TpEvent *event, int initial_state)
{
    event->handle = object_new(OBJ_EVENT, 1);
    if (event->handle != nullptr)
        event->handle->signalled = initial_state != 0;
    return event->handle;
}

int tp_event_set(TpEvent *event)
{
    if (event->handle == nullptr)
        return 0;
    Lock lock;
    event->handle->signalled = 1;
    object_wake(event->handle);
    return 1;
}

int tp_event_wait(TpEvent *event) { return wait_one(event->handle) == 0 ? 1 : 0; }
TpHandle tp_event_handle(TpEvent *event) { return event->handle; }
void tp_event_close(TpEvent *event) { object_close(&event->handle); }

TpHandle tp_sema_create(TpSema *sema, int32_t initial_count, int32_t maximum_count)
{
    sema->handle = nullptr;
    if (maximum_count < 1 || initial_count < 0 || initial_count > maximum_count)
        return nullptr;
    sema->handle = object_new(OBJ_SEMA, 1);
    if (sema->handle != nullptr) {
        sema->handle->count = initial_count;
        sema->handle->maximum = maximum_count;
    }
    return sema->handle;
}

int tp_sema_post(TpSema *sema)
{
    TpObject *o = sema->handle;
    if (o == nullptr)
        return 0;
    Lock lock;
    if (o->count >= o->maximum)
        return 0;
    o->count++;
    object_wake(o);
    return 1;
}

int tp_sema_wait(TpSema *sema) { return wait_one(sema->handle) == 0 ? 1 : 0; }
TpHandle tp_sema_handle(TpSema *sema) { return sema->handle; }
void tp_sema_close(TpSema *sema) { object_close(&sema->handle); }

void tp_wait_reset(TpWaitSet *set) { set->count = 0; }

namespace {

int wait_add(TpWaitSet *set, TpHandle handle)
{
    if (set->count >= TP_WAIT_MAX)
        return 0;
    set->handles[set->count++] = handle;
    return 1;
}

} // namespace

int tp_wait_add_event(TpWaitSet *set, TpEvent *event) { return wait_add(set, event->handle); }
int tp_wait_add_sema(TpWaitSet *set, TpSema *sema) { return wait_add(set, sema->handle); }
int tp_wait_add_thread(TpWaitSet *set, TpThread *thread) { return wait_add(set, thread->handle); }

uint32_t tp_wait_multiple(TpWaitSet *set, int wait_all)
{
    uint32_t n = set->count;
    if (n == 0 || n > TP_WAIT_MAX)
        return TP_WAIT_FAILED;
    for (uint32_t i = 0; i < n; i++) {
        if (set->handles[i] == nullptr)
            return TP_WAIT_FAILED;
        if (wait_all)
            for (uint32_t j = 0; j < i; j++)
                if (set->handles[j] == set->handles[i])
                    return TP_WAIT_FAILED;
    }
    return wait_objects(set->handles, n, wait_all != 0);
}
