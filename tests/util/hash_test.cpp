/* Tests of the hash tables (text and fixed-length keys, chains, counts, statistics line) and of MD5. */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "util/hash.h"
#include "util/md5.h"

namespace {

// Owns one hash table for a test's scope. A key_length of 0 means text keys ending in NUL;
// otherwise it is the number of bytes in each key.
struct Table {
    HashTable *t;
    Table(int32_t size, int32_t key_length) : t(hash_create(size, key_length)) {}
    ~Table() { hash_destroy(t); }
};

// Writes the high four bits of each byte first and keeps leading zeros, so 0x0c becomes "0c" and
// 16 bytes always give 32 characters.
std::string hex(const unsigned char *d, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// Digests the whole text in a single update, which makes it the reference for the test that splits
// a message into pieces. The length goes in as 32 bits, ample for the longest text here, 1000000
// bytes.
std::string md5_hex(const std::string &text)
{
    Md5Context ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, text.data(), static_cast<uint32_t>(text.size()));
    unsigned char d[16];
    MD5Final(d, &ctx);
    return hex(d, 16);
}

// Makes varied 16-byte keys from small numbers. The bytes of n are taken as they lie in memory, so
// the digests depend on the byte order of the machine and no test compares them with constants.
void digest_of(uint32_t n, unsigned char out[16])
{
    Md5Context ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, &n, sizeof n);
    MD5Final(out, &ctx);
}

/* The keys of one bucket's chain, head first. */
std::vector<std::string> chain(HashTable *t, int32_t bucket)
{
    // Reads the nodes directly instead of going through the hash functions, so the order of the
    // chain becomes visible. It treats keys as C strings and therefore suits only tables with text
    // keys.
    std::vector<std::string> keys;
    for (HashNode *n = t->buckets[bucket]; n != nullptr; n = n->next)
        keys.emplace_back(static_cast<const char *>(n->key));
    return keys;
}

// Used only for their distinct addresses, which serve as the stored values.
int v1, v2, v3;

} // namespace

TEST(Hash, CreateClampsSizeAndStartsEmpty)
{
    for (int32_t size : {0, -5, 1}) {
        Table tab(size, 16);
        ASSERT_NE(tab.t, nullptr);
        EXPECT_EQ(tab.t->size, 1);
        EXPECT_EQ(tab.t->key_length, 16);
        EXPECT_EQ(tab.t->entries, 0);
        EXPECT_EQ(tab.t->collisions, 0);
        EXPECT_EQ(tab.t->buckets[0], nullptr);
    }
}

TEST(Hash, TextKeysAreExactAndCaseSensitive)
{
    Table tab(101, 0);
    // A writable array, because the test overwrites the key after the put.
    char ab[] = "ab";
    ASSERT_NE(hash_put(tab.t, ab, &v1), nullptr);
    ASSERT_NE(hash_put(tab.t, "ba", &v2), nullptr);
    strcpy(ab, "zz"); /* the table keeps its own copy */
    EXPECT_EQ(hash_get(tab.t, "ab"), &v1);
    EXPECT_EQ(hash_get(tab.t, "ba"), &v2);
    EXPECT_EQ(hash_get(tab.t, "AB"), nullptr);
    // A prefix of a stored key and a longer key that begins with it must both miss.
    EXPECT_EQ(hash_get(tab.t, "a"), nullptr);
    EXPECT_EQ(hash_get(tab.t, "abc"), nullptr);
    EXPECT_EQ(hash_get(tab.t, "zz"), nullptr);
    EXPECT_EQ(tab.t->entries, 2);
}

