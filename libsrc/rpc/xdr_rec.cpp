/* xdr_rec: the record stream (record marking with optional scrambling) over a connection's read and write
 * routines. Wire format and interface: xdr_rec.h.
 *
 * Layout of the one buffer: the output area (send size) starts at the first 4-byte boundary, the input area
 * (receive size) follows it. The output area always begins with the header slot of the fragment being built
 * (and, when scrambling, the seed word behind it); records closed in place without sending sit before it. */
#include "rpc/xdr_rec.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

namespace brv {

namespace {

struct RecordStream {
    void *handle;              /* the transport, handed to the routines */
    char *buffer;              /* the one allocation: output area, then input area */
    XdrRecWrite writeit;
    char *out_base;            /* start of the output area (4-byte aligned) */
    char *out_finger;          /* next byte to put */
    char *out_boundry;         /* end of the window being filled: its start + send size */
    char *out_limit;           /* end of the output area: send size x the windows it holds */
    char *frag_header;         /* header slot of the fragment being built */
    uint32_t frag_sent;        /* a full buffer of the current record went out */
    XdrRecRead readit;
    uint32_t in_size;          /* the receive size */
    char *in_base;
    char *in_finger;           /* next byte to take */
    char *in_boundry;          /* end of the buffered input */
    uint32_t fbtbc;            /* bytes left in the current input fragment */
    uint32_t last_frag;        /* the current input fragment ends its record */
    uint32_t sendsize;
    uint32_t recvsize;
    uint32_t out_state;        /* keystream state of the fragment being built */
    uint32_t in_state;         /* keystream state of the current input fragment */
    uint32_t in_scrambled;     /* the current input fragment is scrambled */
    uint32_t scramble;         /* this stream scrambles its output */
    uint32_t in_broken;        /* a broken fragment header was read: the input cannot be followed any more */
    uint64_t in_record_bytes;  /* wire bytes of the current input record so far, headers included */
    uint32_t in_record_frags;  /* fragments of the current input record so far */
};

std::atomic<uint32_t> g_scramble{0};
std::atomic<uint32_t> g_seed_count{0};

RecordStream *rs_of(XDR *xdrs) { return static_cast<RecordStream *>(xdrs->x_private); }

uint32_t ks_step(uint32_t state)
{
    uint32_t v = state * XDRREC_KS_MUL + XDRREC_KS_ADD;  /* wraps at 2^32 */
    /* v % MOD, where MOD lies above 2^31: one subtraction at most. */
    static_assert(XDRREC_KS_MOD > 0x80000000u, "the remainder takes one subtraction");
    return v >= XDRREC_KS_MOD ? v - XDRREC_KS_MOD : v;
}

void ks_apply(char *bytes, uint32_t count, uint32_t *state)
{
    uint32_t s = *state;
    for (uint32_t i = 0; i < count; i++) {
        bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ (s & 0xFF));
        s = ks_step(s);
    }
    *state = s;
}

void put_word(char *at, uint32_t value)
{
    uint32_t net = htonl(value);
    memcpy(at, &net, 4);
}

/* A fresh 32-bit seed from the clock, loaded as the output state. */
uint32_t xdrrec_new_seed(RecordStream *rs)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t x = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
    x += static_cast<uint64_t>(g_seed_count.fetch_add(1, std::memory_order_relaxed)) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 30; x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27; x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    rs->out_state = static_cast<uint32_t>(x);
    return rs->out_state;
}

void xdrrec_scramble(char *bytes, uint32_t count, RecordStream *rs) { ks_apply(bytes, count, &rs->out_state); }

void xdrrec_unscramble(char *bytes, uint32_t count, RecordStream *rs)
{
    if (rs->in_scrambled)
        ks_apply(bytes, count, &rs->in_state);
}

/* Opens a new fragment at out_finger: the header slot, and the seed when scrambling. */
void start_fragment(RecordStream *rs)
{
    rs->frag_header = rs->out_finger;
    rs->out_finger += 4;
    if (rs->scramble) {
        put_word(rs->out_finger, xdrrec_new_seed(rs));
        rs->out_finger += 4;
    }
}

