/* o-env: the shared environment, the driver settings and the handle maps; see o-env.h. */
#include "drv_ora8/o-env.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drv_ora8/db-serv.h"
#include "drv_ora8/o-exec.h"
#include "records/records.h"
#include "util/log.h"

OraDriverSettings ORA_Settings;
pthread_mutex_t ORA_EnvMutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

uint32_t env_count;   /* opens not yet closed; 0 while no environment exists */
uint32_t env_pins;    /* connects running on the environment: its last close waits for none */
std::atomic<uint32_t> env_handle{0}; /* the handle of the one EnvRecord */

struct EnvMutexLock {
    EnvMutexLock() { pthread_mutex_lock(&ORA_EnvMutex); }
    ~EnvMutexLock() { pthread_mutex_unlock(&ORA_EnvMutex); }
    EnvMutexLock(const EnvMutexLock &) = delete;
    EnvMutexLock &operator=(const EnvMutexLock &) = delete;
};

/* 1 when the variable's first character is one of the given letters (either case). */
uint32_t ora_flag(const char *name, const char *letters)
{
    const char *v = getenv(name);
    if (v == nullptr || v[0] == '\0')
        return 0;
    char c = v[0];
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    return strchr(letters, c) != nullptr ? 1 : 0;
}

/* The variable's leading decimal number within 0..cap (a negative number gives 0); dflt when unset. */
uint32_t ora_number(const char *name, uint32_t dflt, uint32_t cap)
{
    const char *v = getenv(name);
    if (v == nullptr)
        return dflt;
    long n = strtol(v, nullptr, 10);
    if (n < 0)
        return 0;
    return static_cast<unsigned long>(n) > cap ? cap : static_cast<uint32_t>(n);
}

bool ora_map_in_use(HandleTable *map)
{
    HT_Lock(map);
    bool used = map->slot_count != map->free_slots;
    HT_Unlock(map);
    return used;
}

/* Frees the cursor records still in CursorMap when the last reference goes. No connection is left by then
 * (the close is refused otherwise), so these are cursors whose connection was disconnected before they were
 * freed: they answer 52 until freed, and are freed here rather than lost with the map. */
void ora_free_left_cursors()
{
    std::vector<uint32_t> left;
    HT_Lock(&CursorMap);
    for (uint32_t i = 0; i < CursorMap.slot_count; i++)
        if (CursorMap.slots[i].tag != 0)
            left.push_back((uint32_t{CursorMap.slots[i].tag} << 16) | i);
    HT_Unlock(&CursorMap);
    for (uint32_t cursor : left)
        (void)ORA_CursorFree(cursor);
}

void ora_env_free(EnvRecord *env)
{
    if (env->lock_ready)
        pthread_mutex_destroy(&env->lock);
    free(env);
}

} // namespace

uint32_t ORA_CursorSensitivity(const char *text)
{
    if (text == nullptr)
        return 0;
    switch (text[0]) {
    case 'D': case 'd':
        return 2;
    case 'H': case 'h':
        return 1;
    default:
        return 0;
    }
}

const char *ORA_CursorSensitivityName(uint32_t value)
{
    static const char *const names[] = {"LOW", "HIGH", "DISABLED"};
    return value < 3 ? names[value] : names[0];
}

void ora_read_settings()
{
    OraDriverSettings &s = ORA_Settings;
    s.empty_string = ora_flag("EMPTY_STRING_ISNT_NULL", "YT");
    s.user_tables_first = ora_flag("BRV_USR_TBLS_FIRST", "YT");
    s.remarks = ora_flag("SHOW_REMARKS", "YT");
    s.synonyms = ora_flag("SHOW_SYNONYMS", "YT");
    free(s.dbms_name);
    const char *name = getenv("SQL_DBMS_NAME");
    s.dbms_name = name != nullptr ? strdup(name) : nullptr;
    s.cursor_sensitivity = ORA_CursorSensitivity(getenv("CURSOR_SENSITIVITY"));
    s.opsys_login = ora_flag("BRV_OPSYS_LOGIN", "Y");
    s.catalog_views = ora_flag("ODBC_CATALOGS", "Y");
    s.taf_enabled = ora_flag("BRV_TAF_ENABLE", "Y");
    if (s.taf_enabled) {
        s.taf_retry_interval = ora_number("BRV_TAF_RETRY_INTERVAL", ORA_TAF_DEFAULT, ORA_TAF_RETRY_INTERVAL_MAX);
        s.taf_max_retries = ora_number("BRV_TAF_MAX_RETRIES", ORA_TAF_DEFAULT, ORA_TAF_MAX_RETRIES_MAX);
    } else {
        s.taf_retry_interval = 0;
        s.taf_max_retries = 0;
    }
    if (s.opsys_login)
        log_printf(LOGL_WARNING, __FILE__, __LINE__,
                   "BRV_OPSYS_LOGIN is on: every client logs on as the agent's operating-system user, "
                   "without a password");
}

