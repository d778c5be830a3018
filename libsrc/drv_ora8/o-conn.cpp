/* o-conn: connect, disconnect, transactions, savepoints and the exit hook. */
#include "drv_ora8/o-conn.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drv_ora8/db-conn.h"
#include "drv_ora8/db-curs.h"
#include "drv_ora8/o-ahead.h"
#include "drv_ora8/db-exec.h"
#include "drv_ora8/db-serv.h"
#include "drv_ora8/o-env.h"
#include "drv_ora8/o-initsql.h"
#include "records/agentopt.h"
#include "records/xdr_types.h"
#include "util/log.h"
#include "util/rescode.h"
#include "util/shutdown.h"

namespace {

/* The settings every connection copies when it is made: the agent's options and the driver's and OCI
 * layer's settings read when the environment was created. */
void copy_settings(ConnRecord *r)
{
    const OraDriverSettings &s = ORA_Settings;
    r->catalog_views = s.catalog_views;
    r->max_rows = AgentOpts.max_rows > 0 ? (uint32_t)AgentOpts.max_rows : 0;
    r->jet_switch = AgentOpts.jet_fix;
    r->user_tables_first = s.user_tables_first;
    r->cursor_sensitivity = s.cursor_sensitivity;
    r->opsys_login = s.opsys_login;
    r->remarks = s.remarks;
    r->synonyms = s.synonyms;
    r->no_autocommit = AgentOpts.no_autocommit;
    r->no_rowset_limit = AgentOpts.no_rowset_limit;
    r->debug = AgentOpts.debug;
    r->empty_string = s.empty_string;
    r->taf_enabled = s.taf_enabled;
    r->taf_retry_interval = s.taf_retry_interval;
    r->taf_max_retries = s.taf_max_retries;
    DB_Serv_CopySettings(r);
}

bool copy_texts(ConnRecord *r, const ConnectInfo *info)
{
    if (AgentOpts.init_sql && AgentOpts.init_sql[0] && !(r->init_sql_file = strdup(AgentOpts.init_sql)))
        return false;
    if (ORA_Settings.dbms_name && ORA_Settings.dbms_name[0] &&
        !(r->dbms_name = strdup(ORA_Settings.dbms_name)))
        return false;
    const char *user = info->user ? info->user : "";
    const char *pw = info->password && info->password[0] ? info->password : " ";
    r->user = strdup(user);
    r->password = strdup(pw);
    if (!r->user || !r->password)
        return false;
    if (info->sid && !(r->sid = strdup(info->sid)))
        return false;
    if (info->database && !(r->database = strdup(info->database)))
        return false;
    return true;
}

bool wide_client(const char *id)
{
    if (!id)
        return false;
    return strlen(id) >= 4 && memcmp(id, CONNECTINFO_WIDE_MARK, 4) == 0;
}

/* Frees a text that may hold a password, wiped first as the logon wipes its own copies. */
void free_secret(char *text)
{
    if (text != nullptr) {
        explicit_bzero(text, strlen(text));
        free(text);
    }
}

} // namespace

void ORA_ConnFree(ConnRecord *r)
{
    if (!r)
        return;
    free_secret(r->user); /* the user text may carry "/password" */
    free_secret(r->password);
    free(r->database_name);
    free(r->sid);
    free(r->database);
    free(r->reserved_text);
    free(r->init_sql_file);
    free(r->dbms_name);
    free(r);
}

namespace {

uint32_t ora_connect_pinned(EnvRecord *er, ConnectInfo *info, uint32_t *out)
{
    ConnRecord *r = static_cast<ConnRecord *>(calloc(1, sizeof(ConnRecord)));
    if (!r)
        return RC_NO_MEMORY;
    copy_settings(r);
    if (!copy_texts(r, info)) {
        ORA_ConnFree(r);
        return RC_NO_MEMORY;
    }
    r->utf16_client = wide_client(info->client_id) ? 1 : 0;
    r->odbc_version = 2;
    r->read_only = r->access_mode = info->access_mode ? 1 : 0;
    r->worker = nullptr;
    r->env = er;
    uint32_t rc = DB_Conn_New(er->serv, r, &r->db);
    if (rc != RC_OK) {
        ORA_ConnFree(r);
        return rc;
    }
    if (r->utf16_client)
        r->db->err->utf16 = 1;
    rc = DB_Connect(r->db, r->user, r->password, r->sid, r->database, r->init_sql_file ? 1 : 0);
    if (rc != RC_OK) {
        DB_Conn_Delete(r->db);
        ErrList_Free(&r->errors);
        ORA_ConnFree(r);
        return rc;
    }
    agent_exit_hook.store(ORA_CancelAll);
    r->isolation = 2;
    if (r->init_sql_file)
        (void)ORA_RunInitSql(r->db, r->init_sql_file);
    rc = ORA_TxnControl(r, r->no_autocommit ? TXN_AUTOCOMMIT_OFF : TXN_AUTOCOMMIT_ON);
    if (rc == RC_OK)
        rc = HT_Alloc(&ConnMap, out, r);
    if (rc != RC_OK) {
        *out = 0;
        DB_Disconnect(r->db);
        DB_Conn_Delete(r->db);
        ErrList_Free(&r->errors);
        ORA_ConnFree(r);
        return rc;
    }
    r->handle = *out;
    return RC_OK;
}

} // namespace

