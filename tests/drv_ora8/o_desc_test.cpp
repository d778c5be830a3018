/* Column and parameter description of the driver front through its engine table against the stand-in:
 * the descriptions of every column type and of expressions, describe before execute, parameter
 * descriptions by probing for each statement form the probes cover, and the column-attribute list. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cat_support.h"
#include "drv_ora8/cat_golden.h"
#include "drv_ora8/o-desc.h"
#include "drv_ora8/o-engine.h"
#include "drv_ora8/o-info.h"
#include "drv_support.h"
#include "scrs/sc_s.h"

namespace {

const EngineTable &T = ORA_EngineTable;

class Describe : public CatalogFixture {
protected:
    std::string columns_of(uint32_t c, uint32_t *rc = nullptr)
    {
        uint16_t n = 0;
        ColumnDesc *d = nullptr;
        uint32_t r = T.DRV_DescribeColumns(c, &n, &d);
        if (rc)
            *rc = r;
        std::string out = descs_of(d, n);
        coldesc_Free(d, n);
        return out;
    }
    std::string params_of(uint32_t c)
    {
        uint16_t n = 0;
        ColumnDesc *d = nullptr;
        EXPECT_EQ(RC_OK, T.DRV_DescribeParams(c, &n, &d));
        std::string out = descs_of(d, n);
        coldesc_Free(d, n);
        return out;
    }
    uint32_t probe(uint32_t c)
    {
        uint32_t one = 1;
        return T.DRV_SetOption(c, ATTR_CURS_DESCRIBE_PARSE, &one);
    }
    /* the attribute list, one entry per line: column, attribute, value */
    std::string attrs_of(const char *sql)
    {
        EXPECT_EQ(RC_OK, T.DRV_Prepare(cur, sql)) << errors_of(cur);
        uint16_t ncols = 0, nattrs = 0;
        ColumnDesc *cols = nullptr;
        AttrEntry *attrs = nullptr;
        uint32_t rc = T.DRV_DescribeColAttributes(cur, &ncols, &nattrs, &cols, &attrs);
        if (rc != RC_OK)
            return "rc " + std::to_string(rc);
        std::string out;
        for (uint16_t i = 0; i < nattrs; i++) {
            const AttrEntry &e = attrs[i];
            out += std::to_string(e.column) + ":" + std::to_string(e.attribute) + "=";
            if (e.kind == ATTR_TEXT)
                out += e.value.text ? "'" + std::string(e.value.text) + "'" : std::string("none");
            else
                out += std::to_string(e.value.i);
            out += "\n";
            if (e.kind == ATTR_TEXT)
                free(e.value.text);
        }
        free(attrs);
        coldesc_Free(cols, ncols);
        return out;
    }
};

} // namespace

TEST_F(Describe, EveryColumnTypeIsDescribedBeforeExecute)
{
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "SELECT * FROM KINDS"));
    EXPECT_FALSE(curs_rec(cur)->state & CURS_DESCRIBED);
    const std::string expected = cat_golden("descriptions of SELECT * FROM KINDS");
    EXPECT_EQ(expected, columns_of(cur));
    EXPECT_TRUE(curs_rec(cur)->state & CURS_DESCRIBED);
    /* the second call copies what is stored; the copies are the caller's */
    EXPECT_EQ(expected, columns_of(cur));
    ASSERT_EQ(RC_OK, T.DRV_Execute(cur));
    EXPECT_EQ(expected, columns_of(cur));
    /* the count alone, or nothing at all, may be asked */
    uint16_t n = 0;
    ASSERT_EQ(RC_OK, T.DRV_DescribeColumns(cur, &n, nullptr));
    EXPECT_EQ(20, n);
    EXPECT_EQ(RC_OK, T.DRV_DescribeColumns(cur, nullptr, nullptr));
}

