/*
 * Checks the packer by comparing its output with literal bytes, and the unpacker by feeding it
 * small literal inputs and watching the bytes left. Much of the weight lies on refusals: a failed
 * put must leave the output as it was, and a failed get must leave the position. The last test
 * covers the command sequence manager, which shares no state with the packer.
 */
#include "runtime/bin/bi_pack.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/base/strutf16.h"
#include "runtime/bin/bi_buffer.h"
#include "runtime/bin/bi_cs_seq_mgr.h"
#include "runtime/bin/bi_records.h"

namespace korvane::av {
namespace {

// Copies without taking the block, so a test can look at the output and go on packing. An empty
// packer gives an empty vector, because len stays 0.
std::vector<uint8_t> Out(CBIPack& p) {
    std::vector<uint8_t> v(p.GetBufferOutLen());
    uint32_t len = 0;
    if (!v.empty()) p.CopyBufferOut(v.data(), len);
    v.resize(len);
    return v;
}

CBIBuffer Buf(std::vector<uint8_t> bytes) {
    CBIBuffer b;
    b.CopyFrom(bytes.data(), uint32_t(bytes.size()));
    return b;
}

using Bytes = std::vector<uint8_t>;

TEST(CBIPackTest, IntegersByOrderFlag) {
    CBIPack p;
    ASSERT_EQ(p.Adduint16(0x1234, 1), 1);
    ASSERT_EQ(p.Adduint16(0x1234, 0), 1);
    ASSERT_EQ(p.Adduint32(0x01020304, 1), 1);
    ASSERT_EQ(p.Adduint64(0x0102030405060708ull, 1), 1);
    // The second pair, 34 12, is host order and so expects a little-endian host.
    EXPECT_EQ(Out(p), (Bytes{0x12, 0x34, 0x34, 0x12, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(p.Setuint16(0xABCD, 2, 1), 1);
    // 16 bytes are packed, so a two-byte overwrite may start at 14 at the latest; 15 is refused.
    EXPECT_EQ(p.Setuint16(1, 15, 1), 0);
    EXPECT_EQ(Out(p)[2], 0xAB);
}

TEST(CBIPackTest, StringsAndLengthPrefixedBlocks) {
    // The lambdas capture nothing, so they convert to the plain function pointer in put, and each
    // row runs on a new packer.
    struct Case {
        const char* name;
        int (*put)(CBIPack&);
        Bytes want;
    };
    const Case cases[] = {
        {"StrLenWord", [](CBIPack& p) { return p.AddStrLenWord("ab", 1); }, {0, 2, 0x61, 0x62}},
        {"StrLenByte", [](CBIPack& p) { return p.AddStrLenByte("ab"); }, {2, 0x61, 0x62}},
        {"StrLenDWord", [](CBIPack& p) { return p.AddStrLenDWord("ab", 1); }, {0, 0, 0, 2, 0x61, 0x62}},
        {"StrEndChar", [](CBIPack& p) { return p.AddStrEndChar("ab", 0); }, {0x61, 0x62, 0}},
        {"BufLenDWord",
         [](CBIPack& p) {
             return p.AddBufLenDWord(Buf({0xAA, 0xBB, 0xCC}), 1);
         },
         {0, 0, 0, 3, 0xAA, 0xBB, 0xCC}},
        {"BufLenByte", [](CBIPack& p) { return p.AddBufLenByte(Buf({0xAA})); }, {1, 0xAA}},
        {"TLV16Type2",
         [](CBIPack& p) {
             return p.AddTLV(uint16_t(0x0102), Buf({0xAA, 0xBB}), 2);
         },
         {1, 2, 0, 2, 0xAA, 0xBB}},
        {"TLV16Type1",
         [](CBIPack& p) {
             return p.AddTLV(uint16_t(0x0102), Buf({0xAA, 0xBB}), 1);
         },
         {1, 2, 2, 0xAA, 0xBB}},
        {"TLV16Type0",
         [](CBIPack& p) {
             return p.AddTLV(uint16_t(0x0102), Buf({0xAA, 0xBB}), 0);
         },
         {1, 2}},
    };
    for (const Case& c : cases) {
        CBIPack p;
        EXPECT_EQ(c.put(p), 1) << c.name;
        EXPECT_EQ(Out(p), c.want) << c.name;
    }
}

// 300 does not fit a one-byte prefix (255), nor 70000 a 16-bit one (65535). In the TLV case the
// tag is written before the length is refused, so the lone 9 also proves that the tag was taken
// back.
TEST(CBIPackTest, LengthBeyondPrefixRangeIsRefusedAndOutputKept) {
    CBIPack p;
    p.Adduint8(9);
    std::vector<uint8_t> big(300, 1);
    EXPECT_EQ(p.AddBufLenByte(Buf(big)), 0);
    std::vector<uint8_t> huge(70000, 1);
    EXPECT_EQ(p.AddBufLenWord(Buf(huge), 1), 0);
    EXPECT_EQ(p.AddTLV(uint8_t(1), Buf(big), 1), 0);
    EXPECT_EQ(Out(p), (Bytes{9}));
}

// Handing over the block resets the capacity to 0. The 1000 bytes then grow it by two steps of 512
// to 1024, and the next 100 take the doubling path to 2048.
TEST(CBIPackTest, GrowthFollowsStepAndDoubling) {
    CBIPack p;
    p.Adduint8(1);
    CBIBuffer out;
    ASSERT_EQ(p.GetBufferOut(out), 1);
    EXPECT_EQ(out.GetSize(), 1u);
    EXPECT_EQ(p.GetBufferOutLen(), 0u);
    std::vector<uint8_t> block(1000, 3);
    p.AddBuf(block.data(), 1000);
    p.AddBuf(block.data(), 100);
    EXPECT_EQ(p.GetBufferOutLen(), 1100u);
    EXPECT_EQ(p.AddBuf(nullptr, 1), 0);
    EXPECT_EQ(p.AddBuf(nullptr, 0), 1);
}

TEST(CBIPackTest, TlvRoundTripAndFailedGetsMoveNothing) {
    CBIPack w;
    // Packs 01 02 00 02 AA BB: tag, 16-bit length, payload.
    w.AddTLV(uint16_t(0x0102), Buf({0xAA, 0xBB}), 2);
    CBIBuffer packed;
    ASSERT_EQ(w.GetBufferOut(packed), 1);

    CBIPack r;
    ASSERT_EQ(r.SetBufferIn(packed, 1), 1);
    uint16_t tag = 0;
    CBIBuffer value;
    ASSERT_EQ(r.GetTLV(tag, value, 2, 1), 1);
    EXPECT_EQ(tag, 0x0102);
    EXPECT_EQ(value.Compare(Buf({0xAA, 0xBB}).GetNativeBuf(), 2), 0);
    EXPECT_EQ(r.GetBufferByteLeft(), 0u);

    const uint8_t in[] = {0x00, 0x05, 0x61, 0x62};
    CBIPack g;
    g.SetBufferIn(in, 4, 1);
    uint32_t v32 = 0;
    // Advance 0 leaves the position alone, so the second read sees the same four bytes.
    EXPECT_EQ(g.Getuint32(&v32, 1, 0), 1);
    EXPECT_EQ(g.Getuint32(&v32, 1, 0), 1);
    EXPECT_EQ(v32, 0x00056162u);
    uint64_t v64 = 0;
    EXPECT_EQ(g.Getuint64(&v64, 1, 1), 0);
    EXPECT_EQ(g.GetBufferByteLeft(), 4u);
    // Length word 5 with only 2 bytes behind it: every composite reader fails and moves nothing.
    tag_bi_str s;
    EXPECT_EQ(g.GetStrWordLenHead(s, 1), 0);
    EXPECT_EQ(g.GetBufferByteLeft(), 4u);
    tag_bi_buf b;
    EXPECT_EQ(g.GetBufWordLenHead(b, 1), 0);
    EXPECT_EQ(g.GetBufferByteLeft(), 4u);
    CBIBuffer vb;
    // Filled beforehand so that a resize to the declared length 5 would show in the size.
    vb.CopyFrom(in, 4);
    EXPECT_EQ(g.GetVBuf(vb, 2, 1), 0);
    EXPECT_EQ(g.GetBufferByteLeft(), 4u);
    EXPECT_EQ(vb.GetSize(), 4u);  // not resized to the length read from the input
    EXPECT_EQ(g.JumpBuf(5), 0);
    EXPECT_EQ(g.JumpBuf(-1), 0);
    EXPECT_EQ(g.JumpWord(), 1);
    EXPECT_EQ(g.GetBufferByteLeft(), 2u);
}

// The prefix declares 4294967280 bytes with one byte behind it. The buffer form refuses it on the
// remaining input before resizing, the pointer form because it exceeds an int; both go back to the
// start, so all 5 bytes are left.
TEST(CBIPackTest, VBufRefusesHugeDeclaredLength) {
    const uint8_t in[] = {0xFF, 0xFF, 0xFF, 0xF0, 1};
    CBIPack g;
    g.SetBufferIn(in, sizeof in, 1);
    CBIBuffer out;
    EXPECT_EQ(g.GetVBuf(out, 3, 1), 0);
    EXPECT_TRUE(out.IsEmpty());
    uint8_t* p = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(g.GetVBuf(&p, len, 3, 1), 0);
    EXPECT_EQ(g.GetBufferByteLeft(), 5u);
}

TEST(CBIPackTest, ModesAndAttachment) {
    CBIPack p;
    // This put fixes the pack mode, so setting an input and reading are both refused until Reset.
    p.Adduint8(1);
    const uint8_t in[10] = {1, 2, 3, 4};
    EXPECT_EQ(p.SetBufferIn(in, 10, 1), 0);
    uint8_t v = 0;
    EXPECT_EQ(p.Getuint8(&v), 0);
    p.Reset();
    EXPECT_EQ(p.GetRunMode(), CBIPack::RUN_IDLE);

    ASSERT_EQ(p.SetBufferIn(in, 10, 0), 1);
    EXPECT_EQ(p.Adduint8(1), 0);
    uint8_t* ptr = nullptr;
    // The input was copied (attach 0), so the pointer form is refused while the copying form below
    // works.
    EXPECT_EQ(p.GetBuf(&ptr, 4, 1), 0);
    uint8_t copy[4];
    EXPECT_EQ(p.GetBuf(copy, 4, 1), 1);
    EXPECT_EQ(copy[3], 4);
    uint8_t whole[10];
    uint32_t len = 0;
    // Four bytes have been read by now, yet the whole input of 10 is copied.
    EXPECT_EQ(p.CopyDecodeBufferOut(whole, len), 1);
    EXPECT_EQ(len, 10u);
}

TEST(CBIPackTest, TextReadersAndEndChar) {
    const uint8_t in[] = {0, 0, 0x41, 0x42, 0, 2, 0xC3, 0xA9};
    CBIPack p;
    p.SetBufferIn(in, sizeof in, 1);
    tag_bi_str s;
    ASSERT_EQ(p.GetStrWordLenHead(s, 1), 1);
    EXPECT_EQ(s.c_str(), nullptr);
    // After the empty length word 6 bytes are left and none is 0x0A, so the count left comes back;
    // 0x42 lies one byte ahead.
    EXPECT_EQ(p.CheckBufEndChar(0x0A), 6);
    EXPECT_EQ(p.CheckBufEndChar(0x42), 1);
    char two[2];
    ASSERT_EQ(p.GetString(two, 2, 1, 1), 1);
    tag_bi_stru16 u;
    ASSERT_EQ(p.GetStrWordLenHead(u, 1), 1);
    ASSERT_EQ(u.count, 1u);
    // C3 A9 is the two-byte UTF-8 form of U+00E9: (3 << 6) + 0x29 = 0xE9.
    EXPECT_EQ(u.data[0], 0xE9);
    EXPECT_EQ(p.CheckBufEndChar(0), -1);

    const uint8_t utf8[] = {0xC3, 0xA9, 0x41};
    CBIPack q;
    q.SetBufferIn(utf8, 3, 1);
    xp::strutf16 text;
    ASSERT_EQ(q.GetString(text, 3, 1, 1), 1);
    ASSERT_EQ(text.length(), 2u);
    EXPECT_EQ(text.data()[0], 0xE9);
}

TEST(CBICSSeqMgrTest, HistoryAndSequence) {
    CBICSSeqMgr m;
    EXPECT_TRUE(m.IsCmdSeqRecved(0, 0));
    // The start is only known to lie in 1 to 32768, so the test checks the range and then the
    // step; first + 1 cannot wrap in 16 bits.
    uint16_t first = m.GetNextSendSeq(1);
    EXPECT_GE(first, 1);
    EXPECT_LE(first, 32768);
    EXPECT_EQ(m.GetNextSendSeq(1), uint16_t(first + 1));
    // The query also records the key: each pair is new the first time, and asking for 100 again
    // returns true.
    for (uint16_t i = 1; i <= 100; ++i) EXPECT_FALSE(m.IsCmdSeqRecved(7, i));
    EXPECT_TRUE(m.IsCmdSeqRecved(7, 100));
    EXPECT_FALSE(m.IsCmdSeqRecved(7, 101));  // the 101st distinct key overwrites the first
    EXPECT_FALSE(m.IsCmdSeqRecved(7, 1));
}

}  // namespace
}  // namespace korvane::av
