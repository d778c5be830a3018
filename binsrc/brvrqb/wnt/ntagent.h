/* ntagent: the agent's entry, start-up and orderly stop.
 *
 * The option values below are the targets of the agent's option table; the driver reads several of them at
 * every connect. Console events arrive as signals, taken on one thread (see ntagent.cpp). */
#ifndef BRV_NTAGENT_H
#define BRV_NTAGENT_H

#include <cstdint>

#include "records/engine.h"

/* Console events as console_handler receives them. */
enum {
    CONSOLE_CTRL_C = 0,
    CONSOLE_CTRL_BREAK = 1,
    CONSOLE_CLOSE = 2,
    CONSOLE_LOGOFF = 5,
    CONSOLE_SHUTDOWN = 6,
};

extern uint32_t noautocommit;
extern int32_t maxrows;
extern char *initsql;
extern uint32_t jetfix;
extern uint32_t norowsetlimit;
extern int32_t loglevel;
extern char *logfile;
extern uint32_t debug;
extern char *internal;

extern uint32_t platform_mode; /* 0 NT family, 1 Win9x family: the form of the broker link */

int agent_main(int argc, char **argv);
/* Hands the option values the driver reads at every connect to records/agentopt (after the parse). */
void publish_options();
void agent_signal(uint32_t signal);
int console_handler(uint32_t event); /* 1 (TRUE) handled, 0 (FALSE) default handling */
void open_log();
int net_startup();
int net_cleanup();
void set_console_icon(const char *program_path);

#endif
