/* Tests of the catalog query texts: the expansion of every text for a table of argument cases, compared
 * byte for byte with the golden expansions in cattext_golden/, the entry table, and the rendering of
 * client names and table-type lists into safe parameters. */
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

#include "drv_ora8/o-cattext.h"
#include "scrs/sql/qtemplate.h"

namespace {

// Checks the catalog query texts from three sides: their expansions against golden files, their
// table entries against a second list written here, and the quoting of client input. Golden cases
// are parsed into argument lists with a parallel list of absent flags, then turned into the
// pointer array the expander takes. The quoting tests first run the two rendering functions alone,
// then the last test feeds hostile values through parameter setting and expansion together.
struct GoldenCase {
    std::string name;
    std::vector<std::string> args;
    std::vector<bool> absent;
    std::string expected;
};

// Keeps empty fields, since an empty argument is a case of its own: "a", tab, tab, "b" gives three
// fields, and a trailing tab adds an empty last one. A line without tabs comes back as one field.
std::vector<std::string> split_tabs(const std::string &line)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        size_t t = line.find('\t', from);
        out.push_back(line.substr(from, t == std::string::npos ? std::string::npos : t - from));
        if (t == std::string::npos)
            return out;
        from = t + 1;
    }
}

std::string lower(const char *s)
{
    std::string r;
    // tolower is undefined for negative values other than EOF, so a plain char must pass through
    // unsigned char first.
    for (; *s; s++)
        r += (char)tolower((unsigned char)*s);
    return r;
}

/* The golden file of a text: lines "case<TAB>name<TAB>arg...", then "text<TAB>expansion". */
std::vector<GoldenCase> read_golden(const std::string &path)
{
    std::vector<GoldenCase> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 5, "case\t") == 0) {
            std::vector<std::string> f = split_tabs(line);
            GoldenCase c;
            // Field 1 exists because the line was matched with its tab after "case", so the split
            // gives at least two fields.
            c.name = f[1];
            for (size_t i = 2; i < f.size(); i++) {
                // The mark \N stands for an absent argument, which differs from an empty one. Both
                // store an empty string in args, so only the flag at the same index tells them
                // apart.
                c.absent.push_back(f[i] == "\\N");
                c.args.push_back(f[i] == "\\N" ? std::string() : f[i]);
            }
            out.push_back(c);
        } else if (line.compare(0, 5, "text\t") == 0 && !out.empty()) {
            // Everything after the five characters of "text" and its tab is the expansion, further
            // tabs included. A text line before the first case is ignored, as there is no case to
            // attach it to.
            out.back().expected = line.substr(5);
        }
    }
    return out;
}

} // namespace

TEST(CatText, EveryTextExpandsAsItsGoldenFileForEveryCase)
{
    for (uint32_t id = 0; id < CQ_COUNT; id++) {
        const CatTextEntry *e = ORA_CatText(id);
        ASSERT_NE(nullptr, e);
        /* the file is named after the enum constant */
        static const char *const names[CQ_COUNT] = {"CQ_COLUMNS",
                                                    "CQ_PRIMARY_KEYS_VIEW",
                                                    "CQ_PRIMARY_KEYS",
                                                    "CQ_FOREIGN_KEYS_VIEW",
                                                    "CQ_FOREIGN_KEYS",
                                                    "CQ_PROC_COLUMNS_VIEW",
                                                    "CQ_PROC_COLUMNS",
                                                    "CQ_PROCEDURES_VIEW",
                                                    "CQ_PROCS_NOCOUNT_VIEW",
                                                    "CQ_PROCEDURES",
                                                    "CQ_SPECIAL_COLUMNS_VIEW",
                                                    "CQ_SPECIAL_COLUMNS",
                                                    "CQ_STATISTICS",
                                                    "CQ_TABLES",
                                                    "CQ_TABLE_SCHEMAS",
                                                    "CQ_TABLE_TYPES",
                                                    "CQ_COLUMN_PRIVILEGES",
                                                    "CQ_TABLE_PRIVILEGES"};
        std::string path =
            std::string(BRV_SOURCE_DIR) + "/tests/drv_ora8/cattext_golden/" + lower(names[id]) + ".txt";
        std::vector<GoldenCase> cases = read_golden(path);
        // A file that cannot be opened gives no cases, so without this count the loop below would
        // pass without comparing anything.
        ASSERT_EQ(5u, cases.size()) << path;
        for (GoldenCase &c : cases) {
            // The argument count handed to the expander comes from the file, so a mismatch has to
            // stop the test before the expansion.
            ASSERT_EQ(e->param_count, c.args.size()) << names[id] << " " << c.name;
            std::vector<char *> argv;
            // An absent argument becomes a null pointer, while an empty one points at a lone
            // terminator. The pointers reach into c.args, which must stay unchanged until the
            // expansion is done.
            for (size_t i = 0; i < c.args.size(); i++)
                argv.push_back(c.absent[i] ? nullptr : &c.args[i][0]);
            std::string out;
            db_ExpandQueryTemplate(&out, e->text, argv.data(), (uint32_t)argv.size());
            EXPECT_EQ(c.expected, out) << names[id] << " case " << c.name;
        }
    }
}

