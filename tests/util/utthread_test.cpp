/* Tests of threads, events, semaphores and wait sets. Blocking is shown by a second thread that has to run
 * before a wait can finish, never by timing. */
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "util/utthread.h"

namespace {

// Runs real threads against the thread, event, semaphore and wait-set calls. Threads report
// through atomics, and the tests order their steps with events, semaphores, joins or a yielding
// loop on an atomic. record_call fills a Seen for the thread_create test, and Objects supplies the
// wait-set tests with two unsignalled events and an empty semaphore. tp_wait_multiple takes 0 to
// wait for any entry and 1 to wait for all, and answers an index or TP_WAIT_FAILED.
struct Seen {
    std::atomic<int> calls{0};
    std::atomic<void *> argument{nullptr};
    std::atomic<uint32_t> id{0};
    std::atomic<size_t> stack{0};
    TpEvent done{};
};

uint32_t record_call(void *arg)
{
    auto *seen = static_cast<Seen *>(arg);
    seen->argument = arg;
    // The kernel's id of the running thread, to be compared with the id thread_create gave its
    // caller.
    seen->id = static_cast<uint32_t>(gettid());
    pthread_attr_t attr;
    size_t stack = 0;
    // Asks for the attributes the running thread really has. If that fails, stack stays 0 and the
    // test's check against PTHREAD_STACK_MIN fails too.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    }
    seen->stack = stack;
    seen->calls++;
    // Must come after all the stores: the test reads the fields once its wait returns, and seen is
    // a local of the test that goes away soon after.
    tp_event_set(&seen->done);
    return 7;
}

// Both events start unsignalled and the semaphore at 0 of at most 5. The destructor closes them,
// so a thread that waits on them has to be joined before the struct leaves its scope.
struct Objects {
    TpEvent e1{}, e2{};
    TpSema s{};
    Objects()
    {
        tp_event_create(&e1, 0);
        tp_event_create(&e2, 0);
        tp_sema_create(&s, 0, 5);
    }
    ~Objects()
    {
        tp_event_close(&e1);
        tp_event_close(&e2);
        tp_sema_close(&s);
    }
};

} // namespace

TEST(Thread, CreateRunsTheFunctionOnceOnTheThreadItNames)
{
    // Sizes 0 and 1 must still give a stack of at least PTHREAD_STACK_MIN, so a request that is
    // too small is raised and not refused. 1 << 20 asks for 1048576 bytes, and the thread must
    // have no fewer.
    for (uint32_t stack : {0u, 1u, 1u << 20}) {
        Seen seen;
        ASSERT_NE(tp_event_create(&seen.done, 0), nullptr);
        uint32_t id = thread_create(record_call, stack, &seen);
        ASSERT_NE(id, 0u);
        // thread_create gives only an id and nothing to join, so the event is how the test learns
        // that the function has run.
        ASSERT_EQ(tp_event_wait(&seen.done), 1);
        EXPECT_EQ(seen.calls.load(), 1);
        EXPECT_EQ(seen.argument.load(), &seen);
        EXPECT_EQ(seen.id.load(), id);
        EXPECT_NE(id, static_cast<uint32_t>(gettid()));
        EXPECT_GE(seen.stack.load(), static_cast<size_t>(PTHREAD_STACK_MIN));
        if (stack == (1u << 20)) {
            EXPECT_GE(seen.stack.load(), size_t{1} << 20);
        }
        tp_event_close(&seen.done);
    }
}

