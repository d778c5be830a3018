/* oci_inst: the instance directory, its catalog of databases, users and grants, and password hashing.
 *
 * Catalog tables:
 *   databases(name PRIMARY KEY, is_default)
 *   users(db, name, salt, hash, iter, external)     hash = PBKDF2-HMAC-SHA256(password, salt, iter)
 *   grants(db, grantee, owner, object, priv)
 *   profile(resource PRIMARY KEY, value)           FAILED_LOGIN_ATTEMPTS (default 10; UNLIMITED)
 * users.failed counts consecutive failed logons; the failure that reaches FAILED_LOGIN_ATTEMPTS sets
 * users.locked, and a locked account answers ORA-28000 until osq_user_unlock.
 * Passwords are never stored or logged; they are compared through their hash in constant time. */
#include "ocisqlite/ocisqlite.h"
#include "ocisqlite/oci_int.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

namespace {
// Kept per thread, so a caller must read it on the thread that got ORA_OS_FAILURE. It is never
// reset on success, so its value means something only straight after that code.
thread_local int t_os_errno = 0; /* the operating-system error behind the last ORA_OS_FAILURE */
}

// Tells an operating-system failure from an SQLite one. With no handle, or when the handle
// recorded no system error, the caller's code comes back unchanged; otherwise the errno is saved
// for osq_os_errno() and ORA_OS_FAILURE replaces the code.
int osq_os_failure_or(sqlite3 *db, int code)
{
    int e = db ? sqlite3_system_errno(db) : 0;
    if (e == 0)
        return code;
    t_os_errno = e;
    return ORA_OS_FAILURE;
}

