/* scr_rewrite: the readers of the select list and the ORDER BY, and the rewrites that leave the
 * substitution marker for the scrollable cursor layer.
 *
 * Names go into fixed fields of SCS_NAME_SIZE bytes: a name that does not fit with its NUL fails the
 * operation with 15 rather than being cut or written past its field. */
#include "scrs/sql/scr.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "util/utalloc.h"

// Passes the address of its own copy of node, so the caller's pointer stays as it was. The
// rewrites below chain these searches and test the results together at the end.
static ParseNode *scr_p_Find(ParseNode *node, uint32_t kind)
{
    return scr_p_FindKind(kind, &node);
}

static const char *scr_p_Text(ParseNode *node)
{
    return pn_Text(node);
}

/* Copies n bytes of text into a field of size bytes; false when they do not fit with the NUL. */
static bool scr_p_FieldCopy(char *field, size_t size, const char *text, size_t n)
{
    // A text of exactly size bytes is refused, since the NUL needs one more. The field is left
    // unchanged in that case.
    if (n >= size)
        return false;
    memcpy(field, text, n);
    field[n] = 0;
    return true;
}

/* Splits a column reference's text into column, table and owner (a.b.c: owner a, table b, column c). */
static uint32_t scr_p_SplitNames(ParseNode *column_ref, char *column, char *table, char *alias, char *owner,
                                 char *qualifier)
{
    const char *text = scr_p_Text(column_ref);
    const char *last = strrchr(text, '.');
    const char *col = last != nullptr ? last + 1 : text;
    const char *prev = nullptr;
    // Finds the dot before the last one. In "a.b.c" last stands before c and prev before b; in
    // "b.c" prev stays null and the table starts at the beginning of the text.
    if (last != nullptr)
        for (const char *p = text; p < last; p++)
            if (*p == '.')
                prev = p;
    // The fields are emptied before the first copy, so a reference without dots leaves table and
    // owner empty. alias and qualifier stay empty in all cases: with four parts, "a.b.c.d" gives
    // column d, table c and owner "a.b".
    alias[0] = qualifier[0] = table[0] = owner[0] = 0;
    if (!scr_p_FieldCopy(column, SCS_NAME_SIZE, col, strlen(col)))
        return SCR_ERR_GENERAL;
    if (last == nullptr)
        return SCR_OK;
    const char *tab = prev != nullptr ? prev + 1 : text;
    if (!scr_p_FieldCopy(table, SCS_NAME_SIZE, tab, static_cast<size_t>(last - tab)))
        return SCR_ERR_GENERAL;
    if (prev != nullptr && !scr_p_FieldCopy(owner, SCS_NAME_SIZE, text, static_cast<size_t>(prev - text)))
        return SCR_ERR_GENERAL;
    return SCR_OK;
}

// Fills the five name fields; item_kind is left for the caller to set.
uint32_t scr_p_ColRefSplit(ParseNode *column_ref, SCS_COLDESC *column)
{
    return scr_p_SplitNames(column_ref, column->column, column->table, column->alias, column->owner,
                            column->qualifier);
}

/* Whether the select item is a plain column reference: an expression of one term of one factor without
 * sign, whose primary is no parenthesis, set function, function call or function escape (repeated for an
 * expression below that primary). 15 when the item lacks that structure; *column_ref is the reference
 * found below the last primary when the item passes, else null. */
