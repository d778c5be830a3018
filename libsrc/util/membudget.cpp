/* membudget: a byte budget shared by many threads; see membudget.h. */
#include "util/membudget.h"

#include <chrono>

void membudget_set_limit(MemBudget *b, uint64_t bytes)
{
    {
        std::lock_guard<std::mutex> hold(b->lock);
        b->limit = bytes;
    }
    // A raised or removed limit can admit waiting takers, so all of them test again.
    b->room.notify_all();
}

bool membudget_take(MemBudget *b, uint64_t bytes, int32_t wait_ms)
{
    std::unique_lock<std::mutex> hold(b->lock);
    // Bytes taken without a bound are still counted, so later gives balance and a limit set
    // afterwards sees them.
    if (b->limit == 0 || bytes == 0) {
        b->used += bytes;
        return true;
    }
    if (bytes > b->limit)
        return false;
    // The limit is read afresh on each test because it may change while wait_for has released the
    // lock.
    auto fits = [b, bytes] { return b->limit == 0 || b->used + bytes <= b->limit; };
    if (!fits()) {
        if (wait_ms <= 0)
            return false;
        b->waiters++;
        bool got = b->room.wait_for(hold, std::chrono::milliseconds(wait_ms), fits);
        b->waiters--;
        if (!got)
            return false;
    }
    b->used += bytes;
    return true;
}

void membudget_give(MemBudget *b, uint64_t bytes)
{
    if (bytes == 0)
        return;
    {
        std::lock_guard<std::mutex> hold(b->lock);
        b->used = bytes > b->used ? 0 : b->used - bytes;
    }
    // Takers wait for different sizes, so waking just one might pick one that still does not fit.
    b->room.notify_all();
}

uint64_t membudget_used(MemBudget *b)
{
    std::lock_guard<std::mutex> hold(b->lock);
    return b->used;
}

uint32_t membudget_waiters(MemBudget *b)
{
    std::lock_guard<std::mutex> hold(b->lock);
    return b->waiters;
}
