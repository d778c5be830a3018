/* Test helpers for the keyset fetch paths over the driver on the stand-in. */
#include "keyset_support.h"

#include <cctype>
#include <cstring>
#include <map>

#include "drv_ora8/o-engine.h"
#include "drv_ora8/o-info.h"
#include "drv_support.h"
#include "records/agentopt.h"
#include "records/xdr_types.h"
#include "util/shutdown.h"

namespace {

// Lets a test watch and disturb the calls the fetch layer makes below. A copy of the driver's
// table has execute and prepare replaced by wrappers that count, record or fire a hook, then
// forward to the real driver. SetUp makes the sessions and cursors, open builds the cursor state
// by hand on top of them, and TearDown takes both apart. The wrappers get no context argument, so
// their state is global and serves one fixture at a time.
EngineTable g_table;
EngineDescriptor g_lower{ENGINE_VERSION, &g_table};
std::map<uint32_t, int> g_executes;
uint32_t g_hook_cursor;
std::function<void()> g_hook;
// Points into the running fixture; TearDown sets it to null so that no later prepare appends to a
// destroyed vector.
std::vector<std::string> *g_prepared;

// The hook runs before the forward, so rows it changes and commits are already changed when the
// statement executes. A hook may call other(), which goes straight to ORA_EngineTable and does not
// come back through here.
uint32_t wrap_execute(uint32_t cursor)
{
    g_executes[cursor]++;
    if (g_hook && cursor == g_hook_cursor)
        g_hook();
    return ORA_EngineTable.DRV_Execute(cursor);
}

uint32_t wrap_prepare(uint32_t cursor, const char *sql)
{
    if (g_prepared != nullptr)
        g_prepared->push_back(sql);
    return ORA_EngineTable.DRV_Prepare(cursor, sql);
}

// Drops every double quote and folds case, so "Id" and id both become ID and compare equal. The
// unsigned char cast keeps toupper defined for bytes above 127.
std::string unquoted_upper(const char *text)
{
    std::string out;
    for (const char *p = text; *p; p++)
        if (*p != '"')
            out += static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    return out;
}

} // namespace

void keyset_hook_set(uint32_t cursor, std::function<void()> hook)
{
    g_hook_cursor = cursor;
    g_hook = std::move(hook);
}

int keyset_executes(uint32_t cursor)
{
    // Indexing inserts a zero for a cursor not seen since the reset.
    return g_executes[cursor];
}

void keyset_executes_reset()
{
    g_executes.clear();
}

std::string keyset_rows(const char *table, int first, int last, int null_every)
{
    std::string out;
    for (int k = first; k <= last; k++) {
        // Zero is tested first to keep the modulo from dividing by it. With null_every 2, row 1 is
        // (1, 'n1', 10) and row 2 is (2, NULL, 20).
        std::string name = null_every != 0 && k % null_every == 0 ? "NULL" : "'n" + std::to_string(k) + "'";
        out += "INSERT INTO " + std::string(table) + " VALUES (" + std::to_string(k) + ", " + name + ", " +
               std::to_string(k * 10) + ");\n";
    }
    return out + "COMMIT;\n";
}

std::string cell_text(const Dataset &ds, uint32_t col, uint32_t row)
{
    if (col >= ds.ncols || row >= ds.nrows)
        return "?";
    const DatasetColumn &c = ds.cols[col];
    if (c.ind[row] == IND_NULL)
        return "~";
    // Cells sit in fixed-size slots: row 3 of a 4-byte column starts at byte 12. Wider values are
    // copied out with memcpy because a slot need not be aligned for its type.
    const uint8_t *p = c.data + static_cast<size_t>(row) * c.elem_size;
    switch (c.ctype) {
    case CT_SHORT: { int16_t v; memcpy(&v, p, 2); return std::to_string(v); }
    case CT_USHORT: { uint16_t v; memcpy(&v, p, 2); return std::to_string(v); }
    case CT_LONG: { int32_t v; memcpy(&v, p, 4); return std::to_string(v); }
    case CT_ULONG: { uint32_t v; memcpy(&v, p, 4); return std::to_string(v); }
    // The byte 0xFF reads as -1 here and as 255 in the unsigned case below.
    case CT_TINYINT: return std::to_string(static_cast<int8_t>(p[0]));
    case CT_UTINYINT: return std::to_string(p[0]);
    case CT_DOUBLE: { double v; memcpy(&v, p, 8); char b[64]; snprintf(b, sizeof b, "%g", v); return b; }
    case CT_STRING: return std::string(reinterpret_cast<const char *>(p), strnlen((const char *)p, c.elem_size));
    case CT_CHAR: return std::string(reinterpret_cast<const char *>(p), c.elem_size);
    case CT_VARCHAR16: { uint16_t n; memcpy(&n, p, 2); return std::string((const char *)p + 2, n); }
    case CT_VARCHAR32: { uint32_t n; memcpy(&n, p, 4); return std::string((const char *)p + 4, n); }
    default: return "<ctype " + std::to_string(c.ctype) + ">";
    }
}