TEST(Hash, PutTwiceKeepsOneNodeWithTheSecondValue)
{
    for (int32_t key_length : {0, 16}) {
        Table tab(101, key_length);
        // Sixteen characters and a NUL, so the same array serves as a text key and as a fixed key
        // of 16 bytes.
        const char key[17] = "0123456789abcdef";
        HashNode *first = hash_put(tab.t, key, &v1);
        HashNode *second = hash_put(tab.t, key, &v2);
        // The second put changes the value in the node already there, so the caller gets the same
        // pointer back and no count moves.
        EXPECT_EQ(first, second);
        EXPECT_EQ(hash_get(tab.t, key), &v2);
        EXPECT_EQ(tab.t->entries, 1);
        EXPECT_EQ(tab.t->collisions, 0);
    }
}

TEST(Hash, TextBucketFunctionWrapsAndStaysInRange)
{
    Table tab(101, 0);
    /* h = c + (h >> 28) + 8h over signed bytes: "a" is 97, "ab" 97*8 + 98 = 874 */
    EXPECT_EQ(hash_index(tab.t, "a"), 97);
    // 874 is 8 * 101 + 66, so the bucket is 66.
    EXPECT_EQ(hash_index(tab.t, "ab"), 874 % 101);
    EXPECT_EQ(hash_index(tab.t, "\xff"), 1); /* -1: magnitude 1 */
    // Three hundred bytes of -128 drive the sum far past 32 bits on the negative side, where the
    // result must still become a bucket from 0 to 100.
    std::string longest(300, '\x80');
    std::string text;
    for (int i = 0; i < 2000; i++) {
        // The expression runs over 1 to 255 and never gives 0, which would end the text early. The
        // text grows by one byte per round, so each length from 1 to 2000 is hashed.
        text += static_cast<char>((i * 37) % 255 + 1);
        int32_t b = hash_index(tab.t, text.c_str());
        ASSERT_GE(b, 0);
        ASSERT_LT(b, 101);
    }
    int32_t b = hash_index(tab.t, longest.c_str());
    EXPECT_GE(b, 0);
    EXPECT_LT(b, 101);
}

TEST(Hash, FixedKeysCompareAllBytesAndSpreadOverBuckets)
{
    Table tab(101, 16);
    unsigned char a[16] = {}, b[16] = {};
    b[15] = 1;
    ASSERT_NE(hash_put(tab.t, a, &v1), nullptr);
    EXPECT_EQ(hash_get(tab.t, b), nullptr); /* differs only in the last byte; embedded NULs count */
    ASSERT_NE(hash_put(tab.t, b, &v2), nullptr);
    EXPECT_EQ(hash_get(tab.t, a), &v1);
    EXPECT_EQ(hash_get(tab.t, b), &v2);

    std::set<int32_t> used;
    for (uint32_t i = 0; i < 1000; i++) {
        unsigned char d[16];
        digest_of(i, d);
        int32_t bucket = hash_index(tab.t, d);
        ASSERT_GE(bucket, 0);
        ASSERT_LT(bucket, 101);
        used.insert(bucket);
        ASSERT_NE(hash_put(tab.t, d, &v3), nullptr);
    }
    // A thousand digests over 101 buckets come to about ten each, so nearly every bucket should be
    // hit; the limit of 90 leaves some room for chance.
    EXPECT_GT(used.size(), 90u);
    // The keys a and b plus the 1000 digests, all different.
    EXPECT_EQ(tab.t->entries, 1002);
    for (uint32_t i = 0; i < 1000; i++) {
        unsigned char d[16];
        digest_of(i, d);
        ASSERT_EQ(hash_get(tab.t, d), &v3) << i;
    }
}

