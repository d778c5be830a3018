/* Tests of the key statements and key values: the keyset query, the key-equality condition, the key
 * ORDER BY, the continuation conditions of windows with their parameters (null bounds above all), the
 * parameter sets built from key rows, the block arithmetic and the digest of table lists. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scrs/ks.h"
#include "scrs/ks_window.h"
#include "util/dsops.h"

namespace {

// Owns one SCR_ANALYSIS for the length of a test: the constructor initialises it and the
// destructor resets it, so an assertion that leaves the test early still cleans up. Copying is
// deleted because two copies would both reset the same analysis.
struct Analysis {
    SCR_ANALYSIS a;
    Analysis() { SCR_AnalysisInit(&a); }
    ~Analysis() { SCR_AnalysisReset(&a); }
    Analysis(const Analysis &) = delete;
    Analysis &operator=(const Analysis &) = delete;
    // The statement is read back from errpos after a builder has run. A null pointer reads as
    // empty text, so a builder that left nothing behind fails the comparison instead of crashing
    // the test.
    std::string Out() const { return a.errpos != nullptr ? a.errpos : ""; }
};

// The descriptor starts zeroed, so a field not set here reads as empty, which is how a test gets a
// key without alias or owner. A position above 0 is the 1-based place of the key in the ORDER BY;
// 0 means the key is not in it. The names are copied unchecked and must fit their fields.
SCS_COLDESC Key(const char *column, const char *table = "t", uint8_t position = 0)
{
    SCS_COLDESC c{};
    strcpy(c.column, column);
    strcpy(c.table, table);
    c.position = position;
    c.item_kind = SCS_ITEM_COLUMN;
    c.sql_type = 4;
    return c;
}

// is_key decides whether the item takes a column of its own in a key row: an item that is also a
// key shares the key's column.
SCS_ORDERCOL Order(const char *column, uint32_t descending, uint32_t is_key)
{
    SCS_ORDERCOL o{};
    strcpy(o.text, column);
    strcpy(o.column, column);
    o.descending = descending;
    o.is_key = is_key;
    return o;
}

/* A keyset with the given key columns and one table. */
struct Keys {
    KS_KEYSET *ks = nullptr;
    explicit Keys(std::vector<SCS_COLDESC> cols, uint8_t tables = 1)
    {
        // EXPECT and not ASSERT, because the fatal assertions return from the function and cannot
        // be used in a constructor.
        EXPECT_EQ(0u, KS_Alloc(&ks));
        ks->key_columns = list_New(sizeof(SCS_COLDESC));
        for (const SCS_COLDESC &c : cols)
            list_Append(ks->key_columns, &c);
        // The table count decides how keys are written: bare with one table, qualified with more.
        ks->tables = tables;
    }
    ~Keys() { KS_Free(&ks); }
};

/* A dataset of long integer columns; a value of -1 is a null. */
Dataset *Ints(uint16_t ncols, const std::vector<std::vector<int32_t>> &rows)
{
    // The caller owns the result and gives it back with ks_p_DatasetRelease. Every inner vector
    // must hold at least ncols values, since they are indexed without a check.
    auto *ds = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    EXPECT_EQ(0u, Dataset_Init(ds, ncols));
    ds->ncols = ncols;
    for (uint16_t c = 0; c < ncols; c++) {
        // Dataset_AllocRows is given only a row count, so the element sizes have to stand in the
        // columns before it is called.
        ds->cols[c].ctype = CT_LONG;
        ds->cols[c].elem_size = 4;
    }
    EXPECT_EQ(0u, Dataset_AllocRows(ds, static_cast<uint32_t>(rows.size())));
    for (uint32_t r = 0; r < rows.size(); r++)
        for (uint16_t c = 0; c < ncols; c++) {
            int32_t v = rows[r][c];
            memcpy(ds->cols[c].data + r * 4, &v, 4);
            // The indicator alone makes the null; the -1 is still written to the data. A real -1
            // therefore cannot be put into such a dataset.
            ds->cols[c].ind[r] = v == -1 ? IND_NULL : IND_VALUE;
        }
    ds->nrows = static_cast<uint32_t>(rows.size());
    return ds;
}

