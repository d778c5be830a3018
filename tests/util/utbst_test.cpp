/* Tests of the search tree: find or insert, in-order walk, failing creation, and release of every item. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/utbst.h"

namespace {

// The item kept in a node; its text is a copy that create makes and destroy frees.
struct Token {
    char *text;
};

// The callbacks get no context argument, so they report through these globals. A test that checks
// one resets it first.
int destroyed = 0;
std::vector<std::string> walked;

// The tree passes the item first, but strcmp gets the key first, so a negative result means that
// the key sorts before the item: "from" against "select" is negative and belongs on the left.
int compare(const void *item, const void *key)
{
    return strcmp(static_cast<const char *>(key), static_cast<const Token *>(item)->text);
}

// Returns 1 with the item in the slot, or 0 with the slot untouched. The key "refuse" plays the
// part of a failed creation.
int create(void **slot, const void *key)
{
    if (strcmp(static_cast<const char *>(key), "refuse") == 0)
        return 0;
    auto *t = static_cast<Token *>(malloc(sizeof(Token)));
    // The key has to be copied because callers reuse their buffer for the next insert.
    t->text = strdup(static_cast<const char *>(key));
    *slot = t;
    return 1;
}

void destroy(void *item)
{
    free(static_cast<Token *>(item)->text);
    destroyed++;
}

void walk(void *item)
{
    walked.push_back(static_cast<Token *>(item)->text);
}

} // namespace

TEST(Utbst, NewNeedsEveryFunction)
{
    EXPECT_EQ(bst_New(nullptr, create, destroy), nullptr);
    EXPECT_EQ(bst_New(compare, nullptr, destroy), nullptr);
    EXPECT_EQ(bst_New(compare, create, nullptr), nullptr);
}

TEST(Utbst, InsertFindWalk)
{
    BstTree *t = bst_New(compare, create, destroy);
    ASSERT_NE(t, nullptr);
    destroyed = 0;
    walked.clear();
    BstNode *select = bst_Insert(t, "select");
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->tree, t);
    // "select" is already in the tree, so these five calls add four nodes to the first one and the
    // count becomes 5.
    for (const char *k : {"from", "where", "select", "and", "x"})
        ASSERT_NE(bst_Insert(t, k), nullptr);
    EXPECT_EQ(bst_Insert(t, "select"), select);
    EXPECT_EQ(t->count, 5);
    EXPECT_EQ(bst_Find(t, "where") != nullptr, true);
    EXPECT_EQ(bst_Find(t, "missing"), nullptr);

    // When create refuses, no node may stay behind: neither the count nor a later search shows the
    // key.
    EXPECT_EQ(bst_Insert(t, "refuse"), nullptr);
    EXPECT_EQ(t->count, 5);
    EXPECT_EQ(bst_Find(t, "refuse"), nullptr);

    bst_Walk(t, walk);
    EXPECT_EQ(walked, (std::vector<std::string>{"and", "from", "select", "where", "x"}));
    walked.clear();
    bst_Walk(t, walk); /* the walk leaves the tree as it was */
    EXPECT_EQ(walked.size(), 5u);
    bst_Free(t);
    EXPECT_EQ(destroyed, 5);
}

TEST(Utbst, AscendingInsertsMakeAList)
{
    BstTree *t = bst_New(compare, create, destroy);
    destroyed = 0;
    char key[16];
    for (int i = 0; i < 100; i++) {
        // Padding makes text order equal number order; without it "10" would sort before "9" and
        // the tree would branch.
        snprintf(key, sizeof key, "%03d", i);
        ASSERT_NE(bst_Insert(t, key), nullptr);
    }
    int depth = 0;
    // Each key is greater than all before it and the tree does not rebalance, so every node hangs
    // on the right of the previous one.
    for (BstNode *n = t->root; n != nullptr; n = n->right) {
        EXPECT_EQ(n->left, nullptr);
        depth++;
    }
    EXPECT_EQ(depth, 100);
    bst_Free(t);
    EXPECT_EQ(destroyed, 100);
}

TEST(Utbst, VeryDeepTreeIsWalkedAndReleased)
{
    /* A list far deeper than a recursive walk or release could follow; linked by hand, since building it with
     * inserts would take quadratic time. Left and right chains alternate to exercise both directions. */
    BstTree *t = bst_New(compare, create, destroy);
    destroyed = 0;
    walked.clear();
    const int n = 300000;
    // Points at the empty slot that takes the next node, first the root and then a child of the
    // node just made.
    BstNode **link = &t->root;
    for (int i = 0; i < n; i++) {
        auto *node = static_cast<BstNode *>(calloc(1, sizeof(BstNode)));
        node->tree = t;
        char key[16];
        snprintf(key, sizeof key, "%d", i);
        // The keys do not follow search order ("2" ends up left of "1"), so this tree is fit for
        // walking and freeing but not for bst_Find.
        create(&node->item, key);
        *link = node;
        link = i % 2 == 0 ? &node->right : &node->left;
        t->count++;
    }
    bst_Walk(t, walk);
    // Only the number of visits is checked, as the order means nothing here.
    EXPECT_EQ(static_cast<int>(walked.size()), n);
    bst_Free(t);
    EXPECT_EQ(destroyed, n);
    walked.clear();
}
