/* ptree: parse-tree nodes, walkers and rendering (interface in ptree.h).
 *
 * Rendering streams: it expands the root's template into one growing buffer, and where the template names a
 * child it goes down into that child's template, keeping one stack entry (node, position in its template)
 * per level, so the output is written once, in order, and each byte of it costs the same whatever the
 * depth. A node whose template holds escapes other than child placeholders (none of the grammar's do) is
 * expanded by DB_ExpandQueryTemplate's builder from its children's finished texts, as the template format
 * defines; those texts are rendered first, a bounded number of such nodes deep. */
#include "scrs/sql/ptree.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scrs/sql/itemlist.h"
#include "scrs/sql/qtemplate.h"
#include "util/utalloc.h"

/* The text of an interior node that has not been rendered, shared by all of them. */
static char pn_empty_text[1] = "";

/* Levels of nodes with such general templates, each rendered from its children's finished texts, that one
 * rendering follows before it fails. */
enum { PN_GENERAL_NESTING = 32 };

/* Test seam: how many more nodes may be allocated; -1 without limit. */
static std::atomic<long> pn_alloc_budget{-1};

void pn_test_limit_nodes(long n)
{
    pn_alloc_budget = n;
}

static bool pn_p_NodeAllowed()
{
    if (pn_alloc_budget.load(std::memory_order_relaxed) < 0)
        return true;
    long budget = pn_alloc_budget.load();
    while (budget > 0 && !pn_alloc_budget.compare_exchange_weak(budget, budget - 1)) {
    }
    return budget != 0;
}

static void pn_p_Init(ParseNode *node, uint32_t kind, PnArena *arena)
{
    node->first_child = nullptr;
    node->next_sibling = nullptr;
    node->kind = kind;
    node->child_count = 0;
    node->rendered_count = 0;
    node->flags = PN_F_TEXT_SHARED;
    node->text = pn_empty_text;
    node->tmpl = nullptr;
    node->arena = arena;
}

/* A block of an arena; nodes are cut from data. */
struct PnArenaBlock {
    PnArenaBlock *next;   /* the block filled before this one */
    size_t used;
    size_t size;
    alignas(16) unsigned char data[1];
};

struct PnArena {
    PnArenaBlock *blocks;   /* the block being filled, then the earlier ones */
    size_t live;            /* nodes cut and not yet freed */
    bool released;          /* the maker has given the arena up */
};

enum : size_t { PN_ARENA_MIN = 1024, PN_ARENA_MAX = 1u << 20 };

static void pn_p_ArenaFree(PnArena *arena)
{
    for (PnArenaBlock *b = arena->blocks, *next; b != nullptr; b = next) {
        next = b->next;
        free(b);
    }
    free(arena);
}

static PnArenaBlock *pn_p_ArenaBlockNew(size_t size)
{
    auto *b = static_cast<PnArenaBlock *>(malloc(offsetof(PnArenaBlock, data) + size));
    if (b == nullptr)
        return nullptr;
    b->next = nullptr;
    b->used = 0;
    b->size = size;
    return b;
}

PnArena *pn_ArenaNew(size_t size_hint)
{
    size_t size = size_hint < PN_ARENA_MIN ? PN_ARENA_MIN : size_hint > PN_ARENA_MAX ? PN_ARENA_MAX : size_hint;
    auto *arena = static_cast<PnArena *>(malloc(sizeof(PnArena)));
    if (arena == nullptr)
        return nullptr;
    arena->blocks = pn_p_ArenaBlockNew(size);
    arena->live = 0;
    arena->released = false;
    if (arena->blocks == nullptr) {
        free(arena);
        return nullptr;
    }
    return arena;
}

void pn_ArenaRelease(PnArena *arena)
{
    if (arena == nullptr)
        return;
    arena->released = true;
    if (arena->live == 0)
        pn_p_ArenaFree(arena);
}

/* bytes from the arena, 16-aligned; a new block, twice the last one's size or more, when it is full. */
static void *pn_p_ArenaTake(PnArena *arena, size_t bytes)
{
    bytes = (bytes + 15) & ~size_t{15};
    PnArenaBlock *b = arena->blocks;
    if (b->size - b->used < bytes) {
        size_t size = b->size < PN_ARENA_MAX ? b->size * 2 : b->size;
        if (size < bytes)
            size = bytes;
        PnArenaBlock *nb = pn_p_ArenaBlockNew(size);
        if (nb == nullptr)
            return nullptr;
        nb->next = b;
        arena->blocks = b = nb;
    }
    void *p = b->data + b->used;
    b->used += bytes;
    return p;
}

