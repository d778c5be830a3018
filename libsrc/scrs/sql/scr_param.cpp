/* scr_param: parameter-description probes (see scr_param.h).
 *
 * Pairing: a marker takes the type of the expression it meets in a predicate (the other side of a
 * comparison, the unmarked value of BETWEEN, LIKE, IN or a quantified comparison), of the column it is
 * assigned to in an UPDATE, or of the column it is inserted into. A marker without partner (? IS NULL) gets
 * the driver's default expression. Predicates inside subqueries are not entered. */
#include "scrs/sql/scr_param.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "scrs/sql/nodekind.h"
#include "scrs/sql/scr.h"
#include "util/utalloc.h"

namespace {

using NodeList = ItemList;

// The parameter is this function's own copy, so scr_p_FindKind can work through its address
// without moving the caller's pointer. Callers take a null result as "no such node".
ParseNode *scr_p_Find(ParseNode *node, uint32_t kind)
{
    return scr_p_FindKind(kind, &node);
}

/* The first node of kind among node and its descendants (not its siblings). */
ParseNode *scr_p_FindWithin(ParseNode *node, uint32_t kind)
{
    ParseNode *found = nullptr;
    pn_WalkChildren(node, pn_p_FindKind, kind, &found);
    return found;
}

const char *scr_p_Text(ParseNode *node)
{
    return pn_Text(node);
}

// Children count from 1: index 1 is the first child, index 3 the third. The result is null when
// node is null or has fewer children, so a caller can fetch several children first and check them
// together.
ParseNode *scr_p_Child(ParseNode *node, uint32_t index)
{
    ParseNode *c = node != nullptr ? node->first_child : nullptr;
    for (uint32_t i = 1; c != nullptr && i < index; i++)
        c = c->next_sibling;
    return c;
}

// The list's elements are node pointers and list_Item gives the address of an element, hence the
// extra dereference. i has to be below the list's count.
ParseNode *scr_p_NodeAt(const NodeList *list, uint32_t i)
{
    return *static_cast<ParseNode **>(list_Item(list, i));
}

/* Whether a parameter marker is among the node's descendants. */
bool scr_p_HasMarker(ParseNode *node)
{
    // The search starts at the first child, so a node that is itself the marker does not count. A
    // null node has no marker; scr_p_ProbeAssignments relies on this for an assignment without a
    // second child.
    if (node == nullptr)
        return false;
    ParseNode *found = nullptr;
    pn_Walk(node->first_child, pn_p_FindKind, NK_PARAM, &found);
    return found != nullptr;
}

// The list stores the pointer, and the node still belongs to the parse tree. A null node is a
// valid operand: it stands for a marker without partner, and scr_p_ProbeSelectBuild writes the
// default expression for it.
uint32_t scr_p_AddOperand(NodeList *operands, ParseNode *node)
{
    return list_Append(operands, &node) ? SCR_OK : SCR_ERR_MEMORY;
}

// Once appended, the copy belongs to the list and is freed with it through scr_p_StrItemFree. If
// the append fails no list owns it, so it is freed here.
uint32_t scr_p_AddTableText(ItemList *tables, const char *text)
{
    char *copy = s_strdup(text);
    if (!list_Append(tables, &copy)) {
        free(copy);
        return SCR_ERR_MEMORY;
    }
    return SCR_OK;
}

/* Table texts of the first FROM list at or below node: every table reference below it, in order. No FROM
 * list: no texts. 15 when the list holds no table reference. */
uint32_t scr_p_ProbeTables(ParseNode *node, ItemList *tables)
{
    ParseNode *from = scr_p_Find(node, NK_TABLE_LIST);
    if (from == nullptr)
        return SCR_OK;
    NodeList *refs = list_New(sizeof(ParseNode *));
    if (refs == nullptr)
        return SCR_ERR_MEMORY;
    scr_p_CollectKind(NK_TABLE_REF, from, refs);
    uint32_t rc = refs->count == 0 ? SCR_ERR_GENERAL : SCR_OK;
    // A failure in the loop leaves the texts added so far in tables, where the caller's ProbeLists
    // releases them.
    for (uint32_t i = 0; rc == SCR_OK && i < refs->count; i++)
        rc = scr_p_AddTableText(tables, scr_p_Text(scr_p_NodeAt(refs, i)));
    list_Free(&refs, nullptr);
    return rc;
}

/* Adds partner once for each of the nodes that has a marker. */
uint32_t scr_p_AddForMarked(NodeList *operands, ParseNode *partner, ParseNode *const *nodes, int n)
{
    for (int i = 0; i < n; i++)
        if (scr_p_HasMarker(nodes[i]))
            if (uint32_t rc = scr_p_AddOperand(operands, partner); rc != SCR_OK)
                return rc;
    return SCR_OK;
}

// Compares the first and third children. "a = ?" adds a, "? = b" adds b, and "? = ?" adds nothing
// because neither side has a type to give; markers_covered then stays below the number of markers.
uint32_t scr_p_ProbeComparison(ParseNode *cmp, NodeList *operands)
{
    ParseNode *left = scr_p_Child(cmp, 1), *right = scr_p_Child(cmp, 3);
    if (left == nullptr || right == nullptr)
        return SCR_ERR_GENERAL;
    // Markers inside a subquery on the right belong to the subquery's own predicates, which are
    // not entered, so such a side counts as unmarked. "? = (SELECT ...)" therefore adds the
    // subquery itself as the operand.
    bool right_plain_marker = scr_p_HasMarker(right) && right->kind != NK_SUBQUERY;
    if (scr_p_HasMarker(left))
        return right_plain_marker ? SCR_OK : scr_p_AddOperand(operands, right);
    return right_plain_marker ? scr_p_AddOperand(operands, left) : SCR_OK;
}

// The partner is the first of value, lower and upper bound that has no marker, and it is added
// once for each of the three that has one. "c BETWEEN ? AND ?" adds c twice; "? BETWEEN 1 AND ?"
// adds 1 twice. With a marker in all three there is no partner and nothing is added.
uint32_t scr_p_ProbeBetween(ParseNode *between, NodeList *operands)
{
    ParseNode *nodes[3] = {scr_p_Child(between, 1), scr_p_Child(between, 2), scr_p_Child(between, 3)};
    if (nodes[0] == nullptr || nodes[1] == nullptr || nodes[2] == nullptr)
        return SCR_ERR_GENERAL;
    ParseNode *partner = nullptr;
    for (ParseNode *n : nodes)
        if (partner == nullptr && !scr_p_HasMarker(n))
            partner = n;
    return partner == nullptr ? SCR_OK : scr_p_AddForMarked(operands, partner, nodes, 3);
}

/* LIKE (value, pattern) and the quantified comparison (value, subquery): the partner is the first side
 * without a marker; it is added once for each side that has one. */
uint32_t scr_p_ProbePair(ParseNode *value, ParseNode *other, NodeList *operands)
{
    if (value == nullptr || other == nullptr)
        return SCR_ERR_GENERAL;
    // "c LIKE ?" adds c and "? LIKE 'x'" adds the pattern. When neither side is marked the value
    // becomes the partner, but scr_p_AddForMarked then finds no node to add it for.
    ParseNode *partner = !scr_p_HasMarker(value) ? value : !scr_p_HasMarker(other) ? other : nullptr;
    ParseNode *nodes[2] = {value, other};
    return partner == nullptr ? SCR_OK : scr_p_AddForMarked(operands, partner, nodes, 2);
}

// The direction depends on where the marker is. "c IN (?, 5, ?)" adds c twice, once per marked
// value; "? IN (1, 2)" adds the first value, 1, once.
uint32_t scr_p_ProbeIn(ParseNode *in, NodeList *operands)
{
    ParseNode *value = scr_p_Child(in, 1), *other = scr_p_Child(in, 2);
    if (value == nullptr || other == nullptr)
        return SCR_ERR_GENERAL;
    bool value_marked = scr_p_HasMarker(value);
    if (!value_marked && !scr_p_HasMarker(other))
        return SCR_OK;
    // A subquery has no value list to collect from. It becomes the operand of a marked left side;
    // markers inside it are left alone, as in comparisons.
    if (other->kind == NK_SUBQUERY)
        return value_marked ? scr_p_AddOperand(operands, other) : SCR_OK;
    NodeList *values = list_New(sizeof(ParseNode *));
    if (values == nullptr)
        return SCR_ERR_MEMORY;
    scr_p_CollectKind(NK_IN_VALUE, other, values);
    uint32_t rc = values->count == 0 ? SCR_ERR_GENERAL : SCR_OK;
    if (rc == SCR_OK && value_marked) {
        // Just the first value is tried as the partner of a marked left side. If it has a marker
        // too, the result is 15, even when a later value is unmarked.
        ParseNode *first = scr_p_NodeAt(values, 0);
        rc = scr_p_HasMarker(first) ? SCR_ERR_GENERAL : scr_p_AddOperand(operands, first);
    } else if (rc == SCR_OK) {
        for (uint32_t i = 0; rc == SCR_OK && i < values->count; i++)
            if (scr_p_HasMarker(scr_p_NodeAt(values, i)))
                rc = scr_p_AddOperand(operands, value);
    }
    list_Free(&values, nullptr);
    return rc;
}

// The predicate node is a wrapper whose first child tells the form. The child numbers passed on
// depend on that form: the quantified comparison has its subquery as fourth child, LIKE its
// pattern as second.
uint32_t scr_p_ProbePredicate(ParseNode *predicate, NodeList *operands)
{
    ParseNode *p = predicate->first_child;
    if (p == nullptr)
        return SCR_ERR_GENERAL;
    switch (p->kind) {
    case NK_COMPARISON:
        return scr_p_ProbeComparison(p, operands);
    case NK_BETWEEN:
        return scr_p_ProbeBetween(p, operands);
    case NK_LIKE:
        return scr_p_ProbePair(scr_p_Child(p, 1), scr_p_Child(p, 2), operands);
    case NK_NULL_TEST: {
        ParseNode *value = scr_p_Child(p, 1);
        if (value == nullptr)
            return SCR_ERR_GENERAL;
        // The null operand keeps the marker's place in the order of operands, so that the columns
        // described after it still match their markers.
        return scr_p_HasMarker(value) ? scr_p_AddOperand(operands, nullptr) : SCR_OK;
    }
    case NK_IN:
        return scr_p_ProbeIn(p, operands);
    case NK_QUANTIFIED_COMPARISON:
        return scr_p_ProbePair(scr_p_Child(p, 1), scr_p_Child(p, 4), operands);
    default: /* EXISTS, outer comparisons */
        return SCR_OK;
    }
}

/* The predicates below the condition of a WHERE or HAVING node, outside subqueries, in order. */
uint32_t scr_p_ProbeCondition(ParseNode *clause, NodeList *operands)
{
    ParseNode *cond = scr_p_Find(clause, NK_CONDITION);
    if (cond == nullptr)
        return SCR_ERR_GENERAL;
    NodeList *predicates = list_New(sizeof(ParseNode *));
    if (predicates == nullptr)
        return SCR_ERR_MEMORY;
    // The predicates have to be taken in statement order, because the k-th described column stands
    // for the k-th marker. The subquery exception keeps predicates of an inner SELECT, whose
    // columns may come from other tables, out of this block's probe.
    pn_WalkExcept(cond, pn_p_CollectKindExcept, NK_PREDICATE, NK_SUBQUERY, predicates);
    uint32_t rc = SCR_OK;
    // The first predicate that fails ends the scan; operands added before it stay in the list.
    for (uint32_t i = 0; rc == SCR_OK && i < predicates->count; i++)
        rc = scr_p_ProbePredicate(scr_p_NodeAt(predicates, i), operands);
    list_Free(&predicates, nullptr);
    return rc;
}

// Each query block of a UNION gets its own probe from scr_p_ProbeQueries. Without the exception, a
// first block that has no WHERE would be given the WHERE of a later block, whose columns are not
// in its FROM list.
ParseNode *scr_p_FindOutsideUnion(ParseNode *node, uint32_t kind)
{
    ParseNode *found = nullptr;
    pn_WalkExcept(node, pn_p_FindKindExcept, kind, NK_UNION_OPT, &found);
    return found;
}

uint32_t scr_p_ProbeWhere(ParseNode *node, NodeList *operands)
{
    ParseNode *where = scr_p_FindOutsideUnion(node, NK_WHERE);
    return where == nullptr ? SCR_OK : scr_p_ProbeCondition(where, operands);
}

uint32_t scr_p_ProbeHaving(ParseNode *node, NodeList *operands)
{
    ParseNode *having = scr_p_FindOutsideUnion(node, NK_HAVING);
    // A HAVING node without a template is taken as an absent clause. Passing it on would make
    // scr_p_ProbeCondition look for a condition and return 15 if it found none.
    return having == nullptr || having->tmpl == nullptr ? SCR_OK : scr_p_ProbeCondition(having, operands);
}

// For "SET a = ?, b = 1, c = ?" the operands are a and c: the first child of an assignment is the
// target, the second the assigned value, and unmarked values are passed over.
uint32_t scr_p_ProbeAssignments(ParseNode *node, NodeList *operands)
{
    ParseNode *list = scr_p_Find(node, NK_ASSIGNMENT_LIST);
    if (list == nullptr)
        return SCR_ERR_GENERAL;
    NodeList *assignments = list_New(sizeof(ParseNode *));
    if (assignments == nullptr)
        return SCR_ERR_MEMORY;
    scr_p_CollectKind(NK_ASSIGNMENT, list, assignments);
    uint32_t rc = SCR_OK;
    for (uint32_t i = 0; rc == SCR_OK && i < assignments->count; i++) {
        ParseNode *a = scr_p_NodeAt(assignments, i);
        if (scr_p_HasMarker(scr_p_Child(a, 2)))
            rc = scr_p_AddOperand(operands, scr_p_Child(a, 1));
    }
    list_Free(&assignments, nullptr);
    return rc;
}

/* The scratch lists of one probe. */
struct ProbeLists {
    ItemList *tables = nullptr;
    NodeList *operands = nullptr;