// Mirrors Ints by giving -1 for a null, so expected vectors can be written with the same
// convention. The offset uses the column's own element size, but four bytes are always read, so it
// suits integer columns only.
int32_t IntAt(const Dataset *ds, uint32_t col, uint32_t row)
{
    int32_t v;
    memcpy(&v, ds->cols[col].data + row * ds->cols[col].elem_size, 4);
    return ds->cols[col].ind[row] == IND_NULL ? -1 : v;
}

// Whole statements are compared, blanks included, so a change in the spacing around an inserted
// part fails here even where the SQL means the same. With two keys, a condition for two rows has 2
// x 2 = 4 markers. The old condition must be put in parentheses: without them, x = 1 OR y = 2
// would let rows with y = 2 past the key condition.
TEST(KeyStatements, KeySelectWhereAndOrderBy)
{
    Keys two({Key("a"), Key("b")});
    struct Case {
        const char *what;
        const char *sql;
        int op; /* 0 select list, 1 where for two rows, 2 order by */
        uint32_t order_count, max_order;
        const char *expected;
    } cases[] = {
        {"keyset query", "SELECT x, y FROM t WHERE x > 1 ORDER BY y", 0, 0, 0,
         "SELECT  a, b FROM t WHERE x > 1    ORDER BY y  "},
        {"key condition without WHERE", "SELECT x FROM t", 1, 0, 0,
         "SELECT  x FROM t  WHERE ( a = ? AND b = ? OR a = ? AND b = ? )     "},
        {"key condition before the old condition", "SELECT x FROM t WHERE x = 1 OR y = 2", 1, 0, 0,
         "SELECT  x FROM t WHERE ( a = ? AND b = ? OR a = ? AND b = ? ) AND (x = 1 OR y = 2)     "},
        {"keys appended to an ORDER BY", "SELECT x FROM t ORDER BY x DESC", 2, 1, 0,
         "SELECT  x FROM t     ORDER BY x DESC, a, b "},
        {"an ORDER BY made of the keys", "SELECT x FROM t", 2, 0, 0, "SELECT  x FROM t      ORDER BY a, b "},
        {"a limit of one ORDER BY column, already used", "SELECT x FROM t ORDER BY x", 2, 1, 1,
         "SELECT  x FROM t     ORDER BY x  "},
        {"a limit of two", "SELECT x FROM t ORDER BY x", 2, 1, 2, "SELECT  x FROM t     ORDER BY x , a "},
    };
    for (const Case &c : cases) {
        // A fresh analysis for each case, as the builders change the statement held in it.
        Analysis an;
        ASSERT_EQ(0u, SCR_AnalyseSQL(&an.a, c.sql, 0, 1)) << c.what;
        // For the ORDER BY cases a max_order of 0 sets no limit. With one item present, a limit of
        // 1 leaves room for no key and a limit of 2 for just one, so only a is added.
        uint32_t rc = c.op == 0   ? ks_p_KeySelectBuild(&an.a, two.ks)
                      : c.op == 1 ? KS_KeyWhereBuild(&an.a, two.ks, 2)
                                  : ks_p_OrderByKeysAdd(&an.a, two.ks, c.order_count, c.max_order);
        EXPECT_EQ(0u, rc) << c.what;
        EXPECT_EQ(c.expected, an.Out()) << c.what;
    }
}

TEST(KeyStatements, KeysAlreadyInTheOrderByAndQualifiedNames)
{
    /* with two tables the keys are written with their alias, else owner and table */
    SCS_COLDESC k1 = Key("K1", "T");
    strcpy(k1.alias, "x");
    SCS_COLDESC k2 = Key("K2", "U");
    strcpy(k2.owner, "BOB");
    SCS_COLDESC k3 = Key("K3", "U", 1); /* already the ORDER BY's first item */
    Keys keys({k1, k2, k3}, 2);
    Analysis an;
    ASSERT_EQ(0u, SCR_AnalyseSQL(&an.a, "SELECT * FROM T x, BOB.U ORDER BY U.K3", 0, 1));
    // One item is already in the ORDER BY and there is no limit. K3 is left out because its
    // position says it is that item; K1 comes out as x.K1 through its alias, and K2, having none,
    // as BOB.U.K2.
    ASSERT_EQ(0u, ks_p_OrderByKeysAdd(&an.a, keys.ks, 1, 0));
    EXPECT_NE(std::string::npos, an.Out().find("ORDER BY U.K3 , x.K1, BOB.U.K2")) << an.Out();
    /* a statement the marker cannot be put into */
    Analysis upd;
    ASSERT_EQ(0u, SCR_AnalyseSQL(&upd.a, "UPDATE t SET a = 1", 0, 1));
    EXPECT_NE(0u, KS_KeyWhereBuild(&upd.a, keys.ks, 1));
    // The analysis is a usable SELECT, so the refusal comes from the row count: zero rows would
    // leave no key condition to write.
    EXPECT_EQ(15u, KS_KeyWhereBuild(&an.a, keys.ks, 0));
}

