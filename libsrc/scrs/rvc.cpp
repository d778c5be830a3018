/* rvc: the row-version link of a dynamic cursor and its statements on VIRODE (see rvc.h). */
#include "scrs/rvc.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "records/errlist.h"
#include "records/xdr_types.h"
#include "scrs/ks.h"
#include "scrs/sc_s.h"
#include "util/dsops.h"
#include "util/md5.h"
#include "util/rescode.h"

namespace {

// Lets a dynamic cursor tell whether a row changed between two fetches by comparing digests stored
// in the database. RVC_Open copies the saved connect request, opens a second connection and cursor
// with it and lists them in the environment record, from which rvc_lower later takes the call
// table. RVC_CheckRows digests the key and value rows, looks each key up, passes changed rows to
// RVC_UpdateRowVers and then inserts the new ones. These statements share one cursor, so each
// Prepare replaces the statement before it, and executions of one kind are grouped together.
constexpr uint32_t RVC_ATTR_AUTOCOMMIT = 0x22030000u;
constexpr uint32_t RVC_ATTR_ROWS_AFFECTED = 0x32010000u;
constexpr uint32_t RVC_TEXT_ELEM = 36; /* a u16 count and 32 digits, rounded to the column's alignment */

/* The lists lock, held for a scope; never across a call below. */
struct ScsListsGuard {
    // The lock lasts from construction to the end of the enclosing block, so an early break out of
    // a list walk releases it too. Copying is deleted because a second destructor would unlock the
    // mutex twice.
    ScsListsGuard() { pthread_mutex_lock(&ScsListsLock); }
    ~ScsListsGuard() { pthread_mutex_unlock(&ScsListsLock); }
    ScsListsGuard(const ScsListsGuard &) = delete;
    ScsListsGuard &operator=(const ScsListsGuard &) = delete;
};

// Gives null for an empty handle or an environment that holds no descriptor. rvc_prepare and
// rvc_run use the result without a test, so the public operations check it once before they call
// them.
const EngineTable *rvc_lower(const RVC_HANDLE *h)
{
    return h->area && h->area->rvc_lower ? h->area->rvc_lower->table : nullptr;
}

CursorRecord *rvc_cursor_rec(uint32_t handle)
{
    return static_cast<CursorRecord *>(HT_Lookup(&CursorMap, handle));
}

/* A deep copy of the connect request's texts, so that the connect below runs without the lists lock. */
char *rvc_dup(const char *s)
{
    return s ? strdup(s) : nullptr;
}

// Overwrites the text up to its NUL before freeing it. explicit_bzero is used because a plain
// memset just before free may be dropped by the optimizer.
void rvc_wipe_free(char *s)
{
    if (s) {
        explicit_bzero(s, strlen(s));
        free(s);
    }
}

// Works on a partly filled copy as well, since free accepts null. The struct is emptied at the
// end, so a second call finds no stale pointers.
void rvc_free_request(ConnectInfo *ci)
{
    free(ci->text0);
    free(ci->client_id);
    free(ci->text2);
    free(ci->sid);
    free(ci->text4);
    free(ci->database);
    free(ci->user);
    rvc_wipe_free(ci->password);
    free(ci->text10);
    *ci = ConnectInfo{};
}

// Copies first and checks afterwards: a text counts as failed when the source has it and the copy
// does not, while a null source text stays null and is no failure. On failure the partial copy is
// released and *to is left empty.
bool rvc_copy_request(const ConnectInfo *from, ConnectInfo *to)
{
    *to = ConnectInfo{};
    to->text0 = rvc_dup(from->text0);
    to->client_id = rvc_dup(from->client_id);
    to->text2 = rvc_dup(from->text2);
    to->sid = rvc_dup(from->sid);
    to->text4 = rvc_dup(from->text4);
    to->database = rvc_dup(from->database);
    to->access_mode = from->access_mode;
    to->user = rvc_dup(from->user);
    to->password = rvc_dup(from->password);
    to->number9 = from->number9;
    to->text10 = rvc_dup(from->text10);
    bool ok = (!from->text0 || to->text0) && (!from->client_id || to->client_id) &&
              (!from->text2 || to->text2) && (!from->sid || to->sid) && (!from->text4 || to->text4) &&
              (!from->database || to->database) && (!from->user || to->user) &&
              (!from->password || to->password) && (!from->text10 || to->text10);
    if (!ok)
        rvc_free_request(to);
    return ok;
}

/* A one-row parameter dataset of n text columns (C type 19, 32 digits each). */
Dataset *rvc_params(const char *const *texts, uint16_t n)
{
    Dataset *ds = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    if (!ds || Dataset_Init(ds, n) != RC_OK) {
        free(ds);
        return nullptr;
    }
    ds->ncols = n;
    for (uint16_t c = 0; c < n; c++) {
        // Type and cell size are set before Dataset_AllocRows, which is told the number of rows
        // but not how wide a cell is.
        ds->cols[c].ctype = CT_VARCHAR16;
        ds->cols[c].elem_size = RVC_TEXT_ELEM;
    }
    if (Dataset_AllocRows(ds, 1) != RC_OK) {
        // Dataset_Free releases what the dataset holds and free the struct that calloc gave, so
        // both are needed here.
        Dataset_Free(ds);
        free(ds);
        return nullptr;
    }
    ds->nrows = 1;
    for (uint16_t c = 0; c < n; c++) {
        // A cell holds a two-byte length followed by the digits without a NUL. A digest text gives
        // length 32 and fills 34 of the 36 bytes; strnlen caps longer text at the same 32.
        uint16_t len = (uint16_t)strnlen(texts[c], RVC_DIGEST_TEXT - 1);
        memcpy(ds->cols[c].data, &len, 2);
        memcpy(ds->cols[c].data + 2, texts[c], len);
        ds->cols[c].ind[0] = IND_VALUE;
    }
    return ds;
}

/* Sets the parameters (the dataset passes below), their descriptions under the switch, and executes. */
uint32_t rvc_run(const RVC_HANDLE *h, const char *const *texts, uint16_t n)
{
    const EngineTable *t = rvc_lower(h);
    Dataset *ds = rvc_params(texts, n);
    if (!ds)
        return RC_NO_MEMORY;
    uint32_t rc = ENGINE_CALL_BELOW(t, SetParams, uint32_t, (h->rv_cursor, ds));
    if (rc == RC_OK && h->area->rvc_paramdesc) {
        // There is room for two descriptions because the statements here have one or two markers.
        // The loop stops at two, but n itself is passed below, so a statement with more markers
        // would need a larger array.
        ParamDesc descs[2];
        for (uint16_t i = 0; i < n && i < 2; i++)
            descs[i] = ParamDesc{1, CT_CHAR, 32, 0, 1};
        rc = ENGINE_CALL_BELOW(t, SetParamDescs, uint32_t, (h->rv_cursor, n, descs));
    }
    if (rc == RC_OK)
        rc = ENGINE_CALL_BELOW(t, Execute, uint32_t, (h->rv_cursor));
    return rc;
}

uint32_t rvc_prepare(const RVC_HANDLE *h, const char *sql)
{
    // Leaves the statement on the link's cursor, where rvc_run can execute it once per row with
    // new parameters and no further Prepare.
    const EngineTable *t = rvc_lower(h);
    return ENGINE_CALL_BELOW(t, Prepare, uint32_t, (h->rv_cursor, sql));
}

/* Moves every record of one list to the end of another. */
void rvc_move_list(ErrorList *from, ErrorList *to)
{
    ErrorRecord *r = from->head;
    from->head = nullptr;
    while (r) {
        // The successor is saved first, because the record's own link is cleared before the record
        // joins the other list.
        ErrorRecord *next = r->next;
        r->next = nullptr;
        ErrList_Append(to, r);
        r = next;
    }
}

} // namespace