uint32_t ORA_Connect(uint32_t env, ConnectInfo *info, uint32_t *out)
{
    if (!info || !out)
        return RC_BAD_ARGUMENT;
    /* The environment stays pinned until the connection is in ConnMap (or has failed): a close of its last
     * reference meanwhile is refused instead of freeing the record under this connect. */
    EnvRecord *er = ORA_EnvPin(env);
    if (!er)
        return RC_BAD_ARGUMENT;
    *out = 0;
    uint32_t rc = ora_connect_pinned(er, info, out);
    ORA_EnvUnpin();
    return rc;
}

namespace {

uint32_t ora_disconnect_pinned(uint32_t handle)
{
    /* The record leaves the map before anything of it is freed, in one step under the map's lock: the exit
     * hook walks the map under that lock, so it either finishes with this connection before the take or never
     * sees it after. */
    HT_Lock(&ConnMap);
    ConnRecord *r = static_cast<ConnRecord *>(HT_Lookup(&ConnMap, handle));
    if (r)
        HT_Free(&ConnMap, handle);
    HT_Unlock(&ConnMap);
    if (!r)
        return RC_BAD_ARGUMENT;
    if (r->db)
        DB_Conn_Break(r->db);
    /* cursors still open on the connection lose their statement objects before the session ends; each
     * cursor record answers 52 from now on (only its free still works) */
    HT_Lock(&CursorMap);
    for (uint32_t i = 0; i < CursorMap.slot_count; i++) {
        if (!CursorMap.slots[i].tag)
            continue;
        CursorRecord *cr = static_cast<CursorRecord *>(CursorMap.slots[i].object);
        if (!cr || cr->conn != r)
            continue;
        ORA_AheadDrop(cr);
        DB_Curs_Delete(cr->db);
        cr->db = nullptr;
        if (cr->result_db) {
            DB_Curs_Delete(cr->result_db);
            cr->result_db = nullptr;
        }
        cr->conn = nullptr;
    }
    HT_Unlock(&CursorMap);
    if (db_InGlobalTxn(r)) {
        DB_Reconnect(r, 0);
    } else if (r->db) {
        (void)ORA_TxnControl(r, TXN_ROLLBACK);
        if (DB_Disconnect(r->db) != RC_OK)
            log_printf(LOGL_DEBUG, __FILE__, __LINE__, "DB_Disconnect failed.");
    }
    DB_Conn_Delete(r->db);
    r->db = nullptr;
    ErrList_Free(&r->errors);
    ORA_ConnFree(r);
    return RC_OK;
}

} // namespace

uint32_t ORA_Disconnect(uint32_t handle)
{
    /* The environment stays pinned until this disconnect has finished with the cursor map: once the
     * connection has left ConnMap, nothing else would stop a last close from destroying the maps. */
    if (!ORA_EnvPinCurrent())
        return RC_BAD_ARGUMENT;
    uint32_t rc = ora_disconnect_pinned(handle);
    ORA_EnvUnpin();
    return rc;
}

uint32_t ORA_TxnControl(ConnRecord *r, uint32_t op)
{
    if (r->read_only)
        return RC_OK;
    switch (op) {
    case TXN_AUTOCOMMIT_ON:
        if (r->autocommit)
            return RC_OK;
        r->autocommit = 1;
        return DB_Conn_TransCtl(r->db, TXN_COMMIT);
    case TXN_AUTOCOMMIT_OFF:
        if (!r->autocommit)
            return RC_OK;
        r->autocommit = 0;
        return DB_Conn_TransCtl(r->db, TXN_ROLLBACK);
    case TXN_BEGIN:
    case TXN_COMMIT: return DB_Conn_TransCtl(r->db, op);
    case TXN_ROLLBACK:
        if (r->autocommit)
            return RC_NOT_CAPABLE;
        return DB_Conn_TransCtl(r->db, TXN_ROLLBACK);
    default: return RC_GENERAL_ERROR;
    }
}

uint32_t ORA_SetIsolation(ConnRecord *r, uint32_t level)
{
    if (level == r->isolation)
        return RC_OK;
    if (level != 2 && level != 8)
        return RC_NOT_CAPABLE;
    r->isolation = level;
    return RC_OK;
}