/* A node with room for extra bytes after it (a leaf's text), from the arena when one is given. */
static ParseNode *pn_p_Alloc(uint32_t kind, size_t extra, PnArena *arena)
{
    if (!pn_p_NodeAllowed())
        return nullptr;
    void *p = arena != nullptr ? pn_p_ArenaTake(arena, sizeof(ParseNode) + extra) : malloc(sizeof(ParseNode) + extra);
    if (p == nullptr)
        return nullptr;
    auto *node = static_cast<ParseNode *>(p);
    pn_p_Init(node, kind, arena);
    if (arena != nullptr)
        arena->live++;
    return node;
}

/* Releases the node's own memory (not its texts). */
static void pn_p_Release(ParseNode *node)
{
    PnArena *arena = node->arena;
    if (arena == nullptr) {
        free(node);
        return;
    }
    if (--arena->live == 0 && arena->released)
        pn_p_ArenaFree(arena);
}

static ParseNode *pn_p_LeafNew(PnArena *arena, uint32_t kind, const char *text)
{
    size_t n = text != nullptr ? strlen(text) : 0;
    ParseNode *node = pn_p_Alloc(kind, n + 1, arena);
    if (node == nullptr)
        return nullptr;
    node->text = reinterpret_cast<char *>(node + 1);
    if (n > 0)
        memcpy(node->text, text, n);
    node->text[n] = 0;
    return node;
}

ParseNode *pn_LeafNew(uint32_t kind, const char *text)
{
    return pn_p_LeafNew(nullptr, kind, text);
}

ParseNode *pn_ArenaLeafNew(PnArena *arena, uint32_t kind, const char *text)
{
    return arena != nullptr ? pn_p_LeafNew(arena, kind, text) : nullptr;
}

static ParseNode *pn_p_NodeNewA(PnArena *arena, uint32_t kind, const char *tmpl, bool literal, uint32_t n,
                                ParseNode *const *children)
{
    if (n > PN_MAX_CHILDREN)
        return nullptr;
    ParseNode *node = pn_p_Alloc(kind, 0, arena);
    if (node == nullptr)
        return nullptr;
    if (literal && tmpl != nullptr) {
        node->tmpl = const_cast<char *>(tmpl);
        node->flags |= PN_F_TMPL_SHARED;
    } else {
        node->tmpl = s_strdup(tmpl != nullptr ? tmpl : "");
    }
    node->child_count = n;
    ParseNode **link = &node->first_child;
    for (uint32_t i = 0; i < n; i++) {
        ParseNode *child = children[i];
        *link = child;
        if (child != nullptr)
            link = &child->next_sibling;
    }
    return node;
}

static ParseNode *pn_p_NodeNewV(PnArena *arena, uint32_t kind, const char *tmpl, bool literal, uint32_t n,
                                va_list ap)
{
    if (n > PN_MAX_CHILDREN)
        return nullptr;
    ParseNode *children[PN_MAX_CHILDREN];
    for (uint32_t i = 0; i < n; i++)
        children[i] = va_arg(ap, ParseNode *);
    return pn_p_NodeNewA(arena, kind, tmpl, literal, n, children);
}

ParseNode *pn_NodeNew(uint32_t kind, const char *tmpl, uint32_t n, ...)
{
    va_list ap;
    va_start(ap, n);
    ParseNode *node = pn_p_NodeNewV(nullptr, kind, tmpl, false, n, ap);
    va_end(ap);
    return node;
}

ParseNode *pn_NodeNewLiteral(uint32_t kind, const char *tmpl, uint32_t n, ...)
{
    va_list ap;
    va_start(ap, n);
    ParseNode *node = pn_p_NodeNewV(nullptr, kind, tmpl, true, n, ap);
    va_end(ap);
    return node;
}

ParseNode *pn_ArenaNodeNew(PnArena *arena, uint32_t kind, const char *tmpl, uint32_t n, ParseNode *const *children)
{
    return arena != nullptr ? pn_p_NodeNewA(arena, kind, tmpl, true, n, children) : nullptr;
}

ParseNode *pn_Node1New(uint32_t kind, const char *tmpl, ParseNode *child)
{
    return pn_NodeNew(kind, tmpl, 1, child);
}

static void pn_p_DropText(ParseNode *node)
{
    if ((node->flags & PN_F_TEXT_SHARED) == 0)
        free(node->text);
    node->text = nullptr;
    node->flags = (node->flags | PN_F_TEXT_SHARED) & ~PN_F_TEXT_CURRENT;
}

