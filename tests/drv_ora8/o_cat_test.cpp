/* The catalog calls of the driver front through its engine table against the stand-in's dictionary: the
 * exact rows, column names and SQL types a client receives from each call, directly and through the
 * catalog views, with synonyms on and off; names that carry quotes; the escape-quote mode; what a session
 * may see; the Tables patterns; type information; the conversion table. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cat_support.h"
#include "drv_ora8/cat_golden.h"
#include "drv_ora8/db-types.h"
#include "drv_ora8/o-cat.h"
#include "drv_ora8/o-engine.h"
#include "drv_ora8/o-sql.h"
#include "ocisqlite/ocisqlite.h"
#include "records/xdr_types.h"

namespace {

const EngineTable &T = ORA_EngineTable;

// The names records take non-const pointers. The cast copies nothing and lets a null through as an
// absent name, so the text must outlive the call and must not be written to.
char *S(const char *s)
{
    return const_cast<char *>(s);
}

// One row of a table-driven test: the synonyms setting to run under, a call that takes the cursor
// handle, and the text answer() must give, which is either rendered rows or a failure.
struct CatCase {
    const char *what;
    uint32_t synonyms;
    std::function<uint32_t(uint32_t)> call;
    std::string expected;
};

// Adds to the shared fixture a way to run a catalog call and compare its whole answer as one
// string. The calls reuse the fixture's cursor, so each test also shows that one catalog query can
// follow another on it.
class Catalog : public CatalogFixture {
protected:
    /* runs the call on the fixture's cursor; its rows, or the failure with its errors */
    std::string answer(const std::function<uint32_t(uint32_t)> &call)
    {
        // A failure is rendered as "rc <code> <errors>", so a case can expect one in the same
        // field as rows: "rc 43 " stands for code 43 with an empty error text. Good answers are
        // fetched two rows at a time, which makes the longer results cross block boundaries.
        uint32_t rc = call(cur);
        if (rc != RC_OK)
            return "rc " + std::to_string(rc) + " " + errors_of(cur);
        return result_of(cur, 2);
    }
    // Sets the connection's synonyms switch before each call, since the query depends on it, and
    // returns it to 0 at the end so that code after the table starts from the default. A mismatch
    // is reported with the case's name and the remaining cases still run.
    void check(const std::vector<CatCase> &cases)
    {
        for (const CatCase &c : cases) {
            conn_rec()->synonyms = c.synonyms;
            EXPECT_EQ(c.expected, answer(c.call)) << c.what;
        }
        conn_rec()->synonyms = 0;
    }
};

// Returns the call instead of making it, so that check() can set the connection up first. The
// lambda keeps only the pointers, not copies of the text; string literals live long enough for
// that. A null name means absent.
std::function<uint32_t(uint32_t)> tables(const char *cat, const char *schem, const char *table,
                                         const char *types)
{
    return [=](uint32_t c) {
        TablesNames n{S(cat), S(schem), S(table), S(types)};
        return T.DRV_DDTables(c, &n);
    };
}

// The catalog name is left null here and in the builders that follow; only tables() lets a test
// give one.
std::function<uint32_t(uint32_t)> columns(const char *schem, const char *table, const char *column)
{
    return [=](uint32_t c) {
        ColumnsNames n{nullptr, S(schem), S(table), S(column)};
        return T.DRV_DDColumns(c, &n);
    };
}

std::function<uint32_t(uint32_t)> primary_keys(const char *schem, const char *table)
{
    return [=](uint32_t c) {
        PrimaryKeysNames n{nullptr, S(schem), S(table)};
        return T.DRV_DDPrimaryKeys(c, &n);
    };
}

// Takes the primary-key side first and the foreign-key side second. Either pair may be null:
// giving only the first asks who refers to a table, giving only the second asks what a table
// refers to.
std::function<uint32_t(uint32_t)> foreign_keys(const char *pks, const char *pkt, const char *fks,
                                               const char *fkt)
{
    return [=](uint32_t c) {
        ForeignKeysNames n{nullptr, S(pks), S(pkt), nullptr, S(fks), S(fkt)};
        return T.DRV_DDForeignKeys(c, &n);
    };
}

// id_type 1 asks for the best row identifier, and the tests use 2 for the other kind, which yields
// no rows. The last two fields are fixed at 0 and 1.
std::function<uint32_t(uint32_t)> special(const char *schem, const char *table, uint16_t id_type)
{
    return [=](uint32_t c) {
        SpecialColumnsNames n{nullptr, S(schem), S(table), id_type, 0, 1};
        return T.DRV_DDSpecialColumns(c, &n);
    };
}

// unique follows the ODBC values: 0 asks for unique indexes only, 1 for all of them.
std::function<uint32_t(uint32_t)> statistics(const char *schem, const char *table, uint16_t unique)
{
    return [=](uint32_t c) {
        StatisticsNames n{nullptr, S(schem), S(table), unique, 0};
        return T.DRV_DDStatistics(c, &n);
    };
}

std::function<uint32_t(uint32_t)> table_privileges(const char *schem, const char *table)
{
    return [=](uint32_t c) {
        TablePrivilegesNames n{nullptr, S(schem), S(table)};
        return T.DRV_DDTablePrivileges(c, &n);
    };
}

