/* The scrollable cursor layer's cursor state and shared helpers against a fake layer below: defaults and the
 * lower answers, row position, the block arithmetic and its guards, the analysis refusals that need no
 * catalog, updatability, downgrades, ordering columns, and the identifier and parameter-description rules. */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "drv_support.h"
#include "scrs/ks.h"
#include "scrs/sc_s.h"
#include "scrs/ss.h"

namespace {

// These globals hold the fake layer's answers and what was asked of it. A test fills the maps
// before init(), which reads the answers into the cursor state, and SetUp empties them so that
// nothing carries over into the next test.
std::map<uint32_t, uint32_t> numbers; /* number items the fake answers */
std::map<uint32_t, std::string> texts;
// Pairs of attribute and value in the order they were set. A call that is refused is recorded too.
std::vector<std::pair<uint32_t, uint32_t>> options_set;
// Return code handed back for each option set below; 0 lets the change through.
uint32_t refuse_options = 0;
// Starts above 0 because the tests take a handle of 0 to mean that no cursor was allocated. SetUp
// does not reset it, so tests must not expect particular handle numbers.
uint32_t next_cursor = 100;

uint32_t fake_get_info(uint32_t, uint32_t attr, void *value, uint16_t size, uint16_t *length)
{
    // Number items are looked up before texts and are copied as four bytes, so the caller's buffer
    // must hold at least that many.
    auto n = numbers.find(attr);
    if (n != numbers.end()) {
        memcpy(value, &n->second, 4);
        return RC_OK;
    }
    auto t = texts.find(attr);
    // Strictly greater leaves room for the terminating zero: "Oracle" has 6 characters and needs a
    // size of 7. The length handed back leaves the zero out.
    if (t != texts.end() && size > t->second.size()) {
        strcpy(static_cast<char *>(value), t->second.c_str());
        if (length != nullptr)
            *length = static_cast<uint16_t>(t->second.size());
        return RC_OK;
    }
    // An item in neither map, or a text that does not fit, is answered as unsupported. With both
    // maps empty this is what makes the layer fall back to its defaults.
    return RC_NOT_CAPABLE;
}

uint32_t fake_set_option(uint32_t, uint32_t attr, const void *value)
{
    uint32_t v;
    memcpy(&v, value, 4);
    options_set.emplace_back(attr, v);
    return refuse_options;
}

uint32_t fake_alloc(uint32_t, uint32_t *cursor)
{
    *cursor = next_cursor++;
    return RC_OK;
}

uint32_t fake_ok(uint32_t)
{
    return RC_OK;
}

EngineTable fake_table = [] {
    // Entries not assigned here stay null, so a layer function that starts to call another driver
    // entry needs a fake for it in this table first.
    EngineTable t = {};
    t.DRV_GetInfo = fake_get_info;
    t.DRV_SetOption = fake_set_option;
    t.DRV_CursorAlloc = fake_alloc;
    t.DRV_CursorFree = fake_ok;
    return t;
}();
EngineDescriptor fake = {ENGINE_VERSION, &fake_table};

class ScsState : public ::testing::Test {
protected:
    CursorRecord rec{};
    // Refers into rec, so rec must stay declared before it. The state and its owner record live
    // and die together, once per test.
    SCS_CURSOR &s = rec.scs;
    void SetUp() override
    {
        numbers.clear();
        texts.clear();
        options_set.clear();
        refuse_options = 0;
    }
    // Kept out of SetUp so that a test can choose the lower answers first. A failed ASSERT leaves
    // only this helper; the test body goes on.
    void init() { ASSERT_EQ(RC_OK, scs_p_StmtInit(&s, 0xCCCC0001u, 0xBBBB0001u, &fake, &rec)); }
    void TearDown() override { scs_p_StmtCleanup(&s); }
};

TEST_F(ScsState, DefaultsWhenBelowAnswersNothing)
{
    init();
    EXPECT_EQ(1u, s.rowset_size);
    EXPECT_EQ(0u, s.keyset_size);
    EXPECT_EQ(-1, s.row_count);
    EXPECT_EQ(SCS_CT_FORWARD, s.cursor_type);
    EXPECT_EQ(SCS_CC_READ_ONLY, s.concurrency);
    EXPECT_EQ(1u, s.retrieve_data);
    EXPECT_EQ(1u, s.values_source);
    EXPECT_EQ(1u, s.id_case);
    EXPECT_EQ(4u, s.quoted_id_case);
    EXPECT_EQ(255u, s.max_params);
    EXPECT_EQ(-6, s.mixed_state);
    EXPECT_EQ(-1, s.setpos_rows_affected);
    EXPECT_EQ(0, s.quote_char);
    EXPECT_EQ(nullptr, s.user_name);
    EXPECT_EQ(0u, s.null_collation);
    EXPECT_EQ(0u, s.no_qualifier);
    EXPECT_EQ(&fake, s.lower);
    EXPECT_EQ(&rec, s.owner);
    EXPECT_NE(nullptr, s.keyset);
    EXPECT_NE(nullptr, s.static_set);
    EXPECT_NE(nullptr, s.values_cache);
    EXPECT_NE(nullptr, s.long_cache);
    // A kind of -1 means that no statement has been analysed.
    EXPECT_EQ(-1, s.analysis.kind);
}

TEST_F(ScsState, LowerAnswersSetTheSwitches)
{
    numbers = {{SCS_INFO_KEY_VALUE_FORM, 7}, {SCS_INFO_PARAMDESC, 1}, {SCS_INFO_DUMMY_UPDATE, 0},
               {SCS_INFO_ROWVERSION, 2}, {SCS_INFO_MAX_PARAMS, 1000}, {SCS_INFO_MULTIBYTE, 3},
               {SCS_LOWER_INFO_NUMBER | 28, 2}, {SCS_LOWER_INFO_NUMBER | 93, 3}, {SCS_LOWER_INFO_NUMBER | 99, 16}};
    texts = {{SCS_LOWER_INFO_TEXT | 29, " "}, {SCS_LOWER_INFO_TEXT | 47, "SCOTT"},
             {SCS_LOWER_INFO_TEXT | 17, "Oracle"}};
    init();
    // Switches are reduced to 0 or 1: the answers 7 and 2 are both stored as 1. Limits and case
    // rules, such as 1000 and 3, arrive unchanged.
    EXPECT_EQ(1u, s.key_value_form);
    EXPECT_EQ(1u, s.paramdesc_switch);
    EXPECT_EQ(0u, s.dummy_update_lock);
    EXPECT_EQ(1u, s.rowversion_mode);
    EXPECT_EQ(1000u, s.max_params);
    EXPECT_EQ(3u, s.multibyte);
    EXPECT_EQ(2u, s.id_case);
    EXPECT_EQ(3u, s.quoted_id_case);
    EXPECT_EQ(16u, s.max_order_by_cols);
    EXPECT_EQ(0, s.quote_char); /* a blank quote character means identifiers are not quoted */
    EXPECT_STREQ("SCOTT", s.user_name);
    EXPECT_STREQ("Oracle", s.dbms_name);
    // The quote character is taken over by init, so the state is released and set up again for the
    // new answer to show.
    scs_p_StmtCleanup(&s);
    texts[SCS_LOWER_INFO_TEXT | 29] = "\"";
    init();
    EXPECT_EQ('"', s.quote_char);
}

TEST_F(ScsState, CurrentRow)
{
    init();
    s.rowset_start = 11;
    const struct {
        int32_t row_count, row;
        uint32_t rc;
        int32_t current, start;
    } cases[] = {
        {-1, 0, RC_OK, 0, 0},     {-1, -3, RC_OK, -3, -3}, {25, -2, RC_OK, -2, 11},
        {25, -5, RC_ROW_RANGE, 7, 11}, {25, 26, RC_ROW_RANGE, 7, 11}, {25, 25, RC_OK, 25, 11},
        {-1, 100000, RC_OK, 100000, 11},
    };
    // Position 7 and start 11 are put back for each case, so a refused row shows as an untouched
    // 7. With 25 rows, 26 and -5 are refused but -2 is kept. With a count of -1 there is no upper
    // bound, so 100000 passes, while 0 and -3 move the rowset start as well.
    for (const auto &k : cases) {
        s.row_count = k.row_count;
        s.current_row = 7;
        s.rowset_start = 11;
        EXPECT_EQ(k.rc, scs_p_SetCurRow(&s, k.row)) << k.row;
        EXPECT_EQ(k.current, s.current_row) << k.row;
        EXPECT_EQ(k.start, s.rowset_start) << k.row;
    }
    s.row_count = 25;
    EXPECT_EQ(RC_OK, scs_p_ResetRowPos(&s));
    // The count goes back to -1, which also lifts the upper bound on the next row position.
    EXPECT_EQ(-1, s.row_count);
    EXPECT_EQ(0, s.current_row);
}

TEST_F(ScsState, RowsetBlocks)
{
    init();
    s.keyset->key_columns = list_New(sizeof(SCS_COLDESC));
    SCS_COLDESC key{};
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(list_Append(s.keyset->key_columns, &key));
    // The statement's own parameters use up markers first: 255 - 5 leaves 250, and 250 / 3 gives
    // 83 rows in a full block. A rowset of 200 therefore needs blocks of 83, 83 and 34.
    s.napp_params = 5;
    const struct {
        uint32_t rowset, max_params;
        uint32_t rc, blocks, last, full;
    } cases[] = {
        {10, 255, RC_OK, 1, 10, 10},
        {200, 255, RC_OK, 3, 34, 83},
        {166, 255, RC_OK, 2, 83, 83},
        {1, 8, RC_OK, 1, 1, 1},
        {10, 7, RC_NOT_CAPABLE, 0, 0, 0}, /* two free markers cannot hold one row of three keys */
        {10, 5, RC_NOT_CAPABLE, 0, 0, 0}, /* no free marker at all */
        {0, 255, RC_BAD_ARGUMENT, 0, 0, 0},
    };
    for (const auto &k : cases) {
        s.rowset_size = k.rowset;
        s.max_params = k.max_params;
        // Starting from 9 proves that a refused call sets the three results to 0 instead of
        // leaving them alone. Two boundaries matter among the accepted cases: 166 rows fill two
        // blocks exactly, so the last one holds 83 and not 0, and a rowset of 10 brings the full
        // size down to 10.
        uint32_t blocks = 9, last = 9, full = 9;
        EXPECT_EQ(k.rc, scs_p_RowsetBlocksCalc(&s, &blocks, &last, &full)) << k.rowset << " " << k.max_params;
        EXPECT_EQ(k.blocks, blocks);
        EXPECT_EQ(k.last, last);
        EXPECT_EQ(k.full, full);
    }
    list_Free(&s.keyset->key_columns, nullptr);
    // The last case left a rowset size of 0, which is refused by itself. Valid values are put back
    // so that the missing key columns are the only cause left.
    s.rowset_size = 10;
    s.max_params = 255;
    uint32_t blocks = 9, last = 9, full = 9;
    EXPECT_EQ(RC_BAD_ARGUMENT, scs_p_RowsetBlocksCalc(&s, &blocks, &last, &full)); /* no key columns */
}

/* A SELECT without tables needs no catalog: keyset-driven and dynamic cursors refuse it, static accepts. */
TEST_F(ScsState, SelectWithoutTables)
{
    init();
    const struct {
        uint32_t type;
        uint32_t rc;
    } cases[] = {{SCS_CT_KEYSET, RC_PREPARE_NEEDS_STATIC}, {SCS_CT_DYNAMIC, RC_PREPARE_NEEDS_STATIC},
                 {SCS_CT_STATIC, RC_OK}};
    for (const auto &k : cases) {
        s.cursor_type = k.type;
        EXPECT_EQ(k.rc, scs_p_AnalyseStmt(&s, "SELECT 1")) << k.type;
        // The kind is recorded even when the cursor type is refused.
        EXPECT_EQ(NK_SELECT_STATEMENT, s.analysis.kind);
    }
    // Analysis has allocated both work cursors through the fake, even though no catalog was read.
    EXPECT_NE(0u, s.helper_cursor);
    EXPECT_NE(0u, s.values_cursor);
    /* a forward-only cursor without the key-information options is never analysed */
    s.cursor_type = SCS_CT_FORWARD;
    EXPECT_EQ(RC_OK, scs_p_AnalyseStmt(&s, "SELECT 1"));
    // The skipped call also clears the kind left by the static cursor's analysis above.
    EXPECT_EQ(-1, s.analysis.kind);
    // One key-information option is enough to have a forward-only cursor analysed. Leading blanks
    // and lower case do not hide the SELECT.
    s.key_info[0] = 1;
    EXPECT_EQ(RC_OK, scs_p_AnalyseStmt(&s, "  select 1"));
    EXPECT_EQ(NK_SELECT_STATEMENT, s.analysis.kind);
    EXPECT_EQ(RC_OK, scs_p_AnalyseStmt(&s, "UPDATE T SET A = 1"));
    // A statement that is not a SELECT is no error, but it must not keep the previous SELECT's
    // kind.
    EXPECT_EQ(-1, s.analysis.kind);
}

TEST_F(ScsState, Updatable)
{
    init();
    const struct {
        uint32_t flags, rc;
    } cases[] = {
        {0, RC_OK}, {SCR_F_WHERE | SCR_F_ORDER_BY, RC_OK}, {SCR_F_JOIN | SCR_F_GROUP_BY, RC_RESULT_FROM_JOIN},
        {SCR_F_GROUP_BY | SCR_F_UNION, RC_SELECT_HAS_GROUP_BY}, {SCR_F_UNION, RC_SELECT_HAS_UNION},
        {SCR_F_AGGREGATE, RC_SELECT_HAS_AGGREGATE},
    };
    // When several flags are set the first obstacle decides: a join is reported before GROUP BY,
    // and GROUP BY before UNION. WHERE and ORDER BY do not stand in the way of updates.
    for (const auto &k : cases) {
        s.stmt_flags = k.flags;
        EXPECT_EQ(k.rc, scs_p_CheckUpdatable(&s)) << k.flags;
    }
}

TEST_F(ScsState, DowngradeAsksBelowAndSaysWhenItCannot)
{
    init();
    LogCapture log;
    s.cursor_type = SCS_CT_DYNAMIC;
    s.concurrency = SCS_CC_LOCK;
    ASSERT_EQ(RC_OK, scs_p_ChangeCursorType(&s));
    EXPECT_EQ(SCS_CT_STATIC, s.cursor_type);
    EXPECT_EQ(SCS_CC_READ_ONLY, s.concurrency);
    // What the client asked for is kept beside the values now in force.
    EXPECT_EQ(SCS_CT_DYNAMIC, s.requested_type);
    EXPECT_EQ(SCS_CC_LOCK, s.requested_concurrency);
    EXPECT_TRUE(s.flags & SCS_F_DOWNGRADED);
    // The type is set below before the concurrency, and the comparison depends on that order.
    auto expected = std::vector<std::pair<uint32_t, uint32_t>>{{SCS_OPT_CURSOR_TYPE, 3}, {SCS_OPT_CONCURRENCY, 1}};
    EXPECT_EQ(expected, options_set);
    /* a forward-only cursor keeps its type; a refusal below is 43 */
    s.flags = 0;
    s.cursor_type = SCS_CT_KEYSET;
    refuse_options = RC_NOT_CAPABLE;
    EXPECT_EQ(RC_NOT_CAPABLE, scs_p_ChangeCursorType(&s));
    // The type changes only once the layer below has agreed, so a refusal leaves the keyset cursor
    // as it was.
    EXPECT_EQ(SCS_CT_KEYSET, s.cursor_type);
    EXPECT_TRUE(log.contains("scs_p_ChangeCursorType: Couldn't switch to static cursor"));
    s.cursor_type = SCS_CT_FORWARD;
    s.concurrency = SCS_CC_VALUES;
    EXPECT_EQ(RC_NOT_CAPABLE, scs_p_ChangeCursorType(&s));
    EXPECT_TRUE(log.contains("scs_p_ChangeCursorType: Couldn't switch toread-only concurrency"));
}

TEST_F(ScsState, OrderingColumnsAndKeyPositions)
{
    init();
    s.keyset->key_columns = list_New(sizeof(SCS_COLDESC));
    s.order_by = list_New(sizeof(SCS_ORDERCOL));
    for (const char *k : {"A", "B"}) {
        SCS_COLDESC key{};
        strcpy(key.column, k);
        strcpy(key.table, "T");
        key.sql_type = 4;
        ASSERT_TRUE(list_Append(s.keyset->key_columns, &key));
    }
    for (const char *o : {"A", "B", "C"}) {
        SCS_ORDERCOL col{};
        strcpy(col.column, o);
        ASSERT_TRUE(list_Append(s.order_by, &col));
    }
    s.stmt_flags = SCR_F_ORDER_BY;
    ASSERT_EQ(RC_OK, scs_p_OrderingColsSet(&s));
    EXPECT_EQ(2u, s.ordering_cols); /* every key matched, the last at ORDER BY position 2 */
    auto key = [&](uint32_t i) { return static_cast<SCS_COLDESC *>(list_Item(s.keyset->key_columns, i)); };
    auto ord = [&](uint32_t i) { return static_cast<SCS_ORDERCOL *>(list_Item(s.order_by, i)); };
    // Positions count from 1 in the ORDER BY list. C comes after the last key and is left out of
    // the count of 2.
    EXPECT_EQ(1, key(0)->position);
    EXPECT_EQ(2, key(1)->position);
    EXPECT_EQ(1u, ord(0)->is_key);
    // The ordering column took its type, 4, from the key of the same name.
    EXPECT_EQ(4, ord(1)->sql_type);
    /* ORDER BY C, A: C is no key and has no table column to take its type from */
    strcpy(ord(0)->column, "C");
    // The list now reads C, B, C. The type is cleared so that C cannot pass with one left over
    // from its time as A.
    ord(0)->sql_type = 0;
    EXPECT_EQ(RC_GENERAL_ERROR, scs_p_OrderingColsSet(&s));
    // GROUP BY is reported ahead of the untyped C, which is still in the list.
    s.stmt_flags = SCR_F_ORDER_BY | SCR_F_GROUP_BY;
    EXPECT_EQ(RC_SELECT_HAS_GROUP_BY, scs_p_OrderingColsSet(&s));
    s.stmt_flags = 0;
    // Without the ORDER BY flag the same list no longer makes the call fail.
    EXPECT_EQ(RC_OK, scs_p_OrderingColsSet(&s));
    EXPECT_EQ(2u, s.ordering_cols);
}

TEST(ScsIdent, NormalizeAndCompare)
{
    const struct {
        const char *in;
        uint8_t quote;
        uint32_t quoted_case, id_case, requote;
        const char *out;
    } cases[] = {
        {"emp", '"', 4, 1, 1, "\"EMP\""},
        {"\"Emp\"", '"', 3, 1, 1, "\"Emp\""},
        {"\"Emp\"", '"', 1, 1, 0, "EMP"},
        {"emp", '"', 2, 1, 1, "EMP"},  /* upper and lower rules: written back bare */
        {"Emp", '"', 4, 3, 1, "Emp"},  /* case-sensitive identifiers differing from the quoted rule */
        {"emp", 0, 4, 1, 1, "EMP"},
        {"", '"', 4, 1, 1, ""},
    };
    for (const auto &k : cases) {
        // The name is rewritten in place, so the buffer needs room for growth: emp becomes "EMP"
        // with its quotes, 3 characters turning into 5.
        char text[SCS_NAME_SIZE] = {};
        strcpy(text, k.in);
        // A bare name follows id_case and a quoted one quoted_case, so rule 1 folds emp to EMP
        // while rule 3 keeps Emp. With a quote character of 0 no quotes are added, even when
        // requote is 1.
        scs_p_IdentNormalize(text, k.quote, k.quoted_case, k.id_case, 0, k.requote);
        EXPECT_STREQ(k.out, text) << k.in;
    }
    EXPECT_EQ(1u, scs_p_IdentEqual("emp", "\"EMP\"", '"', 4, 1, 0));
    // Under rule 3 the quoted name stays emp while the bare one becomes EMP, so they differ.
    EXPECT_EQ(0u, scs_p_IdentEqual("emp", "\"emp\"", '"', 3, 1, 0));
    // Two empty names do not count as equal.
    EXPECT_EQ(0u, scs_p_IdentEqual("", "", '"', 4, 1, 0));
    // ROWID stays bare when the product name begins with Oracle, here with a version behind it.
    // Another product, or another column on Oracle, gets its quotes.
    EXPECT_EQ(0u, scs_p_RequoteIdent("ROWID", "Oracle 11"));
    EXPECT_EQ(1u, scs_p_RequoteIdent("ROWID", "Other"));
    EXPECT_EQ(1u, scs_p_RequoteIdent("N", "Oracle"));
}

TEST(ScsIdent, QualifiedNamesAndParameterDescriptions)
{
    SCS_COLDESC c{};
    strcpy(c.column, "a");
    strcpy(c.table, "EMP");
    strcpy(c.owner, "SCOTT");
    char out[SCS_ORDERTEXT_SIZE];
    scs_p_QualifyColName(1, &c, out, sizeof out);
    EXPECT_STREQ("a", out);
    scs_p_QualifyColName(2, &c, out, sizeof out);
    EXPECT_STREQ("SCOTT.EMP.a", out);
    // An alias takes the place of both owner and table in the qualified name.
    strcpy(c.alias, "e");
    scs_p_QualifyColName(2, &c, out, sizeof out);
    EXPECT_STREQ("e.a", out);
    const struct {
        int16_t sql;
        int32_t ctype;
    } types[] = {{2, 1}, {3, 1}, {8, 8}, {6, 8}, {-9, -8}, {-10, -8}, {-4, -2}, {4, 4}, {93, 93}, {12, 1}};
    // Several column types share one C type: 2, 3 and 12 all give 1, and 6 and 8 both give 8. The
    // column's own type, size and digits pass through unchanged.
    for (const auto &t : types) {
        c.sql_type = t.sql;
        c.size = 10;
        c.digits = 2;
        SCS_PARAMDESC d{};
        scs_p_ParamDescFromCol(&c, &d);
        EXPECT_EQ(t.ctype, d.ctype) << t.sql;
        EXPECT_EQ(t.sql, d.sql_type);
        EXPECT_EQ(10u, d.precision);
        EXPECT_EQ(2, d.scale);
        EXPECT_EQ(1, d.kind);
    }
}

} // namespace