TEST(Hash, ChainsAreNewestFirstAndCountCollisions)
{
    Table tab(1, 0); /* one bucket: every key in one chain */
    hash_put(tab.t, "one", &v1);
    hash_put(tab.t, "two", &v2);
    hash_put(tab.t, "three", &v3);
    EXPECT_EQ(chain(tab.t, 0), (std::vector<std::string>{"three", "two", "one"}));
    EXPECT_EQ(tab.t->entries, 3);
    // Each key put into a bucket that is not empty counts as one collision, so three keys in one
    // chain make two.
    EXPECT_EQ(tab.t->collisions, 2);

    // Unlinking takes the node out of the chain and lowers the counts but does not release it: its
    // key and value are still read below, and it belongs to the caller until hash_link.
    HashNode *n = hash_unlink(tab.t, "three"); /* the newest */
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(static_cast<char *>(n->key), "three");
    EXPECT_EQ(n->value, &v3);
    EXPECT_EQ(tab.t->entries, 2);
    EXPECT_EQ(tab.t->collisions, 1);
    EXPECT_EQ(chain(tab.t, 0), (std::vector<std::string>{"two", "one"}));
    hash_link(tab.t, n, n->key, &v1); /* the table takes node and key back */
    EXPECT_EQ(chain(tab.t, 0), (std::vector<std::string>{"three", "two", "one"}));
    EXPECT_EQ(tab.t->collisions, 2);

    EXPECT_EQ(hash_delete(tab.t, "two"), 1); /* from the middle */
    EXPECT_EQ(chain(tab.t, 0), (std::vector<std::string>{"three", "one"}));
    EXPECT_EQ(hash_delete(tab.t, "one"), 1);
    // The key is already gone, so the answer is 0 and the counts checked next reflect only the two
    // real deletions.
    EXPECT_EQ(hash_delete(tab.t, "one"), 0);
    EXPECT_EQ(tab.t->entries, 1);
    EXPECT_EQ(tab.t->collisions, 0);
    EXPECT_EQ(hash_delete(tab.t, "three"), 1); /* the last node of its chain: collisions stay */
    EXPECT_EQ(tab.t->entries, 0);
    EXPECT_EQ(tab.t->collisions, 0);
    EXPECT_EQ(tab.t->buckets[0], nullptr);
}

TEST(Hash, DeleteOfAbsentKeyChangesNothing)
{
    // x and y are 120 and 121, which fall in buckets 1 and 2 of 7, while z and X fall in buckets 3
    // and 4, both empty.
    Table tab(7, 0);
    hash_put(tab.t, "x", &v1);
    hash_put(tab.t, "y", &v2);
    int entries = tab.t->entries, collisions = tab.t->collisions;
    EXPECT_EQ(hash_delete(tab.t, "z"), 0);
    EXPECT_EQ(hash_unlink(tab.t, "X"), nullptr);
    EXPECT_EQ(tab.t->entries, entries);
    EXPECT_EQ(tab.t->collisions, collisions);
    EXPECT_EQ(hash_get(tab.t, "x"), &v1);
}

TEST(Hash, ForeachVisitsBucketsInOrderChainsNewestFirst)
{
    Table tab(101, 0);
    // With 101 buckets these fall in 97, 98, 99, 66, 73 and 18, so the visit order is zzz, ab, ba,
    // a, b, c and differs from the order of insertion.
    const char *keys[] = {"a", "b", "c", "ab", "ba", "zzz"};
    int values[6];
    for (int i = 0; i < 6; i++)
        hash_put(tab.t, keys[i], &values[i]);
    // The expected order is collected bucket by bucket from the chains, so the test does not
    // depend on which bucket a key falls in.
    std::vector<std::string> expected;
    for (int32_t b = 0; b < 101; b++)
        for (const std::string &k : chain(tab.t, b))
            expected.push_back(k);
    struct Seen {
        std::vector<std::string> keys;
        std::vector<void *> values;
    } seen;
    // The lambda captures nothing, so it can be passed as a plain function pointer; what it
    // gathers goes through arg. It returns 0 for each node, and hash_foreach answers 0 after all
    // six.
    auto visit = [](void *value, const void *key, void *arg) -> int {
        auto *s = static_cast<Seen *>(arg);
        s->keys.emplace_back(static_cast<const char *>(key));
        s->values.push_back(value);
        return 0;
    };
    EXPECT_EQ(hash_foreach(tab.t, visit, &seen), 0);
    EXPECT_EQ(seen.keys, expected);
    ASSERT_EQ(seen.keys.size(), 6u);
    // Keys and values were stored in step, so looking each key up again proves that the visitor
    // got them as a pair.
    for (size_t i = 0; i < seen.keys.size(); i++)
        EXPECT_EQ(seen.values[i], hash_get(tab.t, seen.keys[i].c_str()));
}

