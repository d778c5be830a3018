/* attrlist: attribute lists, the compact answer to a request for column attributes. An attribute table
 * holds, for each attribute in turn, its default entry (column 0) and one entry per column; the list made
 * from it keeps every default entry and only those column entries that differ from their default. */
#ifndef BRV_UTIL_ATTRLIST_H
#define BRV_UTIL_ATTRLIST_H

#include <cstdint>

/* Value kinds of an entry. */
enum : int16_t {
    ATTR_TEXT = 0,   /* value.text: NUL-terminated text, or empty */
    ATTR_INT = 1,    /* value.i */
    ATTR_UINT = 2,   /* value.u */
    ATTR_DOUBLE = 3, /* value.d */
};

/* Copy modes of attrlist_CopyEntry. */
enum : uint32_t {
    ATTR_COPY_SHARE = 1, /* texts shared with the table */
    ATTR_COPY_OWN = 2,   /* the copy gets its own text */
};

struct AttrEntry {
    uint16_t column;   /* 1-based column; 0 for the attribute's default entry */
    int16_t attribute; /* column attribute id; negative: value still to be computed, never passed on */
    int16_t kind;      /* ATTR_TEXT .. ATTR_DOUBLE */
    union {
        char *text;
        int32_t i;
        uint32_t u;
        double d;
    } value;
};

static_assert(sizeof(AttrEntry) == 16);

/* The list of the n table entries: *out_count and *out_list (a runtime-library array the caller frees).
 * Both outs are 0 and empty when nothing is selected. 0, or 16 when the array cannot be allocated. */
uint32_t attrlist_Build(uint32_t n, const AttrEntry *table, uint16_t *out_count, AttrEntry **out_list,
                        uint32_t copy_mode);

/* The selection over the n table entries: the number selected; the entries are copied to output (room
 * entries at most) when it is given. With an output and room 0 the answer is 0. */
uint16_t attrlist_Collect(uint32_t n, const AttrEntry *table, uint16_t room, AttrEntry *output,
                          uint32_t copy_mode);

/* Copies the entry; in ATTR_COPY_OWN mode a text entry gets its own copy of the text (empty when that copy
 * cannot be allocated). Returns dst. */
AttrEntry *attrlist_CopyEntry(AttrEntry *dst, const AttrEntry *src, uint32_t copy_mode);

/* 1 when the entries have the same kind and value (texts by pointer, not by content; a NaN equals
 * nothing), else 0. */
int attrlist_EntryEqual(const AttrEntry *a, const AttrEntry *b);

/* The key of an entry in a hash table of entries (4-byte keys): (attribute << 16) | column. */
uint32_t attrlist_Key(int16_t attribute, uint16_t column);

struct HashTable;

/* Looks up the entry of (attribute, column) in a hash table of AttrEntry values keyed by attrlist_Key, and
 * the attribute's default entry (column 0) when the column has none. 1 when an entry of that attribute was
 * found and its value went out through the pointer of its kind (integer for kinds 1 and 2, text for 0, double
 * for 3) and that pointer was given; else 0. */
int attrlist_Find(HashTable *table, int16_t attribute, uint16_t column, int32_t *out_int, const char **out_text,
                  double *out_double);

/* Releases a text entry's text and empties the value. */
void attrlist_EntryFreeValue(AttrEntry *entry);

/* attrlist_EntryFreeValue, then releases the entry itself; in the shape of a hash table walk callback. */
int attrlist_EntryFree(void *entry, const void *key, void *argument);

#endif
