/* oci_xa: the XA resource manager of the client library (xa.h).
 *
 * An open parses its open string ("ORACLE_XA+Acc=P/user/password+DB=name+SQLNET=database+..."), logs a
 * session on and keeps it by its database name; xaoEnv/xaoSvcCtx hand that session to the caller. The
 * session carries at most one branch at a time: start associates a branch (TMJOIN and TMRESUME take it up
 * again), end dissociates it (TMSUSPEND, TMSUCCESS, TMFAIL, which rolls its work back at once). Prepare of a
 * branch that changed nothing answers XA_RDONLY and forgets it; any other branch moves, with the session
 * holding its open transaction and locks, into the process-wide list of prepared branches, and the resource
 * manager logs a fresh session on under the same service context. A prepared branch so outlives the session
 * and the open that made it: recover lists it, and commit or rollback from any open ends it. */
#include <pthread.h>
#include <strings.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "ocisqlite/oci_int.h"
#include "ocisqlite/xa.h"

namespace {

enum BranchState { BR_NONE, BR_ACTIVE, BR_SUSPENDED, BR_IDLE, BR_ROLLBACK_ONLY };

struct XaRm {
    std::string dbname;   /* the DB= field */
    std::string sqlnet;   /* the SQLNET= field: the database the session attaches to */
    std::string user;
    std::string password; /* wiped at close; needed to log on again after a prepare */
    OCIEnv *env;
    OCIError *err;
    OCISvcCtx *svc;
    OCIServer *srv;
    OCISession *sess;
    xid_t xid;            /* the branch on the session, when state is not BR_NONE */
    BranchState state;
    size_t scan;          /* next prepared branch of an open recovery scan */
    bool scanning;
    pthread_t thread;     /* the thread that opened it: the branch calls serve the caller's own session */
};

struct XaPrepared {
    xid_t xid;
    OCIEnv *env; /* the environment the session was made on (owned by its resource manager) */
    OCIServer *srv;
    OCISession *sess; /* holds the open transaction */
};

std::mutex xa_mu;               /* the two lists below */
std::vector<XaRm *> xa_rms;     /* open resource managers, oldest first */
std::vector<XaPrepared> xa_prepared;

bool xid_valid(const xid_t *x)
{
    return x != nullptr && x->formatID != -1 && x->gtrid_length >= 1 && x->gtrid_length <= MAXGTRIDSIZE &&
           x->bqual_length >= 0 && x->bqual_length <= MAXBQUALSIZE;
}

bool xid_same(const xid_t *a, const xid_t *b)
{
    return a->formatID == b->formatID && a->gtrid_length == b->gtrid_length &&
           a->bqual_length == b->bqual_length &&
           memcmp(a->data, b->data, static_cast<size_t>(a->gtrid_length + a->bqual_length)) == 0;
}

void xid_copy(xid_t *dst, const xid_t *src)
{
    memset(dst, 0, sizeof *dst);
    dst->formatID = src->formatID;
    dst->gtrid_length = src->gtrid_length;
    dst->bqual_length = src->bqual_length;
    memcpy(dst->data, src->data, static_cast<size_t>(src->gtrid_length + src->bqual_length));
}

void wipe(std::string &s)
{
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

/* The value of field key in an xa_info text ("+"-separated key=value fields); false when absent. */
bool info_field(const std::string &info, const std::string &key, std::string *value)
{
    size_t pos = 0;
    while (pos <= info.size()) {
        size_t end = info.find('+', pos);
        if (end == std::string::npos)
            end = info.size();
        std::string f = info.substr(pos, end - pos);
        size_t eq = f.find('=');
        if (eq != std::string::npos && strcasecmp(f.substr(0, eq).c_str(), key.c_str()) == 0) {
            *value = f.substr(eq + 1);
            return true;
        }
        pos = end + 1;
    }
    return false;
}

XaRm *rm_find(const std::string &dbname)
{
    for (XaRm *rm : xa_rms)
        if (rm->dbname == dbname)
            return rm;
    return nullptr;
}

/* Logs a new session on over a new server handle of the resource manager's service context. */
bool rm_logon(XaRm *rm)
{
    OCIServer *srv = nullptr;
    OCISession *sess = nullptr;
    if (OCIHandleAlloc(rm->env, reinterpret_cast<void **>(&srv), OCI_HTYPE_SERVER, 0, nullptr) != OCI_SUCCESS)
        return false;
    if (OCIHandleAlloc(rm->env, reinterpret_cast<void **>(&sess), OCI_HTYPE_SESSION, 0, nullptr) != OCI_SUCCESS) {
        OCIHandleFree(srv, OCI_HTYPE_SERVER);
        return false;
    }
    bool ok = OCIServerAttach(srv, rm->err, reinterpret_cast<const OraText *>(rm->sqlnet.c_str()),
                              static_cast<sb4>(rm->sqlnet.size()), OCI_DEFAULT) == OCI_SUCCESS &&
              OCIAttrSet(rm->svc, OCI_HTYPE_SVCCTX, srv, 0, OCI_ATTR_SERVER, rm->err) == OCI_SUCCESS &&
              OCIAttrSet(sess, OCI_HTYPE_SESSION, const_cast<char *>(rm->user.c_str()),
                         static_cast<ub4>(rm->user.size()), OCI_ATTR_USERNAME, rm->err) == OCI_SUCCESS &&
              OCIAttrSet(sess, OCI_HTYPE_SESSION, const_cast<char *>(rm->password.c_str()),
                         static_cast<ub4>(rm->password.size()), OCI_ATTR_PASSWORD, rm->err) == OCI_SUCCESS &&
              OCISessionBegin(rm->svc, rm->err, sess, OCI_CRED_RDBMS, OCI_DEFAULT) == OCI_SUCCESS &&
              OCIAttrSet(rm->svc, OCI_HTYPE_SVCCTX, sess, 0, OCI_ATTR_SESSION, rm->err) == OCI_SUCCESS;
    if (!ok) {
        OCIHandleFree(sess, OCI_HTYPE_SESSION);
        OCIHandleFree(srv, OCI_HTYPE_SERVER);
        rm->svc->server = nullptr;
        rm->svc->session = nullptr;
        return false;
    }
    rm->srv = srv;
    rm->sess = sess;
    return true;
}

void session_free(OCISession *sess, OCIServer *srv)
{
    if (sess != nullptr)
        OCIHandleFree(sess, OCI_HTYPE_SESSION);
    if (srv != nullptr)
        OCIHandleFree(srv, OCI_HTYPE_SERVER);
}

void rm_free(XaRm *rm)
{
    session_free(rm->sess, rm->srv);
    if (rm->svc != nullptr) {
        rm->svc->session = nullptr;
        rm->svc->server = nullptr;
        OCIHandleFree(rm->svc, OCI_HTYPE_SVCCTX);
    }
    if (rm->err != nullptr)
        OCIHandleFree(rm->err, OCI_HTYPE_ERROR);
    /* the environment stays: prepared branches made on it may still be listed, and callers may keep the
     * pointer xaoEnv gave them */
    wipe(rm->password);
    delete rm;
}

/* Ends the transaction that session s holds with COMMIT (commit true) or ROLLBACK. */
int session_finish(OCISession *s, bool commit)
{
    OCIError err{};
    CallGuard g(s);
    if (!g.ok)
        return XAER_RMERR;
    sword rc = commit ? trans_commit(s, &err) : trans_rollback(s, &err);
    return rc == OCI_SUCCESS ? XA_OK : XAER_RMERR;
}

bool session_wrote(OCISession *s)
{
    CallGuard g(s, false);
    return sqlite3_txn_state(s->db, nullptr) == SQLITE_TXN_WRITE;
}

/* The resource manager serving a branch call: the one opened last on the calling thread. The branch calls
 * name no database; as with "Threads=true", a session belongs to the thread that opened it. */
XaRm *rm_of(int rmid)
{
    (void)rmid;
    for (size_t i = xa_rms.size(); i-- > 0;)
        if (pthread_equal(xa_rms[i]->thread, pthread_self()))
            return xa_rms[i];
    return nullptr;
}

int xa_open_impl(char *info, int rmid, long flags)
{
    OSQ_CALL();
    (void)rmid;
    if (flags & TMASYNC)
        return XAER_ASYNC;
    if (info == nullptr)
        return XAER_INVAL;
    std::string text(info);
    std::string acc, dbname, sqlnet;
    if (text.compare(0, 9, "ORACLE_XA") != 0 || !info_field(text, "Acc", &acc)) {
        wipe(text);
        return XAER_INVAL;
    }
    info_field(text, "DB", &dbname);
    info_field(text, "SQLNET", &sqlnet);
    wipe(text);
    /* Acc=P/user/password */
    size_t s1 = acc.find('/');
    size_t s2 = s1 == std::string::npos ? std::string::npos : acc.find('/', s1 + 1);
    if (acc.size() < 2 || (acc[0] != 'P' && acc[0] != 'p') || s1 != 1 || s2 == std::string::npos) {
        wipe(acc);
        return XAER_INVAL;
    }
    std::lock_guard<std::mutex> lk(xa_mu);
    if (XaRm *old = rm_find(dbname)) {
        /* the same credentials again keep the session; other ones never take it over: it is replaced */
        std::string user = acc.substr(2, s2 - 2), pw = acc.substr(s2 + 1);
        bool same = old->user == user && old->password.size() == pw.size() &&
                    CRYPTO_memcmp(old->password.data(), pw.data(), pw.size()) == 0;
        wipe(pw);
        if (same && old->state != BR_ACTIVE) {
            wipe(acc);
            old->thread = pthread_self();
            return XA_OK;
        }
        if (old->state != BR_NONE)
            session_finish(old->sess, false);
        for (size_t i = 0; i < xa_rms.size(); ++i)
            if (xa_rms[i] == old)
                xa_rms.erase(xa_rms.begin() + static_cast<long>(i));
        rm_free(old);
    }
    XaRm *rm = new XaRm{};
    rm->dbname = dbname;
    rm->sqlnet = sqlnet;
    rm->user = acc.substr(2, s2 - 2);
    rm->password = acc.substr(s2 + 1);
    wipe(acc);
    bool ok = OCIEnvCreate(&rm->env, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr) ==
                  OCI_SUCCESS &&
              OCIHandleAlloc(rm->env, reinterpret_cast<void **>(&rm->err), OCI_HTYPE_ERROR, 0, nullptr) ==
                  OCI_SUCCESS &&
              OCIHandleAlloc(rm->env, reinterpret_cast<void **>(&rm->svc), OCI_HTYPE_SVCCTX, 0, nullptr) ==
                  OCI_SUCCESS &&
              rm_logon(rm);
    if (!ok) {
        rm_free(rm);
        return XAER_RMERR;
    }
    rm->thread = pthread_self();
    xa_rms.push_back(rm);
    return XA_OK;
}

int xa_close_impl(char *info, int rmid, long flags)
{
    OSQ_CALL();
    (void)rmid;
    if (flags & TMASYNC)
        return XAER_ASYNC;
    std::string dbname;
    if (info != nullptr)
        info_field(info, "DB", &dbname);
    std::lock_guard<std::mutex> lk(xa_mu);
    XaRm *rm = rm_find(dbname);
    if (rm == nullptr)
        return XA_OK; /* closing what is not open is no error */
    if (rm->state == BR_ACTIVE)
        return XAER_PROTO;
    if (rm->state != BR_NONE)
        session_finish(rm->sess, false); /* a branch not prepared dies with its session */
    for (size_t i = 0; i < xa_rms.size(); ++i)
        if (xa_rms[i] == rm)
            xa_rms.erase(xa_rms.begin() + static_cast<long>(i));
    rm_free(rm);
    return XA_OK;
}

bool prepared_has(const xid_t *xid, size_t *at)
{
    for (size_t i = 0; i < xa_prepared.size(); ++i)
        if (xid_same(&xa_prepared[i].xid, xid)) {
            if (at != nullptr)
                *at = i;
            return true;
        }
    return false;
}

/* The checks a branch call of one resource manager makes first: no asynchronous mode, a well-formed XID,
 * an open resource manager (*rm). XA_OK or the code; the caller holds xa_mu. */
int branch_entry(const xid_t *xid, int rmid, long flags, XaRm **rm)
{
    if (flags & TMASYNC)
        return XAER_ASYNC;
    if (!xid_valid(xid))
        return XAER_INVAL;
    *rm = rm_of(rmid);
    return *rm != nullptr ? XA_OK : XAER_PROTO;
}

int xa_start_impl(xid_t *xid, int rmid, long flags)
{
    OSQ_CALL();
    std::lock_guard<std::mutex> lk(xa_mu);
    XaRm *rm = nullptr;
    if (int rc = branch_entry(xid, rmid, flags, &rm); rc != XA_OK)
        return rc;
    if (flags & (TMJOIN | TMRESUME)) {
        if (rm->state == BR_NONE || !xid_same(&rm->xid, xid))
            return XAER_NOTA;
        if ((flags & TMRESUME) ? rm->state != BR_SUSPENDED : rm->state != BR_IDLE)
            return XAER_PROTO;
        rm->state = BR_ACTIVE;
        return XA_OK;
    }
    if (prepared_has(xid, nullptr))
        return XAER_DUPID;
    for (XaRm *o : xa_rms)
        if (o->state != BR_NONE && xid_same(&o->xid, xid))
            return XAER_DUPID;
    if (rm->state != BR_NONE)
        return XAER_PROTO;
    if (rm->sess == nullptr && !rm_logon(rm))
        return XAER_RMERR;
    xid_copy(&rm->xid, xid);
    rm->state = BR_ACTIVE;
    return XA_OK;
}

int xa_end_impl(xid_t *xid, int rmid, long flags)
{
    OSQ_CALL();
    std::lock_guard<std::mutex> lk(xa_mu);
    XaRm *rm = nullptr;
    if (int rc = branch_entry(xid, rmid, flags, &rm); rc != XA_OK)
        return rc;
    if (rm->state == BR_NONE || !xid_same(&rm->xid, xid))
        return XAER_NOTA;
    if (rm->state != BR_ACTIVE && rm->state != BR_SUSPENDED)
        return XAER_PROTO;
    if (flags & TMFAIL) {
        session_finish(rm->sess, false);
        rm->state = BR_ROLLBACK_ONLY;
        return XA_RBROLLBACK;
    }
    if (flags & TMSUSPEND) {
        rm->state = BR_SUSPENDED;
        return XA_OK;
    }
    rm->state = BR_IDLE;
    return XA_OK;
}

/* The branch of the resource manager's session named by xid, ended (idle or rollback-only); else the code. */
int own_idle(XaRm *rm, const xid_t *xid)
{
    if (rm->state == BR_NONE || !xid_same(&rm->xid, xid))
        return XAER_NOTA;
    if (rm->state == BR_ACTIVE || rm->state == BR_SUSPENDED)
        return XAER_PROTO;
    return XA_OK;
}

int xa_prepare_impl(xid_t *xid, int rmid, long flags)
{
    OSQ_CALL();
    std::lock_guard<std::mutex> lk(xa_mu);
    XaRm *rm = nullptr;
    if (int rc = branch_entry(xid, rmid, flags, &rm); rc != XA_OK)
        return rc;
    if (prepared_has(xid, nullptr))
        return XAER_PROTO;
    int rc = own_idle(rm, xid);
    if (rc != XA_OK)
        return rc;
    if (rm->state == BR_ROLLBACK_ONLY) {
        rm->state = BR_NONE;
        return XA_RBROLLBACK;
    }
    if (!session_wrote(rm->sess)) {
        session_finish(rm->sess, false);
        rm->state = BR_NONE;
        return XA_RDONLY;
    }
    /* the branch keeps the session and its transaction; the resource manager logs on afresh */
    XaPrepared p{};
    xid_copy(&p.xid, xid);
    p.env = rm->env;
    p.srv = rm->srv;
    p.sess = rm->sess;
    xa_prepared.push_back(p);
    rm->state = BR_NONE;
    rm->srv = nullptr;
    rm->sess = nullptr;
    rm->svc->server = nullptr;
    rm->svc->session = nullptr;
    rm_logon(rm); /* failing here leaves the next start to try again */
    return XA_OK;
}

/* Commits (commit true) or rolls back a branch: a prepared one from any open, or the session's own. */
int finish(xid_t *xid, int rmid, long flags, bool commit)
{
    if (flags & TMASYNC)
        return XAER_ASYNC;
    if (!xid_valid(xid))
        return XAER_INVAL;
    std::unique_lock<std::mutex> lk(xa_mu);
    size_t at = 0;
    if (prepared_has(xid, &at)) {
        if (commit && (flags & TMONEPHASE))
            return XAER_PROTO;
        XaPrepared p = xa_prepared[at];
        xa_prepared.erase(xa_prepared.begin() + static_cast<long>(at));
        lk.unlock();
        int rc = session_finish(p.sess, commit);
        session_free(p.sess, p.srv);
        return rc;
    }
    XaRm *rm = rm_of(rmid);
    if (rm == nullptr)
        return XAER_NOTA;
    if (rm->state != BR_NONE && xid_same(&rm->xid, xid) && !commit && rm->state != BR_ACTIVE) {
        int rc = rm->state == BR_ROLLBACK_ONLY ? XA_OK : session_finish(rm->sess, false);
        rm->state = BR_NONE;
        return rc;
    }
    int rc = own_idle(rm, xid);
    if (rc != XA_OK)
        return rc;
    if (rm->state == BR_ROLLBACK_ONLY) {
        rm->state = BR_NONE;
        return XA_RBROLLBACK;
    }
    if (!(flags & TMONEPHASE))
        return XAER_PROTO; /* a branch not prepared commits only in one phase */
    rc = session_finish(rm->sess, true);
    rm->state = BR_NONE;
    return rc;
}

int xa_commit_impl(xid_t *xid, int rmid, long flags)
{
    OSQ_CALL();
    return finish(xid, rmid, flags, true);
}

int xa_rollback_impl(xid_t *xid, int rmid, long flags)
{
    OSQ_CALL();
    return finish(xid, rmid, flags, false);
}

int xa_recover_impl(xid_t *xids, long count, int rmid, long flags)
{
    OSQ_CALL();
    if (count < 0 || (xids == nullptr && count > 0))
        return XAER_INVAL;
    std::lock_guard<std::mutex> lk(xa_mu);
    XaRm *rm = rm_of(rmid);
    if (rm == nullptr)
        return XAER_PROTO;
    if (flags & TMSTARTRSCAN) {
        rm->scan = 0;
        rm->scanning = true;
    } else if (!rm->scanning) {
        return XAER_INVAL;
    }
    long n = 0;
    while (n < count && rm->scan < xa_prepared.size())
        xid_copy(&xids[n++], &xa_prepared[rm->scan++].xid);
    if (flags & TMENDRSCAN)
        rm->scanning = false;
    return static_cast<int>(n);
}

int xa_forget_impl(xid_t *xid, int rmid, long flags)
{
    OSQ_CALL();
    (void)rmid;
    if (flags & TMASYNC)
        return XAER_ASYNC;
    if (!xid_valid(xid))
        return XAER_INVAL;
    return XAER_NOTA; /* branches are never completed heuristically, so there is none to forget */
}

int xa_complete_impl(int *, int *, int, long)
{
    OSQ_CALL();
    return XAER_PROTO; /* no call runs asynchronously */
}

} // namespace

struct xa_switch_t xaosw = {"Oracle_XA", TMNOMIGRATE, 0,
                            xa_open_impl, xa_close_impl, xa_start_impl, xa_end_impl, xa_rollback_impl,
                            xa_prepare_impl, xa_commit_impl, xa_recover_impl, xa_forget_impl, xa_complete_impl};

static XaRm *rm_named(const char *dbname)
{
    if (dbname == nullptr || dbname[0] == '\0')
        return xa_rms.empty() ? nullptr : xa_rms.front();
    return rm_find(dbname);
}

OCIEnv *xaoEnv(const char *dbname)
{
    OSQ_CALL();
    std::lock_guard<std::mutex> lk(xa_mu);
    XaRm *rm = rm_named(dbname);
    return rm != nullptr ? rm->env : nullptr;
}

OCISvcCtx *xaoSvcCtx(const char *dbname)
{
    OSQ_CALL();
    std::lock_guard<std::mutex> lk(xa_mu);
    XaRm *rm = rm_named(dbname);
    return rm != nullptr ? rm->svc : nullptr;
}
