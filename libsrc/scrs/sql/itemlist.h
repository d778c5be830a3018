/* itemlist: the growable array of fixed-size items (ItemList) used by the SQL analyser and the scrollable
 * cursor layer.
 *
 * Items are copied in and out by value; a list starts with room for 10 items, the new room zeroed. list_Grow
 * adds room for 10; an append that needs room adds 10 while the list is small and half its capacity once
 * that is more, so that appending n items copies a number of items proportional to n. Allocation uses the
 * runtime library, so every operation that allocates can fail and says so:
 *   list_New        a list of items of one size
 *   list_Free       frees a list, calling a callback on each item first
 *   list_Grow       room for 10 more items
 *   list_Append     copies one item to the end, growing the list when it is full
 *   list_AppendAll  copies every item of another list of the same item size
 *   list_RemoveAt   removes one item, the later ones moving down */
#ifndef BRV_SCRS_SQL_ITEMLIST_H
#define BRV_SCRS_SQL_ITEMLIST_H

#include <cstdint>

struct ItemList {
    uint32_t count;         /* items in use */
    uint32_t capacity;      /* items allocated */
    unsigned char *items;   /* capacity * item_size bytes, owned */
    uint64_t item_size;     /* bytes per item, fixed at creation */
};

typedef void (*ListItemFn)(void *item);

enum { LIST_INITIAL_CAPACITY = 10, LIST_GROWTH = 10 };

/* Null for an item size of 0 or when memory runs out. */
ItemList *list_New(uint64_t item_size);
/* Does nothing for a null pointer; otherwise callback(item) for each item in order (when given), frees the
 * list and sets *list to null. */
void list_Free(ItemList **list, ListItemFn callback);
uint32_t list_Grow(ItemList *list);
uint32_t list_Append(ItemList *list, const void *item);
uint32_t list_AppendAll(ItemList *destination, const ItemList *source);
uint32_t list_RemoveAt(ItemList *list, uint32_t index, ListItemFn callback);

/* The address of item index (no check: index < count is the caller's). */
inline void *list_Item(const ItemList *list, uint32_t index)
{
    return list->items + static_cast<uint64_t>(index) * list->item_size;
}

#endif
