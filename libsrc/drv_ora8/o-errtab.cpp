/* o-errtab: the map from Oracle error numbers to rows of the error table (util/rescode). */
#include "drv_ora8/o-errtab.h"

namespace {

// One entry of the map. row is used as an index into ErrorTable, so it must name an existing row.
struct OraErrorMapping {
    int32_t ora_error;
    uint32_t row;
};

// Each Oracle number occurs once, so the order of entries has no effect. Several numbers may share
// a row, as 903 and 942 do.
const OraErrorMapping ora_error_map[] = {
    {0, RC_OK},
    {60, RC_SERIALIZATION_FAILURE},
    {903, RC_TABLE_NOT_FOUND},
    {942, RC_TABLE_NOT_FOUND},
    {904, RC_COLUMN_NOT_FOUND},
    {955, RC_TABLE_EXISTS},
    {1013, RC_CANCELLED},
    {1033, RC_CONNECT_FAILED},
    {1034, RC_CONNECT_FAILED},
    {1430, RC_COLUMN_EXISTS},
    {1476, RC_DIVISION_BY_ZERO},
    {12571, RC_LINK_FAILURE},
};

} // namespace

uint32_t ORA_ErrorIndexOfOra(int32_t ora_error, uint32_t default_row)
{
    for (const OraErrorMapping &m : ora_error_map) {
        if (m.ora_error == ora_error)
            return m.row;
    }
    return default_row;
}

const char *ORA_SqlStateOfOra(int32_t ora_error)
{
    // An unmapped number falls back to RC_GENERAL_ERROR, so the result comes from a table row in
    // every case.
    return ErrorTable[ORA_ErrorIndexOfOra(ora_error, RC_GENERAL_ERROR)].sqlstate;
}
