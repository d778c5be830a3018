/* Tests of the data dictionary: the catalog query texts of the driver, expanded for a few argument cases,
 * run through OCI on a fixture of two schemas (a grant, synonyms, comments, keys, a unique index and every
 * column type), with their exact rows and column names; what a session may see; the catalog views made by
 * the administration command. */
#include <cstring>
#include <set>
#include <gtest/gtest.h>

#include "dict_fixture.h"
#include "drv_ora8/o-cattext.h"
#include "oci_support.h"
#include "ocisqlite/ocisqlite.h"
#include "scrs/sql/qtemplate.h"

namespace {

/* Every row of a query: column names joined by ",", then one line per row, cells joined by "|", "~" for
 * null. */
std::string table_of(Session &s, const std::string &sql)
{
    // A failing statement is turned into text instead of ending the test, so the caller's
    // comparison fails and prints the Oracle code and message next to the rows it wanted.
    if (s.exec(sql) != OCI_SUCCESS)
        return "error " + std::to_string(s.code()) + ": " + s.text();
    ub4 n = 0;
    // The column count comes from the executed statement, so one routine serves queries of any
    // shape. It is read after exec because the select list must be known by then.
    OCIAttrGet(s.st, OCI_HTYPE_STMT, &n, nullptr, OCI_ATTR_PARAM_COUNT, s.err);
    std::string out;
    // OCI keeps the addresses given at define time and writes to them on each fetch, so both
    // vectors get their final size here and must not grow later. 4001 bytes hold a 4000-byte value
    // and the zero that SQLT_STR appends.
    std::vector<std::vector<char>> buf(n, std::vector<char>(4001));
    std::vector<sb2> ind(n);
    for (ub4 i = 0; i < n; i++) {
        void *p = nullptr;
        // OCI numbers select-list positions from 1, while the buffers are indexed from 0.
        OCIParamGet(s.st, OCI_HTYPE_STMT, s.err, &p, i + 1);
        OraText *name = nullptr;
        ub4 len = 0;
        OCIAttrGet(p, OCI_DTYPE_PARAM, &name, &len, OCI_ATTR_NAME, s.err);
        // The name OCI returns is a pointer with a length and need not end in a zero, so the
        // string is built from both.
        out += (i ? "," : "") + std::string((const char *)name, len);
        OCIDefine *d = nullptr;
        // Each column is fetched as text whatever its type, so a number such as 22 arrives as "22"
        // and can be compared as a string. The indicator is the one way to tell NULL from an empty
        // buffer.
        OCIDefineByPos(s.st, &d, s.err, i + 1, buf[i].data(), 4001, SQLT_STR, &ind[i], nullptr, nullptr,
                       OCI_DEFAULT);
    }
    // The header line is finished before the first fetch, so a query without rows gives exactly
    // its header. Cases that expect nothing rely on this and use a bare k...Head constant.
    out += "\n";
    sword rc;
    // One row is fetched per call and overwrites the previous one, so its cells are copied to the
    // output before the next call. Any status but plain success leaves the loop,
    // OCI_SUCCESS_WITH_INFO included.
    while ((rc = OCIStmtFetch(s.st, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT)) == OCI_SUCCESS) {
        // An indicator of -1 is OCI's mark for NULL. The buffer may then still hold the previous
        // row's value, so it is not read.
        for (ub4 i = 0; i < n; i++)
            out += (i ? "|" : "") + (ind[i] == -1 ? std::string("~") : std::string(buf[i].data()));
        out += "\n";
    }
    // OCI_NO_DATA is the normal end. Any other status is added after the rows read so far, so a
    // result broken off halfway cannot equal the expected text.
    if (rc != OCI_NO_DATA)
        out += "fetch error " + std::to_string(s.code()) + ": " + s.text();
    return out;
}

/* The text of a catalog query for the given parameters (none: absent), made safe as the driver does. */
std::string expand(CatQuery id, std::vector<const char *> params)
{
    const CatTextEntry *e = ORA_CatText(id);
    CatParams p;
    // The parameter block is sized by the text's own count and filled by position. The loop stops
    // at the shorter of the two lists: missing trailing parameters stay as the init call left
    // them, and surplus ones are dropped, which lets one list serve two texts with different
    // counts.
    ORA_CatParamsInit(&p, e->param_count);
    for (uint32_t i = 0; i < e->param_count && i < params.size(); i++)
        ORA_CatParamsSet(&p, i, params[i], e->kinds[i]);
    std::string out;
    db_ExpandQueryTemplate(&out, e->text, p.argv, p.count);
    return out;
}

// googletest builds a new object for each TEST_F, so every test gets its own instance with freshly
// loaded schemas, and tables dropped or synonyms replaced in one test do not reach another.
struct Fixture : ::testing::Test {
    TestInstance inst;
    Session s;
    void SetUp() override
    {
        // BOB's script goes first because the grant names a table of his, and the shared session
        // logs on last, when both schemas and the grant are in place. A fatal failure here makes
        // googletest skip the test body.
        inst.run("BOB", kDictBob);
        std::string err;
        ASSERT_EQ(0, osq_grant(inst.home, "ORCL", "SCOTT", "BOB", "ORDERS", "SELECT", &err)) << err;
        inst.run("SCOTT", kDictScott);
        ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw)) << s.text();
    }
};

} // namespace

// The heads fix the names and the order of the result columns, and each ends in a newline so that
// it is also the whole output of an empty result. In the column rows, CHAR_OCTET_LENGTH is filled
// for VARCHAR2 and CHAR only: C_VC gives 20, while C_NVC and C_RAW give "~".
const char *const kColumnsHead =
    "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,COLUMN_NAME,DATA_TYPE,TYPE_NAME,COLUMN_SIZE,BUFFER_LENGTH,DECIMAL_DIGITS,"
    "NUM_PREC_RADIX,NULLABLE,REMARKS,COLUMN_DEF,SQL_DATA_TYPE,SQL_DATETIME_SUB,CHAR_OCTET_LENGTH,"
    "ORDINAL_POSITION,IS_NULLABLE\n";
// KEY_SEQ counts from 1 within a key, so the key of ASSIGN gives DEPTNO with 1 and PROJ with 2.
const char *const kPkHead = "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,COLUMN_NAME,KEY_SEQ,PK_NAME\n";
// The parent's four columns come before the child's four. The same row is expected whether the
// parameters name the parent table, DEPT, or the child table, ASSIGN.
const char *const kFkHead = "PKTABLE_CAT,PKTABLE_SCHEM,PKTABLE_NAME,PKCOLUMN_NAME,FKTABLE_CAT,FKTABLE_SCHEM,"
                            "FKTABLE_NAME,FKCOLUMN_NAME,KEY_SEQ,UPDATE_RULE,DELETE_RULE,FK_NAME,PK_NAME,"
                            "DEFERRABILITY\n";
