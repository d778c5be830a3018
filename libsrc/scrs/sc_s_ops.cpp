/* sc_s_ops: the scrollable cursor layer's operations for the slots that carry a statement through its life
 * (allocate, prepare, bind, execute, fetch, close, free), the scrollable fetch entry points, the entry of
 * positioned operations, the layer's information answers, the bookkeeping of connections, and the eleven
 * catalog operations. Each does its own work before or after calling the same slot below through the
 * cursor's lower descriptor. */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "records/xdr_types.h"
#include "scrs/ks.h"
#include "scrs/sc_keyset.h"
#include "scrs/sc_s.h"
#include "scrs/ss.h"
#include "util/dsops.h"
#include "util/handle.h"
#include "util/hash.h"
#include "util/log.h"
#include "util/uttext.h"

// Optional hook. While it is null, SCS_SetPos goes straight on to scs_p_SetPosExec. Once set, it
// is called with the cursor handle after the operation's arguments are stored in the cursor, and
// any result other than RC_OK ends the operation there.
SCS_SetPosDAEFn SCS_SetPosDAE = nullptr;

namespace {

// Dereferences lower without a check, so callers first make sure that s->lower is set. A state
// without it was not set up by this layer, and its calls go through below_any instead.
const EngineTable *below(const SCS_CURSOR *s)
{
    return s->lower->table;
}

// Serves calls that have no usable cursor state: those on connections and those on cursors this
// layer keeps nothing for.
const EngineTable *below_any()
{
    return ScsLowerHeader.table;
}

// Hands rc back unchanged after collecting the errors, so that a failing path can end in a single
// return statement.
uint32_t fail(SCS_CURSOR *s, uint32_t rc)
{
    scs_p_CollectErrors(s);
    return rc;
}

// The kind comes from the analysis of the statement. Before that it can be -1, as SCS_Execute
// tests, and the answer is then false.
bool is_select(const SCS_CURSOR *s)
{
    return s->analysis.kind == NK_SELECT_STATEMENT;
}

/* Frees a dataset record and its columns. */
void free_dataset(Dataset **ds)
{
    // Dataset_Free releases what the record holds but not the record itself, hence the second
    // free. The pointer is cleared so that a repeated call does nothing.
    if (*ds != nullptr) {
        Dataset_Free(*ds);
        free(*ds);
        *ds = nullptr;
    }
}

/* Sets the kept parameters and the application's descriptions below again. */
uint32_t rebind(SCS_CURSOR *s)
{
    // The layer below is given a clone, so param_copy stays with the cursor for the next
    // execution. The flag can be set while param_copy is null, and then null is passed down.
    if (s->flags & SCS_F_PARAM_COPY) {
        Dataset *copy = nullptr;
        if (s->param_copy != nullptr) {
            uint32_t rc = Dataset_Clone(&copy, s->param_copy);
            if (rc != RC_OK)
                return rc;
        }
        uint32_t rc = ENGINE_CALL_BELOW(below(s), SetParams, uint32_t, (s->cursor, copy));
        if (rc != RC_OK)
            return rc;
    }
    // The kept array is passed down as ParamDesc, so SCS_PARAMDESC has to keep the same layout.
    // SCS_SetParamDescs relies on the same match when it copies the descriptions byte for byte.
    if (s->paramdesc_switch && s->napp_params != 0) {
        uint32_t rc = ENGINE_CALL_BELOW(below(s), SetParamDescs, uint32_t,
                                        (s->cursor, s->napp_params, reinterpret_cast<ParamDesc *>(s->app_params)));
        if (rc != RC_OK)
            return rc;
    }
    return RC_OK;
}

/* Reads the whole result of a read-only static cursor into the layer and closes the cursor below. */
uint32_t hold_static_result(SCS_CURSOR *s, bool close_below)
{
    // row_count is stored before the result is checked, so it changes on failure too.
    // SCS_F_STATIC_HELD is set only after both the read and any close have succeeded.
    uint32_t count = 0;
    uint32_t rc = SS_GetRsltSet(s->static_set, s->lower, s->cursor, &count);
    s->row_count = static_cast<int32_t>(count);
    if (rc != RC_OK)
        return fail(s, rc);
    if (close_below) {
        // Closes through the table below and not through SCS_CloseCursor, which would mark the
        // statement for another prepare and clear the held flag.
        rc = ENGINE_CALL_BELOW(below(s), CloseCursor, uint32_t, (s->cursor));
        if (rc != RC_OK)
            return rc;
    }
    s->flags |= SCS_F_STATIC_HELD;
    return RC_OK;
}

// strdup must not be given null. A null result therefore means either no text or no memory, and
// conninfo_copy tells the two apart by looking at the source field.
char *dup_or_none(const char *t)
{
    return t != nullptr ? strdup(t) : nullptr;
}

// Accepts null and half-filled records, because conninfo_copy uses it to undo a copy that ran out
// of memory.
void conninfo_free(ConnectInfo *c)
{
    if (c == nullptr)
        return;
    free(c->text0);
    free(c->client_id);
    free(c->text2);
    free(c->sid);
    free(c->text4);
    free(c->database);
    free(c->user);
    if (c->password != nullptr) {
        // The password is wiped before its memory goes back to the heap. A plain memset just
        // before free could be removed by the optimiser; explicit_bzero is not.
        explicit_bzero(c->password, strlen(c->password));
        free(c->password);
    }
    free(c->text10);
    free(c);
}

// Gives either a full deep copy, which the caller frees with conninfo_free, or null. The
// connection's node can then outlive the caller's own texts.
ConnectInfo *conninfo_copy(const ConnectInfo *in)
{
    auto *c = static_cast<ConnectInfo *>(calloc(1, sizeof(ConnectInfo)));
    if (c == nullptr)
        return nullptr;
    c->text0 = dup_or_none(in->text0);
    c->client_id = dup_or_none(in->client_id);
    c->text2 = dup_or_none(in->text2);
    c->sid = dup_or_none(in->sid);
    c->text4 = dup_or_none(in->text4);
    c->database = dup_or_none(in->database);
    c->access_mode = in->access_mode;
    c->user = dup_or_none(in->user);
    c->password = dup_or_none(in->password);
    c->number9 = in->number9;
    c->text10 = dup_or_none(in->text10);
    // A missing copy counts as a loss only where the source had a text: sid null in both records
    // is fine, while sid present in the source and null in the copy means that strdup failed.
    bool lost = (in->text0 && !c->text0) || (in->client_id && !c->client_id) || (in->text2 && !c->text2) ||
                (in->sid && !c->sid) || (in->text4 && !c->text4) || (in->database && !c->database) ||
                (in->user && !c->user) || (in->password && !c->password) || (in->text10 && !c->text10);
    if (lost) {
        conninfo_free(c);
        return nullptr;
    }
    return c;
}

/* The digits of the capability text from the lower layer's answers. */
bool lower_number(uint32_t conn, uint32_t item, uint32_t *v)
{
    // The answer goes into a local first, so the caller's variable keeps its value when the lower
    // layer has no GetInfo slot or refuses the item.
    uint32_t x = 0;
    const EngineTable *t = below_any();
    if (t == nullptr || t->DRV_GetInfo == nullptr || t->DRV_GetInfo(conn, item, &x, 4, nullptr) != RC_OK)
        return false;
    *v = x;
    return true;
}

// A question the lower layer cannot answer counts as a flag that is off.
bool lower_flag(uint32_t conn, uint32_t item)
{
    uint32_t v = 0;
    return lower_number(conn, item, &v) && v != 0;
}

// Builds a fixed version part, a colon and twelve values. With the mask 0x2088 and no answer to
// the other questions the text is 001.005:110001000010.
uint32_t capability_text(uint32_t conn, void *value, uint16_t size, uint16_t *length)
{
    if (HT_Lookup(&ConnMap, conn) == nullptr)
        return RC_BAD_ARGUMENT;
    const EngineTable *t = below_any();
    uint32_t three = 3;
    if (t != nullptr && t->DRV_SetOption != nullptr)
        (void)t->DRV_SetOption(conn, 0x2201000cu, &three);
    uint32_t ignored = 0;
    (void)lower_number(conn, 0x22010012u, &ignored);
    // Index 0 stays unused so that d[n] is the n-th value after the colon. Values that nothing
    // below fills in remain 0.
    int d[13] = {};
    uint32_t v = 0;
    // One mask answers eight values at once. For v = 0x2088 the bits 0x8, 0x80 and 0x2000 set
    // d[1], d[2] and d[11], and the other five become 0.
    if (lower_number(conn, 0x22010011u, &v)) {
        d[1] = (v & 0x8) != 0;
        d[2] = (v & 0x80) != 0;
        d[3] = (v & 0x4) != 0;
        d[4] = (v & 0x10) != 0;
        d[5] = (v & 0x40) != 0;
        d[10] = (v & 0x400) != 0;
        d[11] = (v & 0x2000) != 0;
        d[12] = (v & 0x4000) != 0;
    } else {
        // Without the mask, five separate questions fill d[1] to d[5] in this order, while d[10]
        // to d[12] stay 0.
        const uint32_t items[5] = {0x22010006u, 0x2201000eu, 0x22010004u, 0x22010008u, 0x22010005u};
        for (int i = 0; i < 5; i++)
            d[i + 1] = lower_flag(conn, items[i]);
    }
    d[6] = 1;
    uint32_t n23 = 0;
    // This value is a number and not a flag, so it can take more than one character and shift the
    // values after it. Even an int of 11 characters gives a text of 30, well within the buffer.
    d[7] = lower_number(conn, SCS_LOWER_INFO_NUMBER | 23, &n23) ? static_cast<int>(n23) : 0;
    d[8] = lower_flag(conn, 0x22010014u);
    d[9] = lower_flag(conn, 0x22010015u);
    char text[64];
    snprintf(text, sizeof text, "%03d.%03d:%d%d%d%d%d%d%d%d%d%d%d%d", 1, 5, d[1], d[2], d[3], d[4], d[5], d[6],
             d[7], d[8], d[9], d[10], d[11], d[12]);
    (void)StrCopyOutFull(text, static_cast<char *>(value), size, length);
    return RC_OK;
}

} // namespace

