/* ks_window: continuation conditions and parameters of keyset windows, the window query's select list and
 * the bounds of a window. */
#include "scrs/ks_window.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "util/dsops.h"
#include "util/rescode.h"

// Next starts from row 1 and prior from row 0; anchors 1 and 3 swap the two. The null tests, the
// condition text and the parameter values must use the same row, so both the text and the
// parameter builder obtain it here.
uint32_t ks_p_BoundRow(uint16_t fetch_type, uint32_t anchor)
{
    uint32_t r = fetch_type == KS_FETCH_NEXT ? 1 : 0;
    return anchor == 1 || anchor == 3 ? 1 - r : r;
}

// Descending order and a prior fetch each reverse the direction, so together they cancel out:
// prior on a descending column gives ">" again. Anchors 2 and 3 only add the equals sign and leave
// the direction alone.
const char *ks_p_CompareOp(uint16_t fetch_type, uint32_t anchor, uint32_t descending)
{
    bool greater = descending == 0;
    if (fetch_type == KS_FETCH_PRIOR)
        greater = !greater;
    bool inclusive = anchor == 2 || anchor == 3;
    if (greater)
        return inclusive ? ">=" : ">";
    return inclusive ? "<=" : "<";
}

// The switch answers for a next fetch and prior swaps the answer. With collation 0 and an
// ascending item, nulls sort high: going next, nothing follows a null (1), while going prior the
// non-null values do (2).
uint32_t ks_p_NullSortsFirst(uint16_t fetch_type, uint32_t descending, uint16_t null_collation)
{
    uint32_t v;
    switch (null_collation) {
    case 0: v = descending ? 2 : 1; break;
    case 1: v = descending ? 1 : 2; break;
    case 2: v = 2; break;
    default: v = 1; break;
    }
    if (fetch_type == KS_FETCH_PRIOR)
        v = v == 1 ? 2 : 1;
    return v;
}

// This is true exactly when ks_p_NullSortsFirst gives 1 for the same arguments. The two switches
// must change together, otherwise the treatment of a null bound and of null rows after a non-null
// bound would disagree.
bool ks_p_NullFirst(uint16_t fetch_type, uint32_t descending, uint16_t null_collation)
{
    bool v;
    switch (null_collation) {
    case 0: v = descending == 0; break;
    case 1: v = descending != 0; break;
    case 2: v = false; break;
    default: v = true; break;
    }
    return fetch_type == KS_FETCH_PRIOR ? !v : v;
}

// A null list counts as empty, which lets a statement without ORDER BY run through the same loops.
static uint32_t ks_p_Count(const ItemList *list)
{
    return list != nullptr ? list->count : 0;
}

static const SCS_ORDERCOL *ks_p_OrderItem(const KS_WINDOWSPEC *spec, uint32_t j)
{
    return static_cast<const SCS_ORDERCOL *>(list_Item(spec->order, j));
}

static const SCS_COLDESC *ks_p_Key(const KS_WINDOWSPEC *spec, uint32_t k)
{
    return static_cast<const SCS_COLDESC *>(list_Item(spec->keys, k));
}

/* Whether the bound value of the non-key ORDER BY item j (0-based) is null in bounds row r; the item's
 * bounds column is the key count plus the non-key items before it. 15 when the bounds lack it. */
static uint32_t ks_p_NonKeyBoundNull(const KS_WINDOWSPEC *spec, uint32_t j, uint32_t r, bool *is_null)
{
    // With two key columns and ORDER BY a, k1, b, where only k1 is a key, b is item 2 and has one
    // non-key item before it, so its bound is in column 2 + 1 = 3. This relies on the column order
    // written by ks_p_WindowSelectList.
    uint32_t col = ks_p_Count(spec->keys);
    for (uint32_t x = 0; x < j; x++)
        if (!ks_p_OrderItem(spec, x)->is_key)
            col++;
    if (spec->bounds == nullptr || col >= spec->bounds->ncols || r >= spec->bounds->nrows)
        return RC_GENERAL_ERROR;
    *is_null = spec->bounds->cols[col].ind[r] == IND_NULL;
    return RC_OK;
}

/* The null case of ORDER BY item j: 0 for a key or a value, else what the null bound means. */
static uint32_t ks_p_NullCase(const KS_WINDOWSPEC *spec, uint32_t j, uint16_t fetch_type, uint32_t r,
                              uint32_t *null_case)
{
    const SCS_ORDERCOL *item = ks_p_OrderItem(spec, j);
    *null_case = 0;
    // Key columns are taken never to hold NULL, so their bounds are not examined.
    if (item->is_key)
        return RC_OK;
    bool is_null = false;
    uint32_t rc = ks_p_NonKeyBoundNull(spec, j, r, &is_null);
    if (rc == RC_OK && is_null)
        *null_case = ks_p_NullSortsFirst(fetch_type, item->descending, spec->null_collation);
    return rc;
}

