/* Tests of server_shutdown: the exit status, the closing of the registered sinks, the cleanup, re-entry. */
#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

#include "util/log.h"
#include "util/shutdown.h"

namespace {

TEST(Shutdown, StatusReachesTheParentModulo256)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(server_shutdown(0), ::testing::ExitedWithCode(0), "^server shutting down\n$");
    EXPECT_EXIT(server_shutdown(2), ::testing::ExitedWithCode(2), "server shutting down");
    EXPECT_EXIT(server_shutdown(999), ::testing::ExitedWithCode(231), "server shutting down");
}

TEST(Shutdown, ClosesFileSinkThenDebugSink)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::string order;
            LogSink *file = log_open_callback(
                [](LogSink *, int32_t, const char *line) { fprintf(stderr, "file got %s", line); },
                [](LogSink *) { fputs("close file\n", stderr); }, 7, ~0u, LOGSTYLE_LEVEL);
            LogSink *dbg = log_open_callback(
                [](LogSink *, int32_t, const char *line) { fprintf(stderr, "debug got %s", line); },
                [](LogSink *) { fputs("close debug\n", stderr); }, 7, ~0u, 0);
            shutdown_set_log_sinks(file, dbg);
            server_shutdown(3);
        },
        ::testing::ExitedWithCode(3),
        "^debug got server shutting down\nfile got INFO: server shutting down\nclose file\nclose debug\n$");
}

TEST(Shutdown, ReentryFromTheSameThreadKeepsTheFirstStatus)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            /* The shutdown line's own emit ends up in server_shutdown again (as an allocation failure
             * would): it must neither wait for itself nor change the status. */
            log_open_callback([](LogSink *, int32_t, const char *) { server_shutdown(9); }, nullptr, 7, ~0u, 0);
            server_shutdown(5);
        },
        ::testing::ExitedWithCode(5), "");
}

TEST(Shutdown, CleanupRunsFirstAndOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            /* The cleanup itself ending in server_shutdown (as an allocation failure would) runs it no more. */
            shutdown_set_cleanup([] {
                fputs("cleanup\n", stderr);
                server_shutdown(8);
            });
            server_shutdown(4);
        },
        ::testing::ExitedWithCode(4), "^cleanup\n$");
    EXPECT_EXIT(
        {
            shutdown_set_cleanup([] { fputs("cleanup\n", stderr); });
            server_shutdown(6);
        },
        ::testing::ExitedWithCode(6), "^cleanup\nserver shutting down\n$");
}

} // namespace
