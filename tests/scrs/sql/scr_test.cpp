/* Tests of statement analysis: flags, table references, select items, ORDER BY columns, and each rewrite
 * byte for byte with its substitution marker. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scrs/sql/scr.h"
#include "sql_support.h"

namespace {

// Parses statements and checks three things: what the analysis stores in its record, what the
// getters read from the parse tree, and how the rewrites change that tree when it is rendered back
// to text. Most tests use an Analysis object, whose Run must succeed before a getter or rewrite
// can work and whose Text renders the current tree. Getters fill an item list that the caller
// creates and frees. Throughout, 0 means success, 68 a failed parse, and 15 a missing structure or
// a value that does not fit.
TEST(Analysis, InitAndReset)
{
    SCR_ANALYSIS a;
    SCR_AnalysisInit(&a);
    EXPECT_EQ(a.kind, -1);
    EXPECT_EQ(a.root, nullptr);
    ASSERT_EQ(SCR_AnalyseSQL(&a, " \n\t\v\f\r SELECT a FROM t ORDER BY a", 0, 1), 0u);
    EXPECT_STREQ(a.sql, "SELECT a FROM t ORDER BY a");   /* leading white space removed */
    EXPECT_EQ(a.kind, 74);
    SCR_AnalysisReset(&a);
    EXPECT_EQ(a.kind, -1);
    EXPECT_EQ(a.flags, 0);
    EXPECT_EQ(a.sql, nullptr);
    EXPECT_EQ(a.root, nullptr);
}

// A comma between tables sets the join flag just as JOIN does, and *= sets the outer join flag. An
// aggregate inside a subquery marks the whole statement, but a UNION of two single tables is no
// join. UPDATE and DELETE with WHERE CURRENT OF have kinds of their own, and other statements
// answer kind 0 with a successful result.
TEST(Analysis, StatementKindsAndFlags)
{
    struct Case {
        const char *sql;
        int kind;
        uint16_t flags;
    } cases[] = {
        {"SELECT a FROM t", 74, 0},
        {"SELECT a FROM s.t x, u y ORDER BY 1 DESC", 74, SCR_F_ORDER_BY | SCR_F_JOIN},
        {"SELECT count(*) FROM t GROUP BY a", 74, SCR_F_GROUP_BY | SCR_F_AGGREGATE},
        {"SELECT a FROM t LEFT OUTER JOIN u ON t.k = u.k", 74, SCR_F_JOIN | SCR_F_OUTER_JOIN},
        {"SELECT a FROM t, u WHERE t.k *= u.k", 74, SCR_F_JOIN | SCR_F_OUTER_JOIN},
        {"SELECT a FROM {oj t RIGHT OUTER JOIN u ON t.k = u.k}", 74, SCR_F_JOIN | SCR_F_OUTER_JOIN},
        {"SELECT a FROM t UNION SELECT b FROM u", 74, SCR_F_UNION},
        {"SELECT a FROM t WHERE b = (SELECT MAX(c) FROM u)", 74, SCR_F_AGGREGATE},
        {"SELECT a FROM t WHERE b = 1", 74, 0},   /* the WHERE flag is the rewrite's */
        {"SELECT 1", 74, 0},
        {"UPDATE t SET a = 1", 97, 0},
        {"UPDATE t SET a = 1 WHERE CURRENT OF c", 96, 0},
        {"DELETE FROM t WHERE CURRENT OF c", 18, 0},
        {"DELETE FROM t", 19, 0},
        {"INSERT INTO t VALUES (1)", 28, 0},
        {"EXEC p", 0, 0},
        {"{call p}", 61, 0},
        /* verbs as later words of another statement or a call */
        {"EXEC UPDATE_STATS", 0, 0},
        {"EXEC  UPDATE_STATS", 0, 0},
        {"GRANT SELECT ON t TO u", 0, 0},
        {"GRANT  SELECT, INSERT ON t TO u", 0, 0},
        {"REVOKE\t\tDELETE ON t FROM u", 0, 0},
        {"BEGIN   INSERT", 0, 0},
        {"{  SELECT a FROM t}", 61, 0},
        {"{\tcall UPDATE_STATS}", 61, 0},
    };
    // One object runs all the rows, so a flag or kind left over from the previous statement would
    // show up as a mismatch in the next.
    Analysis an;
    for (const auto &c : cases) {
        EXPECT_EQ(an.Run(c.sql), 0u) << c.sql;
        EXPECT_EQ(an.a.kind, c.kind) << c.sql;
        EXPECT_EQ(an.a.flags, c.flags) << c.sql;
    }
    /* skip checks: no flag operation runs */
    EXPECT_EQ(an.Run("SELECT a FROM t, u ORDER BY a", 1), 0u);
    EXPECT_EQ(an.a.flags, 0);
}