TEST(KeyStatements, StatementBytesAreNotReadAsTemplateEscapes)
{
    Keys one({Key("k")});
    Analysis an;
    // The literal carries the bytes FF 01 01. They must come out unchanged inside the
    // parenthesised old condition; a builder that interpreted bytes of the client's text would
    // alter the literal.
    ASSERT_EQ(0u, SCR_AnalyseSQL(&an.a, "SELECT x FROM t WHERE y = '\xFF\x01\x01'", 0, 1));
    ASSERT_EQ(0u, KS_KeyWhereBuild(&an.a, one.ks, 1));
    EXPECT_NE(std::string::npos, an.Out().find("AND (y = '\xFF\x01\x01')")) << an.Out();
}

// The expected figures follow from per = (max_params - app_params) / keys, rounded down, no more
// than the rowset and no less than 1. Blocks are the rowset divided by per, rounded up, and last
// is what remains for the final block. For 100 rows of 3 keys: 255 / 3 = 85 a block, 2 blocks, the
// last with 100 - 85 = 15.
TEST(KeyBlocks, RowsPerBlockFollowTheParameterLimit)
{
    struct Case {
        uint32_t rowset, max_params, app_params, keys;
        uint32_t blocks, last, per;
    } cases[] = {
        {300, 255, 0, 1, 2, 45, 255}, /* blocks of 255 and 45 markers */
        {25, 255, 0, 2, 1, 25, 25},   /* one block of 25 rows, 50 markers */
        {100, 255, 0, 3, 2, 15, 85},  /* 85 rows a block: two executes per rowset */
        {10, 255, 250, 2, 5, 2, 2},   /* the application's own markers come first */
        {10, 255, 255, 2, 10, 1, 1},  /* no room left: one row a block rather than none */
    };
    for (const Case &c : cases) {
        uint32_t blocks = 0, last = 0, per = 0;
        ks_p_BlocksCalc(c.rowset, c.max_params, c.app_params, c.keys, &blocks, &last, &per);
        EXPECT_EQ(c.blocks, blocks) << c.rowset << "/" << c.keys;
        EXPECT_EQ(c.last, last) << c.rowset << "/" << c.keys;
        EXPECT_EQ(c.per, per) << c.rowset << "/" << c.keys;
    }
}

TEST(KeyParams, SetsBeyondTheRowsRepeatTheLastOne)
{
    Dataset *src = Ints(2, {{1, 10}, {2, 20}, {3, 30}, {4, 40}});
    Dataset *out = nullptr;
    // Starting at row 1, four sets are asked for and three rows supplied. The sets lie side by
    // side in a single row, one column for each marker, so 4 sets x 2 keys give 8 columns, and the
    // fourth set repeats 4, 40. Repeating keeps the marker count of a prepared block fixed when
    // fewer rows are left.
    ASSERT_EQ(0u, KS_KeyParamsFromRows(src, 1, 4, 3, &out, 0, 0, 0, nullptr, nullptr));
    ASSERT_EQ(8, out->ncols);
    ASSERT_EQ(1u, out->nrows);
    std::vector<int32_t> got;
    for (uint16_t c = 0; c < out->ncols; c++)
        got.push_back(IntAt(out, c, 0));
    EXPECT_EQ((std::vector<int32_t>{2, 20, 3, 30, 4, 40, 4, 40}), got);
    ks_p_DatasetRelease(&out);
    /* m < k, k = 0 and a first row past the source are refused */
    EXPECT_EQ(15u, KS_KeyParamsFromRows(src, 0, 2, 3, &out, 0, 0, 0, nullptr, nullptr));
    EXPECT_EQ(15u, KS_KeyParamsFromRows(src, 0, 2, 0, &out, 0, 0, 0, nullptr, nullptr));
    EXPECT_EQ(15u, KS_KeyParamsFromRows(src, 4, 1, 1, &out, 0, 0, 0, nullptr, nullptr));
    /* the last source row is repeated when the k rows run past it */
    ASSERT_EQ(0u, KS_KeyParamsFromRows(src, 3, 2, 2, &out, 0, 0, 0, nullptr, nullptr));
    // Column 2 is the first key of the second set. Only source row 3 exists from the start row on,
    // so that set repeats it.
    EXPECT_EQ(4, IntAt(out, 2, 0));
    ks_p_DatasetRelease(&out);
    ks_p_DatasetRelease(&src);
}

