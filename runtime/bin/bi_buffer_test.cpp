/*
 * Checks the byte buffer's block reuse, resizing, comparison and ownership transfer, then the text
 * and byte records that are used beside it. The buffer tests watch pointers and capacities as well
 * as contents, because reusing a block or refusing one's own block shows only there. Each test
 * builds its own objects and shares just the constant bytes below.
 */
#include "runtime/bin/bi_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "runtime/bin/bi_records.h"

namespace korvane::av {
namespace {

// Raw bytes of "abc" with no terminator, so each use passes a length.
const uint8_t kAbc[] = {0x61, 0x62, 0x63};

TEST(CBIBufferTest, FreshBufferIsEmpty) {
    CBIBuffer b;
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.GetSize(), 0u);
    EXPECT_EQ(b.GetNativeBuf(), nullptr);
    EXPECT_EQ(b.SetAllocBase(0), 0);
}

TEST(CBIBufferTest, GranularityRoundsCapacityAndReusesBlock) {
    CBIBuffer b;
    // Must come before the first copy, since the step only matters when a block is allocated.
    ASSERT_EQ(b.SetAllocBase(512), 1);
    uint8_t one = 7;
    ASSERT_EQ(b.CopyFrom(&one, 1), 1);
    // One byte rounds up to 512 * ((1 - 1) / 512 + 1) = 512.
    EXPECT_EQ(b.GetCapacity(), 512u);
    uint8_t* block = b.GetNativeBuf();
    uint8_t big[300];
    std::memset(big, 0x5A, sizeof big);
    ASSERT_EQ(b.CopyFrom(big, 300), 1);
    // 300 bytes fit in the 512 already held, so the pointer must not change.
    EXPECT_EQ(b.GetNativeBuf(), block);
    EXPECT_EQ(b.GetCapacity(), 512u);
    EXPECT_EQ(b.GetSize(), 300u);
    EXPECT_EQ(b.Compare(big, 300), 0);
    // Copying the buffer onto itself is refused and changes nothing.
    EXPECT_EQ(b.CopyFrom(b.GetNativeBuf(), 10), 0);
    EXPECT_EQ(b.GetSize(), 300u);
}

TEST(CBIBufferTest, ResizeKeepsLeadingBytesAndZeroEmpties) {
    CBIBuffer b;
    b.CopyFrom(kAbc, 3);
    // The capacity is 3 here, so this only lowers the size; Resize(100) below needs a new block
    // and must carry over the 2 valid bytes.
    uint8_t* p = b.Resize(2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(b.GetSize(), 2u);
    EXPECT_EQ(b.Compare(kAbc, 2), 0);
    p = b.Resize(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, kAbc, 2), 0);
    EXPECT_EQ(b.Resize(0), nullptr);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.GetSize(), 0u);
}

TEST(CBIBufferTest, CompareOrdersByBytesThenLength) {
    CBIBuffer b;
    b.CopyFrom(kAbc, 3);
    const uint8_t longer[] = {0x61, 0x62, 0x63, 0x64};
    const uint8_t shorter[] = {0x61, 0x62};
    const uint8_t bigger[] = {0x61, 0x62, 0x64};
    EXPECT_EQ(b.Compare(longer, 4), -1);
    EXPECT_EQ(b.Compare(shorter, 2), 1);
    // The third byte decides here, and memcmp promises only the sign of its result, so the test
    // doesn't ask for -1.
    EXPECT_LT(b.Compare(bigger, 3), 0);
    EXPECT_EQ(b.Compare(nullptr, 3), -1);
    CBIBuffer empty;
    // Both sides have 0 bytes, so they are equal although the buffer holds no block.
    EXPECT_EQ(empty.Compare(shorter, 0), 0);
}

