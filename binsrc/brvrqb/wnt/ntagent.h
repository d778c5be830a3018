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

/* The banner's last line: the platform and processor this program was compiled for, in the form
 * "Compiled for Win64 (AMD64)". */
#if defined(_WIN64)
#define NTAGENT_PLATFORM "Win64"
#elif defined(_WIN32)
#define NTAGENT_PLATFORM "Win32"
#elif defined(__linux__)
#define NTAGENT_PLATFORM "Linux"
#elif defined(__APPLE__)
#define NTAGENT_PLATFORM "macOS"
#elif defined(__FreeBSD__)
#define NTAGENT_PLATFORM "FreeBSD"
#elif defined(__NetBSD__)
#define NTAGENT_PLATFORM "NetBSD"
#elif defined(__OpenBSD__)
#define NTAGENT_PLATFORM "OpenBSD"
#else
#define NTAGENT_PLATFORM "POSIX"
#endif
#if defined(__x86_64__) || defined(_M_X64)
#define NTAGENT_PROCESSOR "x86_64"
#elif defined(__i386__) || defined(_M_IX86)
#define NTAGENT_PROCESSOR "x86"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define NTAGENT_PROCESSOR "aarch64"
#elif defined(__arm__)
#define NTAGENT_PROCESSOR "arm"
#elif defined(__powerpc64__)
#define NTAGENT_PROCESSOR "ppc64"
#elif defined(__s390x__)
#define NTAGENT_PROCESSOR "s390x"
#elif defined(__riscv) && __riscv_xlen == 64
#define NTAGENT_PROCESSOR "riscv64"
#else
#define NTAGENT_PROCESSOR "unknown processor"
#endif
#define NTAGENT_COMPILED_FOR "Compiled for " NTAGENT_PLATFORM " (" NTAGENT_PROCESSOR ")"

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