TEST_F(Describe, ExpressionsAndStatementsWithoutColumns)
{
    ASSERT_EQ(RC_OK,
              T.DRV_Prepare(cur, "SELECT DEPTNO + 1 AS P, 'abc' AS T, SYSDATE AS D, UPPER(DNAME) AS U, "
                                 "COUNT(*) OVER () AS N FROM DEPT"));
    EXPECT_EQ("P 2 3 38 0 40 19 41 1\nT 96 1 3 0 3 1 3 1\nD 12 11 19 0 19 13 16 1\n"
              "U 1 12 14 0 14 19 14 1\nN 2 3 38 0 40 19 41 1\n",
              columns_of(cur));
    uint32_t rc = 99;
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "INSERT INTO DEPT (DEPTNO) VALUES (50)"));
    EXPECT_EQ("", columns_of(cur, &rc));
    EXPECT_EQ(RC_OK, rc);
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "UPDATE DEPT SET LOC = 'x'"));
    EXPECT_EQ("", columns_of(cur, &rc));
    EXPECT_EQ(RC_OK, rc);
    uint16_t n = 7;
    ColumnDesc *d = reinterpret_cast<ColumnDesc *>(1);
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_DescribeColumns(0xCCCC0999u, &n, &d));
    EXPECT_EQ(0, n);
    EXPECT_EQ(nullptr, d);
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_DescribeParams(0xCCCC0999u, &n, &d));
}

/* A statement that returns no rows describes as no columns and success, before and after it ran, as Oracle
 * answers a parameter count of 0; what it did stays done. */
TEST_F(Describe, StatementsWithoutRowsDescribeNoColumns)
{
    run("INSERT INTO DEPT (DEPTNO, DNAME) VALUES (10, 'A')");
    run("INSERT INTO DEPT (DEPTNO, DNAME) VALUES (20, 'B')");
    const char *statements[] = {
        "DELETE FROM DEPT WHERE DEPTNO = 20",
        "UPDATE DEPT SET LOC = 'x' WHERE DEPTNO = 99",
        "CREATE TABLE SCRATCH (A NUMBER)",
        "INSERT INTO SCRATCH VALUES (1)",
        "COMMIT",
        "DROP TABLE SCRATCH",
        "SAVEPOINT S1",
        "ROLLBACK",
    };
    for (const char *sql : statements) {
        for (bool execute_first : {true, false}) {
            if (!execute_first && (strncmp(sql, "DELETE", 6) != 0 && strncmp(sql, "UPDATE", 6) != 0))
                continue; /* only DML is prepared twice: the others change the schema or the transaction */
            ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, sql)) << sql << errors_of(cur);
            if (execute_first) {
                ASSERT_EQ(RC_OK, T.DRV_Execute(cur)) << sql << errors_of(cur);
            }
            uint32_t rc = 99;
            EXPECT_EQ("", columns_of(cur, &rc)) << sql;
            EXPECT_EQ(RC_OK, rc) << sql << errors_of(cur);
        }
    }
    run("SELECT DEPTNO FROM DEPT ORDER BY DEPTNO");
    EXPECT_EQ("DEPTNO:-6\n10\n", result_of(cur));
}

/* A query that begins with a WITH clause is a query: described, executed and fetched. */
TEST_F(Describe, QueriesWithAWithClause)
{
    run("INSERT INTO DEPT (DEPTNO, DNAME) VALUES (10, 'A')");
    run("INSERT INTO DEPT (DEPTNO, DNAME) VALUES (20, 'B')");
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "WITH D AS (SELECT DEPTNO, DNAME FROM DEPT WHERE DEPTNO > 10)\n"
                                        "SELECT DNAME, DEPTNO FROM D"))
        << errors_of(cur);
    EXPECT_EQ(REQ_KIND_SELECT, curs_rec(cur)->request.kind);
    EXPECT_EQ(2, curs_rec(cur)->request.select_items);
    ASSERT_EQ(RC_OK, T.DRV_Execute(cur)) << errors_of(cur);
    EXPECT_EQ("DNAME:12,DEPTNO:-6\nB|20\n", result_of(cur));
}

/* An escape clause the driver cannot translate, or one never closed, refuses the statement at prepare with
 * a syntax error whose record names the clause, and nothing runs. */
