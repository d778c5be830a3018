/* o-chunk: the chunked value accumulator; see o-chunk.h. */
#include "drv_ora8/o-chunk.h"

#include <cstdlib>
#include <cstring>

#include "util/rescode.h"

// Collects a value piece by piece in malloc'd chunks and copies it out from the newest chunk back
// to the oldest. Append goes through Reserve, which checks the cap and calls Grow when the current
// chunk lacks room. ChunkBuf_Init must come first, since the other functions read the fields it
// sets.
size_t ChunkBuf_ValueMax = CHUNKBUF_VALUE_MAX_DEFAULT;

namespace {

unsigned char *chunk_data(ChunkHead *h)
{
    return reinterpret_cast<unsigned char *>(h + 1);
}

} // namespace

void ChunkBuf_Init(ChunkBuf *buf)
{
    buf->last = nullptr;
    buf->start = buf->pos = buf->end = nullptr;
    buf->sealed = 0;
    buf->cap = ChunkBuf_ValueMax;
}

size_t ChunkBuf_Size(const ChunkBuf *buf)
{
    return buf->sealed + static_cast<size_t>(buf->pos - buf->start);
}

void ChunkBuf_Trim(ChunkBuf *buf, size_t n)
{
    // Sealed chunks are out of reach: a larger n just empties the current chunk.
    size_t held = static_cast<size_t>(buf->pos - buf->start);
    buf->pos -= n < held ? n : held;
}

void *ChunkBuf_Grow(ChunkBuf *buf, size_t n)
{
    size_t prev_room = buf->last ? static_cast<size_t>(buf->end - buf->start) : 0;
    // With no chunk yet this gives 4096, then 8192; a request for 20000 overrides the doubling,
    // and the next chunk doubles from there.
    size_t room = prev_room >= CHUNKBUF_FIRST / 2 ? prev_room * 2 : static_cast<size_t>(CHUNKBUF_FIRST);
    if (room < n)
        room = n;
    if (room > SIZE_MAX - sizeof(ChunkHead))
        return nullptr;
    auto *h = static_cast<ChunkHead *>(malloc(sizeof(ChunkHead) + room));
    if (h == nullptr)
        return nullptr;
    if (buf->last) {
        // Cuts off the unused tail, so Flatten copies only written bytes.
        buf->last->end = buf->pos; /* seal */
        buf->sealed += static_cast<size_t>(buf->pos - buf->start);
    }
    h->prev = buf->last;
    h->end = chunk_data(h) + room;
    buf->last = h;
    buf->start = buf->pos = chunk_data(h);
    buf->end = buf->start + room;
    return buf->start;
}

void *ChunkBuf_Reserve(ChunkBuf *buf, size_t n)
{
    size_t size = ChunkBuf_Size(buf);
    // Testing n first keeps cap - n from wrapping. With cap 100 and 60 held, 40 passes and 41 is
    // refused.
    if (n > buf->cap || size > buf->cap - n)
        return nullptr;
    if (buf->last == nullptr || static_cast<size_t>(buf->end - buf->pos) < n) {
        if (ChunkBuf_Grow(buf, n) == nullptr)
            return nullptr;
    }
    unsigned char *at = buf->pos;
    buf->pos += n;
    return at;
}

uint32_t ChunkBuf_Append(ChunkBuf *buf, const void *data, size_t n)
{
    if (n == 0)
        return RC_OK;
    void *at = ChunkBuf_Reserve(buf, n);
    if (at == nullptr)
        return RC_NO_MEMORY;
    memcpy(at, data, n);
    return RC_OK;
}

void ChunkBuf_Flatten(void *destination, const ChunkBuf *buf, size_t total)
{
    auto *dest = static_cast<unsigned char *>(destination);
    size_t left = total;
    const unsigned char *from = buf->start;
    const unsigned char *to = buf->pos;
    for (ChunkHead *h = buf->last; h != nullptr && left > 0; h = h->prev) {
        // The newest chunk's end still marks its capacity, so its data is bounded by pos instead.
        if (h != buf->last) {
            from = chunk_data(h);
            to = h->end;
        }
        size_t n = static_cast<size_t>(to - from);
        // For total 10 over chunks of 8 and 6 bytes, the 6 land at offset 4 and the last 4 of the
        // 8 at offset 0.
        if (n > left) {
            from += n - left;
            n = left;
        }
        left -= n;
        memcpy(dest + left, from, n);
    }
}

void ChunkBuf_FlattenWide(uint16_t *destination, const ChunkBuf *buf, size_t total)
{
    ChunkBuf_Flatten(destination, buf, total * 2);
}

void ChunkBuf_Free(ChunkBuf *buf)
{
    ChunkHead *h = buf->last;
    while (h) {
        ChunkHead *prev = h->prev;
        free(h);
        h = prev;
    }
    // Init would replace this buffer's cap with the current ChunkBuf_ValueMax.
    size_t cap = buf->cap;
    ChunkBuf_Init(buf);
    buf->cap = cap;
}
