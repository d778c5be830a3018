/* Test helpers for the scrollable cursor layer; see scs_support.h. */
#include "scs_support.h"

#include <cstdlib>
#include <cstring>

#include "drv_ora8/o-engine.h"
#include "drv_ora8/o-info.h"
#include "records/agentopt.h"
#include "records/xdr_types.h"
#include "scrs/sc_s.h"
#include "util/handle.h"
#include "util/rowstat.h"

// Gives the cursor tests a connected engine and turns what a scrollable fetch hands back into
// plain numbers and statuses. SetUp opens the environment and then the connection through the
// table that scs_table builds; cursors from alloc are prepared by open_static and read by fetch,
// which passes each dataset through scs_numbers. TearDown closes in the reverse order. AgentOpts
// is global state, so it is reset both before and after a test.
const EngineTable &scs_table()
{
    // The initialiser runs once, at the first call. SCS_Install gets the descriptor by address, so
    // callers must take the table from desc and not ORA_EngineTable itself.
    static EngineDescriptor desc = [] {
        EngineDescriptor d = {ENGINE_VERSION, &ORA_EngineTable};
        SCS_Install(&d);
        return d;
    }();
    return *desc.table;
}

std::string scs_errors(uint32_t handle)
{
    std::string out;
    if (drv_errors(scs_table(), handle, &out) != RC_OK)
        return "<no errors>";
    return out;
}

std::vector<long> scs_numbers(const Dataset &ds, uint32_t col)
{
    std::vector<long> out;
    if (col >= ds.ncols)
        return out;
    const DatasetColumn &c = ds.cols[col];
    for (uint32_t r = 0; r < ds.nrows; r++) {
        const uint8_t *cell = c.data + static_cast<size_t>(r) * c.elem_size;
        // A null cell still adds an entry, so that index r in the result stays row r; test data
        // should keep clear of -999999.
        if (c.ind[r] == IND_NULL) {
            out.push_back(-999999);
            continue;
        }
        switch (c.ctype) {
        case CT_LONG: { int32_t v; memcpy(&v, cell, 4); out.push_back(v); break; }
        case CT_SHORT: { int16_t v; memcpy(&v, cell, 2); out.push_back(v); break; }
        case CT_DOUBLE: { double v; memcpy(&v, cell, 8); out.push_back(static_cast<long>(v)); break; }
        case CT_STRING: out.push_back(atol(reinterpret_cast<const char *>(cell))); break;
        case CT_VARCHAR16: {
            uint16_t n;
            memcpy(&n, cell, 2);
            // The text follows a two-byte length and need not end in a zero, which atol needs; the
            // copy of n bytes supplies it. Length 2 and "42" give 42.
            out.push_back(atol(std::string(reinterpret_cast<const char *>(cell + 2), n).c_str()));
            break;
        }
        case CT_VARCHAR32: {
            uint32_t n;
            memcpy(&n, cell, 4);
            out.push_back(atol(std::string(reinterpret_cast<const char *>(cell + 4), n).c_str()));
            break;
        }
        default: ADD_FAILURE() << "C type " << c.ctype; out.push_back(-1); break;
        }
    }
    return out;
}

void ScsEngine::SetUp()
{
    // An override of settings() must come after the scrub, or its variables would be wiped. What
    // it writes to AgentOpts is lost on the next line.
    scrub_driver_variables();
    settings();
    AgentOpts = AgentOptions{};
    ASSERT_NO_FATAL_FAILURE(drv_env_open(T, &env));
    ConnectInfo info = scott_connect_info(inst.scott_pw);
    ASSERT_EQ(RC_OK, T.DRV_Connect(env, &info, &conn)) << scs_errors(env);
}

void ScsEngine::TearDown()
{
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so conn may still be 0 here.
    if (conn) {
        EXPECT_EQ(RC_OK, T.DRV_Disconnect(conn));
    }
    EXPECT_EQ(RC_OK, T.DRV_EnvClose(env));
    AgentOpts = AgentOptions{};
}

void ScsEngine::open_static(uint32_t cursor, const char *sql, uint32_t rowset)
{
    ASSERT_EQ(RC_OK, set_opt(cursor, ATTR_CURS_CURSOR_TYPE, SCS_CT_STATIC));
    ASSERT_EQ(RC_OK, set_opt(cursor, ATTR_CURS_ROWSET_SIZE, rowset));
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cursor, sql)) << scs_errors(cursor);
    ASSERT_EQ(RC_OK, T.DRV_Execute(cursor)) << scs_errors(cursor);
}

void ScsEngine::make_table(const std::string &name, int rows)
{
    std::string script = "CREATE TABLE " + name + " (N NUMBER(9), S VARCHAR2(20));";
    for (int i = 1; i <= rows; i++)
        script += "INSERT INTO " + name + " VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) + "');";
    inst.run("SCOTT", script);
}

uint32_t ScsEngine::alloc()
{
    uint32_t c = 0;
    EXPECT_EQ(RC_OK, T.DRV_CursorAlloc(conn, &c)) << scs_errors(conn);
    return c;
}

uint32_t ScsEngine::set_opt(uint32_t cursor, uint32_t attr, uint32_t v)
{
    return T.DRV_SetOption(cursor, attr, &v);
}

uint32_t ScsEngine::get_opt(uint32_t cursor, uint32_t attr)
{
    uint32_t v = 0xDEAD;
    uint16_t len = 0;
    EXPECT_EQ(RC_OK, T.DRV_GetInfo(cursor, attr, &v, 4, &len));
    return v;
}

SCS_CURSOR *ScsEngine::state(uint32_t cursor)
{
    auto *rec = static_cast<CursorRecord *>(HT_Lookup(&CursorMap, cursor));
    return rec != nullptr ? &rec->scs : nullptr;
}

ScsEngine::Fetched ScsEngine::fetch(uint32_t cursor, int32_t row, uint16_t type)
{
    Fetched f;
    RowStatusSet *set = nullptr;
    f.row_count = 12345;
    f.rc = T.DRV_ExtendedFetch(cursor, &set, row, &f.rows, &f.row_count, type);
    // A set can come without a dataset, so rows is tested separately. Everything is copied out
    // before rowstat_Delete releases the set.
    if (set != nullptr) {
        f.set = true;
        if (set->rows != nullptr)
            f.values = scs_numbers(*set->rows);
        f.statuses.assign(set->statuses, set->statuses + set->count);
        rowstat_Delete(&set);
    }
    return f;
}
