/* Replays one fuzz target's committed corpus (fuzz/corpus/NAME) through the target's entry, so that every seed
 * and every input the fuzzer saved as a finding runs in the ordinary test build. The entry answers 0 and aborts
 * on a fault. Header-only: each test folder's executable includes it. */
#ifndef BRV_TESTS_FUZZ_REPLAY_H
#define BRV_TESTS_FUZZ_REPLAY_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

inline void fuzz_replay_corpus(const char *name, int (*entry)(const uint8_t *data, size_t size))
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(BRV_SOURCE_DIR) / "fuzz" / "corpus" / name;
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    int replayed = 0;
    for (const auto &file : fs::directory_iterator(dir)) {
        if (!file.is_regular_file())
            continue;
        std::ifstream in(file.path(), std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(file.path().filename().string());
        EXPECT_EQ(entry(reinterpret_cast<const uint8_t *>(data.data()), data.size()), 0);
        replayed++;
    }
    EXPECT_GT(replayed, 0);
}

#endif
