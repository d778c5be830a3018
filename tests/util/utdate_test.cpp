/* Tests of the date, time and timestamp literal readers. */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "util/utdate.h"

TEST(Utdate, Dates)
{
    // Dashes and slashes both separate, an opening quote is skipped, and missing parts become 0. A
    // stray letter ends only its own part: "1x" gives month 1 and the day is still read as 7.
    struct {
        const char *text;
        int y, m, d;
    } cases[] = {
        {"2001-02-03", 2001, 2, 3},
        {"'2001-02-03'", 2001, 2, 3},
        {"2001/12/31", 2001, 12, 31},
        {"2001-02", 2001, 2, 0},
        {"", 0, 0, 0},
        {"'", 0, 0, 0},
        {"1999-1x-07", 1999, 1, 7},
    };
    for (const auto &c : cases) {
        // The reader takes a writable buffer, so it gets a copy and not the literal itself.
        std::string buf = c.text;
        // Starting from ones proves that the reader stores the zeros itself, such as the day of
        // "2001-02".
        CtDate d{1, 1, 1};
        str2date(&d, buf.data());
        EXPECT_EQ(d.year, c.y) << c.text;
        EXPECT_EQ(d.month, c.m) << c.text;
        EXPECT_EQ(d.day, c.d) << c.text;
    }
}

TEST(Utdate, Times)
{
    struct {
        const char *text;
        int h, m, s;
    } cases[] = {
        {"04:05:06", 4, 5, 6},
        {"'23:59:58'", 23, 59, 58},
        {"12:30", 12, 30, 0},
        {"", 0, 0, 0},
    };
    for (const auto &c : cases) {
        std::string buf = c.text;
        // Nines play the same part here: the second of "12:30" must be overwritten with 0.
        CtTime t{9, 9, 9};
        str2time(&t, buf.data());
        EXPECT_EQ(t.hour, c.h) << c.text;
        EXPECT_EQ(t.minute, c.m) << c.text;
        EXPECT_EQ(t.second, c.s) << c.text;
    }
}

TEST(Utdate, Timestamps)
{
    // The date may be joined to the time by a blank or a dash, and the fraction may follow a dot
    // or a colon. A text that stops early leaves the rest 0.
    struct {
        const char *text;
        int y, mo, d, h, mi, s;
        uint32_t f;
    } cases[] = {
        {"2001-02-03 04:05:06.5", 2001, 2, 3, 4, 5, 6, 5}, /* the fraction as written, not scaled */
        {"'2001-02-03 04:05:06.123456'", 2001, 2, 3, 4, 5, 6, 123456},
        {"2001/02/03 04:05:06", 2001, 2, 3, 4, 5, 6, 0},
        {"2001-02-03-04:05:06:7", 2001, 2, 3, 4, 5, 6, 7},
        {"2001-02-03", 2001, 2, 3, 0, 0, 0, 0},
        {"2001-02-03 04", 2001, 2, 3, 4, 0, 0, 0},
    };
    for (const auto &c : cases) {
        std::string buf = c.text;
        CtTimestamp t{};
        // A nonzero start shows that a text without a fraction still sets it to 0.
        t.fraction = 99;
        str2timestamp(&t, buf.data());
        EXPECT_EQ(t.year, c.y) << c.text;
        EXPECT_EQ(t.month, c.mo) << c.text;
        EXPECT_EQ(t.day, c.d) << c.text;
        EXPECT_EQ(t.hour, c.h) << c.text;
        EXPECT_EQ(t.minute, c.mi) << c.text;
        EXPECT_EQ(t.second, c.s) << c.text;
        EXPECT_EQ(t.fraction, c.f) << c.text;
    }
}

TEST(Utdate, NumbersSaturateAt32Bits)
{
    // Leading blanks and one sign are accepted, reading stops at the first character that is not a
    // digit, and no digits give 0. Values past either end stick to it: 2147483648 is one too many
    // and gives 2147483647.
    struct {
        const char *text;
        int32_t expected;
    } cases[] = {
        {"0", 0},
        {"  42x", 42},
        {"+7", 7},
        {"-15", -15},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"99999999999999999999999", 2147483647},
        {"-2147483648", INT32_MIN},
        {"-99999999999999999999999", INT32_MIN},
        {"x1", 0},
        {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(str_to_i32(c.text), c.expected) << c.text;

    // The field is unsigned, yet the fraction stops at the signed limit and not at 4294967295.
    std::string buf = "2001-02-03 04:05:06.99999999999999";
    CtTimestamp t{};
    str2timestamp(&t, buf.data());
    EXPECT_EQ(t.fraction, 2147483647u);
}

TEST(Utdate, ReadersRunOnSeveralThreads)
{
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, so each thread can count in its own
    // element without a lock.
    std::vector<int> bad(8, 0);
    for (int k = 0; k < 8; k++) {
        threads.emplace_back([k, &bad] {
            for (int i = 0; i < 2000; i++) {
                // For k = 3 and i = 25 this gives "1903-04-13 03:13:23.25". As k stays below 8,
                // each part keeps its width. The threads use different values, so state shared
                // between readers would show up as a mismatch.
                std::string buf = std::to_string(1900 + k) + "-0" + std::to_string(1 + k) + "-1" + std::to_string(k) +
                                  " 0" + std::to_string(k) + ":1" + std::to_string(k) + ":2" + std::to_string(k) + "." +
                                  std::to_string(i);
                CtTimestamp t{};
                str2timestamp(&t, buf.data());
                if (t.year != 1900 + k || t.month != 1 + k || t.day != 10 + k || t.hour != k || t.minute != 10 + k ||
                    t.second != 20 + k || t.fraction != static_cast<uint32_t>(i))
                    bad[k]++;
            }
        });
    }
    // The counters may be read only after every writer has ended.
    for (auto &t : threads)
        t.join();
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(bad[k], 0) << k;
}