/* Takes buffer (malloc'd, NUL-terminated) as the node's own text. */
static void pn_p_TakeText(ParseNode *node, char *buffer, bool current)
{
    pn_p_DropText(node);
    node->text = buffer;
    node->flags &= ~PN_F_TEXT_SHARED;
    if (current)
        node->flags |= PN_F_TEXT_CURRENT;
}

void pn_SetText(ParseNode *node, const char *text)
{
    if (node == nullptr)
        return;
    pn_p_DropText(node);
    if (text != nullptr)
        pn_p_TakeText(node, s_strdup(text), false);
}

void pn_SetTemplate(ParseNode *node, const char *tmpl)
{
    if (node == nullptr)
        return;
    if ((node->flags & PN_F_TMPL_SHARED) == 0)
        free(node->tmpl);
    node->tmpl = tmpl != nullptr ? s_strdup(tmpl) : nullptr;
    node->flags &= ~PN_F_TMPL_SHARED;
}

void pn_StrFree(ParseNode *node)
{
    if (node == nullptr)
        return;
    pn_p_DropText(node);
    if ((node->flags & PN_F_TMPL_SHARED) == 0)
        free(node->tmpl);
    node->tmpl = nullptr;
    node->flags &= ~PN_F_TMPL_SHARED;
}

/* A stack that starts in a local array and moves to the heap only when it grows past it. */
template <typename T, size_t LOCAL>
struct PnStack {
    T local[LOCAL];
    std::vector<T> heap;
    T *items = local;
    size_t top = 0;
    size_t cap = LOCAL;

    void push(const T &item)
    {
        if (top == cap) {
            if (heap.empty())
                heap.assign(local, local + top);
            heap.resize(cap * 2);
            cap *= 2;
            items = heap.data();
        }
        items[top++] = item;
    }
    T &back() { return items[top - 1]; }
    void pop() { top--; }
    bool empty() const { return top == 0; }
};

void pn_Free(ParseNode **node, PnNodeFn callback)
{
    if (node == nullptr || *node == nullptr)
        return;
    /* Depth first: a node's children, then its later siblings, then the node itself. The links of a node
     * are cut as they are followed, so one stack entry per node remembers where the walk stands. */
    PnStack<ParseNode *, 64> todo;
    todo.push(*node);
    while (!todo.empty()) {
        ParseNode *n = todo.back();
        if (ParseNode *c = n->first_child; c != nullptr) {
            n->first_child = nullptr;
            todo.push(c);
            continue;
        }
        if (ParseNode *s = n->next_sibling; s != nullptr) {
            n->next_sibling = nullptr;
            todo.push(s);
            continue;
        }
        todo.pop();
        /* pn_StrFree has nothing to do for a node that owns neither text nor template */
        bool owns = (n->flags & PN_F_TEXT_SHARED) == 0 || (n->tmpl != nullptr && (n->flags & PN_F_TMPL_SHARED) == 0);
        if (callback != nullptr && (callback != pn_StrFree || owns))
            callback(n);
        pn_p_Release(n);
    }
    *node = nullptr;
}

/* The walk of pn_Walk with any visitor: visit, then on a nonzero verdict the first child's walk and after it
 * the next sibling's. The explicit stack keeps that order: the sibling waits below the child's subtree.
 * Most walks stay shallow, so the stack rarely leaves its local array. */
template <typename Visit>
static void pn_p_Walk(ParseNode *node, Visit visit)
{
    if (node == nullptr)
        return;
    PnStack<ParseNode *, 64> todo;
    todo.push(node);
    while (!todo.empty()) {
        ParseNode *n = todo.back();
        todo.pop();
        if (visit(n) == 0)
            continue;
        if (n->next_sibling != nullptr)
            todo.push(n->next_sibling);
        if (n->first_child != nullptr)
            todo.push(n->first_child);
    }
}

/* pn_Walk with pn_p_FindKind, the analyser's most frequent walk: the same visiting order, ending at the
 * first node of the kind (after it every visit would answer 0 without looking further). */
static void pn_p_FindFirst(ParseNode *node, uint32_t kind, ParseNode **result)
{
    if (node == nullptr || result == nullptr || *result != nullptr)
        return;
    /* the node in hand goes on to its first child at once; only a sibling waiting for it is stacked */
    PnStack<ParseNode *, 64> todo;
    ParseNode *n = node;
    for (;;) {
        if (n->kind == kind) {
            *result = n;
            return;
        }
        if (n->first_child != nullptr) {
            if (n->next_sibling != nullptr)
                todo.push(n->next_sibling);
            n = n->first_child;
        } else if (n->next_sibling != nullptr) {
            n = n->next_sibling;
        } else if (!todo.empty()) {
            n = todo.back();
            todo.pop();
        } else {
            return;
        }
    }
}