TEST(CatText, EntryTableNamesEachTextOnce)
{
    struct Row {
        CatQuery id;
        const char *operation;
        const char *kind;
        uint8_t params;
        const char *from; /* a view the text reads */
    };
    static const Row rows[] = {
        {CQ_COLUMNS, "ORA_DDColumns", "direct", 7, "ALL_TAB_COLUMNS"},
        {CQ_PRIMARY_KEYS_VIEW, "ORA_DDPrimaryKeys", "view", 4, "BREVANTA$SQL_PRIMARY_KEYS"},
        {CQ_PRIMARY_KEYS, "ORA_DDPrimaryKeys", "direct", 4, "ALL_CONS_COLUMNS"},
        {CQ_FOREIGN_KEYS_VIEW, "ORA_DDForeignKeys", "view", 7, "BREVANTA$SQL_FOREIGN_KEYS"},
        {CQ_FOREIGN_KEYS, "ORA_DDForeignKeys", "direct", 7, "ALL_CONSTRAINTS"},
        {CQ_PROC_COLUMNS_VIEW, "ORA_DDProcedureColumns", "view", 6, "BREVANTA$SQL_PROC_COLUMNS"},
        {CQ_PROC_COLUMNS, "ORA_DDProcedureColumns", "direct", 6, "ALL_ARGUMENTS"},
        {CQ_PROCEDURES_VIEW, "ORA_DDProcedures", "view", 5, "BREVANTA$SQL_PROCEDURES "},
        {CQ_PROCS_NOCOUNT_VIEW, "ORA_DDProcedures", "view", 5, "BREVANTA$SQL_PROCS_NOCOUNT"},
        {CQ_PROCEDURES, "ORA_DDProcedures", "direct", 5, "ALL_OBJECTS"},
        {CQ_SPECIAL_COLUMNS_VIEW, "ORA_DDSpecialColumns", "view", 5, "BREVANTA$SQL_SPEC_COLUMNS"},
        {CQ_SPECIAL_COLUMNS, "ORA_DDSpecialColumns", "direct", 5, "ALL_IND_COLUMNS"},
        {CQ_STATISTICS, "ORA_DDStatistics", "direct", 5, "ALL_INDEXES"},
        {CQ_TABLES, "ORA_DDTables", "direct", 6, "ALL_OBJECTS"},
        {CQ_TABLE_SCHEMAS, "ORA_DDTables", "direct", 1, "ALL_OBJECTS"},
        {CQ_TABLE_TYPES, "ORA_DDTables", "direct", 1, "ALL_OBJECTS"},
        {CQ_COLUMN_PRIVILEGES, "ORA_DDColumnPrivileges", "direct", 5, "ALL_COL_PRIVS_RECD"},
        {CQ_TABLE_PRIVILEGES, "ORA_DDTablePrivileges", "direct", 4, "ALL_TAB_PRIVS"},
    };
    // Each row is looked up by its own id, so a query added to the enum without a row here is
    // noticed only by this count.
    ASSERT_EQ((size_t)CQ_COUNT, sizeof rows / sizeof rows[0]);
    for (const Row &r : rows) {
        const CatTextEntry *e = ORA_CatText(r.id);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(r.id, e->id);
        EXPECT_STREQ(r.operation, e->operation);
        EXPECT_STREQ(r.kind, e->kind);
        EXPECT_EQ(r.params, e->param_count);
        // Looks for the view's name anywhere in the text, which catches an entry whose id and text
        // have been mixed up.
        EXPECT_NE(nullptr, strstr(e->text, r.from)) << e->operation;
        /* the table-type list is the only parameter that is not a name or a fixed text */
        for (uint8_t i = 0; i < e->param_count; i++)
            EXPECT_EQ(r.id == CQ_TABLES && i == 3, e->kinds[i] == CPK_TYPE_LIST) << e->operation << " " << i;
    }
    // CQ_COUNT is one past the last query, and the lookup must answer null there instead of
    // reading beyond the table.
    EXPECT_EQ(nullptr, ORA_CatText(CQ_COUNT));
}