static uint32_t ks_p_AppendQualified(std::string *out, uint8_t tables, const SCS_COLDESC *c)
{
    char *q = ks_p_QualifyColName(tables, c);
    if (q == nullptr)
        return RC_NO_MEMORY;
    out->append(q);
    free(q);
    return RC_OK;
}

// Term i demands equality with the bound on places 1 to i - 1 and compares place i. Places run
// through the ORDER BY items first, then the key columns whose position is 0. For a non-key item a
// followed by key k, both ascending and with non-null bounds, term 2 of a next fetch reads "a = ?
// AND k > ?".
uint32_t ks_p_ContinuationWhere(uint32_t i, const KS_WINDOWSPEC *spec, uint16_t fetch_type, uint32_t anchor,
                                char **text)
{
    if (spec == nullptr || text == nullptr || i == 0 || i > spec->ordering)
        return RC_GENERAL_ERROR;
    *text = nullptr;
    uint32_t r = ks_p_BoundRow(fetch_type, anchor);
    uint32_t order_count = ks_p_Count(spec->order);
    try {
        std::string t;
        uint32_t j = 1;
        // j is the 1-based place and carries on into the key loop. When the comparison falls on an
        // ORDER BY item, j leaves this loop as i + 1 and the key loop adds nothing.
        for (uint32_t x = 0; x < order_count && j <= i; x++, j++) {
            const SCS_ORDERCOL *item = ks_p_OrderItem(spec, x);
            uint32_t null_case = 0;
            uint32_t rc = ks_p_NullCase(spec, x, fetch_type, r, &null_case);
            if (rc != RC_OK)
                return rc;
            // In SQL "= ?" is never true for a NULL value, so a null bound needs IS NULL to match
            // its equals. That form has no marker, and ks_p_ContinuationParams leaves out the
            // value accordingly.
            if (j < i) {
                t += item->text;
                t += null_case != 0 ? " IS NULL AND " : " = ? AND ";
                continue;
            }
            // Returning with *text still null tells ks_p_WindowCondition to skip the term; it is
            // not an error.
            if (null_case == 1)
                return RC_OK; /* no row follows a null bound: the term is dropped */
            if (null_case == 2) {
                t += item->text;
                t += " IS NOT NULL ";
            } else {
                const char *op = ks_p_CompareOp(fetch_type, anchor, item->descending);
                // A comparison with a value never selects null rows, so where they come after the
                // values in the fetch direction they are asked for explicitly. The parentheses
                // keep this OR from splitting the AND chain before it.
                if (!item->is_key && ks_p_NullFirst(fetch_type, item->descending, spec->null_collation))
                    t = t + " (" + item->text + " " + op + " ? OR " + item->text + " IS NULL) ";
                else
                    t = t + item->text + " " + op + " ? ";
            }
        }
        for (uint32_t k = 0; k < ks_p_Count(spec->keys) && j <= i; k++) {
            // A key with a non-zero position has already been handled as an ORDER BY item, so
            // comparing it here would count it twice.
            const SCS_COLDESC *key = ks_p_Key(spec, k);
            if (key->position != 0)
                continue;
            if (ks_p_AppendQualified(&t, spec->tables, key) != RC_OK)
                return RC_NO_MEMORY;
            t += " ";
            if (j < i) {
                t += "= ? AND ";
            } else {
                // Key columns outside the ORDER BY compare as ascending, hence the fixed 0; only
                // the fetch type can reverse them.
                t += ks_p_CompareOp(fetch_type, anchor, 0);
                t += " ? ";
            }
            j++;
        }
        *text = strdup(t.c_str());
        return *text != nullptr ? RC_OK : RC_NO_MEMORY;
    } catch (const std::bad_alloc &) {
        return RC_NO_MEMORY;
    }
}