TEST_F(Describe, UntranslatableEscapesRunNothing)
{
    run("INSERT INTO DEPT (DEPTNO, DNAME) VALUES (10, 'A')");
    run("INSERT INTO DEPT (DEPTNO, DNAME) VALUES (20, 'B')");
    struct Row {
        const char *sql, *record;
    } rows[] = {
        {"DELETE FROM DEPT {x WHERE DEPTNO = 10}", "unknown escape sequence x WHERE DEPTNO = 10"},
        {"DELETE FROM DEPT {fn ucase(DNAME)", "unknown escape sequence fn ucase(DNAME)"},
        {"DELETE FROM DEPT --*(x WHERE DEPTNO = 10", "unknown escape sequence x WHERE DEPTNO = 10"},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(RC_SYNTAX_ERROR, T.DRV_Prepare(cur, r.sql)) << r.sql;
        EXPECT_NE(std::string::npos, errors_of(cur).find(r.record)) << r.sql;
        EXPECT_EQ(RC_SEQUENCE_ERROR, T.DRV_Execute(cur)) << r.sql;
    }
    run("SELECT COUNT(*) AS N FROM DEPT");
    EXPECT_EQ("N:3\n2\n", result_of(cur));
}

struct ProbeCase {
    const char *sql;
    std::string before; /* descriptions made at prepare */
    std::string after;  /* after probing */
};

TEST_F(Describe, ParametersByProbing)
{
    const std::string unknown = " -9999 12 255 0 255 17 0 2\n";
    const std::string deptno = " 2 -6 2 0 4 3 1 0\n", loc = " 1 12 13 0 13 19 13 1\n",
                      dname = " 1 12 14 0 14 19 14 1\n", proj = " 96 1 4 0 4 1 4 0\n",
                      budget = " 2 3 9 2 11 19 11 1\n";
    const ProbeCase cases[] = {
        {"UPDATE DEPT SET LOC = ? WHERE DEPTNO = ?", unknown + unknown, loc + deptno},
        {"INSERT INTO DEPT VALUES (?, 'x', ?)", unknown + unknown, deptno + loc},
        {"INSERT INTO DEPT (DNAME, DEPTNO) VALUES (?, ?)", unknown + unknown, dname + deptno},
        {"INSERT INTO ASSIGN (DEPTNO, PROJ) SELECT DEPTNO, ? FROM DEPT WHERE DNAME = ?", unknown + unknown,
         proj + dname},
        {"DELETE FROM ASSIGN WHERE PROJ = ? AND BUDGET > ?", unknown + unknown, proj + budget},
        {"SELECT DNAME FROM DEPT WHERE DEPTNO BETWEEN ? AND ?", unknown + unknown, deptno + deptno},
        {"SELECT DNAME FROM DEPT WHERE DNAME LIKE ?", unknown, dname},
        {"SELECT DNAME FROM DEPT WHERE ? IS NULL", unknown, " 1 12 4000 0 4000 19 4000 1\n"},
        {"SELECT DNAME FROM DEPT WHERE DEPTNO IN (?, ?)", unknown + unknown, deptno + deptno},
        {"SELECT D.DNAME FROM DEPT D, ASSIGN A WHERE D.DEPTNO = A.DEPTNO AND A.PROJ = ? GROUP BY D.DNAME "
         "HAVING SUM(A.BUDGET) > ?",
         unknown + unknown, proj + budget},
        /* markers the probes do not cover: nothing is probed */
        {"SELECT ? FROM DEPT", unknown, unknown},
        /* no markers */
        {"SELECT DNAME FROM DEPT", "", ""},
    };
    for (const ProbeCase &c : cases) {
        ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, c.sql)) << c.sql;
        EXPECT_EQ(c.before, params_of(cur)) << c.sql;
        EXPECT_EQ(RC_OK, probe(cur)) << c.sql << " " << errors_of(cur);
        EXPECT_EQ(c.after, params_of(cur)) << c.sql;
        /* a statement without markers has nothing to describe and is not marked */
        EXPECT_EQ(c.before.empty() ? 0u : 1u, curs_rec(cur)->params_described) << c.sql;
    }
}

