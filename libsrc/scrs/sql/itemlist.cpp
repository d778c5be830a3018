/* itemlist: the growable array of fixed-size items. */
#include "scrs/sql/itemlist.h"

#include <cstdlib>
#include <cstring>

/* Refuses a size whose byte count would not fit in size_t. */
static bool list_p_Bytes(uint64_t items, uint64_t item_size, size_t *bytes)
{
    if (item_size != 0 && items > SIZE_MAX / item_size)
        return false;
    *bytes = static_cast<size_t>(items * item_size);
    return true;
}

ItemList *list_New(uint64_t item_size)
{
    if (item_size == 0)
        return nullptr;
    size_t bytes;
    if (!list_p_Bytes(LIST_INITIAL_CAPACITY, item_size, &bytes))
        return nullptr;
    auto *list = static_cast<ItemList *>(calloc(1, sizeof(ItemList)));
    if (list == nullptr)
        return nullptr;
    list->items = static_cast<unsigned char *>(calloc(1, bytes));
    if (list->items == nullptr) {
        free(list);
        return nullptr;
    }
    list->capacity = LIST_INITIAL_CAPACITY;
    list->item_size = item_size;
    return list;
}

void list_Free(ItemList **list, ListItemFn callback)
{
    if (list == nullptr || *list == nullptr)
        return;
    ItemList *l = *list;
    if (callback != nullptr && l->items != nullptr)
        for (uint32_t i = 0; i < l->count; i++)
            callback(list_Item(l, i));
    free(l->items);
    free(l);
    *list = nullptr;
}

/* Room for step more items, the new room zeroed; 0 (list unchanged) when it cannot be had. */
static uint32_t list_p_GrowBy(ItemList *list, uint32_t step)
{
    if (list == nullptr || list->items == nullptr || list->capacity > UINT32_MAX - step)
        return 0;
    uint32_t capacity = list->capacity + step;
    size_t old_bytes, bytes;
    if (!list_p_Bytes(list->capacity, list->item_size, &old_bytes) ||
        !list_p_Bytes(capacity, list->item_size, &bytes))
        return 0;
    auto *items = static_cast<unsigned char *>(realloc(list->items, bytes));
    if (items == nullptr)
        return 0;
    memset(items + old_bytes, 0, bytes - old_bytes);
    list->items = items;
    list->capacity = capacity;
    return 1;
}

uint32_t list_Grow(ItemList *list)
{
    return list_p_GrowBy(list, LIST_GROWTH);
}

/* The growth of an append: 10 items while the list is small, then half its capacity, so that a list of n
 * items costs copies proportional to n (a select list may have tens of thousands of items). */
static uint32_t list_p_GrowForAppend(ItemList *list)
{
    uint32_t step = list->capacity / 2 > LIST_GROWTH ? list->capacity / 2 : uint32_t{LIST_GROWTH};
    if (list->capacity <= UINT32_MAX - step && list_p_GrowBy(list, step))
        return 1;
    return list_Grow(list);
}

uint32_t list_Append(ItemList *list, const void *item)
{
    if (list == nullptr || item == nullptr || list->items == nullptr)
        return 0;
    if (list->count == list->capacity && !list_p_GrowForAppend(list))
        return 0;
    memcpy(list_Item(list, list->count), item, list->item_size);
    list->count++;
    return 1;
}

uint32_t list_AppendAll(ItemList *destination, const ItemList *source)
{
    if (destination == nullptr || source == nullptr || destination->item_size != source->item_size)
        return 0;
    uint32_t n = source->count;   /* a list appended to itself doubles once */
    for (uint32_t i = 0; i < n; i++) {
        /* grow first: the source item's address is taken only after the destination has moved */
        if (destination->count == destination->capacity && !list_p_GrowForAppend(destination))
            return 0;
        if (!list_Append(destination, list_Item(source, i)))
            return 0;
    }
    return 1;
}

uint32_t list_RemoveAt(ItemList *list, uint32_t index, ListItemFn callback)
{
    if (list == nullptr || index >= list->count)
        return 0;
    if (callback != nullptr)
        callback(list_Item(list, index));
    size_t tail = static_cast<size_t>((list->count - index - 1) * list->item_size);
    memmove(list_Item(list, index), list_Item(list, index + 1), tail);
    list->count--;
    return 1;
}
