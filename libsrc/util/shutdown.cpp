/* shutdown: server_shutdown (stub: logs and exits). */
#include "util/shutdown.h"

#include <cstdio>
#include <unistd.h>

#include "util/log.h"

void server_shutdown(uint32_t status)
{
    log_printf(LOGL_INFO, "ntagent", __LINE__, "server shutting down");
    fflush(nullptr);
    _exit(static_cast<int>(status));
}