TEST(Analysis, FailedParseKeepsTheFragment)
{
    Analysis an;
    // A null statement is refused with 15 and leaves kind 0, which differs from the -1 of a record
    // that was never analysed.
    EXPECT_EQ(SCR_AnalyseSQL(&an.a, nullptr, 0, 1), 15u);
    EXPECT_EQ(an.a.kind, 0);
    EXPECT_EQ(an.Run("SELECT a FROM t;"), 68u);
    EXPECT_EQ(an.a.kind, 0);
    EXPECT_STREQ(an.a.errmsg, "syntax error");
    // The position text is the statement read so far, including the offending semicolon, with a
    // caret after it.
    EXPECT_STREQ(an.a.errpos, "SELECT a FROM t;^");
    EXPECT_NE(an.a.root, nullptr);   /* freed with the record (the leak checker watches) */
}

// Returns each table reference as "qualifier|owner|name|alias", so a whole list can be compared at
// once. A failed parse gives a single marker entry and leaves rc_out untouched.
std::vector<std::string> Tables(const char *sql, uint32_t with_qualifier, uint32_t *rc_out = nullptr)
{
    Analysis an;
    std::vector<std::string> out;
    // The checks are skipped because the getter needs the tree and not the flags.
    if (an.Run(sql, 1) != 0)
        return {"(parse failed)"};
    ItemList *list = list_New(sizeof(SCR_TABLEREF));
    uint32_t rc = SCR_TablesGet(&an.a, list, with_qualifier);
    if (rc_out != nullptr)
        *rc_out = rc;
    for (uint32_t i = 0; i < list->count; i++) {
        auto *r = static_cast<SCR_TABLEREF *>(list_Item(list, i));
        out.push_back(std::string(r->qualifier) + "|" + r->owner + "|" + r->name + "|" + r->alias);
    }
    // The entries were copied into strings before this point. The list needs the callback to
    // release what each reference holds, unlike the column lists elsewhere, which pass null.
    list_Free(&list, scr_p_TableRefFree);
    return out;
}

