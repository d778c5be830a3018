/* ocisqlite: the instance on disk behind the client library, and its administration.
 *
 * An instance is a directory (environment variable OCISQLITE_HOME for sessions):
 *   catalog.db          databases, users (salted PBKDF2-HMAC-SHA256 password hashes), grants
 *   <DB>/<SCHEMA>.db    one SQLite file per schema (user) of database DB
 * Database, user and schema names are identifiers (a letter, then letters, digits, _, $, #; at most 30),
 * folded to upper case; a name becomes part of a path only after that check and a catalog lookup.
 * There is no built-in account: every user is made by the administration calls below.
 *
 * All calls answer 0 on success, or an Oracle error number with a message in *err. */
#ifndef OCISQLITE_OCISQLITE_H
#define OCISQLITE_OCISQLITE_H

#include <string>
#include <thread>
#include <vector>

/* Identifier check and folding; false when name is no valid identifier. */
bool osq_name_fold(const std::string &name, std::string *folded);

int osq_instance_create(const std::string &home, const std::string &default_db, std::string *err);
int osq_database_create(const std::string &home, const std::string &db, std::string *err);
/* password none: an external user (operating-system login, OCI_CRED_EXT). */
int osq_user_create(const std::string &home, const std::string &db, const std::string &user,
                    const std::string *password, std::string *err);
int osq_user_password(const std::string &home, const std::string &db, const std::string &user,
                      const std::string &password, std::string *err);
/* priv: SELECT, INSERT, UPDATE, DELETE or ALL; object: a table of owner's schema or "*" for all. */
int osq_grant(const std::string &home, const std::string &db, const std::string &grantee,
              const std::string &owner, const std::string &object, const std::string &priv, std::string *err);
/* Runs a script of statements (';' or a line with '/' between them) as user in its own schema. */
int osq_run_script(const std::string &home, const std::string &db, const std::string &user,
                   const std::string &script, std::string *err);
/* Makes (again) the BREVANTA$SQL_ catalog views in user's schema: views over the data dictionary that deliver
 * the columns of the driver's direct catalog queries, for the rows the reading session may see. */
int osq_catalog_views_create(const std::string &home, const std::string &db, const std::string &user,
                             std::string *err);
/* Consecutive failed logons that lock an account unless the instance's profile says otherwise. */
constexpr int OSQ_FAILED_LOGIN_ATTEMPTS_DEFAULT = 10;
/* Unlocks a locked account and clears its count of failed logons. */
int osq_user_unlock(const std::string &home, const std::string &db, const std::string &user, std::string *err);
/* Sets a resource of the instance's profile: FAILED_LOGIN_ATTEMPTS to a number (1 and up), UNLIMITED (never
 * lock) or DEFAULT (10). */
int osq_profile_set(const std::string &home, const std::string &resource, const std::string &value,
                    std::string *err);
/* A fresh random password of n characters from an unambiguous alphabet. */
int osq_password_generate(size_t n, std::string *out);

/* ---- used by the logon ---- */
struct OsqGrant {
    std::string owner, object, priv;
};
/* Resolves a database text (empty: ORACLE_SID, then the default database). */
int osq_resolve_db(const std::string &home, const std::string &text, std::string *dbname);
/* The code of an instance or schema call that an operating-system error made fail (no descriptors, disk
 * full, ...); osq_os_errno then gives the error number, for this thread. */
constexpr int ORA_OS_FAILURE = 27300;
int osq_os_errno();
/* Checks credentials; 1017 for an unknown user or a wrong password, 28000 for a locked account (counts and
 * locks as the profile says). external: operating-system login. */
int osq_authenticate(const std::string &home, const std::string &db, const std::string &user,
                     const std::string &password, bool external, std::vector<OsqGrant> *grants);
/* Grants of user (no check of credentials). */
int osq_grants_of(const std::string &home, const std::string &db, const std::string &user,
                  std::vector<OsqGrant> *grants);
std::string osq_schema_path(const std::string &home, const std::string &db, const std::string &user);

/* ---- test hooks ---- */
/* The next statement execute of any session (not a describe) stops once it is under way, inside the call
 * where a break reaches it, and waits there until released; then it runs as usual (a break that came
 * meanwhile ends it with ORA-01013). osq_execute_wait_held waits up to timeout_ms for that execute to be
 * held; osq_execute_release lets it go (and disarms a hold that no execute took). */
void osq_execute_hold_next();
bool osq_execute_wait_held(int timeout_ms);
void osq_execute_release();

/* Failover (oci_failover.cpp): the next execute, fetch or transaction call of any session takes the armed
 * plan and delivers its events to the failover callback of the session's server on stand-in threads
 * (BEGIN, the ERRORs while the callback answers OCI_FO_RETRY, then END after re-opening the session, or
 * ABORT), then runs as usual or fails with ORA-fail. */
struct OsqFailoverPlan {
    unsigned type = 2;   /* failover type handed to the callback (2 session, 4 select, ...) */
    unsigned errors = 0; /* ERROR events after BEGIN */
    bool abort = false;  /* ABORT after the errors instead of re-opening the session and END */
    bool reauth = false; /* REAUTH after the session was re-opened, before END */
    bool split = false;  /* the outcome on another stand-in thread than BEGIN and the errors */
    bool hold = false;   /* after BEGIN the delivery waits for osq_failover_release (not in the plan text) */
    int fail = 0;        /* 0: the interrupted call then runs; else it fails with this Oracle error */
};
void osq_failover_arm_next(const OsqFailoverPlan &plan);
void osq_failover_disarm();
/* Waits up to timeout_ms for a delivery held after BEGIN; osq_failover_release lets it go on. */
bool osq_failover_wait_held(int timeout_ms);
void osq_failover_release();
/* The plan as words ("type=2 errors=1 abort reauth split fail=25408"), and back; false for a word that is
 * none of these. */
std::string osq_failover_plan_text(const OsqFailoverPlan &plan);
bool osq_failover_plan_parse(const std::string &text, OsqFailoverPlan *plan);
/* Arms the plan for the next call of a session of the instance in another process: written to the file
 * failover.plan of the instance, which sessions look for only when OCISQLITE_FAILOVER_SEAM is 1. */
int osq_failover_arm_file(const std::string &home, const OsqFailoverPlan &plan, std::string *err);

/* Allocation failures: with n > 0 the nth allocation of an environment, handle or descriptor from now on
 * fails as it does when memory runs out (OCI_ERROR, nothing made), and every later one succeeds again; 0
 * disarms. osq_allocations counts those allocations since the last arming; osq_live_handles counts the
 * environments, handles and descriptors alive. */
void osq_fail_allocation_at(unsigned long n);
unsigned long osq_allocations();
size_t osq_live_handles();

/* The per-call record: while it is on, every OCI function and every entry of the XA switch that is called
 * notes its name and the thread it runs on, in call order (calls made inside the library, such as the XA
 * open's logon, are noted too). osq_calls_record(true) empties the list and starts recording, (false)
 * stops; osq_calls_taken hands the list over and empties it. */
struct OsqCall {
    const char *function;
    std::thread::id thread;
};
void osq_calls_record(bool on);
std::vector<OsqCall> osq_calls_taken();

#endif