// Each quote is doubled whether or not it already has a partner, so two quotes become four. The
// result carries no enclosing quotes, which the expectations in the last test show around the
// name.
TEST(CatText, NamesKeepTheirLiteralClosed)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"EMP", "EMP"}, {"O'Brien", "O''Brien"}, {"x' OR '1'='1", "x'' OR ''1''=''1"},
        {"''", "''''"}, {"E\\_P%", "E\\_P%"}, /* wildcards and their escapes stay for the pattern tests */
        {"", ""},
    };
    for (const Case &c : cases) {
        std::string out;
        ORA_CatQuoteName(c.in, &out);
        EXPECT_EQ(c.out, out) << c.in;
    }
}

// The list is parsed into items and written anew, so the client's own quoting never reaches the
// SQL. In x' OR '1'='1 the quoted runs are " OR " and "=", which join with x, 1 and 1 into the
// single item X OR 1=1. Empty items vanish, and a list of nothing but commas and blanks gives an
// empty text.
TEST(CatText, TypeListsAreWrittenAgainAsLiterals)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"'TABLE','VIEW'", "'TABLE','VIEW'"},
        {"'table', 'view'", "'TABLE','VIEW'"},
        {"TABLE, VIEW", "'TABLE','VIEW'"},
        {" SYSTEM TABLE ,SYNONYM", "'SYSTEM TABLE','SYNONYM'"},
        {"'TABLE') OR (1=1", "'TABLE) OR (1=1'"}, /* text after a literal stays inside the item */
        {"'A''B',C", "'A''B','C'"},               /* a doubled quote in a literal is one quote */
        {"x' OR '1'='1", "'X OR 1=1'"},           /* quoted runs inside an item lose their quotes */
        {"'O''B'", "'O''B'"},
        {"'unterminated", "'UNTERMINATED'"},
        {"'TABLE',,'VIEW',", "'TABLE','VIEW'"},
        {" , ,", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        std::string out;
        ORA_CatTypeList(c.in, &out);
        EXPECT_EQ(c.out, out) << c.in;
    }
}

TEST(CatText, ParamsFeedTheExpansionSafely)
{
    const CatTextEntry *e = ORA_CatText(CQ_TABLES);
    CatParams p;
    ORA_CatParamsInit(&p, e->param_count);
    ASSERT_EQ(6u, p.count);
    // The six values cover an absent parameter, a pattern with a quote, a name and a type list
    // that try to break out of their literals, an empty flag and a plain one.
    const char *in[6] = {nullptr, "O'B%", "x' OR '1'='1", "table, 'view') OR (1=1", "", "Y"};
    for (uint32_t i = 0; i < 6; i++)
        ASSERT_TRUE(ORA_CatParamsSet(&p, i, in[i], e->kinds[i]));
    // Index 6 is one past the last of six parameters and must be refused.
    EXPECT_FALSE(ORA_CatParamsSet(&p, 6, "X", CPK_NAME));
    EXPECT_EQ(nullptr, p.argv[0]);
    std::string out;
    db_ExpandQueryTemplate(&out, e->text, p.argv, p.count);
    // The wildcard in O'B% leads to a LIKE with an escape clause, while the next value has no
    // wildcard and is compared with an equals sign.
    EXPECT_NE(std::string::npos, out.find("OWNER LIKE 'O''B%' ESCAPE '\\'"));
    EXPECT_NE(std::string::npos, out.find("OBJECT_NAME = 'x'' OR ''1''=''1'"));
    // The comma splits the list into two items, and the text after the closing quote of view stays
    // inside the second literal, so its parenthesis cannot end the IN list.
    EXPECT_NE(std::string::npos, out.find("in ('TABLE','VIEW) OR (1=1')"));
    /* the user's-tables-first flag is empty: absent */
    EXPECT_EQ(std::string::npos, out.find("OWNER = USER"));
    /* every quote of the expansion pairs up: the text has no literal left open */
    size_t quotes = 0;
    for (char c : out)
        quotes += c == '\'';
    // Doubling adds quotes in pairs and each literal brings two of its own: the object name has
    // four quotes, doubled to eight, plus two around it makes ten. An odd total would mean that a
    // literal was left open.
    EXPECT_EQ(0u, quotes % 2);
}
