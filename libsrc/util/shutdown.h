/* shutdown: server_shutdown, the one orderly way out of the process.
 * It lives in the foundation library so that the allocator can end the process without linking the server. */
#ifndef BRV_UTIL_SHUTDOWN_H
#define BRV_UTIL_SHUTDOWN_H

#include <cstdint>

[[noreturn]] void server_shutdown(uint32_t status);

#endif