TEST_F(Describe, ProbingOnlyBetweenPrepareAndExecute)
{
    LogCapture log;
    uint32_t one = 1;
    /* not prepared */
    EXPECT_EQ(RC_SEQUENCE_ERROR, T.DRV_SetOption(cur, ATTR_CURS_DESCRIBE_PARSE, &one));
    EXPECT_TRUE(log.contains("execute without prior prepare"));
    /* after execute: nothing is done */
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "SELECT DNAME FROM DEPT WHERE DEPTNO = ?"));
    Dataset *ds = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    ColumnDesc d{};
    d.ctype = CT_LONG;
    d.octet_length = 4;
    ASSERT_EQ(RC_OK, Dataset_FromColDescs(&d, 1, 1, ds));
    int32_t v = 10;
    memcpy(ds->cols[0].data, &v, 4);
    ds->cols[0].ind[0] = IND_VALUE;
    ds->nrows = 1;
    ASSERT_EQ(RC_OK, T.DRV_SetParams(cur, ds));
    ASSERT_EQ(RC_OK, T.DRV_Execute(cur)) << errors_of(cur);
    std::string before = params_of(cur);
    EXPECT_EQ(RC_OK, T.DRV_SetOption(cur, ATTR_CURS_DESCRIBE_PARSE, &one));
    EXPECT_TRUE(log.contains("Describe params work only before Execute"));
    EXPECT_EQ(before, params_of(cur));
    EXPECT_EQ(0u, curs_rec(cur)->params_described);
    /* a new prepare forgets the probing; option value 0 asks for nothing */
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "SELECT DNAME FROM DEPT WHERE DEPTNO = ?"));
    uint32_t zero = 0;
    EXPECT_EQ(RC_OK, T.DRV_SetOption(cur, ATTR_CURS_DESCRIBE_PARSE, &zero));
    EXPECT_EQ(0u, curs_rec(cur)->params_described);
    EXPECT_EQ(RC_OK, T.DRV_SetOption(cur, ATTR_CURS_DESCRIBE_PARSE, &one));
    EXPECT_EQ(1u, curs_rec(cur)->params_described);
    /* the probe cursor is gone: a second cursor on the connection is still to be had and freed */
    uint32_t other = 0;
    ASSERT_EQ(RC_OK, T.DRV_CursorAlloc(conn, &other));
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(other));
}

TEST_F(Describe, ColumnAttributes)
{
    /* every default entry, then per column only what differs from it: the searchable entry and the key and
     * expression entries of the columns are withheld (the scrollable cursor layer answers them) */
    EXPECT_EQ("0:11=0\n"
              "0:12=0\n1:12=1\n5:12=1\n6:12=1\n7:12=1\n8:12=1\n"
              "0:10=2\n8:10=0\n"
              "0:14=none\n1:14='VARCHAR2'\n2:14='NUMBER'\n3:14='DATE'\n4:14='RAW'\n5:14='CHAR'\n6:14='CLOB'\n"
              "7:14='LONG'\n8:14='ROWID'\n"
              "0:27=none\n1:27='''\n2:27=''\n3:27=''\n4:27='0x'\n5:27='''\n6:27='''\n7:27='''\n8:27='''\n"
              "0:28=none\n1:28='''\n2:28=''\n3:28=''\n4:28=''\n5:28='''\n6:28='''\n7:28='''\n8:28='''\n"
              "0:1053=0\n0:35=0\n0:1055=0\n",
              attrs_of("SELECT C_VC, C_NUM, C_DT, C_RAW, C_CH, C_CLOB, C_LONG, C_RID FROM KINDS"));
    /* a statement without columns: the default entries only */
    EXPECT_EQ("0:11=0\n0:12=0\n0:10=2\n0:14=none\n0:27=none\n0:28=none\n0:1053=0\n0:35=0\n0:1055=0\n",
              attrs_of("DELETE FROM ASSIGN"));
    uint16_t a = 0, b = 0;
    ColumnDesc *c = nullptr;
    AttrEntry *e = nullptr;
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_DescribeColAttributes(cur, &a, &b, &c, nullptr));
    EXPECT_EQ(RC_BAD_ARGUMENT, T.DRV_DescribeColAttributes(0xCCCC0999u, &a, &b, &c, &e));
}

