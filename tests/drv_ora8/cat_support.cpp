/* Test helpers for the catalog and description operations through the driver's engine table. */
#include "cat_support.h"

#include <cstdio>
#include <cstring>

#include "drv_support.h"
#include "drv_ora8/o-engine.h"
#include "drv_ora8/o-info.h"
#include "records/agentopt.h"
#include "ocisqlite/ocisqlite.h"
#include "records/xdr_types.h"
#include "util/shutdown.h"

namespace {
// Prepares a SCOTT session over a two-owner instance and turns what the driver returns into plain
// text that tests can compare. Setup goes from the instance to environment, connection and cursor,
// and teardown releases those three handles in reverse. result_of describes and fetches a cursor,
// passing each cell to cell_text, while descs_of renders descriptions the caller already holds.
const EngineTable &T = ORA_EngineTable;
}

void CatalogFixture::SetUp()
{
    scrub_driver_variables();
    AgentOpts = AgentOptions{};
    inst.run("BOB", kDictBob);
    std::string err;
    ASSERT_EQ(0, osq_grant(inst.home, "ORCL", "SCOTT", "BOB", "ORDERS", "SELECT", &err)) << err;
    inst.run("SCOTT", kDictScott);
    ASSERT_NO_FATAL_FAILURE(drv_env_open(T, &env));
    ConnectInfo info = scott_connect_info(inst.scott_pw);
    ASSERT_EQ(RC_OK, T.DRV_Connect(env, &info, &conn));
    ASSERT_EQ(RC_OK, T.DRV_CursorAlloc(conn, &cur));
}

void CatalogFixture::TearDown()
{
    // A zero handle means a fatal assertion ended SetUp before it was obtained; gtest still runs
    // TearDown then. The cursor goes before its connection, and the connection before the
    // environment.
    if (cur) {
        EXPECT_EQ(RC_OK, T.DRV_CursorFree(cur));
    }
    if (conn) {
        EXPECT_EQ(RC_OK, T.DRV_Disconnect(conn));
    }
    agent_exit_hook.store(nullptr);
    EXPECT_EQ(RC_OK, T.DRV_EnvClose(env));
    AgentOpts = AgentOptions{};
}

ConnRecord *CatalogFixture::conn_rec()
{
    return static_cast<ConnRecord *>(HT_Lookup(&ConnMap, conn));
}

CursorRecord *CatalogFixture::curs_rec(uint32_t h)
{
    return static_cast<CursorRecord *>(HT_Lookup(&CursorMap, h));
}

std::string CatalogFixture::errors_of(uint32_t handle)
{
    std::string out;
    EXPECT_EQ(RC_OK, drv_errors(T, handle, &out));
    return out;
}

void CatalogFixture::run(const char *sql)
{
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, sql)) << errors_of(cur);
    ASSERT_EQ(RC_OK, T.DRV_Execute(cur)) << errors_of(cur);
}

std::string cell_text(const Dataset &ds, uint32_t col, uint32_t row, const char *null_text)
{
    const DatasetColumn &c = ds.cols[col];
    if (c.ind[row] == IND_NULL)
        return null_text;
    // Cells lie one after another, so row 3 of a 4-byte column starts at byte 12. The cast widens
    // the product, and the multi-byte numbers are copied with memcpy because a cell need not be
    // aligned for its type.
    const uint8_t *p = c.data + (size_t)row * c.elem_size;
    char buf[64];
    switch (c.ctype) {
    case CT_SHORT: {
        int16_t v;
        memcpy(&v, p, 2);
        return std::to_string(v);
    }
    case CT_USHORT: {
        uint16_t v;
        memcpy(&v, p, 2);
        return std::to_string(v);
    }
    case CT_LONG: {
        int32_t v;
        memcpy(&v, p, 4);
        return std::to_string(v);
    }
    case CT_ULONG: {
        uint32_t v;
        memcpy(&v, p, 4);
        return std::to_string(v);
    }
    // The sign comes from the ctype, not the byte: 0xFF renders as -1 here and as 255 in the next
    // case.
    case CT_TINYINT: return std::to_string((int8_t)p[0]);
    case CT_UTINYINT: return std::to_string(p[0]);
    case CT_DOUBLE: {
        double v;
        memcpy(&v, p, 8);
        snprintf(buf, sizeof buf, "%g", v);
        return buf;
    }
    case CT_FLOAT: {
        float v;
        memcpy(&v, p, 4);
        snprintf(buf, sizeof buf, "%g", v);
        return buf;
    }
    case CT_STRING:
        // A text that fills its cell has no terminator, so the search for one stops at elem_size.
        return std::string(reinterpret_cast<const char *>(p), strnlen((const char *)p, c.elem_size));
    case CT_CHAR: return std::string(reinterpret_cast<const char *>(p), c.elem_size);
    case CT_VARCHAR16: {
        uint16_t n;
        memcpy(&n, p, 2);
        return std::string((const char *)p + 2, n);
    }
    case CT_VARCHAR32: {
        uint32_t n;
        memcpy(&n, p, 4);
        return std::string((const char *)p + 4, n);
    }
    case CT_LONGCHAR: {
        DatasetLongCell lc;
        // The cell holds only a pointer and a length. The text lies elsewhere and must be copied
        // out before result_of frees the dataset.
        memcpy(&lc, p, sizeof lc);
        return std::string(static_cast<const char *>(lc.buffer), lc.length);
    }
    default: return "<ctype " + std::to_string(c.ctype) + ">";
    }
}

std::string result_of(uint32_t cursor, uint16_t block)
{
    const EngineTable &t = ORA_EngineTable;
    uint16_t n = 0;
    ColumnDesc *d = nullptr;
    uint32_t rc = t.DRV_DescribeColumns(cursor, &n, &d);
    if (rc != RC_OK)
        return "describe " + std::to_string(rc);
    std::string out;
    for (uint16_t i = 0; i < n; i++)
        out += (i ? "," : "") + std::string(d[i].label) + ":" + std::to_string(d[i].sql_type);
    out += "\n";
    coldesc_Free(d, n);
    // Bounds the loop for a cursor that never gives an empty block: after 1000 fetches the
    // rendering ends, so with a block of 1 it holds at most 1000 rows.
    for (int guard = 0; guard < 1000; guard++) {
        Dataset ds{};
        rc = t.DRV_Fetch(cursor, block, &ds);
        if (rc != RC_OK) {
            out += "fetch " + std::to_string(rc);
            break;
        }
        // The count is kept because the test for the last block comes after Dataset_Free.
        uint32_t rows = ds.nrows;
        for (uint32_t r = 0; r < rows; r++) {
            for (uint16_t c = 0; c < ds.ncols; c++)
                out += (c ? "|" : "") + cell_text(ds, c, r);
            out += "\n";
        }
        Dataset_Free(&ds);
        if (rows == 0)
            break;
    }
    return out;
}

std::string descs_of(const ColumnDesc *d, uint16_t n)
{
    std::string out;
    for (uint16_t i = 0; i < n; i++) {
        char line[200];
        // Only the low four bits of nullable are printed, so 0x12 shows as 2.
        snprintf(line, sizeof line, "%s %d %d %u %u %u %u %u %u\n", d[i].label, d[i].ora_type, d[i].sql_type,
                 d[i].column_size, d[i].decimal_digits, d[i].display_size, d[i].ctype, d[i].octet_length,
                 d[i].nullable & 0xF);
        out += line;
    }
    return out;
}
