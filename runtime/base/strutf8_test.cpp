/*
 * Checks the two string classes through their public calls: capacity steps, range limits, search,
 * case, trimming, formatting and conversion between UTF-8 and UTF-16. Many cases reuse the string
 * left by the step before, so the order of statements within a test matters. Some pass a string's
 * own bytes back to it, since the buffer must cope with a source inside its block.
 */
#include "runtime/base/strutf8.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/base/strutf16.h"

namespace {

using korvane::av::xp::strutf16;
using korvane::av::xp::strutf8;

// Expected capacities follow BufferTarget, which gives the power of two above its argument, and
// whether a step reallocates depends on the capacity left by the one before.
TEST(Strutf8, CapacityFollowsGrowthAndShrinkRules) {
    strutf8 s;
    EXPECT_EQ(s.capacity(), 0);
    EXPECT_EQ(s.data(), nullptr);
    EXPECT_STREQ(s.c_str(), "");
    s += 'a';
    EXPECT_EQ(s.capacity(), 2);
    s.append("bcdefgh");
    EXPECT_EQ(s.length(), 8u);
    // The new length 8 reaches the capacity 2, and the target for 8 is 16, not 8.
    EXPECT_EQ(s.capacity(), 16);

    std::string thousand(1000, 'z');
    s.assign(thousand.c_str(), 1000);
    EXPECT_EQ(s.capacity(), 1024);
    s.assign("0123456789", 10);
    // 10 + 1 is below half of 1024, so the block shrinks to the target for 11, which is 16.
    EXPECT_EQ(s.capacity(), 16);
    EXPECT_EQ(s.view(), "0123456789");
    s.resize(12);  // grows in place: 12 < 16
    EXPECT_EQ(s.capacity(), 16);
    EXPECT_EQ(s.c_str()[12], '\0');
    s.resize(0);
    EXPECT_EQ(s.capacity(), 0);
    EXPECT_EQ(s.data(), nullptr);
}

TEST(Strutf8, ConstructionAssignmentAndSelfAppend) {
    EXPECT_EQ(strutf8("hello", 0).view(), "hello");
    EXPECT_EQ(strutf8("hello", 3).view(), "hel");
    EXPECT_TRUE(strutf8(static_cast<const char*>(nullptr)).empty());
    strutf8 s("abc");
    // 3 + 3 bytes stay under the capacity of 8, so this copies within the same block.
    s.append(s.c_str(), s.length());
    EXPECT_EQ(s.view(), "abcabc");
    s = s.c_str() + 3;
    EXPECT_EQ(s.view(), "abc");
    strutf8 t = s + "def" + strutf8("!");
    EXPECT_EQ(t.view(), "abcdef!");
    strutf8 u;
    u.append(t, 3, 3);
    EXPECT_EQ(u.view(), "def");
    u.append(t, 5, 3);  // past the end: nothing
    EXPECT_EQ(u.view(), "def");
}

TEST(Strutf8, SubstrReplaceCompare) {
    strutf8 s("hello world");
    EXPECT_EQ(s.substr(6).view(), "world");
    EXPECT_EQ(s.substr(6, 0xFFFFFFFF).view(), "world");
    EXPECT_EQ(s.substr(0, 5).view(), "hello");
    EXPECT_TRUE(s.substr(8, 10).empty());
    EXPECT_TRUE(s.substr(20).empty());

    s.replace(0, 5, "HEY");
    EXPECT_EQ(s.view(), "HEY world");
    // 3 + 6 equals the length 9, so the range ends exactly at the end and is accepted.
    s.replace(3, 6, "");
    EXPECT_EQ(s.view(), "HEY");
    s.replace(2, 5, "x");  // range past the end: unchanged
    s.replace(0, 1, nullptr);
    EXPECT_EQ(s.view(), "HEY");

    strutf8 c("abcdef");
    EXPECT_EQ(c.compare(1, 3, "bcd"), 0);
    EXPECT_LT(c.compare(1, 3, "bce"), 0);
    EXPECT_GT(c.compare(1, 3, "bc"), 0);
    EXPECT_EQ(c.compare(4, 3, "ef"), -1);
}

TEST(Strutf8, FindAndReverseFind) {
    strutf8 s("xxabcxx");
    EXPECT_EQ(s.find("ABC", 0, true), 2);
    EXPECT_EQ(s.find("ABC", 0, false), -1);
    EXPECT_EQ(s.find("abc", 3), -1);
    EXPECT_EQ(s.find("xx", 1), 5);
    EXPECT_EQ(s.find("x", 7), -1);
    EXPECT_EQ(strutf8("aaaaab").find("aaab"), 2);  // needs the failure table
    std::string longer = std::string(200, 'a') + std::string(60, 'a') + "b";
    std::string pattern = std::string(60, 'a') + "b";
    // The 61-byte pattern is too long for the stack table and takes the heap one; 261 - 61 = 200
    // is the only place it can match.
    EXPECT_EQ(strutf8(longer.c_str()).find(pattern.c_str()), 200);

    strutf8 r("abXabYab");
    EXPECT_EQ(r.reversefind("ab"), 6);
    EXPECT_EQ(r.reversefind("ab", 1), 3);
    // start begins at 8 - 3 - 2 = 3, so a match ending exactly three bytes before the end still
    // counts.
    EXPECT_EQ(r.reversefind("AB", 3, true), 3);
    EXPECT_EQ(r.reversefind(""), -1);
    EXPECT_EQ(r.reversefind("zz"), -1);
}

TEST(Strutf8, CaseTrimAndMultiByte) {
    strutf8 s("Ab\xC3\x89z\xE4\xB8\xADQ");  // "É" and a three-byte character stay as they are
    s.toupper();
    EXPECT_EQ(s.view(), "AB\xC3\x89Z\xE4\xB8\xADQ");
    s.tolower();
    EXPECT_EQ(s.view(), "ab\xC3\x89z\xE4\xB8\xADq");

    strutf8 t(" \t\r\n mid text \n\t");
    t.trim(true, false);
    EXPECT_EQ(t.view(), " \t\r\n mid text");
    t.trim(false, true);
    EXPECT_EQ(t.view(), "mid text");
    strutf8 blank("\t  \t");
    blank.trim();
    EXPECT_TRUE(blank.empty());

    const unsigned short units[] = {'\t', ' ', 'a', ' ', '\t', ' ', 0};
    strutf16 w(units);
    w.trim();
    EXPECT_EQ(w.length(), 5u);  // only the spaces at both ends go; tabs stay
    EXPECT_EQ(w.c_str()[0], '\t');
}

TEST(Strutf8, FormatGrowsAndGivesUp) {
    strutf8 s;
    s.format("%d-%s", 42, "x");
    EXPECT_EQ(s.view(), "42-x");
    std::string big(300 * 1024, 'q');
    s.format("%s", big.c_str());
    // The first attempt has 1024 bytes; the second gets the 307201 that the result needs with its
    // terminator.
    EXPECT_EQ(s.length(), big.size());
    s.format("%s", s.c_str());  // an argument inside the string itself
    EXPECT_EQ(s.length(), big.size());
    std::string huge(600 * 1024, 'q');
    s.format("%s", huge.c_str());
    EXPECT_TRUE(s.empty());
    // With the terminator this is 524288 bytes, exactly kFormatLimit.
    std::string largest(512 * 1024 - 1, 'q');
    s.format("%s", largest.c_str());
    EXPECT_EQ(s.length(), largest.size());
    largest += 'q';
    s.format("%s", largest.c_str());
    EXPECT_TRUE(s.empty());
}

TEST(Strutf16, FindCaseAndConversionFromUtf8) {
    strutf16 s("Hello");
    EXPECT_EQ(s.length(), 5u);
    const unsigned short ll[] = {'l', 'l', 0};
    EXPECT_EQ(s.find(ll), 2);
    EXPECT_EQ(s.find(ll, 3), -1);
    s.toupper();
    EXPECT_EQ(strutf8(s).view(), "HELLO");
    s.tolower();
    EXPECT_EQ(strutf8(s).view(), "hello");

    strutf16 bad("ok\xFFno");
    // 0xFF cannot occur in UTF-8, and the valid "ok" before it is not kept either.
    EXPECT_TRUE(bad.empty());
    strutf16 keep("keep");
    keep = strutf8("\xC3");  // incomplete: unchanged
    EXPECT_EQ(strutf8(keep).view(), "keep");
    keep = "";
    EXPECT_TRUE(keep.empty());
    s.append(ll, 0);
    EXPECT_EQ(strutf8(s).view(), "helloll");
}

}  // namespace