/* Fills in the header of the fragment being built (and scrambles its payload). */
void seal_fragment(RecordStream *rs, bool eor)
{
    uint32_t len = static_cast<uint32_t>(rs->out_finger - rs->frag_header - 4);
    uint32_t hdr = len | (eor ? static_cast<uint32_t>(XDRREC_LAST_FRAG) : 0u);
    if (rs->scramble) {
        hdr |= XDRREC_SCRAMBLED;
        xdrrec_scramble(rs->frag_header + 8, len - 4, rs);
    }
    put_word(rs->frag_header, hdr);
}

/* Ends the window being filled. A window that is not the record's end and behind which another whole window
 * fits (at an aligned place, as the area's start is) stays in the area, and the next window starts behind
 * it: the fragments go out together, with one write, and are the same fragments as if each had gone out
 * alone. */
bool flush_out(RecordStream *rs, bool eor)
{
    seal_fragment(rs, eor);
    if (!eor && static_cast<uint32_t>(rs->out_limit - rs->out_finger) >= rs->sendsize &&
        reinterpret_cast<uintptr_t>(rs->out_finger) % 4 == 0) {
        rs->out_boundry = rs->out_finger + rs->sendsize;
        start_fragment(rs);
        return true;
    }
    uint32_t total = static_cast<uint32_t>(rs->out_finger - rs->out_base);
    int32_t written = rs->writeit(rs->handle, rs->out_base, total);
    rs->out_finger = rs->out_base;
    rs->out_boundry = rs->out_base + rs->sendsize;
    start_fragment(rs);
    return written >= 0 && static_cast<uint32_t>(written) == total;
}

bool fill_input_buf(RecordStream *rs)
{
    uint32_t offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rs->in_boundry) % 4);
    char *where = rs->in_base + offset;
    uint32_t len = rs->in_size - offset;
    int32_t got = rs->readit(rs->handle, where, len);
    /* 0 would mean no progress at all; a count above the request is a broken routine. */
    if (got <= 0 || static_cast<uint32_t>(got) > len)
        return false;
    rs->in_finger = where;
    rs->in_boundry = where + got;
    return true;
}

/* Copies len bytes of the input (unscrambled when the fragment is), refilling as needed. */
bool get_input_bytes(RecordStream *rs, char *addr, uint32_t len)
{
    while (len > 0) {
        uint32_t current = static_cast<uint32_t>(rs->in_boundry - rs->in_finger);
        if (current == 0) {
            if (!fill_input_buf(rs))
                return false;
            continue;
        }
        current = std::min(current, len);
        memcpy(addr, rs->in_finger, current);
        xdrrec_unscramble(addr, current, rs);
        rs->in_finger += current;
        addr += current;
        len -= current;
    }
    return true;
}

bool set_input_fragment(RecordStream *rs)
{
    uint32_t net;
    rs->in_scrambled = 0;
    if (rs->in_broken)
        return false;
    if (!get_input_bytes(rs, reinterpret_cast<char *>(&net), 4))
        return false;
    uint32_t hdr = ntohl(net);
    rs->last_frag = (hdr & XDRREC_LAST_FRAG) ? 1 : 0;
    rs->fbtbc = hdr & ~XDRREC_LAST_FRAG;
    uint32_t flen = hdr & ~(XDRREC_LAST_FRAG | XDRREC_SCRAMBLED);
    rs->in_record_bytes += 4 + static_cast<uint64_t>(flen);
    rs->in_record_frags++;
    if (rs->in_record_bytes > XDRREC_MAX_RECORD || rs->in_record_frags > XDRREC_MAX_FRAGMENTS ||
        ((hdr & XDRREC_SCRAMBLED) && flen < 4)) {
        /* A record past its bounds, or no room for the seed word: nothing after it can be trusted. */
        rs->in_broken = 1;
        rs->fbtbc = 0;
        rs->last_frag = 1;
        return false;
    }
    if (hdr & XDRREC_SCRAMBLED) {
        if (!get_input_bytes(rs, reinterpret_cast<char *>(&net), 4))
            return false;
        rs->in_state = ntohl(net);
        rs->in_scrambled = 1;
        rs->fbtbc = flen - 4;
    }
    return true;
}

bool skip_input_bytes(RecordStream *rs, uint32_t cnt)
{
    while (cnt > 0) {
        uint32_t current = static_cast<uint32_t>(rs->in_boundry - rs->in_finger);
        if (current == 0) {
            if (!fill_input_buf(rs))
                return false;
            continue;
        }
        current = std::min(current, cnt);
        rs->in_finger += current;
        cnt -= current;
    }
    return true;
}