TEST(Thread, StartJoinAliveAndExitCodeRun)
{
    TpEvent go{};
    tp_event_create(&go, 0);
    // The thread stays in its wait until go is set, which makes the alive check below certain and
    // not a matter of timing.
    TpTask task{[](void *arg) -> uint32_t { return static_cast<uint32_t>(tp_event_wait(static_cast<TpEvent *>(arg))); },
                &go};
    TpThread th{};
    ASSERT_EQ(tp_thread_start(&th, &task), 1);
    EXPECT_NE(tp_thread_handle(&th), nullptr);
    EXPECT_EQ(th.task, &task);
    EXPECT_NE(th.id, 0u);
    EXPECT_EQ(tp_thread_alive(&th), 1); /* blocked on go */
    tp_event_set(&go);
    EXPECT_EQ(tp_thread_join(&th), 1);
    EXPECT_EQ(tp_thread_alive(&th), 0);
    EXPECT_EQ(tp_thread_join(&th), 1); /* an ended thread stays signalled */
    tp_thread_close(&th);
    EXPECT_EQ(tp_thread_handle(&th), nullptr);
    // Without a handle there is nothing to wait for, so join answers 0 at once, unlike the join of
    // an ended thread above.
    EXPECT_EQ(tp_thread_join(&th), 0);
    EXPECT_EQ(tp_thread_alive(&th), 0);
    tp_event_close(&go);
}

TEST(Thread, ThreadExitEndsAStartedThread)
{
    TpTask task{[](void *arg) -> uint32_t {
                    static_cast<std::atomic<int> *>(arg)->store(1);
                    // Does not return: it ends the thread from inside the function, which is why
                    // the lambda has no return statement after it.
                    thread_exit(3);
                },
                nullptr};
    std::atomic<int> reached{0};
    task.argument = &reached;
    TpThread th{};
    ASSERT_EQ(tp_thread_start(&th, &task), 1);
    EXPECT_EQ(tp_thread_join(&th), 1);
    EXPECT_EQ(reached.load(), 1);
    EXPECT_EQ(tp_thread_alive(&th), 0);
    tp_thread_close(&th);
}

/* A worker blocked on its request semaphore is killed; its objects and the record holding them are released
 * right after, as a worker's owner does. */
TEST(Thread, KillEndsABlockedThreadBeforeItsObjectsAreReleased)
{
    struct Worker {
        TpSema request{};
        TpEvent stop{};
        TpWaitSet set{};
        std::atomic<int> tasks{0};
    };
    // The first round blocks the worker in a plain semaphore wait, the second in a wait set, since
    // a kill has to end both kinds of wait.
    for (int both : {0, 1}) {
        auto *w = new Worker;
        tp_sema_create(&w->request, 0, 1);
        tp_event_create(&w->stop, 0);
        TpTask task{};
        task.argument = w;
        task.function = both ? [](void *arg) -> uint32_t {
            auto *wk = static_cast<Worker *>(arg);
            for (;;) {
                // Each add appends an entry, so without the reset the set would grow by two a
                // round and reach its limit of 64 after 32 rounds. The event goes in first: index
                // 0 means stop, index 1 a request.
                tp_wait_reset(&wk->set);
                tp_wait_add_event(&wk->set, &wk->stop);
                tp_wait_add_sema(&wk->set, &wk->request);
                if (tp_wait_multiple(&wk->set, 0) == 0)
                    return 0;
                wk->tasks++;
            }
        } : [](void *arg) -> uint32_t {
            auto *wk = static_cast<Worker *>(arg);
            while (tp_sema_wait(&wk->request))
                wk->tasks++;
            return 1;
        };
        TpThread th{};
        ASSERT_EQ(tp_thread_start(&th, &task), 1);
        tp_sema_post(&w->request);
        // Once a task is counted the worker has taken the only unit, so its next wait finds
        // nothing and blocks; the kill then meets a thread in a wait or on its way to one.
        while (w->tasks.load() == 0)
            std::this_thread::yield();
        // The kill may return only when the thread has ended, because the lines below close the
        // objects and delete the record the worker was using.
        EXPECT_EQ(tp_thread_kill(&th, 0), 1);
        EXPECT_EQ(tp_thread_alive(&th), 0);
        EXPECT_EQ(tp_thread_join(&th), 1);
        tp_sema_close(&w->request);
        tp_event_close(&w->stop);
        delete w;
        tp_thread_close(&th);
        EXPECT_EQ(tp_thread_kill(&th, 0), 0); /* no handle */
    }
}

