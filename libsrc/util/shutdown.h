/* shutdown: server_shutdown, the one orderly way out of the process, and the exit hook every stop runs first.
 * It lives in the foundation library so that the allocator (and the driver, which installs the exit hook) can
 * reach it without linking the server.
 *
 * server_shutdown: the first caller wins; a later caller (another thread) waits until the process ends. It logs
 * "server shutting down" at level 6, closes the file sink and then the debug sink that the agent registered,
 * flushes every stream and ends with _exit(status), so no static destructor runs under live threads. In a
 * sanitizer build the leak check runs just before _exit; a leak ends the process with the checker's status.
 * An exit status reaches a POSIX parent modulo 256 (999 is seen as 231). */
#ifndef BRV_UTIL_SHUTDOWN_H
#define BRV_UTIL_SHUTDOWN_H

#include <atomic>
#include <cstdint>

struct LogSink;

[[noreturn]] void server_shutdown(uint32_t status);

/* The sinks server_shutdown closes, in this order; either may be empty. */
void shutdown_set_log_sinks(LogSink *file_sink, LogSink *debug_sink);

/* Files that must not outlive the process (the SPX listeners' sockets): server_shutdown calls this first, on
 * every road out, running out of memory included. It must not allocate. */
typedef void (*ShutdownCleanup)();
void shutdown_set_cleanup(ShutdownCleanup cleanup);

/* Installed by the first connect; called with the signal number by every stop. A result of 1 means that the
 * signal was handled and the agent keeps running. */
typedef int32_t (*AgentExitHook)(uint32_t signal);
extern std::atomic<AgentExitHook> agent_exit_hook;

#endif
