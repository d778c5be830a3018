/* oci_failover: failover of a session's call, as a cluster moves a session to another instance when the one
 * in use fails. A failover is armed for the next call of any session (osq_failover_arm_next, or the plan
 * file of the instance when OCISQLITE_FAILOVER_SEAM is 1); the call that takes it delivers the events to
 * the failover callback registered on its server handle (OCI_ATTR_FOCBK) on stand-in threads, while it
 * holds the session's call lock:
 *
 *   BEGIN; ERROR for each planned error while the callback answers OCI_FO_RETRY (any other answer gives the
 *   failover up); then, unless the plan aborts or the callback gave up, the session is re-opened (REAUTH
 *   when planned) and END follows; otherwise ABORT.
 *
 * Re-opening the session: the open transaction is rolled back, the user's grants are read again from the
 * catalog (a user dropped meanwhile ends the failover with ABORT), and what a new session would not have is
 * forgotten (serializable mode, the sequences' CURRVAL). Open queries keep the rows they had, as Oracle
 * replays a query after a failover of type SELECT. After the events the interrupted call runs as usual, or
 * fails with the Oracle error the plan names. */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

#include "ocisqlite/oci_int.h"
#include "ocisqlite/ocisqlite.h"

namespace {

struct FoState {
    std::mutex mu;
    std::condition_variable cv;
    bool armed = false;
    OsqFailoverPlan plan;
    bool held = false;     /* a delivery waits after BEGIN */
    bool released = false; /* osq_failover_release let it go */
};

FoState g_fo;
std::atomic<bool> g_fo_armed{false}; /* read without the lock by every call: a failover is armed */

bool file_seam_on()
{
    static const bool on = [] {
        const char *v = getenv("OCISQLITE_FAILOVER_SEAM");
        return v != nullptr && strcmp(v, "1") == 0;
    }();
    return on;
}

std::string plan_path(const std::string &home)
{
    return home + "/failover.plan";
}

/* Takes the plan file of the instance when there is one: renamed first, so that one call alone takes it. */
bool take_plan_file(const std::string &home, OsqFailoverPlan *plan)
{
    std::string path = plan_path(home);
    std::string taken = path + ".taken." + std::to_string(getpid());
    if (rename(path.c_str(), taken.c_str()) != 0)
        return false;
    std::ifstream f(taken);
    std::stringstream ss;
    ss << f.rdbuf();
    unlink(taken.c_str());
    return osq_failover_plan_parse(ss.str(), plan);
}

/* Takes the armed failover, if any, for a call of a session of the instance home. */
bool take_plan(const std::string &home, OsqFailoverPlan *plan)
{
    if (g_fo_armed.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lk(g_fo.mu);
        if (g_fo.armed) {
            *plan = g_fo.plan;
            g_fo.armed = false;
            g_fo_armed = false;
            return true;
        }
    }
    return file_seam_on() && take_plan_file(home, plan);
}

/* The delivery waits after BEGIN until the test lets it go. */
void hold_point()
{
    std::unique_lock<std::mutex> lk(g_fo.mu);
    g_fo.held = true;
    g_fo.cv.notify_all();
    g_fo.cv.wait(lk, [] { return g_fo.released; });
    g_fo.held = false;
    g_fo.released = false;
}

/* What the move to a new session does to s (call lock held): 0, or the Oracle error that ends the failover. */
int session_reopen(OCISession *s)
{
    if (!s->active || s->db == nullptr)
        return 3114;
    std::vector<OsqGrant> grants;
    int rc = osq_grants_of(s->home, s->dbname, s->schema, &grants);
    if (rc != 0)
        return rc;
    stmt_materialise_all(s, nullptr);
    if (!sqlite3_get_autocommit(s->db)) {
        s->brk_hold = true;
        sess_exec(s, "ROLLBACK");
        s->brk_hold = false;
    }
    s->serializable = false;
    s->seq_current.clear();
    s->grants.clear();
    for (const OsqGrant &g : grants)
        s->grants.push_back(Grant{g.owner, g.object, g.priv});
    return 0;
}

struct Delivery {
    OsqFailoverPlan plan;
    OCICallbackFailover cb;
    void *svc, *env, *ctx;
    OCISession *s;
    bool gave_up = false;
    bool reopened = false;

    /* without a callback the library retries on its own */
    sb4 send(ub4 event) const
    {
        if (cb == nullptr)
            return event == OCI_FO_ERROR ? OCI_FO_RETRY : 0;
        return cb(svc, env, ctx, plan.type, event);
    }

    /* BEGIN, the errors and the move to the new session */
    void first_part()
    {
        send(OCI_FO_BEGIN);
        if (plan.hold)
            hold_point();
        for (unsigned i = 0; i < plan.errors; i++) {
            if (send(OCI_FO_ERROR) != OCI_FO_RETRY) {
                gave_up = true;
                return;
            }
        }
        if (!plan.abort)
            reopened = session_reopen(s) == 0;
    }

