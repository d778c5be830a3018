/* utbst: the unbalanced binary search tree that keeps the SQL scanner's token pool.
 *
 * compare(item, key) < 0 goes to the left child, > 0 to the right, 0 is the match. create(slot, key) stores a
 * new item (allocated with malloc) in the slot and returns non-zero; destroy(item) releases what the item
 * owns, after which the tree releases the item itself with free. The tree is never rebalanced; the walk and
 * the release use no recursion, so a tree that has degenerated into a list is handled at any size. */
#ifndef BRV_UTIL_UTBST_H
#define BRV_UTIL_UTBST_H

#include <cstdint>

typedef int (*BstCompare)(const void *item, const void *key);
typedef int (*BstCreate)(void **slot, const void *key);
typedef void (*BstDestroy)(void *item);

struct BstTree;

struct BstNode {
    BstNode *left;
    BstNode *right;
    BstTree *tree; /* the tree it belongs to */
    void *item;
};

struct BstTree {
    BstNode *root;
    BstCompare compare;
    BstCreate create;
    BstDestroy destroy;
    int32_t count; /* number of items */
};

/* A new empty tree, or empty when a function is missing or memory is short. */
BstTree *bst_New(BstCompare compare, BstCreate create, BstDestroy destroy);
BstNode *bst_Find(BstTree *tree, const void *key);
/* The node found or inserted; empty when create fails or memory is short. */
BstNode *bst_Insert(BstTree *tree, const void *key);
/* Calls function(item) for every item in order. The function must not change the tree. */
void bst_Walk(BstTree *tree, void (*function)(void *item));
void bst_Free(BstTree *tree);

#endif