TEST(CBIBufferTest, AppendAttachDetachAndAccess) {
    CBIBuffer b;
    EXPECT_EQ(b.Append(nullptr, 3), nullptr);
    b.Append(kAbc, 3);
    b.Append(kAbc, 2);
    const uint8_t want[] = {0x61, 0x62, 0x63, 0x61, 0x62};
    EXPECT_EQ(b.Compare(want, 5), 0);
    // Appending a part of itself works although the block moves.
    b.Append(b.GetNativeBuf(), b.GetSize());
    EXPECT_EQ(b.GetSize(), 10u);
    EXPECT_EQ(std::memcmp(b.GetNativeBuf() + 5, want, 5), 0);

    uint8_t v = 0;
    // Position 9 is the last of 10 bytes. The contents are "abcab" twice, so it holds the final b,
    // 0x62.
    EXPECT_EQ(b.GetAt(9, &v), 1);
    EXPECT_EQ(v, 0x62);
    EXPECT_EQ(b.GetAt(10, &v), 0);
    EXPECT_EQ(b.GetAt(0, nullptr), 0);
    EXPECT_EQ(b.SetAt(10, 1), 0);

    uint8_t* block = b.Detach();
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.Attach(block, 10), 1);
    // The block now belongs to b, so attaching it again must be refused; otherwise it would be
    // freed and then kept.
    EXPECT_EQ(b.Attach(block, 10), 0);
    EXPECT_EQ(b.GetSize(), 10u);

    tag_bi_buf rec = b;
    EXPECT_EQ(rec.size, 10u);
    CBIBuffer c;
    c = rec;
    EXPECT_EQ(c.Compare(b.GetNativeBuf(), b.GetSize()), 0);
    CBIBuffer d(c);
    // d was copied from c and must keep its 10 bytes when c is emptied; the swap then hands them
    // to c.
    c.Empty();
    d.Swap(c);
    EXPECT_TRUE(d.IsEmpty());
    EXPECT_EQ(c.GetSize(), 10u);
}

TEST(BiRecordsTest, TextRecordsAndEmptyForms) {
    tag_bi_str s("");
    // An empty tag_bi_str gives a null pointer, while bi_str_utf8 gives a readable empty string,
    // also when built from null.
    EXPECT_EQ(s.c_str(), nullptr);
    bi_str_utf8 u("");
    ASSERT_NE(u.c_str(), nullptr);
    EXPECT_STREQ(u.c_str(), "");
    bi_str_utf8 nullText(static_cast<const char*>(nullptr));
    EXPECT_STREQ(nullText.c_str(), "");

    // The UTF-8 bytes C3 A9 encode U+00E9: (3 << 6) + 0x29 = 0xE9. Two bytes become one 16-bit
    // unit, and the terminator isn't counted.
    tag_bi_stru16 e("\xC3\xA9", 2);
    ASSERT_EQ(e.count, 1u);
    EXPECT_EQ(e.data[0], 0x00E9);
    EXPECT_EQ(e.data[1], 0);
    tag_bi_str back(e);
    EXPECT_STREQ(back.c_str(), "\xC3\xA9");
    bi_str_utf16 w("abc");
    bi_str_utf8 narrow(w);
    EXPECT_STREQ(narrow.c_str(), "abc");
}

TEST(BiRecordsTest, ShortBufferRefusesLengthsAbove255) {
    uint8_t bytes[300] = {};
    tag_bi_short_buf sb;
    EXPECT_TRUE(sb.assign(bytes, 255));
    EXPECT_EQ(sb.len, 255);
    // 255 is the largest length accepted. A refused assign also drops the earlier contents, as the
    // next two checks show.
    EXPECT_FALSE(sb.assign(bytes, 256));
    EXPECT_EQ(sb.len, 0);
    EXPECT_EQ(sb.data, nullptr);
    // A constructor has no result to return, so the refusal shows as a length of 0.
    tag_bi_short_buf ctor(bytes, 300);
    EXPECT_EQ(ctor.len, 0);
}

TEST(BiRecordsTest, CompareFunctionsUseLengthFirst) {
    tag_bi_buf a(kAbc, 3), b(kAbc, 2);
    EXPECT_EQ(bi_buf_cmp(a, b), 1);
    EXPECT_EQ(bi_buf_cmp(b, a), -1);
    tag_bi_buf c(kAbc, 3);
    EXPECT_EQ(bi_buf_cmp(a, c), 0);
    EXPECT_TRUE(a == c);
    // Equal lengths, so the third character decides: d is above c.
    tag_bi_str x("abd"), y("abc");
    EXPECT_GT(bi_str_cmp(x, y), 0);
    tag_bi_stru16 p("ab", 0xFFFFFFFFu), q("abc", 0xFFFFFFFFu);
    EXPECT_EQ(bi_str_cmp(p, q), -1);
}

}  // namespace
}  // namespace korvane::av