void pn_Walk(ParseNode *node, PnVisitor visitor, uint32_t kind, void *context)
{
    if (visitor == pn_p_FindKind) {
        pn_p_FindFirst(node, kind, static_cast<ParseNode **>(context));
        return;
    }
    pn_p_Walk(node, [&](ParseNode *n) { return visitor(n, kind, context); });
}

void pn_WalkExcept(ParseNode *node, PnVisitor2 visitor, uint32_t kind, uint32_t other_kind, void *context)
{
    pn_p_Walk(node, [&](ParseNode *n) { return visitor(n, kind, other_kind, context); });
}

void pn_WalkChildren(ParseNode *node, PnVisitor visitor, uint32_t kind, void *context)
{
    if (node == nullptr || visitor(node, kind, context) == 0)
        return;
    pn_Walk(node->first_child, visitor, kind, context);
}

uint32_t pn_p_CollectKind(ParseNode *node, uint32_t kind, void *context)
{
    auto *list = static_cast<ItemList *>(context);
    if (node == nullptr || list == nullptr)
        return 0;
    if (node->kind == kind)
        return list_Append(list, &node);
    return 1;
}

uint32_t pn_p_CollectKindExcept(ParseNode *node, uint32_t kind, uint32_t other_kind, void *context)
{
    auto *list = static_cast<ItemList *>(context);
    if (node == nullptr || list == nullptr || node->kind == other_kind)
        return 0;
    if (node->kind == kind)
        return list_Append(list, &node);
    return 1;
}

uint32_t pn_p_FindKind(ParseNode *node, uint32_t kind, void *context)
{
    auto *result = static_cast<ParseNode **>(context);
    if (node == nullptr || result == nullptr || *result != nullptr)
        return 0;
    if (node->kind == kind) {
        *result = node;
        return 0;
    }
    return 1;
}

uint32_t pn_p_FindKindExcept(ParseNode *node, uint32_t kind, uint32_t other_kind, void *context)
{
    auto *result = static_cast<ParseNode **>(context);
    if (node == nullptr || result == nullptr || *result != nullptr || node->kind == other_kind)
        return 0;
    if (node->kind == kind) {
        *result = node;
        return 0;
    }
    return 1;
}

