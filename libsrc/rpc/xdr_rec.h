/* xdr_rec: the record stream that TCP and SPX connections carry RPC messages on.
 *
 * Each call and each reply is one record, cut into fragments. A fragment starts with a 4-byte header in network
 * order: bit 31 marks the last fragment of the record, bit 30 a scrambled fragment, and the rest is the length of
 * what follows the header (bits 0-30 for a plain fragment, bits 0-29 for a scrambled one). A scrambled fragment
 * carries a seed word in clear right after the header (counted in its length), then its payload, each byte XORed
 * with the low byte of a keystream that starts at the seed and takes one step of a linear congruential generator
 * per byte. With scrambling switched on every outgoing fragment is scrambled with a fresh seed; incoming
 * fragments are read by their own bit 30, whatever the switch says.
 *
 * The stream is a libtirpc XDR stream: the usual XDR coders run over it.
 *   xdrrec_create        set a stream up over a read and a write routine
 *   xdrrec_skiprecord    skip what is left of the current input record
 *   xdrrec_eof           true when no further input is buffered after the current record
 *   xdrrec_endofrecord   end the output record (and send it)
 *   xdrrec_discard       drop an output record that has not been sent in part
 *   xdrrec_set_scramble  the process-wide switch, read when a stream is created
 *
 * libtirpc declares C functions of several of these names for XDR*; argument-dependent lookup finds both, so
 * callers write brv::xdrrec_eof and so on.
 *
 * A scrambled fragment too short for its seed word breaks the input for good, since nothing after it can be
 * framed: every later read and skip fails, and xdrrec_eof answers false so that the owner goes on to the skip
 * and learns of it.
 *
 * An input record longer than XDRREC_MAX_RECORD bytes on the wire (headers included) or cut into more than
 * XDRREC_MAX_FRAGMENTS fragments breaks the input the same way, as soon as the header that passes the bound is
 * read: a peer cannot keep a connection busy with one endless record.
 *
 * No allocation happens after creation: lengths from the wire only decide how many bytes pass through the
 * stream's one buffer. */
#ifndef BRV_RPC_XDR_REC_H
#define BRV_RPC_XDR_REC_H

#include <cstdint>

#include <rpc/types.h>
#include <rpc/xdr.h>

namespace brv {

/* Read routine: up to len bytes into buf; the count read (above 0), or -1. */
typedef int32_t (*XdrRecRead)(void *handle, char *buf, uint32_t len);
/* Write routine: all len bytes; len, or -1. */
typedef int32_t (*XdrRecWrite)(void *handle, const char *buf, uint32_t len);

enum : uint32_t {
    XDRREC_LAST_FRAG = 0x80000000u,  /* header bit: last fragment of the record */
    XDRREC_SCRAMBLED = 0x40000000u,  /* header bit: scrambled fragment, seed word follows */
    XDRREC_DEFAULT_SIZE = 4000,      /* buffer size for a requested size below 100 */
    XDRREC_MAX_SIZE = 16u << 20,     /* larger requested sizes are cut to this */
    XDRREC_MAX_RECORD = 256u << 20,  /* wire bytes of one input record, headers included */
    XDRREC_MAX_FRAGMENTS = 1u << 20, /* fragments of one input record */
    XDRREC_SEND_AREA = 32u << 10,    /* the output a server connection gathers before it writes */
};

/* The keystream generator: state = (state * MUL + ADD) mod MOD, in unsigned 32-bit arithmetic. */
enum : uint32_t {
    XDRREC_KS_MUL = 1664525u,
    XDRREC_KS_ADD = 1013904223u,
    XDRREC_KS_MOD = 4294967291u,
};

uint32_t fix_buf_size(uint32_t size);

/* send_area: bytes of output the stream may gather before it writes (0 or up to the send size: every
 * fragment is written as it is done). A larger area holds as many whole send-size windows as fit: the
 * fragments of a long record are cut exactly as without it, and written together, one write for the
 * area or for the rest of the record at its end. */
bool xdrrec_create(XDR *xdrs, uint32_t sendsize, uint32_t recvsize, void *handle, XdrRecRead readit,
                   XdrRecWrite writeit, uint32_t send_area = 0);
bool xdrrec_skiprecord(XDR *xdrs);
bool xdrrec_eof(XDR *xdrs);
bool xdrrec_endofrecord(XDR *xdrs, bool sendnow);
/* Drops the output record being built when none of it has gone out yet (true); false when a full fragment of
 * it was already done (the fragments still gathered in the area are written first, as they would have been
 * one by one), and then the caller ends the record to keep the stream in step. */
bool xdrrec_discard(XDR *xdrs);

/* The DataEncryption switch (0 off, 1 on); a stream takes its value when it is created. */
void xdrrec_set_scramble(uint32_t on);
uint32_t xdrrec_get_scramble();

}  // namespace brv

#endif
