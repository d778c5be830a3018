/* Tests of the growable arrays, pointer stacks, parse-tree nodes, walkers and rendering. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scrs/sql/itemlist.h"
#include "scrs/sql/pstack.h"
#include "scrs/sql/ptree.h"
#include "scrs/sql/qtemplate.h"

namespace {

TEST(ItemList, GrowsByTenAndKeepsItems)
{
    ItemList *list = list_New(sizeof(int));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->capacity, 10u);
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(list_Append(list, &i), 1u);
    EXPECT_EQ(list->capacity, 10u);
    int ten = 10;
    ASSERT_EQ(list_Append(list, &ten), 1u);
    EXPECT_EQ(list->capacity, 20u);
    for (int i = 0; i <= 10; i++)
        EXPECT_EQ(*static_cast<int *>(list_Item(list, i)), i);
    /* the new room is zeroed */
    EXPECT_EQ(*static_cast<int *>(list_Item(list, 15)), 0);
    list_Free(&list, nullptr);
    EXPECT_EQ(list, nullptr);
    list_Free(&list, nullptr);   /* a null list is left alone */
}

TEST(ItemList, RefusesBadArguments)
{
    EXPECT_EQ(list_New(0), nullptr);
    EXPECT_EQ(list_Append(nullptr, "x"), 0u);
    EXPECT_EQ(list_Grow(nullptr), 0u);
    ItemList *ints = list_New(sizeof(int));
    ItemList *longs = list_New(sizeof(long long));
    int one = 1;
    list_Append(ints, &one);
    EXPECT_EQ(list_AppendAll(longs, ints), 0u);
    EXPECT_EQ(longs->count, 0u);
    EXPECT_EQ(list_AppendAll(nullptr, ints), 0u);
    EXPECT_EQ(list_RemoveAt(ints, 1, nullptr), 0u);
    list_Free(&ints, nullptr);
    list_Free(&longs, nullptr);
}

TEST(ItemList, AppendAllAndRemoveAt)
{
    ItemList *a = list_New(sizeof(int));
    for (int i = 0; i < 9; i++)
        list_Append(a, &i);
    /* appending a list to itself copies its items once, across a growth */
    ASSERT_EQ(list_AppendAll(a, a), 1u);
    ASSERT_EQ(a->count, 18u);
    for (int i = 0; i < 18; i++)
        EXPECT_EQ(*static_cast<int *>(list_Item(a, i)), i % 9);
    static std::vector<int> removed;
    removed.clear();
    ASSERT_EQ(list_RemoveAt(a, 2, [](void *item) { removed.push_back(*static_cast<int *>(item)); }), 1u);
    EXPECT_EQ(removed, std::vector<int>{2});
    EXPECT_EQ(a->count, 17u);
    EXPECT_EQ(*static_cast<int *>(list_Item(a, 2)), 3);
    std::vector<int> freed;
    static std::vector<int> *sink;
    sink = &freed;
    list_Free(&a, [](void *item) { sink->push_back(*static_cast<int *>(item)); });
    EXPECT_EQ(freed.size(), 17u);
}

TEST(PtrStack, BoundsAreHeld)
{
    EXPECT_EQ(pstack_New(0), nullptr);
    PtrStack *s = pstack_New(2);
    int a, b, c;
    EXPECT_TRUE(pstack_IsEmpty(s));
    EXPECT_EQ(pstack_Top(s), nullptr);
    EXPECT_EQ(pstack_Pop(s), nullptr);
    pstack_Push(&a, s);
    pstack_Push(&b, s);
    EXPECT_TRUE(pstack_IsFull(s));
    pstack_Push(&c, s);   /* ignored */
    EXPECT_EQ(pstack_Pop(s), &b);
    EXPECT_EQ(pstack_Top(s), &a);
    EXPECT_EQ(pstack_Pop(s), &a);
    EXPECT_TRUE(pstack_IsEmpty(s));
    pstack_Free(s);
}

/* A small tree:  R(kind 1, "[{1}|{2}]") over A(2, "a") and B(3, "<{1}>") over C(4, "c"). */
struct SmallTree : ::testing::Test {
    ParseNode *root = nullptr;
    void SetUp() override
    {
        ParseNode *c = pn_LeafNew(4, "c");
        ParseNode *b = pn_Node1New(3, "<" PN_C1 ">", c);
        ParseNode *a = pn_LeafNew(2, "a");
        root = pn_NodeNew(1, "[" PN_C1 "|" PN_C2 "]", 2, a, b);
    }
    void TearDown() override { pn_Free(&root, pn_StrFree); }
};