uint32_t ORA_EnvOpen(EnvOpenArgs *, uint32_t *env)
{
    EnvMutexLock mutex;
    if (env_count != 0) {
        env_count++;
        *env = env_handle;
        return RC_OK;
    }
    *env = 0;
    if (HT_Init(&EnvMap, ENVMAP_TAG) != 0 || HT_Init(&ConnMap, CONNMAP_TAG) != 0 ||
        HT_Init(&CursorMap, CURSORMAP_TAG) != 0)
        return RC_GENERAL_ERROR;
    auto *record = static_cast<EnvRecord *>(calloc(1, sizeof(EnvRecord)));
    if (record == nullptr)
        return RC_NO_MEMORY;
    if (pthread_mutex_init(&record->lock, nullptr) != 0) {
        free(record);
        return RC_GENERAL_ERROR;
    }
    record->lock_ready = 1;
    if (HT_EnableLocking(&EnvMap) != 0 || HT_EnableLocking(&ConnMap) != 0 || HT_EnableLocking(&CursorMap) != 0) {
        ora_env_free(record);
        return RC_GENERAL_ERROR;
    }
    uint32_t rc = DB_Serv_New(record, &record->serv);
    if (rc != RC_OK) {
        ora_env_free(record);
        return rc;
    }
    uint32_t handle = 0;
    rc = HT_Alloc(&EnvMap, &handle, record);
    if (rc != RC_OK) {
        DB_Serv_Delete(record->serv);
        ora_env_free(record);
        return rc;
    }
    env_handle = handle;
    env_count = 1;
    *env = handle;
    ora_read_settings();
    return RC_OK;
}

uint32_t ORA_EnvClose(uint32_t env)
{
    EnvMutexLock mutex;
    auto *record = static_cast<EnvRecord *>(HT_Lookup(&EnvMap, env));
    if (record == nullptr || env_count == 0)
        return RC_BAD_ARGUMENT;
    if (env_count == 1 && (env_pins != 0 || ora_map_in_use(&ConnMap)))
        return RC_SEQUENCE_ERROR; /* connections live or being made on this environment: it stays */
    if (--env_count != 0)
        return RC_OK;
    if (TP_Shutdown != nullptr)
        TP_Shutdown(); /* the worker-thread layer, when installed above */
    ora_free_left_cursors();
    HT_Destroy(&CursorMap);
    HT_Destroy(&ConnMap);
    HT_Destroy(&EnvMap);
    {
        pthread_mutex_lock(&record->lock);
        DB_Serv_Delete(record->serv);
        record->serv = nullptr;
        ErrList_Free(&record->errors);
        pthread_mutex_unlock(&record->lock);
    }
    ora_env_free(record);
    env_handle = 0;
    return RC_OK;
}

EnvRecord *ORA_EnvPin(uint32_t env)
{
    EnvMutexLock mutex;
    auto *record = static_cast<EnvRecord *>(HT_Lookup(&EnvMap, env));
    if (record == nullptr || env_count == 0)
        return nullptr;
    env_pins++;
    return record;
}

bool ORA_EnvPinCurrent()
{
    EnvMutexLock mutex;
    if (env_count == 0)
        return false;
    env_pins++;
    return true;
}

void ORA_EnvUnpin()
{
    EnvMutexLock mutex;
    if (env_pins != 0)
        env_pins--;
}

EnvRecord *ORA_CurrentEnv()
{
    return static_cast<EnvRecord *>(HT_Lookup(&EnvMap, env_handle));
}
