/* Tests of the scrollable cursor layer's lower information query: which ids are numbers and which texts,
 * the attribute asked below, and the delivery rules of each form, against a fake layer below. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scrs/sc_s.h"

namespace {

// What the fake was last asked, kept outside it so that a test can check the request as well as
// the answer.
uint32_t last_attr;
uint16_t last_size;
uint32_t fail_with; /* a result the fake answers instead, or 0 */

/* Numbers answer their item number times 10; texts are "ORACLE" (17), "SCOTT" (47), "\"" (29), "N" (11). */
uint32_t fake_get_info(uint32_t handle, uint32_t attr, void *value, uint16_t size, uint16_t *length)
{
    // Recorded before the checks below, so a refused call still shows that the layer asked.
    last_attr = attr;
    last_size = size;
    if (fail_with != 0)
        return fail_with;
    // 7 is the one handle the fake knows; the second test passes 8 to get a refusal from here.
    if (handle != 7)
        return RC_BAD_ARGUMENT;
    uint16_t item = attr & 0xFFFF;
    // The upper half of the attribute gives the form and the lower half the item: 0x2204002b is a
    // number, item 43, answered as 430.
    if ((attr & 0xFFFF0000u) == 0x22040000u) {
        uint32_t n = item * 10u;
        // Writes through the pointer without a null check and without looking at the size.
        memcpy(value, &n, 4);
        return RC_OK;
    }
    const char *t = item == 17 ? "ORACLE" : item == 47 ? "SCOTT" : item == 29 ? "\"" : "N";
    // The size is ignored here too; the longest text, "ORACLE", takes 7 bytes with its NUL.
    strcpy(static_cast<char *>(value), t);
    if (length != nullptr)
        *length = static_cast<uint16_t>(strlen(t));
    return RC_OK;
}

EngineTable fake_table = [] {
    // The other entries stay null, so GetInfo is the one call a layer under test can make through
    // this table.
    EngineTable t = {};
    t.DRV_GetInfo = fake_get_info;
    return t;
}();
EngineDescriptor fake = {ENGINE_VERSION, &fake_table};

TEST(ScsGetLowerInfo, NumbersAndTexts)
{
    const struct {
        uint16_t id;
        // Signed, so that the cases can pass -1: a number is still delivered then, while a text is
        // truncated to nothing.
        int16_t length;
        uint32_t rc;
        uint32_t attr;        /* asked below, 0 when nothing is */
        const char *text;     /* text delivered (compared over the bytes given), or none */
        uint32_t number;      /* number delivered */
        uint16_t value_length;
    } cases[] = {
        {8, 4, RC_OK, 0x22040008u, nullptr, 80, 4},
        {26, 4, RC_OK, 0x2204001au, nullptr, 260, 4},
        {28, 4, RC_OK, 0x2204001cu, nullptr, 280, 4},
        {43, 4, RC_OK, 0x2204002bu, nullptr, 430, 4},
        {44, 100, RC_OK, 0x2204002cu, nullptr, 440, 4},
        {72, 4, RC_OK, 0x22040048u, nullptr, 720, 4},
        {78, 4, RC_OK, 0x2204004eu, nullptr, 780, 4},
        {79, 4, RC_OK, 0x2204004fu, nullptr, 790, 4},
        {80, 4, RC_OK, 0x22040050u, nullptr, 800, 4},
        {82, 4, RC_OK, 0x22040052u, nullptr, 820, 4},
        {83, 4, RC_OK, 0x22040053u, nullptr, 830, 4},
        {93, 4, RC_OK, 0x2204005du, nullptr, 930, 4},
        {99, -1, RC_OK, 0x22040063u, nullptr, 990, 4},  /* a negative length is large enough */
        {99, 3, RC_BAD_ARGUMENT, 0x22040063u, nullptr, 0, 0},
        {99, 0, RC_BAD_ARGUMENT, 0x22040063u, nullptr, 0, 0},
        {17, 4, RC_DATA_TRUNCATED, 0x21040011u, "ORAC", 0, 6}, /* no NUL */
        {17, 6, RC_DATA_TRUNCATED, 0x21040011u, "ORACLE", 0, 6},
        {17, 7, RC_OK, 0x21040011u, "ORACLE", 0, 6},
        {47, 509, RC_OK, 0x2104002fu, "SCOTT", 0, 5},
        {29, 2, RC_OK, 0x2104001du, "\"", 0, 1},
        {11, 2, RC_OK, 0x2104000bu, "N", 0, 1},
        {11, -1, RC_DATA_TRUNCATED, 0x2104000bu, "", 0, 1}, /* a negative length copies nothing */
        {85, 4, RC_OPTION_TYPE_RANGE, 0, nullptr, 0, 0},
        {92, 4, RC_OPTION_TYPE_RANGE, 0, nullptr, 0, 0},
        {0, 4, RC_OPTION_TYPE_RANGE, 0, nullptr, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " length " << c.length);
        // Cleared for each case, or the attribute of the case before would hide that nothing was
        // asked.
        last_attr = 0;
        char buffer[600];
        // The fill shows which bytes were written: an 'x' that survives marks where delivery
        // stopped.
        memset(buffer, 'x', sizeof buffer);
        uint16_t value_length = 0;
        EXPECT_EQ(SCS_GetLowerInfo(&fake, 7, c.id, buffer, c.length, &value_length), c.rc);
        EXPECT_EQ(last_attr, c.attr);
        if (c.attr != 0) {
            // The size passed below depends on the form, not on the caller's length: id 17 with
            // length 4 still asks with 256.
            EXPECT_EQ(last_size, (c.attr >> 24) == 0x22 ? 4 : 256);
        }
        // A truncated text reports its full length: "ORACLE" cut to 4 bytes gives 6.
        EXPECT_EQ(value_length, c.value_length);
        if (c.text != nullptr) {
            size_t n = strlen(c.text);
            EXPECT_EQ(std::string(buffer, n), c.text);
            // With length 6 all of "ORACLE" fits but its NUL does not, so the result is truncated
            // and buffer[6] is still 'x'.
            EXPECT_EQ(buffer[n], c.rc == RC_OK ? '\0' : 'x');
        } else if (c.rc == RC_OK) {
            uint32_t n = 0;
            memcpy(&n, buffer, 4);
            EXPECT_EQ(n, c.number);
            // A number takes four bytes even when the caller offers 100.
            EXPECT_EQ(buffer[4], 'x');
        } else {
            EXPECT_EQ(buffer[0], 'x');
        }
    }
}

