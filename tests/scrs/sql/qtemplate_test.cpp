/* Tests of query-template expansion: a table of templates, arguments and expansions, then the two
 * pattern tests with the unescape side effect. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scrs/sql/qtemplate.h"

namespace {

// Checks how templates expand by building escape sequences byte by byte, expanding them and
// comparing the text. A wrapper turns a list of C strings into the mutable pointer array the
// expander takes, so one table can mix present, empty and absent arguments. The same wrapper can
// hand back the arguments as they stand after the call, because a pattern test may rewrite them in
// place. The later tests bypass it and call the pool-based entry point, the LIKE unescape function
// and the match-all check directly.
struct ExpandCase {
    const char *name;
    std::string tmpl;
    std::vector<const char *> args;   /* nullptr: an absent argument */
    std::string expected;
};

/* Template escapes with explicit bytes. */
std::string Arg(int n) { return std::string(QT_ARG) + char(n); }
// The id ties a section's IF to its ELIF, ELSE and END, so nested sections need different ids. The
// argument number n counts from 1. No byte here may be 0, since the finished template is passed as
// a C string and would end there.
std::string If(int id, int test, int n) { return std::string(QT_IF) + char(id) + char(test) + char(n); }
std::string Elif(int id, int test, int n) { return std::string(QT_ELIF) + char(id) + char(test) + char(n); }
std::string Else(int id) { return std::string(QT_ELSE) + char(id); }
std::string End(int id) { return std::string(QT_END) + char(id); }

// Expands tmpl with private copies of the arguments. When out_args is given, the arguments as the
// expansion left them are appended to it, with "(absent)" for null ones.
std::string Expand(const std::string &tmpl, const std::vector<const char *> &args, std::vector<std::string> *out_args = nullptr)
{
    std::vector<std::string> storage;
    std::vector<char *> ptrs;
    storage.reserve(args.size());
    for (const char *a : args)
        storage.emplace_back(a != nullptr ? a : "");
    // Pointers are taken once storage is complete, as a reallocation during filling would leave
    // them dangling. An absent argument still owns an empty slot in storage, which keeps the two
    // indexes equal, but it is passed as null.
    for (size_t i = 0; i < args.size(); i++)
        ptrs.push_back(args[i] != nullptr ? storage[i].data() : nullptr);
    std::string out;
    db_ExpandQueryTemplate(&out, tmpl.c_str(), ptrs.data(), static_cast<uint32_t>(ptrs.size()));
    // The text is read through the pointers up to the NUL. An argument shortened in place
    // therefore shows its new length, while the size of its std::string is still the old one.
    if (out_args != nullptr)
        for (size_t i = 0; i < args.size(); i++)
            out_args->push_back(ptrs[i] != nullptr ? std::string(ptrs[i]) : "(absent)");
    return out;
}