// The first eleven columns end at INT_POS; the last three name the table and index behind the row.
// The ROWID row belongs to no index and carries a single space in those three, not NULL, so it
// ends in "| | | ".
const char *const kSpecHead =
    "SCOPE,COLUMN_NAME,DATA_TYPE,TYPE_NAME,COLUMN_SIZE,BUFFER_LENGTH,DECIMAL_DIGITS,"
    "PSEUDO_COLUMN,INT_ID,INT_COLS,INT_POS,TABLE_SCHEM,TABLE_NAME,INDEX_NAME\n";
// Through a synonym the table columns show the synonym, SCOTT and ORD, while INDEX_QUALIFIER shows
// BOB, the owner of the real index.
const char *const kStatHead = "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,NON_UNIQUE,INDEX_QUALIFIER,INDEX_NAME,TYPE,"
                              "ORDINAL_POSITION,COLUMN_NAME,ASC_OR_DESC,CARDINALITY,PAGES,FILTER_CONDITION\n";
// With "R" as the fifth parameter the tables query adds a sixth column, headed 0, which is why
// that case spells out its own head. It is 0 for SCOTT's own tables and views and 1 for the rest,
// and it sorts first: the synonym ORD gets 1 although SCOTT owns it, and so comes after
// BOB.ORDERS.
const char *const kTablesHead = "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,TABLE_TYPE,REMARKS\n";
const char *const kTabPrivHead = "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,GRANTOR,GRANTEE,PRIVILEGE,IS_GRANTABLE\n";

// One run of a catalog text. The parameters stand in the order of the text's placeholders, where
// nullptr means not given and "" means given but empty; the two are passed on as different values.
struct TextCase {
    const char *what;
    CatQuery id;
    std::vector<const char *> params;
    // The complete output of table_of, header and row order included, so a changed sort order
    // fails the case just as a changed value does.
    std::string expected;
};