std::function<uint32_t(uint32_t)> column_privileges(const char *schem, const char *table, const char *column)
{
    return [=](uint32_t c) {
        ColumnPrivilegesNames n{nullptr, S(schem), S(table), S(column)};
        return T.DRV_DDColumnPrivileges(c, &n);
    };
}

std::function<uint32_t(uint32_t)> procedures(const char *schem, const char *proc)
{
    return [=](uint32_t c) {
        ProceduresNames n{nullptr, S(schem), S(proc)};
        return T.DRV_DDProcedures(c, &n);
    };
}

std::function<uint32_t(uint32_t)> procedure_columns(const char *schem, const char *proc, const char *column)
{
    return [=](uint32_t c) {
        ProcedureColumnsNames n{nullptr, S(schem), S(proc), S(column)};
        return T.DRV_DDProcedureColumns(c, &n);
    };
}

} // namespace

// Each head is the rendered column names and SQL types of one call, and rows are appended to it.
// An answer equal to the bare head therefore means the call succeeded and found nothing, which is
// different from a failure.
const std::string kColumnsHead = cat_golden("columns head");
const std::string kPkHead = cat_golden("primary keys head");
const std::string kFkHead = cat_golden("foreign keys head");
const std::string kSpecHead = cat_golden("special columns head");
const std::string kStatHead = cat_golden("statistics head");
const std::string kTablesHead = cat_golden("tables head");
const std::string kTabPrivHead = cat_golden("table privileges head");
const std::string kColPrivHead = cat_golden("column privileges head");
const std::string kProcHead = cat_golden("procedures head");
const std::string kProcColHead = cat_golden("procedure columns head");

// Runs with the catalog views off, so the answers come from the dictionary queries.
TEST_F(Catalog, EveryCallGivesItsRowsDirectly)
{
    // The primary-key name of BOB's ORDERS comes from a shared constant because it appears in
    // several answers, both as the key's name and as the name of its index.
    std::string pk = kDictOrdersPk;
    // In the expected rows "~" is a null and "|" parts the columns. SCOTT's ORD is a synonym for
    // BOB's ORDERS: with synonyms on, the key and statistics calls answer under SCOTT.ORD while
    // special columns name BOB.ORDERS; with synonyms off, ORD is simply not found. DEPT has two
    // unique indexes: statistics lists both, special columns stops after DEPT_DNAME. A table
    // without one, KINDS, gets a single ROWID row.
    check({
        {"columns: the type columns made again from each row's type name", 0,
         columns("SCOTT", "DEPT", nullptr),
         kColumnsHead + cat_golden("columns SCOTT.DEPT")},
        {"columns of every type", 0, columns("SCOTT", "KINDS", nullptr),
         kColumnsHead + cat_golden("columns SCOTT.KINDS")},
        {"columns of a synonym, synonyms on", 1, columns(nullptr, "ORD", nullptr),
         kColumnsHead + cat_golden("columns ORD")},
        {"columns of a synonym, synonyms off", 0, columns(nullptr, "ORD", nullptr), kColumnsHead},
        {"composite primary key", 0, primary_keys("SCOTT", "ASSIGN"),
         std::string(kPkHead) + "~|SCOTT|ASSIGN|DEPTNO|1|PK_ASSIGN\n~|SCOTT|ASSIGN|PROJ|2|PK_ASSIGN\n"},
        {"primary key through a synonym", 1, primary_keys(nullptr, "ORD"),
         std::string(kPkHead) + "~|SCOTT|ORD|ID|1|" + pk + "\n"},
        {"primary key of a synonym, synonyms off", 0, primary_keys(nullptr, "ORD"), kPkHead},
        {"foreign keys of a primary-key table", 0, foreign_keys("SCOTT", "DEPT", nullptr, nullptr),
         std::string(kFkHead) + "~|SCOTT|DEPT|DEPTNO|~|SCOTT|ASSIGN|DEPTNO|1|1|0|FK_ASSIGN_DEPT|PK_DEPT|0\n"},
        {"foreign keys of a foreign-key table", 1, foreign_keys(nullptr, nullptr, "SCOTT", "ASSIGN"),
         std::string(kFkHead) + "~|SCOTT|DEPT|DEPTNO|~|SCOTT|ASSIGN|DEPTNO|1|1|0|FK_ASSIGN_DEPT|PK_DEPT|0\n"},
        {"special columns: the first unique index only", 0, special("SCOTT", "DEPT", 1),
         std::string(kSpecHead) + "2|DNAME|12|VARCHAR2|14|14|~|1|1|1|1|SCOTT|DEPT|DEPT_DNAME\n"},
        {"special columns of a table without a unique index: ROWID", 0, special("SCOTT", "KINDS", 1),
         std::string(kSpecHead) + "1|ROWID|1|CHAR|18|18|0|2|2|1|1| | | \n"},
        {"special columns through a synonym", 1, special(nullptr, "ORD", 1),
         std::string(kSpecHead) + "2|ID|4|NUMBER|8|4|0|1|1|1|1|BOB|ORDERS|" + pk + "\n"},
        {"special columns other than the best row identifier", 0, special("SCOTT", "DEPT", 2), kSpecHead},
        {"statistics, unique only", 0, statistics("SCOTT", "DEPT", 0),
         std::string(kStatHead) + "~|SCOTT|DEPT|0|SCOTT|DEPT_DNAME|3|1|DNAME|A|~|~|~\n"
                                  "~|SCOTT|DEPT|0|SCOTT|PK_DEPT|3|1|DEPTNO|A|~|~|~\n"},
        {"statistics of a composite key, all indexes", 0, statistics("SCOTT", "ASSIGN", 1),
         std::string(kStatHead) + "~|SCOTT|ASSIGN|0|SCOTT|PK_ASSIGN|3|1|DEPTNO|A|~|~|~\n"
                                  "~|SCOTT|ASSIGN|0|SCOTT|PK_ASSIGN|3|2|PROJ|A|~|~|~\n"},
        {"statistics through a synonym", 1, statistics(nullptr, "ORD", 1),
         std::string(kStatHead) + "~|SCOTT|ORD|0|BOB|" + pk + "|3|1|ID|A|~|~|~\n"},
        {"table privileges", 0, table_privileges(nullptr, nullptr),
         std::string(kTabPrivHead) + "~|BOB|ORDERS|BOB|SCOTT|SELECT|NO\n"},
        {"table privileges with synonyms", 1, table_privileges(nullptr, nullptr),
         std::string(kTabPrivHead) + "~|BOB|ORDERS|BOB|SCOTT|SELECT|NO\n~|SCOTT|ORD|BOB|SCOTT|SELECT|NO\n"},
        {"column privileges: grants are per table", 0, column_privileges("BOB", "ORDERS", nullptr),
         kColPrivHead},
        {"procedures: none", 0, procedures(nullptr, nullptr), kProcHead},
        {"procedure columns: none", 0, procedure_columns(nullptr, nullptr, nullptr), kProcColHead},
        {"tables", 0, tables(nullptr, nullptr, nullptr, nullptr),
         std::string(kTablesHead) +
             "~|BOB|ORDERS|TABLE|~\n~|SCOTT|ASSIGN|TABLE|~\n~|SCOTT|DEPT|TABLE|~\n"
             "~|SCOTT|DEPT_V|VIEW|~\n~|SCOTT|KINDS|TABLE|~\n~|SCOTT|O'Brien|TABLE|~\n"},
        {"tables with synonyms", 1, tables(nullptr, "SCOTT", nullptr, nullptr),
         std::string(kTablesHead) +
             "~|SCOTT|ASSIGN|TABLE|~\n~|SCOTT|DEPT|TABLE|~\n~|SCOTT|DEPT_V|VIEW|~\n"
             "~|SCOTT|KINDS|TABLE|~\n~|SCOTT|O'Brien|TABLE|~\n~|SCOTT|ORD|SYNONYM|~\n"},
    });
}