TEST_F(SmallTree, NodeNewChainsChildrenInOrder)
{
    EXPECT_EQ(root->child_count, 2u);
    EXPECT_STREQ(root->text, "");
    EXPECT_EQ(root->first_child->kind, 2u);
    EXPECT_EQ(root->first_child->next_sibling->kind, 3u);
    EXPECT_EQ(root->first_child->next_sibling->next_sibling, nullptr);
    EXPECT_EQ(root->first_child->tmpl, nullptr);
}

TEST_F(SmallTree, RenderExpandsBottomUp)
{
    ASSERT_EQ(pn_Render(root), 1u);
    EXPECT_STREQ(root->text, "[a|<c>]");
    EXPECT_STREQ(pn_Text(root->first_child->next_sibling), "<c>");
    /* an edited template shows in the next rendering; a freed leaf text contributes nothing */
    ParseNode *b = root->first_child->next_sibling;
    free(b->tmpl);
    b->tmpl = strdup("(" PN_C1 PN_C3 ")");
    pn_StrFree(root->first_child);
    ASSERT_EQ(pn_Render(root), 1u);
    EXPECT_STREQ(root->text, "[|(cNULL)]");
}

TEST_F(SmallTree, InteriorTextsFollowTheLastRendering)
{
    ParseNode *b = root->first_child->next_sibling;
    ParseNode *c = b->first_child;
    ASSERT_EQ(pn_Render(root), 1u);
    EXPECT_STREQ(pn_Text(b), "<c>");
    /* an edited leaf shows in the next rendering and in the inner text asked for after it, not a stale one */
    pn_SetText(c, "d");
    ASSERT_EQ(pn_Render(root), 1u);
    EXPECT_STREQ(root->text, "[a|<d>]");
    EXPECT_STREQ(pn_Text(b), "<d>");
    /* an edited template likewise */
    pn_SetTemplate(b, "{" PN_C1 "}");
    ASSERT_EQ(pn_Render(root), 1u);
    EXPECT_STREQ(root->text, "[a|{d}]");
    EXPECT_STREQ(pn_Text(b), "{d}");
    EXPECT_STREQ(pn_Text(nullptr), "");
}

TEST_F(SmallTree, GeneralTemplatesExpandFromTheirChildrensTexts)
{
    /* B's template has a conditional section (taken when child 1 is present): what the streaming wrote for
     * B before meeting it is taken back, and B is expanded whole from its children's finished texts */
    ParseNode *b = root->first_child->next_sibling;
    pn_SetTemplate(b, "pre " QT_IF "\x07\x02\x01" "has " PN_C1 QT_END "\x07" " post");
    ASSERT_EQ(pn_Render(root), 1u);
    EXPECT_STREQ(root->text, "[a|pre has c post]");
    pn_SetText(b->first_child, "");
    ASSERT_EQ(pn_Render(root), 1u);
    EXPECT_STREQ(root->text, "[a|pre  post]");
    /* a child number above the child count gives NULL; a child missing from the chain fails the rendering */
    pn_SetTemplate(root, PN_C1 PN_C3);
    ASSERT_EQ(pn_Render(root), 1u);
    EXPECT_STREQ(root->text, "aNULL");
    root->child_count = 3;
    EXPECT_EQ(pn_Render(root), 0u);
    EXPECT_STREQ(root->text, "aNULL");   /* left as it was */
    root->child_count = 2;
}

TEST(ParseTree, LeafRootRendersToItsText)
{
    ParseNode *leaf = pn_LeafNew(0, "just me");
    EXPECT_EQ(pn_Render(leaf), 1u);
    EXPECT_STREQ(leaf->text, "just me");
    EXPECT_EQ(pn_Render(nullptr), 0u);
    pn_Free(&leaf, pn_StrFree);
    EXPECT_EQ(leaf, nullptr);
}

TEST(ParseTree, NodeNewRefusesMoreThanTenChildren)
{
    ParseNode *k[11];
    for (auto &n : k)
        n = pn_LeafNew(1, "x");
    EXPECT_EQ(pn_NodeNew(2, "", 11, k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], k[8], k[9], k[10]), nullptr);
    for (auto &n : k)
        pn_Free(&n, pn_StrFree);
}

/* Records the kinds visited; stops (verdict 0) at the kind given. */
struct Visits {
    std::vector<uint32_t> kinds;
    uint32_t stop_at;
};

uint32_t RecordVisit(ParseNode *node, uint32_t kind, void *context)
{
    auto *v = static_cast<Visits *>(context);
    v->kinds.push_back(node->kind);
    return node->kind == v->stop_at ? 0 : 1;
}

