/* ptree: parse trees of text templates, their walkers and their rendering.
 *
 * Every node prints itself: a leaf holds its text, an interior node a template into which its children's
 * texts are put (0xFF 0x01 n stands for the text of child n; see qtemplate.h). Rendering expands the tree
 * into the root's text, the statement in normalised form; a rewrite edits a few templates or texts and
 * renders again.
 *   pn_LeafNew, pn_NodeNew, pn_Node1New   constructors (null when the node cannot be allocated)
 *   pn_NodeNewLiteral                     constructor that keeps a literal template without copying it
 *   pn_ArenaNew ... pn_ArenaRelease       node arenas: the nodes of one parse cut from shared blocks
 *   pn_SetText, pn_SetTemplate            replace a node's text or template with a copy
 *   pn_StrFree, pn_Free                   release of texts and of whole trees
 *   pn_Walk, pn_WalkExcept, pn_WalkChildren   pre-order walks with a visitor and its verdict
 *   pn_p_CollectKind ... pn_p_FindKindExcept  the visitors the analyser uses
 *   pn_Render, pn_Text                    the root's rendering; any node's text, rendered on demand
 *
 * Texts of interior nodes. pn_Render writes the root's text in one pass, linear in the size of the output;
 * the text of any other interior node is rendered when pn_Text first asks for it and kept until the next
 * pn_Render of the tree, which drops it. An interior node's text field is therefore read through pn_Text,
 * never directly ("" until rendered). Rendering a list as wide as a client may write (every level of a
 * left-recursive list would otherwise hold a copy of all the items before it) stays proportional to the
 * statement.
 *
 * Ownership. A node owns its children and whatever its flags do not mark as shared: a leaf's text lives in
 * the node's own allocation, a grammar node's template is a literal, an unrendered interior node's text is
 * the empty literal. A shared text or template must never be freed, so texts and templates are replaced
 * with pn_SetText and pn_SetTemplate and released with pn_StrFree.
 *
 * The walks, rendering and pn_Free are iterative: the grammar's lists are left-recursive, so a list of n
 * items is a tree n levels deep, and no depth of tree may exhaust the call stack. Rendering keeps one
 * growable stack entry per level and refuses a tree deeper than PN_RENDER_STACK levels. Nothing here is
 * shared between threads: a tree belongs to one caller at a time. */
#ifndef BRV_SCRS_SQL_PTREE_H
#define BRV_SCRS_SQL_PTREE_H

#include <cstddef>
#include <cstdint>

struct PnArena;

struct ParseNode {
    ParseNode *first_child;    /* null for a leaf */
    ParseNode *next_sibling;   /* next child of the same parent; null for the last one */
    uint32_t kind;             /* node kind, NK_ */
    uint32_t child_count;      /* nodes in the chain that starts at first_child */
    uint32_t rendered_count;   /* not used by rendering, which keeps its own stack; 0 */
    uint32_t flags;            /* PN_F_: what the node shares rather than owns, and whether text is current */
    char *text;                /* a leaf's text; an interior node's rendering, read through pn_Text */
    char *tmpl;                /* an interior node's template, null for a leaf */
    PnArena *arena;            /* the arena the node was cut from; null for a node allocated on its own */
};

enum : uint32_t {
    PN_F_TEXT_SHARED = 0x1,    /* text is not an allocation of its own (inline in the node, or "") */
    PN_F_TMPL_SHARED = 0x2,    /* tmpl is a literal that outlives the node */
    PN_F_TEXT_CURRENT = 0x4,   /* interior node: text is a rendering made since the tree's last pn_Render */
};

/* PN_RENDER_STACK: levels of tree that rendering follows; far beyond the deepest list a client statement
 * holds (a 50,000-item select list is 50,000 levels). */
enum { PN_MAX_CHILDREN = 10, PN_RENDER_STACK = 250000 };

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
/* pn_NodeNew for a template that outlives the node (a string literal): it is kept, not copied. */
ParseNode *pn_NodeNewLiteral(uint32_t kind, const char *tmpl, uint32_t n, ...);

/* Node arenas. The parser cuts the nodes of one parse (with their leaf texts) from an arena instead of
 * allocating them one by one. Such nodes are used and freed like any other; freeing one releases nothing
 * by itself, and the arena goes with the last of its nodes once its maker has released it. An arena, like
 * its tree, belongs to one thread at a time. size_hint: bytes of the first block. Null when the arena
 * cannot be allocated. */
PnArena *pn_ArenaNew(size_t size_hint);
/* The maker gives the arena up: it is freed now when none of its nodes is alive, else with its last node. */
void pn_ArenaRelease(PnArena *arena);
ParseNode *pn_ArenaLeafNew(PnArena *arena, uint32_t kind, const char *text);
/* pn_NodeNewLiteral in an arena, the n children given as an array. */
ParseNode *pn_ArenaNodeNew(PnArena *arena, uint32_t kind, const char *tmpl, uint32_t n, ParseNode *const *children);

/* Replace the node's text or template by a copy of text (null: none), releasing what the node owned. */
void pn_SetText(ParseNode *node, const char *text);
void pn_SetTemplate(ParseNode *node, const char *tmpl);

/* Releases the node's own text and template and sets both null. */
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

/* Renders the root's text: 1 when rendered (a leaf root keeps its text); 0 for a null root, a tree deeper
 * than PN_RENDER_STACK levels, a node whose child count is above PN_MAX_CHILDREN or whose template names a
 * child missing from its chain of children (the root's text is then left as it was). Drops every other interior node's rendered
 * text. Linear in the size of the output. */
uint32_t pn_Render(ParseNode *root);

/* The node's text: a leaf's own text, an interior node's rendering (made now when not current, then kept
 * until the next pn_Render of the tree). "" for a null node or text, or when the subtree cannot be
 * rendered. The text stays valid until the node's text is next replaced, dropped or freed. */
const char *pn_Text(ParseNode *node);

/* Test seam: after n more nodes every node allocation fails (n = -1: no limit again). */
void pn_test_limit_nodes(long n);

#endif