void KeysetFixture::SetUp()
{
    scrub_driver_variables();
    AgentOpts = AgentOptions{};
    inst.run("SCOTT", script());
    g_table = ORA_EngineTable;
    g_table.DRV_Execute = wrap_execute;
    g_table.DRV_Prepare = wrap_prepare;
    g_prepared = &prepared;
    keyset_executes_reset();
    ASSERT_NO_FATAL_FAILURE(drv_env_open(ORA_EngineTable, &env));
    ConnectInfo info = scott_connect_info(inst.scott_pw);
    ASSERT_EQ(RC_OK, ORA_EngineTable.DRV_Connect(env, &info, &conn));
    ASSERT_EQ(RC_OK, ORA_EngineTable.DRV_Connect(env, &info, &conn2));
    ASSERT_EQ(RC_OK, ORA_EngineTable.DRV_CursorAlloc(conn, &cur));
    ASSERT_EQ(RC_OK, ORA_EngineTable.DRV_CursorAlloc(conn, &helper));
    ASSERT_EQ(RC_OK, ORA_EngineTable.DRV_CursorAlloc(conn, &values));
    ASSERT_EQ(RC_OK, ORA_EngineTable.DRV_CursorAlloc(conn2, &cur2));
    ASSERT_EQ(0u, rowstat_New(&rss, 1));
}

// gtest calls this even after SetUp stopped at a failed ASSERT, hence the tests for zero handles
// and null pointers.
void KeysetFixture::TearDown()
{
    keyset_hook_set(0, nullptr);
    g_prepared = nullptr;
    rowstat_Delete(&rss);
    if (s != nullptr) {
        KS_Free(&s->keyset);
        free(s->stmt_text);
        s->stmt_text = nullptr;
        SCR_AnalysisReset(&s->analysis);
        SCR_AnalysisReset(&s->key_analysis);
        SCR_AnalysisReset(&s->values_analysis);
        list_Free(&s->order_by, nullptr);
        list_Free(&s->table_columns, nullptr);
        Dataset *ds[] = {s->keyset_bounds, s->values_rows, s->param_copy};
        for (Dataset *d : ds)
            if (d != nullptr) {
                Dataset_Free(d);
                free(d);
            }
        s->keyset_bounds = s->values_rows = s->param_copy = nullptr;
        coldesc_Free(s->result_cols, s->nresult_cols);
        s->result_cols = nullptr;
        // Only borrowed: the list belongs to the fixture and is freed once, below.
        s->tables = nullptr;
    }
    list_Free(&tables, scr_p_TableRefFree);
    uint32_t cursors[] = {cur, helper, values, cur2};
    for (uint32_t c : cursors)
        if (c != 0)
            ORA_EngineTable.DRV_CursorFree(c);
    // The key cache hangs off the connection record, so it is destroyed before the disconnect.
    ConnRecord *cr = static_cast<ConnRecord *>(HT_Lookup(&ConnMap, conn));
    if (cr != nullptr) {
        KS_KeyCacheDestroy(cr->key_cache);
        cr->key_cache = nullptr;
    }
    if (conn2)
        ORA_EngineTable.DRV_Disconnect(conn2);
    if (conn)
        ORA_EngineTable.DRV_Disconnect(conn);
    agent_exit_hook.store(nullptr);
    ORA_EngineTable.DRV_EnvClose(env);
    AgentOpts = AgentOptions{};
}

