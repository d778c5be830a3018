/* attrlist: building attribute lists from attribute tables. */
#include "util/attrlist.h"
#include "util/rescode.h"

#include <cstdlib>
#include <cstring>

#include "util/hash.h"

// Reduces attribute tables to compact lists and looks values up in hash tables of entries.
// attrlist_Build runs attrlist_Collect twice over the same table, first to count and then to fill
// an array of exactly that size, so the table must not change in between. The copy mode passed
// down decides who owns the texts, and with it whether the release functions at the end may be
// used on an entry.
AttrEntry *attrlist_CopyEntry(AttrEntry *dst, const AttrEntry *src, uint32_t copy_mode)
{
    *dst = *src;
    // The struct copy above already carries the source's pointer; without a duplicate, releasing
    // one entry would leave the other with a dangling text.
    if (copy_mode == ATTR_COPY_OWN && src->kind == ATTR_TEXT && src->value.text != nullptr)
        dst->value.text = strdup(src->value.text);
    return dst;
}

int attrlist_EntryEqual(const AttrEntry *a, const AttrEntry *b)
{
    if (a->kind != b->kind)
        return 0;
    switch (a->kind) {
    case ATTR_TEXT: return a->value.text == b->value.text;
    case ATTR_INT: return a->value.i == b->value.i;
    case ATTR_UINT: return a->value.u == b->value.u;
    case ATTR_DOUBLE: return a->value.d == b->value.d;
    default: return 0;
    }
}

uint16_t attrlist_Collect(uint32_t n, const AttrEntry *table, uint16_t room, AttrEntry *output,
                          uint32_t copy_mode)
{
    if (table == nullptr || n == 0 || (output != nullptr && room == 0))
        return 0;
    int current = table[0].attribute < 0 ? -table[0].attribute : table[0].attribute;
    const AttrEntry *deflt = nullptr;
    uint16_t count = 0;
    for (uint32_t i = 0; i < n; i++) {
        const AttrEntry *e = &table[i];
        if (output != nullptr && count >= room)
            break;
        if (count == UINT16_MAX) /* a count that a u16 cannot hold: the list stops there */
            break;
        if (e->attribute < 0)
            continue;
        // A new attribute forgets the old default, so entries of one attribute must be adjacent
        // with the default first. A column entry met before its default is always kept.
        if (e->attribute != current) {
            current = e->attribute;
            deflt = nullptr;
        }
        bool selected;
        if (e->column == 0) {
            deflt = e;
            selected = true;
        } else {
            // With default 0 and columns 1 and 2 holding 0 and 5, the default and column 2 are
            // selected, giving a count of 2.
            selected = deflt == nullptr || !attrlist_EntryEqual(e, deflt);
        }
        if (!selected)
            continue;
        count++;
        if (output != nullptr)
            attrlist_CopyEntry(&output[count - 1], e, copy_mode);
    }
    return count;
}

uint32_t attrlist_Build(uint32_t n, const AttrEntry *table, uint16_t *out_count, AttrEntry **out_list,
                        uint32_t copy_mode)
{
    *out_count = 0;
    *out_list = nullptr;
    if (n == 0 || table == nullptr)
        return RC_OK;
    // Without an output the room of 0 is ignored and nothing is copied.
    uint16_t count = attrlist_Collect(n, table, 0, nullptr, copy_mode);
    if (count == 0)
        return RC_OK;
    AttrEntry *list = static_cast<AttrEntry *>(std::calloc(count, sizeof(AttrEntry)));
    if (list == nullptr)
        return RC_NO_MEMORY;
    *out_count = attrlist_Collect(n, table, count, list, copy_mode);
    *out_list = list;
    return RC_OK;
}

uint32_t attrlist_Key(int16_t attribute, uint16_t column)
{
    // Attribute 3, column 2 gives 0x00030002.
    return (static_cast<uint32_t>(static_cast<uint16_t>(attribute)) << 16) | column;
}

int attrlist_Find(HashTable *table, int16_t attribute, uint16_t column, int32_t *out_int, const char **out_text,
                  double *out_double)
{
    if (table == nullptr || attribute < 0)
        return 0;
    uint32_t key = attrlist_Key(attribute, column);
    auto *e = static_cast<const AttrEntry *>(hash_get(table, &key));
    // A column left out of a compact list has its default's value, hence the second lookup under
    // column 0.
    if (e == nullptr) {
        key = attrlist_Key(attribute, 0);
        e = static_cast<const AttrEntry *>(hash_get(table, &key));
    }
    if (e == nullptr || e->attribute != attribute || (e->column != column && e->column != 0))
        return 0;
    switch (e->kind) {
    case ATTR_INT:
    case ATTR_UINT:
        if (out_int == nullptr)
            return 0;
        *out_int = e->value.i;
        return 1;
    case ATTR_TEXT:
        // The text stays owned by the entry, so the caller's pointer lasts only as long as that
        // entry's text.
        if (out_text == nullptr)
            return 0;
        *out_text = e->value.text;
        return 1;
    case ATTR_DOUBLE:
        if (out_double == nullptr)
            return 0;
        *out_double = e->value.d;
        return 1;
    default:
        return 0;
    }
}

void attrlist_EntryFreeValue(AttrEntry *entry)
{
    if (entry == nullptr)
        return;
    // Only for entries that own their text: on a shared copy this would free the table's text.
    // Clearing the pointer makes a repeated call harmless.
    if (entry->kind == ATTR_TEXT) {
        std::free(entry->value.text);
        entry->value.text = nullptr;
    }
}

int attrlist_EntryFree(void *entry, const void *key, void *argument)
{
    attrlist_EntryFreeValue(static_cast<AttrEntry *>(entry));
    // The entry must be its own heap allocation, not an element of an attrlist_Build array.
    std::free(entry);
    return 0;
}