TEST(Analysis, TableReferences)
{
    using V = std::vector<std::string>;
    // The name after @ appears in no field. In "q..t" the owner is empty but the qualifier still
    // counts. A derived table reports the tables inside it and not its own alias: "(SELECT b FROM
    // v) d, w" gives v and w. With with_qualifier 0 the other fields keep their values and the
    // qualifier becomes empty.
    struct Case {
        const char *sql;
        V with_qualifier;
        V without;
    } cases[] = {
        {"SELECT a FROM t", {"||t|"}, {"||t|"}},
        {"SELECT a FROM q.o.t x", {"q|o|t|x"}, {"|o|t|x"}},
        {"SELECT a FROM q..t", {"q||t|"}, {"||t|"}},
        {"SELECT a FROM o.t @ l", {"|o|t|"}, {"|o|t|"}},
        {"SELECT a FROM t @ l AS z", {"||t|z"}, {"||t|z"}},
        {"SELECT a FROM q:t", {"q||t|"}, {"||t|"}},
        {"SELECT a FROM q:o.t", {"q|o|t|"}, {"|o|t|"}},
        {"SELECT a FROM s.t", {"|s|t|"}, {"|s|t|"}},
        {"SELECT a FROM \"My Tab\" m", {"||\"My Tab\"|m"}, {"||\"My Tab\"|m"}},
        {"SELECT a FROM t x INNER JOIN s.u ON x.k = u.k, w", {"||t|x", "|s|u|", "||w|"}, {"||t|x", "|s|u|", "||w|"}},
        {"SELECT a FROM {oj t LEFT OUTER JOIN u ON t.k = u.k}", {"||t|", "||u|"}, {"||t|", "||u|"}},
        {"SELECT a FROM (SELECT b FROM v) d, w", {"||v|", "||w|"}, {"||v|", "||w|"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Tables(c.sql, 1), c.with_qualifier) << c.sql;
        EXPECT_EQ(Tables(c.sql, 0), c.without) << c.sql;
    }
    // A start value that no call returns shows that the result code was really written. A SELECT
    // without FROM is a success with an empty list, whereas an UPDATE answers 15.
    uint32_t rc = 99;
    EXPECT_EQ(Tables("SELECT 1", 1, &rc), V{});
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(Tables("UPDATE t SET a = 1", 1, &rc), V{});
    EXPECT_EQ(rc, 15u);
}

// A select item reduced to the fields that vary. Kind 1 is *, 2 is a table's *, 3 is an expression
// and 4 is a plain column.
struct SelItem {
    uint32_t kind;
    // For an expression, column holds its rendered text. For a table's * the name is in table and
    // column stays empty.
    std::string column, table, owner;
    bool operator==(const SelItem &o) const
    {
        return kind == o.kind && column == o.column && table == o.table && owner == o.owner;
    }
};

// Lets the test framework print readable items when two lists differ.
std::ostream &operator<<(std::ostream &os, const SelItem &s)
{
    return os << "{" << s.kind << " " << s.column << "|" << s.table << "|" << s.owner << "}";
}

// Appends to out without clearing it, so callers that reuse a vector must clear it first. Any
// parse failure is reported as 68.
uint32_t SelItems(const std::string &sql, std::vector<SelItem> *out)
{
    Analysis an;
    if (an.Run(sql.c_str()) != 0)
        return 68;
    ItemList *list = list_New(sizeof(SCS_COLDESC));
    uint32_t rc = SCR_SelListGet(&an.a, list);
    for (uint32_t i = 0; i < list->count; i++) {
        auto *c = static_cast<SCS_COLDESC *>(list_Item(list, i));
        out->push_back({c->item_kind, c->column, c->table, c->owner});
        // The alias stays empty even for "t.c AS x", so callers cannot expect to find x here.
        EXPECT_STREQ(c->alias, "");
        EXPECT_STREQ(c->qualifier, "");
    }
    list_Free(&list, nullptr);
    return rc;
}

TEST(Analysis, SelectItemKinds)
{
    std::vector<SelItem> items;
    ASSERT_EQ(SelItems("SELECT t.*, a, b + 1, max(v), 'x' FROM t", &items), 0u);
    // Expression text is rendered from the tree and not copied from the source, so "max(v)" comes
    // back as "max( v )".
    EXPECT_EQ(items, (std::vector<SelItem>{{2, "", "t", ""}, {4, "a", "", ""}, {3, "b + 1", "", ""},
                                           {3, "max( v )", "", ""}, {3, "'x'", "", ""}}));
    items.clear();
    ASSERT_EQ(SelItems("SELECT s.t.c, t.c AS x, -a, (a), {fn f(a)}, ?, a-b, USER, s.t.* FROM t", &items), 0u);
    // A column name is split into owner, table and column, but "s.t.*" keeps "s.t" together in the
    // table field. Parentheses or a sign turn a column into an expression. "a-b" is an expression
    // here too, although the scanner reads it as one name.
    EXPECT_EQ(items, (std::vector<SelItem>{{4, "c", "t", "s"},
                                           {4, "c", "t", ""},
                                           {3, "-a", "", ""},
                                           {3, "( a )", "", ""},
                                           {3, "{ fn f( a ) }", "", ""},
                                           {3, "?", "", ""},
                                           {3, "a-b", "", ""},
                                           {3, "USER", "", ""},
                                           {2, "", "s.t", ""}}));
    items.clear();
    ASSERT_EQ(SelItems("SELECT * FROM t", &items), 0u);
    EXPECT_EQ(items, (std::vector<SelItem>{{1, "", "", ""}}));
    items.clear();
    EXPECT_EQ(SelItems("UPDATE t SET a = 1", &items), 15u);
}

TEST(Analysis, NamesLongerThanTheirFieldsAnswer15)
{
    // The fields hold 508 characters and a terminating NUL, so these two lengths stand on either
    // side of the limit.
    const std::string n508(508, 'n'), n509(509, 'n');
    std::vector<SelItem> items;
    /* a column name that fits exactly */
    ASSERT_EQ(SelItems("SELECT t." + n508 + " FROM t", &items), 0u);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].column, n508);
    /* one byte more in any part of a column reference, or in the table of t.* */
    for (const std::string &sql : {"SELECT t." + n509 + " FROM t", "SELECT " + n509 + ".c FROM t",
                                   "SELECT " + n509 + ".t.c FROM t", "SELECT " + n509 + ".* FROM t"}) {
        // Each call appends, so items of the previous statement have to go first.
        items.clear();
        EXPECT_EQ(SelItems(sql, &items), 15u) << sql.substr(0, 20);
    }
    /* an expression's text is cut to the field (it is only a description) */
    items.clear();
    // The rendered text would be 516 characters: 'x', a blank, ||, a blank and 509 for the name.
    // Cutting it is accepted for an expression, whereas a cut column name would name a different
    // column.
    ASSERT_EQ(SelItems("SELECT 'x' || " + n509 + " FROM t", &items), 0u);
    EXPECT_EQ(items[0].kind, 3u);
    EXPECT_EQ(items[0].column.size(), 508u);
    /* ORDER BY columns */
    Analysis an;
    // The parse accepts the long name. The limit belongs to the record that the getter fills, so
    // the error appears one step later.
    ASSERT_EQ(an.Run(("SELECT a FROM t ORDER BY " + n509).c_str()), 0u);
    ItemList *cols = list_New(sizeof(SCS_ORDERCOL));
    EXPECT_EQ(SCR_OrderByColsGet(&an.a, cols), 15u);
    EXPECT_EQ(cols->count, 0u);
    list_Free(&cols, nullptr);
}