void rvc_p_HexEncode(const uint8_t *bytes, size_t n, char *out, size_t size, size_t *length)
{
    static const char digits[] = "0123456789ABCDEF";
    // Each byte needs two digits and the text one NUL: size 33 gives (33 - 1) / 2 = 16 bytes, a
    // whole MD5 digest. With size 0 nothing is written to out, not even the NUL.
    size_t fit = size == 0 ? 0 : (size - 1) / 2;
    if (fit > n)
        fit = n;
    for (size_t i = 0; i < fit; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    if (size > 0)
        out[2 * fit] = 0;
    if (length)
        *length = 2 * fit;
}

void rvc_p_Names(const RVC_HANDLE *h, char hconn[17], char hcurs[9])
{
    // Both numbers are 32 bits wide and padded to 8 digits, so the texts have a fixed length and
    // fill their buffers exactly. Process 0x1234 with connection 7 gives 0000123400000007.
    snprintf(hconn, 17, "%08lX%08lX", (unsigned long)((uint32_t)getpid()), (unsigned long)h->connection);
    snprintf(hcurs, 9, "%08lX", (unsigned long)h->cursor);
}

uint32_t RVC_RowDigest(const Dataset *ds, uint32_t row, uint8_t out[16])
{
    if (!ds || row >= ds->nrows)
        return RC_GENERAL_ERROR;
    // The first pass finds the widest cell that will be hashed, so that one buffer serves the
    // whole row.
    uint32_t room = 0;
    for (uint16_t c = 0; c < ds->ncols; c++) {
        if (!ctype_HasBuffer(ds->cols[c].ctype) && ds->cols[c].elem_size > room)
            room = ds->cols[c].elem_size;
    }
    // At least one byte is requested, because malloc(0) may return null and would then look like a
    // lack of memory.
    uint8_t *buf = static_cast<uint8_t *>(malloc(room == 0 ? 1 : room));
    if (!buf)
        return RC_NO_MEMORY;
    Md5Context md;
    MD5Init(&md);
    for (uint16_t c = 0; c < ds->ncols; c++) {
        const DatasetColumn *col = &ds->cols[c];
        if (ctype_HasBuffer(col->ctype))
            continue;
        /* the value as it stands, never what an earlier value left behind it in the cell */
        uint16_t ind = col->ind[row] == IND_NULL ? IND_NULL : IND_VALUE;
        MD5Update(&md, &ind, sizeof ind);
        if (ind == IND_NULL)
            continue;
        // len goes in as the room in buf and comes back as the length of the value.
        uint32_t len = col->elem_size;
        if (len > 0 && Dataset_GetCellBytes(ds, row, c, buf, &len) != RC_OK)
            len = 0;
        // The length goes in ahead of the bytes to keep neighbouring columns apart: without it the
        // values AB, C and A, BC would feed the same bytes to the digest.
        MD5Update(&md, &len, sizeof len);
        MD5Update(&md, buf, len);
    }
    MD5Final(out, &md);
    free(buf);
    return RC_OK;
}

uint32_t RVC_Open(RVC_HANDLE *h, EngineDescriptor *lower, uint32_t connection, uint32_t cursor,
                  uint32_t paramdesc)
{
    if (!h || !lower || !lower->table)
        return RC_BAD_ARGUMENT;
    if (h->rv_cursor)
        RVC_Close(h);
    ConnRecord *cr = static_cast<ConnRecord *>(HT_Lookup(&ConnMap, connection));
    if (!cr || !cr->env)
        return RC_GENERAL_ERROR;
    EnvRecord *env = cr->env;
    ConnectInfo request{};
    // Two flags keep two failures apart: no saved request for this connection gives
    // RC_GENERAL_ERROR, a request that could not be copied gives RC_NO_MEMORY.
    bool found = false, copied = false;
    {
        ScsListsGuard g;
        for (SCS_CONNINFO *n = env->scs_connections; n; n = n->next) {
            if (n->connection == connection && n->request) {
                found = true;
                copied = rvc_copy_request(n->request, &request);
                break;
            }
        }
    }
    if (!found)
        return RC_GENERAL_ERROR;
    if (!copied)
        return RC_NO_MEMORY;
    // The list entry is allocated before the connect, so that no step after the connection is open
    // can fail for want of memory and leave it unlisted.
    RVC_CONN *entry = static_cast<RVC_CONN *>(calloc(1, sizeof(RVC_CONN)));
    if (!entry) {
        rvc_free_request(&request);
        return RC_NO_MEMORY;
    }
    const EngineTable *t = lower->table;
    uint32_t rconn = 0, rcur = 0;
    uint32_t rc = ENGINE_CALL_BELOW(t, Connect, uint32_t, (cr->env_handle, &request, &rconn));
    // The copy has served its purpose whatever the connect returned; releasing it here also wipes
    // the password early.
    rvc_free_request(&request);
    if (rc == RC_OK) {
        /* the link commits itself once at the end of each operation (rvc_commit), not once a row */
        uint32_t off = 0;
        rc = ENGINE_CALL_BELOW(t, SetOption, uint32_t, (rconn, RVC_ATTR_AUTOCOMMIT, &off));
        if (rc == RC_OK)
            rc = ENGINE_CALL_BELOW(t, CursorAlloc, uint32_t, (rconn, &rcur));
        // A connection without a usable cursor is closed again at once. The result of Disconnect
        // is ignored, so the caller gets the error that caused it.
        if (rc != RC_OK)
            ENGINE_CALL_BELOW(t, Disconnect, uint32_t, (rconn));
    }
    if (rc != RC_OK) {
        free(entry);
        return rc;
    }
    entry->connection = rconn;
    entry->cursor = rcur;
    entry->refcount = 1;
    {
        ScsListsGuard g;
        RVC_CONN **tail = reinterpret_cast<RVC_CONN **>(&env->rvc_connections);
        // The first link on an empty list stores the descriptor and the parameter-description
        // switch for the environment. Later links leave them as they are, and rvc_lower and
        // rvc_run read them from there.
        if (*tail == nullptr) {
            env->rvc_lower = lower;
            env->rvc_paramdesc = paramdesc;
        }
        while (*tail)
            tail = &(*tail)->next;
        *tail = entry;
    }
    // The handle is filled last, so after a failure above it does not point to a half-made link.
    h->area = env;
    h->connection = connection;
    h->cursor = cursor;
    h->rv_cursor = rcur;
    h->rv_conn = rconn;
    return RC_OK;
}

uint32_t RVC_Close(RVC_HANDLE *h)
{
    if (!h || !h->area || !h->rv_cursor) {
        if (h)
            *h = RVC_HANDLE{};
        return RC_OK;
    }
    EnvRecord *env = h->area;
    RVC_CONN *gone = nullptr;
    // The call table is taken while the handle is still filled, since rvc_lower reaches it through
    // h->area.
    const EngineTable *t = rvc_lower(h);
    {
        ScsListsGuard g;
        // p points at the link that leads to the entry, so the head of the list is removed in the
        // same way as any later entry.
        for (RVC_CONN **p = reinterpret_cast<RVC_CONN **>(&env->rvc_connections); *p; p = &(*p)->next) {
            if ((*p)->cursor != h->rv_cursor)
                continue;
            // The entry is unlinked under the lock, but its cursor and connection are closed after
            // the lock is released. Once unlinked, no walk of the list can reach it, so it can
            // then be freed.
            if (--(*p)->refcount == 0) {
                gone = *p;
                *p = gone->next;
            }
            break;
        }
    }
    if (gone && t) {
        ENGINE_CALL_BELOW(t, CursorFree, uint32_t, (gone->cursor));
        ENGINE_CALL_BELOW(t, Disconnect, uint32_t, (gone->connection));
    }
    free(gone);
    *h = RVC_HANDLE{};
    return RC_OK;
}

void rvc_p_MoveDiags(RVC_HANDLE *h)
{
    if (!h || !h->area)
        return;
    // The handles are looked up only while the link is still in its environment's list, since the
    // handle struct alone does not show that.
    bool listed = false;
    {
        ScsListsGuard g;
        for (RVC_CONN *e = static_cast<RVC_CONN *>(h->area->rvc_connections); e; e = e->next)
            listed |= e->cursor == h->rv_cursor;
    }
    if (!listed)
        return;
    CursorRecord *client = rvc_cursor_rec(h->cursor);
    CursorRecord *rv = rvc_cursor_rec(h->rv_cursor);
    ConnRecord *rvconn = static_cast<ConnRecord *>(HT_Lookup(&ConnMap, h->rv_conn));
    if (!client || !rv || !rvconn)
        return;
    rvc_move_list(&rv->errors, &client->errors);
    rvc_move_list(&rvconn->errors, &client->errors);
}

/* Ends the link's transaction: the versions one operation wrote are committed together (those written before
 * a failure too, as a statement at a time would have kept them), and the next operation reads afresh. rc is
 * the operation's result, kept when it is a failure. */
static uint32_t rvc_commit(RVC_HANDLE *h, uint32_t rc)
{
    uint32_t crc = ENGINE_CALL_BELOW(rvc_lower(h), Commit, uint32_t, (h->rv_conn));
    return rc != RC_OK ? rc : crc;
}

uint32_t RVC_DeleteCursorRows(RVC_HANDLE *h)
{
    if (!h || !h->rv_cursor || !rvc_lower(h))
        return RC_BAD_ARGUMENT;
    char hconn[17], hcurs[9], sql[128];
    rvc_p_Names(h, hconn, hcurs);
    snprintf(sql, sizeof sql, "DELETE FROM VIRODE WHERE HCONN = '%s' AND HCURS = '%s'", hconn, hcurs);
    uint32_t rc = rvc_prepare(h, sql);
    if (rc == RC_OK)
        rc = ENGINE_CALL_BELOW(rvc_lower(h), Execute, uint32_t, (h->rv_cursor));
    // The commit comes before the diagnostics are moved, so that error records of a failed commit
    // reach the client as well.
    rc = rvc_commit(h, rc);
    if (rc != RC_OK) {
        // keep is raised on the client's list before the link's records arrive and lowered after
        // the closing code is posted, so the whole group is added under one setting. Without a
        // client record the result is still returned.
        CursorRecord *client = rvc_cursor_rec(h->cursor);
        if (client)
            client->errors.keep = 1;
        rvc_p_MoveDiags(h);
        if (client) {
            ErrList_PostIndex(&client->errors, RC_NO_VIRODE_TABLE);
            client->errors.keep = 0;
        }
    }
    return rc;
}

uint32_t RVC_UpdateRowVers(RVC_HANDLE *h, const uint8_t *key_digests, const uint8_t *row_digests,
                           uint16_t *statuses, int32_t n)
{
    if (!h || !h->rv_cursor || !rvc_lower(h))
        return RC_BAD_ARGUMENT;
    char hconn[17], hcurs[9], sql[160];
    rvc_p_Names(h, hconn, hcurs);
    snprintf(sql, sizeof sql, "UPDATE VIRODE SET ROWVER = ? WHERE HCONN = '%s' AND HCURS = '%s' AND KEYVER = ?",
             hconn, hcurs);
    uint32_t rc = rvc_prepare(h, sql);
    if (rc != RC_OK)
        return rc;
    // A failing row does not stop the loop. Its status becomes 5 and rc is overwritten by the next
    // row, so the statuses, not the result, tell which rows failed.
    for (int32_t i = 0; i < n; i++) {
        if (statuses[i] != 2)
            continue;
        char kv[RVC_DIGEST_TEXT], rv[RVC_DIGEST_TEXT];
        // The digests lie one after another, 16 bytes each: row 3 starts at byte 48.
        rvc_p_HexEncode(key_digests + 16 * (size_t)i, 16, kv, sizeof kv, nullptr);
        rvc_p_HexEncode(row_digests + 16 * (size_t)i, 16, rv, sizeof rv, nullptr);
        // The order follows the markers of the UPDATE, ROWVER first and KEYVER second. The INSERT
        // in RVC_CheckRows takes them the other way round.
        const char *texts[2] = {rv, kv};
        rc = rvc_run(h, texts, 2);
        uint32_t affected = 0;
        if (rc == RC_OK)
            rc = ENGINE_CALL_BELOW(rvc_lower(h), GetInfo, uint32_t,
                                   (h->rv_cursor, RVC_ATTR_ROWS_AFFECTED, &affected, 4, nullptr));
        if (rc != RC_OK || affected == 0)
            statuses[i] = 5;
    }
    return rvc_commit(h, rc);
}

uint32_t RVC_CheckRows(RVC_HANDLE *h, KS_KEYSET *keyset, Dataset *values, uint16_t *statuses)
{
    const Dataset *keys = keyset ? keyset->keys : nullptr;
    if (!h || !h->rv_cursor || !rvc_lower(h) || !values || !statuses)
        return RC_BAD_ARGUMENT;
    uint32_t n = values->nrows;
    if (n == 0)
        return RC_OK;
    // Value row i belongs to key row i, so the keyset must hold at least as many key rows as there
    // are values.
    if (!keys || keys->nrows < n)
        return RC_GENERAL_ERROR;
    const EngineTable *t = rvc_lower(h);
    uint8_t (*kd)[16] = static_cast<uint8_t (*)[16]>(calloc(n, 16));
    uint8_t (*rd)[16] = static_cast<uint8_t (*)[16]>(calloc(n, 16));
    Dataset result{};
    uint32_t rc = kd && rd ? RC_OK : RC_NO_MEMORY;
    char hconn[17], hcurs[9], sql[160];
    rvc_p_Names(h, hconn, hcurs);
    if (rc == RC_OK) {
        snprintf(sql, sizeof sql, "SELECT ROWVER FROM VIRODE WHERE HCONN = '%s' AND HCURS = '%s' AND KEYVER = ?",
                 hconn, hcurs);
        rc = rvc_prepare(h, sql);
    }
    bool changed = false, fresh = false;
    for (uint32_t i = 0; rc == RC_OK && i < n; i++) {
        rc = RVC_RowDigest(keys, i, kd[i]);
        if (rc == RC_OK)
            rc = RVC_RowDigest(values, i, rd[i]);
        char kv[RVC_DIGEST_TEXT], rv[RVC_DIGEST_TEXT];
        rvc_p_HexEncode(kd[i], 16, kv, sizeof kv, nullptr);
        rvc_p_HexEncode(rd[i], 16, rv, sizeof rv, nullptr);
        const char *texts[1] = {kv};
        if (rc == RC_OK)
            rc = rvc_run(h, texts, 1);
        if (rc == RC_OK) {
            Dataset_Free(&result);
            // Two rows are asked for although one is expected, since a second row is what shows
            // that a key has two stored versions.
            rc = ENGINE_CALL_BELOW(t, Fetch, uint32_t, (h->rv_cursor, 2, &result));
        }
        if (rc != RC_OK)
            break;
        if (result.nrows > 1) {
            rc = RC_GENERAL_ERROR;
            break;
        }
        if (result.nrows == 1) {
            char stored[RVC_DIGEST_TEXT] = {};
            uint32_t len = 32;
            if (result.ncols < 1 || Dataset_GetCellBytes(&result, 0, 0, stored, &len) != RC_OK)
                len = 0;
            // The stored text must be exactly 32 digits long and equal to the fresh digest; a
            // version of another length counts as changed.
            if (len != 32 || memcmp(stored, rv, 32) != 0) {
                statuses[i] = 2;
                changed = true;
            } else {
                statuses[i] = 0;
            }
        } else {
            // Status 4 is a working mark for a key without a stored version. The insert loop below
            // picks these rows out and replaces the mark.
            statuses[i] = 4;
            fresh = true;
        }
    }
    Dataset_Free(&result);
    // Updates wait until the lookup loop is over, because preparing them earlier would replace the
    // SELECT still being run for the remaining rows.
    if (rc == RC_OK && changed)
        rc = RVC_UpdateRowVers(h, kd[0], rd[0], statuses, (int32_t)n);
    if (rc == RC_OK && fresh) {
        snprintf(sql, sizeof sql, "INSERT INTO VIRODE VALUES ( '%s', '%s', ?, ?)", hconn, hcurs);
        rc = rvc_prepare(h, sql);
        for (uint32_t i = 0; rc == RC_OK && i < n; i++) {
            if (statuses[i] != 4)
                continue;
            // The row is marked 5 before the attempt and set to 0 after the INSERT succeeds, so a
            // failure leaves the right status without extra code.
            statuses[i] = 5;
            char kv[RVC_DIGEST_TEXT], rv[RVC_DIGEST_TEXT];
            rvc_p_HexEncode(kd[i], 16, kv, sizeof kv, nullptr);
            rvc_p_HexEncode(rd[i], 16, rv, sizeof rv, nullptr);
            const char *texts[2] = {kv, rv};
            rc = rvc_run(h, texts, 2);
            if (rc == RC_OK)
                statuses[i] = 0;
        }
    }
    free(kd);
    free(rd);
    rc = rvc_commit(h, rc);
    if (rc != RC_OK)
        rvc_p_MoveDiags(h);
    return rc;
}