TEST_F(Catalog, SpecialColumnsEndAfterTheFirstIndexAcrossBlocks)
{
    /* one row a block: the second index's row comes in a block of its own and is dropped there */
    ASSERT_EQ(RC_OK, special("SCOTT", "DEPT", 1)(cur));
    EXPECT_EQ(std::string(kSpecHead) + "2|DNAME|12|VARCHAR2|14|14|~|1|1|1|1|SCOTT|DEPT|DEPT_DNAME\n",
              result_of(cur, 1));
    // Dropping the second index's row has to end the result too. If the cursor were not marked as
    // at its end, a client would go on fetching after the rows it was given.
    EXPECT_TRUE(curs_rec(cur)->state & CURS_AT_END);
    /* the counter starts again with the next query */
    ASSERT_EQ(RC_OK, special("SCOTT", "ASSIGN", 1)(cur));
    // Both rows belong to PK_ASSIGN, at key positions 1 and 2, so both must come. The cut is made
    // where the index changes, not after one row, and the count left by DEPT must not carry over.
    EXPECT_EQ(std::string(kSpecHead) + "2|DEPTNO|-6|NUMBER|2|1|0|1|1|1|1|SCOTT|ASSIGN|PK_ASSIGN\n"
                                       "2|PROJ|1|CHAR|4|4|~|1|1|1|2|SCOTT|ASSIGN|PK_ASSIGN\n",
              result_of(cur, 1));
}

TEST_F(Catalog, AUtf16ClientGetsTheWideTypes)
{
    // Set before the call, because the flag decides which types the catalog query answers with.
    conn_rec()->utf16_client = 1;
    ASSERT_EQ(RC_OK, columns("SCOTT", "DEPT", nullptr)(cur));
    uint16_t n = 0;
    ColumnDesc *d = nullptr;
    ASSERT_EQ(RC_OK, T.DRV_DescribeColumns(cur, &n, &d));
    ASSERT_EQ(18, n);
    // Column numbers count from 0, so this is the twelfth of the 18 columns; it is described as
    // wide text for such a client.
    EXPECT_EQ(SQL_WVARCHAR, d[11].sql_type);
    coldesc_Free(d, n);
    Dataset ds{};
    ASSERT_EQ(RC_OK, T.DRV_Fetch(cur, 10, &ds));
    ASSERT_EQ(3u, ds.nrows);
    /* DATA_TYPE from the wide type name: NUMBER(2) stays a tiny integer, VARCHAR2 becomes wide */
    EXPECT_EQ("-6", cell_text(ds, 4, 0));
    // -9 is the ODBC code of the wide variable-length character type. The size stays 14, the
    // declared number of characters, and is not doubled for the wider units.
    EXPECT_EQ("-9", cell_text(ds, 4, 1));
    EXPECT_EQ("14", cell_text(ds, 6, 1));
    Dataset_Free(&ds);
    conn_rec()->utf16_client = 0;
}