TEST(Hash, StatsLine)
{
    char *text = nullptr;
    size_t size = 0;
    // The stream writes to a buffer it allocates itself; text and size are certain to be current
    // only after a flush or close, so fclose comes before the comparison and free after it.
    FILE *out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    {
        Table tab(3, 0);
        // With no entries the collision percentage has a divisor of 0 and must still print as 0.
        hash_stats(tab.t, out);
        hash_put(tab.t, "p", &v1);
        hash_put(tab.t, "q", &v1);
        hash_put(tab.t, "r", &v1);
        hash_put(tab.t, "s", &v1);
        hash_stats(tab.t, out);
    }
    fclose(out);
    /* p..s are 112..115: buckets 1, 2, 0, 1 of 3, so one collision; 400/3 = 133, 100/4 = 25 */
    EXPECT_STREQ(text, "size=3, entries=0, colls=0, %full=0.000000, %coll=0.000000\n"
                       "size=3, entries=4, colls=1, %full=133.000000, %coll=25.000000\n");
    free(text);
}

TEST(Md5, Rfc1321TestSuite)
{
    // Published text and digest pairs. The texts of 62 and 80 characters do not fit into one
    // 64-byte block with their padding, so they also cover the second block.
    struct Case {
        const char *text;
        const char *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(md5_hex(c.text), c.digest) << '"' << c.text << '"';
}

TEST(Md5, LengthsAroundThePaddingBoundary)
{
    /* 55 bytes pad within one block, 56 to 64 need a second one */
    struct Case {
        // Padding adds at least one byte and an 8-byte length: 55 + 1 + 8 = 64 just fills a block
        // and 56 passes it. The million bytes are exactly 15625 blocks, so the padding there forms
        // a block of its own.
        size_t length;
        const char *digest;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},
        {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"},
        {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},
        {1000000, "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(md5_hex(std::string(c.length, 'a')), c.digest) << c.length;
}

TEST(Md5, PiecesGiveTheDigestOfTheWhole)
{
    // The bytes wrap modulo 256 and include a NUL at i = 219 (219 * 7 + 3 = 1536), so an update
    // that stopped at a NUL would be noticed.
    std::string message;
    for (int i = 0; i < 300; i++)
        message += static_cast<char>(i * 7 + 3);
    const std::string whole = md5_hex(message);
    // Each row adds up to 300. The cuts fall one byte before a block ends (63, 127), on its end
    // (64), inside a block, and around updates of length 0, which must leave the state alone.
    const std::vector<std::vector<size_t>> splits = {
        {1, 1, 1, 297}, {63, 2, 235}, {64, 64, 172}, {60, 10, 100, 130}, {0, 300}, {150, 0, 150}, {127, 173},
    };
    for (const auto &pieces : splits) {
        Md5Context ctx;
        MD5Init(&ctx);
        size_t at = 0;
        for (size_t n : pieces) {
            MD5Update(&ctx, message.data() + at, static_cast<uint32_t>(n));
            at += n;
        }
        // Guards the table of splits itself: a row with a wrong sum would otherwise look like a
        // digest error.
        ASSERT_EQ(at, message.size());
        unsigned char d[16];
        MD5Final(d, &ctx);
        EXPECT_EQ(hex(d, 16), whole) << pieces.size() << " pieces, first " << pieces[0];
    }
    // Single bytes make the context fill its partial block one step at a time, through four whole
    // blocks and 44 bytes more.
    Md5Context ctx; /* byte by byte */
    MD5Init(&ctx);
    for (char ch : message)
        MD5Update(&ctx, &ch, 1);
    unsigned char d[16];
    MD5Final(d, &ctx);
    EXPECT_EQ(hex(d, 16), whole);
}
