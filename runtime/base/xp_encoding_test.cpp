/*
 * Known texts are run through the converters in both directions, using the string forms and the
 * pointer forms, and compared with spelled-out UTF-16 units and GBK bytes. One shared sample table
 * feeds both round-trip tests, so a new row is checked for UTF-8 and GBK alike. The last test
 * feeds bad input and checks that the targets keep their earlier values. Blocks from the pointer
 * forms are freed by the test itself.
 */
#include "runtime/base/xp_encoding.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using korvane::av::xp::strutf16;
using korvane::av::xp::strutf8;

// One text in three encodings. The two char texts are measured with strlen, so a sample cannot
// contain a 0 byte.
struct Sample {
    const char* utf8;
    std::vector<unsigned short> utf16;
    const char* gbk;  // null when GBK cannot hold the text
};

const Sample kSamples[] = {
    {"plain ASCII", {'p', 'l', 'a', 'i', 'n', ' ', 'A', 'S', 'C', 'I', 'I'}, "plain ASCII"},
    {"\xE4\xB8\xAD\xE6\x96\x87", {0x4E2D, 0x6587}, "\xD6\xD0\xCE\xC4"},                // two CJK characters
    {"a\xE8\xAF\xAD\xE9\x9F\xB3z", {'a', 0x8BED, 0x97F3, 'z'}, "a\xD3\xEF\xD2\xF4z"},  // mixed
    {"\xC3\xA9t\xC3\xA9", {0x00E9, 't', 0x00E9}, "\xA8\xA6t\xA8\xA6"},
    {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}, nullptr},  // outside the basic plane: a surrogate pair
};

TEST(XpEncoding, Utf8Utf16BothWays) {
    for (const Sample& s : kSamples) {
        strutf16 w;
        ASSERT_EQ(xputf82utf16(s.utf8, static_cast<uint32_t>(std::strlen(s.utf8)), w), 1) << s.utf8;
        // Built from pointer and length, so the comparison also catches a wrong length, not just
        // wrong units.
        EXPECT_EQ(std::vector<unsigned short>(w.c_str(), w.c_str() + w.length()), s.utf16) << s.utf8;
        strutf8 back;
        ASSERT_EQ(xputf162utf8(s.utf16.data(), static_cast<uint32_t>(s.utf16.size()), back), 1);
        EXPECT_EQ(back.view(), s.utf8);

        unsigned short* units = nullptr;
        int n = xputf82utf16(s.utf8, static_cast<uint32_t>(std::strlen(s.utf8)), &units);
        ASSERT_EQ(n, static_cast<int>(s.utf16.size()));
        // The count n is in units, hence n * 2 bytes to compare.
        EXPECT_EQ(std::memcmp(units, s.utf16.data(), n * 2), 0);
        std::free(units);
        char* bytes = nullptr;
        n = xputf162utf8(s.utf16.data(), static_cast<uint32_t>(s.utf16.size()), &bytes);
        ASSERT_EQ(n, static_cast<int>(std::strlen(s.utf8)));
        EXPECT_STREQ(bytes, s.utf8);  // this form terminates its output
        std::free(bytes);
    }
}

TEST(XpEncoding, GbkUtf16BothWays) {
    for (const Sample& s : kSamples) {
        strutf8 gbk;
        if (!s.gbk) {
            // A character without a GBK form must fail the whole call, and the string that was
            // empty before must still be empty.
            EXPECT_EQ(xputf162gbk(s.utf16.data(), static_cast<uint32_t>(s.utf16.size()), gbk), 0);
            EXPECT_TRUE(gbk.empty());
            continue;
        }
        ASSERT_EQ(xputf162gbk(s.utf16.data(), static_cast<uint32_t>(s.utf16.size()), gbk), 1);
        EXPECT_EQ(gbk.view(), s.gbk);
        strutf16 w;
        ASSERT_EQ(xpgbk2utf16(s.gbk, static_cast<uint32_t>(std::strlen(s.gbk)), w), 1);
        EXPECT_EQ(std::vector<unsigned short>(w.c_str(), w.c_str() + w.length()), s.utf16);

        unsigned short* units = nullptr;
        int n = xpgbk2utf16(s.gbk, static_cast<uint32_t>(std::strlen(s.gbk)), &units);
        ASSERT_EQ(n, static_cast<int>(s.utf16.size()));
        std::free(units);
        char* bytes = nullptr;
        n = xputf162gbk(s.utf16.data(), static_cast<uint32_t>(s.utf16.size()), &bytes);
        ASSERT_EQ(n, static_cast<int>(std::strlen(s.gbk)));
        // Compared by length, because the header promises a terminating 0 byte only for the UTF-8
        // pointer form.
        EXPECT_EQ(std::memcmp(bytes, s.gbk, n), 0);
        std::free(bytes);
    }
}

TEST(XpEncoding, FailuresLeaveTargetsUntouched) {
    strutf16 w("kept");
    // Here "ab" converts before the bad byte stops the call; that partial output must not reach w.
    EXPECT_EQ(xputf82utf16("ab\xFF", 3, w), 0);
    EXPECT_EQ(xputf82utf16("ab\xE4\xB8", 4, w), 0);  // incomplete
    EXPECT_EQ(xputf82utf16(nullptr, 3, w), 0);
    EXPECT_EQ(xputf82utf16("abc", 0, w), 0);
    EXPECT_EQ(strutf8(w).view(), "kept");
    // 0xD800 is the first half of a surrogate pair, and with nothing after it the input is
    // incomplete.
    const unsigned short lone_surrogate[] = {'a', 0xD800};
    strutf8 s("kept");
    EXPECT_EQ(xputf162utf8(lone_surrogate, 2, s), 0);
    EXPECT_EQ(s.view(), "kept");
    // An arbitrary recognisable address serves as the marker; it is only compared, not read
    // through or freed.
    unsigned short* untouched = reinterpret_cast<unsigned short*>(&s);
    EXPECT_EQ(xputf82utf16("\xFF", 1, &untouched), 0);
    EXPECT_EQ(untouched, reinterpret_cast<unsigned short*>(&s));
    // Valid input with a null out pointer has to return 0 instead of writing through it.
    EXPECT_EQ(xputf82utf16("a", 1, static_cast<unsigned short**>(nullptr)), 0);
}

}  // namespace