void osq_sqlite_setup()
{
    // sqlite3_config is accepted only before SQLite initialises itself, which is why cat_open
    // calls this ahead of its first open. The once_flag makes concurrent first callers wait until
    // the setting is made. Turning memory statistics off spares SQLite a shared lock on each
    // allocation.
    static std::once_flag once;
    std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

namespace {

// Applies to newly set passwords only. The count is stored in users.iter and osq_authenticate
// hashes with the stored value, so changing this constant leaves existing passwords valid.
const int kIter = 20000;
// Unlike the iteration count, the salt and hash sizes are not stored. osq_authenticate compares
// the blob lengths with these constants, so changing either would make it reject every password
// already in the catalog.
const int kSalt = 16;
const int kHash = 32;

std::string catalog_path(const std::string &home)
{
    return home + "/catalog.db";
}

// Returns the code it is given so that callers can set the message and leave in one statement. A
// null err drops the message but keeps the code.
int fail(std::string *err, int code, const std::string &msg)
{
    if (err)
        *err = msg;
    return code;
}

// Owns one catalog connection and closes it on each return path. It is passed by pointer because a
// copy would close the same handle twice. Statements must be finalized before it goes out of
// scope, since sqlite3_close refuses a connection that still has some.
struct Db {
    sqlite3 *db = nullptr;
    ~Db()
    {
        if (db)
            sqlite3_close(db);
    }
};

int os_failure_or(sqlite3 *db, int code)
{
    return osq_os_failure_or(db, code);
}

// Declared ahead because cat_open runs it at the end of each writable open.
int cat_upgrade(Db *c);

// Opens the catalog into c, which keeps the handle even after a failure so that its destructor can
// release it. A read-only open neither creates the file nor upgrades it; a writable one does both.
// On a brand new file the upgrade finds no users table and leaves the tables to
// osq_instance_create.
int cat_open(const std::string &home, bool write, Db *c, std::string *err)
{
    osq_sqlite_setup();
    // NOMUTEX drops SQLite's locking of the connection, so one Db must not be used by two threads
    // at once. Each public function opens its own.
    int flags = write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(catalog_path(home).c_str(), &c->db, flags | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        // Must run before anything else touches the handle, because it reads the system error left
        // by the failed open. The strerror text below then comes from the errno saved here.
        int rc = os_failure_or(c->db, 1034);
        if (rc == ORA_OS_FAILURE)
            return fail(err, rc, "instance catalog cannot be opened in " + home + ": " + strerror(osq_os_errno()));
        return fail(err, 1034, "instance catalog cannot be opened in " + home);
    }
    // Another process or thread may hold the write lock; statements wait up to 10 seconds for it
    // before they fail as busy.
    sqlite3_busy_timeout(c->db, 10000);
    /* SQLite opens the file at its first read: read now, so that a file the system will not open is told
     * apart from a catalog that lacks a name. */
    if (sqlite3_exec(c->db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
        int rc = os_failure_or(c->db, 1034);
        if (rc == ORA_OS_FAILURE)
            return fail(err, rc, "instance catalog cannot be opened in " + home + ": " + strerror(osq_os_errno()));
        return fail(err, 1034, "instance catalog cannot be read in " + home);
    }
    return write ? cat_upgrade(c) : 0;
}

// Runs a script of one or more statements without parameters. SQLite allocates the message, so it
// is copied into a string before it is freed; text from outside must go through cat_run, which
// binds it.
int cat_exec(Db *c, const char *sql, std::string *err)
{
    char *msg = nullptr;
    if (sqlite3_exec(c->db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        std::string m = msg ? msg : "catalog error";
        sqlite3_free(msg);
        return fail(err, 600, m);
    }
    return 0;
}

/* Runs one statement with text parameters; answers the SQLite result of the step. */
int cat_run(Db *c, const char *sql, const std::vector<std::string> &args, std::string *err)
{
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(c->db, sql, -1, &st, nullptr) != SQLITE_OK)
        return fail(err, 600, sqlite3_errmsg(c->db));
    // args[0] goes to ?1, args[1] to ?2 and so on. Values are bound as text even for numeric
    // columns, where the INTEGER affinity of the column turns "1" into 1 as it is stored.
    for (size_t i = 0; i < args.size(); i++)
        sqlite3_bind_text(st, (int)i + 1, args[i].c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    // A row counts as success too, but its content is dropped, so this helper suits statements run
    // for their effect. The caller sees 0 or 600, not the SQLite code.
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        return fail(err, 600, sqlite3_errmsg(c->db));
    return 0;
}

// The name must already be folded, since the comparison is exact. A statement that cannot be
// prepared also gives false, so the caller reports the database as missing.
bool db_exists(Db *c, const std::string &db)
{
    sqlite3_stmt *st = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(c->db, "SELECT 1 FROM databases WHERE name = ?1", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, db.c_str(), -1, SQLITE_TRANSIENT);
        found = sqlite3_step(st) == SQLITE_ROW;
    }
    sqlite3_finalize(st);
    return found;
}

// User names are unique within a database, not across the instance, so both parts of the primary
// key are needed. Both must be folded beforehand.
bool user_exists(Db *c, const std::string &db, const std::string &user)
{
    sqlite3_stmt *st = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(c->db, "SELECT 1 FROM users WHERE db = ?1 AND name = ?2", -1, &st, nullptr) ==
        SQLITE_OK) {
        sqlite3_bind_text(st, 1, db.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, user.c_str(), -1, SQLITE_TRANSIENT);
        found = sqlite3_step(st) == SQLITE_ROW;
    }
    sqlite3_finalize(st);
    return found;
}

/* Catalogs made before the failed-logon lock get its columns and the profile table. */
int cat_upgrade(Db *c)
{
    sqlite3_stmt *st = nullptr;
    bool has_users = false, has_lock = false;
    if (sqlite3_prepare_v2(c->db, "SELECT name FROM pragma_table_info('users')", -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            has_users = true;
            has_lock |= strcmp((const char *)sqlite3_column_text(st, 0), "failed") == 0;
        }
    }
    sqlite3_finalize(st);
    // SQLite accepts a NOT NULL column in ALTER TABLE only with a non-null default. The default of
    // 0 leaves existing accounts unlocked with no failures counted.
    if (has_users && !has_lock &&
        (sqlite3_exec(c->db, "ALTER TABLE users ADD COLUMN failed INTEGER NOT NULL DEFAULT 0", nullptr, nullptr,
                      nullptr) != SQLITE_OK ||
         sqlite3_exec(c->db, "ALTER TABLE users ADD COLUMN locked INTEGER NOT NULL DEFAULT 0", nullptr, nullptr,
                      nullptr) != SQLITE_OK))
        return os_failure_or(c->db, 600);
    // Runs on each writable open once users exists, so it has to be repeatable; IF NOT EXISTS
    // makes later runs do nothing.
    if (has_users && sqlite3_exec(c->db, "CREATE TABLE IF NOT EXISTS profile(resource TEXT PRIMARY KEY, value TEXT)",
                                  nullptr, nullptr, nullptr) != SQLITE_OK)
        return os_failure_or(c->db, 600);
    return 0;
}

/* The instance's FAILED_LOGIN_ATTEMPTS: consecutive failed logons that lock an account; 0 never. */
int failed_login_attempts(Db *c)
{
    sqlite3_stmt *st = nullptr;
    // Holds when the profile has no such row, which is the state after osq_profile_set stores
    // DEFAULT.
    int n = OSQ_FAILED_LOGIN_ATTEMPTS_DEFAULT;
    if (sqlite3_prepare_v2(c->db, "SELECT value FROM profile WHERE resource = 'FAILED_LOGIN_ATTEMPTS'", -1, &st,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        const char *v = (const char *)sqlite3_column_text(st, 0);
        // UNLIMITED becomes 0, which osq_authenticate takes as no limit. Other text is converted
        // by SQLite, so a stored "5" gives 5.
        n = v && strcasecmp(v, "UNLIMITED") == 0 ? 0 : sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
    return n < 0 ? 0 : n;
}

// The salt must point to kSalt bytes and out must have room for kHash bytes. The result is false
// when OpenSSL reports a failure, and out must not be used then.
bool hash_password(const std::string &pw, const unsigned char *salt, int iter, unsigned char *out)
{
    return PKCS5_PBKDF2_HMAC(pw.data(), (int)pw.size(), salt, kSalt, iter, EVP_sha256(), kHash, out) == 1;
}

// Draws a new salt each time, so the same password set twice gives different hashes. The user's
// row must exist beforehand: an UPDATE that matches no row still ends as done and would return 0.
// The failure count and the lock are left as they are.
int set_password(Db *c, const std::string &db, const std::string &user, const std::string &pw,
                 std::string *err)
{
    unsigned char salt[kSalt], hash[kHash];
    if (RAND_bytes(salt, sizeof salt) != 1)
        return fail(err, 600, "random generator not ready");
    if (!hash_password(pw, salt, kIter, hash))
        return fail(err, 600, "password hashing failed");
    sqlite3_stmt *st = nullptr;
    // Clearing external turns an externally identified account into a password account; from then
    // on osq_authenticate refuses external logons for it.
    sqlite3_prepare_v2(
        c->db, "UPDATE users SET salt = ?1, hash = ?2, iter = ?3, external = 0 WHERE db = ?4 AND name = ?5",
        -1, &st, nullptr);
    sqlite3_bind_blob(st, 1, salt, sizeof salt, SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, hash, sizeof hash, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 3, kIter);
    sqlite3_bind_text(st, 4, db.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 5, user.c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    OPENSSL_cleanse(hash, sizeof hash);
    if (rc != SQLITE_DONE)
        return fail(err, 600, sqlite3_errmsg(c->db));
    return 0;
}

// Folds two names and stops at the first bad one, which is named in err. After a failure the
// second output is unset, so neither should be used.
int fold2(const std::string &a, std::string *fa, const std::string &b, std::string *fb, std::string *err)
{
    if (!osq_name_fold(a, fa))
        return fail(err, 903, "invalid name: " + a);
    if (!osq_name_fold(b, fb))
        return fail(err, 903, "invalid name: " + b);
    return 0;
}

// A null grants means the caller wants no list, and the catalog is not read. Otherwise the old
// content is cleared first, so a user without grants ends with an empty list and 0.
int load_grants(Db *c, const std::string &db, const std::string &user, std::vector<OsqGrant> *grants)
{
    if (!grants)
        return 0;
    grants->clear();
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(c->db, "SELECT owner, object, priv FROM grants WHERE db = ?1 AND grantee = ?2", -1,
                           &st, nullptr) != SQLITE_OK)
        return 600;
    sqlite3_bind_text(st, 1, db.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, user.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW)
        grants->push_back(OsqGrant{(const char *)sqlite3_column_text(st, 0),
                                   (const char *)sqlite3_column_text(st, 1),
                                   (const char *)sqlite3_column_text(st, 2)});
    sqlite3_finalize(st);
    return 0;
}

} // namespace

// Accepts 1 to 30 characters, starting with a letter and going on with letters, digits, '_', '$'
// or '#', and gives them in upper case: "hr_1" becomes "HR_1", "1hr" is refused. A folded name can
// hold no '/' or '.', which matters because names become directory and file names. On failure
// folded is left untouched; it may be null for a check alone.
bool osq_name_fold(const std::string &name, std::string *folded)
{
    if (name.empty() || name.size() > 30 || !isalpha((unsigned char)name[0]))
        return false;
    std::string f;
    for (char ch : name) {
        unsigned char c = (unsigned char)ch;
        if (!(isalnum(c) || c == '_' || c == '$' || c == '#'))
            return false;
        f += (char)toupper(c);
    }
    if (folded)
        *folded = f;
    return true;
}

// Joins the parts without checking them, so db and user must come from osq_name_fold. Home "/h",
// database "ORCL" and user "HR" give "/h/ORCL/HR.db".
std::string osq_schema_path(const std::string &home, const std::string &db, const std::string &user)
{
    return home + "/" + db + "/" + user + ".db";
}

// Can be repeated on an existing home: the directory may exist, the tables are made only if
// absent, and an existing database is accepted. Running it again with another name moves the
// default to that database.
int osq_instance_create(const std::string &home, const std::string &default_db, std::string *err)
{
    std::string db;
    if (!osq_name_fold(default_db, &db))
        return fail(err, 903, "invalid database name: " + default_db);
    if (mkdir(home.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(err, 1034, "cannot create " + home);
    Db c;
    int rc = cat_open(home, true, &c, err);
    if (rc)
        return rc;
    rc = cat_exec(
        &c,
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE IF NOT EXISTS databases(name TEXT PRIMARY KEY, is_default INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE IF NOT EXISTS users(db TEXT NOT NULL, name TEXT NOT NULL, salt BLOB, hash BLOB,"
        " iter INTEGER, external INTEGER NOT NULL DEFAULT 0, failed INTEGER NOT NULL DEFAULT 0,"
        " locked INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(db, name));"
        "CREATE TABLE IF NOT EXISTS profile(resource TEXT PRIMARY KEY, value TEXT);"
        "CREATE TABLE IF NOT EXISTS grants(db TEXT NOT NULL, grantee TEXT NOT NULL, owner TEXT NOT NULL,"
        " object TEXT NOT NULL, priv TEXT NOT NULL, PRIMARY KEY(db, grantee, owner, object, priv));",
        err);
    if (rc)
        return rc;
    // Opens a second connection to the same catalog while c is still open. That works because the
    // script above has finished and c holds no transaction that would block the insert.
    rc = osq_database_create(home, db, err);
    if (rc && rc != 955)
        return rc;
    // The comparison gives 1 for the named row and 0 for the others, so one statement sets the new
    // default and clears the old one.
    return cat_run(&c, "UPDATE databases SET is_default = (name = ?1)", {db}, err);
}

int osq_database_create(const std::string &home, const std::string &name, std::string *err)
{
    std::string db;
    if (!osq_name_fold(name, &db))
        return fail(err, 903, "invalid database name: " + name);
    Db c;
    int rc = cat_open(home, true, &c, err);
    if (rc)
        return rc;
    if (db_exists(&c, db))
        return fail(err, 955, "database " + db + " exists");
    std::string dir = home + "/" + db;
    // An existing directory is accepted, so a call that made the directory but failed to insert
    // the row can be repeated. The directory comes first so that a listed database has a place for
    // its schema files.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(err, 1034, "cannot create " + dir);
    // NOT EXISTS gives 1 while no database is marked as default and 0 afterwards, so the first one
    // created becomes the default.
    return cat_run(
        &c,
        "INSERT INTO databases(name, is_default) VALUES(?1, NOT EXISTS(SELECT 1 FROM databases WHERE is_default))",
        {db}, err);
}

// A null password creates an externally identified account, while an empty one is an error. The
// user's row, its password and the schema file are handled inside one transaction, so a failure in
// any of these steps rolls the row back.
int osq_user_create(const std::string &home, const std::string &dbname, const std::string &username,
                    const std::string *password, std::string *err)
{
    std::string db, user;
    int rc = fold2(dbname, &db, username, &user, err);
    if (rc)
        return rc;
    if (password && password->empty())
        return fail(err, 1017, "empty password refused");
    Db c;
    if ((rc = cat_open(home, true, &c, err)))
        return rc;
    if (!db_exists(&c, db))
        return fail(err, 12154, "no database " + db);
    if (user_exists(&c, db, user))
        return fail(err, 1920, "user " + user + " exists");
    // IMMEDIATE takes the write lock now rather than at the first insert. The checks above ran
    // before it, so if another caller adds the same user in between, the primary key rejects the
    // insert and the result is 600 instead of 1920.
    if ((rc = cat_exec(&c, "BEGIN IMMEDIATE", err)))
        return rc;
    rc = cat_run(&c, "INSERT INTO users(db, name, external) VALUES(?1, ?2, ?3)",
                 {db, user, password ? "0" : "1"}, err);
    if (!rc && password)
        rc = set_password(&c, db, user, *password, err);
    if (!rc) {
        /* the schema file, in WAL mode from the start */
        sqlite3 *s = nullptr;
        std::string path = osq_schema_path(home, db, user);
        if (sqlite3_open_v2(path.c_str(), &s, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
                SQLITE_OK ||
            sqlite3_exec(s, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK)
            rc = fail(err, 1034, "cannot create schema file of " + user);
        // Runs after a failed open as well, because SQLite normally hands back a handle even then.
        // The WAL setting is stored in the file and outlives this connection.
        sqlite3_close(s);
    }
    // Passes no err, so that the message of the step that failed is kept for the caller.
    cat_exec(&c, rc ? "ROLLBACK" : "COMMIT", nullptr);
    return rc;
}

int osq_user_password(const std::string &home, const std::string &dbname, const std::string &username,
                      const std::string &password, std::string *err)
{
    std::string db, user;
    int rc = fold2(dbname, &db, username, &user, err);
    if (rc)
        return rc;
    if (password.empty())
        return fail(err, 1017, "empty password refused");
    Db c;
    if ((rc = cat_open(home, true, &c, err)))
        return rc;
    if (!user_exists(&c, db, user))
        return fail(err, 1918, "no user " + user);
    return set_password(&c, db, user, password, err);
}

// Grantee and owner must both be users of the database, but the object is not looked up, so a
// grant may name one that does not exist yet. ALL is stored as a privilege of its own and not
// expanded into the other four.
int osq_grant(const std::string &home, const std::string &dbname, const std::string &grantee,
              const std::string &owner, const std::string &object, const std::string &priv, std::string *err)
{
    std::string db, g, o, obj, p;
    int rc = fold2(dbname, &db, grantee, &g, err);
    if (rc)
        return rc;
    if (!osq_name_fold(owner, &o))
        return fail(err, 903, "invalid name: " + owner);
    // "*" would fail osq_name_fold, so it is let through by itself and stored literally. No real
    // object can be confused with it, as a folded name begins with a letter.
    if (object == "*")
        obj.assign(1, '*');
    else if (!osq_name_fold(object, &obj))
        return fail(err, 903, "invalid name: " + object);
    for (char ch : priv)
        p += (char)toupper((unsigned char)ch);
    if (p != "SELECT" && p != "INSERT" && p != "UPDATE" && p != "DELETE" && p != "ALL")
        return fail(err, 990, "unknown privilege: " + priv);
    Db c;
    if ((rc = cat_open(home, true, &c, err)))
        return rc;
    if (!user_exists(&c, db, g))
        return fail(err, 1917, "no user " + g);
    if (!user_exists(&c, db, o))
        return fail(err, 1917, "no user " + o);
    // The primary key covers all five columns, so repeating a grant is ignored and still returns
    // 0.
    return cat_run(
        &c, "INSERT OR IGNORE INTO grants(db, grantee, owner, object, priv) VALUES(?1, ?2, ?3, ?4, ?5)",
        {db, g, o, obj, p}, err);
}

// Fills out with n characters from an alphabet of 56 that leaves out I, O, l, o, 0 and 1. When the
// random generator fails, out may hold an incomplete password and must be discarded.
int osq_password_generate(size_t n, std::string *out)
{
    static const char alpha[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
    out->clear();
    while (out->size() < n) {
        unsigned char b[32];
        if (RAND_bytes(b, sizeof b) != 1)
            return 600;
        // Only bytes below 224, four full rounds of 56, are used, so each character matches
        // exactly four byte values. Byte 223 gives index 55, the last one; 224 to 255 are skipped,
        // since wrapping them would favour the first 32 characters. The outer loop draws more
        // bytes when too many were skipped.
        for (unsigned char x : b)
            if (x < 56 * 4 && out->size() < n)
                *out += alpha[x % 56];
    }
    return 0;
}

// Picks the database from the text, then from ORACLE_SID, then from the default in the catalog. A
// name from either of the first two must fold and exist: " orcl " gives "ORCL" if that database is
// listed and 12154 if not, with no fall back to the default.
int osq_resolve_db(const std::string &home, const std::string &text, std::string *dbname)
{
    std::string name = text;
    while (!name.empty() && isspace((unsigned char)name.back()))
        name.pop_back();
    while (!name.empty() && isspace((unsigned char)name[0]))
        name.erase(0, 1);
    if (name.empty()) {
        const char *sid = getenv("ORACLE_SID");
        if (sid && *sid)
            name = sid;
    }
    Db c;
    std::string err;
    int orc = cat_open(home, false, &c, &err);
    if (orc)
        return orc == ORA_OS_FAILURE ? orc : 1034;
    if (name.empty()) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(c.db, "SELECT name FROM databases WHERE is_default", -1, &st, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            *dbname = (const char *)sqlite3_column_text(st, 0);
        sqlite3_finalize(st);
        return dbname->empty() ? 12154 : 0;
    }
    std::string f;
    if (!osq_name_fold(name, &f) || !db_exists(&c, f))
        return 12154;
    *dbname = f;
    return 0;
}

// The db argument is compared as given, so it must already be folded, as osq_resolve_db returns
// it; the user name is folded here. A malformed name, an unknown user and a wrong password all
// give 1017. Grants are loaded only after a successful logon.
int osq_authenticate(const std::string &home, const std::string &db, const std::string &username,
                     const std::string &password, bool external, std::vector<OsqGrant> *grants)
{
    std::string user;
    if (!osq_name_fold(username, &user))
        return 1017;
    Db c;
    std::string err;
    int orc = cat_open(home, true, &c, &err); /* writable: failed logons are counted */
    if (orc)
        return orc == ORA_OS_FAILURE ? orc : 1034;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(c.db,
                           "SELECT salt, hash, iter, external, failed, locked FROM users WHERE db = ?1 AND name = ?2",
                           -1, &st, nullptr) != SQLITE_OK)
        return 1034;
    sqlite3_bind_text(st, 1, db.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, user.c_str(), -1, SQLITE_TRANSIENT);
    int result = 1017;
    bool known = false, locked = false;
    int failed = 0;
    unsigned char calc[kHash];
    if (sqlite3_step(st) == SQLITE_ROW) {
        known = true;
        failed = sqlite3_column_int(st, 4);
        locked = sqlite3_column_int(st, 5) != 0;
        bool is_ext = sqlite3_column_int(st, 3) != 0;
        // An external logon succeeds only for an account marked external, and the password is not
        // looked at. A password logon to such an account keeps the 1017 set above.
        if (external) {
            if (is_ext)
                result = 0;
        } else if (!is_ext && sqlite3_column_bytes(st, 0) == kSalt && sqlite3_column_bytes(st, 1) == kHash) {
            // Both blobs have passed the length check, so reading kSalt and kHash bytes stays
            // inside them. The pointers belong to the statement, which is why it is finalized only
            // after the comparison.
            int iter = sqlite3_column_int(st, 2);
            if (iter > 0 &&
                hash_password(password, (const unsigned char *)sqlite3_column_blob(st, 0), iter, calc) &&
                CRYPTO_memcmp(calc, sqlite3_column_blob(st, 1), kHash) == 0)
                result = 0;
            OPENSSL_cleanse(calc, sizeof calc);
        }
    } else {
        /* unknown user: spend the same work so that the answer does not tell the user apart */
        unsigned char salt[kSalt] = {0};
        hash_password(password, salt, kIter, calc);
        OPENSSL_cleanse(calc, sizeof calc);
    }
    sqlite3_finalize(st);
    // Comes before the counting, so attempts on a locked account leave its counter alone and even
    // the right password does not reset it.
    if (known && locked)
        return 28000; /* locked: refused whatever the password, until the administration unlocks it */
    // A successful logon with no earlier failures skips this block, which spares the usual case a
    // catalog write.
    if (known && !external && (result != 0 || failed != 0)) {
        /* Consecutive failures are counted; the one that reaches the instance's limit locks the account. A
         * success starts the count again. */
        int limit = failed_login_attempts(&c);
        int now = result != 0 ? failed + 1 : 0;
        // With a limit of 10 and 9 failures stored, a wrong password makes now 10 and sets the
        // lock. That attempt still answers 1017; the next one gets 28000. A limit of 0 never
        // locks, though failures are still counted.
        bool lock = result != 0 && limit > 0 && now >= limit;
        (void)cat_run(&c, "UPDATE users SET failed = ?1, locked = ?2 WHERE db = ?3 AND name = ?4",
                      {std::to_string(now), lock ? "1" : "0", db, user}, nullptr);
    }
    if (result == 0)
        result = load_grants(&c, db, user, grants);
    return result;
}

int osq_os_errno()
{
    return t_os_errno;
}

int osq_user_unlock(const std::string &home, const std::string &dbname, const std::string &username,
                    std::string *err)
{
    std::string db, user;
    int rc = fold2(dbname, &db, username, &user, err);
    if (rc)
        return rc;
    Db c;
    if ((rc = cat_open(home, true, &c, err)))
        return rc;
    if (!user_exists(&c, db, user))
        return fail(err, 1918, "no user " + user);
    // Both columns have to be cleared. If failed stayed at 10 with a limit of 10, the next wrong
    // password would count 11 and lock the account again at once.
    return cat_run(&c, "UPDATE users SET failed = 0, locked = 0 WHERE db = ?1 AND name = ?2", {db, user}, err);
}

// FAILED_LOGIN_ATTEMPTS is the one resource accepted, in any case of letters. The value may be
// UNLIMITED, DEFAULT or a whole number from 1 to 1000000. The limit is read at each counted logon,
// so a change takes effect without a restart.
int osq_profile_set(const std::string &home, const std::string &resource, const std::string &value,
                    std::string *err)
{
    std::string r;
    for (char ch : resource)
        r += (char)toupper((unsigned char)ch);
    if (r != "FAILED_LOGIN_ATTEMPTS")
        return fail(err, 2376, "invalid or redundant resource: " + resource);
    std::string v;
    for (char ch : value)
        v += (char)toupper((unsigned char)ch);
    if (v != "UNLIMITED" && v != "DEFAULT") {
        char *end = nullptr;
        long n = strtol(value.c_str(), &end, 10);
        // A non-zero *end means text was left after the number, as in "5x". A number too large for
        // long comes back as the largest or smallest long and fails the range test.
        if (value.empty() || *end != '\0' || n < 1 || n > 1000000)
            return fail(err, 2377, "invalid resource limit: " + value);
        // Stores the parsed number instead of the caller's text, so "007" is kept as "7".
        v = std::to_string(n);
    }
    Db c;
    int rc = cat_open(home, true, &c, err);
    if (rc)
        return rc;
    // DEFAULT is not stored; removing the row lets failed_login_attempts fall back to its built-in
    // value.
    if (v == "DEFAULT")
        return cat_run(&c, "DELETE FROM profile WHERE resource = ?1", {r}, err);
    return cat_run(&c, "INSERT OR REPLACE INTO profile(resource, value) VALUES(?1, ?2)", {r, v}, err);
}

// Gives the grants without checking a password, so the caller must have established who the user
// is. Both names are compared as given and have to be folded already. A known user without grants
// gets 0 and an empty list, an unknown one 1017.
int osq_grants_of(const std::string &home, const std::string &db, const std::string &user,
                  std::vector<OsqGrant> *grants)
{
    Db c;
    std::string err;
    if (cat_open(home, false, &c, &err))
        return 1034;
    /* A trusted session still needs a user of the database: no schema file is made for a name nobody owns. */
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(c.db, "SELECT 1 FROM users WHERE db = ?1 AND name = ?2", -1, &st, nullptr) !=
        SQLITE_OK)
        return 1034;
    sqlite3_bind_text(st, 1, db.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, user.c_str(), -1, SQLITE_TRANSIENT);
    bool known = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    if (!known)
        return 1017;
    return load_grants(&c, db, user, grants);
}
