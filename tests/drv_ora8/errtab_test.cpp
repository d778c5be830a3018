/* Tests of the error table and the Oracle error map. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "drv_ora8/o-errtab.h"

namespace {

TEST(ErrorTable, GoldenRows)
{
    // These rows pin texts to their positions. The RC_ codes are used as indexes into the table,
    // so a row inserted or removed in the middle would silently give later codes the wrong
    // message.
    const struct { uint32_t row; const char *sqlstate, *message; } golden[] = {
        {0, "", ""},
        {1, "IM001", "Driver does not support this function"},
        {8, "IM009", "Unable to load translation DLL"},
        {15, "S1000", "General error"},
        {16, "S1001", "Memory allocation failure"},
        {19, "01004", "Data was truncated"},
        {21, "S1009", "Invalid argument value"},
        {43, "S1C00", "Driver not capable"},
        {75, "01S02", "Option Value Changed"},
        {76, "IM903", "Client Installation Problem Detected. ReInstall."},
        {109, "01004", "String data, right truncated"},
        {131, "S1014", "Limit on the number of handles exceeded"},
        {142, "IM008", "Dialog failed"},
        {152, "IM927", "Agent needs a newer broker"},
        {162, "S1000", "Only DDL and DML command can be executed"},
        {165, "42000", "Statement(s) could not be prepared"},
        {170, "IM932", "Enlistment in DTC transaction failed "},
        {172, "IM934", "SQL statement can only be prepared on a static or forward-only cursor"},
        {183, "IM500", "Failover completed."},
        {184, "IM501", "Failover aborted."},
    };
    for (const auto &g : golden) {
        EXPECT_STREQ(ErrorTable[g.row].sqlstate, g.sqlstate) << "row " << g.row;
        EXPECT_STREQ(ErrorTable[g.row].message, g.message) << "row " << g.row;
    }
}

TEST(ErrorTable, EndsWithAnEndRowAfterItsRows)
{
    // The end row holds the number 0xFFFF where other rows have a pointer. It is compared as an
    // integer because following it as a string would read an invalid address; the loops below
    // therefore stop before ERRTAB_ROWS.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ErrorTable[ERRTAB_ROWS].sqlstate), 0xFFFFu);
    EXPECT_STREQ(ErrorTable[ERRTAB_ROWS].message, "");
    /* every row is readable text; a row with a message has a five-character SQLSTATE */
    uint32_t listed = 0;
    for (uint32_t i = 0; i < ERRTAB_ROWS; i++) {
        ASSERT_NE(ErrorTable[i].sqlstate, nullptr) << i;
        ASSERT_NE(ErrorTable[i].message, nullptr) << i;
        // Rows without a message are allowed as gaps that keep later rows in place. Just the ones
        // with a message are counted and need a full SQLSTATE.
        if (ErrorTable[i].message[0] != '\0') {
            listed++;
            EXPECT_EQ(std::strlen(ErrorTable[i].sqlstate), 5u) << i;
        }
    }
    EXPECT_EQ(listed, 165u);
    /* only these SQLSTATEs appear on two rows */
    std::map<std::string, int> seen;
    // Row 0 is the empty row, so the count starts at 1.
    for (uint32_t i = 1; i < ERRTAB_ROWS; i++)
        if (ErrorTable[i].sqlstate[0] != '\0')
            seen[ErrorTable[i].sqlstate]++;
    // A SQLSTATE does not always identify a row: 01004 stands on rows 19 and 109 and S1000 on 15
    // and 162. Comparing the whole map also catches a new duplicate or a third use.
    std::map<std::string, int> twice;
    for (const auto &[state, n] : seen)
        if (n > 1)
            twice[state] = n;
    EXPECT_EQ(twice, (std::map<std::string, int>{{"01004", 2}, {"42000", 2}, {"S1000", 2}}));
}

