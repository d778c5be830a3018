// Replays the record stream's fuzz corpus (fuzz/corpus/xdr_rec): every seed runs through the fuzz target's body,
// which aborts on a record that does not survive the round trip.
#include <gtest/gtest.h>

#include "fuzz_replay.h"

int brv_fuzz_xdr_rec(const uint8_t *data, size_t size);

TEST(XdrRecFuzzCorpus, EverySeedRunsClean)
{
    fuzz_replay_corpus("xdr_rec", brv_fuzz_xdr_rec);
}
