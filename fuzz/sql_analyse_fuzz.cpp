/* sql_analyse_fuzz: libFuzzer target for the SQL analyser. One input is one client statement; it goes
 * through the analysis, every reader and rewrite, and the parameter probes. The corpus replay test
 * (tests/scrs/sql/fuzz_replay_test.cpp) includes this file and calls the same entry. */
#include <cstddef>
#include <cstdint>
#include <string>

#include "scrs/sql/scr.h"
#include "scrs/sql/scr_param.h"

/* Runs one statement through every operation of the analyser; the result is not judged here, only that
 * every path returns without a fault. */
static void sql_fuzz_Analyse(const std::string &sql)
{
    SCR_ANALYSIS a;
    SCR_AnalysisInit(&a);
    if (SCR_AnalyseSQL(&a, sql.c_str(), 0, 1) == 0) {
        ItemList *tables = list_New(sizeof(SCR_TABLEREF));
        SCR_TablesGet(&a, tables, 1);
        list_Free(&tables, scr_p_TableRefFree);
        ItemList *cols = list_New(sizeof(SCS_COLDESC));
        SCR_SelListGet(&a, cols);
        list_Free(&cols, nullptr);
        ItemList *order = list_New(sizeof(SCS_ORDERCOL));
        if (SCR_OrderByColsGet(&a, order) == 0)
            SCR_OrderByPosResolve(&a, order);
        list_Free(&order, nullptr);
        SCR_OrderByInvert(&a);
        scr_p_WhereToMarker(&a);
        scr_p_OrderByToMarker(&a);
        SCR_SelListToMarker(&a);
    }
    SCR_AnalysisReset(&a);

    SCR_PARAMDESC_ANALYSIS p;
    SCR_ParamDescInit(&p, "to_char(NULL)");
    SCR_ParamDescAnalyse(&p, sql.c_str());
    SCR_ParamDescFree(&p);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* a statement is a C string: it ends at its first NUL */
    std::string sql(reinterpret_cast<const char *>(data), size);
    sql.resize(sql.find('\0') == std::string::npos ? sql.size() : sql.find('\0'));
    sql_fuzz_Analyse(sql);
    return 0;
}