/* Walks to the end of the current record; false on a read failure or a broken header. */
bool skip_rest_of_record(RecordStream *rs)
{
    if (rs->in_broken)
        return false;
    while (rs->fbtbc > 0 || !rs->last_frag) {
        if (!skip_input_bytes(rs, rs->fbtbc))
            return false;
        rs->fbtbc = 0;
        if (!rs->last_frag && !set_input_fragment(rs))
            return false;
    }
    return true;
}

/* The XDR stream operations. */

bool_t xdrrec_getbytes(XDR *xdrs, char *addr, u_int len)
{
    RecordStream *rs = rs_of(xdrs);
    while (len > 0) {
        uint32_t current = rs->fbtbc;
        if (current == 0) {
            if (rs->last_frag)
                return FALSE;
            if (!set_input_fragment(rs))
                return FALSE;
            continue;
        }
        current = std::min<uint32_t>(current, len);
        if (!get_input_bytes(rs, addr, current))
            return FALSE;
        addr += current;
        rs->fbtbc -= current;
        len -= current;
    }
    return TRUE;
}

bool_t xdrrec_getlong(XDR *xdrs, long *lp)
{
    RecordStream *rs = rs_of(xdrs);
    uint32_t net;
    if (!rs->in_scrambled && rs->fbtbc >= 4 && rs->in_boundry - rs->in_finger >= 4) {
        memcpy(&net, rs->in_finger, 4);
        rs->in_finger += 4;
        rs->fbtbc -= 4;
    } else if (!xdrrec_getbytes(xdrs, reinterpret_cast<char *>(&net), 4)) {
        return FALSE;
    }
    *lp = static_cast<long>(ntohl(net));
    return TRUE;
}

bool_t xdrrec_putbytes(XDR *xdrs, const char *addr, u_int len)
{
    RecordStream *rs = rs_of(xdrs);
    while (len > 0) {
        uint32_t room = static_cast<uint32_t>(rs->out_boundry - rs->out_finger);
        uint32_t current = std::min<uint32_t>(room, len);
        memcpy(rs->out_finger, addr, current);
        rs->out_finger += current;
        addr += current;
        len -= current;
        if (rs->out_finger == rs->out_boundry && len > 0) {
            rs->frag_sent = 1;
            if (!flush_out(rs, false))
                return FALSE;
        }
    }
    return TRUE;
}

bool_t xdrrec_putlong(XDR *xdrs, const long *lp)
{
    RecordStream *rs = rs_of(xdrs);
    if (rs->out_boundry - rs->out_finger < 4) {
        rs->frag_sent = 1;
        if (!flush_out(rs, false))
            return FALSE;
    }
    put_word(rs->out_finger, static_cast<uint32_t>(*lp));
    rs->out_finger += 4;
    return TRUE;
}

u_int xdrrec_getpos(XDR *) { return static_cast<u_int>(-1); }

bool_t xdrrec_setpos(XDR *, u_int) { return FALSE; }

int32_t *xdrrec_inline(XDR *xdrs, u_int len)
{
    RecordStream *rs = rs_of(xdrs);
    char *at = nullptr;
    if (xdrs->x_op == XDR_ENCODE) {
        if (len <= static_cast<uint32_t>(rs->out_boundry - rs->out_finger)) {
            at = rs->out_finger;
            rs->out_finger += len;
        }
    } else if (xdrs->x_op == XDR_DECODE) {
        if (!rs->in_scrambled && len <= rs->fbtbc &&
            len <= static_cast<uint32_t>(rs->in_boundry - rs->in_finger) &&
            reinterpret_cast<uintptr_t>(rs->in_finger) % 4 == 0) {
            at = rs->in_finger;
            rs->in_finger += len;
            rs->fbtbc -= len;
        }
    }
    return reinterpret_cast<int32_t *>(at);
}

void xdrrec_destroy(XDR *xdrs)
{
    RecordStream *rs = rs_of(xdrs);
    if (rs) {
        free(rs->buffer);
        free(rs);
    }
    xdrs->x_private = nullptr;
}

bool_t xdrrec_control(XDR *, int, void *) { return FALSE; }

/* The operation table type is declared inside XDR. */
typedef std::remove_const_t<std::remove_pointer_t<decltype(XDR::x_ops)>> XdrOps;

