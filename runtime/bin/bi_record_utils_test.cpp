/*
 * Checks the record functions on small values whose results can be worked out by hand, and by
 * round trips between ids and names. Edge cases are covered as well: a short id, odd or bad
 * hexadecimal text, empty sources and failed calls that must leave a record as it was. Str and U16
 * build the values that the tests compare.
 */
#include "runtime/bin/bi_record_utils.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/bin/bi_buffer.h"

namespace korvane::av {
namespace {

std::string Str(const tag_bi_str& s) {
    return s.data ? std::string(s.data, s.len) : std::string();
}

// The all-ones length makes the constructor measure the text itself.
tag_bi_stru16 U16(const char* ascii) {
    return tag_bi_stru16(ascii, 0xFFFFFFFFu);
}

TEST(BiHashNameTest, EncodeDecodeRoundTrip) {
    uint8_t id[16] = {};
    tag_bi_buf zero(id, 16);
    tag_bi_str name;
    ASSERT_EQ(bi_encodehash(zero, name), 1);
    // A zero id produces no digits, so only the padding is left.
    EXPECT_EQ(Str(name), std::string(23, '0'));
    id[0] = 1;
    tag_bi_buf one(id, 16);
    ASSERT_EQ(bi_encodehash(one, name), 1);
    // Byte 0 is the lowest byte and the first character the lowest digit, so the value 1 shows up
    // at the front.
    EXPECT_EQ(Str(name), "1" + std::string(22, '0'));

    tag_bi_buf back;
    tag_bi_stru16 u = U16(name.data);
    ASSERT_EQ(bi_decodehash(u, back), 1);
    EXPECT_TRUE(back == one);

    // Bytes 0xF0 to 0xFF, with the highest last, give a value just below 2^128, so the top digit
    // is in use too.
    for (int i = 0; i < 16; ++i) id[i] = uint8_t(0xF0 + i);
    tag_bi_buf mixed(id, 16);
    ASSERT_EQ(bi_encodehash(mixed, name), 1);
    std::string lower = Str(name);
    for (char& c : lower) c = char(std::tolower(c));
    tag_bi_stru16 lu = U16(lower.c_str());
    ASSERT_EQ(bi_decodehash(lu, back), 1);
    EXPECT_TRUE(back == mixed);

    tag_bi_buf shortId(id, 15);
    EXPECT_EQ(bi_encodehash(shortId, name), 0);
    // '#' is not one of the 48 digits.
    tag_bi_stru16 bad = U16("0000000000000000000000#");
    EXPECT_EQ(bi_decodehash(bad, back), 0);
}

TEST(BiHexTest, DecodeAndEncode) {
    tag_bi_buf out;
    ASSERT_EQ(bi_decode16("0aFf", 4, out), 1);
    ASSERT_EQ(out.size, 2u);
    EXPECT_EQ(out.data[0], 0x0A);
    EXPECT_EQ(out.data[1], 0xFF);
    EXPECT_EQ(bi_decode16("0aF", 3, out), 0);
    EXPECT_EQ(bi_decode16("0g", 2, out), 0);
    EXPECT_EQ(bi_decode16("", 0, out), 0);
    // Control bytes that would fold onto digits are not digits.
    const char control[] = {0x10, 0x19, 0};
    EXPECT_EQ(bi_decode16(control, 2, out), 0);
    EXPECT_EQ(out.size, 2u);  // untouched after failure

    tag_bi_stru16 hex;
    ASSERT_EQ(bi_encode16(out, hex), 1);
    EXPECT_TRUE(hex == U16("0AFF"));
    // Index 4 is one past the text, where the terminator must be.
    EXPECT_EQ(hex.data[4], 0);
}

TEST(BiJoinTest, CombinePathUsesOneSeparator) {
    // The four ways a slash can be present or absent at the joint.
    const std::pair<const char*, const char*> cases[] = {{"a/", "/b"}, {"a", "b"}, {"a/", "b"}, {"a", "/b"}};
    for (auto [a, b] : cases) {
        tag_bi_str out;
        EXPECT_EQ(bi_combine_path(tag_bi_str(a), tag_bi_str(b), out), 3u);
        EXPECT_EQ(Str(out), "a/b") << a << " + " << b;
        tag_bi_stru16 wide;
        bi_combine_path(U16(a), U16(b), wide);
        EXPECT_TRUE(wide == U16("a/b"));
    }
    // An empty first part still gets the separator.
    tag_bi_str out;
    bi_combine_path(tag_bi_str(), tag_bi_str("b"), out);
    EXPECT_EQ(Str(out), "/b");
    EXPECT_EQ(bi_combine_str(tag_bi_str("ab"), tag_bi_str("cd"), out), 4u);
    EXPECT_EQ(Str(out), "abcd");
    tag_bi_str path("a\\b\\c");
    bi_revise_backslash(path);
    EXPECT_EQ(Str(path), "a/b/c");
}

TEST(BiGuidNameTest, TranslatesBothWays) {
    tag_bi_str guid("{00000000-0000-0000-0000-000000000001}.amr");
    // 32 digits, 4 dashes, 2 braces and a 4-character suffix make 42; the hash name is 23 + 4 =
    // 27.
    ASSERT_EQ(guid.len, 42u);
    tag_bi_str hashName;
    ASSERT_EQ(bi_guidname2hashname(guid, hashName), 1);
    ASSERT_EQ(hashName.len, 27u);
    tag_bi_stru16 wide = U16(hashName.data);
    tag_bi_str back;
    ASSERT_EQ(bi_hashname2guidname(wide, back), 1);
    // The hash name reads the hex digits' bytes, byte 0 first.
    EXPECT_EQ(Str(back), "00000000000000000000000000000001.amr");

    // Ten characters match no accepted GUID-name length, so the text is copied as it is.
    tag_bi_str shortText("0123456789");
    ASSERT_EQ(bi_guidname2hashname(shortText, hashName), 1);
    EXPECT_EQ(Str(hashName), "0123456789");
}

TEST(BiPutGetTest, CopiesAndMoves) {
    tag_bi_str s("keep");
    EXPECT_EQ(bi_put_str(s, nullptr, 5), 0);
    EXPECT_EQ(Str(s), "keep");
    EXPECT_EQ(bi_put_str(s, "xy", 0), 0);
    EXPECT_EQ(Str(s), "keep");
    ASSERT_EQ(bi_put_str(s, "hello", 0xFFFFFFFFu), 1);
    EXPECT_EQ(Str(s), "hello");
    tag_bi_str moved;
    bi_detach_str(moved, s);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(Str(moved), "hello");

    const uint8_t bytes[] = {1, 2, 3};
    tag_bi_buf b;
    ASSERT_EQ(bi_put_buf(b, bytes, 3), 1);
    CBIBuffer cb;
    ASSERT_EQ(bi_get_buf(cb, b), 1);
    EXPECT_EQ(cb.Compare(bytes, 3), 0);
    tag_bi_buf empty;
    EXPECT_EQ(bi_get_buf(cb, empty), 0);
    // An empty source counts as success but does not clear b.
    EXPECT_EQ(bi_put_buf(b, empty), 1);
    EXPECT_EQ(b.size, 3u);

    tag_bi_str num;
    // The largest 64-bit value would come out as -1 if it were formatted as signed.
    ASSERT_EQ(bi_uint642str(18446744073709551615ull, num), 1);
    EXPECT_EQ(Str(num), "18446744073709551615");
    uint64_t v = 1;
    EXPECT_EQ(bi_str2uint64("42", &v), 1);
    EXPECT_EQ(v, 42u);
}

}  // namespace
}  // namespace korvane::av
