/* dbsv_args_fuzz: libFuzzer target for the protocol's message decoders. The first input byte picks the
 * message: its low 7 bits the procedure number, its top bit the result message instead of the arguments; the
 * rest is the message body. A body that decodes is encoded again; then the record is freed, and every
 * allocation made since the decode began must have been released (counted through the sanitizer's allocation
 * hooks when the build has them). The corpus replay test (tests/dbsv/fuzz_replay_test.cpp) includes this file
 * and calls the same entry. */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dbsv/dbsv_prog.h"
#include "rpc/xdr_prim.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DBSV_FUZZ_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define DBSV_FUZZ_HOOKS 1
#endif

#ifdef DBSV_FUZZ_HOOKS
/* The sanitizer runtime's allocation hooks (declared here: not every compiler ships the header). */
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                          void (*free_hook)(const volatile void *));

namespace {
bool g_counting;
long g_live;  /* allocations made and not yet freed while counting */
void on_malloc(const volatile void *ptr, size_t)
{
    if (g_counting && ptr != nullptr)
        g_live++;
}
void on_free(const volatile void *ptr)
{
    if (g_counting && ptr != nullptr)
        g_live--;
}
bool g_hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
} // namespace

static void fuzz_count_begin()
{
    g_live = 0;
    g_counting = g_hooked;
}
static long fuzz_count_end()
{
    g_counting = false;
    return g_live;
}
#else
static void fuzz_count_begin() {}
static long fuzz_count_end() { return 0; }
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    xdrproc_t args_coder, res_coder;
    if (!dbsv_proc_coders(data[0] & 0x7Fu, &args_coder, &res_coder))
        return 0;
    xdrproc_t coder = (data[0] & 0x80u) ? res_coder : args_coder;
    std::vector<char> in(data + 1, data + size);
    std::vector<char> out(4 * size + 65536);
    std::vector<max_align_t> area((std::max(dbsv_args_area_size(), dbsv_res_area_size()) + sizeof(max_align_t) - 1) /
                                  sizeof(max_align_t));
    /* Zeroed as the dispatcher zeroes its areas. The vector's value-initialisation alone does not do it: it
     * copies a zero max_align_t member by member, and the padding between its members (where a record's
     * pointer field may lie) keeps whatever the allocator left there. */
    memset(area.data(), 0, area.size() * sizeof(max_align_t));

    fuzz_count_begin();
    xdrmsg_allowance_reset();
    XDR x;
    xdrmem_create(&x, in.data(), static_cast<u_int>(in.size()), XDR_DECODE);
    if (coder(&x, area.data())) {
        XDR e;
        xdrmem_create(&e, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
        coder(&e, area.data());
    }
    XDR f;
    xdrmem_create(&f, nullptr, 0, XDR_FREE);
    coder(&f, area.data());
    if (fuzz_count_end() != 0)
        abort();  /* something the decoder allocated outlived the free step */
    return 0;
}