static uint32_t scr_p_PlainColumn(ParseNode *item, ParseNode **column_ref)
{
    *column_ref = nullptr;
    ParseNode *from = item;
    for (;;) {
        ParseNode *expr = scr_p_Find(from, NK_EXPR);
        if (expr == nullptr)
            return SCR_ERR_GENERAL;
        // More than one child means an operator between terms, as in "a + b". Returning success
        // with a null reference tells the caller that the item is an expression.
        if (expr->child_count != 1)
            return SCR_OK;
        ParseNode *term = scr_p_Find(expr, NK_TERM);
        if (term == nullptr)
            return SCR_ERR_GENERAL;
        if (term->child_count != 1)
            return SCR_OK;
        ParseNode *factor = scr_p_Find(term, NK_FACTOR);
        if (factor == nullptr)
            return SCR_ERR_GENERAL;
        // The sign is looked for in the factor's text: "-a" is an expression, although a column
        // reference stands below it.
        if (strpbrk(scr_p_Text(factor), "+-") != nullptr)
            return SCR_OK;
        ParseNode *primary = scr_p_Find(factor, NK_PRIMARY);
        if (primary == nullptr)
            return SCR_ERR_GENERAL;
        if (scr_p_Text(primary)[0] == '(' || scr_p_Find(primary, NK_SET_FUNCTION) != nullptr ||
            scr_p_Find(primary, NK_FUNCTION_CALL) != nullptr || scr_p_Find(primary, NK_FUNCTION_ESCAPE) != nullptr)
            return SCR_OK;
        ParseNode *inner = scr_p_Find(primary, NK_EXPR);
        // With no further expression below the primary, the item is either a column or something
        // like a literal; for a literal the search finds no column reference and the result stays
        // null.
        if (inner == nullptr) {
            *column_ref = scr_p_Find(primary, NK_COLUMN_REF);
            return SCR_OK;
        }
        // Goes on with the expression inside the primary, which has to pass the same tests before
        // a column reference below it counts.
        from = inner;
    }
}

static uint32_t scr_p_SelItemGet(ParseNode *item, ItemList *columns)
{
    SCS_COLDESC col;
    memset(&col, 0, sizeof(col));
    const char *text = scr_p_Text(item);
    // "t.*" gives the kind SCS_ITEM_TABLE_ALL and the table "t". The whole text before ".*" goes
    // into the table field, so "o.t.*" gives "o.t" and an empty owner.
    if (const char *star = strstr(text, ".*"); star != nullptr) {
        col.item_kind = SCS_ITEM_TABLE_ALL;
        if (!scr_p_FieldCopy(col.table, sizeof(col.table), text, static_cast<size_t>(star - text)))
            return SCR_ERR_GENERAL;
    } else {
        col.item_kind = SCS_ITEM_EXPRESSION;
        size_t n = strlen(text);
        // An expression has no name of its own, so the record carries its text, cut at
        // SCS_NAME_MAX. This is a label and not a name to look up, which is why a long one is cut
        // and does not fail. If the item turns out to be a column, scr_p_ColRefSplit overwrites
        // it.
        scr_p_FieldCopy(col.column, sizeof(col.column), text, n < size_t{SCS_NAME_MAX} ? n : size_t{SCS_NAME_MAX});
        ParseNode *ref;
        uint32_t rc = scr_p_PlainColumn(item, &ref);
        if (rc != SCR_OK)
            return rc;
        if (ref != nullptr) {
            col.item_kind = SCS_ITEM_COLUMN;
            if ((rc = scr_p_ColRefSplit(ref, &col)) != SCR_OK)
                return rc;
        }
    }
    return list_Append(columns, &col) ? SCR_OK : SCR_ERR_MEMORY;
}

uint32_t SCR_SelListGet(SCR_ANALYSIS *analysis, ItemList *columns)
{
    ParseNode *list = scr_p_Find(analysis->root, NK_SELECT_LIST);
    if (list == nullptr || columns == nullptr)
        return SCR_ERR_GENERAL;
    // A lone star is one record of kind SCS_ITEM_ALL with empty names; the caller has to expand it
    // into columns itself.
    if (strcmp(scr_p_Text(list), "*") == 0) {
        SCS_COLDESC col;
        memset(&col, 0, sizeof(col));
        col.item_kind = SCS_ITEM_ALL;
        return list_Append(columns, &col) ? SCR_OK : SCR_ERR_MEMORY;
    }
    ItemList *items = list_New(sizeof(ParseNode *));
    if (items == nullptr)
        return SCR_ERR_MEMORY;
    scr_p_CollectKind(NK_SELECT_ITEM, list, items);
    uint32_t rc = items->count == 0 ? SCR_ERR_GENERAL : SCR_OK;
    // The records come in select-list order. When an item fails, those of the items before it are
    // already in columns and stay there.
    for (uint32_t i = 0; rc == SCR_OK && i < items->count; i++)
        rc = scr_p_SelItemGet(*static_cast<ParseNode **>(list_Item(items, i)), columns);
    list_Free(&items, nullptr);
    return rc;
}