TEST(Analysis, OrderByColumns)
{
    Analysis an;
    ASSERT_EQ(an.Run("SELECT a FROM s.t x, u y ORDER BY 1 DESC, s.t.c, b ASC"), 0u);
    // Analysis alone does not set the positional flag. It is set by the getter when it meets a
    // numeric sort item, so code that tests the flag has to fetch the columns first.
    EXPECT_EQ(an.a.flags & SCR_F_ORDER_BY_POS, 0);
    ItemList *cols = list_New(sizeof(SCS_ORDERCOL));
    ASSERT_EQ(SCR_OrderByColsGet(&an.a, cols), 0u);
    ASSERT_EQ(cols->count, 3u);
    auto *c0 = static_cast<SCS_ORDERCOL *>(list_Item(cols, 0));
    auto *c1 = static_cast<SCS_ORDERCOL *>(list_Item(cols, 1));
    auto *c2 = static_cast<SCS_ORDERCOL *>(list_Item(cols, 2));
    // A numeric sort item fills position and leaves the text empty.
    EXPECT_EQ(c0->position, 1);
    EXPECT_EQ(c0->descending, 1u);
    EXPECT_STREQ(c0->text, "");
    // Position 0 marks a sort item given by name. Its text is the full name as written, and the
    // parts are split as well.
    EXPECT_EQ(c1->position, 0);
    EXPECT_STREQ(c1->text, "s.t.c");
    EXPECT_STREQ(c1->owner, "s");
    EXPECT_STREQ(c1->table, "t");
    EXPECT_STREQ(c1->column, "c");
    EXPECT_EQ(c1->descending, 0u);
    EXPECT_STREQ(c2->column, "b");
    EXPECT_STREQ(c2->table, "");
    EXPECT_EQ(an.a.flags & SCR_F_ORDER_BY_POS, SCR_F_ORDER_BY_POS);
    list_Free(&cols, nullptr);

    /* no sort items, and a position that does not fit the record's byte */
    for (const char *sql : {"SELECT a FROM t", "SELECT a FROM t ORDER BY 256"}) {
        ASSERT_EQ(an.Run(sql), 0u);
        cols = list_New(sizeof(SCS_ORDERCOL));
        EXPECT_EQ(SCR_OrderByColsGet(&an.a, cols), 15u) << sql;
        EXPECT_EQ(cols->count, 0u) << sql;
        list_Free(&cols, nullptr);
    }
}

