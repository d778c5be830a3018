/* o-env: the shared environment (engine slots 3 and 4), the driver settings read from the process
 * environment when it is created, and the three handle maps.
 *
 *   ORA_EnvOpen / ORA_EnvClose    slots 3 and 4: reference-counted open and close of the one environment
 *   ORA_CurrentEnv                the EnvRecord of the current environment handle, or none
 *   ORA_CursorSensitivity[Name]   the CURSOR_SENSITIVITY rule and its value names
 *   ORA_Settings                  the driver settings
 *   ORA_EnvPin / ORA_EnvUnpin     keep the environment alive across a connect
 *   ORA_EnvMutex                  serialises open, close and the savepoint error hand-over
 *
 * Lock order: ORA_EnvMutex, then the environment record's lock, then the handle maps' locks. The mutex is a
 * static one, so that it exists before the first open and two first opens cannot make two environments. */
#ifndef BRV_DRV_ORA8_O_ENV_H
#define BRV_DRV_ORA8_O_ENV_H

#include <pthread.h>

#include <cstdint>

#include "records/records.h"

struct EnvOpenArgs;

/* Bounds of the failover settings. */
enum : uint32_t {
    ORA_TAF_RETRY_INTERVAL_MAX = 3600,
    ORA_TAF_MAX_RETRIES_MAX = 1000,
    ORA_TAF_DEFAULT = 10,
};

/* The driver settings: written when the environment is created (under ORA_EnvMutex), copied by every
 * connection when it is made. */
struct OraDriverSettings {
    uint32_t empty_string;        /* EMPTY_STRING_ISNT_NULL: Y or T */
    uint32_t user_tables_first;   /* BRV_USR_TBLS_FIRST: Y or T */
    uint32_t remarks;             /* SHOW_REMARKS: Y or T */
    uint32_t synonyms;            /* SHOW_SYNONYMS: Y or T */
    char *dbms_name;              /* SQL_DBMS_NAME, a copy (malloc), or none */
    uint32_t cursor_sensitivity;  /* CURSOR_SENSITIVITY: 2 for D, 1 for H, else 0 */
    uint32_t opsys_login;         /* BRV_OPSYS_LOGIN: Y only */
    uint32_t catalog_views;       /* ODBC_CATALOGS: Y only */
    uint32_t taf_enabled;         /* BRV_TAF_ENABLE: Y only */
    uint32_t taf_retry_interval;  /* BRV_TAF_RETRY_INTERVAL: 0..3600, default 10; 0 without failover */
    uint32_t taf_max_retries;     /* BRV_TAF_MAX_RETRIES: 0..1000, default 10; 0 without failover */
};

extern OraDriverSettings ORA_Settings;
extern pthread_mutex_t ORA_EnvMutex;

/* Slot 3. The first open makes the maps, the record, the service object and reads the settings; later
 * opens count. *env gets the one handle. 0; 15 (a map), 16 (memory) or the service object's code. */
uint32_t ORA_EnvOpen(EnvOpenArgs *args, uint32_t *env);

/* Slot 4. 21 for a handle in no map. The close that would drop the count to 0 while connections are still
 * in ConnMap, or while a connect is pinning the environment, answers 22 and keeps the environment and its
 * count. Else 0; the close that drops the count to 0 destroys everything. */
uint32_t ORA_EnvClose(uint32_t env);

/* The environment record of handle env, pinned so that no close destroys it until ORA_EnvUnpin; none (and
 * nothing pinned) for a handle in no map. A connect holds the pin from its lookup until its connection is in
 * ConnMap or has failed, so a close racing it can never free what it uses. */
EnvRecord *ORA_EnvPin(uint32_t env);
/* Pins the environment, whatever its handle, when one exists (false and nothing pinned otherwise). A
 * disconnect holds the pin from before its connection leaves ConnMap until it has finished with the maps, so
 * a last close meanwhile is refused instead of destroying them under it. */
bool ORA_EnvPinCurrent();
void ORA_EnvUnpin();

EnvRecord *ORA_CurrentEnv();

uint32_t ORA_CursorSensitivity(const char *text);
const char *ORA_CursorSensitivityName(uint32_t value);

/* Reads the driver settings from the process environment (called by the open that creates the
 * environment). */
void ora_read_settings();

#endif
