/* console: whether the agent owns its console window.
 *
 * A console made for the process alone (the program was started from a desktop, not from a shell) would need a
 * pause before the process ends so that its output can be read. Linux starts no such console: a terminal always
 * belongs to whatever started the agent, so console_detect finds no console of its own and clears the flag. */
#ifndef BRV_UTIL_CONSOLE_H
#define BRV_UTIL_CONSOLE_H

#include <cstdint>

/* The own-console flag: written once during start-up by console_detect. */
extern uint32_t console_own;

void console_detect();
/* When the flag is set: writes "\nPress RETURN to exit <program>" to standard error and reads one character
 * from standard input. */
void console_pause_exit(const char *program);

#endif
