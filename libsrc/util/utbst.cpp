/* utbst: unbalanced binary search tree (see utbst.h). */
#include "util/utbst.h"

#include <cstdlib>

BstTree *bst_New(BstCompare compare, BstCreate create, BstDestroy destroy)
{
    if (compare == nullptr || create == nullptr || destroy == nullptr)
        return nullptr;
    auto *t = static_cast<BstTree *>(calloc(1, sizeof(BstTree)));
    if (t == nullptr)
        return nullptr;
    t->compare = compare;
    t->create = create;
    t->destroy = destroy;
    return t;
}

/* The slot where key is or would be: the link that holds its node or the empty link where it belongs. */
static BstNode **find_slot(BstTree *tree, const void *key)
{
    BstNode **slot = &tree->root;
    while (*slot != nullptr) {
        int c = tree->compare((*slot)->item, key);
        if (c == 0)
            break;
        slot = c < 0 ? &(*slot)->left : &(*slot)->right;
    }
    return slot;
}

BstNode *bst_Find(BstTree *tree, const void *key)
{
    return *find_slot(tree, key);
}

BstNode *bst_Insert(BstTree *tree, const void *key)
{
    BstNode **slot = find_slot(tree, key);
    if (*slot != nullptr)
        return *slot;
    auto *node = static_cast<BstNode *>(calloc(1, sizeof(BstNode)));
    if (node == nullptr)
        return nullptr;
    node->tree = tree;
    if (tree->create(&node->item, key) == 0) {
        free(node);
        return nullptr;
    }
    *slot = node;
    tree->count++;
    return node;
}

/* In-order walk by threading: each left subtree's rightmost node points back for a moment to the node to
 * visit after it, and the link is undone on the way back, so the tree is unchanged afterwards. */
void bst_Walk(BstTree *tree, void (*function)(void *item))
{
    BstNode *n = tree->root;
    while (n != nullptr) {
        if (n->left == nullptr) {
            function(n->item);
            n = n->right;
            continue;
        }
        BstNode *p = n->left;
        while (p->right != nullptr && p->right != n)
            p = p->right;
        if (p->right == nullptr) {
            p->right = n;
            n = n->left;
        } else {
            p->right = nullptr;
            function(n->item);
            n = n->right;
        }
    }
}

/* Releases by rotating every left child up until the top node has none, then releasing that node and going on
 * with its right subtree: linear time, no stack. */
void bst_Free(BstTree *tree)
{
    if (tree == nullptr)
        return;
    BstNode *n = tree->root;
    while (n != nullptr) {
        if (n->left != nullptr) {
            BstNode *l = n->left;
            n->left = l->right;
            l->right = n;
            n = l;
            continue;
        }
        BstNode *right = n->right;
        tree->destroy(n->item);
        free(n->item);
        free(n);
        n = right;
    }
    free(tree);
}