/* ---- information ---- */

uint32_t SCS_GetInfo(uint32_t handle, uint32_t attr, void *value, uint16_t size, uint16_t *length)
{
    // The meaning of the handle depends on the attribute: a connection for the capability text, a
    // cursor for the row count. Other attributes go down unchanged.
    if (attr == SCS_INFO_CAPABILITY)
        return capability_text(handle, value, size, length);
    if (attr == SCS_INFO_ROWS) {
        SCS_CURSOR *s = scs_p_State(handle);
        if (s == nullptr)
            return RC_BAD_ARGUMENT;
        // Only selects on scrollable cursors are answered from the layer's own counts. A forward
        // cursor or another kind of statement falls through to the layer below.
        if (s->cursor_type != SCS_CT_FORWARD && is_select(s)) {
            // -1 means that no positioned operation has run since the last prepare, execute or
            // scrollable fetch. With row_count 120 the answer is then 120; with
            // setpos_rows_affected at 1 it is 1.
            int32_t rows = s->setpos_rows_affected != -1 ? s->setpos_rows_affected : s->row_count;
            if (value != nullptr) {
                if (size < 4)
                    return RC_BAD_ARGUMENT;
                memcpy(value, &rows, 4);
            }
            if (length != nullptr)
                *length = 4;
            return RC_OK;
        }
    }
    return ENGINE_CALL_BELOW(below_any(), GetInfo, uint32_t, (handle, attr, value, size, length));
}

