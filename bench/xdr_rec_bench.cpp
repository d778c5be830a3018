// Record stream throughput: encoding a record and sending it, and reading one back, plain and scrambled.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "rpc/xdr_rec.h"

namespace {

// Runs the record stream over a string in memory instead of a connection. The encoder appends to
// the string through loop_write and empties it before each pass; the decoder benchmark writes one
// record and then reads it repeatedly, because loop_read starts over at the end. Scrambling is set
// without naming a stream, so each benchmark sets it before creating its streams and puts it back
// to 0 when done.
struct Loop {
    std::string wire;  // what the writer sent, replayed to the reader
    size_t pos = 0;
};

int32_t loop_write(void *h, const char *buf, uint32_t len)
{
    static_cast<Loop *>(h)->wire.append(buf, len);
    return static_cast<int32_t>(len);
}

int32_t loop_read(void *h, char *buf, uint32_t len)
{
    Loop *l = static_cast<Loop *>(h);
    // Rewinds only once everything is consumed, so a read never joins the end to the start: with
    // 10 bytes left, a request for 100 returns 10.
    if (l->pos == l->wire.size())
        l->pos = 0;  // replay
    size_t n = std::min(static_cast<size_t>(len), l->wire.size() - l->pos);
    memcpy(buf, l->wire.data() + l->pos, n);
    l->pos += n;
    return static_cast<int32_t>(n);
}

void BM_EncodeRecord(benchmark::State &state)
{
    brv::xdrrec_set_scramble(static_cast<uint32_t>(state.range(1)));
    Loop loop;
    XDR x;
    brv::xdrrec_create(&x, 0, 0, &loop, loop_read, loop_write);
    x.x_op = XDR_ENCODE;
    std::string payload(static_cast<size_t>(state.range(0)), 'p');
    for (auto _ : state) {
        loop.wire.clear();
        XDR_PUTBYTES(&x, payload.data(), static_cast<u_int>(payload.size()));
        // The true flag sends the record at once, so the write callback is part of the timed pass.
        brv::xdrrec_endofrecord(&x, true);
        benchmark::DoNotOptimize(loop.wire.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    XDR_DESTROY(&x);
    brv::xdrrec_set_scramble(0);
}

void BM_DecodeRecord(benchmark::State &state)
{
    brv::xdrrec_set_scramble(static_cast<uint32_t>(state.range(1)));
    Loop loop;
    XDR w;
    brv::xdrrec_create(&w, 0, 0, &loop, loop_read, loop_write);
    w.x_op = XDR_ENCODE;
    std::string payload(static_cast<size_t>(state.range(0)), 'p');
    XDR_PUTBYTES(&w, payload.data(), static_cast<u_int>(payload.size()));
    brv::xdrrec_endofrecord(&w, true);
    XDR_DESTROY(&w);
    XDR r;
    brv::xdrrec_create(&r, 0, 0, &loop, loop_read, loop_write);
    r.x_op = XDR_DECODE;
    std::string out(payload.size(), '\0');
    for (auto _ : state) {
        // Moves to the start of the next record, past whatever is left of the previous one;
        // reading cannot begin before this call.
        brv::xdrrec_skiprecord(&r);
        XDR_GETBYTES(&r, out.data(), static_cast<u_int>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    XDR_DESTROY(&r);
    brv::xdrrec_set_scramble(0);
}

// The first argument is the payload size in bytes and the second the scramble setting, which gives
// six combinations.
BENCHMARK(BM_EncodeRecord)->ArgsProduct({{100, 3996, 65536}, {0, 1}});
BENCHMARK(BM_DecodeRecord)->ArgsProduct({{100, 3996, 65536}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
