/* Tests of attribute lists. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/attrlist.h"
#include "util/hash.h"

namespace {

// Exercises the attribute list builder and its helpers with small literal tables. Int, Text and
// Dbl make one entry each; Build runs attrlist_Build over a table and reduces the result to
// (column, attribute) pairs, which the first tests compare. The later tests call the collecting,
// comparing, copying and finding functions directly. Table order matters when building: a column 0
// entry is the default for the entries of the same attribute that follow it.
AttrEntry Int(uint16_t col, int16_t attr, int32_t v)
{
    AttrEntry e{};
    e.column = col;
    e.attribute = attr;
    e.kind = ATTR_INT;
    e.value.i = v;
    return e;
}

// Keeps the pointer as given, so the caller's array must outlive the entry.
AttrEntry Text(uint16_t col, int16_t attr, char *t)
{
    AttrEntry e{};
    e.column = col;
    e.attribute = attr;
    e.kind = ATTR_TEXT;
    e.value.text = t;
    return e;
}

AttrEntry Dbl(uint16_t col, int16_t attr, double d)
{
    AttrEntry e{};
    e.column = col;
    e.attribute = attr;
    e.kind = ATTR_DOUBLE;
    e.value.d = d;
    return e;
}

/* (column, attribute) pairs of a built list. */
std::vector<std::pair<int, int>> Build(const std::vector<AttrEntry> &table, uint32_t mode = ATTR_COPY_SHARE)
{
    // Both outputs start as junk, so the checks below also show that they are set when nothing is
    // kept.
    uint16_t count = 99;
    AttrEntry *list = reinterpret_cast<AttrEntry *>(&count); /* overwritten by Build */
    EXPECT_EQ(attrlist_Build(static_cast<uint32_t>(table.size()), table.data(), &count, &list, mode), 0u);
    std::vector<std::pair<int, int>> out;
    for (uint16_t i = 0; i < count; i++)
        out.emplace_back(list[i].column, list[i].attribute);
    if (count == 0) {
        EXPECT_EQ(list, nullptr);
    }
    // Releases the array only, which suits ATTR_COPY_SHARE, where the texts still belong to the
    // table. For an empty result this frees null, which is harmless.
    std::free(list);
    return out;
}

using Pairs = std::vector<std::pair<int, int>>;

TEST(AttrList, ColumnsEqualToTheirDefaultAreLeftOut)
{
    // Columns 1 and 2 repeat the default (1 for attribute 5, 9 for attribute 6), so one entry per
    // attribute is left.
    EXPECT_EQ(Build({Int(0, 5, 1), Int(1, 5, 1), Int(2, 5, 1), Int(0, 6, 9), Int(1, 6, 9), Int(2, 6, 9)}),
              (Pairs{{0, 5}, {0, 6}}));
    // Column 1 has 2 against the default 1, and column 2 has 3 against 9; just those two join the
    // defaults.
    EXPECT_EQ(Build({Int(0, 5, 1), Int(1, 5, 2), Int(2, 5, 1), Int(0, 6, 9), Int(1, 6, 9), Int(2, 6, 3)}),
              (Pairs{{0, 5}, {1, 5}, {0, 6}, {2, 6}}));
}

TEST(AttrList, TextsCompareByPointerNotContent)
{
    char same[] = "NAME";
    char copy[] = "NAME";
    // Column 1 shares the default's address and is dropped; column 2 has the same letters at
    // another address and is kept.
    EXPECT_EQ(Build({Text(0, 3, same), Text(1, 3, same), Text(2, 3, copy)}), (Pairs{{0, 3}, {2, 3}}));
}

TEST(AttrList, NegativeAttributesNeverReachTheListAndStartANewGroup)
{
    /* The attribute-7 group starts with a pending default; its column entries have no default to match. */
    EXPECT_EQ(Build({Int(0, 5, 1), Int(1, 5, 1), Int(0, -7, 4), Int(1, -7, 4), Int(1, 7, 4), Int(2, 7, 4)}),
              (Pairs{{0, 5}, {1, 7}, {2, 7}}));
    /* a first entry that is negative still sets the starting attribute to its magnitude */
    EXPECT_EQ(Build({Int(0, -5, 1), Int(1, 5, 1)}), (Pairs{{1, 5}}));
    /* a new attribute forgets the previous default */
    EXPECT_EQ(Build({Int(0, 5, 1), Int(1, 6, 1)}), (Pairs{{0, 5}, {1, 6}}));
}

TEST(AttrList, EmptyInputsGiveEmptyLists)
{
    EXPECT_EQ(Build({}), Pairs{});
    EXPECT_EQ(Build({Int(0, -1, 0), Int(1, -1, 0)}), Pairs{});
    uint16_t count = 7;
    AttrEntry *list = nullptr;
    // A null table gives success and a count of 0, even though three entries are announced.
    EXPECT_EQ(attrlist_Build(3, nullptr, &count, &list, ATTR_COPY_SHARE), 0u);
    EXPECT_EQ(count, 0);
}