TEST_F(Catalog, CatalogViewsAnswerWhenAskedForAndSynonymsAreOff)
{
    std::string err;
    ASSERT_EQ(0, osq_catalog_views_create(inst.home, "ORCL", "SCOTT", &err)) << err;
    conn_rec()->catalog_views = 1;
    std::string pk = kDictOrdersPk;
    // The rows alone cannot tell a view from the dictionary query, since both give the same ones.
    // Each case therefore also names the view that must appear in the statement text the cursor
    // ran.
    struct ViewCase {
        const char *what;
        std::function<uint32_t(uint32_t)> call;
        const char *view; /* the view the query names */
        std::string expected;
    } cases[] = {
        {"primary keys", primary_keys("SCOTT", "ASSIGN"), "BREVANTA$SQL_PRIMARY_KEYS",
         std::string(kPkHead) + "~|SCOTT|ASSIGN|DEPTNO|1|PK_ASSIGN\n~|SCOTT|ASSIGN|PROJ|2|PK_ASSIGN\n"},
        {"foreign keys", foreign_keys("SCOTT", "DEPT", nullptr, nullptr), "BREVANTA$SQL_FOREIGN_KEYS",
         std::string(kFkHead) + "~|SCOTT|DEPT|DEPTNO|~|SCOTT|ASSIGN|DEPTNO|1|1|0|FK_ASSIGN_DEPT|PK_DEPT|0\n"},
        {"special columns: the first index only", special("SCOTT", "DEPT", 1), "BREVANTA$SQL_SPEC_COLUMNS",
         ""},
        {"procedures without counts", procedures("SCOTT", nullptr), "BREVANTA$SQL_PROCS_NOCOUNT", kProcHead},
        {"procedure columns", procedure_columns("SCOTT", nullptr, nullptr), "BREVANTA$SQL_PROC_COLUMNS",
         kProcColHead},
    };
    for (const ViewCase &c : cases) {
        std::string got = answer(c.call);
        // The special-columns case leaves expected empty because the view's heading differs from
        // the usual one; its full answer is checked after the loop.
        if (!c.expected.empty()) {
            EXPECT_EQ(c.expected, got) << c.what;
        }
        EXPECT_NE(nullptr, strstr(curs_rec(cur)->request.text, c.view)) << c.what;
    }
    /* the special-columns view orders its own rows; the fix-up still returns the first index only */
    std::string view_head = kSpecHead;
    // The view calls its schema column TABLE_OWNER where the dictionary query says TABLE_SCHEM.
    // The 11 is the length of the name taken out; the rest of the heading is the same.
    view_head.replace(view_head.find("TABLE_SCHEM"), 11, "TABLE_OWNER");
    EXPECT_EQ(view_head + "2|DNAME|12|VARCHAR2|14|14|~|1|1|1|1|SCOTT|DEPT|DEPT_DNAME\n",
              answer(special("SCOTT", "DEPT", 1)));
    // With parameter counting on, the procedures call must name a different view from the one
    // without counts that the loop saw.
    conn_rec()->count_proc_params = 1;
    answer(procedures("SCOTT", nullptr));
    EXPECT_NE(nullptr, strstr(curs_rec(cur)->request.text, "BREVANTA$SQL_PROCEDURES"));
    /* synonyms on: the dictionary text, whatever the views setting */
    conn_rec()->synonyms = 1;
    EXPECT_EQ(std::string(kPkHead) + "~|SCOTT|ORD|ID|1|" + pk + "\n", answer(primary_keys(nullptr, "ORD")));
    // The view names share this prefix, so its absence shows that none of them was used. Synonyms
    // win over the views setting, which is still on here.
    EXPECT_EQ(nullptr, strstr(curs_rec(cur)->request.text, "BREVANTA$SQL_"));
    conn_rec()->synonyms = 0;
}

// No views exist in this test. The call must report Oracle's "table or view does not exist" and
// not quietly fall back to the dictionary query, which would hide a wrong setting.
TEST_F(Catalog, MissingCatalogViewsAnswerTheOracleError)
{
    conn_rec()->catalog_views = 1;
    PrimaryKeysNames n{nullptr, S("SCOTT"), S("DEPT")};
    uint32_t rc = T.DRV_DDPrimaryKeys(cur, &n);
    EXPECT_NE(RC_OK, rc);
    EXPECT_NE(std::string::npos, errors_of(cur).find("ORA-00942")) << rc;
}

