/* The test client's sql command without an agent: procedure names, result-code messages, the argument and
 * password rules, every received C type as a table cell, and the printed table byte for byte. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testclient/tc_sql.h"
#include "util/dataset.h"

namespace {

TEST(TcNames, ProcedureNumbersAndNames)
{
    struct Case {
        const char *arg;
        bool ok;
        uint32_t proc;
    } cases[] = {
        {"4", true, 4},
        {"envopen", true, 4},
        {"EnvOpen", true, 4},
        {"FETCH", true, 20},
        {"0x14", true, 20},
        {"Reserved14", true, 15},
        {"extendedfetchlong", true, 48},
        {"SetParamDescsEx", true, 66},
        {"54", true, 54},
        {"0", true, 0},
        {"4294967295", true, 4294967295u},
        {"4294967296", false, 0},
        {"-1", false, 0},
        {"", false, 0},
        {"sql", false, 0},
        {"Fetc", false, 0},
        {"4x", false, 0},
        {"Fetch ", false, 0},
    };
    for (const Case &k : cases) {
        uint32_t proc = 12345;
        EXPECT_EQ(tc_proc_lookup(k.arg, &proc), k.ok) << "'" << k.arg << "'";
        if (k.ok) {
            EXPECT_EQ(proc, k.proc) << k.arg;
        }
    }
    EXPECT_STREQ(tc_proc_name(16), "DescribeColumns");
    EXPECT_EQ(tc_proc_name(54), nullptr);
    EXPECT_EQ(tc_proc_name(67), nullptr);
}

TEST(TcNames, ResultCodeMessages)
{
    EXPECT_STREQ(tc_rc_message(0), "");
    EXPECT_STREQ(tc_rc_message(43), "Driver not capable");
    EXPECT_STREQ(tc_rc_message(53), "Connection rejected by data source");
    EXPECT_STREQ(tc_rc_message(152), "Agent needs a newer broker");
    EXPECT_STREQ(tc_rc_message(184), "Failover aborted.");
    EXPECT_STREQ(tc_rc_message(78), ""); // a row never returned
    EXPECT_STREQ(tc_rc_message(185), "unknown result code");
    EXPECT_STREQ(tc_rc_message(0xFFFFFFFFu), "unknown result code");
}

TEST(TcSqlArgs, Parse)
{
    struct Case {
        std::vector<const char *> words;
        bool ok;
        const char *user, *password, *database, *sql;
        uint32_t has_password;
        const char *why;
    } cases[] = {
        {{"-u", "DEMO", "-p", "pw", "-d", "ORCL", "SELECT 1 FROM DUAL"},
         true,
         "DEMO",
         "pw",
         "ORCL",
         "SELECT 1 FROM DUAL",
         1,
         ""},
        {{"SELECT 1 FROM DUAL", "-uDEMO"}, true, "DEMO", "", "", "SELECT 1 FROM DUAL", 0, ""},
        {{"-u", "DEMO", "-p", "", "x"}, true, "DEMO", "", "", "x", 1, ""}, // an empty password, given
        {{"-u", "DEMO", "--", "-1"}, true, "DEMO", "", "", "-1", 0, ""},
        {{"-u", "DEMO", "-"}, true, "DEMO", "", "", "-", 0, ""},
        {{"-u", "DEMO"}, true, "DEMO", "", "", "", 0, ""}, // the statements come from standard input
        {{"-u", "DEMO", "-v", "1"}, false, "", "", "", "", 0, "-v needs a statement argument"},
        {{"-u", "DEMO", ""}, false, "", "", "", "", 0, "no statement"},
        {{"SELECT 1 FROM DUAL"}, false, "", "", "", "", 0, "no user (-u USER)"},
        {{"-u", "DEMO", "SELECT", "*"},
         false,
         "",
         "",
         "",
         "",
         0,
         "one statement only (quote it as one argument)"},
        {{"-u", "DEMO", "-x", "q"}, false, "", "", "", "", 0, "unknown option -x"},
        {{"q", "-u"}, false, "", "", "", "", 0, "-u needs a value"},
    };
    for (const Case &k : cases) {
        TcSqlArgs a;
        std::string why;
        bool ok = tc_sql_parse(static_cast<int>(k.words.size()), const_cast<char *const *>(k.words.data()),
                               &a, &why);
        std::string trace = k.words.empty() ? "" : std::string(k.words[0]) + " ...";
        EXPECT_EQ(ok, k.ok) << trace << ": " << why;
        EXPECT_EQ(why, k.why) << trace;
        if (ok) {
            EXPECT_EQ(a.user, k.user);
            EXPECT_EQ(a.password, k.password);
            EXPECT_EQ(a.database, k.database);
            EXPECT_EQ(a.sql, k.sql);
            EXPECT_EQ(a.has_password, k.has_password);
        }
    }
    // The -p value is pointed at where it stands, in either form, so that the caller can blank it.
    char u[] = "-u", user[] = "DEMO", p[] = "-p", pw[] = "secret", joined[] = "-psecret",
         sql[] = "SELECT 1 FROM DUAL";
    char *apart[] = {u, user, p, pw, sql};
    char *together[] = {u, user, joined, sql};
    TcSqlArgs a;
    std::string why;
    ASSERT_TRUE(tc_sql_parse(5, apart, &a, &why));
    EXPECT_EQ(a.password_word, pw);
    ASSERT_TRUE(tc_sql_parse(4, together, &a, &why));
    EXPECT_EQ(a.password_word, joined + 2);
    char *none[] = {u, user, sql};
    ASSERT_TRUE(tc_sql_parse(3, none, &a, &why));
    EXPECT_EQ(a.password_word, nullptr);
    EXPECT_EQ(a.from_input, 0u);
    // Values for the markers, in order, in either form.
    const char *valued[] = {"-u",    "DEMO", "-v", "7",
                            "-vx y", "-v",   "",   "UPDATE T SET A = ? WHERE B = ? OR C = ?"};
    ASSERT_TRUE(tc_sql_parse(8, const_cast<char *const *>(valued), &a, &why)) << why;
    EXPECT_EQ(a.values, (std::vector<std::string>{"7", "x y", ""}));
}

TEST(TcSqlArgs, CatalogRequests)
{
    struct Case {
        std::vector<const char *> words;
        uint32_t catalog;
        const char *object;
    } cases[] = {
        {{"-u", "DEMO", "tables"}, TC_CATALOG_TABLES, ""},
        {{"-u", "DEMO", "TABLES", "ST%"}, TC_CATALOG_TABLES, "ST%"},
        {{"-u", "DEMO", "columns", "STAFF"}, TC_CATALOG_COLUMNS, "STAFF"},
        {{"-u", "DEMO", "keys", "STAFF"}, TC_CATALOG_KEYS, "STAFF"},
        {{"-u", "DEMO", "keys"}, TC_CATALOG_NONE, nullptr},
        {{"-u", "DEMO", "columns", ""}, TC_CATALOG_NONE, nullptr},
        {{"-u", "DEMO", "views", "X"}, TC_CATALOG_NONE, nullptr},
        {{"-u", "DEMO", "tables", "A", "B"}, TC_CATALOG_NONE, nullptr},
        {{"-u", "DEMO"}, TC_CATALOG_NONE, nullptr},
        {{"-u", "DEMO", "-v", "1", "tables"}, TC_CATALOG_NONE, nullptr},
    };
    for (const Case &k : cases) {
        TcSqlArgs a;
        std::string why;
        bool ok = tc_sql_parse(static_cast<int>(k.words.size()), const_cast<char *const *>(k.words.data()),
                               &a, &why, true);
        std::string trace = k.words.size() > 2 ? k.words[2] : "(none)";
        EXPECT_EQ(ok, k.object != nullptr) << trace << ": " << why;
        if (ok) {
            EXPECT_EQ(a.catalog, k.catalog) << trace;
            EXPECT_EQ(a.object, k.object) << trace;
            EXPECT_EQ(a.from_input, 0u) << trace;
        }
    }
}

/* Statements from the input: ended by ";" or the line end outside quoted texts; empty ones skipped. */
TEST(TcSqlArgs, StatementsOfTheInput)
{
    const char *text = "SELECT 1 FROM DUAL\n"
                       "  ;; \n"
                       "INSERT INTO T VALUES ('a;b'); DELETE FROM T\r\n"
                       "UPDATE T SET S = 'two\nlines', Q = \"x;\" WHERE S = 'it''s'\n"
                       "COMMIT";
    FILE *f = tmpfile();
    fwrite(text, 1, strlen(text), f);
    rewind(f);
    std::vector<std::string> got;
    std::string sql;
    while (tc_sql_next(f, &sql))
        got.push_back(sql);
    fclose(f);
    EXPECT_EQ(got, (std::vector<std::string>{"SELECT 1 FROM DUAL", "INSERT INTO T VALUES ('a;b')",
                                             "DELETE FROM T",
                                             "UPDATE T SET S = 'two\nlines', Q = \"x;\" WHERE S = 'it''s'",
                                             "COMMIT"}));
}