// Terms need no parentheses of their own because AND binds tighter than OR. Example: non-key a
// ascending with a null bound, then key k, next fetch, collation 0: term 1 is dropped and term 2
// becomes "a IS NULL AND k > ?", leaving one marker.
uint32_t ks_p_WindowCondition(const KS_WINDOWSPEC *spec, uint16_t fetch_type, uint32_t anchor, bool has_where,
                              char **text)
{
    if (spec == nullptr || text == nullptr)
        return RC_GENERAL_ERROR;
    *text = nullptr;
    if (fetch_type != KS_FETCH_NEXT && fetch_type != KS_FETCH_PRIOR)
        return RC_GENERAL_ERROR;
    try {
        std::string cond = has_where ? "( " : " WHERE ( ";
        bool any = false;
        // Terms are numbered from 1, and ks_p_ContinuationParams walks them in the same order;
        // changing one loop alone would bind values to the wrong markers.
        for (uint32_t i = 1; i <= spec->ordering; i++) {
            char *term = nullptr;
            uint32_t rc = ks_p_ContinuationWhere(i, spec, fetch_type, anchor, &term);
            if (rc != RC_OK)
                return rc;
            if (term == nullptr)
                continue;
            // The separator depends on whether a term was written, not on i, since the first terms
            // may be dropped.
            if (any)
                cond += " OR ";
            cond += term;
            free(term);
            any = true;
        }
        cond += " )";
        *text = strdup(cond.c_str());
        return *text != nullptr ? RC_OK : RC_NO_MEMORY;
    } catch (const std::bad_alloc &) {
        return RC_NO_MEMORY;
    }
}

// Example: keys k1 (position 2) and k2 (position 0), ORDER BY a, k1, ordering 3. The non-key a
// lies after the two keys, at 2; k1 is at 0 and k2 at 1, so the result is 2, 0, 1.
uint32_t ks_p_KeyColOrder(const ItemList *keys, const ItemList *order, uint16_t ordering, uint32_t **order_out)
{
    if (keys == nullptr || order_out == nullptr)
        return RC_GENERAL_ERROR;
    // At least one entry is allocated because calloc of zero entries may return null, which would
    // be taken for lack of memory.
    auto *out = static_cast<uint32_t *>(calloc(ordering > 0 ? ordering : 1, sizeof(uint32_t)));
    if (out == nullptr)
        return RC_NO_MEMORY;
    uint32_t place = 0, non_key = 0;
    uint32_t order_count = ks_p_Count(order);
    for (uint32_t x = 0; x < order_count && place < ordering; x++, place++) {
        const auto *item = static_cast<const SCS_ORDERCOL *>(list_Item(order, x));
        if (!item->is_key) {
            out[place] = keys->count + non_key++;
            continue;
        }
        // Key positions are 1-based places in the ORDER BY, while x counts from 0.
        uint32_t k = 0;
        while (k < keys->count && static_cast<const SCS_COLDESC *>(list_Item(keys, k))->position != x + 1)
            k++;
        if (k == keys->count) {
            free(out);
            return RC_GENERAL_ERROR;
        }
        out[place] = k;
    }
    for (uint32_t k = 0; k < keys->count && place < ordering; k++)
        if (static_cast<const SCS_COLDESC *>(list_Item(keys, k))->position == 0)
            out[place++] = k;
    *order_out = out;
    return RC_OK;
}

// The pointer is set to null after the release, so a second call on it does nothing and cleanup
// paths can call this without knowing how far they got.
void ks_p_DatasetRelease(Dataset **ds)
{
    if (ds == nullptr || *ds == nullptr)
        return;
    Dataset_Free(*ds);
    free(*ds);
    *ds = nullptr;
}