    // Make can fail with one list made and the other not. The caller then just returns, and the
    // destructor releases what exists.
    bool Make()
    {
        tables = list_New(sizeof(char *));
        operands = list_New(sizeof(ParseNode *));
        return tables != nullptr && operands != nullptr;
    }
    ~ProbeLists()
    {
        // The lists differ in ownership: tables owns its strings, while operands points at nodes
        // of the parse tree and frees none of them.
        list_Free(&tables, scr_p_StrItemFree);
        list_Free(&operands, nullptr);
    }
};

uint32_t scr_p_ProbeIfOperands(SCR_PARAMDESC_ANALYSIS *analysis, ProbeLists *lists)
{
    // A probe without operands would have an empty select list, so none is written. A statement
    // without markers thus ends with no probes and success.
    return lists->operands->count == 0 ? SCR_OK : scr_p_ProbeSelectBuild(analysis, lists->tables, lists->operands);
}

/* SELECT: one probe per query block, starting at query and following its UNIONs. */
uint32_t scr_p_ProbeQueries(SCR_PARAMDESC_ANALYSIS *analysis, ParseNode *query)
{
    if (query == nullptr)
        return SCR_ERR_GENERAL;
    // A UNION gives one probe per block: "SELECT a FROM t WHERE b = ? UNION SELECT c FROM u WHERE
    // d = ?" gives "SELECT b FROM t WHERE 1=0 " and then "SELECT d FROM u WHERE 1=0 ". A block
    // without a third child ends the loop with success.
    while (query != nullptr && query->kind == NK_QUERY_SPEC) {
        ParseNode *table_expr = scr_p_Child(query, 3);
        if (table_expr == nullptr)
            break;
        // Declared inside the loop so that each block starts with empty lists; operands of one
        // block must not be selected from the tables of another.
        ProbeLists lists;
        if (!lists.Make())
            return SCR_ERR_MEMORY;
        if (uint32_t rc = scr_p_ProbeTables(table_expr, lists.tables); rc != SCR_OK)
            return rc;
        /* a failed scan keeps the operands it found */
        if (scr_p_ProbeWhere(table_expr, lists.operands) == SCR_OK)
            scr_p_ProbeHaving(table_expr, lists.operands);
        // WHERE operands stand before HAVING operands here, as their markers do in the statement.
        // The results of the two scans are not passed on, so an incomplete scan shows in
        // markers_covered and not in the return value.
        if (uint32_t rc = scr_p_ProbeIfOperands(analysis, &lists); rc != SCR_OK)
            return rc;
        ParseNode *next_union = scr_p_Find(query, NK_UNION_OPT);
        // Without a further UNION, or when the UNION has no query block below it, query becomes
        // null and the loop ends.
        query = next_union != nullptr ? scr_p_Find(next_union, NK_QUERY_SPEC) : nullptr;
    }
    return SCR_OK;
}

/* Adds column i (1-based) of an INSERT's column list. */
uint32_t scr_p_AddColumn(NodeList *columns, uint32_t i, NodeList *operands)
{
    // More marked values than listed columns leads here with i above the count: the third value of
    // an INSERT with two columns gives 15.
    if (i == 0 || i > columns->count)
        return SCR_ERR_GENERAL;
    return scr_p_AddOperand(operands, scr_p_NodeAt(columns, i - 1));
}

// Without a column list the names are unknown, so one star probe describes the whole table and the
// value map tells which of its columns matter. With a column list the marked values pick their
// columns by position: "INSERT INTO t (a, b) VALUES (1, ?)" takes column 2 and gives "SELECT b
// FROM t WHERE 1=0 ".
uint32_t scr_p_ProbeInsertValues(SCR_PARAMDESC_ANALYSIS *analysis, ParseNode *values_list, bool with_columns,
                                 NodeList *columns, ProbeLists *lists)
{
    NodeList *values = list_New(sizeof(ParseNode *));
    if (values == nullptr)
        return SCR_ERR_MEMORY;
    scr_p_CollectKind(NK_IN_VALUE, values_list, values);
    uint32_t rc = SCR_OK;
    if (!with_columns) {
        free(analysis->value_map);
        // One byte more than there are values, for the terminator that strlen in
        // scr_p_ProbeStarBuild needs. "VALUES (?, 5, ?)" gives the map "?X?".
        analysis->value_map = static_cast<char *>(s_alloc(values->count + 1, 1));
        for (uint32_t i = 0; i < values->count; i++)
            analysis->value_map[i] = scr_p_HasMarker(scr_p_NodeAt(values, i)) ? '?' : 'X';
        // The map has to be filled before this call, which adds its length to markers_covered.
        // Table 0 is the INSERT's target, added by scr_p_ProbeInsert.
        rc = scr_p_ProbeStarBuild(analysis, *static_cast<char **>(list_Item(lists->tables, 0)));
    } else {
        for (uint32_t i = 0; rc == SCR_OK && i < values->count; i++)
            if (scr_p_HasMarker(scr_p_NodeAt(values, i)))
                rc = scr_p_AddColumn(columns, i + 1, lists->operands);
        if (rc == SCR_OK)
            rc = scr_p_ProbeIfOperands(analysis, lists);
    }
    list_Free(&values, nullptr);
    return rc;
}

// Markers in the select list take the types of the target columns; markers in the query's
// conditions are handled as in a SELECT. "INSERT INTO t (a) SELECT ? FROM u WHERE b = ?" gives
// "SELECT a FROM t WHERE 1=0 " and "SELECT b FROM u WHERE 1=0 ".
uint32_t scr_p_ProbeInsertQuery(SCR_PARAMDESC_ANALYSIS *analysis, ParseNode *query, NodeList *columns,
                                ProbeLists *lists)
{
    ParseNode *select_list = scr_p_Child(query, 2);
    if (select_list == nullptr || scr_p_Child(query, 3) == nullptr)
        return SCR_ERR_GENERAL;
    NodeList *exprs = list_New(sizeof(ParseNode *));
    if (exprs == nullptr)
        return SCR_ERR_MEMORY;
    scr_p_CollectKind(NK_EXPR, select_list, exprs);
    uint32_t rc = SCR_OK;
    for (uint32_t i = 0; rc == SCR_OK && i < exprs->count; i++)
        if (scr_p_HasMarker(scr_p_NodeAt(exprs, i)))
            rc = scr_p_AddColumn(columns, i + 1, lists->operands);
    list_Free(&exprs, nullptr);
    if (rc == SCR_OK)
        rc = scr_p_ProbeIfOperands(analysis, lists);
    // This call comes second because the select-list markers stand before those of the WHERE
    // clause, and the probes are numbered in the order written.
    return rc == SCR_OK ? scr_p_ProbeQueries(analysis, query) : rc;
}

uint32_t scr_p_ProbeInsert(SCR_PARAMDESC_ANALYSIS *analysis, ParseNode *insert)
{
    ParseNode *table = scr_p_Child(insert, 1), *cols = scr_p_Child(insert, 2), *source = scr_p_Child(insert, 3);
    if (table == nullptr || cols == nullptr || source == nullptr)
        return SCR_ERR_GENERAL;
    ProbeLists lists;
    // columns is not part of ProbeLists, so it is freed by hand at the end; that is why the steps
    // below go through rc and do not return early.
    NodeList *columns = list_New(sizeof(ParseNode *));
    uint32_t rc = lists.Make() && columns != nullptr ? SCR_OK : SCR_ERR_MEMORY;
    if (rc == SCR_OK)
        rc = scr_p_AddTableText(lists.tables, scr_p_Text(table));
    if (rc == SCR_OK) {
        scr_p_CollectKind(NK_COLUMN_REF, cols, columns);
        ParseNode *inner = source->first_child;
        // The template of the column node tells whether a column list was written, and the
        // source's first child whether the rows come from VALUES or from a query. Another source
        // gives 15.
        if (inner != nullptr && inner->kind == NK_VALUE_LIST)
            rc = scr_p_ProbeInsertValues(analysis, inner, cols->tmpl != nullptr, columns, &lists);
        else if (inner != nullptr && inner->kind == NK_QUERY_SPEC)
            rc = scr_p_ProbeInsertQuery(analysis, inner, columns, &lists);
        else
            rc = SCR_ERR_GENERAL;
    }
    list_Free(&columns, nullptr);
    return rc;
}

// "DELETE FROM t WHERE a = ?" gives "SELECT a FROM t WHERE 1=0 ". The second child must exist even
// when the statement has no WHERE clause; in that case there are no operands and no probe.
uint32_t scr_p_ProbeDelete(SCR_PARAMDESC_ANALYSIS *analysis, ParseNode *del)
{
    ProbeLists lists;
    if (!lists.Make())
        return SCR_ERR_MEMORY;
    ParseNode *table = scr_p_Child(del, 1), *where_opt = scr_p_Child(del, 2);
    if (table == nullptr || where_opt == nullptr)
        return SCR_ERR_GENERAL;
    uint32_t rc = scr_p_AddTableText(lists.tables, scr_p_Text(table));
    if (rc == SCR_OK)
        rc = scr_p_ProbeWhere(where_opt, lists.operands);
    return rc == SCR_OK ? scr_p_ProbeIfOperands(analysis, &lists) : rc;
}

uint32_t scr_p_ProbePositionedUpdate(SCR_PARAMDESC_ANALYSIS *analysis, ParseNode *upd)
{
    ProbeLists lists;
    if (!lists.Make())
        return SCR_ERR_MEMORY;
    ParseNode *table = scr_p_Child(upd, 1), *second = scr_p_Child(upd, 2);
    if (table == nullptr || second == nullptr)
        return SCR_ERR_GENERAL;
    uint32_t rc = scr_p_AddTableText(lists.tables, scr_p_Text(table));
    // If the second child is not an assignment list, no operand is added and the result is success
    // without a probe.
    if (rc == SCR_OK && second->kind == NK_ASSIGNMENT_LIST)
        rc = scr_p_ProbeAssignments(second, lists.operands);
    return rc == SCR_OK ? scr_p_ProbeIfOperands(analysis, &lists) : rc;
}

// The FROM list may stand before or after the assignments, which moves the WHERE child to place 3
// or 4; where_at remembers it. In both layouts the assignments are scanned before the WHERE
// clause, in the order of their markers.
uint32_t scr_p_ProbeSearchedUpdate(SCR_PARAMDESC_ANALYSIS *analysis, ParseNode *upd)
{
    ProbeLists lists;
    if (!lists.Make())
        return SCR_ERR_MEMORY;
    ParseNode *table = scr_p_Child(upd, 1), *second = scr_p_Child(upd, 2), *third = scr_p_Child(upd, 3);
    if (table == nullptr || second == nullptr || third == nullptr)
        return SCR_ERR_GENERAL;
    // The target table goes in first, because scr_p_ProbeSelectBuild takes table 0 as the prefix
    // for unqualified columns of an UPDATE.
    uint32_t rc = scr_p_AddTableText(lists.tables, scr_p_Text(table));
    ParseNode *where_at = nullptr;
    if (rc == SCR_OK && second->kind == NK_TABLE_LIST) {
        rc = scr_p_ProbeTables(second, lists.tables);
        if (rc == SCR_OK)
            rc = scr_p_ProbeAssignments(third, lists.operands);
        where_at = scr_p_Child(upd, 4);
    } else if (rc == SCR_OK && second->kind == NK_ASSIGNMENT_LIST) {
        rc = scr_p_ProbeAssignments(second, lists.operands);
        where_at = third;
        // Here the third child is a FROM list and not the WHERE child, so the WHERE child is the
        // fourth.
        if (rc == SCR_OK && third->kind == NK_TABLE_LIST) {
            rc = scr_p_ProbeTables(third, lists.tables);
            where_at = scr_p_Child(upd, 4);
        }
    } else if (rc == SCR_OK) {
        rc = SCR_ERR_GENERAL;
    }
    if (rc == SCR_OK && where_at == nullptr)
        rc = SCR_ERR_GENERAL;
    if (rc == SCR_OK)
        rc = scr_p_ProbeWhere(where_at, lists.operands);
    return rc == SCR_OK ? scr_p_ProbeIfOperands(analysis, &lists) : rc;
}

/* Adds a copy of text as the next probe. */
uint32_t scr_p_ProbeAdd(SCR_PARAMDESC_ANALYSIS *analysis, const std::string &text)
{
    char **probes;
    if (analysis->probes == nullptr) {
        probes = static_cast<char **>(s_alloc(1, sizeof(char *)));
    } else {
        probes = static_cast<char **>(
            realloc(analysis->probes, sizeof(char *) * (static_cast<size_t>(analysis->probe_count) + 1)));
        // A failed realloc leaves the old array valid, and analysis->probes still points at it.
        // The earlier probes stay usable and SCR_ParamDescFree can release them.
        if (probes == nullptr)
            return SCR_ERR_MEMORY;
    }
    analysis->probes = probes;
    probes[analysis->probe_count++] = s_strdup(text.c_str());
    return SCR_OK;
}

/* The select-list expression written for operand m (one of n operands). */
void scr_p_ProbeOperand(std::string *out, ParseNode *m, const char *prefix, uint32_t n)
{
    // An UPDATE can read from several tables, so a column name without a table part might be
    // ambiguous in the probe; it gets the target table in front. For "UPDATE t SET a = ?" the
    // expression is "t.a". Operands without a column name, and statements other than UPDATE, get
    // no prefix.
    const char *table_prefix = nullptr;
    if (prefix != nullptr && scr_p_FindWithin(m, NK_COLUMN_NAME) != nullptr &&
        scr_p_FindWithin(m, NK_TABLE_PART) == nullptr)
        table_prefix = prefix;
    ParseNode *fn = nullptr;
    pn_Walk(m->first_child, pn_p_FindKind, NK_SET_FUNCTION, &fn);
    // A select list that mixes an aggregate with plain columns needs a GROUP BY, which the probe
    // lacks. With two or more operands the aggregate is therefore replaced: "WHERE a = ? HAVING
    // SUM(x) > ?" writes "a, (x)". A single operand keeps its aggregate, as in "SELECT SUM(x) FROM
    // t WHERE 1=0 ".
    if (fn != nullptr && n >= 2) {
        // A set function without children is treated as COUNT. The literal 1 written for it gives
        // a numeric column without naming a table column.
        const char *name = fn->first_child != nullptr ? scr_p_Text(fn->first_child) : "COUNT";
        if (strcasecmp(name, "COUNT") == 0) {
            out->append("1");
            return;
        }
        if (strcasecmp(name, "SUM") == 0 || strcasecmp(name, "AVG") == 0 || strcasecmp(name, "MAX") == 0 ||
            strcasecmp(name, "MIN") == 0) {
            out->append("(");
            if (table_prefix != nullptr)
                out->append(table_prefix).append(".");
            out->append(scr_p_Text(scr_p_Child(fn, 2))).append(")");
            return;
        }
    }
    if (table_prefix != nullptr)
        out->append(table_prefix).append(".");
    out->append(scr_p_Text(m));
}

} // namespace

