/* xdr_prim: the decode allowance and the agent's record budget, bools, texts, counted bytes and padding. */
#include "rpc/xdr_prim.h"

#include <atomic>
#include <cstring>

namespace {

// Codes the variable-length items and accounts for the memory that decoding takes. A decoder
// checks the received length against XDRMSG_MAX_MESSAGE, then xdrmsg_read_bytes allocates through
// xdrmsg_alloc and xdrmsg_grow, and both pay through xdrmsg_charge. A charge comes out of this
// thread's allowance and, when a limit is set, out of the budget shared by all threads.
// xdrmsg_allowance_reset must run before a decode and xdrmsg_decode_done after it on the same
// thread, because the amount held is thread-local. A failed decode leaves its partial buffer in
// the record for the free step.
thread_local uint64_t t_allowance = XDRMSG_DECODE_ALLOWANCE;

/* The agent-wide budget of memory taken by calls still being decoded (0: no bound), what all decodes hold of
 * it, and what this thread's decode holds. */
std::atomic<uint64_t> g_record_limit{0};
std::atomic<uint64_t> g_record_used{0};
// This thread's share of g_record_used, kept so that exactly that amount can be given back.
thread_local uint64_t t_held = 0;
// Set only by a refused budget charge, not by an exhausted allowance. It outlasts
// xdrmsg_decode_done and is cleared by the next reset, so it can be queried after the decode has
// ended.
thread_local bool t_over_budget = false;

const char k_zeros[4] = {0, 0, 0, 0};

// For n = 5 this gives 4 - 1 = 3. The outer mask turns the 4 that a multiple such as n = 8 would
// give into 0.
uint32_t pad_of(uint32_t n) { return (4 - (n & 3)) & 3; }

} // namespace

void xdrmsg_allowance_reset()
{
    // Gives back whatever an earlier decode on this thread still holds, so a missed
    // xdrmsg_decode_done does not use up the budget for good.
    xdrmsg_decode_done();
    t_over_budget = false;
    t_allowance = XDRMSG_DECODE_ALLOWANCE;
}

// Ends the accounting only: the decoded memory stays allocated and belongs to the record. A second
// call does nothing, because t_held is then zero.
void xdrmsg_decode_done()
{
    if (t_held != 0) {
        g_record_used.fetch_sub(t_held);
        t_held = 0;
    }
}

bool xdrmsg_over_budget() { return t_over_budget; }

void xdrmsg_set_record_budget(uint64_t bytes) { g_record_limit.store(bytes); }

uint64_t xdrmsg_record_held() { return g_record_used.load(); }

uint64_t xdrmsg_allowance_left() { return t_allowance; }

bool xdrmsg_fits(uint64_t count, uint32_t item_min)
{
    // The first test keeps the product from wrapping: count is at most 2^26 and item_min below
    // 2^32. For items of 524 bytes the largest accepted count is 128070.
    return count <= XDRMSG_MAX_MESSAGE && count * item_min <= XDRMSG_MAX_MESSAGE;
}

// The allowance only goes down until the next reset; freeing memory does not refill it. The
// per-thread test comes first, so an oversized request never touches the shared counter.
bool xdrmsg_charge(uint64_t bytes)
{
    if (bytes > t_allowance)
        return false;
    uint64_t limit = g_record_limit.load(std::memory_order_relaxed);
    if (limit != 0) {
        // Reserves first and checks afterwards, so two threads cannot both claim the same
        // remaining room. With a limit of 100 and 90 in use, a charge of 20 sees before = 90,
        // finds 110 > 100 and takes its 20 back. Reaching the limit exactly is accepted.
        uint64_t before = g_record_used.fetch_add(bytes);
        if (before + bytes > limit) {
            g_record_used.fetch_sub(bytes);
            t_over_budget = true;
            return false;
        }
        // Counted only when a limit was in force, so that xdrmsg_decode_done never subtracts bytes
        // that were not added.
        t_held += bytes;
    }
    t_allowance -= bytes;
    return true;
}

void *xdrmsg_alloc(size_t n, size_t size)
{
    size_t bytes;
    if (__builtin_mul_overflow(n, size, &bytes) || !xdrmsg_charge(bytes))
        return nullptr;
    return calloc(n, size);
}