uint32_t ORA_Commit(uint32_t handle)
{
    ConnRecord *r = static_cast<ConnRecord *>(HT_Lookup(&ConnMap, handle));
    if (!r)
        return RC_BAD_ARGUMENT;
    return ORA_TxnControl(r, TXN_COMMIT);
}

uint32_t ORA_Rollback(uint32_t handle)
{
    ConnRecord *r = static_cast<ConnRecord *>(HT_Lookup(&ConnMap, handle));
    if (!r)
        return RC_BAD_ARGUMENT;
    return ORA_TxnControl(r, TXN_ROLLBACK);
}

bool ORA_SavepointName(const char *name, char *out, size_t room)
{
    if (!name || !room)
        return false;
    size_t n = strlen(name);
    if (n >= 2 && name[0] == '"') {
        if (name[n - 1] != '"' || n == 2)
            return false;
        for (size_t i = 1; i + 1 < n; i++)
            if (name[i] == '"' || (unsigned char)name[i] < 0x20)
                return false;
        if (n + 1 > room)
            return false;
        memcpy(out, name, n + 1);
        return true;
    }
    if (n == 0 || !isalpha((unsigned char)name[0]))
        return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)name[i];
        if (!(isalnum(c) || c == '_' || c == '$' || c == '#'))
            return false;
    }
    if (n + 1 > room)
        return false;
    memcpy(out, name, n + 1);
    return true;
}

uint32_t ORA_Savepoint(uint32_t handle, uint32_t op, const char *name)
{
    ConnRecord *r = static_cast<ConnRecord *>(HT_Lookup(&ConnMap, handle));
    if (!r)
        return RC_BAD_ARGUMENT;
    if (db_InGlobalTxn(r)) {
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "Local txn control disallowed while in global txn.");
        ErrList_PostIndex(&r->errors, RC_TRANSACTION_STATE);
        return RC_TRANSACTION_STATE;
    }
    if (op == SAVEPOINT_RELEASE)
        return RC_OK;
    if (op != SAVEPOINT_SET && op != SAVEPOINT_ROLLBACK)
        return RC_BAD_ARGUMENT;
    /* only an identifier reaches the SQL: a name is never a way to add text to the statement. It goes
     * whole, never cut: two long names that share their beginning are two savepoints, and a name over
     * Oracle's limit is Oracle's to refuse (ORA-00972). */
    if (!name)
        return RC_BAD_ARGUMENT;
    std::vector<char> id(strlen(name) + 1);
    if (!ORA_SavepointName(name, id.data(), id.size()))
        return RC_BAD_ARGUMENT;
    std::string statement =
        (op == SAVEPOINT_SET ? "SAVEPOINT " : "ROLLBACK TO SAVEPOINT ") + std::string(id.data());
    char *text = statement.data();
    if (!r->db)
        return RC_NOT_CONNECTED;
    CursorRecord cr{};
    cr.conn = r;
    uint32_t rc = DB_Curs_New(r->db, &cr, &cr.db);
    if (rc != RC_OK)
        return rc;
    cr.request.text = text;
    cr.request.translated = text;
    cr.request.kind = REQ_KIND_OTHER;
    rc = DB_Prepare(cr.db);
    if (rc == RC_OK)
        rc = DB_Execute(cr.db, 0);
    if (rc != RC_OK) {
        /* the savepoint's errors are read from the connection handle */
        pthread_mutex_lock(&ORA_EnvMutex);
        ErrList_Free(&r->errors);
        ErrorRecord *head = cr.errors.head;
        cr.errors.head = nullptr;
        while (head) {
            ErrorRecord *next = head->next;
            head->next = nullptr;
            ErrList_Append(&r->errors, head);
            head = next;
        }
        pthread_mutex_unlock(&ORA_EnvMutex);
    }
    cr.request.text = nullptr;
    cr.request.translated = nullptr;
    DB_Curs_Delete(cr.db);
    return rc;
}

int32_t ORA_CancelAll(uint32_t)
{
    HT_Lock(&ConnMap);
    for (uint32_t i = 0; i < ConnMap.slot_count; i++) {
        ConnRecord *r = ConnMap.slots[i].tag ? static_cast<ConnRecord *>(ConnMap.slots[i].object) : nullptr;
        if (r && r->db)
            DB_Conn_Break(r->db);
    }
    for (uint32_t i = 0; i < ConnMap.slot_count; i++) {
        ConnRecord *r = ConnMap.slots[i].tag ? static_cast<ConnRecord *>(ConnMap.slots[i].object) : nullptr;
        if (r && r->db)
            DB_Disconnect(r->db);
    }
    HT_Unlock(&ConnMap);
    return 0;
}

OCIEnv *ORA_ConnEnv(const ConnRecord *conn)
{
    if (conn->db != nullptr && conn->db->envhp != nullptr)
        return conn->db->envhp;
    if (conn->env != nullptr && conn->env->serv != nullptr)
        return conn->env->serv->envhp;
    return nullptr;
}
