/* dbsv_owner: the ownership table of connection and cursor handles and the release of an ended owner; see
 * dbsv_owner.h.
 *
 * One process-wide lock guards the owner records and the handle records. The handle records say, for each
 * connection or cursor handle handed out, its owner and (for a cursor) its connection; a handle freed by the
 * engine and given out again is simply recorded anew for its new owner. */
#include "dbsv/dbsv_owner.h"

#include <array>
#include <cerrno>
#include <ctime>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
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
#include "rpc/commcfg.h"
#include "rpc/xdr_msgproc.h"
#include "util/log.h"
#include "util/utwait.h"

struct DbsvOwner {
    brv::SvcOwner id;
    uint32_t running = 0;              /* calls inside the dispatcher */
    uint32_t handles = 0;              /* connection and cursor handles recorded for it */
    uint32_t conns = 0;                /* of which connection handles */
    int64_t last_ms = 0;               /* when its last call came in (monotonic clock) */
    uint32_t failed_logons = 0;        /* refused Connects since its last successful one */
    int64_t next_logon_ms = 0;         /* no Connect is tried before this time */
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
constexpr uint32_t ENV_TAG = ENVMAP_TAG & 0xFFFF;

bool is_conn(uint32_t h)
{
    return h >> 16 == CONN_TAG;
}
bool is_cursor(uint32_t h)
{
    return h >> 16 == CURSOR_TAG;
}
bool is_env(uint32_t h)
{
    return h >> 16 == ENV_TAG;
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
DbsvOwnerLimits g_limits = {DBSV_UDP_IDLE_DEFAULT_S, DBSV_UDP_MAX_CONNS_DEFAULT, 1};

bool is_datagram(const DbsvOwner *o)
{
    return o->id.conn == 0;
}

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
            if (is_conn(handle))
                it->second.owner->conns--;
            DbsvOwner *old = it->second.owner;
            it->second = HandleRecord{o, conn};
            if (old != o)
                drop_if_empty(old);
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    o->handles++;
    if (is_conn(handle))
        o->conns++;
    return true;
}

void forget(DbsvOwner *o, uint32_t handle)
{
    auto it = g_handles.find(handle);
    if (it == g_handles.end() || it->second.owner != o)
        return;
    g_handles.erase(it);
    o->handles--;
    if (is_conn(handle))
        o->conns--;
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
        slot->last_ms = utwait_now_ms();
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

bool dbsv_owner_may_use(DbsvOwner *o, uint32_t proc, uint32_t handle)
{
    if (proc == PROC_EnvClose && is_env(handle)) {
        /* Only a reference the owner holds may be closed. It is taken off the owner's count here, before
         * the call, so that two closes of one reference cannot both pass; a close the engine refuses gives
         * it back (dbsv_owner_note). */
        std::lock_guard<std::mutex> hold(g_lock);
        auto it = o->envs.find(handle);
        if (it == o->envs.end())
            return false;
        if (--it->second == 0)
            o->envs.erase(it);
        return true;
    }
    if (!is_conn(handle) && !is_cursor(handle))
        return true; /* environments are shared; other values are the engine's to refuse */
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = g_handles.find(handle);
    return it != g_handles.end() && it->second.owner == o;
}

void dbsv_owner_before(DbsvOwner *o, uint32_t proc, void *args)
{
    if (proc != PROC_Disconnect)
        return;
    /* A disconnect takes the connection's cursors with it, through every layer, so that none is left behind
     * whatever order the client frees things in. */
    uint32_t conn = *static_cast<uint32_t *>(args);
    std::vector<uint32_t> cursors;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        for (auto h = g_handles.begin(); h != g_handles.end();) {
            if (h->second.owner == o && is_cursor(h->first) && h->second.conn == conn) {
                cursors.push_back(h->first);
                h = g_handles.erase(h);
                o->handles--;
            } else {
                ++h;
            }
        }
    }
    EngineTable *t = engine_descriptor.table;
    if (t == nullptr)
        return;
    for (uint32_t cursor : cursors)
        (void)ENGINE_CALL_BELOW(t, CursorFree, uint32_t, (cursor));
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
        uint32_t env = *static_cast<uint32_t *>(args);
        if (*static_cast<uint32_t *>(res) == 0 || !is_env(env))
            return; /* the reference was taken off when the call was admitted; other values held none */
        std::lock_guard<std::mutex> hold(g_lock);
        try {
            o->envs[env]++;
        } catch (const std::bad_alloc &) {
            /* not counted again: this reference is not closed when the owner ends */
        }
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

void dbsv_owner_set_limits(const DbsvOwnerLimits *limits)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_limits = *limits;
}

void dbsv_owner_read_settings()
{
    int32_t idle = DBSV_UDP_IDLE_DEFAULT_S, most = DBSV_UDP_MAX_CONNS_DEFAULT, connect = 1;
    comm_config_get(COMM_UDP_IDLE_TIMEOUT, &idle, COMM_DEST_INTEGER, 4);
    comm_config_get(COMM_UDP_MAX_CONNECTIONS, &most, COMM_DEST_INTEGER, 4);
    comm_config_get(COMM_UDP_CONNECT, &connect, COMM_DEST_INTEGER, 4);
    DbsvOwnerLimits limits = {idle > 0 ? static_cast<uint32_t>(idle) : 0, most > 0 ? static_cast<uint32_t>(most) : 0,
                              connect != 0 ? 1u : 0u};
    dbsv_owner_set_limits(&limits);
    if (limits.udp_idle_s != 0) {
        /* The sweep runs on the server loop, where datagrams are served: a quarter of the idle time apart, at
         * most a second. */
        uint64_t every = uint64_t{limits.udp_idle_s} * 1000 / 4;
        brv::svc_set_tick(dbsv_owner_sweep, static_cast<int32_t>(every > 1000 ? 1000 : every));
    }
}

bool dbsv_owner_refuse_connect(DbsvOwner *o, void *res)
{
    const char *why = nullptr;
    uint32_t rc = 0;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (!is_datagram(o))
            return false;
        if (!g_limits.udp_connect) {
            rc = RC_CONNECT_FAILED;
            why = "[agent] this agent refuses Connect over UDP; connect over TCP (with TLS to keep the session "
                  "private)";
        } else if (g_limits.udp_max_conns != 0 && o->conns >= g_limits.udp_max_conns) {
            rc = RC_HANDLE_LIMIT;
            why = "[agent] this UDP client holds as many connections as the agent allows one UDP client";
        }
    }
    if (rc == 0)
        return false;
    ConnectResult *r = static_cast<ConnectResult *>(res);
    r->rc = rc;
    r->conn = 0;
    r->message = strdup(why);
    return true;
}

