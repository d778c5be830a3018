/* rescode: the error table, generated from the result-code list. */
#include "util/rescode.h"

#define ERRTAB_ROW(name, row, state, message) {state, message},
#define ERRTAB_EMPTY_ROW(row) {"", ""},
const ErrorTableRow ErrorTable[ERRTAB_ROWS + 1] = {
    RESULT_CODE_ROWS(ERRTAB_ROW, ERRTAB_EMPTY_ROW)
    /* end */ {reinterpret_cast<const char *>(ERRTAB_END_MARK), ""},
};
#undef ERRTAB_ROW
#undef ERRTAB_EMPTY_ROW
