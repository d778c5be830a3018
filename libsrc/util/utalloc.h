/* utalloc: the allocator that never returns an empty result.
 *
 * s_alloc and s_strdup hand out zeroed blocks from the runtime library (a request for 0 bytes gives 1);
 * s_realloc resizes a block (bytes it adds are not zeroed; a new size of 0 keeps 1 byte, so an empty result
 * always means exhaustion). On exhaustion they log "s_alloc: out of memory" / "s_realloc: out of memory" and
 * end the process through server_shutdown(1). Blocks are released with free(). */
#ifndef BRV_UTIL_UTALLOC_H
#define BRV_UTIL_UTALLOC_H

#include <cstddef>

void *s_alloc(size_t count, size_t size);
void *s_realloc(void *block, size_t size);
char *s_strdup(const char *text);

/* Test hook: with n > 0 the nth s_alloc, s_realloc or s_strdup from now on meets exhaustion (and so ends the
 * process as exhaustion does); 0 disarms. */
void s_alloc_fail_at(unsigned long n);

#endif
