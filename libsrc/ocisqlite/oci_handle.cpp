/* oci_handle: the handle registry, environments, handle and descriptor allocation, and attributes.
 *
 * Interface routines:
 *   OCIEnvCreate                      a new environment
 *   OCIHandleAlloc / OCIHandleFree    handles of the OCI_HTYPE_* kinds
 *   OCIDescriptorAlloc / ...Free      LOB locators and date-time descriptors
 *   OCIAttrGet / OCIAttrSet           attributes through one table {kind, attribute} -> {width, get, set}
 *
 * Attribute widths: OCIAttrGet writes exactly the attribute's width; a text attribute hands out a pointer to
 * the text and its length in *sizep. */
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <openssl/crypto.h>

#include "ocisqlite/oci_int.h"
#include "ocisqlite/ocisqlite.h"

namespace {

/* The registry is split by address into shards, each under its own lock: every interface call checks its
 * handle here, and with one lock for the process the threads of a busy agent queue up on it. A handle's
 * shard never changes, so a lookup and the registration it looks for always meet under the same lock. The
 * maps are made on first use, so a registration during another file's static initialisation is safe. */
struct alignas(64) RegShard {
    // Guards both the map pointer and the map's contents. The 64-byte alignment of the shard keeps
    // neighbouring locks from sharing a block of that size, so threads on different shards do not
    // slow each other down.
    std::mutex mu;
    // Maps a handle's address to the type it had when registered. Null, through static zeroing,
    // until the first registration in this shard, so each reader tests it before use.
    std::unordered_map<const void *, uint32_t> *map;
};
// Both the array size and the hash shift derive from this: 6 bits give 64 shards and a shift of
// 58. Change it here and the two stay in step.
constexpr unsigned kRegShardBits = 6;
RegShard g_reg[1u << kRegShardBits];

RegShard &reg_shard(const void *h)
{
    // The low four bits are the same for all 16-byte aligned addresses and would add nothing to
    // the hash.
    uint64_t a = reinterpret_cast<uintptr_t>(h) >> 4; /* allocations are 16-byte aligned */
    // Multiplicative hashing: the product wraps at 64 bits and its top 6 bits form the index,
    // always 0 to 63. Address 0x10 gives a = 1 and shard 39, address 0x20 gives a = 2 and shard
    // 15, so adjacent blocks land far apart.
    return g_reg[(a * 0x9E3779B97F4A7C15ull) >> (64 - kRegShardBits)];
}

/* The allocation-failure hook of the tests: allocations counted since arming, and the one to fail (0: none). */
std::atomic<unsigned long> g_alloc_count{0};
std::atomic<unsigned long> g_alloc_fail_at{0};

/* True when this allocation is the one the hook fails. */
bool alloc_fails()
{
    // The atomic increment hands each caller its own number, so even with several threads just one
    // of them matches the armed value. Armed with 3, the third allocation fails and the fourth
    // succeeds again.
    unsigned long n = ++g_alloc_count;
    unsigned long at = g_alloc_fail_at.load();
    return at != 0 && n == at;
}

} // namespace

// Counting restarts at zero, so n is relative to this call: 1 fails the very next allocation, 0
// disarms the hook.
void osq_fail_allocation_at(unsigned long n)
{
    g_alloc_count = 0;
    g_alloc_fail_at = n;
}

unsigned long osq_allocations()
{
    // Includes the allocation the hook failed, and also requests for an unsupported type, because
    // alloc_fails runs before the type switch. Calls rejected earlier for a bad parent or output
    // pointer are not counted.
    return g_alloc_count.load();
}

size_t osq_live_handles()
{
    // Counts environments and descriptors as well as handles. The shards are locked one after
    // another, never together, so the total is exact only while no other thread allocates or
    // frees.
    size_t n = 0;
    for (RegShard &r : g_reg) {
        std::lock_guard<std::mutex> lk(r.mu);
        if (r.map)
            n += r.map->size();
    }
    return n;
}

void hnd_init(oci_hdr *h, uint32_t type, OCIEnv *env)
{
    // Must run before hnd_register, which copies htype from this header into the registry.
    h->magic = HANDLE_MAGIC;
    h->htype = type;
    h->env = env;
}

void hnd_register(void *h)
{
    // h must point at an object that begins with its oci_hdr, since the type is read through a
    // cast of the same address.
    RegShard &r = reg_shard(h);
    std::lock_guard<std::mutex> lk(r.mu);
    if (!r.map)
        r.map = new std::unordered_map<const void *, uint32_t>();
    (*r.map)[h] = static_cast<oci_hdr *>(h)->htype;
}

void hnd_unregister(void *h)
{
    // Call this while the object still exists, before delete: the header is written below. With
    // the opposite order another thread could be given the same address, register it, and have its
    // fresh entry erased here.
    RegShard &r = reg_shard(h);
    std::lock_guard<std::mutex> lk(r.mu);
    if (r.map)
        r.map->erase(h);
    static_cast<oci_hdr *>(h)->magic = 0;
}

uint32_t hnd_type(const void *h)
{
    // The lookup uses the address as a key and never reads through it, so a stale or foreign
    // pointer can be asked about without touching its memory. An address that is not registered
    // yields 0.
    if (!h)
        return 0;
    RegShard &r = reg_shard(h);
    std::lock_guard<std::mutex> lk(r.mu);
    if (!r.map)
        return 0;
    auto it = r.map->find(h);
    return it == r.map->end() ? 0 : it->second;
}

