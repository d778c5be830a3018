/* console: the own-console flag and the pause before exit (see console.h). */
#include "util/console.h"

#include <cstdio>

uint32_t console_own = 0;

void console_detect()
{
    console_own = 0; /* no console screen buffer on this platform: the query fails */
}

void console_pause_exit(const char *program)
{
    if (console_own != 0) {
        fprintf(stderr, "\nPress RETURN to exit %s", program != nullptr ? program : "");
        fflush(stderr);
        (void)getchar();
    }
    /* Nothing to detach from: the terminal is not the process's own. */
}