TEST(Thread, KillOfABusyThreadLetsItFinishItsWorkAndReturnsWhenItEnded)
{
    // release holds the thread at work until the test lets it go on. finished tells how far it
    // came: 1 is the end of its work, 2 would mean that it got past the wait where the kill should
    // end it.
    struct Busy {
        TpEvent started{};
        TpSema never{};
        std::atomic<int> release{0};
        std::atomic<int> finished{0};
    } b;
    tp_event_create(&b.started, 0);
    tp_sema_create(&b.never, 0, 1);
    TpTask task{[](void *arg) -> uint32_t {
                    auto *busy = static_cast<Busy *>(arg);
                    tp_event_set(&busy->started);
                    while (busy->release.load() == 0) /* working, in no wait */
                        std::this_thread::yield();
                    busy->finished = 1;
                    tp_sema_wait(&busy->never); /* the kill takes effect here */
                    busy->finished = 2;
                    return 0;
                },
                &b};
    TpThread th{};
    ASSERT_EQ(tp_thread_start(&th, &task), 1);
    tp_event_wait(&b.started);
    std::atomic<int> killed{0};
    // The kill runs on a thread of its own because it returns only when the busy thread has ended.
    // Called from the test thread it would block before release is set, and neither side could go
    // on.
    std::thread killer([&] {
        tp_thread_kill(&th, 5);
        killed = 1;
    });
    // Holds whether or not the kill has begun, since release is still 0.
    EXPECT_EQ(b.finished.load(), 0);
    b.release = 1;
    killer.join();
    EXPECT_EQ(killed.load(), 1);
    // Still 1 and not 2: the work was completed, but the wait on never did not return to the
    // function.
    EXPECT_EQ(b.finished.load(), 1);
    EXPECT_EQ(tp_thread_alive(&th), 0);
    tp_thread_close(&th);

    /* Killing itself ends the thread at once. */
    TpTask self{[](void *arg) -> uint32_t {
                    tp_thread_kill(static_cast<TpThread *>(arg), 9);
                    ADD_FAILURE() << "still running after killing itself";
                    return 0;
                },
                nullptr};
    TpThread th2{};
    self.argument = &th2;
    ASSERT_EQ(tp_thread_start(&th2, &self), 1);
    EXPECT_EQ(tp_thread_join(&th2), 1);
    tp_thread_close(&th2);
    tp_event_close(&b.started);
    tp_sema_close(&b.never);
}

TEST(Event, AutoResetReleasesOneWaiterPerSet)
{
    TpEvent e{};
    ASSERT_NE(tp_event_create(&e, 1), nullptr);
    EXPECT_EQ(tp_event_handle(&e), e.handle);
    EXPECT_EQ(tp_event_wait(&e), 1); /* created signalled; the wait resets it */

    std::atomic<int> woken{0};
    auto waiter = [&] {
        if (tp_event_wait(&e))
            woken++;
    };
    std::thread a(waiter), b(waiter);
    tp_event_set(&e);
    // The first set must be taken before the second is made. An event keeps no count, so two sets
    // in a row could merge into one and leave a waiter blocked for good.
    while (woken.load() < 1)
        std::this_thread::yield();
    tp_event_set(&e);
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);

    // A wait on e alone would block if e is rightly unsignalled. The marker at index 1 is
    // signalled and ends the wait, and as the lowest ready index wins, the answer 1 proves that e
    // at index 0 was not ready.
    TpWaitSet set{}; /* both sets were taken: the event is not signalled now */
    TpEvent marker{};
    tp_event_create(&marker, 1);
    tp_wait_add_event(&set, &e);
    tp_wait_add_event(&set, &marker);
    EXPECT_EQ(tp_wait_multiple(&set, 0), 1u);
    tp_event_close(&marker);
    tp_event_close(&e);
    EXPECT_EQ(tp_event_set(&e), 0);
    EXPECT_EQ(tp_event_wait(&e), 0);
}