bool hnd_is(const void *h, uint32_t type)
{
    // The shard lock is already released when the answer comes back, so the caller must see to it
    // that no other thread frees the handle while it is in use.
    return h && hnd_type(h) == type;
}

size_t txt_len(const OraText *t, sb4 len)
{
    // A positive len is taken as it stands; zero or negative means NUL-terminated text. For "abc",
    // len 2 gives 2, while 0 and -1 both give 3. Null text has length 0 whatever len says.
    if (!t)
        return 0;
    if (len > 0)
        return (size_t)len;
    return strlen((const char *)t);
}

/* ---- environment ---- */

sword OCIEnvCreate(OCIEnv **envp, ub4 mode, void *ctxp, void *(*malocfp)(void *, size_t),
                   void *(*ralocfp)(void *, void *, size_t), void (*mfreefp)(void *, void *),
                   size_t xtramem_sz, void **usrmempp)
{
    OSQ_CALL();
    // The output is nulled right after this check, so every later failure leaves the caller with
    // null and not an old pointer.
    if (!envp)
        return OCI_INVALID_HANDLE;
    *envp = nullptr;
    // Custom allocators and extra user memory are refused, not silently ignored; ctxp has no
    // effect.
    if (xtramem_sz || usrmempp || malocfp || ralocfp || mfreefp)
        return OCI_ERROR;
    if (alloc_fails())
        return OCI_ERROR;
    // Runs for each new environment, so it has to tolerate being called repeatedly.
    osq_sqlite_setup();
    OCIEnv *env = new OCIEnv{};
    // An environment is its own env. That lets env_of and OCI_ATTR_ENV read the same header field
    // for an environment and for its children.
    hnd_init(&env->h, OCI_HTYPE_ENV, env);
    env->mode = mode;
    hnd_register(env);
    *envp = env;
    return OCI_SUCCESS;
}

/* ---- handle allocation ---- */

static OCIEnv *env_of(const void *parent)
{
    // The registry is asked first, so the header is read only for an address that is registered.
    uint32_t t = hnd_type(parent);
    if (!t)
        return nullptr;
    return static_cast<const oci_hdr *>(parent)->env;
}

sword OCIHandleAlloc(const void *parenth, void **hndlpp, ub4 type, size_t xtramem_sz, void **usrmempp)
{
    OSQ_CALL();
    if (!hndlpp)
        return OCI_INVALID_HANDLE;
    *hndlpp = nullptr;
    // Only an environment may be the parent; a service context or statement is rejected even
    // though it carries an env pointer.
    if (!hnd_is(parenth, OCI_HTYPE_ENV))
        return OCI_INVALID_HANDLE;
    if (xtramem_sz || usrmempp)
        return OCI_ERROR;
    // The hook is asked before anything is created, so a simulated failure has nothing to undo.
    if (alloc_fails())
        return OCI_ERROR;
    OCIEnv *env = env_of(parenth);
    oci_hdr *h = nullptr;
    // The braces value-initialise each object, so plain fields start at zero. The address of h is
    // what the caller receives, and it is later cast straight back to the concrete type, so h has
    // to stay the first member of every one of these structs.
    switch (type) {
    case OCI_HTYPE_ERROR: h = &(new OCIError{})->h; break;
    case OCI_HTYPE_SVCCTX: h = &(new OCISvcCtx{})->h; break;
    case OCI_HTYPE_SERVER: h = &(new OCIServer{})->h; break;
    case OCI_HTYPE_SESSION: h = &(new OCISession{})->h; break;
    case OCI_HTYPE_TRANS: h = &(new OCITrans{})->h; break;
    case OCI_HTYPE_DESCRIBE: h = &(new OCIDescribe{})->h; break;
    case OCI_HTYPE_CPOOL: h = &(new OCICPool{})->h; break;
    case OCI_HTYPE_STMT: {
        OCIStmt *st = new OCIStmt{};
        // The one handle kind here with a default other than zero: one row of prefetch until
        // OCI_ATTR_PREFETCH_ROWS is set.
        st->prefetch_rows = 1;
        h = &st->h;
        break;
    }
    // Bind and define handles end up here too: they have attributes in the table below but cannot
    // be allocated by this call.
    default: return OCI_ERROR;
    }
    hnd_init(h, type, env);
    // Registration comes last, when the header is complete, because from this point hnd_is accepts
    // the handle in any thread.
    hnd_register(h);
    *hndlpp = h;
    return OCI_SUCCESS;
}