// The cases pair a feature with its absence: ORD is found with the synonym flag "Y" and yields the
// bare header with "". A synonym's columns, keys and statistics are reported under SCOTT and ORD,
// but its special columns under BOB and ORDERS. The type list is read loosely: "VIEW, 'synonym'"
// mixes a bare word with a quoted lower-case one and selects both VIEW and SYNONYM rows.
std::vector<TextCase> text_cases()
{
    // The key name of ORDERS is copied into a std::string so that it can be joined with the
    // literals around it in the expected rows.
    std::string pk = kDictOrdersPk;
    return {
        {"columns of one table with remarks",
         CQ_COLUMNS,
         {nullptr, "SCOTT", "DEPT", nullptr, "1", "Y", ""},
         std::string(kColumnsHead) + "~|SCOTT|DEPT|DEPTNO|0|NUMBER|2|22|0|10|0|~|~|0|0|~|1|YES\n"
                                     "~|SCOTT|DEPT|DNAME|0|VARCHAR2|0|14|~|~|1|~|~|0|0|14|2|YES\n"
                                     "~|SCOTT|DEPT|LOC|0|VARCHAR2|0|13|~|~|1|Where it is|~|0|0|13|3|YES\n"},
        {"columns of every type",
         CQ_COLUMNS,
         {nullptr, "SCOTT", "KINDS", nullptr, "1", "", ""},
         std::string(kColumnsHead) +
             "~|SCOTT|KINDS|C_VC|0|VARCHAR2|0|20|~|~|1|~|~|0|0|20|1|YES\n"
             "~|SCOTT|KINDS|C_NVC|0|NVARCHAR2|0|10|~|~|1|~|~|0|0|~|2|YES\n"
             "~|SCOTT|KINDS|C_CH|0|CHAR|0|3|~|~|1|~|~|0|0|3|3|YES\n"
             "~|SCOTT|KINDS|C_NCH|0|NCHAR|0|2|~|~|1|~|~|0|0|~|4|YES\n"
             "~|SCOTT|KINDS|C_NUM|0|NUMBER|0|22|~|10|1|~|~|0|0|~|5|YES\n"
             "~|SCOTT|KINDS|C_NUM52|0|NUMBER|5|22|2|10|1|~|~|0|0|~|6|YES\n"
             "~|SCOTT|KINDS|C_INT|0|NUMBER|0|22|0|10|1|~|~|0|0|~|7|YES\n"
             "~|SCOTT|KINDS|C_FLT|0|FLOAT|126|22|~|2|1|~|~|0|0|~|8|YES\n"
             "~|SCOTT|KINDS|C_BF|0|BINARY_FLOAT|0|4|~|10|1|~|~|0|0|~|9|YES\n"
             "~|SCOTT|KINDS|C_BD|0|BINARY_DOUBLE|0|8|~|10|1|~|~|0|0|~|10|YES\n"
             "~|SCOTT|KINDS|C_DT|0|DATE|0|7|~|~|1|~|~|0|0|~|11|YES\n"
             "~|SCOTT|KINDS|C_TS|0|TIMESTAMP(6)|0|11|6|~|1|~|~|0|0|~|12|YES\n"
             "~|SCOTT|KINDS|C_TS3|0|TIMESTAMP(3)|0|11|3|~|1|~|~|0|0|~|13|YES\n"
             "~|SCOTT|KINDS|C_CLOB|0|CLOB|2147483647|2147483647|~|~|1|~|~|0|0|~|14|YES\n"
             "~|SCOTT|KINDS|C_NCLOB|0|NCLOB|0|4000|~|~|1|~|~|0|0|~|15|YES\n"
             "~|SCOTT|KINDS|C_BLOB|0|BLOB|2147483647|2147483647|~|~|1|~|~|0|0|~|16|YES\n"
             "~|SCOTT|KINDS|C_RAW|0|RAW|0|16|~|~|1|~|~|0|0|~|17|YES\n"
             "~|SCOTT|KINDS|C_LONG|0|LONG|0|0|~|~|1|~|~|0|0|~|18|YES\n"
             "~|SCOTT|KINDS|C_LR|0|LONG RAW|0|0|~|~|1|~|~|0|0|~|19|YES\n"
             "~|SCOTT|KINDS|C_RID|0|ROWID|0|10|~|~|1|~|~|0|0|~|20|YES\n"},
        {"columns by patterns, a view included",
         CQ_COLUMNS,
         {nullptr, "SC%", "DEPT%", "%NAME", "1", "", ""},
         std::string(kColumnsHead) + "~|SCOTT|DEPT|DNAME|0|VARCHAR2|0|14|~|~|1|~|~|0|0|14|2|YES\n"
                                     "~|SCOTT|DEPT_V|DNAME|0|VARCHAR2|0|14|~|~|1|~|~|0|0|14|2|YES\n"},
        {"columns with a default, composite key",
         CQ_COLUMNS,
         {nullptr, nullptr, "ASSIGN", nullptr, "1", "", ""},
         std::string(kColumnsHead) + "~|SCOTT|ASSIGN|DEPTNO|0|NUMBER|2|22|0|10|0|~|~|0|0|~|1|YES\n"
                                     "~|SCOTT|ASSIGN|PROJ|0|CHAR|0|4|~|~|0|~|~|0|0|4|2|YES\n"
                                     "~|SCOTT|ASSIGN|BUDGET|0|NUMBER|9|22|2|10|1|~|0|0|0|~|3|YES\n"},
        {"columns of a synonym",
         CQ_COLUMNS,
         {nullptr, nullptr, "ORD", nullptr, "1", "Y", "Y"},
         std::string(kColumnsHead) + "~|SCOTT|ORD|ID|0|NUMBER|8|22|0|10|0|~|~|0|0|~|1|YES\n"
                                     "~|SCOTT|ORD|NOTE|0|VARCHAR2|0|30|~|~|1|~|~|0|0|30|2|YES\n"},
        {"columns of a synonym, synonyms off",
         CQ_COLUMNS,
         {nullptr, nullptr, "ORD", nullptr, "1", "", ""},
         kColumnsHead},
        {"composite primary key",
         CQ_PRIMARY_KEYS,
         {nullptr, "SCOTT", "ASSIGN", ""},
         std::string(kPkHead) + "~|SCOTT|ASSIGN|DEPTNO|1|PK_ASSIGN\n~|SCOTT|ASSIGN|PROJ|2|PK_ASSIGN\n"},
        {"primary key through a synonym",
         CQ_PRIMARY_KEYS,
         {nullptr, nullptr, "ORD", "Y"},
         std::string(kPkHead) + "~|SCOTT|ORD|ID|1|" + pk + "\n"},
        {"foreign keys of a primary-key table",
         CQ_FOREIGN_KEYS,
         {nullptr, "SCOTT", "DEPT", nullptr, nullptr, nullptr, ""},
         std::string(kFkHead) + "~|SCOTT|DEPT|DEPTNO|~|SCOTT|ASSIGN|DEPTNO|1|1|0|FK_ASSIGN_DEPT|PK_DEPT|0\n"},
        {"foreign keys of a foreign-key table",
         CQ_FOREIGN_KEYS,
         {nullptr, nullptr, nullptr, nullptr, "SCOTT", "ASSIGN", "Y"},
         std::string(kFkHead) + "~|SCOTT|DEPT|DEPTNO|~|SCOTT|ASSIGN|DEPTNO|1|1|0|FK_ASSIGN_DEPT|PK_DEPT|0\n"},
        {"no foreign keys point at a table without any",
         CQ_FOREIGN_KEYS,
         {nullptr, "SCOTT", "ASSIGN", nullptr, nullptr, nullptr, ""},
         kFkHead},
        {"procedure columns: no procedures",
         CQ_PROC_COLUMNS,
         {nullptr, nullptr, "%", nullptr, nullptr, "Y"},
         "PROCEDURE_CAT,PROCEDURE_SCHEM,PROCEDURE_NAME,COLUMN_NAME,COLUMN_TYPE,DATA_TYPE,TYPE_NAME,COLUMN_SIZE,"
         "BUFFER_LENGTH,DECIMAL_DIGITS,NUM_PREC_RADIX,NULLABLE,REMARKS,COLUMN_DEF,SQL_DATA_TYPE,SQL_DATETIME_SUB,"
         "CHAR_OCTET_LENGTH,ORDINAL_POSITION,IS_NULLABLE\n"},
        {"procedures: none",
         CQ_PROCEDURES,
         {nullptr, "SCOTT", "P%", "PKG", "Y"},
         "PROCEDURE_CAT,PROCEDURE_SCHEM,PROCEDURE_NAME,NUM_INPUT_PARAMETERS,NUM_OUTPUT_PARAMETERS,"
         "NUM_RESULT_SETS,REMARKS,PROCEDURE_TYPE\n"},
        {"special columns: both unique indexes, then ROWID",
         CQ_SPECIAL_COLUMNS,
         {nullptr, "SCOTT", "DEPT", "ROWID", "Y"},
         std::string(kSpecHead) + "2|DNAME|12|VARCHAR2|~|14|~|1|1|1|1|SCOTT|DEPT|DEPT_DNAME\n"
                                  "2|DEPTNO|2|NUMBER|2|22|0|1|1|1|1|SCOTT|DEPT|PK_DEPT\n"
                                  "1|ROWID|1|CHAR|18|18|0|2|2|1|1| | | \n"},
        {"special columns through a synonym",
         CQ_SPECIAL_COLUMNS,
         {nullptr, nullptr, "ORD", "ROWID", "Y"},
         std::string(kSpecHead) + "2|ID|2|NUMBER|8|22|0|1|1|1|1|BOB|ORDERS|" + pk +
             "\n1|ROWID|1|CHAR|18|18|0|2|2|1|1| | | \n"},
        {"special columns other than the best row identifier",
         CQ_SPECIAL_COLUMNS,
         {nullptr, "SCOTT", "DEPT", "", ""},
         kSpecHead},
        {"statistics, unique only",
         CQ_STATISTICS,
         {nullptr, "SCOTT", "DEPT", "UNIQUE", ""},
         std::string(kStatHead) + "~|SCOTT|DEPT|0|SCOTT|DEPT_DNAME|3|1|DNAME|A|~|~|~\n"
                                  "~|SCOTT|DEPT|0|SCOTT|PK_DEPT|3|1|DEPTNO|A|~|~|~\n"},
        {"statistics of a composite key",
         CQ_STATISTICS,
         {nullptr, "SCOTT", "ASSIGN", "", ""},
         std::string(kStatHead) + "~|SCOTT|ASSIGN|0|SCOTT|PK_ASSIGN|3|1|DEPTNO|A|~|~|~\n"
                                  "~|SCOTT|ASSIGN|0|SCOTT|PK_ASSIGN|3|2|PROJ|A|~|~|~\n"},
        {"statistics through a synonym",
         CQ_STATISTICS,
         {nullptr, nullptr, "ORD", "", "Y"},
         std::string(kStatHead) + "~|SCOTT|ORD|0|BOB|" + pk + "|3|1|ID|A|~|~|~\n"},
        {"tables, own first, synonyms",
         CQ_TABLES,
         {nullptr, nullptr, nullptr, nullptr, "R", "Y"},
         "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,TABLE_TYPE,REMARKS,0\n"
         "~|SCOTT|ASSIGN|TABLE|~|0\n~|SCOTT|DEPT|TABLE|~|0\n~|SCOTT|DEPT_V|VIEW|~|0\n~|SCOTT|KINDS|TABLE|~|0\n"
         "~|SCOTT|O'Brien|TABLE|~|0\n~|BOB|ORDERS|TABLE|~|1\n~|SCOTT|ORD|SYNONYM|~|1\n"},
        {"tables by type list",
         CQ_TABLES,
         {nullptr, "SCOTT", "%", "VIEW, 'synonym'", "", "Y"},
         std::string(kTablesHead) + "~|SCOTT|DEPT_V|VIEW|~\n~|SCOTT|ORD|SYNONYM|~\n"},
        {"tables by pattern",
         CQ_TABLES,
         {nullptr, "%", "O%", nullptr, "", ""},
         std::string(kTablesHead) + "~|BOB|ORDERS|TABLE|~\n~|SCOTT|O'Brien|TABLE|~\n"},
        {"patterns tell upper from lower case",
         CQ_TABLES,
         {nullptr, "%", "o%", nullptr, "", ""},
         kTablesHead},
        {"a quote in a name finds its table",
         CQ_TABLES,
         {nullptr, nullptr, "O'Brien", nullptr, "", ""},
         std::string(kTablesHead) + "~|SCOTT|O'Brien|TABLE|~\n"},
        {"a name that tries to widen the query finds nothing",
         CQ_TABLES,
         {nullptr, nullptr, "x' OR '1'='1", nullptr, "", "Y"},
         kTablesHead},
        {"a type list that tries to widen the query finds nothing",
         CQ_TABLES,
         {nullptr, nullptr, nullptr, "'X') OR (1=1", "", ""},
         kTablesHead},
        {"table schemas", CQ_TABLE_SCHEMAS, {"Y"}, std::string(kTablesHead) + "~|BOB|~|~|~\n~|SCOTT|~|~|~\n"},
        {"table types with synonyms",
         CQ_TABLE_TYPES,
         {"Y"},
         std::string(kTablesHead) + "~|~|~|SYNONYM|~\n~|~|~|TABLE|~\n~|~|~|VIEW|~\n"},
        {"table types", CQ_TABLE_TYPES, {""}, std::string(kTablesHead) + "~|~|~|TABLE|~\n~|~|~|VIEW|~\n"},
        {"column privileges: grants are per table",
         CQ_COLUMN_PRIVILEGES,
         {nullptr, "BOB", "ORDERS", nullptr, "Y"},
         "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,COLUMN_NAME,GRANTOR,GRANTEE,PRIVILEGE,IS_GRANTABLE\n"},
        {"table privileges with synonyms",
         CQ_TABLE_PRIVILEGES,
         {nullptr, nullptr, nullptr, "Y"},
         std::string(kTabPrivHead) + "~|BOB|ORDERS|BOB|SCOTT|SELECT|NO\n~|SCOTT|ORD|BOB|SCOTT|SELECT|NO\n"},
        {"table privileges by pattern",
         CQ_TABLE_PRIVILEGES,
         {nullptr, "BOB", "ORD%", ""},
         std::string(kTabPrivHead) + "~|BOB|ORDERS|BOB|SCOTT|SELECT|NO\n"},
    };
}

