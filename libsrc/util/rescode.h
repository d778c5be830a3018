/* rescode: the result codes. Every engine operation answers a u32 row of the error table; this list is the
 * one source of those rows, their names, SQLSTATEs and messages. The error table of the driver
 * (drv_ora8/o-errtab) is generated from it, and every layer takes its result codes by name from here, so a
 * row number is written down once. Rows are listed in order: X(name, row, SQLSTATE, message) for a row the
 * agent returns, U(row) for a row it never returns (empty SQLSTATE and message). A list out of order fails
 * the build.
 *
 * ErrorTable is the table itself: constant, indexed without a range test (producers return only rows 0 to
 * RC_ROWS - 1), followed by one end row whose SQLSTATE slot holds the marker ERRTAB_END_MARK (never to be read
 * as text). */
#ifndef BRV_UTIL_RESCODE_H
#define BRV_UTIL_RESCODE_H

#include <cstdint>

// Lists the result codes once and expands that list twice here, each time with a different pair of
// macros passed as X and U. The first expansion makes the ResultCode names; the second makes an
// array of the row numbers, which rows_in_order checks at compile time. A code is thus both an
// enum value and an index into ErrorTable, where its SQLSTATE and message are found. A row's
// number must therefore agree with its position, and U keeps the place of a row that has no name.
// A new code either takes over a U row or goes at the end together with a higher RC_ROWS.
#define RESULT_CODE_ROWS(X, U) \
    X(RC_OK, 0, "", "") \
    X(RC_NOT_SUPPORTED, 1, "IM001", "Driver does not support this function") \
    X(RC_DSN_NOT_FOUND, 2, "IM002", "Data source not found and no default driver specified") \
    X(RC_DRIVER_LOAD_FAILED, 3, "IM003", "Driver specified by data source could not be loaded") \
    X(RC_ALLOC_ENV_FAILED, 4, "IM004", "Driver's SQLAllocEnv failed") \
    X(RC_ALLOC_CONNECT_FAILED, 5, "IM005", "Driver's SQLAllocConnect failed") \
    X(RC_SET_CONNECT_OPTION_FAILED, 6, "IM006", "Driver's SQLSetConnectOption failed") \
    X(RC_NO_DSN, 7, "IM007", "No data source specified") \
    X(RC_TRANSLATION_DLL, 8, "IM009", "Unable to load translation DLL") \
    X(RC_TABLE_EXISTS, 9, "42S01", "Base table or view already exists") \
    X(RC_TABLE_NOT_FOUND, 10, "42S02", "Table or view not found") \
    X(RC_INDEX_EXISTS, 11, "42S11", "Index already exists") \
    X(RC_INDEX_NOT_FOUND, 12, "42S12", "Index not found") \
    X(RC_COLUMN_EXISTS, 13, "42S21", "Column already exists") \
    X(RC_COLUMN_NOT_FOUND, 14, "42S22", "Column not found") \
    X(RC_GENERAL_ERROR, 15, "S1000", "General error") \
    X(RC_NO_MEMORY, 16, "S1001", "Memory allocation failure") \
    X(RC_BAD_COLUMN_NUMBER, 17, "S1002", "Invalid column number") \
    X(RC_PROGRAM_TYPE_RANGE, 18, "S1003", "Program type out of range") \
    X(RC_DATA_TRUNCATED, 19, "01004", "Data was truncated") \
    X(RC_CANCELLED, 20, "S1008", "Operation cancelled") \
    X(RC_BAD_ARGUMENT, 21, "S1009", "Invalid argument value") \
    X(RC_SEQUENCE_ERROR, 22, "S1010", "Function sequence error") \
    X(RC_BAD_TRANSACTION_CODE, 23, "S1012", "Invalid transaction operation code") \
    X(RC_NO_CURSOR_NAME, 24, "S1015", "No cursor name available") \
    X(RC_BAD_LENGTH, 25, "S1090", "Invalid string or buffer length") \
    X(RC_DESCRIPTOR_TYPE_RANGE, 26, "S1091", "Descriptor type out of range") \
    X(RC_OPTION_TYPE_RANGE, 27, "S1092", "Option type out of range") \
    X(RC_BAD_PARAMETER_NUMBER, 28, "S1093", "Invalid parameter number") \
    X(RC_BAD_SCALE, 29, "S1094", "Invalid scale value") \
    X(RC_FUNCTION_TYPE_RANGE, 30, "S1095", "Function type out of range") \
    X(RC_INFO_TYPE_RANGE, 31, "S1096", "Information type out of range") \
    X(RC_SCOPE_TYPE_RANGE, 32, "S1098", "Scope type out of range") \
    X(RC_NULLABLE_TYPE_RANGE, 33, "S1099", "Nullable type out of range") \
    X(RC_UNIQUENESS_RANGE, 34, "S1100", "Uniqueness option type out of range") \
    X(RC_ACCURACY_RANGE, 35, "S1101", "Accuracy option type out of range") \
    X(RC_TABLE_TYPE_RANGE, 36, "S1102", "Table type out of range") \
    X(RC_DIRECTION_RANGE, 37, "S1103", "Direction option out of range") \
    X(RC_FETCH_TYPE_RANGE, 38, "S1106", "Fetch type out of range") \
    X(RC_ROW_RANGE, 39, "S1107", "Row value out of range") \
    X(RC_CONCURRENCY_RANGE, 40, "S1108", "Concurrency option out of range") \
    X(RC_BAD_CURSOR_POSITION, 41, "S1109", "Invalid cursor position") \
    X(RC_BAD_DRIVER_COMPLETION, 42, "S1110", "Invalid driver completion") \
    X(RC_NOT_CAPABLE, 43, "S1C00", "Driver not capable") \
    X(RC_NO_DATA_AT_EXEC_PENDING, 44, "S1DE0", "No data at execution values pending") \
    X(RC_TIMEOUT, 45, "S1T00", "Timeout expired") \
    X(RC_PRIVILEGE_NOT_REVOKED, 46, "01006", "Privilege not revoked") \
    X(RC_BAD_CONNECT_ATTRIBUTE, 47, "01S00", "Invalid connection string attribute") \
    X(RC_WRONG_PARAMETER_COUNT, 48, "07001", "Wrong number of parameters") \
    X(RC_RESTRICTED_TYPE, 49, "07006", "Restricted datatype attribute violation") \
    X(RC_CONNECT_FAILED, 50, "08001", "Unable to connect to data source") \
    X(RC_CONNECTION_IN_USE, 51, "08002", "Connection in use") \
    X(RC_NOT_CONNECTED, 52, "08003", "Connection not open") \
    X(RC_CONNECT_REJECTED, 53, "08004", "Connection rejected by data source") \
    X(RC_LINK_FAILURE, 54, "08S01", "Communication link failure") \
    X(RC_INSERT_LIST_MISMATCH, 55, "21S01", "Insert value list does not match column list") \
    X(RC_DERIVED_TABLE_MISMATCH, 56, "21S02", "Degree of derived table does not match column list") \
    X(RC_STRING_RIGHT_TRUNCATION, 57, "22001", "String data right truncation") \
    X(RC_NUMERIC_RANGE, 58, "22003", "Numeric value out of range") \
    X(RC_ASSIGNMENT_ERROR, 59, "22005", "Error in assignment") \
    X(RC_DATE_OVERFLOW, 60, "22008", "Date overflow") \
    X(RC_DIVISION_BY_ZERO, 61, "22012", "Division by zero") \
    X(RC_STRING_LENGTH_MISMATCH, 62, "22026", "String length mismatch") \
    X(RC_INTEGRITY_VIOLATION, 63, "23000", "Integrity violation") \
    X(RC_BAD_CURSOR_STATE, 64, "24000", "Invalid cursor state") \
    X(RC_BAD_TRANSACTION_STATE, 65, "25000", "Invalid transaction state") \
    X(RC_BAD_AUTHORIZATION, 66, "28000", "Invalid authorization specification") \
    X(RC_BAD_CURSOR_NAME, 67, "34000", "Invalid cursor name") \
    X(RC_SYNTAX_ERROR, 68, "37000", "Syntax error or access") \
    X(RC_DUPLICATE_CURSOR_NAME, 69, "3C000", "Duplicate cursor name") \
    X(RC_SERIALIZATION_FAILURE, 70, "40001", "Serialization failure") \
    X(RC_ACCESS_VIOLATION, 71, "42000", "Access violation") \
    X(RC_OPERATION_ABORTED, 72, "70100", "Operation aborted") \
    X(RC_NO_MORE_RESULTS, 73, "IM901", "No more results") \
    X(RC_COMPLETED_WITH_WARNING, 74, "IM902", "Datasource completed operation with warning") \
    X(RC_OPTION_CHANGED, 75, "01S02", "Option Value Changed") \
    X(RC_CLIENT_INSTALLATION, 76, "IM903", "Client Installation Problem Detected. ReInstall.") \
    X(RC_LIBRARY_UNAVAILABLE, 77, "IM904", "Specified Dynamic Interface Library Unavailable") \
    U(78) \
    X(RC_CANCEL_CLOSED_STATEMENT, 79, "01S05", "SQLCancel closed the statement") \
    X(RC_HAS_OUTPUT_PARAMETERS, 80, "IM906", "Agent has output parameter values") \
    X(RC_ERROR_IN_ROW, 81, "01S01", "Error in row") \
    X(RC_NO_DATA_FOUND, 82, "IM907", "No data found") \
    X(RC_BAD_KEYSET_SIZE, 83, "IM908", "Invalid keyset size") \
    X(RC_NO_KEY_COLUMNS, 84, "IM909", "No key columns found for table referenced by scrollable cursor.") \
    X(RC_FETCH_BEFORE_START, 85, "IM910", "Attempt to fetch before start of result set.") \
    X(RC_FETCH_BEYOND_END, 86, "IM911", "Attempt to fetch beyond end of result set.") \
    X(RC_RESULT_FROM_JOIN, 87, "IM912", "Result set was created by a join condition.") \
    X(RC_SELECT_HAS_GROUP_BY, 88, "IM913", "SELECT statement contains a GROUP BY clause.") \
    X(RC_SELECT_HAS_UNION, 89, "IM914", "SELECT statement contains a UNION clause.") \
    X(RC_RESULT_NOT_FROM_SELECT, 90, "IM915", "Result set was not generated by a SELECT statement.") \
    X(RC_NO_ROWS_AFFECTED, 91, "01S03", "No rows updated or deleted.") \
    X(RC_MANY_ROWS_AFFECTED, 92, "01S04", "More than one row updated or deleted.") \
    X(RC_INVALID_AT_THIS_TIME, 93, "S1011", "Operation invalid at this time.") \
    X(RC_BAD_BOOKMARK, 94, "S1111", "Invalid bookmark value.") \
    X(RC_READ_ONLY_CONNECTION, 95, "IM916", "Only SELECT statements are allowed during a read-only connection.") \
    X(RC_ARRAYS_WITH_POSITIONED, 96, "IM917", "Parameter arrays are not supported with positioned requests.") \
    X(RC_DUPLICATE_TABLE_NAME, 97, "IM918", "Duplicate table name. Require owner qualifier to resolve.") \
    X(RC_CONNECTION_BUSY, 98, "IM921", "Connection is busy with results for another hstmt.") \
    X(RC_ORDER_BY_EXPRESSION, 99, "IM919", "Ordering on an expression is not supported.") \
    X(RC_BAD_DESCRIPTOR_INDEX, 100, "07009", "Invalid descriptor index") \
    X(RC_KEYSET_UPDATES, 101, "IM920", "Too many updates by other users occurred whilst fetching keyset.") \
    X(RC_NEEDS_DATA_AT_EXEC, 102, "IM922", "Agent needs DATA_AT_EXEC data.") \
    X(RC_SELECT_HAS_AGGREGATE, 103, "IM923", "SELECT statement contains a scalar aggregate.") \
    X(RC_FRACTIONAL_TRUNCATION, 104, "01S07", "Fractional truncation") \
    X(RC_GENERAL_WARNING, 105, "01000", "General warning") \
    X(RC_CURSOR_CONFLICT, 106, "01001", "Cursor operation conflict") \
    X(RC_DISCONNECT_ERROR, 107, "01002", "Disconnect error") \
    X(RC_NULL_ELIMINATED, 108, "01003", "NULL value eliminated in set function") \
    X(RC_TRUNCATED, 109, "01004", "String data, right truncated") \
    X(RC_PRIVILEGE_NOT_GRANTED, 110, "01007", "Privilege not granted") \
    X(RC_FETCH_BEFORE_FIRST_ROWSET, 111, "01S06", "Attempt to fetch before the resultset returned the first rowset") \
    X(RC_FILE_DSN_SAVE, 112, "01S08", "Error saving File DSN") \
    X(RC_BAD_KEYWORD, 113, "01S09", "Invalid keyword") \
    X(RC_COUNT_FIELD, 114, "07002", "COUNT field incorrect") \
    X(RC_NOT_CURSOR_SPEC, 115, "07005", "Prepared statement not a cursor-specification") \
    X(RC_BAD_DEFAULT_PARAMETER, 116, "07S01", "Invalid use of default parameter") \
    X(RC_FAILURE_IN_TRANSACTION, 117, "08007", "Connection failure during transaction") \
    X(RC_INDICATOR_REQUIRED, 118, "22002", "Indicator variable required but not supplied") \
    X(RC_BAD_DATETIME, 119, "22007", "Invalid datetime format") \
    X(RC_INTERVAL_OVERFLOW, 120, "22015", "Interval field overflow") \
    X(RC_BAD_CAST_VALUE, 121, "22018", "Invalid character value for cast specification") \
    X(RC_BAD_ESCAPE_CHAR, 122, "22019", "Invalid escape character") \
    X(RC_BAD_ESCAPE_SEQUENCE, 123, "22025", "Invalid escape sequence") \
    X(RC_TRANSACTION_STATE, 124, "25S01", "Transaction state") \
    X(RC_TRANSACTION_ACTIVE, 125, "25S02", "Transaction is still active") \
    X(RC_TRANSACTION_ROLLED_BACK, 126, "25S03", "Transaction is rolled back") \
    X(RC_BAD_CATALOG_NAME, 127, "3D000", "Invalid catalog name") \
    X(RC_BAD_SCHEMA_NAME, 128, "3F000", "Invalid schema name") \
    X(RC_COMPLETION_UNKNOWN, 129, "40003", "Statement completion unknown") \
    X(RC_MEMORY_MANAGEMENT, 130, "S1013", "Memory management error") \
    X(RC_HANDLE_LIMIT, 131, "S1014", "Limit on the number of handles exceeded") \
    X(RC_IRD_READ_ONLY, 132, "S1016", "Cannot modify an implementation row descriptor") \
    X(RC_IMPLICIT_DESCRIPTOR, 133, "S1017", "Invalid use of an automatically allocated descriptor handle") \
    X(RC_CANCEL_DECLINED, 134, "S1018", "Server declined cancel request") \
    X(RC_PIECES_NOT_CHAR, 135, "S1019", "Non-character and non-binary data sent in pieces") \
    X(RC_CONCAT_NULL, 136, "S1020", "Attempt to concatenate a NULL value") \
    X(RC_INCONSISTENT_DESCRIPTOR, 137, "S1021", "Inconsistent descriptor information") \
    X(RC_BAD_ATTRIBUTE_VALUE, 138, "S1024", "Invalid Attribute value") \
    X(RC_COLUMN_TYPE_RANGE, 139, "S1097", "Column type out of range") \
    X(RC_BAD_PRECISION_SCALE, 140, "S1104", "Invalid precision or scale value") \
    X(RC_CONNECT_TIMEOUT, 141, "S1T01", "Connection timeout expired") \
    X(RC_DIALOG_FAILED, 142, "IM008", "Dialog failed") \
    X(RC_DSN_TOO_LONG, 143, "IM010", "Data source name too long") \
    X(RC_DRIVER_NAME_TOO_LONG, 144, "IM011", "Driver name too long") \
    X(RC_DRIVER_KEYWORD_SYNTAX, 145, "IM012", "DRIVER keyword syntax error") \
    X(RC_TRACE_FILE, 146, "IM013", "Trace file error") \
    X(RC_BAD_FILE_DSN_NAME, 147, "IM014", "Invalid name of File DSN") \
    X(RC_CORRUPT_FILE_DSN, 148, "IM015", "Corrupt file data source") \
    X(RC_BULK_NOT_SUPPORTED, 149, "IM924", "Bulk operations are not supported on this cursor type") \
    X(RC_BOOKMARK_OUTSIDE_ROWSET, 150, "IM925", "Bookmark refers to row outside the current rowset") \
    X(RC_NO_VIRODE_TABLE, 151, "IM926", "Check that the table VIRODE exists") \
    X(RC_NEEDS_NEWER_BROKER, 152, "IM927", "Agent needs a newer broker") \
    X(RC_OUTER_JOIN_NEEDS_STATIC, 153, "IM928", "Outer joins on a scrollable cursor require a static cursor") \
    U(154) \
    U(155) \
    U(156) \
    U(157) \
    U(158) \
    U(159) \
    X(RC_MORE_RESULTS_NEEDS_STATIC, 160, "IM929", "SQLMoreResults on a scrollable cursor requires a static or forward-only cursor") \
    X(RC_MORE_RESULTS_NEEDS_READ_ONLY, 161, "IM930", "SQLMoreResults on a scrollable cursor requires read-only concurrency") \
    X(RC_ONLY_DDL_DML, 162, "S1000", "Only DDL and DML command can be executed") \
    X(RC_SQL_TYPE_RANGE, 163, "S1004", "SQL data type out of range") \
    X(RC_BAD_HEX_LITERAL, 164, "IM931", "Invalid character in hex literal") \
    X(RC_NOT_PREPARED, 165, "42000", "Statement(s) could not be prepared") \
    X(RC_SSL_INIT_FAILED, 166, "IM600", "SSL initialization failure") \
    X(RC_SSL_NOT_SUPPORTED, 167, "IM601", "The server does not support SSL") \
    U(168) \
    U(169) \
    X(RC_DTC_ENLIST_FAILED, 170, "IM932", "Enlistment in DTC transaction failed ") \
    X(RC_WORKER_ASSIGN_FAILED, 171, "IM933", "Thread pool: Worker thread task assignment failure") \
    X(RC_PREPARE_NEEDS_STATIC, 172, "IM934", "SQL statement can only be prepared on a static or forward-only cursor") \
    U(173) \
    U(174) \
    U(175) \
    U(176) \
    U(177) \
    U(178) \
    U(179) \
    U(180) \
    U(181) \
    U(182) \
    X(RC_FAILOVER_COMPLETED, 183, "IM500", "Failover completed.") \
    X(RC_FAILOVER_ABORTED, 184, "IM501", "Failover aborted.")