/* One rewrite applied to a freshly analysed statement. */
struct RewriteCase {
    const char *sql;
    // Takes the record alone, so a rewrite with more parameters needs a small wrapper to fit the
    // table.
    uint32_t (*rewrite)(SCR_ANALYSIS *);
    uint32_t rc;
    // Blanks are part of the check. The renderer leaves one for some clauses that are empty, which
    // explains the doubled blank after SELECT and the blanks at the end.
    const char *rendered;
    uint16_t flags;
};

// Gives the rewrite a one-entry list that maps position 2 to the text b, so "ORDER BY 2, a"
// becomes "ORDER BY b , a".
uint32_t ResolvePos2AsB(SCR_ANALYSIS *a)
{
    ItemList *cols = list_New(sizeof(SCS_ORDERCOL));
    SCS_ORDERCOL c{};
    c.position = 2;
    strcpy(c.text, "b");
    list_Append(cols, &c);
    uint32_t rc = SCR_OrderByPosResolve(a, cols);
    list_Free(&cols, nullptr);
    return rc;
}

// Offers a position that the tested statement does not use. Its sort item 2 then finds no entry,
// and the rewrite must answer 15 without changing the tree.
uint32_t ResolveUnknownPos(SCR_ANALYSIS *a)
{
    ItemList *cols = list_New(sizeof(SCS_ORDERCOL));
    SCS_ORDERCOL c{};
    c.position = 7;
    strcpy(c.text, "z");
    list_Append(cols, &c);
    uint32_t rc = SCR_OrderByPosResolve(a, cols);
    list_Free(&cols, nullptr);
    return rc;
}

