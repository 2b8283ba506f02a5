/*
 * Checks the helpers that turn numbers into progress texts and number texts back into numbers.
 * Tables pair each call's result with the wanted value, and single expectations cover clamping and
 * percentages. Input that has no sensible number, such as NaN or unreadable text, is expected to
 * give zero.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "app/flow/ProgressText.h"

namespace {
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
} // namespace

TEST(ProgressText, NumbersBecomeTheTextsTheWindowShows) {
    struct Case {
        std::wstring got, wanted;
    };
    // Two decimals are rounded, not cut, so 99.999 gives 100.00. 25 * 3600 + 59 is 90059 seconds;
    // less one day of 86400 that leaves 3659, shown as 01:00:59.
    const Case cases[] = {
        {Fixed2(0), L"0.00"},
        {Fixed2(12.5), L"12.50"},
        {Fixed2(99.999), L"100.00"},
        {Fixed2(-1.5), L"-1.50"},
        {Fixed2(kNan), L"0.00"},
        {Fixed2(kInf), L"0.00"},
        {Fixed2(1e300), L"0.00"}, // longer than any progress text: 0, not a cut number
        {Fraction(3, 12), L"3/12"},
        {Fraction(-1, 0), L"-1/0"},
        {TimeSpan(0), L"00:00:00"},
        {TimeSpan(3661), L"01:01:01"},
        {TimeSpan(25 * 3600 + 59), L"01:00:59"}, // whole days dropped
        {TimeSpan(-5), L"00:00:00"},
        {Bytes(0), L"0"},
        {Bytes(kNan), L"0"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.wanted);
}

TEST(ProgressText, ArithmeticNeverOverflowsNorShowsWhatIsNotANumber) {
    EXPECT_EQ(TruncInt(kNan), 0);
    // Truncation goes toward zero; rounding down would give -3.
    EXPECT_EQ(TruncInt(-2.9), -2);
    // Casting an out-of-range double to int is undefined in C++, so the limits are expected
    // instead.
    EXPECT_EQ(TruncInt(1e12), std::numeric_limits<int>::max());
    EXPECT_EQ(TruncInt(-1e12), std::numeric_limits<int>::min());
    EXPECT_EQ(TruncInt64(kNan), 0);
    EXPECT_EQ(TruncInt64(3e9), 3000000000LL);
    EXPECT_EQ(TruncInt64(1e19), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(TruncInt64(-kInf), std::numeric_limits<std::int64_t>::min());

    // A zero total gives 0 instead of a division by zero.
    EXPECT_EQ(Percent(5, 0), 0);
    EXPECT_DOUBLE_EQ(Percent(1, 4), 25);
    EXPECT_EQ(Percent(kInf, 1), 0);
    EXPECT_EQ(Percent(kNan, 1), 0);
    EXPECT_DOUBLE_EQ(Percent(3, 2), 150); // a count past its announced total is shown as it is
}

TEST(ProgressText, NumberTextsReadAsDecimalNumbersOrAsZero) {
    struct Case {
        const char* text;
        double value;
    };
    // Reading stops after the leading number, so "2.5e3 bytes" gives 2500, while 1e999 exceeds a
    // double and gives 0, not infinity.
    const Case cases[] = {
        {"1048576", 1048576},
        {" \t+12.5", 12.5},
        {"-3", -3},
        {"2.5e3 bytes", 2500},
        {"", 0},
        {"abc", 0},
        {"1e999", 0},
        {"nan", 0},
        {"inf", 0},
        {"++1", 0},
        {"0x10", 0},
        {"  ", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseNumberText(std::string(c.text)), c.value) << c.text;
}
