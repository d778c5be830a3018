/* o-chunk: ChunkBuf, a growable byte (or UTF-16) accumulator that collects a value of any length piece by
 * piece and hands it out once, flattened into one contiguous block.
 *
 * The buffer is a chain of chunks, newest last. A chunk is a block with a header {link to the previous
 * chunk, end of its data} followed by its data. A full chunk is sealed where its data ends and a new one is
 * linked after it; nothing written is ever copied again, and each new chunk is at least twice the size of the
 * one before (from 4096 bytes), so collecting n bytes costs O(n) copies and O(log n) allocations.
 *
 * A value is capped: the buffer refuses to pass its byte cap (ChunkBuf_ValueMax at ChunkBuf_Init; a setting
 * of the agent) and chunks come from malloc, so an oversized or unaffordable value fails its own request
 * (the caller answers 16) instead of stopping the process.
 *
 *   ChunkBuf_Init         all fields empty, the cap taken from ChunkBuf_ValueMax
 *   ChunkBuf_Reserve      address of n new contiguous bytes at the end, or none
 *   ChunkBuf_Append       Reserve and copy
 *   ChunkBuf_Trim         give back the last n bytes reserved
 *   ChunkBuf_Grow         seal the current chunk and start a new one with room for at least n bytes
 *   ChunkBuf_Size         bytes collected
 *   ChunkBuf_Flatten      copy everything collected into one destination (bytes)
 *   ChunkBuf_FlattenWide  the same counted in UTF-16 units
 *   ChunkBuf_Free         release every chunk; the buffer is empty again (its cap kept) */
#ifndef BRV_DRV_ORA8_O_CHUNK_H
#define BRV_DRV_ORA8_O_CHUNK_H

#include <cstddef>
#include <cstdint>

struct ChunkHead {
    ChunkHead *prev;    /* the chunk before, or none */
    unsigned char *end; /* end of this chunk's data (set when the chunk is sealed) */
};

struct ChunkBuf {
    ChunkHead *last;      /* newest chunk, or none */
    unsigned char *start; /* data start of the current chunk */
    unsigned char *pos;   /* write position */
    unsigned char *end;   /* end of the current chunk */
    size_t sealed;        /* bytes held by the chunks before the current one */
    size_t cap;           /* most bytes this buffer may collect */
};

enum : uint32_t {
    CHUNKBUF_FIRST = 4096,                    /* smallest chunk's data */
    CHUNKBUF_VALUE_MAX_DEFAULT = 64u << 20,   /* default cap of one value: 64 MB */
};

/* Cap given to each buffer at ChunkBuf_Init (bytes); set once at start-up from the agent's settings. */
extern size_t ChunkBuf_ValueMax;

void ChunkBuf_Init(ChunkBuf *buf);
/* n new bytes at the end, contiguous; none (and nothing changed) past the cap or when no chunk can be made. */
void *ChunkBuf_Reserve(ChunkBuf *buf, size_t n);
/* Reserve n bytes and copy data into them: 0, or 16 when refused. */
uint32_t ChunkBuf_Append(ChunkBuf *buf, const void *data, size_t n);
/* Seals the current chunk and links a new one with room for at least n bytes; returns its data start, or
 * none (nothing changed) when it cannot be made. */
void *ChunkBuf_Grow(ChunkBuf *buf, size_t n);
size_t ChunkBuf_Size(const ChunkBuf *buf);
/* Gives back the last n bytes of the latest reservation (at most what the current chunk holds). */
void ChunkBuf_Trim(ChunkBuf *buf, size_t n);
/* Copies backwards: the newest bytes end at destination + total, each earlier chunk's bytes go just before
 * the later ones, until the chain ends or a copy would begin before destination (only the last total bytes
 * are then copied). */
void ChunkBuf_Flatten(void *destination, const ChunkBuf *buf, size_t total);
/* ChunkBuf_Flatten with total counted in UTF-16 units. */
void ChunkBuf_FlattenWide(uint16_t *destination, const ChunkBuf *buf, size_t total);
void ChunkBuf_Free(ChunkBuf *buf);

#endif