sword OCIHandleFree(void *hndlp, ub4 type)
{
    OSQ_CALL();
    // The registry must agree with the caller's type, since each case casts on the strength of it.
    // A handle already freed is no longer registered and is turned away here.
    if (!hnd_is(hndlp, type))
        return OCI_INVALID_HANDLE;
    switch (type) {
    // Handles allocated from this environment are not freed along with it and keep their env
    // pointer, so release them first.
    case OCI_HTYPE_ENV:
        hnd_unregister(hndlp);
        delete static_cast<OCIEnv *>(hndlp);
        break;
    case OCI_HTYPE_ERROR:
        hnd_unregister(hndlp);
        delete static_cast<OCIError *>(hndlp);
        break;
    case OCI_HTYPE_TRANS:
        hnd_unregister(hndlp);
        delete static_cast<OCITrans *>(hndlp);
        break;
    case OCI_HTYPE_DESCRIBE:
        hnd_unregister(hndlp);
        // Has to come before the delete, as it works on the object's own contents.
        describe_clear(static_cast<OCIDescribe *>(hndlp));
        delete static_cast<OCIDescribe *>(hndlp);
        break;
    case OCI_HTYPE_SVCCTX: {
        OCISvcCtx *svc = static_cast<OCISvcCtx *>(hndlp);
        // The statement cache is emptied while the service context is still registered and intact;
        // only then is it withdrawn and deleted.
        svc_cache_clear(svc);
        hnd_unregister(svc);
        delete svc;
        break;
    }
    case OCI_HTYPE_SERVER: {
        OCIServer *srv = static_cast<OCIServer *>(hndlp);
        // The session may have been freed on its own, leaving an old pointer here, so it is looked
        // up in the registry before use. It is ended before the detach, while the server is still
        // attached.
        if (srv->session && hnd_is(srv->session, OCI_HTYPE_SESSION))
            session_end_now(srv->session);
        server_detach_now(srv);
        hnd_unregister(srv);
        delete srv;
        break;
    }
    case OCI_HTYPE_SESSION: {
        OCISession *s = static_cast<OCISession *>(hndlp);
        session_end_now(s);
        // The password is wiped while the string still owns its buffer. OPENSSL_cleanse is used
        // because a plain memset just before a delete may be optimised away.
        OPENSSL_cleanse(s->password.data(), s->password.size());
        hnd_unregister(s);
        delete s;
        break;
    }
    case OCI_HTYPE_STMT: {
        OCIStmt *st = static_cast<OCIStmt *>(hndlp);
        if (st->cache_svc)
            return OCI_ERROR; /* statements of the cache go back with OCIStmtRelease */
        // No hnd_unregister or delete follows as in the other cases: the whole release is left to
        // stmt_free.
        stmt_free(st);
        break;
    }
    case OCI_HTYPE_CPOOL: {
        OCICPool *p = static_cast<OCICPool *>(hndlp);
        // The pool is shut down while its handle is still registered, and only afterwards
        // withdrawn and deleted.
        pool_destroy_now(p);
        hnd_unregister(p);
        delete p;
        break;
    }
    default: return OCI_INVALID_HANDLE;
    }
    return OCI_SUCCESS;
}

/* ---- descriptors ---- */

sword OCIDescriptorAlloc(const void *parenth, void **descpp, ub4 type, size_t xtramem_sz, void **usrmempp)
{
    OSQ_CALL();
    if (!descpp)
        return OCI_INVALID_HANDLE;
    *descpp = nullptr;
    if (!hnd_is(parenth, OCI_HTYPE_ENV))
        return OCI_INVALID_HANDLE;
    if (xtramem_sz || usrmempp)
        return OCI_ERROR;
    if (alloc_fails())
        return OCI_ERROR;
    oci_hdr *h;
    // Descriptors share the registry and hnd_is with handles, so a descriptor type must never have
    // the same number as a handle type.
    switch (type) {
    case OCI_DTYPE_LOB: h = &(new OCILobLocator{})->h; break;
    case OCI_DTYPE_TIMESTAMP: {
        OCIDateTime *d = new OCIDateTime{};
        // Starts at 1 January of year 1, because the zeros of value-initialisation would not be a
        // valid month and day.
        d->year = 1;
        d->month = d->day = 1;
        h = &d->h;
        break;
    }
    // Parameter descriptors cannot be allocated by the caller; they are obtained through
    // attributes such as OCI_ATTR_PARAM.
    default: return OCI_ERROR;
    }
    hnd_init(h, type, env_of(parenth));
    hnd_register(h);
    *descpp = h;
    return OCI_SUCCESS;
}

sword OCIDescriptorFree(void *descp, ub4 type)
{
    OSQ_CALL();
    if (!hnd_is(descp, type))
        return OCI_INVALID_HANDLE;
    switch (type) {
    case OCI_DTYPE_LOB:
        hnd_unregister(descp);
        delete static_cast<OCILobLocator *>(descp);
        break;
    case OCI_DTYPE_TIMESTAMP:
        hnd_unregister(descp);
        delete static_cast<OCIDateTime *>(descp);
        break;
    default: return OCI_INVALID_HANDLE; /* parameter descriptors belong to their statement */
    }
    return OCI_SUCCESS;
}

/* ---- attributes ---- */