void scr_p_StrItemFree(void *item)
{
    // item is the address of the list's element, not the string itself.
    auto **text = static_cast<char **>(item);
    free(*text);
    *text = nullptr;
}

// Has to run before the first SCR_ParamDescAnalyse or SCR_ParamDescFree, since both free the
// pointers they find in the record. It frees nothing itself. The text behind default_expr must
// outlive the analyses that use it.
void SCR_ParamDescInit(SCR_PARAMDESC_ANALYSIS *analysis, const char *default_expr)
{
    memset(analysis, 0, sizeof(*analysis));
    analysis->kind = -1;
    analysis->default_expr = default_expr;
}

// default_expr is kept, so the record can be analysed again without another SCR_ParamDescInit. The
// pointers and counts are reset, so a second call finds nothing to free twice.
void SCR_ParamDescFree(SCR_PARAMDESC_ANALYSIS *analysis)
{
    for (int32_t i = 0; i < analysis->probe_count; i++)
        free(analysis->probes[i]);
    free(analysis->probes);
    analysis->probes = nullptr;
    analysis->probe_count = 0;
    free(analysis->value_map);
    free(analysis->sql);
    free(analysis->errpos);
    free(analysis->errmsg);
    analysis->value_map = analysis->sql = analysis->errpos = analysis->errmsg = nullptr;
    pn_Free(&analysis->root, pn_StrFree);
    analysis->kind = -1;
    analysis->flags = 0;
    analysis->markers_covered = 0;
}

