/* utrec: shared record helpers (see utrec.h). The records are read and written field by field with memcpy,
 * so any record type of the same layout may be passed. */
#include "util/utrec.h"

#include <cstdlib>
#include <cstring>

struct PtrArrayHead {
    uint32_t unused;
    uint32_t count;
    void **items;
};

void free_ptr_pair(void *record)
{
    void *pair[2];
    memcpy(pair, record, sizeof pair);
    free(pair[0]);
    free(pair[1]);
    pair[0] = pair[1] = nullptr;
    memcpy(record, pair, sizeof pair);
}

void free_ptr_pair2(void *record)
{
    free_ptr_pair(record);
}

void free_ptr_array(void *record)
{
    PtrArrayHead head;
    memcpy(&head, record, sizeof head);
    for (uint32_t i = 0; head.items != nullptr && i < head.count; i++)
        free(head.items[i]);
    free(head.items);
    head.count = 0;
    head.items = nullptr;
    memcpy(record, &head, sizeof head);
}

int copy_counted_rec(void *destination, const void *source)
{
    int32_t numbers[3];
    memcpy(numbers, source, sizeof numbers);
    int64_t used = (numbers[1] > 0 ? numbers[1] : 0) + static_cast<int64_t>(numbers[2] > 0 ? numbers[2] : 0);
    if (used > XID_DATA_SIZE)
        used = XID_DATA_SIZE;
    auto *d = static_cast<char *>(destination);
    const auto *s = static_cast<const char *>(source);
    memcpy(d, numbers, sizeof numbers);
    memcpy(d + sizeof numbers, s + sizeof numbers, static_cast<size_t>(used));
    return 1;
}

int copy_counted_rec2(void *destination, const void *source)
{
    return copy_counted_rec(destination, source);
}