TEST_F(Catalog, NamesStayInsideTheirLiterals)
{
    // Quotes inside a name are doubled before it goes into the statement, so O'Brien is sent as
    // 'O''Brien' and finds its table. Undoubled, x' OR '1'='1 would close the literal and turn its
    // rest into a condition that is true for every row; here it stays a name that matches nothing
    // and gives the bare head. The type list is checked in the same way, as it is parsed rather
    // than taken as one name.
    check({
        {"a quote in a name finds its table", 0, tables(nullptr, nullptr, "O'Brien", nullptr),
         std::string(kTablesHead) + "~|SCOTT|O'Brien|TABLE|~\n"},
        {"a name that tries to widen the query finds nothing", 0,
         tables(nullptr, nullptr, "x' OR '1'='1", nullptr), kTablesHead},
        {"the same in the schema", 1, tables(nullptr, "x' OR 'a'='a", nullptr, nullptr), kTablesHead},
        {"a type list that tries to widen the query finds nothing", 0,
         tables(nullptr, nullptr, nullptr, "'X') OR (1=1"), kTablesHead},
        {"a quote in a columns call", 0, columns(nullptr, "O'Brien", nullptr),
         std::string(kColumnsHead) + "~|SCOTT|O'Brien|ID|4|NUMBER|6|4|0|10|1|~|~|4|~|~|1|YES\n"},
        {"a quote in a key call finds nothing and fails nothing", 0, primary_keys(nullptr, "x' OR '1'='1"),
         kPkHead},
    });
}

TEST_F(Catalog, QuotedNamesUnderTheEmptyStringSwitch)
{
    /* the switch sends an empty literal as one blank; a doubled quote inside a name is no empty literal */
    conn_rec()->empty_string = 1;
    // The statement holds 'O''Brien'. Taking its inner pair of quotes for an empty literal would
    // put a blank between them and split the name into two literals.
    EXPECT_EQ(std::string(kTablesHead) + "~|SCOTT|O'Brien|TABLE|~\n",
              answer(tables(nullptr, nullptr, "O'Brien", nullptr)));
    EXPECT_EQ(kTablesHead, answer(tables(nullptr, nullptr, "x' OR '1'='1", nullptr)));
    conn_rec()->empty_string = 0;
}

TEST_F(Catalog, TheCatalogTextIsScannedWithTheEscapeQuoteModeOff)
{
    /* With backslash escapes on, "S\" would end in an escaped quote to the scanner, which would then take
     * the following literal for statement text and make its "?" a parameter marker. */
    SqlScan_SetEscapeQuoteMode(1);
    // The C++ literal is the two characters S and backslash. It sits right before the "?" of the
    // table name, so a scanner that honours the backslash would misread just this pair.
    TablesNames n{nullptr, S("S\\"), S("?"), nullptr};
    uint32_t rc = T.DRV_DDTables(cur, &n);
    // The scan mode is shared by the whole process, so it is switched off before the first check
    // that can end the test.
    SqlScan_SetEscapeQuoteMode(0);
    ASSERT_EQ(RC_OK, rc) << errors_of(cur);
    EXPECT_EQ(0, curs_rec(cur)->request.params);
    EXPECT_EQ(kTablesHead, result_of(cur));
    /* a client's own statement still follows the mode */
    SqlScan_SetEscapeQuoteMode(1);
    // The statement holds 'a\' ?'. With the mode on, the backslash escapes the second quote and
    // the literal runs to the last one, so the "?" lies inside it and no parameter is counted.
    // With the mode off, the literal would end after the backslash and the "?" would be a marker.
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "SELECT 'a\\' ?' FROM DUAL"));
    EXPECT_EQ(0, curs_rec(cur)->request.params);
    SqlScan_SetEscapeQuoteMode(0);
}

TEST_F(Catalog, ASessionSeesOnlyWhatItMay)
{
    /* BOB's SECRET is neither SCOTT's nor granted to him */
    EXPECT_EQ(std::string(kTablesHead) + "~|BOB|ORDERS|TABLE|~\n",
              answer(tables(nullptr, "BOB", nullptr, nullptr)));
    // A table the session may not see gives an empty result and no error, the same answer as for a
    // table that does not exist.
    EXPECT_EQ(kColumnsHead, answer(columns("BOB", "SECRET", nullptr)));
    EXPECT_EQ(std::string(kColumnsHead) + "~|BOB|ORDERS|ID|4|NUMBER|8|4|0|10|0|~|~|4|~|~|1|YES\n"
                                          "~|BOB|ORDERS|NOTE|12|VARCHAR2|30|30|~|~|1|~|~|12|~|30|2|YES\n",
              answer(columns("BOB", "ORDERS", nullptr)));
}