// Returns the first failing step's code; what was built so far stays in s for TearDown. Call it
// once per test, as TearDown frees one set.
uint32_t KeysetFixture::open(const char *sql, uint32_t type, uint32_t keyset, uint32_t rowset, uint32_t concurrency)
{
    CursorRecord *rec = static_cast<CursorRecord *>(HT_Lookup(&CursorMap, cur));
    s = &rec->scs;
    s->rowset_size = rowset;
    s->keyset_size = keyset;
    s->row_count = -1;
    s->cursor_type = type;
    s->concurrency = concurrency;
    s->cursor = cur;
    s->connection = conn;
    // The layer calls the driver through this table, which puts the wrappers in its path.
    s->lower = &g_lower;
    s->owner = rec;
    s->mixed_state = -6;
    s->helper_cursor = helper;
    s->values_cursor = values;
    s->max_params = 255;
    s->quote_char = '"';
    s->id_case = 1;
    s->quoted_id_case = 4;
    uint32_t rc = KS_Alloc(&s->keyset);
    if (rc != RC_OK)
        return rc;
    s->stmt_text = strdup(sql);
    SCR_AnalysisInit(&s->analysis);
    SCR_AnalysisInit(&s->key_analysis);
    SCR_AnalysisInit(&s->values_analysis);
    rc = SCR_AnalyseSQL(&s->analysis, sql, 0, 0);
    if (rc != RC_OK)
        return rc;
    s->stmt_flags = s->analysis.flags;
    tables = list_New(sizeof(SCR_TABLEREF));
    s->tables = tables;
    s->order_by = list_New(sizeof(SCS_ORDERCOL));
    rc = SCR_TablesGet(&s->analysis, tables, 0);
    if (rc == RC_OK && (s->analysis.flags & SCR_F_ORDER_BY))
        rc = SCR_OrderByColsGet(&s->analysis, s->order_by);
    if (rc == RC_OK)
        rc = KS_GetKeyColDescs(s, tables);
    if (rc != RC_OK)
        return rc;
    /* the analysis at prepare marks the ORDER BY items that are keys, and the ordering column count */
    ItemList *keys = s->keyset->key_columns;
    uint32_t keys_in_order = 0, last_key_place = 0, non_keys = 0;
    for (uint32_t i = 0; i < s->order_by->count; i++) {
        auto *o = static_cast<SCS_ORDERCOL *>(list_Item(s->order_by, i));
        for (uint32_t k = 0; k < keys->count; k++) {
            auto *c = static_cast<SCS_COLDESC *>(list_Item(keys, k));
            if (unquoted_upper(c->column) == unquoted_upper(o->column)) {
                o->is_key = 1;
                c->position = static_cast<uint8_t>(i + 1);
                keys_in_order++;
                last_key_place = i + 1;
            }
        }
        if (!o->is_key)
            non_keys++;
    }
    // No ORDER BY: the key alone orders the rows. Whole key listed: items after its last column
    // add nothing, so ORDER BY V, K1, K2, NAME with key (K1, K2) gives 3. Key partly listed: the
    // non-key items plus the full key, so ORDER BY V, K1 gives 1 + 2 = 3.
    s->ordering_cols = static_cast<uint16_t>(s->order_by->count == 0 ? keys->count
                                             : keys_in_order == keys->count ? last_key_place
                                                                             : non_keys + keys->count);
    if (type == SCS_CT_KEYSET && keyset == 0)
        rc = KS_GetKeySet_KSD(s);
    return rc;
}

// The ASSERTs leave only this function, so the caller carries on after a failure.
void KeysetFixture::other(const std::string &sql)
{
    ASSERT_EQ(RC_OK, ORA_EngineTable.DRV_Prepare(cur2, sql.c_str())) << sql;
    ASSERT_EQ(RC_OK, ORA_EngineTable.DRV_Execute(cur2)) << sql;
    ASSERT_EQ(RC_OK, ORA_EngineTable.DRV_Commit(conn2)) << sql;
}

// Two rows 5 and 6 with statuses 0 and 0 give 5|6/00. Statuses run to rss->count, not to the
// number of rows, so the two parts can differ in length.
std::string KeysetFixture::rowset(uint32_t col) const
{
    std::string out;
    for (uint32_t r = 0; r < rss->rows->nrows; r++)
        out += (r ? "|" : "") + cell_text(*rss->rows, col, r);
    out += "/";
    for (uint32_t i = 0; i < rss->count; i++)
        out += std::to_string(rss->statuses[i]);
    return out;
}