static uint32_t scr_p_SortItemGet(SCR_ANALYSIS *analysis, ParseNode *item, ItemList *columns)
{
    SCS_ORDERCOL col;
    memset(&col, 0, sizeof(col));
    // The direction node must exist even for an item written without ASC or DESC; it then holds no
    // "DESC" and the item counts as ascending.
    ParseNode *direction = scr_p_Find(item, NK_DIRECTION);
    if (direction == nullptr)
        return SCR_ERR_GENERAL;
    col.descending = strstr(scr_p_Text(direction), "DESC") != nullptr ? 1 : 0;
    if (ParseNode *pos = scr_p_Find(item, NK_INT_LITERAL); pos != nullptr) {
        /* a position must fit the record's byte, or it would name another column */
        unsigned long value = strtoul(scr_p_Text(pos), nullptr, 10);
        // The check comes before the cast, which would turn 257 into 1. "ORDER BY 2 DESC" gives
        // position 2 and descending 1, with the names and text left empty.
        if (value > UINT8_MAX)
            return SCR_ERR_GENERAL;
        analysis->flags |= SCR_F_ORDER_BY_POS;
        col.position = static_cast<uint8_t>(value);
    } else {
        ParseNode *ref = scr_p_Find(item, NK_COLUMN_REF);
        if (ref == nullptr)
            return SCR_ERR_GENERAL;
        const char *text = scr_p_Text(ref);
        // text keeps the reference as written, "o.t.c", beside its parts: owner o, table t and
        // column c. position stays 0 for a named column.
        if (!scr_p_FieldCopy(col.text, sizeof(col.text), text, strlen(text)))
            return SCR_ERR_GENERAL;
        uint32_t rc = scr_p_SplitNames(ref, col.column, col.table, col.alias, col.owner, col.qualifier);
        if (rc != SCR_OK)
            return rc;
    }
    return list_Append(columns, &col) ? SCR_OK : SCR_ERR_MEMORY;
}

/* Collects the nodes of kind below the first node of kind container in the tree. */
static uint32_t scr_p_CollectUnder(SCR_ANALYSIS *analysis, uint32_t container, uint32_t kind, ParseNode **found,
                                   ItemList **nodes)
{
    *found = scr_p_Find(analysis->root, container);
    if (*found == nullptr)
        return SCR_ERR_GENERAL;
    *nodes = list_New(sizeof(ParseNode *));
    if (*nodes == nullptr)
        return SCR_ERR_MEMORY;
    // Success does not mean that nodes were found: the list may be empty, and callers that need an
    // item check its count. On success the caller frees the list; on failure there is none to
    // free.
    scr_p_CollectKind(kind, *found, *nodes);
    return SCR_OK;
}

uint32_t SCR_OrderByColsGet(SCR_ANALYSIS *analysis, ItemList *columns)
{
    ParseNode *order;
    ItemList *items;
    if (columns == nullptr)
        return SCR_ERR_GENERAL;
    uint32_t rc = scr_p_CollectUnder(analysis, NK_ORDER_BY_OPT, NK_SORT_ITEM, &order, &items);
    if (rc != SCR_OK)
        return rc;
    // A statement without sort items gives 15 and not an empty list, so callers should ask for the
    // columns of a statement that has an ORDER BY.
    rc = items->count == 0 ? SCR_ERR_GENERAL : SCR_OK;
    for (uint32_t i = 0; rc == SCR_OK && i < items->count; i++)
        rc = scr_p_SortItemGet(analysis, *static_cast<ParseNode **>(list_Item(items, i)), columns);
    list_Free(&items, nullptr);
    return rc;
}