/* ---- connections ---- */

uint32_t SCS_Connect(uint32_t env, ConnectInfo *info, uint32_t *conn)
{
    // The connection is made below first, because the bookkeeping needs the new handle to find the
    // connection record.
    uint32_t rc = ENGINE_CALL_BELOW(below_any(), Connect, uint32_t, (env, info, conn));
    if (rc != RC_OK)
        return rc;
    auto *er = static_cast<EnvRecord *>(HT_Lookup(&EnvMap, env));
    auto *cr = static_cast<ConnRecord *>(HT_Lookup(&ConnMap, *conn));
    ConnectInfo *copy = info != nullptr ? conninfo_copy(info) : nullptr;
    HashTable *cache = KS_KeyCacheCreate();
    auto *node = static_cast<SCS_CONNINFO *>(calloc(1, sizeof(SCS_CONNINFO)));
    // The pieces are checked together so that one path undoes whatever was obtained. Nothing has
    // been linked into the environment or stored in the connection record yet.
    if (er == nullptr || cr == nullptr || copy == nullptr || cache == nullptr || node == nullptr) {
        conninfo_free(copy);
        KS_KeyCacheDestroy(cache);
        free(node);
        /* the layer cannot keep what it needs for this connection: it does not stay half set up */
        (void)ENGINE_CALL_BELOW(below_any(), Disconnect, uint32_t, (*conn));
        *conn = 0;
        return er == nullptr || cr == nullptr ? RC_GENERAL_ERROR : RC_NO_MEMORY;
    }
    node->request = copy;
    node->connection = *conn;
    {
        // The list belongs to the environment and is shared by its connections, hence the lock.
        // Walking the links rather than the nodes lets an empty list need no special case.
        pthread_mutex_lock(&ScsListsLock);
        SCS_CONNINFO **at = &er->scs_connections;
        while (*at != nullptr)
            at = &(*at)->next;
        *at = node;
        pthread_mutex_unlock(&ScsListsLock);
    }
    // SCS_Disconnect finds the environment, and through it this connection's node, by the handle
    // stored here.
    cr->env_handle = env;
    cr->key_cache = cache;
    return RC_OK;
}

uint32_t SCS_Disconnect(uint32_t conn)
{
    auto *cr = static_cast<ConnRecord *>(HT_Lookup(&ConnMap, conn));
    if (cr == nullptr)
        return RC_BAD_ARGUMENT;
    auto *er = static_cast<EnvRecord *>(HT_Lookup(&EnvMap, cr->env_handle));
    // Without an environment record there is no list to search, but the key cache and the
    // connection below are still given up.
    if (er != nullptr) {
        SCS_CONNINFO *found = nullptr;
        pthread_mutex_lock(&ScsListsLock);
        for (SCS_CONNINFO **at = &er->scs_connections; *at != nullptr; at = &(*at)->next) {
            if ((*at)->connection == conn) {
                found = *at;
                *at = found->next;
                // The loop must stop here: *at already holds the following node, or null at the
                // end of the list, which the loop's step would dereference.
                break;
            }
        }
        pthread_mutex_unlock(&ScsListsLock);
        // The node is off the list by now, so it can be freed without holding the lock.
        if (found != nullptr) {
            conninfo_free(found->request);
            free(found);
        }
    }
    // The cache goes while the connection record is still at hand. Clearing the pointer keeps a
    // record that survives a failed disconnect from pointing to freed memory.
    KS_KeyCacheDestroy(cr->key_cache);
    cr->key_cache = nullptr;
    return ENGINE_CALL_BELOW(below_any(), Disconnect, uint32_t, (conn));
}

