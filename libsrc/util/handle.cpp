/* handle: handle tables (see handle.h). Every operation on the slot array, reads included, runs under the
 * table's lock when locking is on; the lock is the innermost of the agent and nothing else is taken under it. */
#include "util/handle.h"

#include <cstdlib>
#include <cstring>

namespace {

struct TableGuard {
    HandleTable *table;
    explicit TableGuard(HandleTable *t) : table(t) { HT_Lock(table); }
    ~TableGuard() { HT_Unlock(table); }
    TableGuard(const TableGuard &) = delete;
    TableGuard &operator=(const TableGuard &) = delete;
};

/* The 16-bit tag to store: a tag whose low half is 0 would mark its slots free, so it becomes 0xFFFF. */
uint32_t table_tag(uint32_t given)
{
    uint32_t low = given & 0xFFFF;
    return low == 0 ? 0xFFFFFFFFu : low;
}

uint32_t map_words(uint32_t slots) { return (slots + 63) / 64; }

void mark_free(HandleTable *table, uint32_t index)
{
    uint32_t word = index / 64;
    table->free_map[word] |= uint64_t{1} << (index % 64);
    table->free_summary[word / 64] |= uint64_t{1} << (word % 64);
    if (word / 64 < table->summary_first)
        table->summary_first = word / 64;
}

void mark_used(HandleTable *table, uint32_t index)
{
    uint32_t word = index / 64;
    table->free_map[word] &= ~(uint64_t{1} << (index % 64));
    if (table->free_map[word] == 0)
        table->free_summary[word / 64] &= ~(uint64_t{1} << (word % 64));
}

/* The lowest free slot; there is one (free_slots is not 0). */
uint32_t lowest_free(HandleTable *table)
{
    for (uint32_t s = table->summary_first; s < 16; s++) {
        if (table->free_summary[s] == 0) {
            table->summary_first = s + 1;
            continue;
        }
        uint32_t word = s * 64 + static_cast<uint32_t>(__builtin_ctzll(table->free_summary[s]));
        return word * 64 + static_cast<uint32_t>(__builtin_ctzll(table->free_map[word]));
    }
    return table->slot_count; /* not reached while the counts agree with the map */
}

/* Makes room for slot_count + 5 slots (not yet zeroed). 0 or RC_NO_MEMORY. */
uint32_t grow_slots(HandleTable *table)
{
    uint32_t want = table->slot_count + HT_GROWTH;
    if (want <= table->capacity)
        return 0;
    uint32_t capacity = table->capacity * 2;
    if (capacity < want)
        capacity = want;
    if (capacity > HT_MAX_SLOTS)
        capacity = HT_MAX_SLOTS;
    auto *slots = static_cast<HandleSlot *>(realloc(table->slots, capacity * sizeof(HandleSlot)));
    if (slots == nullptr)
        return RC_NO_MEMORY;
    table->slots = slots;
    uint32_t old_words = map_words(table->capacity);
    uint32_t words = map_words(capacity);
    auto *map = static_cast<uint64_t *>(realloc(table->free_map, words * sizeof(uint64_t)));
    if (map == nullptr)
        return RC_NO_MEMORY; /* the larger slot array is kept; capacity still names the part in use */
    table->free_map = map;
    memset(map + old_words, 0, (words - old_words) * sizeof(uint64_t));
    table->capacity = capacity;
    return 0;
}

/* The slot an allocation takes, or a result code. */
uint32_t take_slot(HandleTable *table, uint32_t *index)
{
    if (table->free_slots != 0) {
        *index = lowest_free(table);
        if (*index < table->slot_count)
            return 0;
        table->free_slots = 0; /* the count disagreed with the map: trust the map */
    }
    if (table->slot_count + HT_GROWTH > HT_MAX_SLOTS)
        return RC_HANDLE_LIMIT;
    uint32_t rc = grow_slots(table);
    if (rc != 0)
        return rc;
    uint32_t first = table->slot_count;
    memset(&table->slots[first], 0, HT_GROWTH * sizeof(HandleSlot));
    table->slot_count = static_cast<uint16_t>(first + HT_GROWTH);
    table->free_slots = HT_GROWTH;
    for (uint32_t i = first; i < first + HT_GROWTH; i++)
        mark_free(table, i);
    *index = first;
    return 0;
}

/* The slot a handle names, or none when its index is out of range or its tag is not the slot's. */
HandleSlot *handle_slot(HandleTable *table, uint32_t handle)
{
    uint32_t index = handle & 0xFFFF;
    if (table->slots == nullptr || index >= table->slot_count)
        return nullptr;
    HandleSlot *slot = &table->slots[index];
    if (slot->tag == 0 || slot->tag != (handle >> 16))
        return nullptr;
    return slot;
}

} // namespace