namespace {

/* The peer of the call as "address:port" (numeric), or "local" for a socket of this machine. */
std::string peer_text(const brv::SVCXPRT *xprt)
{
    auto *sa = reinterpret_cast<const struct sockaddr *>(xprt->xp_raddr);
    char host[NI_MAXHOST] = "", port[NI_MAXSERV] = "";
    if (xprt->xp_addrlen <= 0 || (sa->sa_family != AF_INET && sa->sa_family != AF_INET6))
        return "local";
    if (getnameinfo(sa, static_cast<socklen_t>(xprt->xp_addrlen), host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "unknown";
    return std::string(host) + ":" + port;
}

/* The user name of a logon text, for the log: what comes before a password ("/") or a database ("@"),
 * at most 30 characters, anything unprintable shown as '?'. */
std::string user_text(const char *user)
{
    std::string out;
    for (const char *p = user ? user : ""; *p && *p != '/' && *p != '@' && out.size() < 30; p++)
        out += *p >= 0x20 && *p < 0x7F && *p != '"' ? *p : '?';
    return out;
}

} // namespace

bool dbsv_owner_logon_wait(DbsvOwner *o, void *res)
{
    int64_t wait_ms;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        wait_ms = o->next_logon_ms - utwait_now_ms();
        if (wait_ms <= 0)
            return false;
        if (is_datagram(o)) {
            /* datagrams are served on the server loop, which must not sleep: the early try is refused */
            ConnectResult *r = static_cast<ConnectResult *>(res);
            r->rc = RC_CONNECT_REJECTED;
            r->conn = 0;
            r->message = strdup("[agent] logons from this client are slowed down after failed logons; retry later");
            return true;
        }
    }
    struct timespec ts = {static_cast<time_t>(wait_ms / 1000), static_cast<long>(wait_ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return false;
}

void dbsv_owner_logon_result(DbsvOwner *o, const brv::SVCXPRT *xprt, const void *args, const void *res)
{
    const ConnectResult *r = static_cast<const ConnectResult *>(res);
    uint32_t failures;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (r->rc != RC_CONNECT_REJECTED) {
            if (r->rc == RC_OK)
                o->failed_logons = 0;
            return;
        }
        failures = ++o->failed_logons;
        uint64_t delay = uint64_t{DBSV_LOGON_DELAY_FIRST_MS} << (failures > 16 ? 16 : failures - 1);
        const uint64_t most = DBSV_LOGON_DELAY_MAX_MS;
        o->next_logon_ms = utwait_now_ms() + static_cast<int64_t>(delay > most ? most : delay);
    }
    const ConnectArgs *a = static_cast<const ConnectArgs *>(args);
    const char *code = r->message ? strstr(r->message, "ORA-") : nullptr;
    std::string ora = code ? std::string(code, strnlen(code, 9)) : "no database error";
    log_printf(LOGL_WARNING, "dbsv_owner", __LINE__, "logon refused: user \"%s\" from %s (%s; %u in a row)",
               user_text(a->info ? a->info->user : nullptr).c_str(), peer_text(xprt).c_str(), ora.c_str(),
               static_cast<unsigned>(failures));
}

void dbsv_owner_sweep()
{
    std::vector<brv::SvcOwner> idle;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_limits.udp_idle_s == 0)
            return;
        const int64_t now = utwait_now_ms();
        const int64_t limit = int64_t{g_limits.udp_idle_s} * 1000;
        for (auto &[key, o] : g_owners)
            if (is_datagram(o.get()) && o->running == 0 && o->ending == 0 && now - o->last_ms >= limit &&
                (o->handles != 0 || !o->envs.empty()))
                idle.push_back(o->id);
    }
    /* Each as a dead connection's end: its transactions rolled back, everything it holds released. */
    for (const brv::SvcOwner &id : idle)
        dbsv_owner_end(&id);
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

bool dbsv_owner_ending(const brv::SvcOwner *id)
{
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = g_owners.find(key_of(*id));
    return it != g_owners.end() && it->second->ending != 0;
}