// For "ORDER BY 2 DESC" and a record with position 2 and text "name", the clause becomes "ORDER BY
// name DESC". The caller must have filled the records' text: SCR_OrderByColsGet leaves it empty
// for items given by position.
uint32_t SCR_OrderByPosResolve(SCR_ANALYSIS *analysis, ItemList *columns)
{
    if (columns == nullptr)
        return SCR_ERR_GENERAL;
    // Without records there is nothing to resolve against; the tree stays untouched, even if the
    // ORDER BY has positions.
    if (columns->count == 0)
        return SCR_OK;
    ParseNode *order;
    ItemList *leaves;
    uint32_t rc = scr_p_CollectUnder(analysis, NK_ORDER_BY, NK_INT_LITERAL, &order, &leaves);
    if (rc != SCR_OK)
        return rc;
    for (uint32_t i = 0; rc == SCR_OK && i < leaves->count; i++) {
        ParseNode *leaf = *static_cast<ParseNode **>(list_Item(leaves, i));
        const char *text = scr_p_Text(leaf);
        // The cast is needed because isdigit is undefined for negative values, which a plain char
        // above 127 may have.
        if (!isdigit(static_cast<unsigned char>(text[0]))) {
            rc = SCR_ERR_GENERAL;
            break;
        }
        unsigned long value = strtoul(text, nullptr, 10);
        const SCS_ORDERCOL *match = nullptr;
        for (uint32_t k = 0; k < columns->count && match == nullptr; k++) {
            // The first record with the position wins, so a later duplicate has no effect.
            auto *col = static_cast<const SCS_ORDERCOL *>(list_Item(columns, k));
            if (col->position == value)
                match = col;
        }
        if (match == nullptr) {
            rc = SCR_ERR_GENERAL;
            break;
        }
        pn_SetText(leaf, match->text);
    }
    list_Free(&leaves, nullptr);
    if (rc != SCR_OK)
        return rc;
    return pn_Render(analysis->root) ? SCR_OK : SCR_ERR_GENERAL;
}

/* Makes node a leaf whose text is the marker. */
static void scr_p_LeafToMarker(ParseNode *node)
{
    // The template and the children go before the text is set, because rendering would otherwise
    // build the old text again from them. The children are freed, so node pointers collected below
    // this node must not be used afterwards.
    pn_SetTemplate(node, nullptr);
    pn_Free(&node->first_child, pn_StrFree);
    node->child_count = 0;
    pn_SetText(node, PN_MARKER);
}

// The rewrites change single nodes; the statement's text at the root follows when the tree is
// rendered again.
static uint32_t scr_p_RenderAgain(SCR_ANALYSIS *analysis)
{
    return pn_Render(analysis->root) ? SCR_OK : SCR_ERR_GENERAL;
}

// "SELECT a, b FROM t" becomes "SELECT", the marker and "FROM t", for the first query block. The
// old select items are freed, so SCR_SelListGet has to be called before this.
uint32_t SCR_SelListToMarker(SCR_ANALYSIS *analysis)
{
    ParseNode *stmt = scr_p_Find(analysis->root, NK_SELECT_STATEMENT);
    ParseNode *query = scr_p_Find(stmt, NK_QUERY_SPEC);
    ParseNode *list = scr_p_Find(query, NK_SELECT_LIST);
    if (stmt == nullptr || query == nullptr || list == nullptr)
        return SCR_ERR_GENERAL;
    scr_p_LeafToMarker(list);
    return scr_p_RenderAgain(analysis);
}

// Leaves the marker in one of two places and tells the caller which through SCR_F_WHERE: with the
// flag set the marker stands inside an existing clause, without it the marker replaces the missing
// clause and the text put there must bring its own WHERE.
uint32_t scr_p_WhereToMarker(SCR_ANALYSIS *analysis)
{
    ParseNode *stmt = scr_p_Find(analysis->root, NK_SELECT_STATEMENT);
    ParseNode *query = scr_p_Find(stmt, NK_QUERY_SPEC);
    ParseNode *table_expr = scr_p_Find(query, NK_TABLE_EXPR);
    ParseNode *where_opt = scr_p_Find(table_expr, NK_WHERE_OPT);
    if (stmt == nullptr || query == nullptr || table_expr == nullptr || where_opt == nullptr)
        return SCR_ERR_GENERAL;
    if (where_opt->tmpl != nullptr) {
        ParseNode *where = scr_p_Find(where_opt, NK_WHERE);
        if (where == nullptr)
            return SCR_ERR_GENERAL;
        analysis->flags |= SCR_F_WHERE;
        // AND binds tighter than OR, so the old condition needs the parentheses: "a = 1 OR b = 2"
        // becomes the marker AND (a = 1 OR b = 2). Without them the new condition would restrict
        // just a = 1.
        pn_SetTemplate(where, "WHERE " PN_MARKER " AND (" PN_C1 ")");
    } else {
        analysis->flags &= static_cast<uint16_t>(~SCR_F_WHERE);
        pn_SetText(where_opt, PN_MARKER);
    }
    return scr_p_RenderAgain(analysis);
}