TEST(ColAttrTexts, TypeNamesAndLiteralDelimiters)
{
    struct Row {
        int16_t type;
        const char *name, *prefix, *suffix;
    } rows[] = {
        {1, "VARCHAR2", "'", "'"},
        {2, "NUMBER", "", ""},
        {8, "LONG", "'", "'"},
        {11, "ROWID", "", ""},
        {104, "ROWID", "'", "'"},
        {12, "DATE", "", ""},
        {23, "RAW", "0x", ""},
        {24, "LONG RAW", "0x", ""},
        {96, "CHAR", "'", "'"},
        {112, "CLOB", "'", "'"},
        {113, "BLOB", "0x", ""},
        {187, "TIMESTAMP", "", ""},
        {232, "TIMESTAMP WITH LOCAL TZ", "", ""},
        {7, "", "", ""},
        {-9999, "", "", ""},
    };
    for (const Row &r : rows) {
        EXPECT_STREQ(r.name, ORA_TypeName(r.type)) << r.type;
        EXPECT_STREQ(r.prefix, ORA_LiteralPrefix(r.type, 0)) << r.type;
        EXPECT_STREQ(r.suffix, ORA_LiteralPrefix(r.type, 1)) << r.type;
    }
}

namespace {

struct LayerCall {
    uint32_t column;
    uint16_t mask, per_attr, nattrs;
    bool with_desc;
};
std::vector<LayerCall> g_layer_calls;

/* Stands in for the scrollable cursor layer: names column 1's table and answers its key-column entry. */
uint32_t fake_layer(SCS_CURSOR *, uint32_t column, ColumnDesc *desc, uint16_t mask, uint16_t per_attr,
                    uint16_t nattrs, AttrEntry *matrix)
{
    g_layer_calls.push_back({column, mask, per_attr, nattrs, desc != nullptr});
    if (column == 1 && desc) {
        free(desc->table);
        desc->table = strdup("DEPT");
    }
    for (uint16_t a = 0; a < nattrs; a++) {
        AttrEntry &e = matrix[a * per_attr + column];
        if (e.attribute == -COLATTR_KEY_COLUMN) {
            e.attribute = COLATTR_KEY_COLUMN;
            e.value.i = column == 1 ? 1 : 0;
        }
    }
    return RC_OK;
}

} // namespace

TEST_F(Describe, TheScrollableLayerAnswersKeyEntriesOnlyAfterItsAnalysis)
{
    g_layer_calls.clear();
    SCS_ColAttributes = fake_layer;
    /* without the layer's analysis the entry is not reached */
    std::string plain = attrs_of("SELECT DEPTNO, DNAME FROM DEPT");
    EXPECT_TRUE(g_layer_calls.empty());
    EXPECT_EQ(std::string::npos, plain.find(":1053=1"));
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "SELECT DEPTNO, DNAME FROM DEPT"));
    curs_rec(cur)->scs.flags |= SCS_F_KEY_INFO;
    uint16_t ncols = 0, nattrs = 0;
    ColumnDesc *cols = nullptr;
    AttrEntry *attrs = nullptr;
    ASSERT_EQ(RC_OK, T.DRV_DescribeColAttributes(cur, &ncols, &nattrs, &cols, &attrs));
    SCS_ColAttributes = nullptr;
    ASSERT_EQ(2u, g_layer_calls.size());
    for (uint32_t i = 0; i < 2; i++) {
        EXPECT_EQ(i + 1, g_layer_calls[i].column);
        EXPECT_EQ(15, g_layer_calls[i].mask);
        EXPECT_EQ(3, g_layer_calls[i].per_attr);
        EXPECT_EQ(10, g_layer_calls[i].nattrs);
        EXPECT_TRUE(g_layer_calls[i].with_desc);
    }
    ASSERT_EQ(2, ncols);
    EXPECT_STREQ("DEPT", cols[0].table);
    std::string keys;
    for (uint16_t i = 0; i < nattrs; i++) {
        if (attrs[i].attribute == COLATTR_KEY_COLUMN)
            keys += std::to_string(attrs[i].column) + "=" + std::to_string(attrs[i].value.i) + " ";
        if (attrs[i].kind == ATTR_TEXT)
            free(attrs[i].value.text);
    }
    /* the answered entries are passed on where they differ from the default */
    EXPECT_EQ("0=0 1=1 ", keys);
    free(attrs);
    coldesc_Free(cols, ncols);
}
