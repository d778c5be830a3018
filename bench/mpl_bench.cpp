/* Pool string building against std::string: 1 MB built from 1-byte and from 64-byte appends. */
#include <benchmark/benchmark.h>

#include <string>

#include "util/mpl.h"

namespace {

// 1,048,576 bytes, a multiple of 64, so the 64-byte loops make exactly 16,384 appends.
constexpr size_t kTotal = 1 << 20;

const char *chunk64()
{
    // 64 characters and the NUL, which the appends leave out.
    static const char bytes[65] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
    return bytes;
}

void BM_PoolAppend1(benchmark::State &state)
{
    for (auto _ : state) {
        // A zeroed pool is ready for use. Starting anew in each iteration keeps the cost of growth
        // in the measurement.
        MplPool p{};
        for (size_t i = 0; i < kTotal; i++)
            mpl_putc(&p, static_cast<char>(i));
        // The pool gets its terminator by hand, where std::string keeps its own. This extra byte
        // is not counted in the bytes processed.
        mpl_putc(&p, '\0');
        benchmark::DoNotOptimize(mpl_finish(&p));
        // Timed, as the string's destructor is in the std::string loops.
        mpl_destroy(&p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_StringAppend1(benchmark::State &state)
{
    for (auto _ : state) {
        std::string s;
        for (size_t i = 0; i < kTotal; i++)
            s.append(1, static_cast<char>(i));
        benchmark::DoNotOptimize(s.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_PoolAppend64(benchmark::State &state)
{
    const char *src = chunk64();
    for (auto _ : state) {
        MplPool p{};
        // i advances by the chunk size; the two must stay equal for the total to remain kTotal.
        for (size_t i = 0; i < kTotal; i += 64)
            mpl_grow(&p, src, 64);
        mpl_putc(&p, '\0');
        benchmark::DoNotOptimize(mpl_finish(&p));
        mpl_destroy(&p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_StringAppend64(benchmark::State &state)
{
    const char *src = chunk64();
    for (auto _ : state) {
        std::string s;
        for (size_t i = 0; i < kTotal; i += 64)
            s.append(src, 64);
        benchmark::DoNotOptimize(s.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

} // namespace

BENCHMARK(BM_PoolAppend1);
BENCHMARK(BM_StringAppend1);
BENCHMARK(BM_PoolAppend64);
BENCHMARK(BM_StringAppend64);

BENCHMARK_MAIN();