TEST_F(Catalog, TablesPatterns)
{
    // In an enumeration only the column being listed has a value; the table name, type and remarks
    // are null.
    std::string schemas = std::string(kTablesHead) + "~|BOB|~|~|~\n~|SCOTT|~|~|~\n";
    // A lone "%" asks for a list of catalogs, schemas or types, but only while the other names are
    // absent or empty. With another name given it is an ordinary pattern: "%" as schema with "O%"
    // as table finds BOB's ORDERS and SCOTT's O'Brien. The type list is accepted with or without
    // quotes and in either case.
    check({
        {"catalog enumeration: no catalogs", 0, tables("%", nullptr, nullptr, nullptr), "rc 43 "},
        {"schema enumeration", 0, tables(nullptr, "%", nullptr, nullptr), schemas},
        {"schema enumeration, empty texts count as absent", 0, tables("", "%", "", ""), schemas},
        {"table types", 0, tables(nullptr, nullptr, nullptr, "%"),
         std::string(kTablesHead) + "~|~|~|TABLE|~\n~|~|~|VIEW|~\n"},
        {"table types with synonyms", 1, tables(nullptr, nullptr, nullptr, "%"),
         std::string(kTablesHead) + "~|~|~|SYNONYM|~\n~|~|~|TABLE|~\n~|~|~|VIEW|~\n"},
        {"schema % with a table name: the ordinary query", 0, tables(nullptr, "%", "O%", nullptr),
         std::string(kTablesHead) + "~|BOB|ORDERS|TABLE|~\n~|SCOTT|O'Brien|TABLE|~\n"},
        {"catalog % with a schema: the ordinary query", 0, tables("%", "SCOTT", "D%", nullptr),
         std::string(kTablesHead) + "~|SCOTT|DEPT|TABLE|~\n~|SCOTT|DEPT_V|VIEW|~\n"},
        {"types in lower case are sent upper-cased", 0, tables(nullptr, "SCOTT", "%", "'table','view'"),
         std::string(kTablesHead) + "~|SCOTT|ASSIGN|TABLE|~\n~|SCOTT|DEPT|TABLE|~\n~|SCOTT|DEPT_V|VIEW|~\n"
                                    "~|SCOTT|KINDS|TABLE|~\n~|SCOTT|O'Brien|TABLE|~\n"},
        {"types without quotes", 1, tables(nullptr, "SCOTT", "%", "VIEW, synonym"),
         std::string(kTablesHead) + "~|SCOTT|DEPT_V|VIEW|~\n~|SCOTT|ORD|SYNONYM|~\n"},
    });
    // The rows above would also be right if the database compared without regard to case, so the
    // statement text itself is checked for the upper-case list.
    answer(tables(nullptr, "SCOTT", "%", "'table','view'"));
    EXPECT_NE(nullptr, strstr(curs_rec(cur)->request.text, "'TABLE','VIEW'"));
    // Tests the classification by itself, without a query. bits is 0 for an ordinary query; an
    // empty name counts as absent, as the second entry shows, and "%" in two places at once is no
    // enumeration.
    struct P {
        const char *cat, *schem, *table, *types;
        uint16_t bits;
    } patterns[] = {
        {"%", nullptr, nullptr, nullptr, TABLES_ALL_CATALOGS},
        {"%", "", "", "", TABLES_ALL_CATALOGS},
        {"%", "S", nullptr, nullptr, 0},
        {nullptr, "%", nullptr, nullptr, TABLES_ALL_SCHEMAS},
        {nullptr, "%", "T", nullptr, 0},
        {"C", "%", nullptr, nullptr, 0},
        {nullptr, nullptr, nullptr, "%", TABLES_ALL_TYPES},
        {nullptr, nullptr, "T", "%", 0},
        {nullptr, "%", nullptr, "%", 0},
        {nullptr, nullptr, "%", nullptr, TABLES_ALL_TABLES},
        {nullptr, nullptr, nullptr, nullptr, 0},
    };
    // The names are printed with "-" for a null, which tells an absent name from an empty one when
    // an entry fails.
    for (const P &p : patterns) {
        TablesNames n{S(p.cat), S(p.schem), S(p.table), S(p.types)};
        EXPECT_EQ(p.bits, ORA_TablesPattern(&n))
            << (p.cat ? p.cat : "-") << " " << (p.schem ? p.schem : "-") << " " << (p.table ? p.table : "-")
            << " " << (p.types ? p.types : "-");
    }
}

// Without the views, "PKG.PROC" must reach the dictionary as a package name and a procedure name
// in two literals. With the views on, the name goes out whole, since the view's own column is
// compared with it.
TEST_F(Catalog, ProcedureNamesSplitAtTheirDotWhenTheViewsAreOff)
{
    answer(procedures(nullptr, "PKG.PROC"));
    const char *text = curs_rec(cur)->request.text;
    EXPECT_NE(nullptr, strstr(text, "'PKG'")) << text;
    EXPECT_NE(nullptr, strstr(text, "'PROC'")) << text;
    EXPECT_EQ(nullptr, strstr(text, "PKG.PROC")) << text;
    /* each part stays inside its literal */
    EXPECT_EQ(kProcColHead, answer(procedure_columns(nullptr, "P'K.x' OR '1'='1", nullptr)));
    // The text belongs to the cursor's current request, so the pointer is read again after each
    // call and the earlier one is not used any more.
    text = curs_rec(cur)->request.text;
    // The name is split at its dot first, and the quotes are doubled in each part: P'K becomes
    // 'P''K', and x' OR '1'='1 becomes one literal as well.
    EXPECT_NE(nullptr, strstr(text, "'P''K'")) << text;
    EXPECT_NE(nullptr, strstr(text, "'x'' OR ''1''=''1'")) << text;
    std::string err;
    ASSERT_EQ(0, osq_catalog_views_create(inst.home, "ORCL", "SCOTT", &err)) << err;
    conn_rec()->catalog_views = 1;
    answer(procedures(nullptr, "PKG.PROC"));
    EXPECT_NE(nullptr, strstr(curs_rec(cur)->request.text, "'PKG.PROC'"));
}

TEST_F(Catalog, UnknownCursorAndAbsentNames)
{
    ColumnsNames n{};
    // The handle was never given out, so the lookup fails and the call is refused before the names
    // matter.
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_DDColumns(0xCCCC0999u, &n));
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_DDTypeInfo(0xCCCC0999u, 0));
    /* an absent names record asks as every name absent */
    EXPECT_EQ(RC_OK, T.DRV_DDTablePrivileges(cur, nullptr));
    EXPECT_EQ(std::string(kTabPrivHead) + "~|BOB|ORDERS|BOB|SCOTT|SELECT|NO\n", result_of(cur));
}