// Repeats the walk of ks_p_ContinuationWhere over terms and places, adding a value wherever the
// text has a question mark. A bound value therefore recurs once for each term that uses it: three
// places without nulls give 1 + 2 + 3 = 6 columns.
uint32_t ks_p_ContinuationParams(const KS_WINDOWSPEC *spec, uint16_t fetch_type, uint32_t anchor,
                                 int32_t plus_terminator, Dataset **params)
{
    if (spec == nullptr || params == nullptr || spec->bounds == nullptr || spec->bounds->nrows < 2)
        return RC_GENERAL_ERROR;
    *params = nullptr;
    uint32_t r = ks_p_BoundRow(fetch_type, anchor);
    uint32_t *order = nullptr;
    uint32_t rc = ks_p_KeyColOrder(spec->keys, spec->order, spec->ordering, &order);
    if (rc != RC_OK)
        return rc;
    Dataset *row = nullptr;
    // Null columns are not skipped here, so the column numbers of row stay those of the bounds and
    // the indexes in order apply to it.
    rc = KS_KeyParamsFromRows(spec->bounds, r, 1, 1, &row, plus_terminator, 0, 0, nullptr, nullptr);
    auto *out = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    if (rc == RC_OK && out == nullptr)
        rc = RC_NO_MEMORY;
    if (rc == RC_OK)
        out->row_cap = 1;
    uint32_t order_count = ks_p_Count(spec->order);
    for (uint32_t i = 1; rc == RC_OK && i <= spec->ordering; i++) {
        /* the term's comparison place: a non-key item with a null bound that nothing follows drops it */
        if (i - 1 < order_count) {
            uint32_t null_case = 0;
            rc = ks_p_NullCase(spec, i - 1, fetch_type, r, &null_case);
            // A dropped term loses its equality values too, not just the compared one. On a
            // failure the loop condition ends the walk.
            if (rc != RC_OK || null_case == 1)
                continue;
        }
        for (uint32_t j = 1; rc == RC_OK && j <= i; j++) {
            if (j - 1 < order_count && !ks_p_OrderItem(spec, j - 1)->is_key) {
                bool is_null = false;
                rc = ks_p_NonKeyBoundNull(spec, j - 1, r, &is_null);
                // A null bound was written as IS NULL or IS NOT NULL, neither of which takes a
                // value.
                if (rc != RC_OK || is_null)
                    continue;
            }
            uint32_t src = order[j - 1];
            uint32_t ctype = 0, elem = 0;
            if (src >= row->ncols)
                rc = RC_GENERAL_ERROR;
            if (rc == RC_OK)
                rc = Dataset_GetColumnType(row, src, &ctype, &elem);
            if (rc == RC_OK)
                rc = Dataset_InsertColumn(out, out->ncols, ctype, elem);
            if (rc == RC_OK)
                rc = Dataset_CopyColumn(out, row, out->ncols - 1u, src);
        }
    }
    free(order);
    ks_p_DatasetRelease(&row);
    // When out could not be allocated, rc is already a failure and out is not read. With rc 0 and
    // no columns, the caller gets success and a null *params.
    if (rc != RC_OK || out->ncols == 0) {
        ks_p_DatasetRelease(&out);
        return rc;
    }
    out->nrows = 1;
    *params = out;
    return RC_OK;
}

// The column order written here is a contract: ks_p_NonKeyBoundNull and ks_p_KeyColOrder both
// compute indexes from keys first, then non-key items in ORDER BY order.
uint32_t ks_p_WindowSelectList(const KS_WINDOWSPEC *spec, char **text)
{
    if (spec == nullptr || spec->keys == nullptr || text == nullptr)
        return RC_GENERAL_ERROR;
    *text = nullptr;
    try {
        std::string list;
        for (uint32_t k = 0; k < spec->keys->count; k++) {
            if (k > 0)
                list += ", ";
            if (ks_p_AppendQualified(&list, spec->tables, ks_p_Key(spec, k)) != RC_OK)
                return RC_NO_MEMORY;
        }
        uint32_t order_count = ks_p_Count(spec->order);
        for (uint32_t x = 0; x < order_count && x < spec->ordering; x++) {
            const SCS_ORDERCOL *item = ks_p_OrderItem(spec, x);
            if (item->is_key)
                continue;
            // The item's names are moved into a zeroed column description so that it is qualified
            // by the same routine as the keys. The sizes come from the destination, so the item's
            // fields must be at least as long.
            SCS_COLDESC c{};
            memcpy(c.column, item->column, sizeof c.column);
            memcpy(c.table, item->table, sizeof c.table);
            memcpy(c.alias, item->alias, sizeof c.alias);
            memcpy(c.owner, item->owner, sizeof c.owner);
            memcpy(c.qualifier, item->qualifier, sizeof c.qualifier);
            list += ", ";
            if (ks_p_AppendQualified(&list, spec->tables, &c) != RC_OK)
                return RC_NO_MEMORY;
        }
        *text = strdup(list.c_str());
        return *text != nullptr ? RC_OK : RC_NO_MEMORY;
    } catch (const std::bad_alloc &) {
        return RC_NO_MEMORY;
    }
}

uint32_t ks_p_BoundsFromKeys(const Dataset *keys, Dataset **bounds)
{
    if (keys == nullptr || bounds == nullptr || keys->nrows == 0)
        return RC_GENERAL_ERROR;
    // The old bounds are gone before keys is read, so keys must not be the dataset *bounds points
    // to. After a later failure *bounds stays null.
    ks_p_DatasetRelease(bounds);
    Dataset *b = nullptr;
    uint32_t rc = Dataset_InitLike(&b, keys, 2);
    if (rc != RC_OK)
        return rc;
    rc = Dataset_CopyRow(b, const_cast<Dataset *>(keys), 0, 0, false);
    // For a single key row nrows - 1 is 0, so both bounds hold that row and
    // ks_p_ContinuationParams still finds the two rows it requires.
    if (rc == RC_OK)
        rc = Dataset_CopyRow(b, const_cast<Dataset *>(keys), 1, keys->nrows - 1, false);
    if (rc != RC_OK) {
        ks_p_DatasetRelease(&b);
        return rc;
    }
    *bounds = b;
    return RC_OK;
}