TEST(AttrList, CollectRespectsTheRoom)
{
    const AttrEntry table[] = {Int(0, 5, 1), Int(1, 5, 2), Int(2, 5, 3), Int(3, 5, 4)};
    // With a null output the call just counts what would be kept. The null pointer selects this,
    // not the zero room: the last call has room 0 with a real array and returns 0.
    EXPECT_EQ(attrlist_Collect(4, table, 0, nullptr, ATTR_COPY_SHARE), 4);
    AttrEntry out[4] = {};
    AttrEntry guard = Int(9, 9, 9);
    out[2] = guard;
    EXPECT_EQ(attrlist_Collect(4, table, 2, out, ATTR_COPY_SHARE), 2);
    EXPECT_EQ(out[1].column, 1);
    EXPECT_EQ(out[2].column, 9); /* nothing written beyond the room */
    EXPECT_EQ(attrlist_Collect(4, table, 0, out, ATTR_COPY_SHARE), 0);
}

TEST(AttrList, EntryEquality)
{
    char t[] = "x";
    // Equality looks at kind and value and ignores column and attribute, as the first row shows.
    // Zero as an int and as a double differ by kind, and NAN is unequal to itself.
    const struct { AttrEntry a, b; int equal; } cases[] = {
        {Int(0, 1, 5), Int(3, 2, 5), 1},
        {Int(0, 1, 5), Int(0, 1, 6), 0},
        {Text(0, 1, t), Text(1, 1, t), 1},
        {Text(0, 1, nullptr), Text(1, 1, nullptr), 1},
        {Dbl(0, 1, 1.5), Dbl(1, 1, 1.5), 1},
        {Dbl(0, 1, NAN), Dbl(1, 1, NAN), 0},
        {Int(0, 1, 0), Dbl(1, 1, 0.0), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(attrlist_EntryEqual(&c.a, &c.b), c.equal) << &c - cases;
    AttrEntry u1 = Int(0, 1, 7), u2 = Int(0, 1, 7), odd = Int(0, 1, 7);
    u1.kind = u2.kind = ATTR_UINT;
    EXPECT_EQ(attrlist_EntryEqual(&u1, &u2), 1);
    // Kind 4 does not match even when an entry is compared with itself.
    odd.kind = 4;
    EXPECT_EQ(attrlist_EntryEqual(&odd, &odd), 0);
}

TEST(AttrList, OwnCopyModeDuplicatesTexts)
{
    char name[] = "LABEL";
    AttrEntry src = Text(2, 3, name), dst{};
    attrlist_CopyEntry(&dst, &src, ATTR_COPY_SHARE);
    EXPECT_EQ(dst.value.text, name);
    attrlist_CopyEntry(&dst, &src, ATTR_COPY_OWN);
    // Must stop the test on failure: freeing the value below would otherwise hand the local array
    // to the heap.
    ASSERT_NE(dst.value.text, name);
    EXPECT_STREQ(dst.value.text, "LABEL");
    EXPECT_EQ(dst.column, 2);
    attrlist_EntryFreeValue(&dst);
    EXPECT_EQ(dst.value.text, nullptr);

    // Allocated with malloc because attrlist_EntryFree releases the entry as well as its text.
    AttrEntry *heap = static_cast<AttrEntry *>(std::malloc(sizeof(AttrEntry)));
    attrlist_CopyEntry(heap, &src, ATTR_COPY_OWN);
    EXPECT_EQ(attrlist_EntryFree(heap, nullptr, nullptr), 0); /* LeakSanitizer checks text and entry */
}

TEST(AttrList, FindByColumnThenDefault)
{
    char label[] = "NAME";
    AttrEntry entries[] = {Int(0, 6, 10), Int(3, 6, 30), Text(0, 7, label), Dbl(2, 8, 2.5), Int(0, 9, 1)};
    entries[4].column = 4; /* filed under the default key but naming another column */
    HashTable *table = hash_create(101, 4);
    ASSERT_NE(table, nullptr);
    for (AttrEntry &e : entries) {
        uint32_t key = attrlist_Key(e.attribute, &e == &entries[4] ? 0 : e.column);
        ASSERT_NE(hash_put(table, &key, &e), nullptr);
    }
    int32_t i = -1;
    const char *text = nullptr;
    double d = 0;
    // The kind of the entry found decides which output is filled. Column 3 has its own entry, so
    // 30 wins over the default 10.
    EXPECT_EQ(attrlist_Find(table, 6, 3, &i, &text, &d), 1);
    EXPECT_EQ(i, 30);
    EXPECT_EQ(attrlist_Find(table, 6, 1, &i, &text, &d), 1); /* no entry of its own: the default */
    EXPECT_EQ(i, 10);
    EXPECT_EQ(attrlist_Find(table, 7, 5, &i, &text, &d), 1);
    EXPECT_EQ(text, label);
    EXPECT_EQ(attrlist_Find(table, 8, 2, &i, &text, &d), 1);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(attrlist_Find(table, 8, 2, &i, &text, nullptr), 0); /* no pointer of its kind */
    EXPECT_EQ(attrlist_Find(table, 8, 1, &i, &text, &d), 0);      /* neither column 1 nor a default */
    // Column 1 has no entry, so the default key leads to the entry naming column 4, which is
    // refused.
    EXPECT_EQ(attrlist_Find(table, 9, 1, &i, &text, &d), 0);      /* found, but for column 4 */
    EXPECT_EQ(attrlist_Find(table, -6, 3, &i, &text, &d), 0);
    EXPECT_EQ(attrlist_Find(nullptr, 6, 3, &i, &text, &d), 0);
    hash_destroy(table);
}

} // namespace