uint32_t HT_Init(HandleTable *table, uint32_t tag)
{
    HT_Destroy(table);
    auto *slots = static_cast<HandleSlot *>(calloc(HT_GROWTH, sizeof(HandleSlot)));
    auto *map = static_cast<uint64_t *>(calloc(1, sizeof(uint64_t)));
    if (slots == nullptr || map == nullptr) {
        free(slots);
        free(map);
        return RC_NO_MEMORY;
    }
    table->slots = slots;
    table->free_map = map;
    table->capacity = HT_GROWTH;
    table->slot_count = HT_GROWTH;
    table->free_slots = HT_GROWTH;
    for (uint32_t i = 0; i < HT_GROWTH; i++)
        mark_free(table, i);
    table->tag = table_tag(tag);
    return 0;
}

uint32_t HT_EnableLocking(HandleTable *table)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&table->lock, &attr);
    pthread_mutexattr_destroy(&attr);
    table->locking = 1;
    return 0;
}

void HT_Destroy(HandleTable *table)
{
    if (table == nullptr)
        return;
    free(table->slots);
    free(table->free_map);
    if (table->locking == 1)
        pthread_mutex_destroy(&table->lock);
    table->tag = 0;
    table->slot_count = 0;
    table->free_slots = 0;
    table->slots = nullptr;
    table->locking = 0;
    memset(&table->lock, 0, sizeof table->lock);
    table->capacity = 0;
    table->free_map = nullptr;
    memset(table->free_summary, 0, sizeof table->free_summary);
    table->summary_first = 0;
}

void HT_Lock(HandleTable *table)
{
    if (table != nullptr && table->locking == 1)
        pthread_mutex_lock(&table->lock);
}

void HT_Unlock(HandleTable *table)
{
    if (table != nullptr && table->locking == 1)
        pthread_mutex_unlock(&table->lock);
}

uint32_t HT_Alloc(HandleTable *table, uint32_t *handle, void *object)
{
    if (handle != nullptr)
        *handle = 0;
    if (table == nullptr || handle == nullptr || table->tag == 0)
        return RC_NO_MEMORY; /* no table to store in: never initialised */
    TableGuard guard(table);
    uint32_t index = 0;
    uint32_t rc = take_slot(table, &index);
    if (rc != 0)
        return rc;
    HandleSlot *slot = &table->slots[index];
    slot->tag = static_cast<uint16_t>(table->tag);
    slot->object = object;
    table->free_slots--;
    mark_used(table, index);
    *handle = (table->tag << 16) | index;
    return 0;
}

void *HT_Lookup(HandleTable *table, uint32_t handle)
{
    if (table == nullptr)
        return nullptr;
    void *object = nullptr;
    {
        TableGuard guard(table);
        HandleSlot *slot = handle_slot(table, handle);
        if (slot != nullptr)
            object = slot->object;
    }
    return object;
}

void HT_Free(HandleTable *table, uint32_t handle)
{
    if (table == nullptr)
        return;
    TableGuard guard(table);
    HandleSlot *slot = handle_slot(table, handle);
    if (slot == nullptr)
        return;
    slot->tag = 0;
    slot->object = nullptr;
    table->free_slots++;
    mark_free(table, handle & 0xFFFF);
}