/* A stream holding text, read as standard input would be. */
FILE *input(const std::string &text)
{
    FILE *f = tmpfile();
    fwrite(text.data(), 1, text.size(), f);
    rewind(f);
    return f;
}

TEST(TcSqlArgs, PasswordFromOptionEnvironmentOrInput)
{
    struct Case {
        uint32_t given; // -p was given with "opt"
        const char *env;
        const char *in;
        bool ok;
        const char *want;
    } cases[] = {
        {1, "env", "line\n", true, "opt"}, // -p wins
        {0, "env", "line\n", true, "env"},
        {0, "", "line\r\nrest\n", true, "line"}, // an empty variable counts as unset; one line only
        {0, nullptr, "last", true, "last"},      // a last line without its end
        {0, nullptr, "\n", true, ""},            // an empty line is an empty password
        {0, nullptr, "", false, ""},             // nothing at all
    };
    for (const Case &k : cases) {
        TcSqlArgs a;
        if (k.given) {
            a.password = "opt";
            a.has_password = 1;
        }
        FILE *in = input(k.in);
        EXPECT_EQ(tc_sql_password(&a, k.env, in), k.ok) << k.in;
        fclose(in);
        if (k.ok) {
            EXPECT_EQ(a.password, k.want) << k.in;
            EXPECT_EQ(a.has_password, 1u);
        }
    }
    TcSqlArgs a;
    EXPECT_FALSE(tc_sql_password(&a, nullptr, nullptr));
}

