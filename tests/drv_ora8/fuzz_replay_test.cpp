/* Replays the driver's fuzz corpora through the fuzz targets' own entries, so that every seed and every input
 * the fuzzer saved as a finding runs in the ordinary test build. */
#include <gtest/gtest.h>

#include "fuzz_replay.h"

#define BRV_FUZZ_REPLAY
#include "fuzz/drv_catname_fuzz.cpp"
#include "fuzz/drv_scan_fuzz.cpp"

TEST(FuzzReplay, DriverScanCorpus)
{
    fuzz_replay_corpus("drv_scan", brv_fuzz_drv_scan);
}

TEST(FuzzReplay, DriverCatalogNameCorpus)
{
    fuzz_replay_corpus("drv_catname", brv_fuzz_drv_catname);
}
