/* dbsv_owner: the ownership table of connection and cursor handles and the release of an ended owner; see
 * dbsv_owner.h.
 *
 * One process-wide lock guards the owner records and the handle records. The handle records say, for each
 * connection or cursor handle handed out, its owner and (for a cursor) its connection; a handle freed by the
 * engine and given out again is simply recorded anew for its new owner. */
#include "dbsv/dbsv_owner.h"

#include <array>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "records/records.h"
#include "rpc/xdr_msgproc.h"
#include "util/log.h"

struct DbsvOwner {
    brv::SvcOwner id;
    uint32_t running = 0;              /* calls inside the dispatcher */
    uint32_t handles = 0;              /* connection and cursor handles recorded for it */
    uint32_t ending = 0;               /* 1 while its end is released: the end forgets it itself */
    std::map<uint32_t, uint32_t> envs; /* environment handle -> references */
};

namespace {

#define DBSV_PROC_NUMBER(proc, name, argt, argc, rest, resc) PROC_##name = proc,
enum : uint32_t {
    XDRMSG_PROCEDURES(DBSV_PROC_NUMBER)
};
#undef DBSV_PROC_NUMBER

constexpr uint32_t CONN_TAG = CONNMAP_TAG & 0xFFFF;
constexpr uint32_t CURSOR_TAG = CURSORMAP_TAG & 0xFFFF;

bool is_conn(uint32_t h)
{
    return h >> 16 == CONN_TAG;
}
bool is_cursor(uint32_t h)
{
    return h >> 16 == CURSOR_TAG;
}

struct HandleRecord {
    DbsvOwner *owner;
    uint32_t conn; /* a cursor's connection; a connection's own handle */
};

typedef std::tuple<uint64_t, int32_t, std::array<unsigned char, sizeof(brv::SvcOwner::addr)>> OwnerKey;

OwnerKey key_of(const brv::SvcOwner &o)
{
    OwnerKey k(o.conn, o.addrlen, {});
    memcpy(std::get<2>(k).data(), o.addr, sizeof o.addr);
    return k;
}

std::mutex g_lock; /* the ownership lock: before the handle maps' locks, never held across a slot */
std::condition_variable g_idle; /* signalled whenever a call of any owner ends */
std::map<OwnerKey, std::unique_ptr<DbsvOwner>> g_owners;
std::unordered_map<uint32_t, HandleRecord> g_handles;
std::once_flag g_hook_once;

/* Forgets an owner that holds nothing and runs nothing (the lock held). */
void drop_if_empty(DbsvOwner *o)
{
    if (o->running == 0 && o->handles == 0 && o->envs.empty() && o->ending == 0)
        g_owners.erase(key_of(o->id));
}

/* Records handle for the owner (the lock held); false when memory ran out. */
bool record(DbsvOwner *o, uint32_t handle, uint32_t conn)
{
    try {
        auto [it, added] = g_handles.try_emplace(handle, HandleRecord{o, conn});
        if (!added) {
            it->second.owner->handles--; /* given out again: the old record was stale */
            DbsvOwner *old = it->second.owner;
            it->second = HandleRecord{o, conn};
            if (old != o)
                drop_if_empty(old);
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    o->handles++;
    return true;
}

void forget(DbsvOwner *o, uint32_t handle)
{
    auto it = g_handles.find(handle);
    if (it == g_handles.end() || it->second.owner != o)
        return;
    g_handles.erase(it);
    o->handles--;
}

/* A handle handed out: recorded, or (memory out) freed again and the call answered RC_NO_MEMORY. */
void hand_out(DbsvOwner *o, uint32_t handle, uint32_t conn, uint32_t *rc, uint32_t *field)
{
    bool ok;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        ok = record(o, handle, conn);
    }
    if (ok)
        return;
    EngineTable *t = engine_descriptor.table;
    if (t != nullptr) {
        if (is_conn(handle))
            (void)ENGINE_CALL_BELOW(t, Disconnect, uint32_t, (handle));
        else
            (void)ENGINE_CALL_BELOW(t, CursorFree, uint32_t, (handle));
    }
    *rc = RC_NO_MEMORY;
    *field = 0;
}

void install_hook()
{
    brv::svc_set_owner_end(dbsv_owner_end);
}

/* ---- the refusal table ---- */

template <class R> R refused()
{
    if constexpr (std::is_same_v<R, int32_t>)
        return ENG_XAER_INVAL;
    else
        return RC_BAD_ARGUMENT;
}

#define DBSV_REFUSE(slot, name, ret, params, args)                                                           \
    ret refuse_##name params                                                                                 \
    {                                                                                                        \
        engine_release_##name args;                                                                          \
        return refused<ret>();                                                                               \
    }
ENGINE_SLOTS(DBSV_REFUSE)
#undef DBSV_REFUSE

EngineTable make_refusal()
{
    EngineTable t = {};
#define DBSV_REFUSE_SLOT(slot, name, ret, params, args) t.DRV_##name = refuse_##name;
    ENGINE_SLOTS(DBSV_REFUSE_SLOT)
#undef DBSV_REFUSE_SLOT
    return t;
}

const EngineTable g_refusal = make_refusal();

} // namespace

const EngineTable *dbsv_owner_refusal()
{
    return &g_refusal;
}

DbsvOwner *dbsv_owner_enter(const brv::SVCXPRT *xprt)
{
    brv::SvcOwner id;
    brv::svc_owner_of(xprt, &id);
    std::lock_guard<std::mutex> hold(g_lock);
    try {
        std::unique_ptr<DbsvOwner> &slot = g_owners[key_of(id)];
        if (!slot) {
            slot = std::make_unique<DbsvOwner>();
            slot->id = id;
        }
        slot->running++;
        return slot.get();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void dbsv_owner_leave(DbsvOwner *o)
{
    {
        std::lock_guard<std::mutex> hold(g_lock);
        o->running--;
        drop_if_empty(o);
    }
    g_idle.notify_all();
}

bool dbsv_owner_may_use(DbsvOwner *o, uint32_t handle)
{
    if (!is_conn(handle) && !is_cursor(handle))
        return true; /* environments are shared; other values are the engine's to refuse */
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = g_handles.find(handle);
    return it != g_handles.end() && it->second.owner == o;
}

void dbsv_owner_note(DbsvOwner *o, uint32_t proc, void *args, void *res)
{
    std::call_once(g_hook_once, install_hook);
    switch (proc) {
    case PROC_Connect: {
        ConnectResult *r = static_cast<ConnectResult *>(res);
        if (is_conn(r->conn))
            hand_out(o, r->conn, r->conn, &r->rc, &r->conn);
        return;
    }
    case PROC_CursorAlloc: {
        HandleResult *r = static_cast<HandleResult *>(res);
        if (is_cursor(r->handle))
            hand_out(o, r->handle, *static_cast<uint32_t *>(args), &r->rc, &r->handle);
        return;
    }
    case PROC_AllocPrepare: {
        AllocPrepareResult *r = static_cast<AllocPrepareResult *>(res);
        if (is_cursor(r->handle))
            hand_out(o, r->handle, static_cast<AllocPrepareArgs *>(args)->conn, &r->rc, &r->handle);
        return;
    }
    case PROC_Disconnect:
    case PROC_CursorFree:
        if (*static_cast<uint32_t *>(res) == 0) {
            std::lock_guard<std::mutex> hold(g_lock);
            forget(o, *static_cast<uint32_t *>(args));
        }
        return;
    case PROC_EnvOpen: {
        HandleResult *r = static_cast<HandleResult *>(res);
        if (r->rc != 0)
            return;
        std::lock_guard<std::mutex> hold(g_lock);
        try {
            o->envs[r->handle]++;
        } catch (const std::bad_alloc &) {
            /* not counted: this reference is not closed when the owner ends */
        }
        return;
    }
    case PROC_EnvClose: {
        if (*static_cast<uint32_t *>(res) != 0)
            return;
        std::lock_guard<std::mutex> hold(g_lock);
        auto it = o->envs.find(*static_cast<uint32_t *>(args));
        if (it != o->envs.end() && --it->second == 0)
            o->envs.erase(it);
        return;
    }
    default: return;
    }
}

void dbsv_owner_end(const brv::SvcOwner *id)
{
    std::vector<uint32_t> conns;
    std::vector<std::pair<uint32_t, uint32_t>> cursors; /* cursor, connection */
    std::map<uint32_t, uint32_t> envs;
    {
        std::unique_lock<std::mutex> hold(g_lock);
        auto it = g_owners.find(key_of(*id));
        if (it == g_owners.end())
            return;
        DbsvOwner *o = it->second.get();
        o->ending = 1;
        g_idle.wait(hold, [o] { return o->running == 0; });
        for (auto h = g_handles.begin(); h != g_handles.end();) {
            if (h->second.owner != o) {
                ++h;
                continue;
            }
            if (is_conn(h->first))
                conns.push_back(h->first);
            else
                cursors.emplace_back(h->first, h->second.conn);
            h = g_handles.erase(h);
        }
        envs.swap(o->envs);
        g_owners.erase(it);
    }
    EngineTable *t = engine_descriptor.table;
    if (t == nullptr)
        return;
    /* Each connection as an explicit rollback, cursor free and disconnect would end it. */
    for (uint32_t conn : conns) {
        (void)ENGINE_CALL_BELOW(t, Rollback, uint32_t, (conn));
        for (auto &c : cursors) {
            if (c.second == conn && c.first != 0) {
                (void)ENGINE_CALL_BELOW(t, CursorFree, uint32_t, (c.first));
                c.first = 0;
            }
        }
        (void)ENGINE_CALL_BELOW(t, Disconnect, uint32_t, (conn));
    }
    for (auto &c : cursors)
        if (c.first != 0)
            (void)ENGINE_CALL_BELOW(t, CursorFree, uint32_t, (c.first));
    for (auto &[env, refs] : envs)
        for (uint32_t i = 0; i < refs; i++)
            (void)ENGINE_CALL_BELOW(t, EnvClose, uint32_t, (env));
    if (!conns.empty())
        log_printf(LOGL_INFO, __FILE__, __LINE__,
                   "client connection ended; database connections released: %u",
                   static_cast<unsigned>(conns.size()));
}

uint32_t dbsv_owner_handle_count()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return static_cast<uint32_t>(g_handles.size());
}

uint32_t dbsv_owner_count()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return static_cast<uint32_t>(g_owners.size());
}
