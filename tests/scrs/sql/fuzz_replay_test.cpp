/* Replays the SQL analyser's fuzz corpus through the fuzz target's own entry, so that every seed and every
 * input the fuzzer saved as a finding runs in the ordinary test build. */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/sql_analyse_fuzz.cpp"

TEST(FuzzReplay, SqlAnalyseCorpus)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(BRV_SOURCE_DIR) / "fuzz" / "corpus" / "sql_analyse";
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
