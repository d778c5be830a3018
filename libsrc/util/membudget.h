/* membudget: a byte budget shared by many threads: memory that clients may make the agent hold at once.
 *
 *   membudget_set_limit   the budget's size in bytes (0: no bound)
 *   membudget_take        reserve bytes, waiting up to a time for room
 *   membudget_give        return bytes reserved before
 *   membudget_used / membudget_waiters   what is reserved, and how many takers wait (for tests)
 *
 * A take larger than the whole budget can never be met and fails at once. */
#ifndef BRV_UTIL_MEMBUDGET_H
#define BRV_UTIL_MEMBUDGET_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

struct MemBudget {
    std::mutex lock;
    std::condition_variable room; /* signalled whenever bytes are given back */
    uint64_t limit = 0;           /* bytes; 0 no bound */
    uint64_t used = 0;            /* bytes reserved */
    uint32_t waiters = 0;
};

void membudget_set_limit(MemBudget *b, uint64_t bytes);
/* True with bytes reserved (always without a bound); false when there was no room within wait_ms
 * milliseconds (0: no wait) or bytes exceed the whole budget. */
bool membudget_take(MemBudget *b, uint64_t bytes, int32_t wait_ms);
void membudget_give(MemBudget *b, uint64_t bytes);
uint64_t membudget_used(MemBudget *b);
uint32_t membudget_waiters(MemBudget *b);

#endif