TEST_F(Fixture, EveryCatalogTextGivesItsRows)
{
    // The ids are collected in a set because many cases share one query, and each query must count
    // once.
    std::set<int> covered;
    for (const TextCase &c : text_cases()) {
        // EXPECT is used so that one wrong text does not hide the results of those after it; the
        // case's description tells which one failed.
        EXPECT_EQ(c.expected, table_of(s, expand(c.id, c.params))) << c.what;
        covered.insert(c.id);
    }
    /* the view texts are run by the catalog-views test */
    for (CatQuery v : {CQ_PRIMARY_KEYS_VIEW, CQ_FOREIGN_KEYS_VIEW, CQ_PROC_COLUMNS_VIEW, CQ_PROCEDURES_VIEW,
                       CQ_PROCS_NOCOUNT_VIEW, CQ_SPECIAL_COLUMNS_VIEW})
        covered.insert(v);
    // This ties the case table to the enum: a new catalog query without a case, or without an
    // entry in the list of view texts above, makes the two counts differ.
    EXPECT_EQ((size_t)CQ_COUNT, covered.size());
}

// SCOTT holds a grant on ORDERS but none on SECRET, so each dictionary view must leave SECRET out
// for him while still showing ORDERS.
TEST_F(Fixture, AnotherOwnersTableWithoutGrantIsInNoView)
{
    struct View {
        // The columns that identify the table in each view. Synonyms and indexes have an owner of
        // their own, so for them the table's owner is in TABLE_OWNER.
        const char *name, *owner_col, *name_col;
    } views[] = {
        {"ALL_TABLES", "OWNER", "TABLE_NAME"},
        {"ALL_TAB_COLUMNS", "OWNER", "TABLE_NAME"},
        {"ALL_TAB_COMMENTS", "OWNER", "TABLE_NAME"},
        {"ALL_COL_COMMENTS", "OWNER", "TABLE_NAME"},
        {"ALL_SYNONYMS", "TABLE_OWNER", "TABLE_NAME"},
        {"ALL_CONSTRAINTS", "OWNER", "TABLE_NAME"},
        {"ALL_CONS_COLUMNS", "OWNER", "TABLE_NAME"},
        {"ALL_INDEXES", "TABLE_OWNER", "TABLE_NAME"},
        {"ALL_IND_COLUMNS", "TABLE_OWNER", "TABLE_NAME"},
        {"ALL_OBJECTS", "OWNER", "OBJECT_NAME"},
        {"ALL_TAB_PRIVS", "TABLE_SCHEMA", "TABLE_NAME"},
        {"ALL_COL_PRIVS_RECD", "OWNER", "TABLE_NAME"},
        {"ALL_ARGUMENTS", "OWNER", "OBJECT_NAME"},
    };
    // The index, comment and public synonym give the index, comment and synonym views something
    // about SECRET to hide. Without them a count of 0 there would prove nothing.
    inst.run("BOB", "CREATE INDEX SECRET_X ON SECRET (X);\nCOMMENT ON TABLE SECRET IS 'hidden';\n"
                    "CREATE PUBLIC SYNONYM PUB_SECRET FOR BOB.SECRET;\n");
    // This session logs on after BOB's changes, so the zeros below do not depend on what a session
    // opened earlier would notice.
    Session again;
    ASSERT_EQ(OCI_SUCCESS, again.logon("SCOTT", inst.scott_pw));
    for (const View &v : views) {
        std::string n = v.name;
        /* by name (handed to the view) and by scan, where the filter is the query's own */
        EXPECT_EQ("0", again.rows("SELECT COUNT(*) FROM " + n + " WHERE " + v.owner_col + " = 'BOB' AND " +
                                  v.name_col + " = 'SECRET'"))
            << n;
        // Joining '' to the column makes it an expression, so the condition is applied to the rows
        // the view has already produced. No owner is named, and the pattern also catches SECRET_X
        // in ALL_OBJECTS.
        EXPECT_EQ("0",
                  again.rows("SELECT COUNT(*) FROM " + n + " WHERE " + v.name_col + " || '' LIKE 'SECRET%'"))
            << n;
    }
    // A public synonym is listed only if its target may be seen: this one belongs to PUBLIC, yet
    // its name alone would give away the hidden table.
    EXPECT_EQ("0", again.rows("SELECT COUNT(*) FROM ALL_SYNONYMS WHERE SYNONYM_NAME = 'PUB_SECRET'"));
    EXPECT_EQ("0", again.rows("SELECT COUNT(*) FROM ALL_OBJECTS WHERE OBJECT_NAME = 'SECRET_X'"));
    /* the granted table is there */
    EXPECT_EQ("2", again.rows(
                       "SELECT COUNT(*) FROM ALL_TAB_COLUMNS WHERE OWNER = 'BOB' AND TABLE_NAME = 'ORDERS'"));
    /* the synonym over the hidden table does not open it */
    EXPECT_NE(OCI_SUCCESS, again.exec("SELECT * FROM PUB_SECRET"));
    // ORA-00942 is the error for a table that does not exist, so the answer does not reveal that
    // SECRET is there.
    EXPECT_EQ(942, again.code());
    /* BOB sees none of SCOTT's tables, and the grant he made */
    Session bob;
    ASSERT_EQ(OCI_SUCCESS, bob.logon("BOB", inst.bob_pw));
    EXPECT_EQ("0", bob.rows("SELECT COUNT(*) FROM ALL_OBJECTS WHERE OWNER = 'SCOTT'"));
    // BOB sees this row as the grantor and owner, though the privilege belongs to SCOTT.
    EXPECT_EQ(std::string(kTabPrivHead) + "~|BOB|ORDERS|BOB|SCOTT|SELECT|NO\n",
              table_of(bob, expand(CQ_TABLE_PRIVILEGES, {nullptr, nullptr, nullptr, ""})));
}