// The enum is unscoped with uint32_t beneath it, so a function that returns uint32_t can return
// RC_NO_MEMORY directly, and callers compare a plain number with a name without a cast. The other
// way, from a number to ResultCode, needs a cast. The names land in the enclosing scope of each
// including file, so they must not clash with other names there.
enum ResultCode : uint32_t {
// Only name and row are used; the SQLSTATE and message are dropped. X(RC_TIMEOUT, 45, "S1T00",
// "Timeout expired") becomes RC_TIMEOUT = 45, with the comma included because the list has no
// separators of its own.
#define RC_ENUM_ROW(name, row, state, message) name = row,
// Expands to nothing, so a U row gets no enumerator. Each value is written out rather than
// counted, so the gap shifts nothing: RC_LIBRARY_UNAVAILABLE is 77, U(78) adds no name, and
// RC_CANCEL_CLOSED_STATEMENT is still 79.
#define RC_ENUM_SKIP(row)
    // The last entry leaves a trailing comma, which C++ allows in an enum. The compiler rejects a
    // repeated name here but accepts two names with the same number, so a duplicated row number is
    // caught only by the order check further down.
    RESULT_CODE_ROWS(RC_ENUM_ROW, RC_ENUM_SKIP)
#undef RC_ENUM_ROW
#undef RC_ENUM_SKIP
};