/* ---- type information ---- */

const std::string kTypeInfoHead = cat_golden("type information head");

/* The rows the type table holds for the request, rendered as the fetch renders them. */
std::string type_rows(int16_t type, uint32_t odbc, uint32_t unicode, uint32_t jet)
{
    // The type table marks a missing number with a special value and a missing text with a null
    // pointer. Both become "~", the sign the rendered fetch uses for a null cell, so the two
    // strings can be compared directly.
    auto num = [](int32_t v) { return v == TYPEINFO_NULL ? std::string("~") : std::to_string(v); };
    auto txt = [](const char *t) { return t ? std::string(t) : std::string("~"); };
    std::string out;
    uint32_t pos = 0;
    // pos carries the place in the table from one call to the next and must start at 0; a null row
    // ends the walk. Rows that do not fit the type, the ODBC version or the flags do not come out.
    while (const TypeInfoRow *t = DB_TypeInfoNext(&pos, type, odbc, unicode, jet, 1)) {
        // The 19 fields must stand in the order of the result's columns, as the comparison is on
        // the whole line.
        out += txt(t->type_name) + "|" + num(t->data_type) + "|" + num(t->column_size) + "|" +
               txt(t->literal_prefix) + "|" + txt(t->literal_suffix) + "|" + txt(t->create_params) + "|" +
               num(t->nullable) + "|" + num(t->case_sensitive) + "|" + num(t->searchable) + "|" +
               num(t->unsigned_attribute) + "|" + num(t->fixed_prec_scale) + "|" + num(t->auto_unique_value) +
               "|" + txt(t->local_type_name) + "|" + num(t->minimum_scale) + "|" + num(t->maximum_scale) +
               "|" + num(t->sql_data_type) + "|" + num(t->sql_datetime_sub) + "|" + num(t->num_prec_radix) +
               "|" + num(t->interval_precision) + "\n";
    }
    return out;
}

TEST_F(Catalog, TypeInformationForEveryTypeAndForAll)
{
    // 0 asks for every type. The list holds both the older date codes 9 and 11 and the newer 91 to
    // 93, and each is asked under ODBC 2 and 3, so codes that do not belong to a version are
    // covered too.
    const int16_t types[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  11, 12, 91,
                             92, 93, -1, -2, -3, -4, -5, -6, -7, -8, -9, -10};
    for (uint32_t odbc : {2u, 3u}) {
        conn_rec()->odbc_version = odbc;
        for (int16_t t : types) {
            ASSERT_EQ(RC_OK, T.DRV_DDTypeInfo(cur, t));
            // type_rows() reads the same table as the driver, so this compares the delivery
            // through describe and fetch with the table, not the table's content. The fixed texts
            // further down check the content.
            EXPECT_EQ(kTypeInfoHead + type_rows(t, odbc, 0, 0), result_of(cur, 3)) << t << " odbc " << odbc;
        }
    }
    // The loop leaves the connection at version 3; the fixed texts below are those of version 2.
    conn_rec()->odbc_version = 2;
    /* known rows, not only agreement with the table */
    ASSERT_EQ(RC_OK, T.DRV_DDTypeInfo(cur, 12));
    EXPECT_EQ(std::string(kTypeInfoHead) + "VARCHAR2|12|4000|'|'|length|1|1|3|~|0|~|VARCHAR2|~|~|12|~|~|~\n",
              result_of(cur));
    ASSERT_EQ(RC_OK, T.DRV_DDTypeInfo(cur, 0));
    EXPECT_EQ(kTypeInfoHead + cat_golden("type information of every type"),
              result_of(cur, 5));
    /* a UTF-16 client gets the wide rows too */
    conn_rec()->utf16_client = 1;
    ASSERT_EQ(RC_OK, T.DRV_DDTypeInfo(cur, 0));
    // The expected rows are built with the unicode flag at 1 and the version still at 2, matching
    // the connection's state at this point.
    EXPECT_EQ(kTypeInfoHead + type_rows(0, 2, 1, 0), result_of(cur, 7));
    conn_rec()->utf16_client = 0;
}

