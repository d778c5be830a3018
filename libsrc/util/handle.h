/* handle: tables that map the u32 handles clients hold to the records behind them.
 *
 * A handle is (tag << 16) | slot index. The table's 16-bit tag is never 0 (a slot tag of 0 marks a free slot),
 * so a handle of one table is never found in another and a freed slot is never found at all. The table does not
 * own the objects it stores.
 *
 *   HT_Init / HT_Destroy      reset and set up a table; release it back to all zero
 *   HT_EnableLocking          guard the table with its own (recursive) lock
 *   HT_Lock / HT_Unlock       hold the table across several operations
 *   HT_Alloc / HT_Free        store an object and get its handle; clear a handle's slot
 *   HT_Lookup                 the object behind a handle, or none
 *
 * The visible slot count starts at 5 and grows by 5 up to 65535; the array underneath grows geometrically, so
 * a long run of allocations never copies the table over and over. A two-level bitmap of the free slots finds
 * the lowest free slot without walking the slots. */
#ifndef BRV_UTIL_HANDLE_H
#define BRV_UTIL_HANDLE_H

#include <pthread.h>

#include <cstdint>
#include "util/rescode.h"

enum {
    HT_GROWTH = 5,         /* slots added at a time */
    HT_MAX_SLOTS = 0xFFFF, /* the slot count is 16 bits */
};

struct HandleSlot {
    uint16_t tag; /* 0 when free, else the table's 16-bit tag */
    void *object;
};

struct HandleTable {
    uint32_t tag;          /* the 16-bit tag (0xFFFFFFFF for a given tag of 0) */
    uint16_t slot_count;   /* slots in use by the numbering: 5, 10, 15, ... */
    uint16_t free_slots;   /* slots below slot_count whose tag is 0 */
    HandleSlot *slots;     /* capacity entries, the first slot_count of them live */
    uint32_t locking;      /* 1 when lock is initialised and used */
    pthread_mutex_t lock;  /* recursive; guards everything above when locking is 1 */
    uint32_t capacity;          /* entries allocated in slots (>= slot_count) */
    uint64_t *free_map;         /* bit i set when slot i (< slot_count) is free; capacity bits */
    uint64_t free_summary[16];  /* bit w set when word w of free_map is not 0 */
    uint32_t summary_first;     /* free_summary words below this one are 0 */
};

uint32_t HT_Init(HandleTable *table, uint32_t tag);
uint32_t HT_EnableLocking(HandleTable *table);
void HT_Destroy(HandleTable *table);
void HT_Lock(HandleTable *table);
void HT_Unlock(HandleTable *table);
/* Stores object in the lowest free slot (growing the table when none is free) and writes its handle to *handle,
 * which is 0 on failure. Returns 0, RC_NO_MEMORY, or RC_HANDLE_LIMIT when 65535 slots are all taken. */
uint32_t HT_Alloc(HandleTable *table, uint32_t *handle, void *object);
void *HT_Lookup(HandleTable *table, uint32_t handle);
void HT_Free(HandleTable *table, uint32_t handle);

#endif