/* ---- cursors ---- */

uint32_t SCS_CursorAlloc(uint32_t conn, uint32_t *cursor)
{
    uint32_t rc = ENGINE_CALL_BELOW(below_any(), CursorAlloc, uint32_t, (conn, cursor));
    if (rc != RC_OK)
        return rc;
    // The layer's state is a member of the cursor record, not an allocation of its own, so the
    // cursor has to exist below before the state can be set up.
    CursorRecord *rec = scs_p_Cursor(*cursor);
    if (rec == nullptr)
        return RC_OK; /* a layer below without cursor records: nothing to keep */
    rc = scs_p_StmtInit(&rec->scs, *cursor, conn, &ScsLowerHeader, rec);
    if (rc != RC_OK) {
        /* the cursor below does not outlive a state that could not be set up */
        scs_p_StmtCleanup(&rec->scs);
        (void)ENGINE_CALL_BELOW(below_any(), CursorFree, uint32_t, (*cursor));
        *cursor = 0;
    }
    return rc;
}

uint32_t SCS_CursorFree(uint32_t cursor)
{
    // The state lives inside the cursor record, so it is cleaned up before the cursor is freed
    // below. A state with no lower descriptor was not set up and is skipped.
    SCS_CURSOR *s = scs_p_State(cursor);
    if (s != nullptr && s->lower != nullptr)
        scs_p_StmtCleanup(s);
    return ENGINE_CALL_BELOW(below_any(), CursorFree, uint32_t, (cursor));
}

uint32_t SCS_Prepare(uint32_t cursor, const char *sql)
{
    CursorRecord *rec = scs_p_Cursor(cursor);
    if (rec == nullptr || rec->scs.lower == nullptr)
        return ENGINE_CALL_BELOW(below_any(), Prepare, uint32_t, (cursor, sql));
    SCS_CURSOR *s = &rec->scs;
    // Forgets the count of an earlier positioned operation, so that SCS_GetInfo reports row_count
    // again.
    s->setpos_rows_affected = -1;
    uint32_t rc = ENGINE_CALL_BELOW(below(s), Prepare, uint32_t, (cursor, sql));
    if (rc != RC_OK)
        return rc;
    // The text is analysed only once the layer below has accepted it. RC_OPTION_CHANGED is not a
    // failure here: the statement is prepared, but with other cursor settings than were asked for.
    rc = scs_p_AnalyseStmt(s, sql);
    if (rc != RC_OK && rc != RC_OPTION_CHANGED)
        return fail(s, rc);
    // Parameters set before this prepare have to be passed down again if a keyset cursor is
    // prepared anew; the flag makes rebind do so.
    if ((rec->request.flags & REQ_F_PARAMS) && s->cursor_type == SCS_CT_KEYSET)
        s->flags |= SCS_F_PARAM_COPY;
    s->flags |= SCS_F_THROUGH_LAYER;
    if (s->flags & SCS_F_DOWNGRADED) {
        /* the client learns at once that its cursor was made static and read-only */
        scs_p_PostError(s, RC_OPTION_CHANGED);
        return RC_OPTION_CHANGED;
    }
    return rc;
}

uint32_t SCS_SetParamDescs(uint32_t cursor, uint16_t count, ParamDesc *descs)
{
    SCS_CURSOR *s = scs_p_State(cursor);
    if (s == nullptr || s->lower == nullptr)
        return ENGINE_CALL_BELOW(below_any(), SetParamDescs, uint32_t, (cursor, count, descs));
    // The old descriptions go first, together with their count, so that running out of memory
    // leaves the cursor with none rather than with a stale count. The copy is kept for rebind.
    free(s->app_params);
    s->app_params = nullptr;
    s->napp_params = 0;
    if (count > 0 && descs != nullptr) {
        s->app_params = static_cast<SCS_PARAMDESC *>(malloc(sizeof(SCS_PARAMDESC) * count));
        if (s->app_params == nullptr)
            return RC_NO_MEMORY;
        memcpy(s->app_params, descs, sizeof(SCS_PARAMDESC) * count);
        s->napp_params = count;
    }
    return ENGINE_CALL_BELOW(below(s), SetParamDescs, uint32_t, (cursor, count, descs));
}

uint32_t SCS_SetParams(uint32_t cursor, Dataset *params)
{
    SCS_CURSOR *s = scs_p_State(cursor);
    // The range test relies on the scrollable types having consecutive values from SCS_CT_KEYSET
    // to SCS_CT_STATIC. Forward cursors are not prepared again by this layer and so keep no copy.
    if (s != nullptr && s->lower != nullptr && s->cursor_type >= SCS_CT_KEYSET && s->cursor_type <= SCS_CT_STATIC) {
        free_dataset(&s->param_copy);
        if (params != nullptr) {
            uint32_t rc = Dataset_Clone(&s->param_copy, params);
            if (rc != RC_OK) {
                // The call below is not reached, so the parameters handed in are released here.
                engine_release_SetParams(cursor, params);
                return rc;
            }
        }
        // Set for null parameters as well, so that a later rebind passes null down and does not
        // leave earlier values in place.
        s->flags |= SCS_F_PARAM_COPY;
    }
    return ENGINE_CALL_BELOW(below_any(), SetParams, uint32_t, (cursor, params));
}

