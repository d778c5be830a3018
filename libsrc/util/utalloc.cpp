/* utalloc: zeroed allocation that ends the process on exhaustion instead of failing towards the caller. */
#include "util/utalloc.h"

#include <cstdlib>
#include <cstring>

#include <atomic>

#include "util/log.h"
#include "util/shutdown.h"

namespace {

std::atomic<unsigned long> g_count{0};   /* allocations since the hook was armed */
std::atomic<unsigned long> g_fail_at{0}; /* the one to fail; 0: none */

/* True when the hook fails this allocation. */
bool hook_fails()
{
    unsigned long at = g_fail_at.load(std::memory_order_relaxed);
    return at != 0 && ++g_count == at;
}

} // namespace

void s_alloc_fail_at(unsigned long n)
{
    g_count = 0;
    g_fail_at = n;
}

void *s_alloc(size_t count, size_t size)
{
    if (count == 0 || size == 0)
        count = size = 1;
    void *p = hook_fails() ? nullptr : calloc(count, size);
    if (p == nullptr) {
        log_printf(LOGL_ERROR, "utalloc", __LINE__, "s_alloc: out of memory");
        server_shutdown(1);
    }
    return p;
}

void *s_realloc(void *block, size_t size)
{
    /* realloc(p, 0) may legitimately answer NULL; ask for one byte so an empty result always means exhaustion. */
    void *p = hook_fails() ? nullptr : realloc(block, size == 0 ? 1 : size);
    if (p == nullptr) {
        log_printf(LOGL_ERROR, "utalloc", __LINE__, "s_realloc: out of memory");
        server_shutdown(1);
    }
    return p;
}

char *s_strdup(const char *text)
{
    size_t n = strlen(text);
    char *p = static_cast<char *>(s_alloc(n + 1, 1));
    memcpy(p, text, n);
    return p;
}