namespace {

// Positive values are byte counts that attr_width can return directly; negative ones are markers
// it has to translate. W_PTR serves as a marker as well, since attr_width answers it with
// sizeof(void *).
enum Width {
    W_UB1 = 1,
    W_UB2 = 2,
    W_UB4 = 4,
    W_PTR = 8,
    W_TEXT = -1,
    W_STRUCT = -2
};

// Called only by OCIAttrGet: out is its zeroed scratch buffer and sizep is never null, but err may
// be. On any result other than OCI_SUCCESS the buffer is discarded.
typedef sword (*AttrGetFn)(void *h, void *out, ub4 *sizep, OCIError *err);
// in may be null, and each setter decides what that means. Scalars arrive by address, handles and
// texts as the pointer itself; size matters to the text setters only.
typedef sword (*AttrSetFn)(void *h, void *in, ub4 size, OCIError *err);

// One row of the table, keyed by handle type and attribute together. A null get makes the
// attribute write-only, a null set read-only.
struct AttrOp {
    ub4 htype;
    ub4 attr;
    int width;
    AttrGetFn get;
    AttrSetFn set;
};

template <typename T> void put(void *out, T v)
{
    // T fixes the number of bytes written, which is why callers name it: put<ub1>(out, x ? 1 : 0)
    // writes one byte, while the deduced type would be int. Copying bytes also avoids any demand
    // on alignment.
    memcpy(out, &v, sizeof v);
}
template <typename T> T take(const void *in)
{
    // Copied bytewise because the caller's value need not be aligned for T.
    T v;
    memcpy(&v, in, sizeof v);
    return v;
}

sword give_text(const std::string &s, void *out, ub4 *sizep)
{
    // Hands out the string's own buffer, not a copy. The pointer is good until that string is
    // changed or its handle freed; the reported length leaves out the terminating NUL.
    put<const OraText *>(out, (const OraText *)s.c_str());
    if (sizep)
        *sizep = (ub4)s.size();
    return OCI_SUCCESS;
}

/* service context */
sword svc_set_server(void *h, void *in, ub4, OCIError *)
{
    // Null is allowed and unlinks the server. Only the pointer is stored: freeing the service
    // context through OCIHandleFree does not free the server, and the same holds for session and
    // transaction below.
    if (in && !hnd_is(in, OCI_HTYPE_SERVER))
        return OCI_INVALID_HANDLE;
    static_cast<OCISvcCtx *>(h)->server = static_cast<OCIServer *>(in);
    return OCI_SUCCESS;
}
sword svc_get_server(void *h, void *out, ub4 *, OCIError *)
{
    put(out, static_cast<OCISvcCtx *>(h)->server);
    return OCI_SUCCESS;
}
sword svc_set_session(void *h, void *in, ub4, OCIError *)
{
    if (in && !hnd_is(in, OCI_HTYPE_SESSION))
        return OCI_INVALID_HANDLE;
    static_cast<OCISvcCtx *>(h)->session = static_cast<OCISession *>(in);
    return OCI_SUCCESS;
}
sword svc_get_session(void *h, void *out, ub4 *, OCIError *)
{
    put(out, static_cast<OCISvcCtx *>(h)->session);
    return OCI_SUCCESS;
}
sword svc_set_trans(void *h, void *in, ub4, OCIError *)
{
    if (in && !hnd_is(in, OCI_HTYPE_TRANS))
        return OCI_INVALID_HANDLE;
    static_cast<OCISvcCtx *>(h)->trans = static_cast<OCITrans *>(in);
    return OCI_SUCCESS;
}
sword svc_get_trans(void *h, void *out, ub4 *, OCIError *)
{
    put(out, static_cast<OCISvcCtx *>(h)->trans);
    return OCI_SUCCESS;
}
sword svc_set_cache(void *h, void *in, ub4, OCIError *)
{
    if (!in)
        return OCI_ERROR;
    ub4 v = take<ub4>(in);
    OCISvcCtx *svc = static_cast<OCISvcCtx *>(h);
    std::lock_guard<std::mutex> lk(svc->cache_mu);
    // Capped at 256: a request for 1000 is stored as 256, one for 20 as 20. Statements already
    // cached are not evicted here when the size shrinks.
    svc->cache_size = v > 256 ? 256 : v;
    return OCI_SUCCESS;
}
sword svc_get_cache(void *h, void *out, ub4 *, OCIError *)
{
    OCISvcCtx *svc = static_cast<OCISvcCtx *>(h);
    std::lock_guard<std::mutex> lk(svc->cache_mu);
    put<ub4>(out, svc->cache_size);
    return OCI_SUCCESS;
}

/* session */
sword ses_set_user(void *h, void *in, ub4 size, OCIError *)
{
    OCISession *s = static_cast<OCISession *>(h);
    // The user name is fixed while the session is active; the same rule guards the password.
    if (s->active)
        return OCI_ERROR;
    // Null sets an empty name whatever size says. A zero size with real text does not arrive here,
    // unless the text is empty, because OCIAttrSet has measured it already.
    s->user.assign(in ? (const char *)in : "", in ? size : 0);
    return OCI_SUCCESS;
}
sword ses_get_user(void *h, void *out, ub4 *sizep, OCIError *)
{
    return give_text(static_cast<OCISession *>(h)->user, out, sizep);
}
sword ses_set_password(void *h, void *in, ub4 size, OCIError *)
{
    OCISession *s = static_cast<OCISession *>(h);
    if (s->active)
        return OCI_ERROR;
    // Wiped before the assignment, which could otherwise release the old buffer with the password
    // in it or leave its tail behind a shorter new one.
    OPENSSL_cleanse(s->password.data(), s->password.size());
    s->password.assign(in ? (const char *)in : "", in ? size : 0);
    return OCI_SUCCESS;
}
sword ses_get_schema(void *h, void *out, ub4 *sizep, OCIError *)
{
    return give_text(static_cast<OCISession *>(h)->schema, out, sizep);
}

/* server */
sword srv_toggle_nb(void *h, void *, ub4, OCIError *)
{
    OCIServer *srv = static_cast<OCIServer *>(h);
    // The value passed in is ignored: each set flips the mode, so two sets in a row restore the
    // first state. Read the attribute first when a particular mode is wanted.
    srv->nonblocking = !srv->nonblocking.load();
    return OCI_SUCCESS;
}
sword srv_get_nb(void *h, void *out, ub4 *, OCIError *)
{
    put<ub1>(out, static_cast<OCIServer *>(h)->nonblocking ? 1 : 0);
    return OCI_SUCCESS;
}
sword srv_set_focbk(void *h, void *in, ub4, OCIError *)
{
    if (!in)
        return OCI_ERROR;
    // The structure is copied, so the caller's own need not outlive the call. Null is refused and
    // leaves the current callback in place.
    memcpy(&static_cast<OCIServer *>(h)->focbk, in, sizeof(OCIFocbkStruct));
    return OCI_SUCCESS;
}
sword srv_get_focbk(void *h, void *out, ub4 *, OCIError *)
{
    memcpy(out, &static_cast<OCIServer *>(h)->focbk, sizeof(OCIFocbkStruct));
    return OCI_SUCCESS;
}
sword srv_get_status(void *h, void *out, ub4 *, OCIError *)
{
    // Reports the attached flag as it stands; the connection itself is not probed.
    put<ub4>(out, static_cast<OCIServer *>(h)->attached ? OCI_SERVER_NORMAL : OCI_SERVER_NOT_CONNECTED);
    return OCI_SUCCESS;
}

/* connection pool */
sword cp_set_nowait(void *h, void *in, ub4, OCIError *)
{
    OCICPool *p = static_cast<OCICPool *>(h);
    std::lock_guard<std::mutex> lk(p->mu);
    // Null counts as switching it on; otherwise the byte decides, with 0 as off and anything else
    // as on.
    p->nowait = in ? take<ub1>(in) != 0 : true;
    return OCI_SUCCESS;
}
sword cp_get_nowait(void *h, void *out, ub4 *, OCIError *)
{
    put<ub1>(out, static_cast<OCICPool *>(h)->nowait ? 1 : 0);
    return OCI_SUCCESS;
}
sword cp_get_open(void *h, void *out, ub4 *, OCIError *)
{
    OCICPool *p = static_cast<OCICPool *>(h);
    // Taken under the pool's lock, but the number may be out of date as soon as the lock is
    // released.
    std::lock_guard<std::mutex> lk(p->mu);
    put<ub4>(out, p->opened);
    return OCI_SUCCESS;
}
sword cp_get_busy(void *h, void *out, ub4 *, OCIError *)
{
    OCICPool *p = static_cast<OCICPool *>(h);
    std::lock_guard<std::mutex> lk(p->mu);
    put<ub4>(out, p->busy);
    return OCI_SUCCESS;
}

/* statement */
sword st_get_rowcount(void *h, void *out, ub4 *, OCIError *)
{
    put<ub4>(out, static_cast<OCIStmt *>(h)->row_count);
    return OCI_SUCCESS;
}
sword st_get_paramcount(void *h, void *out, ub4 *, OCIError *err)
{
    OCIStmt *st = static_cast<OCIStmt *>(h);
    // This test must precede the next one, which would report an error for a prepared non-query
    // that has not been described.
    if (!st->described && st->prepared && st->map.kind != SK_QUERY) {
        put<ub4>(out, 0); /* a statement that is no query has no select list, run or not, as in Oracle */
        return OCI_SUCCESS;
    }
    // A query's column count is unknown until it has been described, so this is error 24338 and
    // not a count of 0.
    if (!st->described)
        return err_set(err, 24338);
    put<ub4>(out, (ub4)st->params.size());
    return OCI_SUCCESS;
}
sword st_get_type(void *h, void *out, ub4 *, OCIError *)
{
    put<ub2>(out, (ub2) static_cast<OCIStmt *>(h)->map.stmt_type);
    return OCI_SUCCESS;
}
sword st_set_prefetch_rows(void *h, void *in, ub4, OCIError *)
{
    if (!in)
        return OCI_ERROR;
    // Stored without a range check, zero included.
    static_cast<OCIStmt *>(h)->prefetch_rows = take<ub4>(in);
    return OCI_SUCCESS;
}
sword st_get_prefetch_rows(void *h, void *out, ub4 *, OCIError *)
{
    put<ub4>(out, static_cast<OCIStmt *>(h)->prefetch_rows);
    return OCI_SUCCESS;
}
sword st_set_prefetch_mem(void *h, void *in, ub4, OCIError *)
{
    if (!in)
        return OCI_ERROR;
    static_cast<OCIStmt *>(h)->prefetch_mem = take<ub4>(in);
    return OCI_SUCCESS;
}
sword st_get_prefetch_mem(void *h, void *out, ub4 *, OCIError *)
{
    put<ub4>(out, static_cast<OCIStmt *>(h)->prefetch_mem);
    return OCI_SUCCESS;
}
sword st_get_fncode(void *, void *out, ub4 *, OCIError *)
{
    // Reads as 0 for every statement, whatever its SQL.
    put<ub2>(out, 0);
    return OCI_SUCCESS;
}

/* parameter descriptor */
OCIParam *P(void *h)
{
    // Unchecked cast: it relies on OCIAttrGet having matched the handle with OCI_DTYPE_PARAM
    // before a getter runs.
    return static_cast<OCIParam *>(h);
}
sword pa_name(void *h, void *out, ub4 *sizep, OCIError *)
{
    return give_text(P(h)->name, out, sizep);
}
sword pa_type(void *h, void *out, ub4 *, OCIError *)
{
    put<ub2>(out, P(h)->dtype);
    return OCI_SUCCESS;
}
sword pa_size(void *h, void *out, ub4 *, OCIError *)
{
    put<ub2>(out, P(h)->size);
    return OCI_SUCCESS;
}
sword pa_prec(void *h, void *out, ub4 *, OCIError *)
{
    // An argument's precision is one unsigned byte, a column's two signed bytes. The table can
    // hold only one width, W_UB2, so OCIAttrGet narrows the copy for arguments; the two places
    // must agree.
    if (P(h)->is_arg)
        put<ub1>(out, (ub1)P(h)->precision);
    else
        put<sb2>(out, P(h)->precision);
    return OCI_SUCCESS;
}
sword pa_scale(void *h, void *out, ub4 *, OCIError *)
{
    // Listed as W_UB1, but the byte is signed: a scale of -2 is delivered as 0xFE and must be read
    // back as sb1.
    put<sb1>(out, P(h)->scale);
    return OCI_SUCCESS;
}
sword pa_null(void *h, void *out, ub4 *, OCIError *)
{
    put<ub1>(out, P(h)->nullable);
    return OCI_SUCCESS;
}
sword pa_csid(void *h, void *out, ub4 *, OCIError *)
{
    put<ub2>(out, P(h)->csid);
    return OCI_SUCCESS;
}
sword pa_csform(void *h, void *out, ub4 *, OCIError *)
{
    put<ub1>(out, P(h)->csform);
    return OCI_SUCCESS;
}

/* describe of schema objects: an object's lists and the elements' positions and modes */
sword pa_ptype(void *h, void *out, ub4 *, OCIError *)
{
    put<ub1>(out, P(h)->ptype);
    return OCI_SUCCESS;
}
sword pa_numcols(void *h, void *out, ub4 *, OCIError *)
{
    // An object without a column list gives an error, to be told apart from a list that is empty.
    if (!P(h)->columns)
        return OCI_ERROR;
    put<ub2>(out, (ub2)P(h)->columns->kids.size());
    return OCI_SUCCESS;
}
sword pa_list(OCIParam *list, void *out)
{
    // Absent lists are an error, so null is never handed out as a list. The caller must not free
    // the result: OCIDescriptorFree refuses parameter descriptors.
    if (!list)
        return OCI_ERROR;
    put<OCIParam *>(out, list);
    return OCI_SUCCESS;
}
sword pa_listcols(void *h, void *out, ub4 *, OCIError *)
{
    return pa_list(P(h)->columns, out);
}
sword pa_listargs(void *h, void *out, ub4 *, OCIError *)
{
    return pa_list(P(h)->arguments, out);
}
sword pa_listsub(void *h, void *out, ub4 *, OCIError *)
{
    return pa_list(P(h)->subprograms, out);
}
sword pa_numparams(void *h, void *out, ub4 *, OCIError *)
{
    // Only a list has a count; for a table or procedure, fetch its list attribute first and ask
    // that.
    if (P(h)->ptype != OCI_PTYPE_LIST)
        return OCI_ERROR;
    put<ub2>(out, (ub2)P(h)->kids.size());
    return OCI_SUCCESS;
}
sword pa_position(void *h, void *out, ub4 *, OCIError *)
{
    put<ub2>(out, P(h)->position);
    return OCI_SUCCESS;
}
sword pa_iomode(void *h, void *out, ub4 *, OCIError *)
{
    put<ub4>(out, P(h)->iomode);
    return OCI_SUCCESS;
}
sword ds_param(void *h, void *out, ub4 *, OCIError *)
{
    OCIDescribe *d = static_cast<OCIDescribe *>(h);
    // The way into the described tree: the root comes from here, its lists and elements from the
    // parameter attributes above. Without a root there is nothing to hand out.
    if (!d->root)
        return OCI_ERROR;
    put<OCIParam *>(out, d->root);
    return OCI_SUCCESS;
}

/* bind and define: character set, the same attributes on both handles (H is OCIBind or OCIDefine). An
 * unset id reads as the database's (873), an unset form as SQLCS_IMPLICIT. */
template <typename H> sword cs_set_id(void *h, void *in, ub4, OCIError *)
{
    if (!in)
        return OCI_ERROR;
    ub2 v = take<ub2>(in);
    // No other character set is accepted. Zero is allowed and puts the handle back to unset, so it
    // reads as 873 again.
    if (v != 0 && v != OCI_UTF16ID && v != 873)
        return OCI_ERROR;
    static_cast<H *>(h)->csid = v;
    return OCI_SUCCESS;
}
template <typename H> sword cs_get_id(void *h, void *out, ub4 *, OCIError *)
{
    ub2 v = static_cast<H *>(h)->csid;
    put<ub2>(out, v ? v : (ub2)873);
    return OCI_SUCCESS;
}
template <typename H> sword cs_set_form(void *h, void *in, ub4, OCIError *)
{
    if (!in)
        return OCI_ERROR;
    // Any form is stored unchecked; zero returns it to unset.
    static_cast<H *>(h)->csform = take<ub1>(in);
    return OCI_SUCCESS;
}
template <typename H> sword cs_get_form(void *h, void *out, ub4 *, OCIError *)
{
    ub1 v = static_cast<H *>(h)->csform;
    put<ub1>(out, v ? v : (ub1)SQLCS_IMPLICIT);
    return OCI_SUCCESS;
}

/* The attribute table: 873 is this library's id of UTF-8, the database character set. */
const AttrOp kAttrs[] = {
    {OCI_HTYPE_SVCCTX, OCI_ATTR_SERVER, W_PTR, svc_get_server, svc_set_server},
    {OCI_HTYPE_SVCCTX, OCI_ATTR_SESSION, W_PTR, svc_get_session, svc_set_session},
    {OCI_HTYPE_SVCCTX, OCI_ATTR_TRANS, W_PTR, svc_get_trans, svc_set_trans},
    {OCI_HTYPE_SVCCTX, OCI_ATTR_STMTCACHESIZE, W_UB4, svc_get_cache, svc_set_cache},
    {OCI_HTYPE_SESSION, OCI_ATTR_USERNAME, W_TEXT, ses_get_user, ses_set_user},
    {OCI_HTYPE_SESSION, OCI_ATTR_PASSWORD, W_TEXT, nullptr, ses_set_password},
    {OCI_HTYPE_SESSION, OCI_ATTR_CURRENT_SCHEMA, W_TEXT, ses_get_schema, nullptr},
    {OCI_HTYPE_SERVER, OCI_ATTR_NONBLOCKING_MODE, W_UB1, srv_get_nb, srv_toggle_nb},
    {OCI_HTYPE_SERVER, OCI_ATTR_FOCBK, W_STRUCT, srv_get_focbk, srv_set_focbk},
    {OCI_HTYPE_SERVER, OCI_ATTR_SERVER_STATUS, W_UB4, srv_get_status, nullptr},
    {OCI_HTYPE_CPOOL, OCI_ATTR_CONN_NOWAIT, W_UB1, cp_get_nowait, cp_set_nowait},
    {OCI_HTYPE_CPOOL, OCI_ATTR_CONN_OPEN_COUNT, W_UB4, cp_get_open, nullptr},
    {OCI_HTYPE_CPOOL, OCI_ATTR_CONN_BUSY_COUNT, W_UB4, cp_get_busy, nullptr},
    {OCI_HTYPE_STMT, OCI_ATTR_ROW_COUNT, W_UB4, st_get_rowcount, nullptr},
    {OCI_HTYPE_STMT, OCI_ATTR_PARAM_COUNT, W_UB4, st_get_paramcount, nullptr},
    {OCI_HTYPE_STMT, OCI_ATTR_STMT_TYPE, W_UB2, st_get_type, nullptr},
    {OCI_HTYPE_STMT, OCI_ATTR_PREFETCH_ROWS, W_UB4, st_get_prefetch_rows, st_set_prefetch_rows},
    {OCI_HTYPE_STMT, OCI_ATTR_PREFETCH_MEMORY, W_UB4, st_get_prefetch_mem, st_set_prefetch_mem},
    {OCI_HTYPE_STMT, OCI_ATTR_SQLFNCODE, W_UB2, st_get_fncode, nullptr},
    {OCI_DTYPE_PARAM, OCI_ATTR_NAME, W_TEXT, pa_name, nullptr},
    {OCI_DTYPE_PARAM, OCI_ATTR_DATA_TYPE, W_UB2, pa_type, nullptr},
    {OCI_DTYPE_PARAM, OCI_ATTR_DATA_SIZE, W_UB2, pa_size, nullptr},
    {OCI_DTYPE_PARAM, OCI_ATTR_PRECISION, W_UB2, pa_prec, nullptr},
    {OCI_DTYPE_PARAM, OCI_ATTR_SCALE, W_UB1, pa_scale, nullptr},
    {OCI_DTYPE_PARAM, OCI_ATTR_IS_NULL, W_UB1, pa_null, nullptr},
    {OCI_DTYPE_PARAM, OCI_ATTR_CHARSET_ID, W_UB2, pa_csid, nullptr},
    {OCI_DTYPE_PARAM, OCI_ATTR_CHARSET_FORM, W_UB1, pa_csform, nullptr},
    {OCI_DTYPE_PARAM, OCI_ATTR_PTYPE, W_UB1, pa_ptype, nullptr},
    {OCI_DTYPE_PARAM, OCI_ATTR_NUM_COLS, W_UB2, pa_numcols, nullptr},
    {OCI_DTYPE_PARAM, OCI_ATTR_LIST_COLUMNS, W_PTR, pa_listcols, nullptr},
    {OCI_DTYPE_PARAM, OCI_ATTR_LIST_ARGUMENTS, W_PTR, pa_listargs, nullptr},
    {OCI_DTYPE_PARAM, OCI_ATTR_LIST_SUBPROGRAMS, W_PTR, pa_listsub, nullptr},
    {OCI_DTYPE_PARAM, OCI_ATTR_NUM_PARAMS, W_UB2, pa_numparams, nullptr},
    {OCI_DTYPE_PARAM, OCI_ATTR_POSITION, W_UB2, pa_position, nullptr},
    {OCI_DTYPE_PARAM, OCI_ATTR_IOMODE, W_UB4, pa_iomode, nullptr},
    {OCI_HTYPE_DESCRIBE, OCI_ATTR_PARAM, W_PTR, ds_param, nullptr},
    {OCI_HTYPE_BIND, OCI_ATTR_CHARSET_ID, W_UB2, cs_get_id<OCIBind>, cs_set_id<OCIBind>},
    {OCI_HTYPE_BIND, OCI_ATTR_CHARSET_FORM, W_UB1, cs_get_form<OCIBind>, cs_set_form<OCIBind>},
    {OCI_HTYPE_DEFINE, OCI_ATTR_CHARSET_ID, W_UB2, cs_get_id<OCIDefine>, cs_set_id<OCIDefine>},
    {OCI_HTYPE_DEFINE, OCI_ATTR_CHARSET_FORM, W_UB1, cs_get_form<OCIDefine>, cs_set_form<OCIDefine>},
};

const AttrOp *attr_find(ub4 htype, ub4 attr)
{
    // Both numbers have to match, because one attribute can exist for several types:
    // OCI_ATTR_CHARSET_ID has separate rows for parameters, binds and defines.
    for (const AttrOp &a : kAttrs)
        if (a.htype == htype && a.attr == attr)
            return &a;
    return nullptr;
}

/* Bytes OCIAttrGet writes for attribute a: its scalar width, a pointer for handles and texts. */
size_t attr_width(const AttrOp *a)
{
    // The negative markers need cases of their own: W_TEXT's -1 cast to size_t would become an
    // enormous copy length. The same goes for any new marker.
    switch (a->width) {
    case W_PTR:
    case W_TEXT: return sizeof(void *);
    case W_STRUCT: return sizeof(OCIFocbkStruct);
    default: return (size_t)a->width;
    }
}

} // namespace