/* Rows of the table, the end row not counted. */
constexpr uint32_t RC_ROWS = 185;

namespace rescode_detail {
// Keeps just the row number, in list order, so that X rows and U rows yield entries of the same
// kind.
#define RC_ORDER_ROW(name, row, state, message) row,
// Unlike RC_ENUM_SKIP, this one must emit the number. Were it empty, index 78 would hold 79 and
// rows_in_order would fail on a correct list.
#define RC_ORDER_SKIP(row) row,
// The array takes its length from the list, so a missing or surplus row shows up in its size; with
// a fixed length of RC_ROWS, missing rows would be filled with zeros instead. At namespace scope
// constexpr gives internal linkage, so several files can include the header without a clash at
// link time.
constexpr uint32_t listed_rows[] = {RESULT_CODE_ROWS(RC_ORDER_ROW, RC_ORDER_SKIP)};
#undef RC_ORDER_ROW
#undef RC_ORDER_SKIP

// Compares each listed number with its index and then the length with RC_ROWS. Both tests are
// needed: the first finds swaps, gaps and repeats, the second finds rows cut from or added to the
// end. It is constexpr so that the static_assert can evaluate it; a loop in such a function needs
// C++14 or later.
constexpr bool rows_in_order()
{
    // The first mismatch settles the answer. If rows 79 and 80 changed places, index 79 would hold
    // 80; if U(78) were deleted, index 78 would hold 79. A repeated number fails too, since one
    // value cannot equal two indexes.
    for (uint32_t i = 0; i < sizeof listed_rows / sizeof listed_rows[0]; i++)
        if (listed_rows[i] != i)
            return false;
    // The size in bytes divided by the element size gives the number of entries: 740 / 4 = 185.
    // Dropping row 184 would leave 184 entries that pass the loop, and adding row 185 alone would
    // give 186 that also pass, so only this comparison ties the list to RC_ROWS.
    return sizeof listed_rows / sizeof listed_rows[0] == RC_ROWS;
}
// Evaluated wherever the header is included, at no cost at run time. The 184 in the text is not
// derived from RC_ROWS, so it has to be changed by hand when the table grows.
static_assert(rows_in_order(), "RESULT_CODE_ROWS must list rows 0 to 184 once each, in order");
} // namespace rescode_detail

