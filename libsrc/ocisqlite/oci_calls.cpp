/* oci_calls: the per-call record of the client library (ocisqlite.h), which lets a test see on which thread
 * each OCI call and each XA switch entry ran. Off, a call pays one relaxed load of osq_calls_on. */
#include <mutex>
#include <vector>

#include "ocisqlite/oci_int.h"
#include "ocisqlite/ocisqlite.h"

std::atomic<bool> osq_calls_on{false};

namespace {

std::mutex calls_mu;
std::vector<OsqCall> calls; /* under calls_mu */

} // namespace

void osq_call_note(const char *function)
{
    std::lock_guard<std::mutex> lk(calls_mu);
    if (osq_calls_on.load(std::memory_order_relaxed))
        calls.push_back({function, std::this_thread::get_id()});
}

void osq_calls_record(bool on)
{
    std::lock_guard<std::mutex> lk(calls_mu);
    if (on)
        calls.clear();
    osq_calls_on.store(on, std::memory_order_relaxed);
}

std::vector<OsqCall> osq_calls_taken()
{
    std::lock_guard<std::mutex> lk(calls_mu);
    std::vector<OsqCall> out;
    out.swap(calls);
    return out;
}
