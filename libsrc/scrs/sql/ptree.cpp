/* ptree: parse-tree nodes, walkers and rendering (interface in ptree.h).
 *
 * Rendering walks the tree once in pre-order with two bounded stacks: the node stack holds every node whose
 * parent is not complete yet (a finished interior node stands for its text), the open-node stack the interior
 * nodes whose children are still being rendered. When the last child of the open node on top is done, its
 * children come off the node stack and its template is expanded with their texts. The render lock serialises
 * renderings process-wide; it is never taken while the parser mutex is held. */
#include "scrs/sql/ptree.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "scrs/sql/itemlist.h"
#include "scrs/sql/pstack.h"
#include "scrs/sql/qtemplate.h"
#include "util/utalloc.h"

static std::mutex pn_render_lock;

/* Test seam: how many more nodes may be allocated; -1 without limit. */
static std::atomic<long> pn_alloc_budget{-1};

void pn_test_limit_nodes(long n)
{
    pn_alloc_budget = n;
}

static bool pn_p_NodeAllowed()
{
    long budget = pn_alloc_budget.load();
    while (budget > 0 && !pn_alloc_budget.compare_exchange_weak(budget, budget - 1)) {
    }
    return budget != 0;
}

ParseNode *pn_LeafNew(uint32_t kind, const char *text)
{
    if (!pn_p_NodeAllowed())
        return nullptr;
    auto *node = static_cast<ParseNode *>(malloc(sizeof(ParseNode)));
    if (node == nullptr)
        return nullptr;
    node->first_child = nullptr;
    node->next_sibling = nullptr;
    node->kind = kind;
    node->child_count = 0;
    node->rendered_count = 0;
    node->text = s_strdup(text != nullptr ? text : "");
    node->tmpl = nullptr;
    return node;
}

static ParseNode *pn_p_NodeNewV(uint32_t kind, const char *tmpl, uint32_t n, va_list ap)
{
    if (n > PN_MAX_CHILDREN)
        return nullptr;
    ParseNode *node = pn_LeafNew(kind, "");
    if (node == nullptr)
        return nullptr;
    node->tmpl = s_strdup(tmpl != nullptr ? tmpl : "");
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
    ParseNode *node = pn_p_NodeNewV(kind, tmpl, n, ap);
    va_end(ap);
    return node;
}

ParseNode *pn_Node1New(uint32_t kind, const char *tmpl, ParseNode *child)
{
    return pn_NodeNew(kind, tmpl, 1, child);
}

void pn_StrFree(ParseNode *node)
{
    if (node == nullptr)
        return;
    free(node->text);
    free(node->tmpl);
    node->text = nullptr;
    node->tmpl = nullptr;
}

void pn_Free(ParseNode **node, PnNodeFn callback)
{
    if (node == nullptr || *node == nullptr)
        return;
    /* Pre-order collection; released in reverse, so each node goes after its children and later siblings. */
    std::vector<ParseNode *> order;
    std::vector<ParseNode *> todo{*node};
    while (!todo.empty()) {
        ParseNode *n = todo.back();
        todo.pop_back();
        order.push_back(n);
        if (n->next_sibling != nullptr)
            todo.push_back(n->next_sibling);
        if (n->first_child != nullptr)
            todo.push_back(n->first_child);
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (callback != nullptr)
            callback(*it);
        free(*it);
    }
    *node = nullptr;
}

/* The walk of pn_Walk with any visitor: visit, then on a nonzero verdict the first child's walk and after it
 * the next sibling's. The explicit stack keeps that order: the sibling waits below the child's subtree.
 * Most walks stay shallow, so the stack starts in a local array and moves to the heap only when it grows. */
template <typename Visit>
static void pn_p_Walk(ParseNode *node, Visit visit)
{
    if (node == nullptr)
        return;
    enum { LOCAL = 64 };
    ParseNode *local[LOCAL];
    std::vector<ParseNode *> heap;
    ParseNode **todo = local;
    size_t top = 0, cap = LOCAL;
    auto push = [&](ParseNode *n) {
        if (top == cap) {
            if (heap.empty())
                heap.assign(local, local + top);
            heap.resize(cap * 2);
            cap *= 2;
            todo = heap.data();
        }
        todo[top++] = n;
    };
    push(node);
    while (top > 0) {
        ParseNode *n = todo[--top];
        if (visit(n) == 0)
            continue;
        if (n->next_sibling != nullptr)
            push(n->next_sibling);
        if (n->first_child != nullptr)
            push(n->first_child);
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

struct RenderWork {
    PtrStack *nodes;   /* nodes whose parent is not complete yet */
    PtrStack *open;    /* interior nodes whose children are being rendered */
    bool failed;       /* a stack ran full: the rest of the walk does nothing */
};

/* Expands the template of the open node p, whose children are the top child_count entries of the node
 * stack, and leaves p there in their place. */
void pn_p_RenderClose(RenderWork *work, ParseNode *p)
{
    char *args[PN_MAX_CHILDREN] = {};
    uint32_t n = p->child_count;   /* at most PN_MAX_CHILDREN: pn_NodeNew refuses more */
    for (uint32_t k = 1; k <= n; k++) {
        auto *child = static_cast<ParseNode *>(pstack_Pop(work->nodes));
        args[n - k] = child != nullptr ? child->text : nullptr;
    }
    pstack_Pop(work->nodes);   /* p itself */
    std::string text;
    db_ExpandQueryTemplate(&text, p->tmpl != nullptr ? p->tmpl : "", args, n);
    free(p->text);
    p->text = s_strdup(text.c_str());
    pstack_Push(p, work->nodes);
    pstack_Pop(work->open);
}

} // namespace

static uint32_t pn_p_RenderVisit(ParseNode *node, uint32_t kind, void *context)
{
    auto *work = static_cast<RenderWork *>(context);
    if (work->failed)
        return 0;
    auto *p = static_cast<ParseNode *>(pstack_Top(work->open));
    bool interior = node->first_child != nullptr && node->child_count > 0;
    if (node->child_count > PN_MAX_CHILDREN || pstack_IsFull(work->nodes) || (interior && pstack_IsFull(work->open))) {
        work->failed = true;
        return 0;
    }
    pstack_Push(node, work->nodes);
    if (interior) {
        pstack_Push(node, work->open);
        node->rendered_count = 0;
    } else if (p != nullptr) {
        p->rendered_count++;
    }
    if (interior)
        return 1;
    while (p != nullptr && p->rendered_count == p->child_count) {
        pn_p_RenderClose(work, p);
        p = static_cast<ParseNode *>(pstack_Top(work->open));
        if (p != nullptr)
            p->rendered_count++;
    }
    return 1;
}

uint32_t pn_Render(ParseNode *root)
{
    if (root == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(pn_render_lock);
    RenderWork work{pstack_New(PN_RENDER_STACK), pstack_New(PN_RENDER_STACK), false};
    if (work.nodes == nullptr || work.open == nullptr) {
        pstack_Free(work.nodes);
        pstack_Free(work.open);
        return 0;
    }
    pn_Walk(root, pn_p_RenderVisit, 0, &work);
    /* A complete rendering leaves exactly the root on the node stack and nothing open. */
    bool complete = !work.failed && pstack_IsEmpty(work.open) && work.nodes->top == 0;
    pstack_Free(work.nodes);
    pstack_Free(work.open);
    return complete ? 1 : 0;
}