namespace {

/* The growing output of one rendering. */
struct PnBuf {
    char *data;
    size_t len;
    size_t cap;
};

void pn_p_BufReserve(PnBuf *b, size_t more)
{
    if (b->cap - b->len > more)
        return;
    size_t cap = b->cap != 0 ? b->cap : 64;
    while (cap - b->len <= more)
        cap *= 2;
    b->data = static_cast<char *>(s_realloc(b->data, cap));
    b->cap = cap;
}

inline void pn_p_BufAppend(PnBuf *b, const char *text, size_t n)
{
    if (b->cap - b->len <= n)
        pn_p_BufReserve(b, n);
    char *to = b->data + b->len;
    if (n <= 8) {
        /* most pieces are a blank, a comma or a short name */
        for (size_t i = 0; i < n; i++)
            to[i] = text[i];
    } else {
        memcpy(to, text, n);
    }
    b->len += n;
}

/* NUL-terminates the output and hands it over, trimmed when most of it is unused. */
char *pn_p_BufFinish(PnBuf *b)
{
    pn_p_BufReserve(b, 0);
    b->data[b->len] = 0;
    if (b->cap > 256 && b->cap / 2 > b->len + 1)
        b->data = static_cast<char *>(s_realloc(b->data, b->len + 1));
    char *text = b->data;
    *b = PnBuf{nullptr, 0, 0};
    return text;
}

bool pn_p_IsInterior(const ParseNode *node)
{
    return node->first_child != nullptr && node->child_count > 0;
}

/* Child n (1 to the child count) of the node; null when the chain of children is shorter. */
ParseNode *pn_p_Child(ParseNode *node, unsigned n)
{
    ParseNode *c = node->first_child;
    for (unsigned i = 1; i < n && c != nullptr; i++)
        c = c->next_sibling;
    return c;
}

struct PnFrame {
    ParseNode *node;
    const char *p;   /* next byte of the node's template */
    size_t start;    /* where the node's text begins in the output */
};

bool pn_p_Stream(ParseNode *top, PnBuf *out, bool drop_texts, int nesting);

/* The text of an interior node freshly rendered and kept as its current text. */
bool pn_p_RenderInto(ParseNode *node, bool drop_texts, int nesting)
{
    PnBuf buf{nullptr, 0, 0};
    if (!pn_p_Stream(node, &buf, drop_texts, nesting)) {
        free(buf.data);
        return false;
    }
    pn_p_TakeText(node, pn_p_BufFinish(&buf), true);
    return true;
}

/* A node with a general template: its children's texts first, then DB_ExpandQueryTemplate's builder. */
bool pn_p_ExpandGeneral(ParseNode *node, PnBuf *out, bool drop_texts, int nesting)
{
    if (nesting >= PN_GENERAL_NESTING)
        return false;
    char *args[PN_MAX_CHILDREN] = {};
    ParseNode *c = node->first_child;
    for (uint32_t i = 0; i < node->child_count; i++, c = c->next_sibling) {
        if (c == nullptr)
            return false;
        /* outside a rendering of the whole tree a current text is kept: a caller may hold it */
        bool keep = !drop_texts && (c->flags & PN_F_TEXT_CURRENT) != 0;
        if (pn_p_IsInterior(c) && !keep && !pn_p_RenderInto(c, drop_texts, nesting + 1))
            return false;
        args[i] = c->text;
    }
    std::string text;
    db_ExpandQueryTemplate(&text, node->tmpl, args, node->child_count);
    pn_p_BufAppend(out, text.data(), text.size());
    return true;
}

/* Enters the interior node: checks its child count, drops its old rendering when asked, and stacks it. */
bool pn_p_Enter(ParseNode *node, bool is_top, PnStack<PnFrame, 64> *frames, PnBuf *out, bool drop_texts)
{
    if (node->child_count > PN_MAX_CHILDREN || frames->top >= PN_RENDER_STACK)
        return false;
    if (drop_texts && !is_top && (node->flags & PN_F_TEXT_CURRENT) != 0) {
        pn_p_DropText(node);
        node->text = pn_empty_text;
    }
    frames->push({node, node->tmpl != nullptr ? node->tmpl : "", out->len});
    return true;
}

/* Appends the rendering of the interior node top to out. drop_texts: also drop the renderings that the
 * nodes below keep (a rendering of the whole tree). A template turns out to be general only when its
 * expansion meets an escape other than a placeholder: what it wrote so far is taken back and the node is
 * expanded from its children's texts. */
bool pn_p_Stream(ParseNode *top, PnBuf *out, bool drop_texts, int nesting)
{
    PnStack<PnFrame, 64> frames;
    if (!pn_p_Enter(top, true, &frames, out, drop_texts))
        return false;
    while (!frames.empty()) {
        PnFrame &f = frames.back();
        const char *run = f.p;
        while (*f.p != 0 && *f.p != '\xFF')
            f.p++;
        if (f.p != run)
            pn_p_BufAppend(out, run, static_cast<size_t>(f.p - run));
        if (*f.p == 0) {
            frames.pop();
            continue;
        }
        ParseNode *node = f.node;
        if (f.p[1] != '\x01' || f.p[2] == 0) {
            out->len = f.start;
            frames.pop();
            if (!pn_p_ExpandGeneral(node, out, drop_texts, nesting))
                return false;
            continue;
        }
        unsigned n = static_cast<unsigned char>(f.p[2]);
        f.p += 3;
        if (n > node->child_count) {
            pn_p_BufAppend(out, "NULL", 4);
            continue;
        }
        ParseNode *child = pn_p_Child(node, n);
        if (child == nullptr)
            return false;
        if (!pn_p_IsInterior(child)) {
            if (child->text != nullptr)
                pn_p_BufAppend(out, child->text, strlen(child->text));
        } else if (!pn_p_Enter(child, false, &frames, out, drop_texts)) {
            return false;
        }
    }
    return true;
}

} // namespace

uint32_t pn_Render(ParseNode *root)
{
    if (root == nullptr)
        return 0;
    if (!pn_p_IsInterior(root))
        return 1;
    /* the last rendering's length is a good first guess at this one's */
    size_t guess = root->text != nullptr && (root->flags & PN_F_TEXT_SHARED) == 0 ? strlen(root->text) + 16 : 0;
    PnBuf buf{nullptr, 0, 0};
    pn_p_BufReserve(&buf, guess);
    if (!pn_p_Stream(root, &buf, true, 0)) {
        free(buf.data);
        return 0;
    }
    pn_p_TakeText(root, pn_p_BufFinish(&buf), true);
    return 1;
}

const char *pn_Text(ParseNode *node)
{
    if (node == nullptr)
        return "";
    if (pn_p_IsInterior(node) && (node->flags & PN_F_TEXT_CURRENT) == 0 && !pn_p_RenderInto(node, false, 0))
        return "";
    return node->text != nullptr ? node->text : "";
}
