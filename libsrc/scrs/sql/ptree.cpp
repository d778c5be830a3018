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

/* A node with room for extra bytes after it (a leaf's text). */
static ParseNode *pn_p_Alloc(uint32_t kind, size_t extra)
{
    if (!pn_p_NodeAllowed())
        return nullptr;
    auto *node = static_cast<ParseNode *>(malloc(sizeof(ParseNode) + extra));
    if (node == nullptr)
        return nullptr;
    node->first_child = nullptr;
    node->next_sibling = nullptr;
    node->kind = kind;
    node->child_count = 0;
    node->rendered_count = 0;
    node->flags = PN_F_TEXT_SHARED;
    node->text = pn_empty_text;
    node->tmpl = nullptr;
    return node;
}

ParseNode *pn_LeafNew(uint32_t kind, const char *text)
{
    size_t n = text != nullptr ? strlen(text) : 0;
    ParseNode *node = pn_p_Alloc(kind, n + 1);
    if (node == nullptr)
        return nullptr;
    node->text = reinterpret_cast<char *>(node + 1);
    if (n > 0)
        memcpy(node->text, text, n);
    node->text[n] = 0;
    return node;
}

static ParseNode *pn_p_NodeNewV(uint32_t kind, const char *tmpl, bool literal, uint32_t n, va_list ap)
{
    if (n > PN_MAX_CHILDREN)
        return nullptr;
    ParseNode *node = pn_p_Alloc(kind, 0);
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
        ParseNode *child = va_arg(ap, ParseNode *);
        *link = child;
        if (child != nullptr)
            link = &child->next_sibling;
    }
    return node;
}

ParseNode *pn_NodeNew(uint32_t kind, const char *tmpl, uint32_t n, ...)
{
    va_list ap;
    va_start(ap, n);
    ParseNode *node = pn_p_NodeNewV(kind, tmpl, false, n, ap);
    va_end(ap);
    return node;
}

ParseNode *pn_NodeNewLiteral(uint32_t kind, const char *tmpl, uint32_t n, ...)
{
    va_list ap;
    va_start(ap, n);
    ParseNode *node = pn_p_NodeNewV(kind, tmpl, true, n, ap);
    va_end(ap);
    return node;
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
    /* Depth first: a node's children, then its later siblings, then the node itself. */
    struct Entry {
        ParseNode *node;
        uint32_t stage;   /* 0: children next, 1: later siblings next, 2: the node itself */
    };
    PnStack<Entry, 64> todo;
    todo.push({*node, 0});
    while (!todo.empty()) {
        Entry &e = todo.back();
        ParseNode *n = e.node;
        if (e.stage == 0) {
            e.stage = 1;
            if (n->first_child != nullptr)
                todo.push({n->first_child, 0});
        } else if (e.stage == 1) {
            e.stage = 2;
            if (n->next_sibling != nullptr)
                todo.push({n->next_sibling, 0});
        } else {
            todo.pop();
            if (callback != nullptr)
                callback(n);
            free(n);
        }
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

void pn_Walk(ParseNode *node, PnVisitor visitor, uint32_t kind, void *context)
{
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
    memcpy(b->data + b->len, text, n);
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

/* Whether the node's chain of children is as long as its child count says (at most PN_MAX_CHILDREN). */
bool pn_p_ChildrenSound(const ParseNode *node)
{
    if (node->child_count > PN_MAX_CHILDREN)
        return false;
    uint32_t n = 0;
    for (const ParseNode *c = node->first_child; c != nullptr && n <= PN_MAX_CHILDREN; c = c->next_sibling)
        n++;
    return n == node->child_count;
}

/* Whether every escape of the template is a child placeholder 0xFF 0x01 n with n not 0. */
bool pn_p_PlaceholdersOnly(const char *tmpl)
{
    for (const char *p = strchr(tmpl, '\xFF'); p != nullptr; p = strchr(p + 3, '\xFF'))
        if (p[1] != '\x01' || p[2] == 0)
            return false;
    return true;
}

ParseNode *pn_p_Child(ParseNode *node, unsigned n)
{
    ParseNode *c = node->first_child;
    for (unsigned i = 1; i < n; i++)
        c = c->next_sibling;
    return c;
}

struct PnFrame {
    ParseNode *node;
    const char *p;   /* next byte of the node's template */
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
    uint32_t i = 0;
    for (ParseNode *c = node->first_child; c != nullptr; c = c->next_sibling, i++) {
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

/* Enters the interior node: checks its shape, drops its old rendering when asked, and either stacks it or,
 * for a general template, expands it at once. */
bool pn_p_Enter(ParseNode *node, bool is_top, PnStack<PnFrame, 64> *frames, PnBuf *out, bool drop_texts,
                int nesting)
{
    if (!pn_p_ChildrenSound(node) || frames->top >= PN_RENDER_STACK)
        return false;
    if (drop_texts && !is_top && (node->flags & PN_F_TEXT_CURRENT) != 0) {
        pn_p_DropText(node);
        node->text = pn_empty_text;
    }
    const char *tmpl = node->tmpl != nullptr ? node->tmpl : "";
    if (!pn_p_PlaceholdersOnly(tmpl))
        return pn_p_ExpandGeneral(node, out, drop_texts, nesting);
    frames->push({node, tmpl});
    return true;
}

/* Appends the rendering of the interior node top to out. drop_texts: also drop the renderings that the
 * nodes below keep (a rendering of the whole tree). */
bool pn_p_Stream(ParseNode *top, PnBuf *out, bool drop_texts, int nesting)
{
    PnStack<PnFrame, 64> frames;
    if (!pn_p_Enter(top, true, &frames, out, drop_texts, nesting))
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
        unsigned n = static_cast<unsigned char>(f.p[2]);
        f.p += 3;
        ParseNode *node = f.node;
        if (n > node->child_count) {
            pn_p_BufAppend(out, "NULL", 4);
            continue;
        }
        ParseNode *child = pn_p_Child(node, n);
        if (!pn_p_IsInterior(child)) {
            if (child->text != nullptr)
                pn_p_BufAppend(out, child->text, strlen(child->text));
        } else if (!pn_p_Enter(child, false, &frames, out, drop_texts, nesting)) {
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
