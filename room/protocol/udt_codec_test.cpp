/*
 * Checks transport frames at the byte level in both directions. The fixture tests encode through a
 * packet coder bound to a small room, compare fields at fixed offsets and then decode the same
 * bytes again. The decode tests build their frames by hand with Put, independent of the encoder,
 * so that short or unusual bodies can be fed to the codecs. Loss-request bodies and TLV lists are
 * held against sizes and offsets worked out by hand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "room/protocol/packet_coder.h"
#include "room/protocol/tlv_codec.h"
#include "room/protocol/udt_data_codecs.h"
#include "room/session/avg_env_param.h"
#include "room/session/room_info.h"

namespace korvane::av {
namespace {

// The eight bytes all differ, so a swapped or truncated id shows up; a version-1 head must carry
// 0xE5F60708.
constexpr uint64_t kSelf = 0xA1B2C3D4E5F60708ull;
using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const CBIBuffer& b) {
    return Bytes(b.GetNativeBuf(), b.GetNativeBuf() + b.GetSize());
}
// Reads width bytes as one big-endian number, so 00 84 gives 132. at() throws past the end, which
// keeps a frame that is too short from being read out of bounds.
uint64_t Read(const Bytes& b, size_t at, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | b.at(at + i);
    return v;
}
// Appends the low width bytes of v, highest first: 500 in 4 bytes becomes 00 00 01 F4.
void Put(Bytes& out, uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

class UDTHeadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // kSelf is the id the tests expect in the frames; 500 and 600 below must turn up at
        // offsets 17 and 21.
        AVGAPI_SetSDKEnv(1, kSelf, 2, 3);
        m_room = new tagRoomInfo;
        m_room->SetRoomID(500);
        m_room->SetLocation(600);
        ASSERT_TRUE(IPacketCoder::CreateInstance(m_room, &m_coder));
    }
    void TearDown() override {
        m_coder->Release();
        m_room->Release();
    }
    tagRoomInfo* m_room = nullptr;
    IPacketCoder* m_coder = nullptr;
};

// The fixed fields before the data take 31 bytes, so the data starts at offset 31 and the end byte
// makes 31 + 100 + 1 = 132.
TEST_F(UDTHeadTest, Version1MediaIs32PlusNWithStreamSequenceEqualToSequence) {
    Bytes data(100, 0x5A);
    CBIBuffer out;
    ASSERT_TRUE(m_coder->EncodeUDTPacket(UDT_MEDIA_OUT, 0xCAFEBABE, data.data(), 100, out));
    Bytes f = ToBytes(out);
    ASSERT_EQ(f.size(), 132u);
    EXPECT_EQ(Read(f, 1, 2), 132u);
    EXPECT_EQ(Read(f, 9, 4), Read(f, 3, 4));
    EXPECT_EQ(Read(f, 7, 2), 0xA1u);
    EXPECT_EQ(Read(f, 13, 4), kSelf & 0xFFFFFFFF);
    EXPECT_EQ(Read(f, 17, 4), 500u);
    EXPECT_EQ(Read(f, 21, 4), 600u);
    // The tick fills offsets 27 to 30, so its low half at 29 must equal the stamp at 25.
    EXPECT_EQ(Read(f, 25, 2), Read(f, 29, 2)) << "short stamp and tick come from one clock";
    EXPECT_EQ(f[31], 0x5A);
    EXPECT_EQ(f.back(), 0x03);

    // This codec has no body to parse, so it can read back the head of an outgoing frame as well.
    UDTDataInCodec codec;
    UDTCodecBaseDecode* head = nullptr;
    ASSERT_TRUE(codec.DecodeBuffer(f.data(), static_cast<uint32_t>(f.size()), &head, nullptr));
    EXPECT_EQ(head->dwStreamSeq, 0xCAFEBABEu);
    EXPECT_EQ(head->data.size, 100u);
    head->Release();
}

// The extension starts at offset 42 and the data at 42 + 12 = 54; the different fill bytes 2 and 1
// make the border between them visible.
TEST_F(UDTHeadTest, Version2MediaWithExtensionIs43PlusEPlusN) {
    Bytes data(100, 1), ext(12, 2);
    CBIBuffer out;
    ASSERT_TRUE(m_coder->EncodeUDTPacket_V2(UDT_V2_MEDIA_OUT, 7, data.data(), 100, ext.data(), 12, out,
                                            0xFFFF, 3, 99));
    Bytes f = ToBytes(out);
    ASSERT_EQ(f.size(), 155u);
    EXPECT_EQ(Read(f, 1, 2), 155u);
    EXPECT_EQ(Read(f, 9, 8), kSelf);
    EXPECT_EQ(f[35], 3);
    EXPECT_EQ(Read(f, 36, 4), 99u);
    EXPECT_EQ(Read(f, 40, 2), 12u);
    EXPECT_EQ(f[42], 2);
    EXPECT_EQ(f[54], 1);

    UDTDataInCodec_V2 codec;
    UDTCodecBaseDecode_V2* head = nullptr;
    ASSERT_TRUE(codec.DecodeBuffer(f.data(), static_cast<uint32_t>(f.size()), &head, nullptr));
    EXPECT_EQ(head->ext.size, 12u);
    EXPECT_EQ(head->data.size, 100u);
    EXPECT_EQ(head->dwStreamSeq, 99u);
    EXPECT_EQ(head->cSubType, 3);
    head->Release();
}

// Stops after the extension length, at 42 bytes; the caller appends the extension, data and end
// byte it wants to test.
Bytes V2Head(uint16_t type, uint16_t extLen) {
    Bytes f;
    Put(f, 2, 1);
    Put(f, 0, 2);
    Put(f, 1, 4);
    Put(f, type, 2);
    Put(f, kSelf, 8);
    Put(f, 500, 4);
    Put(f, 600, 4);
    Put(f, 0, 2);
    Put(f, 0, 8);
    Put(f, 0, 1);
    Put(f, 0, 4);
    Put(f, extLen, 2);
    return f;
}

TEST(UDTDecodeTest, Version2WithNoExtensionAndOnlyTheEndByte) {
    Bytes f = V2Head(UDT_V2_MEDIA_IN, 0);
    f.push_back(0x03);
    UDTDataInCodec_V2 codec;
    UDTCodecBaseDecode_V2* head = nullptr;
    ASSERT_TRUE(codec.DecodeBuffer(f.data(), static_cast<uint32_t>(f.size()), &head, nullptr));
    EXPECT_EQ(head->ext.size, 0u);
    EXPECT_EQ(head->data.size, 0u);
    head->Release();
    // Announces 5 extension bytes while a single byte follows, so reading the extension has to
    // fail the decode.
    Bytes cut = V2Head(UDT_V2_MEDIA_IN, 5);
    cut.push_back(0);
    EXPECT_FALSE(codec.DecodeBuffer(cut.data(), static_cast<uint32_t>(cut.size()), &head, nullptr))
        << "extension short";
    if (head) head->Release();
}

// Builds a complete version-1 frame: 31 head bytes, the body and the end byte, which is why the
// length field is 32 plus the body size.
Bytes V1Frame(uint16_t type, const Bytes& body) {
    Bytes f;
    Put(f, 2, 1);
    Put(f, 32 + body.size(), 2);
    Put(f, 1, 4);
    Put(f, type, 2);
    Put(f, 1, 4);
    Put(f, 1, 4);
    Put(f, 500, 4);
    Put(f, 600, 4);
    Put(f, 0, 2);
    Put(f, 0, 4);
    f.insert(f.end(), body.begin(), body.end());
    Put(f, 3, 1);
    return f;
}

// The count says 3 but two sequences follow, so parsing stops at the third read with the first two
// already stored.
TEST(UDTDecodeTest, DataOutAckShortOfItsCountFailsButKeepsWhatWasRead) {
    Bytes body;
    Put(body, 1, 2);
    Put(body, 3, 2);
    Put(body, 0x10, 4);
    Put(body, 0x20, 4);
    Bytes f = V1Frame(UDT_DATA_OUT_ACK, body);
    UDTDataOutCodec codec;
    UDTCodecBaseDecode* head = nullptr;
    EXPECT_FALSE(codec.DecodeBuffer(f.data(), static_cast<uint32_t>(f.size()), &head, nullptr));
    // The head is decoded before the body is parsed, so a failed call can still hand out a head
    // that must be released.
    if (head) head->Release();
    EXPECT_EQ(codec.m_wResendFlag, 1);
    EXPECT_EQ(codec.m_wCount, 3);
    ASSERT_EQ(codec.m_bufSeqs.GetSize(), 8u);
    uint32_t seqs[2];
    // The stored sequences are in host order, so they are copied straight into integers instead of
    // going through Read.
    std::memcpy(seqs, codec.m_bufSeqs.GetNativeBuf(), 8);
    EXPECT_EQ(seqs[0], 0x10u);
    EXPECT_EQ(seqs[1], 0x20u);
}

TEST(UDTDecodeTest, ControlBodiesOfBothVersions) {
    Bytes answer;
    Put(answer, 1, 2);
    Put(answer, 7, 4);
    Put(answer, 8, 4);
    Put(answer, 1, 1);
    UDTDataInRequestC2SCodec c1;
    Bytes f1 = V1Frame(UDT_LOSS_ANSWER, answer);
    // No head is asked for here, because the parsed body is read from the codec itself.
    EXPECT_TRUE(c1.DecodeBuffer(f1.data(), static_cast<uint32_t>(f1.size()),
                                static_cast<UDTCodecBaseDecode**>(nullptr), nullptr));
    // One item takes 9 bytes in the frame, but its state byte isn't stored, which leaves 8.
    EXPECT_EQ(c1.m_bufItems.GetSize(), 8u);

    Bytes empty;
    Put(empty, 5, 4);
    Put(empty, 6, 4);
    Bytes f2 = V2Head(UDT_V2_DATA_OUT_EMPTY2, 0);
    f2.insert(f2.end(), empty.begin(), empty.end());
    f2.push_back(3);
    UDTDataOutEmptyCodec_V2 c2;
    EXPECT_TRUE(c2.DecodeBuffer(f2.data(), static_cast<uint32_t>(f2.size()),
                                static_cast<UDTCodecBaseDecode_V2**>(nullptr), nullptr));
    EXPECT_EQ(c2.m_dwValue1, 5u);
    EXPECT_EQ(c2.m_dwValue2, 6u);
}

// Version 1 gives 2 + 2 * 8 + 4 = 22 bytes and version 2 gives 2 + 2 * 13 + 4 = 32: count, items
// and trailer.
TEST(UDTLossRequestTest, BodySizesOfTwoItems) {
    UDTLossItem items[2] = {{0x1122334455667788ull, 1, 10}, {2, 0, 11}};
    CBIBuffer v1, v2;
    ASSERT_TRUE(EncodeUDTLossRequest(false, items, v1));
    ASSERT_TRUE(EncodeUDTLossRequest(true, items, v2));
    Bytes b1 = ToBytes(v1), b2 = ToBytes(v2);
    ASSERT_EQ(b1.size(), 22u);
    ASSERT_EQ(b2.size(), 32u);
    EXPECT_EQ(Read(b1, 0, 2), 2u);
    // Version 1 keeps just the low 32 bits of the member id.
    EXPECT_EQ(Read(b1, 2, 4), 0x55667788u);
    EXPECT_EQ(Read(b1, 6, 4), 10u);
    EXPECT_EQ(Read(b1, 18, 4), 0u);
    EXPECT_EQ(Read(b2, 2, 8), 0x1122334455667788ull);
    EXPECT_EQ(b2[10], 1);
    EXPECT_EQ(Read(b2, 11, 4), 10u);
}

TEST(TLVCodecTest, RoundTripAndOverrunningEntryEndsTheList) {
    CTLVCodec writer;
    CBIPack value;
    value.Adduint32(7, 1);
    value.Adduint32(9, 1);
    ASSERT_TRUE(writer.AddTLV(UDT_EX_TLV_ROOM_CONTEXT, value));
    CBIBuffer list;
    ASSERT_TRUE(writer.GetBufferOut(list));
    Bytes b = ToBytes(list);
    // Two bytes of type, two of length and two 4-byte values make 12; the length field counts the
    // value alone, hence 8.
    ASSERT_EQ(b.size(), 12u);
    EXPECT_EQ(Read(b, 0, 2), 1u);
    EXPECT_EQ(Read(b, 2, 2), 8u);

    CTLVCodec reader;
    ASSERT_TRUE(reader.SetBufferIn(b.data(), static_cast<uint32_t>(b.size())));
    uint16_t type = 0;
    CBIPack got;
    ASSERT_TRUE(reader.GetTLV(type, got));
    uint32_t a = 0, c = 0;
    EXPECT_TRUE(got.Getuint32(&a, 1) && got.Getuint32(&c, 1));
    EXPECT_EQ(type, 1);
    EXPECT_EQ(a + c, 16u);
    EXPECT_TRUE(reader.IsEnd());

    CTLVCodec empty;
    empty.SetBufferIn(nullptr, 0);
    EXPECT_TRUE(empty.IsEnd());
    EXPECT_FALSE(empty.GetTLV(type, got));

    // The entry claims 9 value bytes but 3 remain. The reader must refuse it and report the end,
    // so that a loop over the list stops.
    Bytes bad = {0, 2, 0, 9, 1, 2, 3};
    CTLVCodec overrun;
    overrun.SetBufferIn(bad.data(), static_cast<uint32_t>(bad.size()));
    EXPECT_FALSE(overrun.GetTLV(type, got));
    EXPECT_TRUE(overrun.IsEnd());
}

}  // namespace
}  // namespace korvane::av
