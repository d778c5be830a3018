/* shutdown: the orderly end of the process (see shutdown.h). */
#include "util/shutdown.h"

#include <cstdio>

#include <pthread.h>
#include <unistd.h>

#include "util/log.h"

#if defined(__SANITIZE_ADDRESS__)
#define SHUTDOWN_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SHUTDOWN_LEAK_CHECK 1
#endif
#endif
#ifdef SHUTDOWN_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

std::atomic<AgentExitHook> agent_exit_hook{nullptr};

static std::atomic<LogSink *> shutdown_file_sink{nullptr};
static std::atomic<LogSink *> shutdown_debug_sink{nullptr};
static std::atomic<bool> shutdown_started{false};
static std::atomic<pthread_t> shutdown_owner{};
static std::atomic<uint32_t> shutdown_status{0};
static std::atomic<ShutdownCleanup> shutdown_cleanup{nullptr};

void shutdown_set_cleanup(ShutdownCleanup cleanup)
{
    shutdown_cleanup.store(cleanup);
}

void shutdown_set_log_sinks(LogSink *file_sink, LogSink *debug_sink)
{
    shutdown_file_sink.store(file_sink);
    shutdown_debug_sink.store(debug_sink);
}

void server_shutdown(uint32_t status)
{
    bool expected = false;
    if (!shutdown_started.compare_exchange_strong(expected, true)) {
        /* The winner's own thread coming back (its logging ran out of memory, say) must not wait for itself. */
        if (pthread_equal(shutdown_owner.load(), pthread_self()))
            _exit(static_cast<int>(shutdown_status.load()));
        for (;;)
            pause();
    }
    shutdown_owner.store(pthread_self());
    shutdown_status.store(status);
    if (ShutdownCleanup cleanup = shutdown_cleanup.exchange(nullptr))
        cleanup();
    log_printf(LOGL_INFO, "shutdown", __LINE__, "server shutting down");
    log_close(shutdown_file_sink.exchange(nullptr));
    log_close(shutdown_debug_sink.exchange(nullptr));
    fflush(nullptr);
#ifdef SHUTDOWN_LEAK_CHECK
    /* _exit skips the leak check the sanitizer runs at exit: run it here, so that memory the process lost ends
     * it with the leak checker's report and status instead of the given one. */
    __lsan_do_leak_check();
#endif
    _exit(static_cast<int>(status));
}