uint32_t SCS_Execute(uint32_t cursor)
{
    CursorRecord *rec = scs_p_Cursor(cursor);
    if (rec == nullptr || rec->scs.lower == nullptr)
        return ENGINE_CALL_BELOW(below_any(), Execute, uint32_t, (cursor));
    SCS_CURSOR *s = &rec->scs;
    if ((rec->state & CURS_PREPARED) == 0) {
        log_printf(LOGL_WARNING, __FILE__, __LINE__, "execute without prior prepare");
        return RC_SEQUENCE_ERROR;
    }
    s->setpos_rows_affected = -1;
    s->flags |= SCS_F_THROUGH_LAYER;
    uint32_t rc;
    if (s->cursor_type != SCS_CT_FORWARD) {
        // SCS_CloseCursor sets this flag. The statement is prepared again from the kept text, and
        // then the parameters and descriptions are set anew. The flag is cleared only after a
        // successful prepare, so a failed one is tried again at the next execute.
        if (s->flags & SCS_F_REPREPARE) {
            if (s->stmt_text != nullptr) {
                rc = ENGINE_CALL_BELOW(below(s), Prepare, uint32_t, (cursor, s->stmt_text));
                if (rc != RC_OK)
                    return rc;
            }
            s->flags &= static_cast<uint16_t>(~SCS_F_REPREPARE);
            rc = rebind(s);
            if (rc != RC_OK)
                return rc;
        }
        // A statement that has not been analysed yet is analysed now from the request's own text,
        // since the choices below depend on its kind.
        if (s->analysis.kind == -1 && rec->request.text != nullptr) {
            rc = scs_p_AnalyseStmt(s, rec->request.text);
            if (rc != RC_OK && rc != RC_OPTION_CHANGED)
                return fail(s, rc);
        }
        // The key set is read before execution in two cases: a keyset cursor whose keyset_size is
        // 0, meaning that it is not mixed, and a static cursor that is not read-only and whose
        // statement passes the check. The check comes last, so it runs only for such static
        // cursors.
        if (is_select(s) &&
            ((s->cursor_type == SCS_CT_KEYSET && s->keyset_size == 0) ||
             (s->cursor_type == SCS_CT_STATIC && s->concurrency != SCS_CC_READ_ONLY && scs_p_CheckUpdatable(s) == 0))) {
            rc = KS_GetKeySet_KSD(s);
            if (rc != RC_OK)
                return fail(s, rc);
            // For a static cursor the text held in errpos replaces the prepared statement. It is
            // copied into a string first because a lock clause may have to be added.
            if (s->cursor_type == SCS_CT_STATIC && s->analysis.errpos != nullptr) {
                std::string text = s->analysis.errpos;
                if (s->concurrency == SCS_CC_LOCK && !s->dummy_update_lock)
                    text += " FOR UPDATE";
                rc = ENGINE_CALL_BELOW(below(s), Prepare, uint32_t, (cursor, text.c_str()));
                if (rc != RC_OK)
                    return fail(s, rc);
                // The prepare just above replaced the statement, so the parameters and
                // descriptions must be set again before it is executed.
                rc = rebind(s);
                if (rc != RC_OK)
                    return fail(s, rc);
            }
        } else if (is_select(s) && (s->cursor_type == SCS_CT_KEYSET || s->cursor_type == SCS_CT_DYNAMIC)) {
            ks_p_WindowReset(s); /* a mixed or dynamic cursor's windows start again with the new result */
        }
    }
    rc = ENGINE_CALL_BELOW(below(s), Execute, uint32_t, (cursor));
    if (rc != RC_OK)
        return rc;
    // The column descriptions are taken after the execute and before a static result is read,
    // because that read closes the cursor below.
    if (s->cursor_type != SCS_CT_FORWARD && is_select(s)) {
        rc = scs_p_GetResultColDescs(s);
        if (rc != RC_OK)
            return fail(s, rc);
    }
    // A read-only static select is read in full at once. Other static cursors wait for their first
    // SCS_Fetch, which does the same read if the result is not yet held.
    if (is_select(s) && s->cursor_type == SCS_CT_STATIC && s->concurrency == SCS_CC_READ_ONLY &&
        (s->flags & SCS_F_STATIC_HELD) == 0)
        return hold_static_result(s, true);
    return RC_OK;
}