void *xdrmsg_grow(void *p, size_t old_n, size_t new_n, size_t size)
{
    size_t bytes, old_bytes;
    // The order matters: new_n >= old_n keeps the subtraction from wrapping, and the checked new_n
    // * size proves that the smaller products below cannot overflow. Only the added items are
    // charged, since the old ones were paid for earlier.
    if (new_n < old_n || __builtin_mul_overflow(new_n, size, &bytes) || !xdrmsg_charge((new_n - old_n) * size))
        return nullptr;
    old_bytes = old_n * size;
    void *g = realloc(p, bytes);
    if (g == nullptr)
        return nullptr;
    // realloc leaves the added part undefined. Array items must start zeroed so that the free step
    // finds null pointers in those not yet decoded.
    memset(static_cast<char *>(g) + old_bytes, 0, bytes - old_bytes);
    return g;
}

bool_t xdrmsg_read_bytes(XDR *xdrs, void **buf, uint32_t len, uint32_t extra)
{
    // The first buffer is capped at 64 KiB whatever length was announced, so a larger one is paid
    // for only as bytes arrive.
    size_t cap = len < 65536 ? len : 65536;
    char *b = static_cast<char *>(xdrmsg_alloc(cap + extra, 1));
    if (b == nullptr)
        return FALSE;
    *buf = b;
    size_t pos = 0;
    while (pos < len) {
        if (pos == cap) {
            // Doubles the buffer, or goes straight to len once more than half is reached. For len
            // = 200000 the capacities are 65536, 131072 and 200000. The spare bytes are added to
            // both sizes, so the zeroed tail moves along with the end.
            size_t more = cap > len / 2 ? len : cap * 2;
            char *g = static_cast<char *>(xdrmsg_grow(b, cap + extra, more + extra, 1));
            if (g == nullptr)
                return FALSE;
            *buf = b = g;
            cap = more;
        }
        size_t take = cap - pos;
        if (!XDR_GETBYTES(xdrs, b + pos, static_cast<u_int>(take)))
            return FALSE;
        pos += take;
    }
    return xdr_Padding(xdrs, len);
}

bool_t xdr_Bool(XDR *xdrs, uint32_t *p)
{
    if (xdrs->x_op == XDR_DECODE) {
        uint32_t v;
        if (!xdr_num32(xdrs, &v))
            return FALSE;
        *p = v != 0;
        return TRUE;
    }
    if (xdrs->x_op == XDR_ENCODE) {
        // Works on a copy, so encoding sends 0 or 1 without changing the caller's field.
        uint32_t v = *p != 0;
        return xdr_num32(xdrs, &v);
    }
    return TRUE;
}

bool_t xdr_Padding(XDR *xdrs, uint32_t n)
{
    uint32_t pad = pad_of(n);
    if (pad == 0 || xdrs->x_op == XDR_FREE)
        return TRUE;
    if (xdrs->x_op == XDR_ENCODE)
        return XDR_PUTBYTES(xdrs, k_zeros, pad);
    // The skipped bytes are discarded without being checked for zero.
    char skip[4];
    return XDR_GETBYTES(xdrs, skip, pad);
}

bool_t xdr_NullableString(XDR *xdrs, char **p)
{
    switch (xdrs->x_op) {
    case XDR_FREE:
        free(*p);
        *p = nullptr;
        return TRUE;
    case XDR_ENCODE: {
        // Counting the NUL separates null from empty: null sends 0, an empty text 1, and "abc" 4
        // followed by three characters and one padding byte.
        size_t len = *p == nullptr ? 0 : strlen(*p) + 1;
        if (len > XDRMSG_MAX_MESSAGE)
            return FALSE;
        int32_t l = static_cast<int32_t>(len);
        if (!xdr_num32(xdrs, &l))
            return FALSE;
        return l < 2 ? TRUE : xdr_opaque(xdrs, *p, static_cast<u_int>(l - 1));
    }
    case XDR_DECODE: {
        int32_t l;
        *p = nullptr;
        if (!xdr_num32(xdrs, &l) || l < 0 || static_cast<uint32_t>(l) > XDRMSG_MAX_MESSAGE)
            return FALSE;
        if (l == 0)
            return TRUE;
        void *b = nullptr;
        // The NUL is not on the wire, so l - 1 bytes are read and the one extra zeroed byte
        // terminates the text. For l = 1 nothing is read and the result is a one-byte empty
        // string. The pointer is stored even on failure, so the free step can release a partial
        // buffer.
        bool_t ok = xdrmsg_read_bytes(xdrs, &b, static_cast<uint32_t>(l - 1), 1);
        *p = static_cast<char *>(b);
        return ok;
    }
    }
    return FALSE;
}