// The result code is not stored, because the position in ErrorTable is the code: RC_NO_MEMORY is
// 16, so entry 16 is the one for "S1001". Moving entries would change what the codes report
// without any compile error at their uses.
struct ErrorTableRow {
    // Not a unique key: rows 19 and 109 both list "01004", rows 15 and 162 "S1000", rows 71 and
    // 165 "42000". A SQLSTATE therefore cannot be turned back into one result code.
    const char *sqlstate; /* five characters; empty only in row 0 and the rows never returned */
    // Can tell apart rows that share a SQLSTATE, such as "General error" in row 15 and "Only DDL
    // and DML command can be executed" in row 162. The listed texts are fixed and hold no
    // placeholders to fill in.
    const char *message;
};

// Counts only the rows a result code can index, 0 to 184. The same value, 185, is the index of the
// end row.
constexpr uint32_t ERRTAB_ROWS = RC_ROWS;
// Kept as a number because a constant expression cannot turn an integer into a pointer. Code that
// walks the table can convert the slot to uintptr_t and compare it with this value before using it
// as a string; reading through it would access address 0xFFFF.
constexpr uintptr_t ERRTAB_END_MARK = 0xFFFF; /* the end row's SQLSTATE slot */

// Holds 186 entries, with the end row at index 185. The extern is needed because a const object at
// namespace scope otherwise has internal linkage. A number that does not come from the producers
// must be compared with ERRTAB_ROWS before it is used as an index: 185 would reach the end mark,
// and 186 would run past the array.
extern const ErrorTableRow ErrorTable[ERRTAB_ROWS + 1];

#endif
