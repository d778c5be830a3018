/* Result-column description on the stand-in: the Oracle type of each column and expression and its mapping
 * to SQL type, C type and sizes under the jet and large-number switches. */
#include <gtest/gtest.h>

#include "drv_ora8/db-curs.h"
#include "drv_ora8/db-types.h"
#include "curs_support.h"

namespace {

// One case drives a whole describe: expr becomes the single item of a SELECT over T, jet and large
// go into the connection record, and the remaining fields are what the resulting ColumnDesc must
// hold.
struct DescribeCase {
    const char *expr; /* select-list item over table T */
    uint32_t jet, large;
    int16_t ora_type;
    int32_t sql_type;
    uint32_t ctype;
    uint32_t column_size;
    uint32_t octet_length;
};

// Repeated expressions show what the switches change. N20 becomes a double under jet, but with
// large added it goes back to counted text of 20 digits in 22 octets. N10 is text by default and a
// 4-byte integer under jet, while COUNT(*) is an integer in both cases. NP, a NUMBER without
// precision, is sized as 38 digits in 41 octets, one octet more than N40, which is declared with
// 38 digits.
const DescribeCase kCases[] = {
    {"N12", 0, 0, SQLT_NUM, SQL_DECIMAL, CT_VARCHAR16, 12, 14},
    {"N12", 1, 0, SQLT_NUM, SQL_DOUBLE, CT_DOUBLE, 15, 8},
    {"N12", 0, 1, SQLT_NUM, SQL_DOUBLE, CT_DOUBLE, 15, 8},
    {"N20", 1, 0, SQLT_NUM, SQL_DOUBLE, CT_DOUBLE, 15, 8},
    {"N20", 1, 1, SQLT_NUM, SQL_DECIMAL, CT_VARCHAR16, 20, 22},
    {"N2", 0, 0, SQLT_NUM, SQL_TINYINT, CT_TINYINT, 2, 1},
    {"N4", 0, 0, SQLT_NUM, SQL_SMALLINT, CT_SHORT, 4, 2},
    {"N9", 0, 0, SQLT_NUM, SQL_INTEGER, CT_LONG, 9, 4},
    {"N10", 0, 0, SQLT_NUM, SQL_DECIMAL, CT_VARCHAR16, 10, 12},
    {"N10", 1, 0, SQLT_NUM, SQL_INTEGER, CT_LONG, 10, 4},
    {"N40", 0, 0, SQLT_NUM, SQL_DECIMAL, CT_VARCHAR16, 38, 40},
    {"N40", 1, 0, SQLT_NUM, SQL_DOUBLE, CT_DOUBLE, 15, 8},
    {"S122", 0, 0, SQLT_NUM, SQL_DECIMAL, CT_VARCHAR16, 12, 14},
    {"S122", 1, 0, SQLT_NUM, SQL_DOUBLE, CT_DOUBLE, 15, 8},
    {"NP", 0, 0, SQLT_NUM, SQL_DECIMAL, CT_VARCHAR16, 38, 41},
    {"NP", 1, 0, SQLT_NUM, SQL_DOUBLE, CT_DOUBLE, 15, 8},
    {"F126", 0, 0, SQLT_NUM, SQL_VARCHAR, CT_VARCHAR16, 38, 41},
    {"F49", 0, 0, SQLT_NUM, SQL_DOUBLE, CT_DOUBLE, 15, 8},
    {"COUNT(*)", 0, 0, SQLT_NUM, SQL_INTEGER, CT_LONG, 10, 4},
    {"COUNT(*)", 1, 0, SQLT_NUM, SQL_INTEGER, CT_LONG, 10, 4},
    {"D", 0, 0, SQLT_DAT, SQL_TIMESTAMP, CT_TIMESTAMP, 19, 16},
    {"TS", 0, 0, SQLT_TIMESTAMP, SQL_TIMESTAMP, CT_TIMESTAMP, 29, 16},
    {"V30", 0, 0, SQLT_CHR, SQL_VARCHAR, CT_VARCHAR16, 30, 30},
    {"C5", 0, 0, SQLT_AFC, SQL_CHAR, CT_CHAR, 5, 5},
    /* expressions: arithmetic and numeric functions are NUMBER, text operators VARCHAR2 sized by their
     * operands, date functions DATE */
    {"N9+1", 0, 0, SQLT_NUM, SQL_DECIMAL, CT_VARCHAR16, 38, 41},
    {"N9*S122", 1, 0, SQLT_NUM, SQL_DOUBLE, CT_DOUBLE, 15, 8},
    {"ABS(N9)", 0, 0, SQLT_NUM, SQL_DECIMAL, CT_VARCHAR16, 38, 41},
    {"V30||C5", 0, 0, SQLT_CHR, SQL_VARCHAR, CT_VARCHAR16, 35, 35},
    {"UPPER(V30)", 0, 0, SQLT_CHR, SQL_VARCHAR, CT_VARCHAR16, 30, 30},
    {"SUBSTR(V30,1,4)", 0, 0, SQLT_CHR, SQL_VARCHAR, CT_VARCHAR16, 30, 30},
    {"'ab'||V30", 0, 0, SQLT_CHR, SQL_VARCHAR, CT_VARCHAR16, 32, 32},
    {"SYSDATE", 0, 0, SQLT_DAT, SQL_TIMESTAMP, CT_TIMESTAMP, 19, 16},
    {"ADD_MONTHS(D,1)", 0, 0, SQLT_DAT, SQL_TIMESTAMP, CT_TIMESTAMP, 19, 16},
};

class DescribeTest : public ::testing::Test {
protected:
    DbConnFixture f;
    void SetUp() override
    {
        f.run("CREATE TABLE T (N12 NUMBER(12,0), N20 NUMBER(20), N2 NUMBER(2), N4 NUMBER(4), N9 NUMBER(9),"
              " N10 NUMBER(10), N40 NUMBER(38), S122 NUMBER(12,2), NP NUMBER, F126 FLOAT(126), F49 FLOAT(49),"
              " D DATE, TS TIMESTAMP, V30 VARCHAR2(30), C5 CHAR(5))");
    }
};

TEST_F(DescribeTest, ColumnsAndExpressionsMapAsTheirOracleTypes)
{
    for (const DescribeCase &k : kCases) {
        SCOPED_TRACE(std::string(k.expr) + " jet " + std::to_string(k.jet) + " large " +
                     std::to_string(k.large));
        // The switches are set before the cursor is created and prepared, so whichever step reads
        // them sees this case's values.
        f.conn.jet_switch = k.jet;
        f.conn.large_numbers = k.large;
        // A new cursor for each case starts from a zeroed record, so ncols and cols[0] cannot be
        // left over from the case before.
        DbCursor c(f);
        ASSERT_EQ(RC_OK, c.prepare(std::string("SELECT ") + k.expr + " FROM T", REQ_KIND_SELECT))
            << c.error();
        ASSERT_EQ(RC_OK, DB_DescribeOutput(c.curs, 1)) << c.error();
        ASSERT_EQ(1, c.rec.ncols);
        const ColumnDesc &cd = c.rec.cols[0];
        EXPECT_EQ(k.ora_type, cd.ora_type);
        EXPECT_EQ(k.sql_type, cd.sql_type);
        EXPECT_EQ(k.ctype, cd.ctype);
        EXPECT_EQ(k.column_size, cd.column_size);
        EXPECT_EQ(k.octet_length, cd.octet_length);
    }
}

TEST_F(DescribeTest, LabelsNullabilityAndDigits)
{
    f.run("CREATE TABLE L (A_COLUMN_NAME_THAT_IS_LONGER_THAN_FORTY_BYTES NUMBER(5) NOT NULL, B DATE)");
    DbCursor c(f);
    ASSERT_EQ(RC_OK, c.prepare("SELECT A_COLUMN_NAME_THAT_IS_LONGER_THAN_FORTY_BYTES, B, 1+2 AS \"\" FROM L",
                               REQ_KIND_SELECT))
        << c.error();
    ASSERT_EQ(RC_OK, DB_DescribeOutput(c.curs, 1)) << c.error();
    ASSERT_EQ(3, c.rec.ncols);
    // The label is cut to 40 of the name's 45 characters, while base_column keeps the full name;
    // code that needs the real column must use base_column.
    EXPECT_EQ(40u, strlen(c.rec.cols[0].label));
    EXPECT_STREQ("A_COLUMN_NAME_THAT_IS_LONGER_THAN_FORTY_BYTES", c.rec.cols[0].base_column);
    EXPECT_EQ(0x30u, c.rec.cols[0].nullable); /* not nullable, searchable 3 */
    // B has no NOT NULL, so the low bit is set beside the same 3 in the upper digit.
    EXPECT_EQ(0x31u, c.rec.cols[1].nullable);
    /* a second describe of the same prepare does nothing */
    EXPECT_EQ(RC_OK, DB_DescribeOutput(c.curs, 1));
    EXPECT_EQ(1u, c.curs->described);
}

TEST_F(DescribeTest, ScaledNumberKeepsItsDigitsAndFloatHasNone)
{
    DbCursor c(f);
    ASSERT_EQ(RC_OK, c.prepare("SELECT S122, F49, TS, D FROM T", REQ_KIND_SELECT));
    ASSERT_EQ(RC_OK, DB_DescribeOutput(c.curs, 1)) << c.error();
    EXPECT_EQ(2, c.rec.cols[0].decimal_digits);
    EXPECT_EQ(0, c.rec.cols[1].decimal_digits);
    // TS carries nine fraction digits, so its text is 19 + 1 + 9 = 29 characters wide; D has none
    // and stops at 19.
    EXPECT_EQ(9, c.rec.cols[2].decimal_digits);
    EXPECT_EQ(29u, c.rec.cols[2].display_size);
    EXPECT_EQ(0, c.rec.cols[3].decimal_digits);
    EXPECT_EQ(19u, c.rec.cols[3].display_size);
}

TEST_F(DescribeTest, UnknownTableDescribesNoColumnsWithTheErrorPosted)
{
    DbCursor c(f);
    // The prepare does not look up the table, so the missing name shows up at the describe.
    ASSERT_EQ(RC_OK, c.prepare("SELECT X FROM NO_SUCH_TABLE", REQ_KIND_SELECT));
    // The describe returns RC_OK even so: a caller must check ncols or the posted error, here
    // ORA-00942, table or view does not exist.
    EXPECT_EQ(RC_OK, DB_DescribeOutput(c.curs, 1));
    EXPECT_EQ(0, c.rec.ncols);
    EXPECT_EQ(942, c.native());
}

TEST(ColInfoMapping, UnsupportedOracleTypeFailsTheDescription)
{
    ColumnDesc cd{};
    OciColDesc od{};
    od.ora_type = SQLT_RID;
    strcpy(od.name, "R");
    EXPECT_EQ(RC_GENERAL_ERROR, db_ColDescToColInfo(&cd, 1, &od, 0, 0, 0));
    // cd starts zeroed, so this free is valid whether or not the mapping got as far as setting
    // base_column.
    free(cd.base_column);
}

TEST(ColInfoMapping, NamelessColumnIsLabelledByItsNumber)
{
    ColumnDesc cd{};
    OciColDesc od{};
    od.ora_type = SQLT_CHR;
    od.size = 10;
    // The name in od is empty from the zeroing, so the label is built from the column number
    // passed in, 3.
    EXPECT_EQ(RC_OK, db_ColDescToColInfo(&cd, 3, &od, 0, 0, 0));
    EXPECT_STREQ("EXPR_3", cd.label);
    free(cd.base_column);
}

TEST(ColInfoMapping, WideClientGetsWideTypes)
{
    ColumnDesc cd{};
    OciColDesc od{};
    od.ora_type = SQLT_CHR;
    od.size = 10;
    strcpy(od.name, "V");
    // The last argument asks for wide types; the same SQLT_CHR maps to SQL_VARCHAR and
    // CT_VARCHAR16 for V30 in the cases above, where the connection is not wide.
    EXPECT_EQ(RC_OK, db_ColDescToColInfo(&cd, 1, &od, 0, 0, 1));
    EXPECT_EQ(SQL_WVARCHAR, cd.sql_type);
    EXPECT_EQ(CT_WVARCHAR32, cd.ctype);
    free(cd.base_column);
}

} // namespace
