/* xdr_prim: the primitive items of the protocol's messages, the named field types over them, nullable and
 * plain strings, counted bytes, and the generic array and optional coders; with the limits that bound every
 * length and count a peer sends before anything is allocated.
 *
 * Every item is a multiple of 4 bytes, big-endian. 8- and 16-bit numbers travel as 4-byte items (signed ones
 * sign-extended) and decoding keeps their low bits. A coder has the shape of an XDR routine, (stream, record)
 * to TRUE or FALSE; the stream's operation (encode, decode, free) picks the direction.
 *
 * Limits. No length or count from the wire is trusted: a count of items is refused unless count x the smallest
 * wire size of one item fits into XDRMSG_MAX_MESSAGE, arrays grow as their items arrive rather than being sized
 * by the count, and every allocation made while decoding is charged to the calling thread's decode allowance,
 * which xdrmsg_allowance_reset refills before each message. A few wire bytes therefore never buy an unbounded
 * amount of memory (a dataset of wide null cells, say). Everything a
 * decoder allocates comes from malloc/calloc, since the free step (and the XDR library) releases with free.
 *
 *   xdrmsg_allowance_reset / xdrmsg_fits / xdrmsg_charge / xdrmsg_alloc   limits and allocation
 *   xdr_Int8 ... xdr_Float64, xdr_Handle, xdr_RetCode, ...               numbers and named field types
 *   xdr_NullableString / xdr_PlainString / xdr_CountedBytes               texts and bytes
 *   xdr_Array / xdr_Optional                                              arrays and optional records */
#ifndef BRV_RPC_XDR_PRIM_H
#define BRV_RPC_XDR_PRIM_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include <rpc/types.h>
#include <rpc/xdr.h>

/* The largest message a peer may send or be sent: bounds every length and count. */
constexpr uint32_t XDRMSG_MAX_MESSAGE = 64u << 20;
/* Memory one decoded message may take, all allocations together. */
constexpr uint64_t XDRMSG_DECODE_ALLOWANCE = 4ull * XDRMSG_MAX_MESSAGE;
/* Counts that reach the engine as u16. */
constexpr uint32_t XDRMSG_MAX_U16_COUNT = 65535;

/* Refills the calling thread's decode allowance; the dispatcher calls it before decoding each call. */
void xdrmsg_allowance_reset();
/* The memory that all calls still being decoded may take together, across the agent (0: no bound; the
 * default). A charge that would pass it fails, and the decode is then marked over the budget: the dispatcher
 * gives up that connection. */
void xdrmsg_set_record_budget(uint64_t bytes);
/* The end of a decode: what it took no longer counts as held by a call still arriving. */
void xdrmsg_decode_done();
/* True when the calling thread's last decode failed for want of room in the record budget. */
bool xdrmsg_over_budget();
/* Bytes all decodes in progress hold of the record budget (for tests). */
uint64_t xdrmsg_record_held();
/* What is left of the calling thread's allowance. */
uint64_t xdrmsg_allowance_left();
/* True when count items of at least item_min wire bytes each fit into one message. */
bool xdrmsg_fits(uint64_t count, uint32_t item_min);
/* Takes bytes from the allowance; false (and nothing taken) when they are not left. */
bool xdrmsg_charge(uint64_t bytes);
/* calloc(n, size) within the allowance; empty when the size overflows, exceeds the allowance or cannot be had. */
void *xdrmsg_alloc(size_t n, size_t size);
/* Grows an array of old_n items to new_n within the allowance, the new items zeroed; empty on failure (the array
 * is then unchanged). */
void *xdrmsg_grow(void *p, size_t old_n, size_t new_n, size_t size);

/* Reads len bytes and their padding into a buffer of len + extra bytes (the extra ones zero), allocated in
 * steps as the bytes arrive; *buf is set before the first byte is read. */
bool_t xdrmsg_read_bytes(XDR *xdrs, void **buf, uint32_t len, uint32_t extra);

/* Arrays, statuses and column rows are allocated for at most this many items at first and grow as items arrive,
 * so that a count alone never buys memory: what is allocated stays in proportion to what was read. */