TEST_F(Catalog, TypeInformationFetchesAndDescriptions)
{
    ASSERT_EQ(RC_OK, T.DRV_DDTypeInfo(cur, 0));
    uint16_t n = 0;
    ColumnDesc *d = nullptr;
    ASSERT_EQ(RC_OK, T.DRV_DescribeColumns(cur, &n, &d));
    EXPECT_EQ(cat_golden("type information descriptions"),
              descs_of(d, n));
    coldesc_Free(d, n);
    /* a fetch of 0 rows is an empty block and moves nothing */
    Dataset ds{};
    // This comes before the counting loop on purpose: if a fetch of 0 rows moved the position, the
    // total at the end would be short.
    ASSERT_EQ(RC_OK, T.DRV_Fetch(cur, 0, &ds));
    EXPECT_EQ(0u, ds.nrows);
    Dataset_Free(&ds);
    uint32_t total = 0;
    // Reads in blocks of 4 until one comes back empty. The end is an RC_OK with 0 rows, not a code
    // of its own, and a last block may hold fewer than 4.
    for (;;) {
        ds = Dataset{};
        ASSERT_EQ(RC_OK, T.DRV_Fetch(cur, 4, &ds));
        uint32_t rows = ds.nrows;
        EXPECT_LE(rows, 4u);
        Dataset_Free(&ds);
        total += rows;
        if (rows == 0)
            break;
    }
    uint32_t expected = 0, pos = 0;
    // Walks the table with the same filter as the call, type 0 for ODBC 2 and no wide rows, only
    // to count what the fetches should have delivered.
    while (DB_TypeInfoNext(&pos, 0, 2, 0, 0, 1))
        expected++;
    EXPECT_EQ(expected, total);
    /* a fetch after the end stays empty; a new statement leaves type-information mode */
    ds = Dataset{};
    ASSERT_EQ(RC_OK, T.DRV_Fetch(cur, 4, &ds));
    EXPECT_EQ(0u, ds.nrows);
    Dataset_Free(&ds);
    // An ordinary statement on the same cursor must bring its own column back. DEPT is empty, so
    // the answer is just the heading, name and SQL type.
    run("SELECT DNAME FROM DEPT");
    EXPECT_EQ("DNAME:12\n", result_of(cur));
}

TEST_F(Catalog, ConversionTable)
{
    ConvertTable t{};
    // The caller states the version of the record it wants before the call. Version 1 is served,
    // while version 2 is refused as not supported.
    t.version = 1;
    ASSERT_EQ(RC_OK, T.DRV_GetConvertTable(conn, &t));
    ASSERT_EQ(9u, t.count);
    // Columns are SQL type, length and conversion mask. Types are held unsigned, so negative codes
    // such as -7 are cast to compare equal. Only the character type 1 and the binary type -2 carry
    // a length; the others have 0.
    const uint32_t expected[9][3] = {
        {1, 65533, 0x2A31FE},
        {(uint32_t)-7, 0, 0x2821FE},
        {(uint32_t)-6, 0, 0x2821FE},
        {5, 0, 0x2821FE},
        {4, 0, 0x2821FE},
        {7, 0, 0x2821FE},
        {8, 0, 0x2821FE},
        {(uint32_t)-2, 65533, 0x2A3000},
        {11, 0, 0x800},
    };
    for (uint32_t i = 0; i < 9; i++) {
        EXPECT_EQ(expected[i][0], t.entries[i].sql_type) << i;
        EXPECT_EQ(expected[i][1], t.entries[i].length) << i;
        EXPECT_EQ(expected[i][2], t.entries[i].mask) << i;
    }
    ConvertTable v2{};
    v2.version = 2;
    EXPECT_EQ(RC_NOT_CAPABLE, T.DRV_GetConvertTable(conn, &v2));
    // An unknown connection handle and a missing output record are both refused as bad arguments;
    // neither may be followed as a pointer.
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_GetConvertTable(0xBBBB0999u, &t));
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_GetConvertTable(conn, nullptr));
}

// Watch the order of the indexes: the Set calls take the row first and then the column, while
// cell_text() takes the column first. Row 1 of column 0 is set with (1, 0) and read with (0, 1).
TEST(DatasetSet, CellsAndNulls)
{
    ColumnDesc d[3] = {};
    d[0].ctype = CT_STRING;
    d[0].octet_length = 4;
    d[1].ctype = CT_SHORT;
    d[1].octet_length = 2;
    d[2].ctype = CT_LONG;
    d[2].octet_length = 4;
    Dataset ds{};
    // The dataset has room for 2 rows of 3 columns, which is the range the Set calls check their
    // indexes against.
    ASSERT_EQ(RC_OK, Dataset_FromColDescs(d, 3, 2, &ds));
    Dataset_SetString(&ds, 0, 0, "abcdefgh"); /* cut to the cell */
    Dataset_SetString(&ds, 1, 0, DATASET_SET_NULL_TEXT);
    // Numbers are passed unsigned. The short cell keeps the low two bytes, 0xFFF9, which read back
    // as -7.
    Dataset_SetNumber(&ds, 0, 1, (uint32_t)-7);
    Dataset_SetNumber(&ds, 1, 1, DATASET_SET_NULL_NUMBER);
    // The largest signed 32-bit value must be stored as a number and not be taken for the null
    // marker.
    Dataset_SetNumber(&ds, 0, 2, 2147483647u);
    Dataset_SetNumber(&ds, 1, 2, 10);
    Dataset_SetNumber(&ds, 5, 2, 10);  /* outside: nothing */
    Dataset_SetString(&ds, 0, 9, "x"); /* outside: nothing */
    // The row count is set by hand after the cells are filled; the Set calls work within the
    // capacity given above and do not need it first.
    ds.nrows = 2;
    EXPECT_EQ("abcd", cell_text(ds, 0, 0));
    EXPECT_EQ("~", cell_text(ds, 0, 1));
    EXPECT_EQ("-7", cell_text(ds, 1, 0));
    EXPECT_EQ("~", cell_text(ds, 1, 1));
    EXPECT_EQ("2147483647", cell_text(ds, 2, 0));
    EXPECT_EQ("10", cell_text(ds, 2, 1));
    Dataset_Free(&ds);
}