uint32_t SCR_ParamDescAnalyse(SCR_PARAMDESC_ANALYSIS *analysis, const char *statement)
{
    // Drops the results of an earlier analysis first, as the probe count and markers_covered are
    // added to while the probes are built.
    SCR_ParamDescFree(analysis);
    uint32_t rc = scr_p_Parse(statement, &analysis->sql, &analysis->errpos, &analysis->errmsg, &analysis->root,
                              &analysis->kind);
    if (rc != SCR_OK)
        return rc;
    ParseNode *root = analysis->root;
    // The results of the builders are dropped on purpose of the interface: a statement that parses
    // returns 0 even if a marker found no partner. The caller has to compare markers_covered with
    // its own marker count.
    switch (analysis->kind) {
    case NK_SELECT_STATEMENT:
        scr_p_ProbeQueries(analysis, scr_p_Find(root, NK_QUERY_SPEC));
        break;
    case NK_INSERT:
        scr_p_ProbeInsert(analysis, root);
        break;
    case NK_SEARCHED_DELETE:
        scr_p_ProbeDelete(analysis, root);
        break;
    case NK_POSITIONED_UPDATE:
        scr_p_ProbePositionedUpdate(analysis, root);
        break;
    case NK_SEARCHED_UPDATE:
        scr_p_ProbeSearchedUpdate(analysis, root);
        break;
    default: /* positioned DELETE, other statements, call escapes */
        break;
    }
    return SCR_OK;
}