/* A one-row column of ctype and width holding the bytes of value (indicator ind). */
struct OneCell {
    Dataset ds = {};
    OneCell(uint32_t ctype, uint32_t width, const void *value, size_t len, uint16_t ind = IND_VALUE)
    {
        EXPECT_EQ(Dataset_Init(&ds, 1), 0u);
        ds.ncols = 1;
        ds.cols[0].ctype = ctype;
        ds.cols[0].elem_size = width;
        EXPECT_EQ(Dataset_AllocRows(&ds, 1), 0u);
        ds.nrows = 1;
        memcpy(ds.cols[0].data, value, len);
        ds.cols[0].ind[0] = ind;
    }
    ~OneCell() { Dataset_Free(&ds); }
    std::string text()
    {
        std::string t = "unset";
        EXPECT_TRUE(tc_cell_text(&ds.cols[0], 0, &t));
        return t;
    }
};

template <typename T> std::string cell(uint32_t ctype, T v, uint16_t ind = IND_VALUE)
{
    return OneCell(ctype, sizeof v, &v, sizeof v, ind).text();
}

/* A pointer-form cell: the cell owns a copy of the bytes, released with the column. */
std::string long_cell(uint32_t ctype, const void *bytes, uint32_t length, size_t size)
{
    DatasetLongCell lc = {length, malloc(size ? size : 1)};
    memcpy(lc.buffer, bytes, size);
    return OneCell(ctype, sizeof lc, &lc, sizeof lc).text();
}