TEST(ParseTree, WalkZeroVerdictSkipsSubtreeAndLaterSiblingsOnly)
{
    /* 1 ( 2 ( 3, 4 ( 5 ), 6 ), 7 ) */
    ParseNode *n4 = pn_Node1New(4, PN_C1, pn_LeafNew(5, "e"));
    ParseNode *n2 = pn_NodeNew(2, "", 3, pn_LeafNew(3, "c"), n4, pn_LeafNew(6, "f"));
    ParseNode *root = pn_NodeNew(1, "", 2, n2, pn_LeafNew(7, "g"));
    Visits all{{}, 999};
    pn_Walk(root, RecordVisit, 0, &all);
    EXPECT_EQ(all.kinds, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
    /* stopping at 4 hides 5 (its child) and 6 (its later sibling), but 7 (an ancestor's sibling) is visited */
    Visits stop{{}, 4};
    pn_Walk(root, RecordVisit, 0, &stop);
    EXPECT_EQ(stop.kinds, (std::vector<uint32_t>{1, 2, 3, 4, 7}));
    /* WalkChildren leaves out the node's own siblings */
    Visits children{{}, 999};
    pn_WalkChildren(n2, RecordVisit, 0, &children);
    EXPECT_EQ(children.kinds, (std::vector<uint32_t>{2, 3, 4, 5, 6}));
    /* the Except visitors: a node of the other kind hides its subtree and its later siblings */
    ItemList *found = list_New(sizeof(ParseNode *));
    pn_WalkExcept(root, pn_p_CollectKindExcept, 5, 4, found);
    EXPECT_EQ(found->count, 0u);
    pn_Walk(root, pn_p_CollectKind, 5, found);
    EXPECT_EQ(found->count, 1u);
    list_Free(&found, nullptr);
    ParseNode *first = nullptr;
    pn_Walk(root, pn_p_FindKind, 6, &first);
    EXPECT_EQ(first != nullptr ? first->kind : 0u, 6u);
    first = nullptr;
    pn_WalkExcept(root, pn_p_FindKindExcept, 6, 4, &first);
    EXPECT_EQ(first, nullptr);
    pn_Free(&root, pn_StrFree);
}

TEST(ParseTree, FreeReleasesLaterSiblings)
{
    /* a chain of three siblings, the middle one with a child: all four go (checked by the leak checker) */
    ParseNode *a = pn_LeafNew(1, "a");
    ParseNode *b = pn_Node1New(2, PN_C1, pn_LeafNew(3, "c"));
    a->next_sibling = b;
    b->next_sibling = pn_LeafNew(4, "d");
    static int released;
    released = 0;
    pn_Free(&a, [](ParseNode *n) {
        released++;
        pn_StrFree(n);
    });
    EXPECT_EQ(released, 4);
    EXPECT_EQ(a, nullptr);
}

/* A left-recursive list n levels deep, as the grammar builds one: L(L(L(x), x), x). */
ParseNode *DeepList(int n)
{
    ParseNode *list = pn_Node1New(1, PN_C1, pn_LeafNew(2, "x"));
    for (int i = 1; i < n; i++)
        list = pn_NodeNew(1, PN_C1 "," PN_C2, 2, list, pn_LeafNew(2, "x"));
    return list;
}

TEST(ParseTree, DeepTreesWalkAndFreeWithoutRecursion)
{
    /* far deeper than a recursive walk could go on a thread's stack */
    ParseNode *deep = DeepList(300000);
    size_t leaves = 0;
    pn_Walk(
        deep,
        [](ParseNode *n, uint32_t kind, void *context) -> uint32_t {
            if (n->kind == kind)
                ++*static_cast<size_t *>(context);
            return 1;
        },
        2, &leaves);
    EXPECT_EQ(leaves, 300000u);
    /* deeper than rendering follows: it fails instead of going on with the wrong nodes */
    EXPECT_EQ(pn_Render(deep), 0u);
    pn_Free(&deep, pn_StrFree);
}

TEST(ParseTree, RenderUpToTheStackLimit)
{
    ParseNode *ok = DeepList(9000);
    ASSERT_EQ(pn_Render(ok), 1u);
    EXPECT_EQ(strlen(ok->text), 9000u * 2 - 1);
    pn_Free(&ok, pn_StrFree);
    /* far past the old fixed stacks of 20000 entries: every level renders, and an inner level on demand */
    ParseNode *deep = DeepList(200000);
    ASSERT_EQ(pn_Render(deep), 1u);
    std::string expected = "x";
    for (int i = 1; i < 200000; i++)
        expected += ",x";
    EXPECT_EQ(deep->text, expected);
    EXPECT_EQ(pn_Text(deep->first_child), expected.substr(0, expected.size() - 2));
    pn_Free(&deep, pn_StrFree);
}

} // namespace