TEST_F(Fixture, SynonymsAreQueriedLikeTheirTables)
{
    // ORD belongs to SCOTT and leads to BOB.ORDERS, so this query needs both the synonym and the
    // grant from the fixture.
    EXPECT_EQ("first", s.rows("SELECT NOTE FROM ORD WHERE ID = 1"));
    inst.run("BOB", "CREATE PUBLIC SYNONYM ALL_ORDERS FOR BOB.ORDERS;\n");
    Session s2;
    ASSERT_EQ(OCI_SUCCESS, s2.logon("SCOTT", inst.scott_pw));
    EXPECT_EQ("1", s2.rows("SELECT ID FROM ALL_ORDERS"));
    // The three values are joined in SQL into one cell, so the check does not depend on how rows()
    // separates columns. The owner of a public synonym is shown as PUBLIC.
    EXPECT_EQ("PUBLIC|BOB|ORDERS", s2.rows("SELECT OWNER || '|' || TABLE_OWNER || '|' || TABLE_NAME FROM "
                                           "ALL_SYNONYMS WHERE SYNONYM_NAME = 'ALL_ORDERS'"));
    /* an own object of the same name comes first */
    ASSERT_EQ(OCI_SUCCESS, s2.exec("CREATE TABLE ALL_ORDERS (ID NUMBER)"));
    // No rows come back because the name now means SCOTT's new, empty table. Had the public
    // synonym still won, the result would be "1".
    EXPECT_EQ("", s2.rows("SELECT ID FROM ALL_ORDERS"));
    ASSERT_EQ(OCI_SUCCESS, s2.exec("DROP TABLE ALL_ORDERS"));
    // Dropping the own table uncovers the public synonym again, which shows that it was only
    // hidden and not removed.
    EXPECT_EQ("1", s2.rows("SELECT ID FROM ALL_ORDERS"));
    /* refusals */
    struct Refusal {
        // Statements that must fail, each with its ORA number. They depend on the state reached so
        // far: ORD and ALL_ORDERS both exist. The two comments on BOB's tables differ on purpose:
        // ORDERS is visible through the grant, so the refusal is about privileges (1031), while
        // SECRET is not visible and is reported as missing (942).
        const char *sql;
        int code;
    } refusals[] = {
        {"CREATE SYNONYM DEPT FOR BOB.ORDERS", 955},             /* name taken by a table */
        {"CREATE SYNONYM ORD FOR BOB.ORDERS", 955},              /* exists */
        {"CREATE SYNONYM BOB.S1 FOR BOB.ORDERS", 1031},          /* another schema */
        {"CREATE PUBLIC SYNONYM ALL_TAB_COLUMNS FOR DEPT", 955}, /* the dictionary's names stay its own */
        {"CREATE SYNONYM DUAL FOR DEPT", 955},
        {"CREATE SYNONYM S1 FOR BOB.ORDERS@FAR", 2019}, /* database links */
        {"DROP SYNONYM NOPE", 1434},
        {"DROP PUBLIC SYNONYM NOPE", 1432},
        {"COMMENT ON COLUMN DEPT.NOPE IS 'x'", 904},
        {"COMMENT ON TABLE BOB.ORDERS IS 'x'", 1031},
        {"COMMENT ON TABLE BOB.SECRET IS 'x'", 942},
        {"COMMENT ON TABLE NOPE IS 'x'", 942},
    };
    for (const Refusal &r : refusals) {
        EXPECT_NE(OCI_SUCCESS, s2.exec(r.sql)) << r.sql;
        EXPECT_EQ(r.code, s2.code()) << r.sql;
    }
    // The same statement form without OR REPLACE gave 955 above. The unqualified DEPT is stored
    // with the current schema as its owner, as the next check shows.
    ASSERT_EQ(OCI_SUCCESS, s2.exec("CREATE OR REPLACE SYNONYM ORD FOR DEPT"));
    EXPECT_EQ("SCOTT.DEPT", s2.rows("SELECT TABLE_OWNER || '.' || TABLE_NAME FROM ALL_SYNONYMS WHERE "
                                    "OWNER = 'SCOTT' AND SYNONYM_NAME = 'ORD'"));
    // A count of 0, where ORDERS has a row, shows that queries follow the new target.
    EXPECT_EQ("0", s2.rows("SELECT COUNT(*) FROM ORD"));
    ASSERT_EQ(OCI_SUCCESS, s2.exec("DROP SYNONYM ORD"));
    EXPECT_NE(OCI_SUCCESS, s2.exec("SELECT * FROM ORD"));
    EXPECT_EQ(942, s2.code());
    ASSERT_EQ(OCI_SUCCESS, s2.exec("DROP PUBLIC SYNONYM ALL_ORDERS"));
    // With ORD and ALL_ORDERS dropped nothing is left, which also confirms that none of the
    // refused CREATE statements above stored a synonym.
    EXPECT_EQ("0", s2.rows("SELECT COUNT(*) FROM ALL_SYNONYMS"));
}

