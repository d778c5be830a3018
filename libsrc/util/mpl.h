/* mpl: the memory pool, used throughout the agent as its string builder.
 *
 * A pool builds one object at a time by appending bytes at its end (the growing object); mpl_finish ends it,
 * and the next object starts at the next 16-byte boundary. Finished objects never move; the growing object
 * moves to a new chunk when it outgrows the newest one, so an address inside it (including what mpl_grow and
 * mpl_blank return) is valid only until the next operation that can grow the pool.
 *
 * Chunks are whole multiples of 4096 bytes from mpl_xalloc, linked newest first. Each begins with an MplChunk
 * header; its data area starts at the chunk address plus 31, rounded down to a multiple of 16. A chunk that
 * held nothing but the growing object is released as soon as the object moves out of it.
 *
 * An all-zero MplPool is a valid empty pool. No pool operation fails towards its caller: exhaustion (also a
 * requested size that cannot be represented) logs "out of memory" and ends the process with status 1.
 * A pool has no lock; one thread uses it at a time.
 *
 *   mpl_init        empty the record (no chunk)
 *   mpl_grow        append n bytes; returns where they were placed
 *   mpl_putc        append one byte (inline: one comparison and one store when there is room)
 *   mpl_blank       reserve n bytes, then round the end up to 16
 *   mpl_align       round the end of the growing object up to 16
 *   mpl_finish      end the growing object and return it (mpl_finish_len also gives its length)
 *   mpl_alloc       a finished object of n bytes
 *   mpl_object_size length of the growing object
 *   mpl_free        release back to an object (or discard the growing object)
 *   mpl_destroy     release every chunk; the pool may be used again at once
 */
#ifndef BRV_UTIL_MPL_H
#define BRV_UTIL_MPL_H

#include <cstddef>

struct MplChunk {
    MplChunk *prev; /* next older chunk, or none */
    char *end;      /* one past the chunk's last byte */
};

struct MplPool {
    MplChunk *chunk; /* newest chunk, or none before the first growth */
    char *base;      /* start of the growing object */
    char *next;      /* first free byte: end of the growing object */
    char *limit;     /* end of the newest chunk */
};

enum { MPL_ALIGN = 16, MPL_PAGE = 4096 };

void mpl_init(MplPool *pool);
void *mpl_grow(MplPool *pool, const void *source, size_t n);
void *mpl_blank(MplPool *pool, size_t n);
void *mpl_align(MplPool *pool);
void *mpl_finish(MplPool *pool);
void *mpl_finish_len(MplPool *pool, size_t *length);
void *mpl_alloc(MplPool *pool, size_t n);
size_t mpl_object_size(const MplPool *pool);
void mpl_free(MplPool *pool, void *object);
void mpl_destroy(MplPool *pool);

/* Moves the growing object into a new chunk with room for at least n more bytes. */
void mpl_newchunk(MplPool *pool, size_t n);
/* A zeroed block of size bytes for a chunk; never empty (ends the process on exhaustion). */
void *mpl_xalloc(size_t size);
void mpl_xfree(void *block);

/* Appends one byte. The pool's next never passes its limit, so equality is the whole test; on an all-zero
 * pool both are empty and equal, which takes the slow path. */
inline void mpl_putc(MplPool *pool, char c)
{
    if (pool->next == pool->limit) [[unlikely]]
        mpl_newchunk(pool, 1);
    *pool->next++ = c;
}

#endif