    /* REAUTH when planned, then the outcome */
    void last_part() const
    {
        if (reopened && plan.reauth)
            send(OCI_FO_REAUTH);
        send(reopened ? OCI_FO_END : OCI_FO_ABORT);
    }
};

} // namespace

sword fo_intercept(OCISvcCtx *svc, OCISession *s, OCIError *err)
{
    if (svc != nullptr)
        s->svc = svc;
    if (!g_fo_armed.load(std::memory_order_relaxed) && !file_seam_on())
        return OCI_SUCCESS;
    OsqFailoverPlan plan;
    if (!take_plan(s->home, &plan))
        return OCI_SUCCESS;
    OCISvcCtx *ctx = hnd_is(s->svc, OCI_HTYPE_SVCCTX) ? s->svc : nullptr;
    OCIServer *srv = hnd_is(s->server, OCI_HTYPE_SERVER) ? s->server : nullptr;
    Delivery d{plan, srv != nullptr ? srv->focbk.callback_function : nullptr, ctx,
               ctx != nullptr ? ctx->h.env : nullptr, srv != nullptr ? srv->focbk.fo_ctx : nullptr, s};
    /* the stand-in's threads run the callback; the call waits for them under its lock, which orders what
     * they do to the session before and after the call's own work */
    if (plan.split) {
        /* both threads live at once, so the outcome surely comes on another thread than BEGIN */
        std::promise<void> first_done;
        std::future<void> after_first = first_done.get_future();
        std::thread first([&d, &first_done] {
            d.first_part();
            first_done.set_value();
        });
        std::thread last([&d, &after_first] {
            after_first.wait();
            d.last_part();
        });
        first.join();
        last.join();
    } else {
        std::thread([&d] {
            d.first_part();
            d.last_part();
        }).join();
    }
    if (plan.fail != 0)
        return err_set(err, plan.fail);
    return OCI_SUCCESS;
}

void osq_failover_arm_next(const OsqFailoverPlan &plan)
{
    std::lock_guard<std::mutex> lk(g_fo.mu);
    g_fo.plan = plan;
    g_fo.armed = true;
    g_fo_armed = true;
}

void osq_failover_disarm()
{
    std::lock_guard<std::mutex> lk(g_fo.mu);
    g_fo.armed = false;
    g_fo_armed = false;
}

bool osq_failover_wait_held(int timeout_ms)
{
    std::unique_lock<std::mutex> lk(g_fo.mu);
    return g_fo.cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [] { return g_fo.held; });
}

void osq_failover_release()
{
    std::lock_guard<std::mutex> lk(g_fo.mu);
    if (g_fo.held)
        g_fo.released = true;
    g_fo.cv.notify_all();
}

bool osq_failover_plan_parse(const std::string &text, OsqFailoverPlan *plan)
{
    OsqFailoverPlan p;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        size_t eq = word.find('=');
        std::string key = word.substr(0, eq);
        std::string val = eq == std::string::npos ? "" : word.substr(eq + 1);
        char *end = nullptr;
        unsigned long n = val.empty() ? 0 : strtoul(val.c_str(), &end, 10);
        bool number = !val.empty() && end != nullptr && *end == '\0' && n <= 100000;
        if (key == "abort" && val.empty())
            p.abort = true;
        else if (key == "reauth" && val.empty())
            p.reauth = true;
        else if (key == "split" && val.empty())
            p.split = true;
        else if (key == "errors" && number)
            p.errors = static_cast<unsigned>(n);
        else if (key == "type" && number)
            p.type = static_cast<unsigned>(n);
        else if (key == "fail" && number)
            p.fail = static_cast<int>(n);
        else
            return false;
    }
    *plan = p;
    return true;
}

std::string osq_failover_plan_text(const OsqFailoverPlan &p)
{
    std::string t = "type=" + std::to_string(p.type) + " errors=" + std::to_string(p.errors);
    if (p.abort)
        t += " abort";
    if (p.reauth)
        t += " reauth";
    if (p.split)
        t += " split";
    if (p.fail != 0)
        t += " fail=" + std::to_string(p.fail);
    return t;
}

int osq_failover_arm_file(const std::string &home, const OsqFailoverPlan &plan, std::string *err)
{
    struct stat st;
    if (stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *err = "no instance directory " + home;
        return 1034;
    }
    std::string path = plan_path(home);
    std::string tmp = path + ".new." + std::to_string(getpid());
    {
        std::ofstream f(tmp, std::ios::trunc);
        f << osq_failover_plan_text(plan) << "\n";
        if (!f) {
            *err = "cannot write " + tmp;
            return ORA_OS_FAILURE;
        }
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        *err = "cannot write " + path;
        return ORA_OS_FAILURE;
    }
    return 0;
}
