/*
 * Parsing and printing are pinned down at their edges: the largest values that fit, the first ones
 * that do not, odd signs, blanks and prefixes. The parse table checks the stored value as well as
 * the result code, because failed parses also write to their output.
 */
#include "runtime/base/xp_number.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(XpStr2Int, ParsesAndRefusesByTheRules) {
    struct Case {
        const char* text;
        int ok;
        int value;
    };
    // The value column of a failing row is what was read before the stop: "12a" leaves 12, and
    // "0x80000000" leaves 0x8000000 because its last digit would pass the limit.
    const Case cases[] = {
        {" 42 ", 1, 42},
        {"-0x1F", 1, -31},
        {"+7", 1, 7},
        {"2147483647", 1, 2147483647},
        {"0x7fffffff", 1, 0x7fffffff},
        {"   ", 1, 0},
        {"-", 1, 0},
        {"0x", 1, 0},
        {"12a", 0, 12},
        {"2147483648", 0, 214748364},
        {"-2147483648", 0, -214748364},
        {"", 0, 0},
        {"1 2", 0, 1},
        {"+-1", 0, 0},
        {"0x80000000", 0, 0x8000000},
        {"\t1", 0, 0},
    };
    for (const Case& c : cases) {
        // Starts at 99, a value no row expects, so a parser that left out unwritten would be
        // noticed.
        int out = 99;
        EXPECT_EQ(xp_str2int(c.text, &out), c.ok) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
    int out = 5;
    EXPECT_EQ(xp_str2int(nullptr, &out), 0);
    EXPECT_EQ(out, 0);
}

TEST(XpStr2Int, UnsignedAndWideForms) {
    uint32_t u32 = 0;
    EXPECT_EQ(xp_str2uint32("4294967295", &u32), 1);
    EXPECT_EQ(u32, 4294967295u);
    EXPECT_EQ(xp_str2uint32("4294967296", &u32), 0);
    // Unsigned parsers refuse a minus outright instead of wrapping the value around.
    EXPECT_EQ(xp_str2uint32("-1", &u32), 0);
    EXPECT_EQ(xp_str2uint32("+0xFFFFFFFF", &u32), 1);
    EXPECT_EQ(u32, 0xFFFFFFFFu);

    uint64_t u64 = 0;
    EXPECT_EQ(xp_str2uint64("18446744073709551615", &u64), 1);
    EXPECT_EQ(u64, UINT64_MAX);
    EXPECT_EQ(xp_str2uint64("18446744073709551616", &u64), 0);
    EXPECT_EQ(xp_str2uint64("-5", &u64), 0);

    int64_t i64 = 0;
    EXPECT_EQ(xp_str2int64("-9223372036854775807", &i64), 1);
    EXPECT_EQ(i64, -9223372036854775807LL);
    // One below the previous case: the magnitude exceeds INT64_MAX, so the lowest 64-bit value is
    // refused although it would fit the type.
    EXPECT_EQ(xp_str2int64("-9223372036854775808", &i64), 0);
}

TEST(XpNumberText, PrintsSignedValuesSigned) {
    char* text = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(xp_int642str(-42, &text, &length), 1);
    EXPECT_EQ(std::string(text, length), "-42");
    std::free(text);
    // The longest signed text, 20 characters, fills the 21-byte block together with its
    // terminator.
    ASSERT_EQ(xp_int642str(INT64_MIN, &text, &length), 1);
    EXPECT_EQ(std::string(text, length), "-9223372036854775808");
    std::free(text);
    ASSERT_EQ(xp_uint642str(UINT64_MAX, &text, &length), 1);
    EXPECT_EQ(std::string(text, length), "18446744073709551615");
    std::free(text);
    EXPECT_EQ(xp_int642str(1, nullptr, &length), 0);
}

TEST(XpNumberText, DigitsAndUnitLength) {
    EXPECT_EQ(xp_isalldigit(""), 1);
    EXPECT_EQ(xp_isalldigit("0123456789"), 1);
    EXPECT_EQ(xp_isalldigit("12 "), 0);
    // The 'c' after the 0 unit must not be counted, and 0x4E2D counts as one unit.
    const unsigned short units[] = {'a', 'b', 0x4E2D, 0, 'c'};
    EXPECT_EQ(xp_strlen(units), 3u);
    EXPECT_EQ(xp_strlen(nullptr), 0u);
}

}  // namespace
