/* ptree: parse trees of text templates, their walkers and their rendering.
 *
 * Every node prints itself: a leaf holds its text, an interior node a template into which its children's
 * texts are put (0xFF 0x01 n stands for the text of child n; see qtemplate.h). Rendering expands every
 * interior node bottom-up, so that the root's text is the statement in normalised form; a rewrite edits a
 * few templates or texts and renders again.
 *   pn_LeafNew, pn_NodeNew, pn_Node1New   constructors (null when the node cannot be allocated)
 *   pn_StrFree, pn_Free                   release of texts and of whole trees
 *   pn_Walk, pn_WalkExcept, pn_WalkChildren   pre-order walks with a visitor and its verdict
 *   pn_p_CollectKind ... pn_p_FindKindExcept  the visitors the analyser uses
 *   pn_Render                             renders a tree under the render lock
 * The walks and pn_Free are iterative: the grammar's lists are left-recursive, so a list of n items is a
 * tree n levels deep, and no depth of tree may exhaust the call stack. */
#ifndef BRV_SCRS_SQL_PTREE_H
#define BRV_SCRS_SQL_PTREE_H

#include <cstdint>

struct ParseNode {
    ParseNode *first_child;    /* null for a leaf */
    ParseNode *next_sibling;   /* next child of the same parent; null for the last one */
    uint32_t kind;             /* node kind, NK_ */
    uint32_t child_count;      /* nodes in the chain that starts at first_child */
    uint32_t rendered_count;   /* rendering's work field: children rendered so far */
    char *text;                /* owned; a leaf's text, an interior node's last rendering ("" at creation) */
    char *tmpl;                /* owned; an interior node's template, null for a leaf */
};

enum { PN_MAX_CHILDREN = 10, PN_RENDER_STACK = 20000 };

/* The substitution marker that rewrites leave for the scrollable cursor layer. */
#define PN_MARKER "\x01\x01\x01"
/* Template placeholders for children 1 to 10. */
#define PN_C1 "\xFF\x01\x01"
#define PN_C2 "\xFF\x01\x02"
#define PN_C3 "\xFF\x01\x03"
#define PN_C4 "\xFF\x01\x04"
#define PN_C5 "\xFF\x01\x05"
#define PN_C6 "\xFF\x01\x06"

typedef uint32_t (*PnVisitor)(ParseNode *node, uint32_t kind, void *context);
typedef uint32_t (*PnVisitor2)(ParseNode *node, uint32_t kind, uint32_t other_kind, void *context);
typedef void (*PnNodeFn)(ParseNode *node);

ParseNode *pn_LeafNew(uint32_t kind, const char *text);
/* n children (at most 10), chained in argument order; each must be fresh (no sibling of its own). */
ParseNode *pn_NodeNew(uint32_t kind, const char *tmpl, uint32_t n, ...);
ParseNode *pn_Node1New(uint32_t kind, const char *tmpl, ParseNode *child);

void pn_StrFree(ParseNode *node);
/* Frees *node with its children and every sibling after it, calling callback(node) (when given) before each
 * node is released; sets *node to null. */
void pn_Free(ParseNode **node, PnNodeFn callback);

/* Pre-order: visit the node; only on a nonzero verdict go on to its first child, then its next sibling. */
void pn_Walk(ParseNode *node, PnVisitor visitor, uint32_t kind, void *context);
void pn_WalkExcept(ParseNode *node, PnVisitor2 visitor, uint32_t kind, uint32_t other_kind, void *context);
/* Visits the node and, on a nonzero verdict, walks its first child; the node's own siblings are left out. */
void pn_WalkChildren(ParseNode *node, PnVisitor visitor, uint32_t kind, void *context);

/* context: ItemList of node pointers. */
uint32_t pn_p_CollectKind(ParseNode *node, uint32_t kind, void *context);
uint32_t pn_p_CollectKindExcept(ParseNode *node, uint32_t kind, uint32_t other_kind, void *context);
/* context: address of a ParseNode pointer that starts null. */
uint32_t pn_p_FindKind(ParseNode *node, uint32_t kind, void *context);
uint32_t pn_p_FindKindExcept(ParseNode *node, uint32_t kind, uint32_t other_kind, void *context);

/* 1 when the tree was rendered; 0 for a null root, when the work stacks cannot be made, or when the tree
 * needs more than PN_RENDER_STACK entries on either stack (the tree is then partly rendered). */
uint32_t pn_Render(ParseNode *root);

/* Test seam: after n more nodes every node allocation fails (n = -1: no limit again). */
void pn_test_limit_nodes(long n);

#endif