constexpr uint32_t XDRMSG_GROW_START = 1024;

/* ---- numbers ---- */

/* Any integer of 32 bits or less as one 4-byte item. */
template <class T> inline bool_t xdr_num32(XDR *xdrs, T *p)
{
    static_assert(std::is_integral_v<T> && sizeof(T) <= 4);
    switch (xdrs->x_op) {
    case XDR_ENCODE: {
        int32_t v = std::is_signed_v<T> ? static_cast<int32_t>(*p)
                                        : static_cast<int32_t>(static_cast<uint32_t>(*p));
        return XDR_PUTINT32(xdrs, &v);
    }
    case XDR_DECODE: {
        int32_t v;
        if (!XDR_GETINT32(xdrs, &v))
            return FALSE;
        *p = static_cast<T>(v);
        return TRUE;
    }
    case XDR_FREE:
        return TRUE;
    }
    return FALSE;
}

inline bool_t xdr_Int8(XDR *xdrs, int8_t *p) { return xdr_num32(xdrs, p); }
inline bool_t xdr_UInt8(XDR *xdrs, uint8_t *p) { return xdr_num32(xdrs, p); }
inline bool_t xdr_Int16(XDR *xdrs, int16_t *p) { return xdr_num32(xdrs, p); }
inline bool_t xdr_UInt16(XDR *xdrs, uint16_t *p) { return xdr_num32(xdrs, p); }
inline bool_t xdr_Int32(XDR *xdrs, int32_t *p) { return xdr_num32(xdrs, p); }
inline bool_t xdr_UInt32(XDR *xdrs, uint32_t *p) { return xdr_num32(xdrs, p); }
inline bool_t xdr_Float32(XDR *xdrs, float *p) { return xdr_float(xdrs, p); }
inline bool_t xdr_Float64(XDR *xdrs, double *p) { return xdr_double(xdrs, p); }

inline bool_t xdr_Handle(XDR *xdrs, uint32_t *p) { return xdr_num32(xdrs, p); }
inline bool_t xdr_RetCode(XDR *xdrs, uint32_t *p) { return xdr_num32(xdrs, p); }
inline bool_t xdr_CType(XDR *xdrs, uint32_t *p) { return xdr_num32(xdrs, p); }
inline bool_t xdr_SqlType(XDR *xdrs, int32_t *p) { return xdr_num32(xdrs, p); }
inline bool_t xdr_NativeType(XDR *xdrs, int16_t *p) { return xdr_num32(xdrs, p); }
inline bool_t xdr_Nullable(XDR *xdrs, uint32_t *p) { return xdr_num32(xdrs, p); }
inline bool_t xdr_SavepointOp(XDR *xdrs, uint32_t *p) { return xdr_num32(xdrs, p); }
inline bool_t xdr_Length32(XDR *xdrs, uint32_t *p) { return xdr_num32(xdrs, p); }
inline bool_t xdr_Digits(XDR *xdrs, uint16_t *p) { return xdr_num32(xdrs, p); }
inline bool_t xdr_Indicator(XDR *xdrs, int16_t *p) { return xdr_num32(xdrs, p); }
inline bool_t xdr_Bookmark(XDR *xdrs, uint32_t *p) { return xdr_num32(xdrs, p); }
inline bool_t xdr_SpareEnum(XDR *xdrs, uint32_t *p) { return xdr_num32(xdrs, p); }
inline bool_t xdr_SpareInt32(XDR *xdrs, int32_t *p) { return xdr_num32(xdrs, p); }

/* A bool held in 32 bits: 0 or 1 on the wire; any non-zero value decodes as 1. */
bool_t xdr_Bool(XDR *xdrs, uint32_t *p);

/* ---- texts and bytes ---- */