TEST(KeyParams, NullColumnsSkippedAndTextSizedToItsValue)
{
    Dataset *src = Ints(2, {{1, -1}, {2, 5}});
    Dataset *out = nullptr;
    uint16_t nulls = 0;
    uint16_t *flags = nullptr;
    // The second column is null in row 0 only, yet it is dropped from both sets, leaving one
    // column a set: 1 and 2. The count and the flags describe source columns, not output columns,
    // and the flags array is the caller's to free.
    ASSERT_EQ(0u, KS_KeyParamsFromRows(src, 0, 2, 2, &out, 0, 0, 1, &nulls, &flags));
    EXPECT_EQ(1, nulls);
    EXPECT_EQ(0, flags[0]);
    EXPECT_EQ(1, flags[1]);
    ASSERT_EQ(2, out->ncols);
    EXPECT_EQ(1, IntAt(out, 0, 0));
    EXPECT_EQ(2, IntAt(out, 1, 0));
    free(flags);
    ks_p_DatasetRelease(&out);
    ks_p_DatasetRelease(&src);

    /* a NUL-terminated text takes its length + 1; fixed text measured, with room for a NUL */
    Dataset text{};
    ASSERT_EQ(0u, Dataset_Init(&text, 2));
    text.ncols = 2;
    text.cols[0] = DatasetColumn{CT_STRING, 20, nullptr, nullptr};
    text.cols[1] = DatasetColumn{CT_CHAR, 20, nullptr, nullptr};
    ASSERT_EQ(0u, Dataset_AllocRows(&text, 1));
    // Only the three letters are copied, so the terminator that gives this column its length has
    // to come from the zeroed row buffer.
    memcpy(text.cols[0].data, "abc", 3);
    memcpy(text.cols[1].data, "xy", 2);
    text.cols[0].ind[0] = text.cols[1].ind[0] = IND_VALUE;
    text.nrows = 1;
    ASSERT_EQ(0u, KS_KeyParamsFromRows(&text, 0, 1, 1, &out, 1, 1, 0, nullptr, nullptr));
    EXPECT_EQ(4u, out->cols[0].elem_size);
    EXPECT_STREQ("abc", reinterpret_cast<char *>(out->cols[0].data));
    EXPECT_EQ(3u, out->cols[1].elem_size);
    EXPECT_EQ(0, memcmp(out->cols[1].data, "xy\0", 3));
    ks_p_DatasetRelease(&out);
    // The struct itself is on the stack, so only its contents are freed; the heap datasets go
    // through ks_p_DatasetRelease.
    Dataset_Free(&text);
}

TEST(KeyCache, DigestKeepsTheTablesApart)
{
    auto digest_of = [](std::vector<std::vector<const char *>> refs) {
        ItemList *l = list_New(sizeof(SCR_TABLEREF));
        for (auto &r : refs) {
            // The casts only satisfy the field types. These are string literals, so the digest
            // must not write through them.
            SCR_TABLEREF t{const_cast<char *>(r[0]), const_cast<char *>(r[1]), const_cast<char *>(r[2]),
                           const_cast<char *>("")};
            list_Append(l, &t);
        }
        // The digest function is given no buffer size; the string must be large enough for the 16
        // bytes before the call.
        std::string d(16, '\0');
        ks_p_TableListDigest(l, reinterpret_cast<unsigned char *>(&d[0]));
        list_Free(&l, nullptr);
        return d;
    };
    std::string base = digest_of({{"", "S", "AB"}, {"", "", "C"}});
    EXPECT_EQ(base, digest_of({{"", "S", "AB"}, {"", "", "C"}}));
    // This list and the next one spell SABC when their names are simply run together, just as the
    // base does, so the digest has to mark where each name and each table ends. The last list
    // checks that the order of the tables counts too.
    EXPECT_NE(base, digest_of({{"", "S", "A"}, {"", "", "BC"}}));
    EXPECT_NE(base, digest_of({{"", "SA", "B"}, {"", "", "C"}}));
    EXPECT_NE(base, digest_of({{"", "", "C"}, {"", "S", "AB"}}));
}