// Operands a and null with table t and no default expression give "SELECT a, NULL FROM t WHERE 1=0
// " and add 2 to markers_covered. The order of operands becomes the order of the described
// columns.
uint32_t scr_p_ProbeSelectBuild(SCR_PARAMDESC_ANALYSIS *analysis, ItemList *tables, ItemList *operands)
{
    const char *prefix = nullptr;
    if ((analysis->kind == NK_POSITIONED_UPDATE || analysis->kind == NK_SEARCHED_UPDATE) && tables->count > 0)
        prefix = *static_cast<char **>(list_Item(tables, 0));
    std::string text = "SELECT ";
    int32_t counted = 0;
    for (uint32_t i = 0; i < operands->count; i++) {
        if (i > 0)
            text.append(", ");
        ParseNode *m = scr_p_NodeAt(operands, i);
        if (m == nullptr) {
            text.append(analysis->default_expr != nullptr ? analysis->default_expr : "NULL");
            // A subquery operand writes no expression and is not counted, so markers_covered falls
            // short and tells the caller that the probes do not describe its marker.
            counted++;
        } else if (m->kind != NK_SUBQUERY) {
            scr_p_ProbeOperand(&text, m, prefix, operands->count);
            counted++;
        }
    }
    text.append(" FROM ");
    for (uint32_t i = 0; i < tables->count; i++) {
        if (i > 0)
            text.append(", ");
        text.append(*static_cast<char **>(list_Item(tables, i)));
    }
    text.append(" WHERE 1=0 ");
    uint32_t rc = scr_p_ProbeAdd(analysis, text);
    // The count is added after the probe is stored, so a failed probe does not raise
    // markers_covered.
    if (rc == SCR_OK)
        analysis->markers_covered += counted;
    return rc;
}

uint32_t scr_p_ProbeStarBuild(SCR_PARAMDESC_ANALYSIS *analysis, const char *table)
{
    std::string text = "SELECT * FROM ";
    text.append(table).append(" WHERE 1=0 ");
    uint32_t rc = scr_p_ProbeAdd(analysis, text);
    // The whole length of the map is added, unmarked values included: "?X?" adds 3 although two of
    // the columns describe markers.
    if (rc == SCR_OK && analysis->value_map != nullptr)
        analysis->markers_covered += static_cast<int32_t>(strlen(analysis->value_map));
    return rc;
}