TEST(ScsGetLowerInfo, FailuresBelowLeaveTheBuffer)
{
    uint32_t value = 0xAAAAAAAAu;
    uint16_t value_length = 9;
    fail_with = RC_NOT_SUPPORTED;
    EXPECT_EQ(SCS_GetLowerInfo(&fake, 7, 43, &value, 4, &value_length), RC_NOT_SUPPORTED);
    char text[8] = "keep";
    EXPECT_EQ(SCS_GetLowerInfo(&fake, 7, 17, text, 8, &value_length), RC_NOT_SUPPORTED);
    // The fake's state is global; left set, it would answer the next call before the handle is
    // checked.
    fail_with = 0;
    EXPECT_EQ(SCS_GetLowerInfo(&fake, 8, 43, &value, 4, &value_length), RC_BAD_ARGUMENT);
    EXPECT_EQ(value, 0xAAAAAAAAu);
    EXPECT_STREQ(text, "keep");
    EXPECT_EQ(value_length, 9);
    /* nothing below to ask */
    EngineTable empty = {};
    // A table without the function, where the descriptor after it has no table at all.
    EngineDescriptor none = {ENGINE_VERSION, &empty};
    EngineDescriptor uninstalled = {};
    EXPECT_EQ(SCS_GetLowerInfo(nullptr, 7, 43, &value, 4, nullptr), RC_BAD_ARGUMENT);
    EXPECT_EQ(SCS_GetLowerInfo(&none, 7, 43, &value, 4, nullptr), RC_BAD_ARGUMENT);
    EXPECT_EQ(SCS_GetLowerInfo(&uninstalled, 7, 43, &value, 4, nullptr), RC_BAD_ARGUMENT);
    EXPECT_EQ(value, 0xAAAAAAAAu);
    /* no buffer and no length asked */
    EXPECT_EQ(SCS_GetLowerInfo(&fake, 7, 43, nullptr, 4, nullptr), RC_OK);
    // The fake writes through whatever pointer it gets, so RC_OK here relies on the layer passing
    // storage of its own.
    EXPECT_EQ(SCS_GetLowerInfo(&fake, 7, 17, nullptr, 100, nullptr), RC_OK);
}

} // namespace
