/* Replays the message decoders' fuzz corpus through the fuzz target's own entry, so that every seed and every
 * input the fuzzer saved as a finding runs in the ordinary test build. The entry aborts when a decode leaves
 * anything allocated after the free step. */
#include <gtest/gtest.h>

#include "fuzz_replay.h"

#include "fuzz/dbsv_args_fuzz.cpp"

TEST(FuzzReplay, DbsvArgsCorpus)
{
    fuzz_replay_corpus("dbsv_args", LLVMFuzzerTestOneInput);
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