uint32_t SCS_PrepareExecute(uint32_t cursor, const char *sql, Dataset *params, uint16_t ndescs, ParamDesc *descs)
{
    SCS_CURSOR *s = scs_p_State(cursor);
    if (s == nullptr || s->lower == nullptr)
        return ENGINE_CALL_BELOW(below_any(), PrepareExecute, uint32_t, (cursor, sql, params, ndescs, descs));
    uint32_t rc;
    if (sql != nullptr) {
        rc = SCS_Prepare(cursor, sql);
        // RC_OPTION_CHANGED lets the work go on, and the caller then gets the result of the later
        // steps instead. On a real failure the parameters are released, since SCS_SetParams will
        // not see them.
        if (rc != RC_OK && rc != RC_OPTION_CHANGED) {
            engine_release_SetParams(cursor, params);
            return rc;
        }
    }
    if (params != nullptr) {
        rc = SCS_SetParams(cursor, params);
        if (rc != RC_OK)
            return rc;
    }
    // Descriptions and parameters follow the prepare, so that they apply to the new statement.
    // With ndescs 0 the descriptions already set are left alone.
    if (ndescs != 0) {
        rc = SCS_SetParamDescs(cursor, ndescs, descs);
        if (rc != RC_OK)
            return rc;
    }
    return SCS_Execute(cursor);
}

uint32_t SCS_Fetch(uint32_t cursor, uint16_t max_rows, Dataset *rows)
{
    CursorRecord *rec = scs_p_Cursor(cursor);
    if (rec == nullptr || rec->scs.lower == nullptr)
        return ENGINE_CALL_BELOW(below_any(), Fetch, uint32_t, (cursor, max_rows, rows));
    SCS_CURSOR *s = &rec->scs;
    uint32_t rc;
    // Static cursors are served from the rows held in the layer. A request for 0 rows does not
    // trigger that read and goes below like a forward fetch.
    if (s->cursor_type == SCS_CT_STATIC && max_rows > 0) {
        if ((s->flags & SCS_F_STATIC_HELD) == 0) {
            // A cursor with SCS_CC_LOCK stays open below after its rows are read; with any other
            // concurrency it is closed.
            rc = hold_static_result(s, s->concurrency != SCS_CC_LOCK);
            if (rc != RC_OK)
                return fail(s, rc);
        }
        if (rows == nullptr)
            return RC_BAD_ARGUMENT;
        Dataset *out = rows;
        // The previous batch is emptied from the caller's record before the record is filled
        // again; out points to that same record.
        Dataset_Free(rows);
        rc = SS_GetRows(s->static_set, -1, max_rows, &out);
    } else {
        rc = ENGINE_CALL_BELOW(below(s), Fetch, uint32_t, (cursor, max_rows, rows));
    }
    if (rc != RC_OK)
        return fail(s, rc);
    // A max_length of 0 means no limit. The cut is made here, after either source has filled the
    // rows.
    if (rec->max_length != 0 && rows != nullptr)
        return Dataset_LimitLength(rows, rec->max_length);
    return RC_OK;
}

uint32_t SCS_CloseCursor(uint32_t cursor)
{
    SCS_CURSOR *s = scs_p_State(cursor);
    if (s == nullptr || s->lower == nullptr)
        return ENGINE_CALL_BELOW(below_any(), CloseCursor, uint32_t, (cursor));
    // The flags change before the call below, so they hold even if the close fails: the next
    // execute of a scrollable cursor prepares again, and the rows held for a static cursor no
    // longer count as its result.
    s->flags |= SCS_F_REPREPARE;
    s->flags &= static_cast<uint16_t>(~(SCS_F_THROUGH_LAYER | SCS_F_STATIC_HELD));
    uint32_t rc = ENGINE_CALL_BELOW(below(s), CloseCursor, uint32_t, (cursor));
    return rc != RC_OK ? fail(s, rc) : rc;
}

// Drops what belongs to one statement and clears pointers and counts together, so it can be run
// twice. The kept parameter values in param_copy are not touched.
void scs_p_AnalysisReset(SCS_CURSOR *s)
{
    free(s->stmt_text);
    s->stmt_text = nullptr;
    SCR_AnalysisReset(&s->analysis);
    SCR_AnalysisReset(&s->key_analysis);
    SCR_AnalysisReset(&s->values_analysis);
    // This clears every flag, including those for a kept parameter copy, a downgrade, a pending
    // prepare and held static rows. Flags meant for the next statement must be set after this
    // point.
    s->flags = 0;
    s->values_stmt_state = 0;
    coldesc_Free(s->result_cols, s->nresult_cols);
    s->result_cols = nullptr;
    s->nresult_cols = 0;
    free(s->own_params);
    s->own_params = nullptr;
    s->nown_params = 0;
    free(s->app_params);
    s->app_params = nullptr;
    s->napp_params = 0;
    list_Free(&s->tables, scr_p_TableRefFree);
    list_Free(&s->table_columns, nullptr);
    list_Free(&s->order_by, nullptr);
    list_Free(&s->select_columns, nullptr);
}

/* ---- scrollable fetch ---- */

