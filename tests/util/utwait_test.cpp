// utwait_fd: ready at once, time-out, a wait that signals keep interrupting keeps its deadline, and a wait
// without a deadline that ends when the descriptor becomes ready.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "util/utwait.h"

namespace {

void on_signal(int) {}

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe()
    {
        close(fd[0]);
        close(fd[1]);
    }
};

TEST(Utwait, DeadlineFromTimeout)
{
    EXPECT_EQ(utwait_deadline(-1), -1);
    int64_t now = utwait_now_ms();
    int64_t d = utwait_deadline(500);
    EXPECT_GE(d, now + 500);
    EXPECT_LE(d, utwait_now_ms() + 500);
}

TEST(Utwait, WaitsAgainstTheDeadline)
{
    /* Interrupting signals come from a helper thread every 5 ms (no SA_RESTART: poll is never restarted by
     * the kernel anyway); a wait that started over after each would never time out. */
    struct sigaction sa = {}, old = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

    const struct {
        const char *name;
        bool data_first;     /* a byte is in the pipe before the wait */
        int32_t timeout_ms;  /* -1: no deadline */
        bool signals;        /* SIGUSR1 keeps interrupting the wait */
        int write_after_ms;  /* a byte arrives this late (-1: never) */
        int want;            /* 0 ready, ETIMEDOUT */
        int64_t min_ms, max_ms;
    } cases[] = {
        {"ready at once", true, 1000, false, -1, 0, 0, 500},
        {"ready at once, deadline passed", true, 0, false, -1, 0, 0, 500},
        {"time-out", false, 100, false, -1, ETIMEDOUT, 100, 5000},
        {"time-out, deadline passed", false, 0, false, -1, ETIMEDOUT, 0, 500},
        {"signals keep the deadline", false, 150, true, -1, ETIMEDOUT, 150, 5000},
        {"no deadline, ready later", false, -1, false, 100, 0, 100, 5000},
        {"no deadline, signals, ready later", false, -1, true, 150, 0, 150, 5000},
        {"ready before the deadline despite signals", false, 5000, true, 100, 0, 100, 4900},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Pipe p;
        if (c.data_first) {
            ASSERT_EQ(write(p.fd[1], "x", 1), 1);
        }
        std::atomic<bool> done{false};
        std::atomic<int> interrupts{0};
        pthread_t waiter = pthread_self();
        std::thread helper([&] {
            int64_t start = utwait_now_ms();
            bool written = false;
            while (!done.load()) {
                /* Signals stop after 2 s, so that a wait that starts over ends late instead of never. */
                if (c.signals && utwait_now_ms() - start < 2000) {
                    pthread_kill(waiter, SIGUSR1);
                    interrupts.fetch_add(1);
                }
                if (!written && c.write_after_ms >= 0 && utwait_now_ms() - start >= c.write_after_ms) {
                    EXPECT_EQ(write(p.fd[1], "y", 1), 1);
                    written = true;
                }
                usleep(5000);
            }
        });
        int64_t start = utwait_now_ms();
        short revents = 0;
        int rc = utwait_fd(p.fd[0], POLLIN, utwait_deadline(c.timeout_ms), &revents);
        int err = errno;
        int64_t took = utwait_now_ms() - start;
        done.store(true);
        helper.join();
        if (c.want == 0) {
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(revents & POLLIN);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(err, c.want);
        }
        EXPECT_GE(took, c.min_ms);
        EXPECT_LE(took, c.max_ms);
        if (c.signals) {
            EXPECT_GT(interrupts.load(), 2);
        }
    }
    sigaction(SIGUSR1, &old, nullptr);
}

TEST(Utwait, HangUpAndBadDescriptor)
{
    Pipe p;
    close(p.fd[1]);
    p.fd[1] = -1;
    short revents = 0;
    EXPECT_EQ(utwait_fd(p.fd[0], POLLIN, utwait_deadline(1000), &revents), 0);
    EXPECT_TRUE(revents & POLLHUP);
    int closed = dup(p.fd[0]);
    close(closed);
    EXPECT_EQ(utwait_fd(closed, POLLIN, utwait_deadline(1000), &revents), 0);
    EXPECT_TRUE(revents & POLLNVAL);
}

}  // namespace