TEST(Semaphore, CountsUpToItsMaximum)
{
    // Refused are a start above the maximum, a negative start and a maximum of 0; a semaphore that
    // was not created also refuses a post.
    TpSema bad{};
    EXPECT_EQ(tp_sema_create(&bad, 2, 1), nullptr);
    EXPECT_EQ(tp_sema_create(&bad, -1, 1), nullptr);
    EXPECT_EQ(tp_sema_create(&bad, 0, 0), nullptr);
    EXPECT_EQ(tp_sema_post(&bad), 0);

    TpSema s{};
    ASSERT_NE(tp_sema_create(&s, 1, 2), nullptr);
    EXPECT_EQ(tp_sema_post(&s), 1);
    EXPECT_EQ(tp_sema_post(&s), 0); /* at its maximum */
    EXPECT_EQ(tp_sema_wait(&s), 1);
    EXPECT_EQ(tp_sema_wait(&s), 1);

    std::atomic<int> taken{0};
    std::thread t([&] {
        if (tp_sema_wait(&s))
            taken++;
    });
    // Both units are used up and none is posted yet, so this holds whether or not the thread has
    // reached its wait.
    EXPECT_EQ(taken.load(), 0);
    tp_sema_post(&s);
    t.join();
    EXPECT_EQ(taken.load(), 1);
    tp_sema_close(&s);
}

TEST(Semaphore, ManyProducersAndConsumersLoseNoUnit)
{
    // The two semaphores act as a queue with 8 places: producers take room and post items,
    // consumers do the reverse. The units in both together never exceed 8, so no post can meet the
    // maximum, and each is asserted to succeed.
    TpSema items{}, room{};
    tp_sema_create(&items, 0, 8);
    tp_sema_create(&room, 8, 8);
    constexpr int kPerThread = 5000;
    std::atomic<int> consumed{0};
    std::thread threads[4];
    for (int i = 0; i < 2; i++)
        threads[i] = std::thread([&] {
            for (int n = 0; n < kPerThread; n++) {
                tp_sema_wait(&room);
                ASSERT_EQ(tp_sema_post(&items), 1);
            }
        });
    for (int i = 2; i < 4; i++)
        threads[i] = std::thread([&] {
            for (int n = 0; n < kPerThread; n++) {
                tp_sema_wait(&items);
                consumed++;
                ASSERT_EQ(tp_sema_post(&room), 1);
            }
        });
    for (auto &t : threads)
        t.join();
    // Two consumers of 5000 rounds each give 10000; a lost unit would leave a thread blocked and
    // the joins above would not return.
    EXPECT_EQ(consumed.load(), 2 * kPerThread);
    EXPECT_EQ(tp_sema_post(&room), 0); /* all 8 back */
    tp_sema_close(&items);
    tp_sema_close(&room);
}

TEST(WaitSet, LimitsAndRefusals)
{
    Objects o;
    TpWaitSet set{};
    EXPECT_EQ(tp_wait_multiple(&set, 0), TP_WAIT_FAILED); /* empty: no wait */
    EXPECT_EQ(tp_wait_multiple(&set, 1), TP_WAIT_FAILED);
    // One event may fill all the entries, as the limit of 64 counts entries and not different
    // objects, with events and semaphores together.
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(tp_wait_add_event(&set, &o.e1), 1) << i;
    EXPECT_EQ(tp_wait_add_event(&set, &o.e1), 0);
    EXPECT_EQ(tp_wait_add_sema(&set, &o.s), 0);
    EXPECT_EQ(set.count, 64u);
    tp_wait_reset(&set);
    EXPECT_EQ(set.count, 0u);

    // Two units are posted for the two entries, so the wait for all fails because of the repeated
    // object and not for lack of units. A wait for any accepts the repetition and answers the
    // first entry.
    tp_wait_add_sema(&set, &o.s);
    tp_wait_add_sema(&set, &o.s);
    tp_sema_post(&o.s);
    tp_sema_post(&o.s);
    EXPECT_EQ(tp_wait_multiple(&set, 1), TP_WAIT_FAILED); /* the same object twice */
    EXPECT_EQ(tp_wait_multiple(&set, 0), 0u);
    TpEvent none{};
    // Adding an event that was not created succeeds; the missing handle is noticed only by the
    // wait.
    EXPECT_EQ(tp_wait_add_event(&set, &none), 1);
    EXPECT_EQ(tp_wait_multiple(&set, 0), TP_WAIT_FAILED); /* an empty handle */
}