uint32_t SCS_ExtendedFetch(uint32_t cursor, RowStatusSet **set, int32_t row, uint32_t *rowset_rows,
                           int32_t *row_count, uint16_t fetch_type)
{
    SCS_CURSOR *s = scs_p_State(cursor);
    if (s == nullptr || s->lower == nullptr || set == nullptr || rowset_rows == nullptr || row_count == nullptr)
        return RC_BAD_ARGUMENT;
    // The size is later passed as int32_t, so 0x7FFFFFFF is the largest that stays positive.
    if (s->rowset_size == 0 || s->rowset_size > 0x7FFFFFFFu)
        return RC_BAD_ARGUMENT;
    // Scrollable cursors must have been prepared or executed through this layer since the last
    // close. Read-only static cursors are exempt, which lets catalog results be fetched: the
    // catalog calls do not set the flag.
    if ((s->flags & SCS_F_THROUGH_LAYER) == 0 && s->cursor_type != SCS_CT_FORWARD &&
        !(s->cursor_type == SCS_CT_STATIC && s->concurrency == SCS_CC_READ_ONLY))
        return RC_BAD_CURSOR_STATE;
    s->setpos_rows_affected = -1;
    *rowset_rows = 0;
    *set = nullptr;
    RowStatusSet *rs = nullptr;
    uint32_t rc = rowstat_New(&rs, static_cast<int32_t>(s->rowset_size));
    if (rc != RC_OK)
        return fail(s, rc);
    switch (s->cursor_type) {
    case SCS_CT_FORWARD:
        // The fetch below takes a 16-bit count. A rowset of 70000 is cut to 65535; the bare cast
        // would have asked for 4464 rows.
        rc = ENGINE_CALL_BELOW(below(s), Fetch, uint32_t,
                               (cursor, static_cast<uint16_t>(s->rowset_size > 0xFFFF ? 0xFFFF : s->rowset_size),
                                rs->rows));
        if (rc == RC_OK)
            for (uint32_t i = 0; i < rs->count; i++)
                rs->statuses[i] = ROWSTAT_SUCCESS;
        break;
    case SCS_CT_KEYSET:
        // Aggregate selects on a keyset cursor are read forward from below, so fetch type 0, the
        // absolute fetch of SCS_FetchAbsolute, is refused.
        if (s->stmt_flags & SCR_F_AGGREGATE) {
            rc = fetch_type == 0 ? RC_NOT_CAPABLE
                                 : ENGINE_CALL_BELOW(below(s), Fetch, uint32_t,
                                                     (cursor, static_cast<uint16_t>(s->rowset_size), rs->rows));
        } else if (s->keyset_size == 0) {
            rc = scs_p_FetchKeyset(s, rs, row);
        } else {
            rc = fetch_type == 0 ? RC_NOT_CAPABLE : scs_p_FetchMixed(s, row, fetch_type, rs);
        }
        break;
    case SCS_CT_DYNAMIC:
        rc = fetch_type == 0 ? RC_NOT_CAPABLE : scs_p_FetchDynamic(s, row, fetch_type, rs);
        break;
    case SCS_CT_STATIC:
        // Only the row argument positions this fetch; fetch_type is not consulted for static
        // cursors.
        rc = scs_p_FetchStatic(s, rs, row);
        break;
    default:
        rc = RC_NOT_CAPABLE;
        break;
    }
    if (rc != RC_OK) {
        rowstat_Delete(&rs);
        return fail(s, rc);
    }
    *row_count = s->row_count;
    *rowset_rows = rs->rows != nullptr ? rs->rows->nrows : 0;
    // The row count is taken before this point, so a caller that wants no data still learns the
    // number of rows and gets their statuses, with an empty dataset.
    if (s->retrieve_data == 0 && rs->rows != nullptr) {
        Dataset_Free(rs->rows);
        (void)Dataset_Init(rs->rows, 0);
    }
    *set = rs;
    // An empty rowset is reported without collecting errors. The set has already been handed over,
    // so the caller has one to release in this case too.
    if (*rowset_rows == 0)
        return RC_NO_DATA_FOUND;
    scs_p_SetCurRow(s, 1);
    return RC_OK;
}

// Fetch type 0 marks the absolute fetch, in which row alone gives the position.
uint32_t SCS_FetchAbsolute(uint32_t cursor, RowStatusSet **set, int32_t row, uint32_t *rowset_rows,
                           int32_t *row_count)
{
    return SCS_ExtendedFetch(cursor, set, row, rowset_rows, row_count, 0);
}

/* ---- positioned operations ---- */

