/* Hash tables keyed by 16-byte MD5 digests: 10,000 keys put and then got. The counter avg_probe is the mean
 * number of nodes a lookup compares before it finds its key (1 = found at the head of its chain). */
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "util/hash.h"
#include "util/md5.h"

namespace {

std::vector<unsigned char> digest_keys(uint32_t n)
{
    std::vector<unsigned char> keys(size_t{n} * 16);
    for (uint32_t i = 0; i < n; i++) {
        Md5Context ctx;
        MD5Init(&ctx);
        MD5Update(&ctx, &i, sizeof i);
        MD5Final(&keys[size_t{i} * 16], &ctx);
    }
    return keys;
}

/* Mean chain position of every key, walking the chains as a lookup does. */
double average_probe(HashTable *t, const std::vector<unsigned char> &keys, uint32_t n)
{
    double total = 0;
    for (uint32_t i = 0; i < n; i++) {
        const unsigned char *key = &keys[size_t{i} * 16];
        int probes = 0;
        for (HashNode *node = t->buckets[hash_index(t, key)]; node != nullptr; node = node->next) {
            probes++;
            if (memcmp(node->key, key, 16) == 0)
                break;
        }
        total += probes;
    }
    return total / n;
}

} // namespace

static void BM_HashDigestPutGet(benchmark::State &state)
{
    const uint32_t n = 10000;
    const auto buckets = static_cast<int32_t>(state.range(0));
    std::vector<unsigned char> keys = digest_keys(n);
    double probe = 0;
    for (auto _ : state) {
        HashTable *t = hash_create(buckets, 16);
        for (uint32_t i = 0; i < n; i++)
            hash_put(t, &keys[size_t{i} * 16], &keys[size_t{i} * 16]);
        for (uint32_t i = 0; i < n; i++)
            if (hash_get(t, &keys[size_t{i} * 16]) != &keys[size_t{i} * 16])
                state.SkipWithError("key not found");
        state.PauseTiming();
        probe = average_probe(t, keys, n);
        hash_destroy(t);
        state.ResumeTiming();
    }
    state.counters["avg_probe"] = probe;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n * 2);
}
/* 10007 buckets: about one key per bucket; 101: the size of every table the agent makes. */
BENCHMARK(BM_HashDigestPutGet)->Arg(10007)->Arg(101)->Unit(benchmark::kMillisecond);

static void BM_Md5(benchmark::State &state)
{
    std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 0x5A);
    unsigned char digest[16];
    for (auto _ : state) {
        Md5Context ctx;
        MD5Init(&ctx);
        MD5Update(&ctx, data.data(), static_cast<uint32_t>(data.size()));
        MD5Final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Md5)->Arg(64)->Arg(1 << 16);

BENCHMARK_MAIN();