sword OCIAttrGet(const void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 *sizep, ub4 attrtype,
                 OCIError *errhp)
{
    OSQ_CALL();
    // Everything after this trusts the type, as the getters cast the handle without a further
    // test.
    if (!hnd_is(trgthndlp, trghndltyp))
        return OCI_INVALID_HANDLE;
    if (errhp && !hnd_is(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    // Old records are dropped first, so whatever the error handle holds afterwards stems from this
    // call.
    if (errhp)
        err_clear(errhp);
    if (!attributep)
        return errhp ? err_set(errhp, 1009) : OCI_ERROR;
    void *h = const_cast<void *>(trgthndlp);
    // Answered from the common header for all handle types, which is why the table has no row for
    // it.
    if (attrtype == OCI_ATTR_ENV) {
        put<OCIEnv *>(attributep, static_cast<const oci_hdr *>(trgthndlp)->env);
        return OCI_SUCCESS;
    }
    const AttrOp *a = attr_find(trghndltyp, attrtype);
    // Unknown and write-only attributes are treated alike, so reading a session's password ends
    // here with 24315.
    if (!a || !a->get)
        return errhp ? err_setf(errhp, 24315, "illegal attribute type") : OCI_ERROR;
    /* the getter writes into a buffer of ours; the caller's memory gets exactly the attribute's width,
     * and nothing when the get fails */
    alignas(8) unsigned char tmp[sizeof(OCIFocbkStruct) > 16 ? sizeof(OCIFocbkStruct) : 16] = {};
    ub4 size = 0;
    sword rc = a->get(h, tmp, &size, errhp);
    // Neither attributep nor *sizep has been written yet, so the caller's variables keep their
    // values.
    if (rc != OCI_SUCCESS)
        return rc;
    // A statement's row count copies 4 bytes; a user name copies only the pointer, 8 bytes on a
    // 64-bit platform.
    size_t width = attr_width(a);
    if (trghndltyp == OCI_DTYPE_PARAM && attrtype == OCI_ATTR_PRECISION && P(h)->is_arg)
        width = 1; /* an argument's precision is one byte wide */
    memcpy(attributep, tmp, width);
    // For attributes that are not text, *sizep is left as the caller had it.
    if (sizep && a->width == W_TEXT)
        *sizep = size; /* a text's length */
    return OCI_SUCCESS;
}

sword OCIAttrSet(void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 size, ub4 attrtype, OCIError *errhp)
{
    OSQ_CALL();
    if (!hnd_is(trgthndlp, trghndltyp))
        return OCI_INVALID_HANDLE;
    if (errhp && !hnd_is(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    if (errhp)
        err_clear(errhp);
    const AttrOp *a = attr_find(trghndltyp, attrtype);
    // Read-only attributes such as OCI_ATTR_ROW_COUNT are refused here just like unknown ones.
    if (!a || !a->set)
        return errhp ? err_setf(errhp, 24315, "illegal attribute type") : OCI_ERROR;
    // A zero size with text present means NUL-terminated: "scott" with size 0 becomes 5. Text that
    // is not terminated must therefore come with its length.
    if (a->width == W_TEXT && attributep && size == 0)
        size = (ub4)strlen((const char *)attributep);
    sword rc = a->set(trgthndlp, attributep, size, errhp);
    // Most setters return a bare OCI_ERROR, so a record is supplied for them, but only if the list
    // is still empty, to keep a more exact one. OCI_INVALID_HANDLE is passed on without a record.
    if (rc == OCI_ERROR && errhp) {
        std::lock_guard<std::mutex> lk(errhp->mu);
        if (errhp->recs.empty())
            errhp->recs.push_back({24315, "ORA-24315: illegal attribute type\n"});
    }
    return rc;
}