TEST(TcCell, EveryReceivedCType)
{
    EXPECT_EQ(OneCell(CT_CHAR, 8, "ADAMS\0\0\0", 8).text(), "ADAMS");
    EXPECT_EQ(OneCell(CT_CHAR, 4, "ABCD", 4).text(), "ABCD"); // a full cell has no NUL
    EXPECT_EQ(OneCell(CT_CHAR, 6, "a\tb\x1b[", 6).text(), "a?b?[");
    EXPECT_EQ(cell<uint8_t>(CT_BIT, 1), "1");
    EXPECT_EQ(cell<int8_t>(CT_TINYINT, -5), "-5");
    EXPECT_EQ(cell<uint8_t>(CT_UTINYINT, 250), "250");
    EXPECT_EQ(cell<int16_t>(CT_SHORT, -32768), "-32768");
    EXPECT_EQ(cell<uint16_t>(CT_USHORT, 65535), "65535");
    EXPECT_EQ(cell<int32_t>(CT_LONG, -2147483647 - 1), "-2147483648");
    EXPECT_EQ(cell<uint32_t>(CT_ULONG, 4294967295u), "4294967295");
    EXPECT_EQ(cell<float>(CT_FLOAT, 2.5f), "2.5");
    EXPECT_EQ(cell<double>(CT_DOUBLE, 2450.75), "2450.75");
    EXPECT_EQ(cell<double>(CT_DOUBLE, 1100), "1100");
    EXPECT_EQ(cell(CT_DATE, CtDate{1981, 6, 9}), "1981-06-09");
    EXPECT_EQ(cell(CT_TIME, CtTime{7, 5, 9}), "07:05:09");
    EXPECT_EQ(cell(CT_TIMESTAMP, CtTimestamp{1987, 5, 23, 13, 4, 5, 0}), "1987-05-23 13:04:05");
    EXPECT_EQ(cell(CT_TIMESTAMP, CtTimestamp{1987, 5, 23, 13, 4, 5, 120000000}), "1987-05-23 13:04:05.12");
    EXPECT_EQ(OneCell(CT_BINARY, 3, "\x00\xab\x10", 3).text(), "00AB10");
    EXPECT_EQ(long_cell(CT_LONGCHAR, "SALES\nEAST", 10, 10), "SALES?EAST");
    EXPECT_EQ(long_cell(CT_LONGCHAR, "", 0, 0), "");
    EXPECT_EQ(long_cell(CT_LONGBINARY, "\xff\x01", 2, 2), "FF01");
    const uint16_t wide[] = {'N', 0x00e4, 0x20ac, 0}; // N, a-umlaut, euro sign
    EXPECT_EQ(long_cell(CT_LONGWCHAR, wide, 3, sizeof wide), "N\xc3\xa4\xe2\x82\xac");
    EXPECT_EQ(OneCell(CT_WCHAR, 8, wide, sizeof wide).text(), "N\xc3\xa4\xe2\x82\xac"); // up to the NUL unit
    // No value: NULL is empty, a long value read apart says so, the value bytes are not looked at.
    EXPECT_EQ(cell<int32_t>(CT_LONG, 7, IND_NULL), "");
    EXPECT_EQ(cell<int32_t>(CT_LONG, 7, IND_LONG_APART), "(long value)");
    EXPECT_EQ(cell<int32_t>(CT_NONE, 7), "");
    // The in-memory-only codes never arrive from the wire.
    int32_t v = 1;
    OneCell odd(CT_STRING, 4, &v, sizeof v);
    std::string t;
    EXPECT_FALSE(tc_cell_text(&odd.ds.cols[0], 0, &t));
}

std::string printed(const TcTable &t)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    tc_table_print(f, &t);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

ColumnDesc desc(const char *label, int32_t sql_type)
{
    ColumnDesc d = {};
    snprintf(d.label, sizeof d.label, "%s", label);
    d.sql_type = sql_type;
    return d;
}

/* A dataset of a CT_LONG and a CT_CHAR column with the given rows (name empty: NULL). */
struct Rows {
    Dataset ds = {};
    Rows(const std::vector<std::pair<int32_t, const char *>> &rows, uint32_t width = 12)
    {
        EXPECT_EQ(Dataset_Init(&ds, 2), 0u);
        ds.ncols = 2;
        ds.cols[0] = {CT_LONG, 4, nullptr, nullptr};
        ds.cols[1] = {CT_CHAR, width, nullptr, nullptr};
        EXPECT_EQ(Dataset_AllocRows(&ds, static_cast<uint32_t>(rows.size())), 0u);
        ds.nrows = static_cast<uint32_t>(rows.size());
        for (uint32_t r = 0; r < ds.nrows; r++) {
            memcpy(ds.cols[0].data + r * 4, &rows[r].first, 4);
            ds.cols[0].ind[r] = IND_VALUE;
            if (rows[r].second[0]) {
                memcpy(ds.cols[1].data + r * width, rows[r].second, strnlen(rows[r].second, width));
                ds.cols[1].ind[r] = IND_VALUE;
            }
        }
    }
    ~Rows() { Dataset_Free(&ds); }
};