TEST(Analysis, RewritesLeaveTheMarker)
{
    // The old condition is put in parentheses because AND binds tighter than OR: without them,
    // "MARK AND b = 1 OR c = 2" would let rows with c = 2 past the inserted condition. Without a
    // WHERE the marker stands alone, with no keyword, and SCR_F_WHERE tells the two forms apart.
    // Inverting turns a missing direction or ASC into DESC, and DESC into no direction.
    const RewriteCase cases[] = {
        {"SELECT a, b FROM t WHERE c = 1", SCR_SelListToMarker, 0, "SELECT  " MARK " FROM t WHERE c = 1     ", 0},
        {"SELECT * FROM t", SCR_SelListToMarker, 0, "SELECT  " MARK " FROM t      ", 0},
        {"SELECT a FROM t WHERE b = 1", scr_p_WhereToMarker, 0, "SELECT  a FROM t WHERE " MARK " AND (b = 1)     ",
         SCR_F_WHERE},
        {"SELECT a FROM t WHERE b = 1 OR c = 2 ORDER BY a DESC", scr_p_WhereToMarker, 0,
         "SELECT  a FROM t WHERE " MARK " AND (b = 1 OR c = 2)    ORDER BY a DESC ", SCR_F_WHERE | SCR_F_ORDER_BY},
        {"SELECT a FROM t", scr_p_WhereToMarker, 0, "SELECT  a FROM t " MARK "     ", 0},
        {"SELECT a FROM t ORDER BY a, b DESC", scr_p_OrderByToMarker, 0,
         "SELECT  a FROM t     ORDER BY a , b DESC" MARK " ", SCR_F_ORDER_BY},
        {"SELECT a FROM t", scr_p_OrderByToMarker, 0, "SELECT  a FROM t     " MARK " ", 0},
        {"SELECT a FROM t ORDER BY a, b DESC", SCR_OrderByInvert, 0, "SELECT  a FROM t     ORDER BY a DESC, b  ",
         SCR_F_ORDER_BY},
        {"SELECT a FROM t ORDER BY a ASC", SCR_OrderByInvert, 0, "SELECT  a FROM t     ORDER BY a DESC ",
         SCR_F_ORDER_BY},
        {"SELECT a FROM t", SCR_OrderByInvert, 15, "SELECT  a FROM t      ", 0},
        {"SELECT a, b FROM t ORDER BY 2, a", ResolvePos2AsB, 0, "SELECT  a, b FROM t     ORDER BY b , a  ",
         SCR_F_ORDER_BY},
        {"SELECT a, b FROM t ORDER BY 2, a", ResolveUnknownPos, 15, "SELECT  a, b FROM t     ORDER BY 2 , a  ",
         SCR_F_ORDER_BY},
        {"SELECT a FROM t", ResolvePos2AsB, 15, "SELECT  a FROM t      ", 0},
        /* missing structure changes nothing */
        {"UPDATE t SET a = 1", SCR_SelListToMarker, 15, "UPDATE t SET a = 1 ", 0},
        {"UPDATE t SET a = 1 WHERE b = 2", scr_p_WhereToMarker, 15, "UPDATE t SET a = 1 WHERE b = 2", 0},
        {"DELETE FROM t", scr_p_OrderByToMarker, 15, "DELETE FROM t ", 0},
    };
    for (const auto &c : cases) {
        // Rewrites change the tree in place, so each row needs its own analysis.
        Analysis an;
        ASSERT_EQ(an.Run(c.sql), 0u) << c.sql;
        EXPECT_EQ(c.rewrite(&an.a), c.rc) << c.sql;
        // The text is also compared after a result of 15, which shows that a refused rewrite left
        // the statement as it was.
        EXPECT_EQ(an.Text(), c.rendered) << c.sql;
        EXPECT_EQ(an.a.flags, c.flags) << c.sql;
    }
}

TEST(Analysis, RewritesCombineAndTheWhereFlagFollowsTheLastRun)
{
    Analysis an;
    ASSERT_EQ(an.Run("SELECT a, b FROM t WHERE c = 1 ORDER BY a"), 0u);
    // The three rewrites touch separate clauses of one tree, so each must leave the markers of the
    // others in place.
    ASSERT_EQ(SCR_SelListToMarker(&an.a), 0u);
    ASSERT_EQ(scr_p_WhereToMarker(&an.a), 0u);
    ASSERT_EQ(scr_p_OrderByToMarker(&an.a), 0u);
    EXPECT_EQ(an.Text(), "SELECT  " MARK " FROM t WHERE " MARK " AND (c = 1)    ORDER BY a " MARK " ");
    EXPECT_EQ(an.a.flags & SCR_F_WHERE, SCR_F_WHERE);
    ASSERT_EQ(an.Run("SELECT a FROM t"), 0u);
    // The flag is set by hand to stand for an earlier run. A statement without WHERE must clear
    // it, or the marker would be taken to follow a WHERE that is not there.
    an.a.flags |= SCR_F_WHERE;
    ASSERT_EQ(scr_p_WhereToMarker(&an.a), 0u);
    EXPECT_EQ(an.a.flags & SCR_F_WHERE, 0);
}