/* i32 length counting the NUL (0: no text, 1: empty text), then the characters without the NUL, padded. */
bool_t xdr_NullableString(XDR *xdrs, char **p);
/* u32 length, the characters, padding; no null value (encoding an empty pointer fails). */
bool_t xdr_PlainString(XDR *xdrs, char **p);
/* A plain string into an inline buffer of room bytes (at most room - 1 characters and a NUL); free: nothing. */
bool_t xdr_InlineString(XDR *xdrs, char *buf, uint32_t room);
/* u32 length, the bytes, padding; decoding allocates length bytes (none for 0). */
bool_t xdr_CountedBytes(XDR *xdrs, uint8_t **data, uint32_t *length);
/* Writes or skips the zero bytes that pad n bytes to a multiple of 4. */
bool_t xdr_Padding(XDR *xdrs, uint32_t n);
/* A pointer field that never travels: decoding empties it, freeing releases its target. */
bool_t xdr_LocalPointer(XDR *xdrs, void **p);

/* ---- arrays and optional records ---- */

template <class T> using XdrCoder = bool_t (*)(XDR *, T *);

/* u32 count, then count items. Decoding refuses a count above max or one whose items (wire_min bytes each at
 * least) could not fit into a message; the zeroed array grows as items are decoded, its pointer and size stored
 * before any item is read, so that a failure part way leaves the decoded items for the free step. Freeing frees
 * every item and the array. */
template <class T>
bool_t xdr_Array(XDR *xdrs, uint32_t *count, T **items, uint32_t max, uint32_t wire_min, XdrCoder<T> coder)
{
    switch (xdrs->x_op) {
    case XDR_FREE:
        if (*items != nullptr) {
            for (uint32_t i = 0; i < *count; i++)
                coder(xdrs, &(*items)[i]);
            free(*items);
            *items = nullptr;
        }
        *count = 0;
        return TRUE;
    case XDR_ENCODE:
        if (*count > max || (*count > 0 && *items == nullptr))
            return FALSE;
        if (!xdr_num32(xdrs, count))
            return FALSE;
        for (uint32_t i = 0; i < *count; i++)
            if (!coder(xdrs, &(*items)[i]))
                return FALSE;
        return TRUE;
    case XDR_DECODE: {
        uint32_t n;
        *count = 0;
        *items = nullptr;
        if (!xdr_num32(xdrs, &n) || n > max || !xdrmsg_fits(n, wire_min))
            return FALSE;
        if (n == 0)
            return TRUE;
        /* *count is the number of items allocated (all zeroed until decoded), so that the free step finds
         * every item that a failure part way leaves behind. */
        uint32_t cap = n < XDRMSG_GROW_START ? n : XDRMSG_GROW_START;
        T *a = static_cast<T *>(xdrmsg_alloc(cap, sizeof(T)));
        if (a == nullptr)
            return FALSE;
        *items = a;
        *count = cap;
        for (uint32_t i = 0; i < n; i++) {
            if (i == *count) {
                uint32_t more = *count > n / 2 ? n : *count * 2;
                T *g = static_cast<T *>(xdrmsg_grow(*items, *count, more, sizeof(T)));
                if (g == nullptr)
                    return FALSE;
                *items = g;
                *count = more;
            }
            if (!coder(xdrs, &(*items)[i]))
                return FALSE;
        }
        return TRUE;
    }
    }
    return FALSE;
}

/* bool present, then the record when present. Decoding allocates the zeroed record; absent leaves the pointer
 * empty. Freeing frees the record's contents and the record. */
template <class T> bool_t xdr_Optional(XDR *xdrs, T **p, XdrCoder<T> coder)
{
    uint32_t present = *p != nullptr;
    switch (xdrs->x_op) {
    case XDR_FREE:
        if (*p != nullptr) {
            coder(xdrs, *p);
            free(*p);
            *p = nullptr;
        }
        return TRUE;
    case XDR_ENCODE:
        if (!xdr_Bool(xdrs, &present))
            return FALSE;
        return present ? coder(xdrs, *p) : TRUE;
    case XDR_DECODE:
        *p = nullptr;
        if (!xdr_Bool(xdrs, &present))
            return FALSE;
        if (!present)
            return TRUE;
        *p = static_cast<T *>(xdrmsg_alloc(1, sizeof(T)));
        return *p != nullptr && coder(xdrs, *p);
    }
    return FALSE;
}

#endif