TEST_F(Fixture, CommentsFollowTheirTable)
{
    /* another schema's comments and synonyms are read and changed only through the dictionary, even with a
     * grant on every table of that schema */
    inst.run("BOB", "COMMENT ON TABLE ORDERS IS 'Orders';\nCREATE SYNONYM MINE FOR ORDERS;\n");
    std::string err;
    // The widest grant there is here, every table and every privilege, so that a refusal below
    // cannot be put down to a missing grant.
    ASSERT_EQ(0, osq_grant(inst.home, "ORCL", "SCOTT", "BOB", "*", "ALL", &err)) << err;
    Session all;
    ASSERT_EQ(OCI_SUCCESS, all.logon("SCOTT", inst.scott_pw));
    // The tables in which comments and synonyms are kept. Reading, deleting and inserting are each
    // tried, and all must fail as if the table did not exist.
    for (const char *sql : {"SELECT * FROM BOB.\"OSQ$COMMENTS\"", "DELETE FROM BOB.\"OSQ$SYNONYMS\"",
                            "INSERT INTO BOB.\"OSQ$COMMENTS\" VALUES ('ORDERS', '', 'x')"}) {
        EXPECT_NE(OCI_SUCCESS, all.exec(sql)) << sql;
        EXPECT_EQ(942, all.code()) << sql;
    }
    // The same comment that could not be read from its table is visible through the dictionary
    // view.
    EXPECT_EQ(
        "Orders",
        all.rows("SELECT COMMENTS FROM ALL_TAB_COMMENTS WHERE OWNER = 'BOB' AND TABLE_NAME = 'ORDERS'"));
    EXPECT_EQ("BOB.MINE",
              all.rows("SELECT OWNER || '.' || SYNONYM_NAME FROM ALL_SYNONYMS WHERE OWNER = 'BOB'"));

    EXPECT_EQ("Departments", s.rows("SELECT COMMENTS FROM ALL_TAB_COMMENTS WHERE TABLE_NAME = 'DEPT'"));
    /* described only: nothing changes */
    ASSERT_EQ(OCI_SUCCESS, s.exec("COMMENT ON TABLE DEPT IS 'never'", OCI_DESCRIBE_ONLY));
    // OCI_DESCRIBE_ONLY must parse without executing, for these statements as for a query. The
    // calls succeed, so only the two reads that follow can show that nothing was stored.
    ASSERT_EQ(OCI_SUCCESS, s.exec("CREATE SYNONYM NEVER FOR DEPT", OCI_DESCRIBE_ONLY));
    EXPECT_EQ("Departments", s.rows("SELECT COMMENTS FROM ALL_TAB_COMMENTS WHERE TABLE_NAME = 'DEPT'"));
    EXPECT_EQ("0", s.rows("SELECT COUNT(*) FROM ALL_SYNONYMS WHERE SYNONYM_NAME = 'NEVER'"));
    // The doubled quote is one quote inside an SQL literal, so the stored comment is "It's
    // changed".
    ASSERT_EQ(OCI_SUCCESS, s.exec("COMMENT ON TABLE DEPT IS 'It''s changed'"));
    EXPECT_EQ("It's changed", s.rows("SELECT COMMENTS FROM ALL_TAB_COMMENTS WHERE TABLE_NAME = 'DEPT'"));
    // An empty comment removes the old one. The column keeps its row in ALL_COL_COMMENTS, with
    // NULL as its comment.
    ASSERT_EQ(OCI_SUCCESS, s.exec("COMMENT ON COLUMN SCOTT.DEPT.LOC IS ''"));
    EXPECT_EQ("<null>", s.rows("SELECT COMMENTS FROM ALL_COL_COMMENTS WHERE TABLE_NAME = 'DEPT' AND "
                               "COLUMN_NAME = 'LOC'"));
    // A comment is put back on LOC so that the DROP TABLE below has a column comment to clear as
    // well as a table comment.
    ASSERT_EQ(OCI_SUCCESS, s.exec("COMMENT ON COLUMN DEPT.LOC IS 'Again'"));
    // ASSIGN goes first because its foreign key FK_ASSIGN_DEPT refers to DEPT.
    ASSERT_EQ(OCI_SUCCESS, s.exec("DROP TABLE ASSIGN"));
    ASSERT_EQ(OCI_SUCCESS, s.exec("DROP TABLE DEPT"));
    // The new table repeats both the table name and the column name LOC, so a comment that
    // outlived the drop would attach itself to the new table and show up below.
    ASSERT_EQ(OCI_SUCCESS, s.exec("CREATE TABLE DEPT (LOC VARCHAR2(5))"));
    EXPECT_EQ("<null>", s.rows("SELECT COMMENTS FROM ALL_TAB_COMMENTS WHERE TABLE_NAME = 'DEPT'"));
    EXPECT_EQ("<null>", s.rows("SELECT COMMENTS FROM ALL_COL_COMMENTS WHERE TABLE_NAME = 'DEPT'"));
    /* the dictionary's own tables are never shown */
    EXPECT_EQ("0", s.rows("SELECT COUNT(*) FROM ALL_OBJECTS WHERE OBJECT_NAME LIKE 'OSQ$%'"));
}