TEST(Analysis, LiteralsKeepTheirOwnCaseThroughARewrite)
{
    Analysis an;
    // The literals, and the quoted names, differ from each other in case alone. Storing them
    // without regard to case would give both the spelling of the first and change what the
    // condition matches.
    ASSERT_EQ(an.Run("SELECT a FROM t WHERE b = 'abc' OR b = 'ABC' OR \"Col\" = \"COL\""), 0u);
    ASSERT_EQ(scr_p_WhereToMarker(&an.a), 0u);
    EXPECT_EQ(an.Text(), "SELECT  a FROM t WHERE " MARK " AND (b = 'abc' OR b = 'ABC' OR \"Col\" = \"COL\")     ");
}

TEST(Analysis, NotEqualIsKeptThroughARewrite)
{
    /* != scanned as = would turn the client's condition into its opposite */
    Analysis an;
    ASSERT_EQ(an.Run("SELECT a FROM t WHERE b != 1 AND c ^= 2"), 0u);
    ASSERT_EQ(scr_p_WhereToMarker(&an.a), 0u);
    // Both spellings of not-equal come back as written and are not replaced by a common form.
    EXPECT_EQ(an.Text(), "SELECT  a FROM t WHERE " MARK " AND (b != 1 AND c ^= 2)     ");
}

TEST(Analysis, FiftyThousandItemSelectList)
{
    /* A list n items long is a tree n levels deep; it parses, renders byte for byte, is read and rewritten */
    const int n = 50000;
    std::string items = "c0";
    for (int i = 1; i < n; i++)
        items += ", c" + std::to_string(i);
    Analysis an;
    // Each step from here on has to cope with the depth of the tree, so parsing, rendering,
    // reading and rewriting are all tried on the same statement.
    ASSERT_EQ(an.Run(("SELECT " + items + " FROM t WHERE b != 1 ORDER BY c7 DESC").c_str()), 0u);
    EXPECT_EQ(an.a.kind, NK_SELECT_STATEMENT);
    EXPECT_EQ(an.a.flags, SCR_F_ORDER_BY);
    EXPECT_EQ(an.Text(), "SELECT  " + items + " FROM t WHERE b != 1    ORDER BY c7 DESC ");
    ItemList *cols = list_New(sizeof(SCS_COLDESC));
    ASSERT_EQ(SCR_SelListGet(&an.a, cols), 0u);
    ASSERT_EQ(cols->count, uint32_t{n});
    // The first, second, middle and last items are enough to show that the list keeps the order of
    // the source from end to end.
    for (int i : {0, 1, n / 2, n - 1}) {
        auto *col = static_cast<SCS_COLDESC *>(list_Item(cols, static_cast<uint32_t>(i)));
        EXPECT_EQ(col->item_kind, uint32_t{SCS_ITEM_COLUMN});
        EXPECT_STREQ(col->column, ("c" + std::to_string(i)).c_str());
    }
    list_Free(&cols, nullptr);
    ASSERT_EQ(scr_p_WhereToMarker(&an.a), 0u);
    EXPECT_EQ(an.Text(), "SELECT  " + items + " FROM t WHERE " MARK " AND (b != 1)    ORDER BY c7 DESC ");
    // The marker replaces all 50000 items at once, and the condition rewritten before it must stay
    // unchanged.
    ASSERT_EQ(SCR_SelListToMarker(&an.a), 0u);
    EXPECT_EQ(an.Text(), "SELECT  " MARK " FROM t WHERE " MARK " AND (b != 1)    ORDER BY c7 DESC ");
    /* and the parameter probes walk it too */
    ParamAnalysis p;
    ASSERT_EQ(SCR_ParamDescAnalyse(&p.a, ("SELECT " + items + " FROM t WHERE c1 = ?").c_str()), 0u);
    // The probe names the compared column alone. The length of the select list has no effect on
    // it.
    EXPECT_EQ(p.Probes(), "SELECT c1 FROM t WHERE 1=0 ");
}

} // namespace
