/* The console handler and the remote-signal entry called in-process: events without a signal (log-off, unknown
 * values), the exit hook, and the statuses of the stop. */
#include <gtest/gtest.h>

#include <vector>

#include "ntagent.h"
#include "util/shutdown.h"

namespace {

// The handler is called on the test's own thread and the hook has run when it returns, so the list
// needs no lock.
std::vector<uint32_t> hook_calls;

int32_t keep_running(uint32_t signal)
{
    hook_calls.push_back(signal);
    return 1;
}

// Starts with an empty list and takes the hook away at the end of the scope, so the test without a
// hook does not inherit this one.
struct HookGuard {
    HookGuard()
    {
        hook_calls.clear();
        agent_exit_hook.store(keep_running);
    }
    ~HookGuard() { agent_exit_hook.store(nullptr); }
};

TEST(Console, LogOffIsLoggedAndIgnored)
{
    HookGuard guard;
    ::testing::internal::CaptureStderr();
    // 1 tells the system that the event is dealt with; the hook is not asked at all.
    EXPECT_EQ(console_handler(CONSOLE_LOGOFF), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "user logging off\n");
    EXPECT_TRUE(hook_calls.empty());
}

TEST(Console, HookKeepingTheAgentRunningGivesTheDefaultHandlingBack)
{
    // Shutdown becomes signal 15 and the other events 2, even the unknown 42, whose number goes
    // into the line.
    struct Case {
        uint32_t event;
        const char *line;
        uint32_t signal;
    } cases[] = {
        {CONSOLE_CTRL_C, "<ctrl-C>\n", 2},
        {CONSOLE_CTRL_BREAK, "<ctrl-Break>\n", 2},
        {CONSOLE_CLOSE, "foreground window closed\n", 2},
        {CONSOLE_SHUTDOWN, "received system shutdown request\n", 15},
        {42, "got signal 42\n", 2},
    };
    for (const Case &c : cases) {
        HookGuard guard;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(console_handler(c.event), 0) << c.event;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(hook_calls, std::vector<uint32_t>{c.signal});
    }
}

TEST(Console, WithoutHookTheStopEndsTheProcess)
{
    // This style runs the test program anew for each death test, which suits a process that may
    // have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(console_handler(CONSOLE_CTRL_C), ::testing::ExitedWithCode(0), "^<ctrl-C>\nserver shutting down\n$");
    // An exit status keeps its low 8 bits: 999 - 3 * 256 = 231.
    EXPECT_EXIT(console_handler(CONSOLE_SHUTDOWN), ::testing::ExitedWithCode(999 & 0xFF),
                "^received system shutdown request\nserver shutting down\n$");
    EXPECT_EXIT(agent_signal(15), ::testing::ExitedWithCode(0), "^server shutting down\n$");
    /* A hook that lets the stop go on (any result but 1). */
    EXPECT_EXIT(
        {
            agent_exit_hook.store([](uint32_t) -> int32_t { return 0; });
            agent_signal(2);
        },
        ::testing::ExitedWithCode(0), "server shutting down");
}

} // namespace