TEST(WaitSet, AnyAnswersTheFirstReadyIndexAndTakesOnlyThatObject)
{
    Objects o;
    TpWaitSet set{};
    tp_wait_add_event(&set, &o.e1);
    tp_wait_add_sema(&set, &o.s);
    tp_wait_add_event(&set, &o.e2);
    tp_event_set(&o.e2);
    tp_sema_post(&o.s);
    // The unit at index 1 and e2 at index 2 are both ready. The first wait answers 1 and takes the
    // unit only, so the second still finds e2 signalled and answers 2.
    EXPECT_EQ(tp_wait_multiple(&set, 0), 1u);
    EXPECT_EQ(tp_wait_multiple(&set, 0), 2u);

    // Starts as neither an index of the set nor TP_WAIT_FAILED, so an answer that was not stored
    // would be noticed.
    std::atomic<uint32_t> got{TP_WAIT_FAILED - 1};
    std::thread t([&] { got = tp_wait_multiple(&set, 0); });
    tp_event_set(&o.e1);
    t.join();
    EXPECT_EQ(got.load(), 0u);
}

TEST(WaitSet, AllWaitsForEveryObjectAndTakesThemTogether)
{
    Objects o;
    TpWaitSet set{};
    tp_wait_add_event(&set, &o.e1);
    tp_wait_add_sema(&set, &o.s);
    tp_wait_add_event(&set, &o.e2);

    std::atomic<int> done{0};
    std::thread t([&] {
        EXPECT_EQ(tp_wait_multiple(&set, 1), 0u);
        done = 1;
    });
    tp_event_set(&o.e1);
    tp_sema_post(&o.s);
    EXPECT_EQ(done.load(), 0); /* e1 and a unit are ready, e2 is not */
    tp_event_set(&o.e2);
    t.join();
    EXPECT_EQ(done.load(), 1);
    // Signals e2 again so that the wait below is sure to end. e2 stands last in rest, so the
    // answer 2 means that the entries before it were no longer ready.
    tp_event_set(&o.e2);
    TpWaitSet rest{};
    tp_wait_add_sema(&rest, &o.s);
    tp_wait_add_event(&rest, &o.e1);
    tp_wait_add_event(&rest, &o.e2);
    EXPECT_EQ(tp_wait_multiple(&rest, 0), 2u); /* the semaphore unit and e1 went to the wait for all */
}

TEST(WaitSet, ThreadObjectsSignalWhenTheyEnd)
{
    TpEvent go{};
    tp_event_create(&go, 0);
    TpTask task{[](void *arg) -> uint32_t { return static_cast<uint32_t>(tp_event_wait(static_cast<TpEvent *>(arg))); },
                &go};
    TpThread th{};
    ASSERT_EQ(tp_thread_start(&th, &task), 1);
    TpEvent never{};
    tp_event_create(&never, 0);
    TpWaitSet set{};
    // never stays unsignalled at index 0, so an answer of 1 can come only from the thread. A wait
    // does not use up the end of a thread as it does an event's signal, hence the same answer
    // twice.
    tp_wait_add_event(&set, &never);
    EXPECT_EQ(tp_wait_add_thread(&set, &th), 1);
    tp_event_set(&go);
    EXPECT_EQ(tp_wait_multiple(&set, 0), 1u);
    EXPECT_EQ(tp_wait_multiple(&set, 0), 1u); /* still ended */
    tp_thread_close(&th);
    tp_event_close(&never);
    tp_event_close(&go);
}

TEST(Event, PingPongLosesNoWakeUp)
{
    TpEvent ping{}, pong{};
    tp_event_create(&ping, 0);
    tp_event_create(&pong, 0);
    // Each side sets its event only after the other has answered, so at most one set is pending on
    // an event and none can merge. A lost wake-up would therefore show as a test that hangs.
    constexpr int kRounds = 20000;
    std::thread t([&] {
        for (int i = 0; i < kRounds; i++) {
            tp_event_wait(&ping);
            tp_event_set(&pong);
        }
    });
    for (int i = 0; i < kRounds; i++) {
        tp_event_set(&ping);
        ASSERT_EQ(tp_event_wait(&pong), 1);
    }
    t.join();
    tp_event_close(&ping);
    tp_event_close(&pong);
}
