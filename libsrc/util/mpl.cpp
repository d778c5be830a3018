/* mpl: the memory pool (see mpl.h for the model).
 *
 * All address arithmetic is done on the pool's own pointers only where they are known to point into a chunk;
 * the tests against the limit are differences (limit - next), which are 0 for an all-zero pool, and bounds
 * tests against foreign addresses compare integers, so an empty pool and an address from elsewhere are safe. */
#include "util/mpl.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "util/log.h"
#include "util/shutdown.h"

/* The chunk end is the block address plus a multiple of 4096; the runtime's blocks are aligned at least this
 * far, so rounding the end of an object up to 16 never passes the limit. */
static_assert(alignof(std::max_align_t) >= MPL_ALIGN, "chunk blocks must be 16-byte aligned");

[[noreturn]] static void mpl_exhausted(int line)
{
    log_printf(LOGL_ERROR, "mpl", line, "out of memory");
    server_shutdown(1);
}

static char *chunk_data(MplChunk *c)
{
    uintptr_t a = (reinterpret_cast<uintptr_t>(c) + 31) & ~static_cast<uintptr_t>(MPL_ALIGN - 1);
    return reinterpret_cast<char *>(c) + (a - reinterpret_cast<uintptr_t>(c));
}

/* Rounds a pointer into a chunk (or an empty pointer) up to a multiple of 16 without arithmetic on empty. */
static char *round_up(char *p)
{
    size_t pad = (MPL_ALIGN - reinterpret_cast<uintptr_t>(p) % MPL_ALIGN) % MPL_ALIGN;
    return pad == 0 ? p : p + pad;
}

static size_t room(const MplPool *pool)
{
    return static_cast<size_t>(pool->limit - pool->next);
}

void *mpl_xalloc(size_t size)
{
    void *p = calloc(1, size);
    if (p == nullptr)
        mpl_exhausted(__LINE__);
    return p;
}

void mpl_xfree(void *block)
{
    free(block);
}

void mpl_init(MplPool *pool)
{
    pool->chunk = nullptr;
    pool->base = pool->next = pool->limit = nullptr;
}

/* Resizes a chunk that holds nothing but the growing object. The runtime may extend it in place or move its
 * pages without copying; the bytes past the old end are not zeroed, and nothing reads them before writing. */
static MplChunk *chunk_resize(MplChunk *c, size_t size)
{
    void *p = realloc(c, size);
    if (p == nullptr)
        mpl_exhausted(__LINE__);
    return static_cast<MplChunk *>(p);
}

void mpl_newchunk(MplPool *pool, size_t n)
{
    size_t len = static_cast<size_t>(pool->next - pool->base);
    size_t size = len;
    if (__builtin_add_overflow(size, n, &size) || __builtin_add_overflow(size, len / 8 + 100, &size) ||
        __builtin_add_overflow(size, MPL_PAGE - 1, &size))
        mpl_exhausted(__LINE__);
    size &= ~static_cast<size_t>(MPL_PAGE - 1);

    MplChunk *old = pool->chunk;
    MplChunk *c;
    if (old != nullptr && pool->base == chunk_data(old)) {
        /* The old chunk held only the growing object: it is released, its successor takes its place in the
         * list. Done as one resize, which keeps the header and the object at the same offsets (the data area
         * starts 16 bytes in, the blocks being 16-byte aligned). */
        c = chunk_resize(old, size);
    } else {
        c = static_cast<MplChunk *>(mpl_xalloc(size));
        if (len > 0)
            memcpy(chunk_data(c), pool->base, len);
        c->prev = old;
    }
    char *d = chunk_data(c);
    c->end = reinterpret_cast<char *>(c) + size;
    pool->chunk = c;
    pool->limit = c->end;
    pool->base = d;
    pool->next = d + len;
}

void *mpl_grow(MplPool *pool, const void *source, size_t n)
{
    if (n >= room(pool))
        mpl_newchunk(pool, n);
    char *at = pool->next;
    if (n > 0) {
        memcpy(at, source, n);
        pool->next = at + n;
    }
    return at;
}

void *mpl_blank(MplPool *pool, size_t n)
{
    if (n >= room(pool))
        mpl_newchunk(pool, n);
    char *at = pool->next;
    pool->next = round_up(at + n);
    return at;
}

void *mpl_align(MplPool *pool)
{
    pool->next = round_up(pool->next);
    return pool->next;
}

void *mpl_finish(MplPool *pool)
{
    char *object = pool->base;
    pool->next = round_up(pool->next);
    pool->base = pool->next;
    return object;
}

void *mpl_finish_len(MplPool *pool, size_t *length)
{
    *length = mpl_object_size(pool);
    return mpl_finish(pool);
}

void *mpl_alloc(MplPool *pool, size_t n)
{
    mpl_blank(pool, n);
    return mpl_finish(pool);
}

size_t mpl_object_size(const MplPool *pool)
{
    return static_cast<size_t>(pool->next - pool->base);
}

void mpl_free(MplPool *pool, void *object)
{
    if (object == nullptr) {
        pool->next = pool->base;
        return;
    }
    uintptr_t o = reinterpret_cast<uintptr_t>(object);
    MplChunk *c = pool->chunk;
    while (c != nullptr) {
        if (reinterpret_cast<uintptr_t>(chunk_data(c)) <= o && o < reinterpret_cast<uintptr_t>(c->end)) {
            char *at = chunk_data(c) + (o - reinterpret_cast<uintptr_t>(chunk_data(c)));
            pool->chunk = c;
            pool->base = pool->next = at;
            pool->limit = c->end;
            return;
        }
        MplChunk *prev = c->prev;
        mpl_xfree(c);
        c = prev;
    }
    mpl_init(pool);
}

void mpl_destroy(MplPool *pool)
{
    MplChunk *c = pool->chunk;
    while (c != nullptr) {
        MplChunk *prev = c->prev;
        mpl_xfree(c);
        c = prev;
    }
    mpl_init(pool);
}
