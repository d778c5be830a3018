/* Replays the message decoders' fuzz corpus through the fuzz target's own entry, so that every seed and every
 * input the fuzzer saved as a finding runs in the ordinary test build. The entry aborts when a decode leaves
 * anything allocated after the free step. */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/dbsv_args_fuzz.cpp"

TEST(FuzzReplay, DbsvArgsCorpus)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(BRV_SOURCE_DIR) / "fuzz" / "corpus" / "dbsv_args";
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    int replayed = 0;
    for (const auto &entry : fs::directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.data()), data.size()), 0);
        replayed++;
    }
    EXPECT_GT(replayed, 0);
}

#ifdef DBSV_FUZZ_HOOKS
/* The leak count itself works: an allocation kept past the free step is seen. */
TEST(FuzzReplay, AllocationCountSeesAKeptAllocation)
{
    ASSERT_TRUE(g_hooked);
    fuzz_count_begin();
    void *p = malloc(8);
    EXPECT_EQ(fuzz_count_end(), 1);
    free(p);
}
#endif