uint32_t scr_p_OrderByToMarker(SCR_ANALYSIS *analysis)
{
    ParseNode *order_opt = nullptr;
    // Sets the flag from the tree as it is now and hands out the clause's node; the flag then
    // decides between extending the sort list and starting one.
    uint32_t rc = scr_p_FlagOrderBy(analysis, &order_opt);
    if (rc != SCR_OK)
        return rc;
    if (analysis->flags & SCR_F_ORDER_BY) {
        ParseNode *order = scr_p_Find(order_opt, NK_ORDER_BY);
        if (order == nullptr)
            return SCR_ERR_GENERAL;
        // The marker is appended to the clause's template, so the text put there follows the
        // existing sort items and has to continue the list.
        const char *old = order->tmpl != nullptr ? order->tmpl : "";
        size_t n = strlen(old);
        // sizeof(PN_MARKER) includes the NUL, so the block holds the old template, the marker and
        // the terminator, and the second memcpy ends the string.
        auto *tmpl = static_cast<char *>(s_alloc(n + sizeof(PN_MARKER), 1));
        memcpy(tmpl, old, n);
        memcpy(tmpl + n, PN_MARKER, sizeof(PN_MARKER));
        pn_SetTemplate(order, tmpl);
        // The buffer is freed right after the call, so pn_SetTemplate has to hold a copy of its
        // own.
        free(tmpl);
    } else {
        // No clause exists, so the marker stands in its place and the text put there must start
        // with ORDER BY.
        pn_SetText(order_opt, PN_MARKER);
    }
    return scr_p_RenderAgain(analysis);
}

// "ORDER BY a, b DESC" becomes "ORDER BY a DESC, b". Inverting twice gives back the original
// directions, though an ASC written out is not restored.
uint32_t SCR_OrderByInvert(SCR_ANALYSIS *analysis)
{
    ParseNode *order;
    ItemList *items;
    uint32_t rc = scr_p_CollectUnder(analysis, NK_ORDER_BY_OPT, NK_SORT_ITEM, &order, &items);
    if (rc != SCR_OK)
        return rc;
    /* every direction is checked before any is changed: a failure leaves the tree as it was */
    ItemList *directions = list_New(sizeof(ParseNode *));
    rc = directions == nullptr ? SCR_ERR_MEMORY : items->count == 0 ? SCR_ERR_GENERAL : SCR_OK;
    for (uint32_t i = 0; rc == SCR_OK && i < items->count; i++) {
        ParseNode *dir = scr_p_Find(*static_cast<ParseNode **>(list_Item(items, i)), NK_DIRECTION);
        if (dir == nullptr)
            rc = SCR_ERR_GENERAL;
        else if (!list_Append(directions, &dir))
            rc = SCR_ERR_MEMORY;
    }
    for (uint32_t i = 0; rc == SCR_OK && i < directions->count; i++) {
        ParseNode *dir = *static_cast<ParseNode **>(list_Item(directions, i));
        bool desc = strstr(scr_p_Text(dir), "DESC") != nullptr;
        // Ascending is written as an empty text, which is the default order in SQL and which the
        // DESC test here and in scr_p_SortItemGet reads as ascending.
        pn_SetText(dir, desc ? "" : "DESC");
    }
    // Both lists hold pointers into the tree, so freeing them leaves the nodes alone for the
    // rendering that follows.
    list_Free(&items, nullptr);
    list_Free(&directions, nullptr);
    return rc != SCR_OK ? rc : scr_p_RenderAgain(analysis);
}
