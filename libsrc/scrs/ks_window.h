/* ks_window: the windows of keys of mixed and dynamic cursors. A window is read by the keyset query extended
 * by a continuation condition that compares the sort columns with the first or the last key row of the
 * current window (its bounds), in the order the statement sorts its rows, with care for NULL values:
 *
 *   ( c1 > ? OR c1 = ? AND c2 > ? OR ... )
 *
 * A non-key ORDER BY item whose bound value is NULL is compared with IS NULL / IS NOT NULL, by where the
 * null collation puts NULLs in the fetch direction; a term that no row can satisfy is left out, together
 * with its parameters, so that markers and values always match one for one.
 *
 * The window query selects the key columns in key order, then the first ordering-count ORDER BY items that
 * are not keys. The comparison order lists the ORDER BY items (up to the ordering count), then the key
 * columns not in the ORDER BY.
 *
 * Fetch types: 1 next, 4 prior (2 first and 3 last read without a condition). Anchor modes: 0 compare
 * strictly with the far bound, 1 strictly with the near bound, 2 inclusively with the far bound,
 * 3 inclusively with the near bound; for a next window the far bound is the last row, for a prior the
 * first. Null collation: 0 nulls sort high, 1 low, 2 at the start, other values at the end. */
#ifndef BRV_SCRS_KS_WINDOW_H
#define BRV_SCRS_KS_WINDOW_H

#include <cstdint>

#include "scrs/ks.h"

enum : uint16_t {
    KS_FETCH_NEXT = 1,
    KS_FETCH_FIRST = 2,
    KS_FETCH_LAST = 3,
    KS_FETCH_PRIOR = 4,
    KS_FETCH_RELATIVE = 6,
};

/* What the continuation of a window compares: the key columns (SCS_COLDESC, each position byte its place
 * in the ORDER BY or 0), the ORDER BY items (SCS_ORDERCOL, may be none), the ordering column count, the
 * statement's table count, the null collation and the bounds (two rows: first and last key row of the
 * current window, in the columns of the window query). */
struct KS_WINDOWSPEC {
    const ItemList *keys;
    const ItemList *order;
    uint16_t ordering;
    uint8_t tables;
    uint16_t null_collation;
    const Dataset *bounds;
};

/* 0 (first row) or 1 (last row) of the bounds. */
uint32_t ks_p_BoundRow(uint16_t fetch_type, uint32_t anchor);
/* ">", "<", ">=" or "<=". */
const char *ks_p_CompareOp(uint16_t fetch_type, uint32_t anchor, uint32_t descending);
/* What a null bound means: 1 no row follows it in the fetch direction, 2 every non-null value follows it. */
uint32_t ks_p_NullSortsFirst(uint16_t fetch_type, uint32_t descending, uint16_t null_collation);
/* True when rows with a null value follow the non-null values in the fetch direction. */
bool ks_p_NullFirst(uint16_t fetch_type, uint32_t descending, uint16_t null_collation);

/* The text of term i (1 to the ordering count) into *text (caller frees); *text stays null when the term
 * is dropped. 15 for a term number out of range or bounds without the needed column or row. */
uint32_t ks_p_ContinuationWhere(uint32_t i, const KS_WINDOWSPEC *spec, uint16_t fetch_type, uint32_t anchor,
                                char **text);

/* The whole condition: " WHERE ( " (or "( " when the statement has a WHERE clause), the terms joined by
 * " OR ", " )". 15 unless the fetch type is next or prior. The caller frees *text. */
uint32_t ks_p_WindowCondition(const KS_WINDOWSPEC *spec, uint16_t fetch_type, uint32_t anchor, bool has_where,
                              char **text);

/* For each compared place, the index of its column in the window query (ordering count entries; caller
 * frees). 16 when no memory, 15 when the ORDER BY names a key that is not among the key columns. */
uint32_t ks_p_KeyColOrder(const ItemList *keys, const ItemList *order, uint16_t ordering, uint32_t **order_out);

/* The parameters of the condition, one column per question mark in order, all in one row; plus_terminator
 * gives text values room for their NUL. *params is null when the condition has no marker. */
uint32_t ks_p_ContinuationParams(const KS_WINDOWSPEC *spec, uint16_t fetch_type, uint32_t anchor,
                                 int32_t plus_terminator, Dataset **params);

/* The select list of the window query: the key columns, then the first ordering-count non-key ORDER BY
 * items, each as the statement writes it. Caller frees. */
uint32_t ks_p_WindowSelectList(const KS_WINDOWSPEC *spec, char **text);

/* The bounds of a window: a new dataset of its first and last key row (the same row twice for a window of
 * one). An existing *bounds is released first. 15 for keys without rows. */
uint32_t ks_p_BoundsFromKeys(const Dataset *keys, Dataset **bounds);

/* Releases a dataset made by these operations (Dataset_Free and free); null does nothing. */
void ks_p_DatasetRelease(Dataset **ds);

#endif