bool_t xdr_PlainString(XDR *xdrs, char **p)
{
    switch (xdrs->x_op) {
    case XDR_FREE:
        free(*p);
        *p = nullptr;
        return TRUE;
    case XDR_ENCODE: {
        // The length excludes the NUL here, so null could not be told from an empty text and is
        // refused.
        if (*p == nullptr)
            return FALSE;
        size_t len = strlen(*p);
        if (len > XDRMSG_MAX_MESSAGE)
            return FALSE;
        uint32_t l = static_cast<uint32_t>(len);
        return xdr_num32(xdrs, &l) && xdr_opaque(xdrs, *p, l);
    }
    case XDR_DECODE: {
        uint32_t l;
        *p = nullptr;
        if (!xdr_num32(xdrs, &l) || l > XDRMSG_MAX_MESSAGE)
            return FALSE;
        void *b = nullptr;
        // A zero length still allocates the one terminating byte, so a successful decode always
        // yields a non-null string.
        bool_t ok = xdrmsg_read_bytes(xdrs, &b, l, 1);
        *p = static_cast<char *>(b);
        return ok;
    }
    }
    return FALSE;
}

bool_t xdr_InlineString(XDR *xdrs, char *buf, uint32_t room)
{
    uint32_t l;
    switch (xdrs->x_op) {
    case XDR_FREE:
        return TRUE;
    case XDR_ENCODE:
        l = static_cast<uint32_t>(strnlen(buf, room));
        // strnlen returns room when it finds no NUL, so an unterminated buffer is refused instead
        // of being read past its end.
        if (l >= room)
            return FALSE;
        return xdr_num32(xdrs, &l) && xdr_opaque(xdrs, buf, l);
    case XDR_DECODE:
        // Requiring l < room leaves a place for the NUL: room = 8 accepts at most 7 characters.
        // Nothing is allocated, so nothing is charged.
        if (!xdr_num32(xdrs, &l) || l >= room)
            return FALSE;
        buf[l] = '\0';
        return xdr_opaque(xdrs, buf, l);
    }
    return FALSE;
}

bool_t xdr_CountedBytes(XDR *xdrs, uint8_t **data, uint32_t *length)
{
    switch (xdrs->x_op) {
    case XDR_FREE:
        free(*data);
        *data = nullptr;
        return TRUE;
    case XDR_ENCODE:
        // A null pointer is accepted only with length 0, which sends the count alone.
        if (*length > XDRMSG_MAX_MESSAGE || (*length > 0 && *data == nullptr))
            return FALSE;
        return xdr_num32(xdrs, length) && (*length == 0 || xdr_opaque(xdrs, reinterpret_cast<char *>(*data), *length));
    case XDR_DECODE: {
        uint32_t l;
        *data = nullptr;
        *length = 0;
        if (!xdr_num32(xdrs, &l) || l > XDRMSG_MAX_MESSAGE)
            return FALSE;
        if (l == 0)
            return TRUE;
        *length = l;
        void *b = nullptr;
        // No extra byte is requested, so the buffer is not NUL-terminated. The length was stored
        // before the bytes arrived and can exceed the buffer after a failed read; freeing looks
        // only at the pointer.
        bool_t ok = xdrmsg_read_bytes(xdrs, &b, l, 0);
        *data = static_cast<uint8_t *>(b);
        return ok;
    }
    }
    return FALSE;
}

// Nothing is read or written in any direction, so the field adds no bytes to the message, and
// encoding leaves the pointer as it is. The target is released with plain free, so it must be null
// or come from malloc or calloc, and anything it points to in turn is not followed.
bool_t xdr_LocalPointer(XDR *xdrs, void **p)
{
    if (xdrs->x_op == XDR_DECODE) {
        *p = nullptr;
    } else if (xdrs->x_op == XDR_FREE) {
        free(*p);
        *p = nullptr;
    }
    return TRUE;
}
