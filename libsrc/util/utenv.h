/* utenv: changing the process environment, and the text of an error number.
 *
 * env_set changes the array that getenv reads. Other threads may call getenv at any time, so nothing that a
 * reader may hold is ever released: replaced and removed entries and replaced arrays stay allocated (an entry
 * text that is set again is reused, so repeated settings of the same values do not grow the process). The
 * changes themselves are made under one lock. The runtime's setenv and unsetenv keep a lock of their own:
 * they must not run at the same time as env_set. */
#ifndef BRV_UTIL_UTENV_H
#define BRV_UTIL_UTENV_H

enum { ENV_ENTRY_MAX = 1023 }; /* longest NAME=value entry; longer values are cut */

/* Sets NAME=value, or removes every NAME entry when value is empty or absent (a missing name is not an
 * error). Names are compared exactly. Returns 0, or -1 for an empty name, a name holding '=', or no memory. */
int env_set(const char *name, const char *value);

/* The runtime's message for an error number, or "Unknown error %u" for a number it has no message for.
 * The text stays valid until the calling thread's next call. Safe on any thread. */
const char *errno_text(int number);

#endif