TEST(TcTablePrint, AlignedColumnsAndRowCount)
{
    ColumnDesc d[] = {desc("DEPTNO", 3), desc("DNAME", 12)};
    TcTable t;
    tc_table_columns(&t, d, 2);
    Rows first({{10, "ACCOUNTING"}, {5, ""}});
    Rows second({{200, "S\xc3\xa4LES"}}); // two bytes, one character
    ASSERT_TRUE(tc_table_add(&t, &first.ds));
    ASSERT_TRUE(tc_table_add(&t, &second.ds));
    EXPECT_EQ(printed(t), "DEPTNO  DNAME\n"
                          "------  ----------\n"
                          "    10  ACCOUNTING\n"
                          "     5\n"
                          "   200  S\xc3\xa4LES\n"
                          "(3 rows)\n");
    // One row, and a label wider than its values; a left column is padded, the last one is not.
    ColumnDesc d2[] = {desc("WHO", 12), desc("N", 4)};
    TcTable one;
    tc_table_columns(&one, d2, 2);
    Dataset ds = {};
    ASSERT_EQ(Dataset_Init(&ds, 2), 0u);
    ds.ncols = 2;
    ds.cols[0] = {CT_CHAR, 2, nullptr, nullptr};
    ds.cols[1] = {CT_LONG, 4, nullptr, nullptr};
    ASSERT_EQ(Dataset_AllocRows(&ds, 1), 0u);
    ds.nrows = 1;
    memcpy(ds.cols[0].data, "AB", 2);
    ds.cols[0].ind[0] = IND_VALUE;
    int32_t n = 12345;
    memcpy(ds.cols[1].data, &n, 4);
    ds.cols[1].ind[0] = IND_VALUE;
    ASSERT_TRUE(tc_table_add(&one, &ds));
    Dataset_Free(&ds);
    EXPECT_EQ(printed(one), "WHO      N\n"
                            "---  -----\n"
                            "AB   12345\n"
                            "(1 row)\n");
}

TEST(TcTablePrint, NoRowsAndMismatchedRows)
{
    ColumnDesc d[] = {desc("ID", 4), desc("NAME", 12)};
    TcTable t;
    tc_table_columns(&t, d, 2);
    Rows empty({});
    EXPECT_TRUE(tc_table_add(&t, &empty.ds));
    EXPECT_EQ(printed(t), "ID  NAME\n--  ----\n(0 rows)\n");
    // No columns known at all (nothing described, no rows to number them by): only the count.
    TcTable none;
    EXPECT_EQ(printed(none), "(0 rows)\n");
    // Numbered columns from the rows' own C types: numbers right, text left.
    TcTable numbered;
    Rows two({{7, "x"}});
    tc_table_numbered(&numbered, &two.ds);
    ASSERT_TRUE(tc_table_add(&numbered, &two.ds));
    EXPECT_EQ(printed(numbered), "COL1  COL2\n----  ----\n   7  x\n(1 row)\n");
    // Rows with another column count than described are refused whole.
    ColumnDesc three[] = {desc("A", 4), desc("B", 12), desc("C", 12)};
    TcTable other;
    tc_table_columns(&other, three, 3);
    Rows rows({{1, "x"}});
    EXPECT_FALSE(tc_table_add(&other, &rows.ds));
    EXPECT_TRUE(other.rows.empty());
    // A label with a control character cannot break the header.
    ColumnDesc bad[] = {desc("A\nB", 12)};
    TcTable labelled;
    tc_table_columns(&labelled, bad, 1);
    EXPECT_EQ(labelled.names[0], "A?B");
}

} // namespace
