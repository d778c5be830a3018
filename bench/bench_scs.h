/* bench_scs: the set-up that the benchmarks of the scrollable cursor layer share.
 *
 *   ScsConnection          the layer installed over the driver's table and one connection of user BENCH to
 *                          ORCL through it (env opened, the agent type read, as the agent does on a connect)
 *   scs_open_cursor        a cursor of the given type with rowset 100, the statement prepared and executed
 *   scs_scroll             one scrollable fetch; the rows it brought
 *   scs_forward_fetch_all  fetches a forward-only cursor to the end, 100 rows a fetch; the rows it brought
 *
 * Header only, like bench_oci.h: each benchmark executable includes it once. A failure of the set-up is
 * reported on stderr and aborts: no benchmark can run without it. */
#ifndef BRV_BENCH_BENCH_SCS_H
#define BRV_BENCH_BENCH_SCS_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_drv.h"
#include "drv_ora8/o-engine.h"
#include "drv_ora8/o-info.h"
#include "records/agentopt.h"
#include "records/xdr_types.h"
#include "scrs/sc_s.h"
#include "util/rowstat.h"

namespace bench {

/* Default-constructed empty so that a fixture can fill its tables first, then call open. */
struct ScsConnection {
    EngineDescriptor desc = {ENGINE_VERSION, &ORA_EngineTable};
    const EngineTable *T = nullptr;
    uint32_t env = 0, conn = 0;

    /* Installs the layer and connects BENCH with password pw; check_layer also asks the connection whether
     * the layer is present. */
    void open(const std::string &pw, bool check_layer = false)
    {
        SCS_Install(&desc);
        T = desc.table;
        uint32_t present = 0;
        if (!bench_drv_connect(*T, pw, &env, &conn) ||
            (check_layer && T->DRV_GetInfo(conn, ATTR_CONN_SCROLL_LAYER, &present, 4, nullptr) != 0)) {
            fprintf(stderr, "connect failed\n");
            abort();
        }
    }
};

inline uint32_t scs_open_cursor(const ScsConnection &s, uint32_t type, const std::string &sql)
{
    uint32_t c = 0;
    uint32_t rowset = 100;
    if (s.T->DRV_CursorAlloc(s.conn, &c) != 0 || s.T->DRV_SetOption(c, ATTR_CURS_CURSOR_TYPE, &type) != 0 ||
        s.T->DRV_SetOption(c, ATTR_CURS_ROWSET_SIZE, &rowset) != 0 || s.T->DRV_Prepare(c, sql.c_str()) != 0 ||
        s.T->DRV_Execute(c) != 0) {
        fprintf(stderr, "opening the cursor failed\n");
        abort();
    }
    return c;
}

inline uint32_t scs_scroll(const ScsConnection &s, uint32_t c, int32_t row, uint16_t type = 0)
{
    RowStatusSet *set = nullptr;
    uint32_t rows = 0;
    int32_t count = 0;
    uint32_t rc = s.T->DRV_ExtendedFetch(c, &set, row, &rows, &count, type);
    rowstat_Delete(&set);
    return rc == 0 ? rows : 0;
}

inline uint64_t scs_forward_fetch_all(const ScsConnection &s, uint32_t c)
{
    uint64_t got = 0;
    for (;;) {
        Dataset ds{};
        s.T->DRV_Fetch(c, 100, &ds);
        uint32_t n = ds.nrows;
        Dataset_Free(&ds);
        got += n;
        if (n == 0)
            break;
    }
    return got;
}

}  // namespace bench

#endif
