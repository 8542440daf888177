/*
 * Checks the byte stream's bit addressing, its merge and mask operations, and the handover of its
 * block to and from the caller. Expected values are exact bytes, so bit order and unit layout are
 * pinned down as well.
 */
#include "runtime/base/stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "runtime/base/strutf16.h"
#include "runtime/base/strutf8.h"

namespace {

using korvane::av::xp::stream;
using korvane::av::xp::strutf16;
using korvane::av::xp::strutf8;

TEST(Stream, BitAccessMostSignificantFirst) {
    stream s;
    EXPECT_EQ(s.bits(3), 0);
    s.bitset(0, true);
    // Bit 9 is in byte 1, so the stream grows to two bytes.
    s.bitset(9, true);
    ASSERT_EQ(s.length(), 2u);
    EXPECT_EQ(s.data()[0], 0x80);
    EXPECT_EQ(s.data()[1], 0x40);
    EXPECT_EQ(s.bits(9), 1);
    EXPECT_EQ(s.bits(8), 0);
    EXPECT_EQ(s.bits(100), 0);
    s.bitset(0, false);
    EXPECT_EQ(s.data()[0], 0x00);

    const unsigned char a[] = {0xF0, 0x0F, 0xFF};
    const unsigned char b[] = {0x3C, 0xF0};
    stream x(a, 3), y(b, 2);
    stream merged(b, 2);
    merged.bitsmerge(x);
    ASSERT_EQ(merged.length(), 3u);
    // 0x3C | 0xF0 = 0xFC and 0xF0 | 0x0F = 0xFF; the third byte comes from x alone.
    EXPECT_EQ(merged.data()[0], 0xFC);
    EXPECT_EQ(merged.data()[1], 0xFF);
    EXPECT_EQ(merged.data()[2], 0xFF);
    x.bitsand(y);
    // 0xF0 & 0x3C = 0x30 and 0x0F & 0xF0 = 0; y has no third byte, so x keeps its own.
    EXPECT_EQ(x.data()[0], 0x30);
    EXPECT_EQ(x.data()[1], 0x00);
    EXPECT_EQ(x.data()[2], 0xFF);
}

TEST(Stream, AttachDetachReplaceAndSources) {
    stream s("abcdef");
    s.replace(1, 2, "XYZ", 3);
    EXPECT_EQ(std::memcmp(s.data(), "aXYZdef", 7), 0);
    // The length 5 is ignored for null data: one byte goes, 7 become 6.
    s.replace(0, 1, nullptr, 5);
    EXPECT_EQ(s.length(), 6u);
    s.replace(5, 2, "q", 1);  // past the end: unchanged
    EXPECT_EQ(s.length(), 6u);

    unsigned char* block = s.detach();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.data(), nullptr);
    std::free(block);

    // Must come from malloc, since the stream takes it over.
    auto* owned = static_cast<unsigned char*>(std::malloc(4));
    std::memcpy(owned, "wxyz", 4);
    s.attach(owned, 4);
    EXPECT_EQ(s.length(), 4u);
    s.resize(4);  // keeps the block and its terminator stays in bounds
    s.append("!", 1);
    EXPECT_EQ(std::memcmp(s.data(), "wxyz!", 5), 0);

    const unsigned short units[] = {0x0041, 0x4E2D, 0};
    stream u(units);
    // The zero unit ends the count: two units, stored low byte first on a little-endian machine.
    ASSERT_EQ(u.length(), 4u);
    EXPECT_EQ(u.data()[0], 0x41);
    EXPECT_EQ(u.data()[3], 0x4E);
    s = strutf8("hi");
    EXPECT_EQ(s.length(), 2u);
    s = strutf16(units);
    EXPECT_EQ(s.length(), 4u);
}

}  // namespace