TEST(QueryTemplate, ExpansionTable)
{
    const std::string t1 = "A" + If(1, QT_TEST_ABSENT, 1) + "abs" + Else(1) + "pres" + End(1) + "Z";
    const std::string pat = "A" + If(1, QT_TEST_PATTERN, 1) + "like" + Else(1) + "eq" + End(1) + "Z";
    const std::string nopat = "A" + If(1, QT_TEST_NOT_PATTERN, 1) + "eq" + End(1) + "Z";
    // A null argument within the count inserts nothing, but a number beyond the count inserts the
    // word NULL: number 3 with one argument gives "[NULL]". In the row for argument 0 the template
    // stops right after the escape, so its terminating NUL is read as the number and the expansion
    // ends with "[NULL". Tests treat a number beyond the count as empty text, so ABSENT holds and
    // PRESENT fails.
    const std::vector<ExpandCase> cases = {
        {"no escapes", "SELECT 1 FROM dual", {}, "SELECT 1 FROM dual"},
        {"argument", "x=" + Arg(1) + ",y=" + Arg(2), {"a", "b"}, "x=a,y=b"},
        {"absent argument inserts nothing", "[" + Arg(1) + "]", {nullptr}, "[]"},
        {"argument above the count is NULL", "[" + Arg(3) + "]", {"a"}, "[NULL]"},
        {"argument 0 is NULL", std::string("[") + QT_ARG, {"a"}, "[NULL"},
        {"argument 255 is not an escape start", "[" + Arg(255) + "]", {"a"}, "[NULL]"},
        {"absent: null argument", t1, {nullptr}, "AabsZ"},
        {"absent: percent", t1, {"%"}, "AabsZ"},
        {"absent: empty", t1, {""}, "AabsZ"},
        {"absent: three spaces", t1, {"   "}, "AabsZ"},
        {"present: space then percent", t1, {" %"}, "ApresZ"},
        {"present: letter then percent", t1, {"E%"}, "ApresZ"},
        {"present test", "A" + If(1, QT_TEST_PRESENT, 1) + "p" + End(1) + "Z", {"EMP"}, "ApZ"},
        {"test on an argument above the count sees the empty text", "A" + If(1, QT_TEST_ABSENT, 5) + "e" + End(1),
         {"x"}, "Ae"},
        {"test on argument above the count", "A" + If(1, QT_TEST_PRESENT, 9) + "p" + End(1) + "Z", {"x"}, "AZ"},
        {"unknown test never holds", "A" + If(1, 9, 1) + "p" + Else(1) + "e" + End(1), {"x"}, "Ae"},
        {"wildcard", pat, {"EMP%"}, "AlikeZ"},
        {"no wildcard", pat, {"EMP"}, "AeqZ"},
        {"escaped wildcard only", pat, {"EMP\\_NO"}, "AeqZ"},
        {"not pattern holds", nopat, {"EMP"}, "AeqZ"},
        {"not pattern fails", nopat, {"E_P"}, "AZ"},
        {"ELIF taken", "A" + If(1, QT_TEST_PRESENT, 1) + "if" + Elif(1, QT_TEST_PRESENT, 2) + "elif" + Else(1) +
                           "else" + End(1) + "Z",
         {nullptr, "x"}, "AelifZ"},
        {"ELSE taken after false ELIF",
         "A" + If(1, QT_TEST_PRESENT, 1) + "if" + Elif(1, QT_TEST_PRESENT, 2) + "elif" + Else(1) + "else" + End(1) + "Z",
         {nullptr, nullptr}, "AelseZ"},
        {"true IF skips ELIF and ELSE",
         "A" + If(1, QT_TEST_PRESENT, 1) + "if" + Elif(1, QT_TEST_PRESENT, 1) + "elif" + Else(1) + "else" + End(1) + "Z",
         {"x"}, "AifZ"},
        {"false IF without ELSE", "A" + If(1, QT_TEST_PRESENT, 1) + "if" + Arg(1) + End(1) + "Z", {nullptr}, "AZ"},
        {"nested ids: false outer skips inner",
         "A" + If(1, QT_TEST_PRESENT, 1) + "o" + If(2, QT_TEST_ABSENT, 1) + "i" + Else(2) + "j" + End(2) + End(1) + "Z",
         {nullptr}, "AZ"},
        {"nested ids: inner ELSE inside true outer",
         "A" + If(1, QT_TEST_PRESENT, 1) + "o" + If(2, QT_TEST_ABSENT, 1) + "i" + Else(2) + "j" + End(2) + "p" +
             End(1) + "Z",
         {"x"}, "AojpZ"},
        {"comments column", If(1, QT_TEST_PRESENT, 6) + " T2.COMMENTS " + Else(1) + " NULL " + End(1),
         {"", "", "", "", "", "y"}, " T2.COMMENTS "},
        {"comments column absent", If(1, QT_TEST_PRESENT, 6) + " T2.COMMENTS " + Else(1) + " NULL " + End(1),
         {"", "", "", "", "", nullptr}, " NULL "},
        {"unknown code dropped", std::string("a") + QT_ESC "\x09" "b", {}, "ab"},
        {"END while copying passes its id", "a" + End(7) + "b", {}, "ab"},
        {"IF cut short by the NUL", "a" + std::string(QT_IF) + "\x01", {}, "a"},
        {"section without END", "a" + If(1, QT_TEST_PRESENT, 1) + "x", {nullptr}, "a"},
        {"trailing 0xFF", std::string("a") + QT_ESC, {}, "a"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Expand(c.tmpl, c.args), c.expected) << c.name;
}

TEST(QueryTemplate, PatternTestUnescapesTheCallersArgument)
{
    /* EMP\_NO holds no unescaped wildcard: the test fails and the argument loses its backslash, so a later
     * argument escape inserts EMP_NO. */
    std::vector<std::string> after;
    // The test stands before the insertion of the same argument. The order matters, because the
    // inserted text shows what the test did to the argument.
    std::string tmpl = If(1, QT_TEST_PATTERN, 1) + "LIKE" + Else(1) + "=" + End(1) + "'" + Arg(1) + "'";
    EXPECT_EQ(Expand(tmpl, {"EMP\\_NO"}, &after), "='EMP_NO'");
    EXPECT_EQ(after[0], "EMP_NO");
    /* EMP\_% has an unescaped %: the test holds and the text stays as it was. */
    after.clear();
    EXPECT_EQ(Expand(tmpl, {"EMP\\_%"}, &after), "LIKE'EMP\\_%'");
    EXPECT_EQ(after[0], "EMP\\_%");
}

TEST(QueryTemplate, ExpandsIntoThePoolsGrowingObject)
{
    MplPool pool;
    mpl_init(&pool);
    // The object already holds "WHERE " when the expansion starts, so the result must be appended
    // to it and not begin a new object.
    mpl_grow(&pool, "WHERE ", 6);
    char owner[] = "SCOTT";
    char *args[] = {owner};
    // The test names argument 2 while one argument is passed. It counts as absent, so " AND 1=1"
    // is kept.
    std::string tmpl = "OWNER = '" + Arg(1) + "'" + If(1, QT_TEST_ABSENT, 2) + " AND 1=1" + End(1);
    EXPECT_EQ(DB_ExpandQueryTemplate(&pool, tmpl.c_str(), args, 1), 0u);
    size_t len = 0;
    // Finishing the object yields its start and its length: 29 characters and the NUL give 30. The
    // text is read before the pool that holds it is destroyed.
    auto *text = static_cast<const char *>(mpl_finish_len(&pool, &len));
    EXPECT_STREQ(text, "WHERE OWNER = 'SCOTT' AND 1=1");
    EXPECT_EQ(len, strlen(text) + 1);   /* the terminating NUL is part of the object */
    mpl_destroy(&pool);
}

// The result is 1 when the text holds an unescaped % or _, and the text is then left whole, even
// an escaped wildcard earlier in it. Otherwise the result is 0 and each backslash before % or _ is
// removed in place.
TEST(QueryTemplate, LikePatternUnescape)
{
    struct Case {
        const char *in;
        uint32_t result;
        const char *out;
    } cases[] = {
        {"", 0, ""},
        {"EMP", 0, "EMP"},
        {"%", 1, "%"},
        {"_X", 1, "_X"},
        {"A%B", 1, "A%B"},
        {"EMP\\_%", 1, "EMP\\_%"},
        {"EMP\\_NO", 0, "EMP_NO"},
        {"A\\%B\\_C", 0, "A%B_C"},
        {"A\\B", 0, "A\\B"},           /* a backslash before another character stays */
        {"A\\\\%", 0, "A\\%"},         /* only the preceding character counts: escaped */
    };
    for (const auto &c : cases) {
        // The function writes to its argument, so each row works on a copy and not on the string
        // literal.
        std::string text = c.in;
        EXPECT_EQ(db_LikePatternUnescape(text.data()), c.result) << c.in;
        EXPECT_STREQ(text.c_str(), c.out) << c.in;
    }
    EXPECT_EQ(db_LikePatternUnescape(nullptr), 0u);
}

// Null, the empty text, blanks alone and a single "%" count as matching everything. "%%" does not,
// although LIKE would match any text with it. The absent test of the templates draws the same
// line.
TEST(QueryTemplate, IsMatchAll)
{
    EXPECT_EQ(db_IsMatchAll(nullptr), 1u);
    EXPECT_EQ(db_IsMatchAll("%"), 1u);
    EXPECT_EQ(db_IsMatchAll(""), 1u);
    EXPECT_EQ(db_IsMatchAll("   "), 1u);
    EXPECT_EQ(db_IsMatchAll(" %"), 0u);
    EXPECT_EQ(db_IsMatchAll("%%"), 0u);
    EXPECT_EQ(db_IsMatchAll("E%"), 0u);
}

} // namespace