const XdrOps xdrrec_ops = {
    xdrrec_getlong, xdrrec_putlong, xdrrec_getbytes, xdrrec_putbytes,
    xdrrec_getpos,  xdrrec_setpos,  xdrrec_inline,   xdrrec_destroy,
    xdrrec_control,
};

}  // namespace

uint32_t fix_buf_size(uint32_t size)
{
    if (size < 100)
        size = XDRREC_DEFAULT_SIZE;
    if (size > XDRREC_MAX_SIZE)
        size = XDRREC_MAX_SIZE;
    return (size + 3) & ~3u;
}

void xdrrec_set_scramble(uint32_t on) { g_scramble.store(on ? 1 : 0); }

uint32_t xdrrec_get_scramble() { return g_scramble.load(); }

bool xdrrec_create(XDR *xdrs, uint32_t sendsize, uint32_t recvsize, void *handle, XdrRecRead readit,
                   XdrRecWrite writeit, uint32_t send_area)
{
    RecordStream *rs = static_cast<RecordStream *>(calloc(1, sizeof(RecordStream)));
    if (!rs)
        return false;
    rs->sendsize = fix_buf_size(sendsize);
    rs->recvsize = fix_buf_size(recvsize);
    uint32_t windows = send_area > rs->sendsize ? send_area / rs->sendsize : 1;
    size_t area = static_cast<size_t>(rs->sendsize) * windows;
    rs->buffer = static_cast<char *>(malloc(area + rs->recvsize + 4));
    if (!rs->buffer) {
        free(rs);
        return false;
    }
    char *aligned = rs->buffer;
    while (reinterpret_cast<uintptr_t>(aligned) % 4 != 0)
        aligned++;
    rs->handle = handle;
    rs->readit = readit;
    rs->writeit = writeit;
    rs->scramble = xdrrec_get_scramble();
    rs->out_base = aligned;
    rs->out_finger = aligned;
    rs->out_boundry = aligned + rs->sendsize;
    rs->out_limit = aligned + area;
    start_fragment(rs);
    rs->in_size = rs->recvsize;
    rs->in_base = rs->out_limit;
    rs->in_finger = rs->in_boundry = rs->in_base + rs->recvsize;
    rs->fbtbc = 0;
    rs->last_frag = 1;
    rs->in_scrambled = 0;

    xdrs->x_op = XDR_ENCODE;
    xdrs->x_ops = &xdrrec_ops;
    xdrs->x_public = nullptr;
    xdrs->x_private = rs;
    xdrs->x_base = nullptr;
    xdrs->x_handy = 0;
    return true;
}

bool xdrrec_skiprecord(XDR *xdrs)
{
    RecordStream *rs = rs_of(xdrs);
    if (!skip_rest_of_record(rs))
        return false;
    rs->last_frag = 0;
    rs->in_record_bytes = 0;
    rs->in_record_frags = 0;
    return true;
}

bool xdrrec_eof(XDR *xdrs)
{
    RecordStream *rs = rs_of(xdrs);
    if (rs->in_broken)
        return false;  /* never at an end: the next skip fails, and the owner gives the stream up */
    if (!skip_rest_of_record(rs))
        return !rs->in_broken;  /* a read failure counts as the end; framing broken on the way does not */
    return rs->in_finger == rs->in_boundry;
}

bool xdrrec_endofrecord(XDR *xdrs, bool sendnow)
{
    RecordStream *rs = rs_of(xdrs);
    uint32_t slot = rs->scramble ? 8 : 4;
    if (!sendnow && !rs->frag_sent &&
        static_cast<uint32_t>(rs->out_boundry - rs->out_finger) >= slot) {
        /* Close the record in place; it goes out with a later fragment. */
        seal_fragment(rs, true);
        start_fragment(rs);
        return true;
    }
    rs->frag_sent = 0;
    return flush_out(rs, true);
}

bool xdrrec_discard(XDR *xdrs)
{
    RecordStream *rs = rs_of(xdrs);
    if (rs->frag_sent) {
        /* the record's whole fragments gathered in the area go out as they would have one by one */
        uint32_t done = static_cast<uint32_t>(rs->frag_header - rs->out_base);
        if (done > 0)
            (void)rs->writeit(rs->handle, rs->out_base, done);
        rs->out_finger = rs->out_base;
        rs->out_boundry = rs->out_base + rs->sendsize;
        start_fragment(rs);
        return false;
    }
    rs->out_finger = rs->frag_header;
    start_fragment(rs);
    return true;
}

}  // namespace brv