/* The continuation over ORDER BY name (not a key), key k, nulls sorting high. */
struct NameKeyWindow {
    ItemList *keys = list_New(sizeof(SCS_COLDESC));
    ItemList *order = list_New(sizeof(SCS_ORDERCOL));
    Dataset *bounds = nullptr;
    KS_WINDOWSPEC spec{};
    /* bounds rows: (k, name) of the first and the last key row; -1 a null name */
    NameKeyWindow(int32_t first_name, int32_t last_name, uint32_t descending = 0)
    {
        SCS_COLDESC k = Key("k");
        list_Append(keys, &k);
        SCS_ORDERCOL name = Order("name", descending, 0);
        list_Append(order, &name);
        bounds = Ints(2, {{3, first_name}, {7, last_name}});
        // A key row has two columns here, k and then name: keys come first, followed by the ORDER
        // BY items that are not keys. The spec only points to the lists and bounds owned by this
        // struct, so it must not outlive it.
        spec = KS_WINDOWSPEC{keys, order, 2, 1, 0, bounds};
    }
    ~NameKeyWindow()
    {
        list_Free(&keys, nullptr);
        list_Free(&order, nullptr);
        ks_p_DatasetRelease(&bounds);
    }
    std::string Condition(uint16_t type, uint32_t anchor = 0)
    {
        char *t = nullptr;
        EXPECT_EQ(0u, ks_p_WindowCondition(&spec, type, anchor, false, &t));
        std::string s = t != nullptr ? t : "";
        free(t);
        return s;
    }
    // Each parameter is one column of a single row, in the order of the markers in the text from
    // Condition. No dataset at all gives an empty vector.
    std::vector<int32_t> Params(uint16_t type, uint32_t anchor = 0)
    {
        Dataset *p = nullptr;
        EXPECT_EQ(0u, ks_p_ContinuationParams(&spec, type, anchor, 0, &p));
        std::vector<int32_t> v;
        for (uint16_t c = 0; p != nullptr && c < p->ncols; c++)
            v.push_back(IntAt(p, c, 0));
        ks_p_DatasetRelease(&p);
        return v;
    }
};

// Condition text and parameters are checked together because they must drop the same terms: a null
// bound turns its comparison into IS NULL or IS NOT NULL, which has no marker, and a parameter
// left over would shift the ones after it. NEXT continues from the last bound row (k = 7) and
// PRIOR from the first (k = 3). In the first case the last row is name 5, key 7, which gives 5, 5,
// 7.
TEST(KeyWindows, NullBoundsDropOrTurnTheirTerms)
{
    struct Case {
        const char *what;
        int32_t first_name, last_name;
        uint32_t descending;
        uint16_t type;
        const char *condition;
        std::vector<int32_t> params;
    } cases[] = {
        {"next after a value: nulls follow every value", 1, 5, 0, KS_FETCH_NEXT,
         " WHERE (  (name > ? OR name IS NULL)  OR name = ? AND k > ?  )", {5, 5, 7}},
        {"next after a null: only the nulls with greater keys", 1, -1, 0, KS_FETCH_NEXT,
         " WHERE ( name IS NULL AND k > ?  )", {7}},
        {"prior before a value: nulls are behind", 5, 9, 0, KS_FETCH_PRIOR,
         " WHERE ( name < ?  OR name = ? AND k < ?  )", {5, 5, 3}},
        {"prior before a null: every value, then nulls with smaller keys", -1, 9, 0, KS_FETCH_PRIOR,
         " WHERE ( name IS NOT NULL  OR name IS NULL AND k < ?  )", {3}},
        {"descending, next after a value: nulls come first, so none follow", 9, 5, 1, KS_FETCH_NEXT,
         " WHERE ( name < ?  OR name = ? AND k > ?  )", {5, 5, 7}},
        {"descending, next after a null: every value follows", 9, -1, 1, KS_FETCH_NEXT,
         " WHERE ( name IS NOT NULL  OR name IS NULL AND k > ?  )", {7}},
    };
    for (const Case &c : cases) {
        NameKeyWindow w(c.first_name, c.last_name, c.descending);
        EXPECT_EQ(c.condition, w.Condition(c.type)) << c.what;
        EXPECT_EQ(c.params, w.Params(c.type)) << c.what;
    }
}