TEST(ErrorTable, OracleErrorMap)
{
    // Error 0 maps to the empty row 0 and is not treated as unknown. The last three codes have no
    // entry: the index lookup returns the caller's default for them, and the SQLSTATE lookup
    // returns S1000 by itself.
    const struct { int32_t ora; uint32_t row; const char *sqlstate; } cases[] = {
        {0, 0, ""},          {60, 70, "40001"},    {903, 10, "42S02"},   {942, 10, "42S02"},
        {904, 14, "42S22"},  {955, 9, "42S01"},    {1013, 20, "S1008"},  {1033, 50, "08001"},
        {1034, 50, "08001"}, {1430, 13, "42S21"},  {1476, 61, "22012"},  {12571, 54, "08S01"},
        {1017, 77, "S1000"}, {-1, 77, "S1000"},    {3113, 77, "S1000"},
    };
    for (const auto &c : cases) {
        // The default of 77 is a row that no mapped code in these cases uses, so a result of 77
        // shows that the lookup fell through.
        EXPECT_EQ(ORA_ErrorIndexOfOra(c.ora, 77), c.row) << c.ora;
        EXPECT_STREQ(ORA_SqlStateOfOra(c.ora), c.sqlstate) << c.ora;
    }
    /* the SQLSTATE is the table's own text */
    EXPECT_EQ(ORA_SqlStateOfOra(1017), ErrorTable[15].sqlstate);
}

TEST(ErrorTable, RecordFromARow)
{
    // Row 0 is accepted as it is. Numbers past the last row, 185 and 0xFFFFFFFF, give a record
    // made from row 15, the general error, instead of reading beyond the table.
    const struct { uint32_t row, made_from; } cases[] = {
        {75, 75}, {170, 170}, {0, 0}, {185, 15}, {0xFFFFFFFF, 15},
    };
    for (const auto &c : cases) {
        ErrorRecord *r = ErrRec_FromIndex(c.row);
        ASSERT_NE(r, nullptr) << c.row;
        // This compares pointers, not characters. The record borrows the SQLSTATE from the table,
        // so that text must not be freed or changed through a record.
        EXPECT_EQ(r->sqlstate, ErrorTable[c.made_from].sqlstate) << c.row; /* the table's own text */
        EXPECT_STREQ(r->message, ErrorTable[c.made_from].message) << c.row;
        EXPECT_NE(r->message, ErrorTable[c.made_from].message); /* the message is a copy */
        EXPECT_EQ(r->native_error, 0);
        EXPECT_EQ(r->next, nullptr);
        // One free releases the whole record, since the message is stored inside it.
        free(r);
    }
    ErrorRecord *r = ErrRec_FromIndex(75);
    EXPECT_STREQ(r->sqlstate, "01S02");
    EXPECT_STREQ(r->message, "Option Value Changed");
    free(r);
    r = ErrRec_FromIndex(170);
    EXPECT_STREQ(r->message, "Enlistment in DTC transaction failed "); /* with its trailing blank */
    free(r);
}

} // namespace

/* The names every layer uses stand for the rows their messages say. */
TEST(ErrorTable, NamedRowsCarryTheirMessages)
{
    // The code comes from the named constant and the row is written out as a number, so
    // renumbering a constant and moving a table row are both noticed.
    struct Case {
        uint32_t code;
        uint32_t row;
        const char *sqlstate;
        const char *message;
    };
    const Case cases[] = {
        {RC_NOT_SUPPORTED, 1, "IM001", "Driver does not support this function"},
        {RC_GENERAL_ERROR, 15, "S1000", "General error"},
        {RC_NO_MEMORY, 16, "S1001", "Memory allocation failure"},
        {RC_BAD_ARGUMENT, 21, "S1009", "Invalid argument value"},
        {RC_SEQUENCE_ERROR, 22, "S1010", "Function sequence error"},
        {RC_NOT_CAPABLE, 43, "S1C00", "Driver not capable"},
        {RC_LINK_FAILURE, 54, "08S01", "Communication link failure"},
        {RC_SYNTAX_ERROR, 68, "37000", "Syntax error or access"},
        {RC_OPTION_CHANGED, 75, "01S02", "Option Value Changed"},
        {RC_TRUNCATED, 109, "01004", "String data, right truncated"},
        {RC_HANDLE_LIMIT, 131, "S1014", "Limit on the number of handles exceeded"},
        {RC_NEEDS_NEWER_BROKER, 152, "IM927", "Agent needs a newer broker"},
        {RC_FAILOVER_ABORTED, 184, "IM501", "Failover aborted."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.code, c.row);
        // Indexed by the code itself, the way the constants are meant to be used.
        EXPECT_STREQ(ErrorTable[c.code].sqlstate, c.sqlstate) << c.row;
        EXPECT_STREQ(ErrorTable[c.code].message, c.message) << c.row;
    }
}
