/* Replays the SQL analyser's fuzz corpus through the fuzz target's own entry, so that every seed and every
 * input the fuzzer saved as a finding runs in the ordinary test build. */
#include <gtest/gtest.h>

#include "fuzz_replay.h"

#include "fuzz/sql_analyse_fuzz.cpp"

TEST(FuzzReplay, SqlAnalyseCorpus)
{
    fuzz_replay_corpus("sql_analyse", LLVMFuzzerTestOneInput);
}