TEST(KeyWindows, OperatorsBoundRowsAndOrder)
{
    // Bound row 0 is the first key row and 1 the last. In the cases here, anchors 1 and 3 take the
    // opposite row from the usual one for the direction, and anchors 2 and 3 add equality to the
    // operator. A descending column reverses the operator.
    EXPECT_EQ(1u, ks_p_BoundRow(KS_FETCH_NEXT, 0));
    EXPECT_EQ(0u, ks_p_BoundRow(KS_FETCH_NEXT, 1));
    EXPECT_EQ(0u, ks_p_BoundRow(KS_FETCH_PRIOR, 2));
    EXPECT_EQ(1u, ks_p_BoundRow(KS_FETCH_PRIOR, 3));
    EXPECT_STREQ(">", ks_p_CompareOp(KS_FETCH_NEXT, 0, 0));
    EXPECT_STREQ("<", ks_p_CompareOp(KS_FETCH_NEXT, 1, 1));
    EXPECT_STREQ("<=", ks_p_CompareOp(KS_FETCH_PRIOR, 3, 0));
    EXPECT_STREQ(">=", ks_p_CompareOp(KS_FETCH_PRIOR, 2, 1));
    /* inclusive anchors compare with >= on the near bound */
    NameKeyWindow w(1, 5);
    EXPECT_EQ(" WHERE (  (name >= ? OR name IS NULL)  OR name = ? AND k >= ?  )", w.Condition(KS_FETCH_NEXT, 3));
    // Anchor 3 moves NEXT to the first bound row, name 1 and key 3, instead of the last.
    EXPECT_EQ((std::vector<int32_t>{1, 1, 3}), w.Params(KS_FETCH_NEXT, 3));
    char *t = nullptr;
    // FIRST has no row to continue from, so asking for a continuation condition is refused.
    EXPECT_EQ(15u, ks_p_WindowCondition(&w.spec, KS_FETCH_FIRST, 0, false, &t));
    /* the comparison order: ORDER BY items first, then keys not in it */
    ItemList *keys = list_New(sizeof(SCS_COLDESC));
    SCS_COLDESC k1 = Key("k1"), k2 = Key("k2", "t", 2);
    list_Append(keys, &k1);
    list_Append(keys, &k2);
    ItemList *order = list_New(sizeof(SCS_ORDERCOL));
    SCS_ORDERCOL a = Order("a", 0, 0), ok2 = Order("k2", 0, 1), b = Order("b", 1, 0);
    list_Append(order, &a);
    list_Append(order, &ok2);
    list_Append(order, &b);
    uint32_t *o = nullptr;
    // The key row is k1, k2, a, b at indexes 0 to 3. Comparing by a, k2, b and then the remaining
    // key k1 gives 2, 1, 3, 0. The count of 4 takes k2 once, although it is both a key and an
    // ORDER BY item.
    ASSERT_EQ(0u, ks_p_KeyColOrder(keys, order, 4, &o));
    EXPECT_EQ((std::vector<uint32_t>{2, 1, 3, 0}), std::vector<uint32_t>(o, o + 4));
    free(o);
    KS_WINDOWSPEC spec{keys, order, 4, 1, 0, nullptr};
    char *list = nullptr;
    // The select list follows the layout of the key row, not the comparison order, and needs no
    // bounds.
    ASSERT_EQ(0u, ks_p_WindowSelectList(&spec, &list));
    EXPECT_STREQ("k1, k2, a, b", list);
    free(list);
    list_Free(&keys, nullptr);
    list_Free(&order, nullptr);
}

TEST(KeyWindows, BoundsAreTheFirstAndLastKeyRows)
{
    Dataset *keys = Ints(1, {{4}, {5}, {9}});
    Dataset *bounds = nullptr;
    // The middle row is dropped: 4 goes to row 0 and 9 to row 1, the layout that ks_p_BoundRow
    // indexes. The bounds are a dataset of their own, released separately from the keys.
    ASSERT_EQ(0u, ks_p_BoundsFromKeys(keys, &bounds));
    ASSERT_EQ(2u, bounds->nrows);
    EXPECT_EQ(4, IntAt(bounds, 0, 0));
    EXPECT_EQ(9, IntAt(bounds, 0, 1));
    ks_p_DatasetRelease(&bounds);
    ks_p_DatasetRelease(&keys);
}

} // namespace