uint32_t SCS_SetPos(uint32_t cursor, int32_t row, uint16_t op, uint16_t lock, uint16_t **statuses,
                    uint32_t *status_count, Dataset *values, uint16_t *columns, uint16_t ncolumns)
{
    CursorRecord *rec = scs_p_Cursor(cursor);
    if (rec == nullptr || rec->scs.lower == nullptr) {
        // Calls turned away before the arguments are stored release them here. Once stored, the
        // values and columns belong to the cursor.
        engine_release_SetPos(cursor, row, op, lock, statuses, status_count, values, columns, ncolumns);
        return RC_BAD_ARGUMENT;
    }
    SCS_CURSOR *s = &rec->scs;
    if ((s->flags & SCS_F_THROUGH_LAYER) == 0) {
        engine_release_SetPos(cursor, row, op, lock, statuses, status_count, values, columns, ncolumns);
        return RC_BAD_CURSOR_STATE;
    }
    // The values and columns of the preceding positioned operation are kept until now, so they are
    // freed just before the new ones take their place.
    free_dataset(&s->setpos_values);
    free(s->setpos_columns);
    s->setpos_row = static_cast<uint32_t>(row);
    s->setpos_op = op;
    s->setpos_values = values;
    s->setpos_columns = columns;
    // 0 and not -1: from here SCS_GetInfo reports this count in place of row_count, even if the
    // operation changes nothing.
    s->setpos_rows_affected = 0;
    rec->dae_state = 0;
    if (SCS_SetPosDAE != nullptr) {
        uint32_t rc = SCS_SetPosDAE(cursor);
        if (rc != RC_OK) {
            // The operation has not run, so the caller's outputs are cleared rather than left with
            // old contents.
            if (statuses != nullptr)
                *statuses = nullptr;
            if (status_count != nullptr)
                *status_count = 0;
            return fail(s, rc);
        }
    }
    uint32_t rc = scs_p_SetPosExec(s, statuses, status_count);
    return rc != RC_OK ? fail(s, rc) : rc;
}

// Works only from the setpos fields that SCS_SetPos stored in the cursor, so those must be filled
// in first.
uint32_t scs_p_SetPosExec(SCS_CURSOR *s, uint16_t **statuses, uint32_t *status_count)
{
    // Operation 4 leaves the current row as it is. The others first make the given row current and
    // stop if that fails.
    if (s->setpos_op != 4) {
        uint32_t rc = scs_p_SetCurRow(s, static_cast<int32_t>(s->setpos_row));
        if (rc != RC_OK)
            return rc;
    }
    if (s->cursor_type < SCS_CT_KEYSET || s->cursor_type > SCS_CT_STATIC)
        return RC_NOT_CAPABLE;
    return scs_p_SetPosDispatch(s, static_cast<int32_t>(s->setpos_row), static_cast<int16_t>(s->setpos_op), statuses,
                                status_count, s->setpos_values, s->setpos_columns);
}

/* ---- the catalog family ---- */

/* A catalog result is served static and read-only; the cursor's own type and concurrency come back with the
 * next statement analysed on it (the same restoration as after a downgrade). */
static SCS_CURSOR *catalog_cursor(uint32_t cursor)
{
    SCS_CURSOR *s = scs_p_State(cursor);
    if (s == nullptr)
        return nullptr;
    if (s->lower != nullptr && (s->cursor_type == SCS_CT_KEYSET || s->cursor_type == SCS_CT_DYNAMIC)) {
        // The wishes are saved only if no downgrade is in force, so that a type and concurrency
        // saved earlier are not overwritten.
        if ((s->flags & SCS_F_DOWNGRADED) == 0) {
            s->requested_type = s->cursor_type;
            s->requested_concurrency = s->concurrency;
        }
        s->cursor_type = SCS_CT_STATIC;
        s->concurrency = SCS_CC_READ_ONLY;
        s->flags |= SCS_F_DOWNGRADED;
    }
    // Without this, SCS_Fetch would go on serving the rows held from the cursor's previous result
    // instead of reading the catalog's.
    s->flags &= static_cast<uint16_t>(~SCS_F_STATIC_HELD);
    return s;
}

// Each use defines one SCS_ function that first readies the cursor through catalog_cursor and then
// calls the slot of the same name below. The first argument therefore has to match the slot's name
// exactly.
#define SCS_CATALOG(name, names_type)                                                                        \
    uint32_t SCS_##name(uint32_t cursor, names_type *names)                                                 \
    {                                                                                                        \
        if (catalog_cursor(cursor) == nullptr)                                                               \
            return RC_BAD_ARGUMENT;                                                                          \
        return ENGINE_CALL_BELOW(below_any(), name, uint32_t, (cursor, names));                              \
    }
SCS_CATALOG(DDColumnPrivileges, ColumnPrivilegesNames)
SCS_CATALOG(DDColumns, ColumnsNames)
SCS_CATALOG(DDForeignKeys, ForeignKeysNames)
SCS_CATALOG(DDPrimaryKeys, PrimaryKeysNames)
SCS_CATALOG(DDProcedureColumns, ProcedureColumnsNames)
SCS_CATALOG(DDProcedures, ProceduresNames)
SCS_CATALOG(DDSpecialColumns, SpecialColumnsNames)
SCS_CATALOG(DDStatistics, StatisticsNames)
SCS_CATALOG(DDTablePrivileges, TablePrivilegesNames)
SCS_CATALOG(DDTables, TablesNames)
#undef SCS_CATALOG

uint32_t SCS_DDTypeInfo(uint32_t cursor, int16_t sql_type)
{
    // Written out by hand because it takes a type number where the macro's functions take a
    // pointer to a record of names; the steps are the same.
    if (catalog_cursor(cursor) == nullptr)
        return RC_BAD_ARGUMENT;
    return ENGINE_CALL_BELOW(below_any(), DDTypeInfo, uint32_t, (cursor, sql_type));
}
