/* o-errtab: the error table, generated from the result-code list of util/rescode.h, and the Oracle error
 * map. Row positions are fixed: clients and every layer use the numbers. Rows that the agent never returns
 * are empty. */
#include "drv_ora8/o-errtab.h"

#include <cstdlib>
#include <cstring>

#define ERRTAB_ROW(name, row, state, message) {state, message},
#define ERRTAB_EMPTY_ROW(row) {"", ""},
const ErrorTableRow ErrorTable[ERRTAB_ROWS + 1] = {
    RESULT_CODE_ROWS(ERRTAB_ROW, ERRTAB_EMPTY_ROW)
    /* end */ {reinterpret_cast<const char *>(ERRTAB_END_MARK), ""},
};
#undef ERRTAB_ROW
#undef ERRTAB_EMPTY_ROW

namespace {

struct OraErrorMapping {
    int32_t ora_error;
    uint32_t row;
};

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
    return ErrorTable[ORA_ErrorIndexOfOra(ora_error, RC_GENERAL_ERROR)].sqlstate;
}

ErrorRecord *ErrRec_FromIndex(uint32_t row)
{
    if (row >= ERRTAB_ROWS)
        row = RC_GENERAL_ERROR; /* never read past the table, whatever a caller passes */
    auto *record = static_cast<ErrorRecord *>(calloc(1, sizeof(ErrorRecord)));
    if (record == nullptr)
        return nullptr;
    strncpy(record->message, ErrorTable[row].message, ERRREC_MESSAGE_MAX);
    record->sqlstate = ErrorTable[row].sqlstate;
    return record;
}
