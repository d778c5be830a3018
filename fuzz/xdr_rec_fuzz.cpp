/* xdr_rec_fuzz: the record stream fed arbitrary bytes.
 *
 * Input: byte 0 sets how many bytes the read routine hands over per call (1 to 64, or all that is left for 0),
 * byte 1 the receive size (small sizes force refills in the middle of fragments) and the mode, the rest is the
 * stream. Every complete record is read byte by byte; each one is then written again through a new stream
 * (scrambled when the mode says so) and read back, and must come back the same. In the other mode the records
 * are read with the word and inline operations instead, for crashes only. Nothing may stay allocated. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rpc/xdr_rec.h"

namespace {

struct FuzzSource {
    const uint8_t *data;
    size_t size;
    size_t at;
    size_t chunk;         /* most bytes per read; 0 for all */
    bool exhausted;       /* a read found nothing left */
};

int32_t fuzz_read(void *handle, char *buf, uint32_t len)
{
    FuzzSource *s = static_cast<FuzzSource *>(handle);
    size_t left = s->size - s->at;
    if (left == 0) {
        s->exhausted = true;
        return -1;
    }
    size_t n = left < len ? left : len;
    if (s->chunk && n > s->chunk)
        n = s->chunk;
    memcpy(buf, s->data + s->at, n);
    s->at += n;
    return static_cast<int32_t>(n);
}

int32_t fuzz_write(void *handle, const char *buf, uint32_t len)
{
    static_cast<std::string *>(handle)->append(buf, len);
    return static_cast<int32_t>(len);
}

int32_t no_write(void *, const char *, uint32_t) { return -1; }

const size_t kMaxRecord = 1 << 16;
const int kMaxRecords = 64;

/* The records of the stream, read byte by byte: only complete ones, at most max_records of them. */
std::vector<std::string> read_records(FuzzSource *src, uint32_t recvsize, int max_records)
{
    std::vector<std::string> out;
    XDR x;
    if (!brv::xdrrec_create(&x, 0, recvsize, src, fuzz_read, no_write))
        abort();
    x.x_op = XDR_DECODE;
    for (int r = 0; r < max_records && brv::xdrrec_skiprecord(&x); r++) {
        std::string rec;
        char c;
        while (rec.size() < kMaxRecord && XDR_GETBYTES(&x, &c, 1))
            rec.push_back(c);
        if (src->exhausted || rec.size() == kMaxRecord)
            break;  /* cut short: not a complete record */
        out.push_back(rec);
        (void)brv::xdrrec_eof(&x);
    }
    XDR_DESTROY(&x);
    return out;
}

/* The same stream read with the word and inline operations. */
void read_words(FuzzSource *src, uint32_t recvsize)
{
    XDR x;
    if (!brv::xdrrec_create(&x, 0, recvsize, src, fuzz_read, no_write))
        abort();
    x.x_op = XDR_DECODE;
    for (int r = 0; r < kMaxRecords && brv::xdrrec_skiprecord(&x); r++) {
        for (int i = 0; i < 4096; i++) {
            uint32_t w;
            int32_t *in = XDR_INLINE(&x, 8);
            if (in)
                continue;
            if (!xdr_uint32_t(&x, &w))
                break;
        }
        if (brv::xdrrec_eof(&x) && src->exhausted)
            break;
    }
    XDR_DESTROY(&x);
}

/* Writes each record through a new stream and reads it back: the same records must come out. */
void round_trip(const std::vector<std::string> &records, uint32_t scramble, uint32_t sendsize)
{
    std::string wire;
    brv::xdrrec_set_scramble(scramble);
    XDR w;
    bool made = brv::xdrrec_create(&w, sendsize, 0, &wire, fuzz_read, fuzz_write);
    brv::xdrrec_set_scramble(0);
    if (!made)
        abort();
    w.x_op = XDR_ENCODE;
    for (const std::string &rec : records) {
        if (!rec.empty() && !XDR_PUTBYTES(&w, rec.data(), static_cast<u_int>(rec.size())))
            abort();
        if (!brv::xdrrec_endofrecord(&w, (rec.size() & 1) != 0))
            abort();
    }
    if (!records.empty() && !brv::xdrrec_endofrecord(&w, true))  /* flushes what was closed in place */
        abort();
    XDR_DESTROY(&w);

    FuzzSource back = {reinterpret_cast<const uint8_t *>(wire.data()), wire.size(), 0, 7, false};
    /* The last flush adds one empty record behind the others: one more than were collected. */
    std::vector<std::string> again = read_records(&back, 0, kMaxRecords + 1);
    if (!records.empty()) {
        if (again.size() != records.size() + 1 || !again.back().empty())
            abort();
        again.pop_back();
    }
    if (again != records)
        abort();
}

}  // namespace

int brv_fuzz_xdr_rec(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    size_t chunk = data[0] % 65;
    uint32_t mode = data[1] & 3;
    uint32_t recvsize = 100 + (data[1] >> 2) * 13u;  /* 100 to 919 */
    FuzzSource src = {data + 2, size - 2, 0, chunk, false};
    if (mode == 3) {
        read_words(&src, recvsize);
        return 0;
    }
    std::vector<std::string> records = read_records(&src, recvsize, kMaxRecords);
    round_trip(records, mode & 1, recvsize);
    return 0;
}

#ifndef BRV_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return brv_fuzz_xdr_rec(data, size); }
#endif
