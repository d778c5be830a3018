// Replays the record stream's fuzz corpus (fuzz/corpus/xdr_rec): every seed runs through the fuzz target's body,
// which aborts on a record that does not survive the round trip.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int brv_fuzz_xdr_rec(const uint8_t *data, size_t size);

namespace {

std::vector<std::string> corpus_files(const std::string &dir)
{
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return out;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] != '.')
            out.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
    return out;
}

TEST(XdrRecFuzzCorpus, EverySeedRunsClean)
{
    std::vector<std::string> files = corpus_files(std::string(BRV_SOURCE_DIR) + "/fuzz/corpus/xdr_rec");
    ASSERT_FALSE(files.empty());
    for (const std::string &f : files) {
        std::ifstream in(f, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(f);
        EXPECT_EQ(brv_fuzz_xdr_rec(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), 0);
    }
}

}  // namespace