TEST_F(Fixture, OracleFunctionsOfTheTextsBehaveAsOracles)
{
    // Expressions in the forms the catalog texts use. TRANSLATE swaps characters by position: 'N'
    // is second in ' NU' and becomes the second of '110', 1, while 'U' is third and becomes 0.
    // DECODE, unlike the = operator, matches NULL with NULL, hence 255; without a match it gives
    // its default, or NULL if the default is NULL. Concatenation treats NULL as empty, hence ".P".
    struct Case {
        const char *expr, *value;
    } cases[] = {
        {"TO_NUMBER (TRANSLATE ('N', 'NY', '01'))", "0"},
        {"TO_NUMBER (TRANSLATE ('Y', 'NY', '01'))", "1"},
        {"TO_NUMBER(TRANSLATE(SUBSTR('NONUNIQUE',1,1),' NU','110'))", "1"},
        {"TO_NUMBER(TRANSLATE(SUBSTR('UNIQUE',1,1),' NU','110'))", "0"},
        {"TO_NUMBER(TRANSLATE(SUBSTR('TABLE',1,1),'TCH','312'))", "3"},
        {"TO_NUMBER(NULL)", "<null>"},
        {"decode(NULL, 0, 'NO', 'YES')", "YES"},
        {"decode(0, 0, 'NO', 'YES')", "NO"},
        {"decode ('CLOB', 'BLOB', 2147483647, 'CLOB', 2147483647, NVL (NULL, 0))", "2147483647"},
        {"decode ('NUMBER', 'BLOB', 2147483647, 'CLOB', 2147483647, NVL (NULL, 0))", "0"},
        {"decode('X', 'A', 1, NULL)", "<null>"},
        {"DECODE (NULL, NULL, 255, 7)", "255"},
        {"NULL || '.' || 'P'", ".P"},
        {"MIN('ROWID')", "ROWID"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.value, s.rows(std::string("SELECT ") + c.expr + " FROM DUAL")) << c.expr;
}

/* Every row of a query, cut to its first n columns. */
std::string first_columns(const std::string &table, size_t n)
{
    std::string out, line;
    // The loop runs one step past the end so that a last line without a newline is also written. A
    // text that does end in a newline therefore yields one extra empty line, which is why the
    // literal expected in the views test ends in two newlines.
    for (size_t i = 0; i <= table.size(); i++) {
        if (i < table.size() && table[i] != '\n') {
            line += table[i];
            continue;
        }
        // k stops at the n-th separator, so with n = 2 the line "a|b|c" is cut at 3 to "a|b"; a
        // line with fewer separators is kept whole. Commas count only while out is empty, that is
        // in the header line, since in a row a comma is data.
        size_t cells = 0, k = 0;
        for (; k < line.size(); k++)
            if ((line[k] == '|' || (out.empty() && line[k] == ',')) && ++cells == n)
                break;
        out += line.substr(0, k) + "\n";
        line.clear();
    }
    return out.substr(out.find('\n') + 1); /* without the names */
}

TEST_F(Fixture, CatalogViewsGiveTheRowsOfTheDirectTexts)
{
    std::string err;
    ASSERT_EQ(0, osq_catalog_views_create(inst.home, "ORCL", "SCOTT", &err)) << err;
    ASSERT_EQ(0, osq_catalog_views_create(inst.home, "ORCL", "SCOTT", &err)) << err; /* again: replaced */
    // The session logs on after the views are made, so their names are there from its start.
    Session v;
    ASSERT_EQ(OCI_SUCCESS, v.logon("SCOTT", inst.scott_pw));
    // One parameter list is given to both texts, as expand drops what a text does not take. The
    // column count limits the comparison to what the two have in common: 6, 14, 19 and 8 cover all
    // columns of their direct texts, 3 stops after the procedure name, and 11 leaves out the table
    // and index names.
    struct Pair {
        CatQuery view, direct;
        std::vector<const char *> params;
        size_t columns; /* compared */
    } pairs[] = {
        {CQ_PRIMARY_KEYS_VIEW, CQ_PRIMARY_KEYS, {nullptr, "SCOTT", "ASSIGN", ""}, 6},
        {CQ_PRIMARY_KEYS_VIEW, CQ_PRIMARY_KEYS, {nullptr, "BOB", "ORDERS", ""}, 6},
        {CQ_FOREIGN_KEYS_VIEW,
         CQ_FOREIGN_KEYS,
         {nullptr, "SCOTT", "DEPT", nullptr, nullptr, nullptr, ""},
         14},
        {CQ_FOREIGN_KEYS_VIEW,
         CQ_FOREIGN_KEYS,
         {nullptr, nullptr, nullptr, nullptr, "SCOTT", "ASSIGN", ""},
         14},
        {CQ_PROC_COLUMNS_VIEW, CQ_PROC_COLUMNS, {nullptr, "SCOTT", "%", nullptr, nullptr, ""}, 19},
        {CQ_PROCEDURES_VIEW, CQ_PROCEDURES, {nullptr, "SCOTT", nullptr, nullptr, ""}, 3},
        {CQ_PROCS_NOCOUNT_VIEW, CQ_PROCEDURES, {nullptr, "SCOTT", nullptr, nullptr, ""}, 8},
        /* the view names its owner column TABLE_OWNER and gives each table its own ROWID row */
        {CQ_SPECIAL_COLUMNS_VIEW, CQ_SPECIAL_COLUMNS, {nullptr, "SCOTT", "DEPT", "ROWID", ""}, 11},
        {CQ_SPECIAL_COLUMNS_VIEW, CQ_SPECIAL_COLUMNS, {nullptr, nullptr, "DEPT", "ROWID", ""}, 11},
        {CQ_SPECIAL_COLUMNS_VIEW, CQ_SPECIAL_COLUMNS, {nullptr, "SCOTT", "DEPT", "", ""}, 11},
    };
    for (const Pair &p : pairs) {
        std::string via_view = table_of(v, expand(p.view, p.params));
        std::string direct = table_of(v, expand(p.direct, p.params));
        // The view's output must begin with the first five characters of the direct header, such
        // as "TABLE" or "SCOPE". Without this check a failing view text would go unseen here,
        // because first_columns drops the first line, and that is where the error text stands.
        ASSERT_EQ(0u, via_view.find(direct.substr(0, direct.find('\n')).substr(0, 5))) << via_view;
        // Only the rows are compared, in order and without the header. On a mismatch the operation
        // and kind of the view text tell which pair it was.
        EXPECT_EQ(first_columns(direct, p.columns), first_columns(via_view, p.columns))
            << ORA_CatText(p.view)->operation << " " << ORA_CatText(p.view)->kind;
    }
    /* the comparison sees the rows themselves */
    EXPECT_EQ(
        "2|DNAME|12|VARCHAR2|~|14|~|1|1|1|1\n2|DEPTNO|2|NUMBER|2|22|0|1|1|1|1\n1|ROWID|1|CHAR|18|18|0|2|2|1|1\n\n",
        first_columns(table_of(v, expand(CQ_SPECIAL_COLUMNS_VIEW, {nullptr, "SCOTT", "DEPT", "ROWID", ""})),
                      11));
    /* the column names are those of the direct texts */
    EXPECT_EQ(std::string(kPkHead) + "~|SCOTT|ASSIGN|DEPTNO|1|PK_ASSIGN\n~|SCOTT|ASSIGN|PROJ|2|PK_ASSIGN\n",
              table_of(v, expand(CQ_PRIMARY_KEYS_VIEW, {nullptr, "SCOTT", "ASSIGN", ""})));
    // Here the whole output is compared, so the view's column names and their order are checked
    // along with the row.
    EXPECT_EQ(
        std::string(kFkHead) + "~|SCOTT|DEPT|DEPTNO|~|SCOTT|ASSIGN|DEPTNO|1|1|0|FK_ASSIGN_DEPT|PK_DEPT|0\n",
        table_of(v, expand(CQ_FOREIGN_KEYS_VIEW, {nullptr, "SCOTT", "DEPT", nullptr, nullptr, nullptr, ""})));
}

TEST_F(Fixture, CompositeForeignKeyPairsItsColumnsByPosition)
{
    /* a key of two columns gives two rows, each child column beside the parent column of its position, in
     * the direct text and through the catalog view alike */
    inst.run("SCOTT", "CREATE TABLE WORK (DEPTNO NUMBER(2), PROJ CHAR(4), HOURS NUMBER,"
                      " CONSTRAINT FK_WORK_ASSIGN FOREIGN KEY (DEPTNO, PROJ) REFERENCES ASSIGN (DEPTNO, PROJ));\n");
    // A new logon after WORK was created by a separate run, so the check does not depend on an
    // older session noticing the table.
    Session w;
    ASSERT_EQ(OCI_SUCCESS, w.logon("SCOTT", inst.scott_pw)) << w.text();
    // KEY_SEQ runs 1, 2 and pairs DEPTNO with DEPTNO and PROJ with PROJ. Pairing by name of
    // constraint alone would give four rows, each child column beside both parent columns. HOURS
    // is not part of the key and must not appear.
    const std::string expected = std::string(kFkHead) +
                                 "~|SCOTT|ASSIGN|DEPTNO|~|SCOTT|WORK|DEPTNO|1|1|1|FK_WORK_ASSIGN|PK_ASSIGN|0\n"
                                 "~|SCOTT|ASSIGN|PROJ|~|SCOTT|WORK|PROJ|2|1|1|FK_WORK_ASSIGN|PK_ASSIGN|0\n";
    EXPECT_EQ(expected, table_of(w, expand(CQ_FOREIGN_KEYS, {nullptr, "SCOTT", "ASSIGN", nullptr, nullptr,
                                                             nullptr, ""})));
    std::string err;
    ASSERT_EQ(0, osq_catalog_views_create(inst.home, "ORCL", "SCOTT", &err)) << err;
    Session v;
    ASSERT_EQ(OCI_SUCCESS, v.logon("SCOTT", inst.scott_pw)) << v.text();
    // The same expected text is used for both routes, so they must agree on the header, the pairs
    // and the order of the rows.
    EXPECT_EQ(expected, table_of(v, expand(CQ_FOREIGN_KEYS_VIEW, {nullptr, "SCOTT", "ASSIGN", nullptr, nullptr,
                                                                  nullptr, ""})));
}

/* A primary-key column refuses NULL on insert (ORA-01400) and update (ORA-01407), and describe and ALL_TAB_COLUMNS show
 * it NOT NULL: inline and table-level keys, quoted names, a column declared NOT NULL already. */
TEST(OciPrimaryKey, KeyColumnsAreNotNull)
{
    // This test works outside the fixture, on an instance of its own with BOB as the only session,
    // and creates the tables it needs itself.
    TestInstance inst;
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("BOB", inst.bob_pw));
    // The fields are not in the order of use: insert_row runs before update_null. The cases differ
    // in how the key is named: PKC lists its key as (b, a) against the column order, PkQ keeps its
    // case through quotes, and in PKM "Code" and "CODE" are the same column once unquoted names
    // are folded to upper case.
    struct Case {
        const char *ddl;
        const char *table;
        // Written once and used twice: whole, as the expected rows of the dictionary query, and
        // through its flags alone, as the expected result of the describe.
        const char *nullable; /* ALL_TAB_COLUMNS rows COLUMN_NAME|NULLABLE in COLUMN_ID order */
        const char *insert_null;
        const char *update_null; /* after inserting a row */
        const char *insert_row;
    } cases[] = {
        {"create table pkt (id number(8) primary key, n number)", "PKT", "ID|N\nN|Y\n",
         "insert into pkt (n) values (1)", "update pkt set id = null", "insert into pkt values (1, 1)"},
        {"create table pkc (a number, b varchar2(5), c number, constraint pkc_ab primary key (b, a))", "PKC",
         "A|N\nB|N\nC|Y\n", "insert into pkc (a, c) values (1, 1)", "update pkc set a = null",
         "insert into pkc values (1, 'x', 1)"},
        {"create table \"PkQ\" (\"Id\" number, \"n\" number, primary key (\"Id\"))", "PkQ", "Id|N\nn|Y\n",
         "insert into \"PkQ\" (\"n\") values (1)", "update \"PkQ\" set \"Id\" = null",
         "insert into \"PkQ\" values (1, 1)"},
        {"create table pkm (Code varchar2(3) not null, n number, primary key (CODE))", "PKM", "CODE|N\nN|Y\n",
         "insert into pkm (n) values (1)", "update pkm set code = null", "insert into pkm values ('a', 1)"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(OCI_SUCCESS, s.exec(c.ddl)) << c.ddl << ": " << s.text();
        // The statement leaves out a key column instead of naming NULL, so the column gets NULL by
        // default and must be refused with ORA-01400 all the same.
        EXPECT_EQ(OCI_ERROR, s.exec(c.insert_null)) << c.insert_null;
        EXPECT_EQ(1400, s.code()) << c.insert_null << ": " << s.text();
        // The row must go in before the update is tried: on an empty table the UPDATE would touch
        // no row and succeed.
        ASSERT_EQ(OCI_SUCCESS, s.exec(c.insert_row)) << c.insert_row << ": " << s.text();
        EXPECT_EQ(OCI_ERROR, s.exec(c.update_null)) << c.update_null;
        EXPECT_EQ(1407, s.code()) << c.update_null << ": " << s.text(); /* cannot update to NULL */
        // The name is quoted because PkQ is stored in mixed case; the other names are given in the
        // upper case they are stored in.
        std::string q = std::string("select count(*) from \"") + c.table + "\"";
        EXPECT_EQ("1", s.rows(q)) << c.table; /* neither NULL key row went in */
        EXPECT_EQ(std::string("COLUMN_NAME,NULLABLE\n") + c.nullable,
                  table_of(s, std::string("select column_name, nullable from all_tab_columns where owner = 'BOB'"
                                          " and table_name = '") +
                                  c.table + "' order by column_id"))
            << c.table;
        /* describe of a query over the table: a key column is not nullable */
        std::string all = std::string("select * from \"") + c.table + "\"";
        // Only the description is needed, so the query is not executed. The select list then gives
        // the columns in table order, as COLUMN_ID does.
        ASSERT_EQ(OCI_SUCCESS, s.exec(all, OCI_DESCRIBE_ONLY)) << s.text();
        std::string got;
        // The number of columns is not asked for: the loop ends when OCIParamGet fails at the
        // first position past the last column.
        for (ub4 i = 1;; i++) {
            void *p = nullptr;
            if (OCIParamGet(s.st, OCI_HTYPE_STMT, s.err, &p, i) != OCI_SUCCESS)
                break;
            // The start value 9 is one OCI does not return here. If the attribute were left
            // unwritten it would count as "Y" and fail the comparison for a key column.
            ub1 nul = 9;
            OCIAttrGet(p, OCI_DTYPE_PARAM, &nul, nullptr, OCI_ATTR_IS_NULL, s.err);
            got += nul ? "Y" : "N";
        }
        std::string want;
        // Only the character after each "|" is taken, so "ID|N\nN|Y\n" gives "NY", and the column
        // named N is not mistaken for a flag.
        for (const char *r = c.nullable; *r; r++)
            if (*r == '|')
                want += r[1];
        EXPECT_EQ(want, got) << c.table;
    }
    /* the INSERT of the fault: two rows with no key are refused, a keyed row goes in once */
    EXPECT_EQ(OCI_ERROR, s.exec("insert into pkt (n) values (1)"));
    EXPECT_EQ(1400, s.code());
    // Key 1 is already in PKT from the first case of the loop, so this insert breaks the key with
    // ORA-00001 although its other value is new.
    EXPECT_EQ(OCI_ERROR, s.exec("insert into pkt values (1, 2)"));
    EXPECT_EQ(1, s.code());
    /* SQLite cannot add a key to a table: refused, the columns stay as they were */
    ASSERT_EQ(OCI_SUCCESS, s.exec("create table pkl (a number, b number)"));
    EXPECT_EQ(OCI_ERROR, s.exec("alter table pkl add constraint pkl_a primary key (a)"));
    // ORA-03001 stands for a feature that is not implemented; the named and the unnamed form of
    // the constraint must both end in it.
    EXPECT_EQ(3001, s.code()) << s.text();
    EXPECT_EQ(OCI_ERROR, s.exec("alter table pkl add primary key (a)"));
    EXPECT_EQ(3001, s.code()) << s.text();
    // NULL is still accepted in column a, which shows that the refused ALTER statements did not
    // leave it marked NOT NULL.
    EXPECT_EQ(OCI_SUCCESS, s.exec("insert into pkl values (null, 1)"));
}
