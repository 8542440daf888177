/*
 * Checks the room packet coder byte by byte, decoding frames that are put together here by hand
 * rather than by the coder's own encoders. The helpers write binary and protobuf frames as
 * big-endian byte strings, and the fixture binds a coder to a room with known ids. Encoding tests
 * read the produced bytes back at fixed offsets; decoding tests feed in a frame and look at the
 * returned record. The coder consults the room at the time of a call, so tests change the room's
 * id or signature after the coder exists and see the effect in the next operation. Records handed
 * out through a pointer argument are released by the test.
 */
#include "room/protocol/packet_coder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "room/protocol/cs_generic_cmd_codec.h"
#include "room/protocol/pb_cmd_codec.h"
#include "room/protocol/proto/group_video_access.pb.h"
#include "room/session/avg_env_param.h"
#include "room/session/room_info.h"
#include "runtime/sdk/log_capture_test_util.h"

namespace korvane::av {
namespace {

namespace pb = im::groupvideo::access;

// Neighbouring bytes differ in all three ids, so a swapped or shifted byte in an encoded frame
// changes the value read back.
constexpr uint64_t kSelf = 0x0102030405060708ull;
constexpr uint32_t kRoom = 0x11223344;
constexpr uint32_t kRoom2 = 0x55667788;

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const CBIBuffer& b) {
    return Bytes(b.GetNativeBuf(), b.GetNativeBuf() + b.GetSize());
}

// Appends the low width bytes of v, highest byte first; higher bits are dropped without notice.
// Put(f, 27, 2) appends 00 1B.
void Put(Bytes& out, uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reverses Put at offset at. The bounds-checked access makes a frame that is too short throw
// instead of being read past its end.
uint64_t Read(const Bytes& b, size_t at, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | b.at(at + i);
    return v;
}

// A binary response: result, text, body, end byte.
Bytes Response(uint64_t uin, uint32_t result, const std::string& text, const Bytes& body = {}) {
    Bytes f;
    Put(f, 0x02, 1);
    // The 24 fixed bytes are 1 start, 2 length, 4 sequence, 2 command, 8 user id, 4 result, 2 text
    // length and 1 end byte, so the text "bad" without a body gives 27.
    Put(f, 24 + text.size() + body.size(), 2);
    Put(f, 77, 4);
    // 0x0C is the reply command expected for Send(0x0B), which sets wReplyCmd to the command plus
    // one.
    Put(f, 0x0C, 2);
    Put(f, uin, 8);
    Put(f, result, 4);
    Put(f, text.size(), 2);
    f.insert(f.end(), text.begin(), text.end());
    f.insert(f.end(), body.begin(), body.end());
    Put(f, 0x03, 1);
    return f;
}

// A push or a down stream packet (the stream packet has a second room id and a timestamp more).
Bytes PushFrame(uint16_t cmd, uint64_t uin, uint32_t room, const Bytes& body, bool stream = false) {
    Bytes f;
    Put(f, 0x02, 1);
    // The length field stays 0. The decoders accept these frames all the same, so the body size
    // they report comes from the len argument.
    Put(f, 0, 2);
    Put(f, 9, 4);
    Put(f, cmd, 2);
    Put(f, uin, 8);
    Put(f, room, 4);
    if (stream) {
        Put(f, kRoom2, 4);
        Put(f, 1234, 4);
    }
    f.insert(f.end(), body.begin(), body.end());
    Put(f, 0x03, 1);
    return f;
}

// Both lengths stand before the head, so the head starts at offset 9 and the frame is 10 bytes
// longer than head and body together.
Bytes PBFrame(const std::string& head, const Bytes& body) {
    Bytes f;
    Put(f, 0x28, 1);
    Put(f, head.size(), 4);
    Put(f, body.size(), 4);
    f.insert(f.end(), head.begin(), head.end());
    f.insert(f.end(), body.begin(), body.end());
    Put(f, 0x29, 1);
    return f;
}

// A head of command cmd; room kNoRoom leaves the room id out.
constexpr uint32_t kNoRoom = 0xFFFFFFFF;
// The default command 0x10A is the reply command of Send(0x109). With withResult the head carries
// a result of 0, which counts as present, unlike a field that was never set.
std::string Head(uint64_t uin, uint32_t room, uint32_t version = 1, bool withResult = true,
                 uint32_t cmd = 0x10A) {
    pb::GroupVideoHead head;
    head.set_uint32_version(version);
    auto* access = head.mutable_msg_access_head();
    access->set_uint32_seq(5);
    access->set_uint32_sub_cmd(cmd);
    access->set_uint64_uin(uin);
    if (room != kNoRoom) access->set_uint32_room_id(room);
    if (withResult) access->set_int32_result(0);
    return head.SerializeAsString();
}

class PacketCoderTest : public ::testing::Test {
protected:
    // The environment supplies the own user id, client type 14 and client version 0x01020304 that
    // encoded frames are compared with. The fixture keeps its own reference to the room besides
    // the one the coder takes, so tests may go on using m_room.
    void SetUp() override {
        AVGAPI_SetSDKEnv(1400, kSelf, 14, 0x01020304);
        m_room = new tagRoomInfo;
        m_room->SetRoomID(kRoom);
        m_room->SetLocation(kRoom2);
        ASSERT_TRUE(IPacketCoder::CreateInstance(m_room, &m_coder));
    }
    void TearDown() override {
        m_coder->Release();
        m_room->Release();
    }
    // The scoped pointer keeps the record alive until the end of the full expression, so
    // Send(...).get() is valid for the coder call it is passed to. A test that needs the record
    // longer has to keep the pointer in a variable.
    CScopePtr<tagCsCmdDataSend> Send(uint16_t cmd, const Bytes& body = {}) {
        auto send = MakeRecord<tagCsCmdDataSend>();
        send->wSendCmd = cmd;
        send->wReplyCmd = cmd + 1;
        send->body.assign(body.data(), static_cast<int>(body.size()));
        return send;
    }

    tagRoomInfo* m_room = nullptr;
    IPacketCoder* m_coder = nullptr;
    Cs0xXX_0xXX::CCmdCodec m_codec;
};

// The fields add up to 1 + 2 + 4 + 2 + 8 + 4 + 4 + 1 + 1 = 27. The zero before the end byte is the
// authentication length, which is written even when there is no signature.
TEST_F(PacketCoderTest, BinaryRequestWithoutAuthAndBodyIsExactly27Bytes) {
    CBIBuffer out;
    ASSERT_TRUE(m_coder->EncodeCsCmdPacket(0xBEEF, Send(0x0B).get(), &m_codec, out));
    Bytes expected;
    Put(expected, 0x02, 1);
    Put(expected, 27, 2);
    Put(expected, 0xBEEF, 4);
    Put(expected, 0x0B, 2);
    Put(expected, kSelf, 8);
    Put(expected, kRoom, 4);
    Put(expected, kRoom2, 4);
    Put(expected, 0x00, 1);
    Put(expected, 0x03, 1);
    EXPECT_EQ(ToBytes(out), expected);
}

TEST_F(PacketCoderTest, BinaryRequestCarriesAuthAndBody) {
    const uint8_t sig[] = {0xA1, 0xA2, 0xA3};
    m_room->SetSig(sig, 3);
    CBIBuffer out;
    ASSERT_TRUE(m_coder->EncodeCsCmdPacket(1, Send(0x11, {9, 8}).get(), &m_codec, out));
    Bytes f = ToBytes(out);
    // 27 fixed bytes, 3 of signature and 2 of body make 32: the signature length is at offset 25,
    // the signature at 26 to 28, the body at 29 and 30, the end byte at 31.
    ASSERT_EQ(f.size(), 32u);
    EXPECT_EQ(Read(f, 1, 2), 32u);
    EXPECT_EQ(f[25], 3);
    EXPECT_EQ(Bytes(f.begin() + 26, f.begin() + 31), (Bytes{0xA1, 0xA2, 0xA3, 9, 8}));
    EXPECT_EQ(f.back(), 0x03);
}

// Both sides of each limit are tried, because a length cut to its field would describe a different
// frame: 256 becomes 0 in one byte, and so does 65536 in two.
TEST_F(PacketCoderTest, FramesThatWouldWrapTheirLengthFieldsAreRefused) {
    CBIBuffer out;
    Bytes auth(256, 0x55);
    m_room->SetSig(auth.data(), 256);
    EXPECT_FALSE(m_coder->EncodeCsCmdPacket(1, Send(0x11).get(), &m_codec, out)) << "auth length is one byte";
    m_room->SetSig(auth.data(), 255);
    EXPECT_TRUE(m_coder->EncodeCsCmdPacket(1, Send(0x11).get(), &m_codec, out));
    m_room->SetSig(nullptr, 0);
    // With the signature cleared, 65508 body bytes and the 27 fixed ones make 65535, the largest
    // value the two-byte length can hold. One byte more must fail.
    EXPECT_TRUE(m_coder->EncodeCsCmdPacket(1, Send(0x11, Bytes(65535 - 27)).get(), &m_codec, out));
    EXPECT_FALSE(m_coder->EncodeCsCmdPacket(1, Send(0x11, Bytes(65536 - 27)).get(), &m_codec, out));
    // A stream packet has 30 fixed bytes, so this data would make exactly 65536 and is refused,
    // while one byte less fits.
    Bytes data(65536 - 30);
    EXPECT_FALSE(m_coder->EncodeStreamPacket(1, data.data(), static_cast<uint32_t>(data.size()), out));
    EXPECT_TRUE(m_coder->EncodeStreamPacket(1, data.data(), static_cast<uint32_t>(data.size() - 1), out));
}

// Offsets 25 to 28 hold the millisecond tick, which differs from run to run and is therefore not
// compared. The data follows at 29 and the end byte is at 79.
TEST_F(PacketCoderTest, StreamPacketUpIs30PlusNBytes) {
    Bytes data(50, 0x7E);
    CBIBuffer out;
    ASSERT_TRUE(m_coder->EncodeStreamPacket(42, data.data(), 50, out));
    Bytes f = ToBytes(out);
    ASSERT_EQ(f.size(), 80u);
    EXPECT_EQ(Read(f, 1, 2), 80u);
    EXPECT_EQ(Read(f, 3, 4), 42u);
    EXPECT_EQ(Read(f, 7, 2), 0x17u);
    EXPECT_EQ(Read(f, 9, 8), kSelf);
    EXPECT_EQ(Read(f, 17, 4), kRoom);
    EXPECT_EQ(Read(f, 21, 4), kRoom2);
    EXPECT_EQ(f[29], 0x7E);
    EXPECT_EQ(f.back(), 0x03);
}

// A response with a nonzero result still decodes successfully: the return value speaks for the
// frame, dwResult for the answer in it. The failing response has to come first, while the tick is
// still 0, because the good one sets it.
TEST_F(PacketCoderTest, ResponseCarriesResultAndTextWithoutStampingOnFailure) {
    Bytes f = Response(kSelf, 5, "bad");
    tagCsCmdDataReply* reply = nullptr;
    ASSERT_TRUE(m_coder->DecodeCsCmdPacket(f.data(), static_cast<uint32_t>(f.size()), &m_codec,
                                           Send(0x0B).get(), &reply));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->dwResult, 5u);
    EXPECT_STREQ(reply->strErrMsg.c_str(), "bad");
    EXPECT_EQ(reply->wReplyCmd, 0x0C);
    EXPECT_EQ(m_room->GetLastDecodeTick(), 0u);
    reply->Release();

    Bytes ok = Response(kSelf, 0, "", {1, 2, 3});
    ASSERT_TRUE(m_coder->DecodeCsCmdPacket(ok.data(), static_cast<uint32_t>(ok.size()), &m_codec,
                                           Send(0x0B).get(), &reply));
    EXPECT_EQ(reply->body.size, 3u);
    EXPECT_NE(m_room->GetLastDecodeTick(), 0u);
    reply->Release();
}

TEST_F(PacketCoderTest, ResponseForAnotherUserOrTruncatedFails) {
    Bytes f = Response(kSelf + 1, 0, "");
    tagCsCmdDataReply* reply = nullptr;
    EXPECT_FALSE(m_coder->DecodeCsCmdPacket(f.data(), static_cast<uint32_t>(f.size()), &m_codec,
                                            Send(0x0B).get(), &reply));
    EXPECT_EQ(reply, nullptr);
    Bytes good = Response(kSelf, 0, "abc");
    // The whole frame is 27 bytes. A length of 23 is one short of the fixed part, and 25 cuts into
    // the 3-byte text that starts at offset 23.
    for (uint32_t len : {0u, 10u, 23u, 25u}) {
        EXPECT_FALSE(m_coder->DecodeCsCmdPacket(good.data(), len, &m_codec, Send(0x0B).get(), &reply)) << len;
    }
}

// The user id in a push is its addressee, in a stream packet its sender. That is why kSelf + 9
// passes as a stream while kSelf + 1 fails as a push.
TEST_F(PacketCoderTest, PushesMustMatchUserAndRoomStreamsOnlyTheRoom) {
    struct Case {
        uint16_t cmd;
        uint64_t uin;
        uint32_t room;
        bool stream;
        bool ok;
    } cases[] = {
        {0x19, kSelf, kRoom, false, true},      {0x19, kSelf, kRoom + 1, false, false},
        {0x19, kSelf + 1, kRoom, false, false}, {0x18, kSelf + 9, kRoom, true, true},
        {0x18, kSelf, kRoom + 1, true, false},
    };
    for (const Case& c : cases) {
        Bytes f = PushFrame(c.cmd, c.uin, c.room, {4, 5, 6}, c.stream);
        if (c.stream) {
            tagStreamPacket* out = nullptr;
            EXPECT_EQ(m_coder->DecodeStreamPacket(f.data(), static_cast<uint32_t>(f.size()), &out), c.ok);
            // out starts as null in each case and is used only when a record came back, so a
            // refused frame needs no Release.
            if (out) {
                EXPECT_EQ(out->u64Uin, c.uin);
                EXPECT_EQ(out->data.size, 3u);
                out->Release();
            }
        } else {
            tagScPushPacketRecv* out = nullptr;
            EXPECT_EQ(m_coder->DecodeScPushPacket(f.data(), static_cast<uint32_t>(f.size()), &out), c.ok);
            if (out) {
                EXPECT_EQ(out->body.size, 3u);
                out->Release();
            }
        }
    }
}

// The acknowledgement repeats the push's sequence, 9 from PushFrame, but has its own command.
// Without a codec the body of ack is copied as it is, starting at offset 29, so "xy" gives 30 + 2
// = 32 bytes.
TEST_F(PacketCoderTest, AcknowledgementIs30BytesPlusBody) {
    Bytes f = PushFrame(0x19, kSelf, kRoom, {});
    tagScPushPacketRecv* push = nullptr;
    ASSERT_TRUE(m_coder->DecodeScPushPacket(f.data(), static_cast<uint32_t>(f.size()), &push));
    auto ack = MakeRecord<tagScPushDataReply>();
    ack->wAckCmd = 0x1A;
    ack->body.assign(reinterpret_cast<const uint8_t*>("xy"), 2);
    CBIBuffer out;
    ASSERT_TRUE(m_coder->EncodeScPushPacket(push, ack.get(), nullptr, out));
    Bytes a = ToBytes(out);
    ASSERT_EQ(a.size(), 32u);
    EXPECT_EQ(Read(a, 1, 2), 32u);
    EXPECT_EQ(Read(a, 3, 4), 9u);
    EXPECT_EQ(Read(a, 7, 2), 0x1Au);
    EXPECT_EQ(Read(a, 25, 4), 1u);
    EXPECT_EQ(a[29], 'x');
    push->Release();
}

TEST_F(PacketCoderTest, SubCmdNeedsMoreThan21Bytes) {
    // An empty push is 1 + 2 + 4 + 2 + 8 + 4 + 1 = 22 bytes, exactly the shortest length accepted.
    // At 21 the sequence and command are still complete, yet the call must fail.
    Bytes f = PushFrame(0x19, kSelf, kRoom, {});
    uint16_t cmd = 0;
    uint32_t seq = 0;
    EXPECT_FALSE(m_coder->DecodeCmdPacketSubCmd(f.data(), 21, cmd, seq));
    ASSERT_TRUE(m_coder->DecodeCmdPacketSubCmd(f.data(), 22, cmd, seq));
    EXPECT_EQ(cmd, 0x19);
    EXPECT_EQ(seq, 9u);
}

pb::GroupVideoHead HeadOf(const Bytes& frame) {
    uint32_t headLen = static_cast<uint32_t>(Read(frame, 1, 4));
    pb::GroupVideoHead head;
    // EXPECT is needed here because the ASSERT macros work only in functions returning void. A
    // failed parse is reported and the caller goes on with the head as it stands.
    EXPECT_TRUE(head.ParseFromArray(frame.data() + 9, static_cast<int>(headLen)));
    return head;
}

TEST_F(PacketCoderTest, ProtobufRequestCarriesExactlyAccessHeadFields1To8) {
    CBIBuffer out;
    ASSERT_TRUE(m_coder->EncodePBCsCmdPacket(33, Send(0x109, {1, 2, 3}).get(), &m_codec, out));
    Bytes f = ToBytes(out);
    uint32_t headLen = static_cast<uint32_t>(Read(f, 1, 4));
    EXPECT_EQ(Read(f, 5, 4), 3u);
    EXPECT_EQ(f.size(), AVGRoomLogic::PBCmdCodec::CalcPacketLength(headLen, 3));
    EXPECT_EQ(f.front(), 0x28);
    EXPECT_EQ(f.back(), 0x29);
    pb::GroupVideoHead head = HeadOf(f);
    EXPECT_EQ(head.uint32_version(), 1u);
    EXPECT_FALSE(head.has_msg_mixer_head());
    const pb::AccessHead& a = head.msg_access_head();
    EXPECT_EQ(a.uint32_seq(), 33u);
    EXPECT_EQ(a.uint32_sub_cmd(), 0x109u);
    EXPECT_EQ(a.uint64_uin(), kSelf);
    EXPECT_EQ(a.uint32_room_id(), kRoom);
    EXPECT_EQ(a.uint32_room_sub_id(), kRoom2);
    // The room has no signature in this test, yet the field is present and empty. The comparison
    // below must set the same empty field, or the two serialized strings would differ.
    EXPECT_TRUE(a.has_bytes_room_sig());
    EXPECT_EQ(a.uint32_client_type(), 14u);
    EXPECT_EQ(a.uint32_client_version(), 0x01020304u);
    // Re-serialising exactly fields 1 to 8 gives the same bytes: nothing else was written.
    pb::AccessHead only;
    only.set_uint32_seq(33);
    only.set_uint32_sub_cmd(0x109);
    only.set_uint64_uin(kSelf);
    only.set_uint32_room_id(kRoom);
    only.set_uint32_room_sub_id(kRoom2);
    only.set_bytes_room_sig("");
    only.set_uint32_client_type(14);
    only.set_uint32_client_version(0x01020304);
    EXPECT_EQ(a.SerializeAsString(), only.SerializeAsString());
}

TEST_F(PacketCoderTest, ProtobufHelloCarriesSimpleBodyExtByMask) {
    auto send = Send(0x115);
    send->pSimpleBodyExt = MakeRecord<tagSimpleBodyExt>().get();
    // dwRecved is given a value but its bit is left out, so it must not reach the frame: the mask
    // decides, not the value.
    send->pSimpleBodyExt->cMask = tagSimpleBodyExt::kHasRtt | tagSimpleBodyExt::kHasRecvExpect;
    send->pSimpleBodyExt->dwRtt = 80;
    send->pSimpleBodyExt->dwRecved = 7;
    send->pSimpleBodyExt->dwRecvExpect = 50;
    CBIBuffer out;
    ASSERT_TRUE(m_coder->EncodePBCsCmdPacket(1, send.get(), &m_codec, out));
    pb::GroupVideoHead head = HeadOf(ToBytes(out));
    const pb::SimpleBodyExt& ext = head.msg_access_head().msg_simple_body_ext();
    EXPECT_EQ(ext.uint32_rtt(), 80u);
    EXPECT_FALSE(ext.has_uint32_recved());
    EXPECT_EQ(ext.uint32_recv_expect(), 50u);
    EXPECT_FALSE(AVGRoomLogic::PBCmdCodec::CodeSimpleBodyExt(nullptr, nullptr));
}

TEST_F(PacketCoderTest, ProtobufAcknowledgementAlwaysCarriesResult) {
    // The push carries no result, so the one in the acknowledgement can come only from ack. It is
    // 0 and must still be written, since a reader can tell a present 0 from a missing field.
    Bytes frame = PBFrame(Head(kSelf, kRoom, 1, false), {});
    tagPBCmdPacket* push = nullptr;
    ASSERT_TRUE(m_coder->DecodePBCmdPacket(frame.data(), static_cast<uint32_t>(frame.size()), &push));
    EXPECT_FALSE(push->HasResult());
    auto ack = MakeRecord<tagScPushDataReply>();
    ack->wAckCmd = 0x11C;
    ack->dwResult = 0;
    CBIBuffer out;
    ASSERT_TRUE(m_coder->EncodePBScPushPacket(push, ack.get(), nullptr, out));
    pb::GroupVideoHead head = HeadOf(ToBytes(out));
    const pb::AccessHead& a = head.msg_access_head();
    EXPECT_TRUE(a.has_int32_result());
    EXPECT_EQ(a.int32_result(), 0);
    EXPECT_EQ(a.uint32_seq(), 5u);
    EXPECT_EQ(a.uint32_sub_cmd(), 0x11Cu);
    push->Release();
}

TEST_F(PacketCoderTest, ProtobufFramesAreRefusedWhenShortMalformedOrForeign) {
    tagPBCmdPacket* out = nullptr;
    // No head and one body byte make 10 + 1 = 11 bytes. The empty head alone is no reason to
    // refuse, as ProtobufReplyNeedsResultField decodes a 13-byte frame without one.
    Bytes eleven = PBFrame("", {0});
    ASSERT_EQ(eleven.size(), 11u);
    EXPECT_FALSE(m_coder->DecodePBCmdPacket(eleven.data(), 11, &out));
    // In the last case the three 0xFF bytes begin a varint that never ends, so the head cannot be
    // parsed at all.
    struct Case {
        const char* name;
        std::string head;
        bool ok;
    } cases[] = {
        {"own", Head(kSelf, kRoom), true},
        {"version 2", Head(kSelf, kRoom, 2), false},
        {"other user", Head(kSelf + 1, kRoom), false},
        {"enter answer of another room", Head(kSelf, kRoom + 1), false},
        // The enter's answer names no room when the enter named none; it comes again when the enter
        // was sent again. Any other frame without the room is refused.
        {"enter answer without a room", Head(kSelf, kNoRoom), true},
        {"other answer without a room", Head(kSelf, kNoRoom, 1, true, 0x116), false},
        {"push without a room", Head(kSelf, kNoRoom, 1, false, 0x11B), false},
        {"not a head", std::string("\xFF\xFF\xFF", 3), false},
    };
    for (const Case& c : cases) {
        Bytes f = PBFrame(c.head, {1, 2});
        // Cleared for each case, because the pointer left by an accepted case has already been
        // released and would otherwise be released again after a refusal.
        out = nullptr;
        EXPECT_EQ(m_coder->DecodePBCmdPacket(f.data(), static_cast<uint32_t>(f.size()), &out), c.ok)
            << c.name;
        if (out) out->Release();
    }
    Bytes f = PBFrame(Head(kSelf, kRoom), {1, 2});
    // Dropping 3 bytes removes the end byte and both body bytes while the length field still says
    // 2.
    EXPECT_FALSE(m_coder->DecodePBCmdPacket(f.data(), static_cast<uint32_t>(f.size() - 3), &out))
        << "body cut";
}

// Before the enter's answer gives the connection its room, pushes and media the server already sends
// there are dropped as well, but with no error line: nothing is wrong. Once the room is known, one of
// another room is refused with one.
TEST_F(PacketCoderTest, PacketsAheadOfTheRoomAreDroppedWithoutAnErrorLine) {
    // With room 0 both packets are dropped quietly; with kRoom each decoder logs one line, which
    // gives the 2. The capture is created anew in each pass so that the counts do not mix.
    for (const uint32_t own : {0u, kRoom}) {
        SCOPED_TRACE(own);
        m_room->SetRoomID(own);
        testing::SdkLogCapture log;
        const Bytes push = PushFrame(0x19, kSelf, kRoom + 1, {4, 5, 6}, false);
        tagScPushPacketRecv* pushed = nullptr;
        EXPECT_FALSE(m_coder->DecodeScPushPacket(push.data(), static_cast<uint32_t>(push.size()), &pushed));
        const Bytes media = PushFrame(0x18, kSelf + 9, kRoom + 1, {4, 5, 6}, true);
        tagStreamPacket* streamed = nullptr;
        EXPECT_FALSE(
            m_coder->DecodeStreamPacket(media.data(), static_cast<uint32_t>(media.size()), &streamed));
        EXPECT_EQ(log.Count("|E|"), own == 0 ? 0 : 2) << log.Text();
    }
}

// Room 999 is foreign to the fixture's room, but with the own id still 0 there is nothing to
// compare it with, so it is accepted and handed on in dwRoomID.
TEST_F(PacketCoderTest, ProtobufRoomIsCheckedOnlyOnceKnown) {
    m_room->SetRoomID(0);
    Bytes f = PBFrame(Head(kSelf, 999), {});
    tagPBCmdPacket* out = nullptr;
    ASSERT_TRUE(m_coder->DecodePBCmdPacket(f.data(), static_cast<uint32_t>(f.size()), &out));
    EXPECT_EQ(out->dwRoomID, 999u);
    out->Release();
}

TEST_F(PacketCoderTest, ProtobufReplyNeedsResultField) {
    // A frame with an empty head is valid and decodes to its body alone. It has no result, though,
    // so it cannot be turned into a reply.
    Bytes noHead = PBFrame("", {1, 2, 3});
    tagPBCmdPacket* frame = nullptr;
    ASSERT_TRUE(m_coder->DecodePBCmdPacket(noHead.data(), static_cast<uint32_t>(noHead.size()), &frame));
    EXPECT_EQ(frame->body.size, 3u);
    tagCsCmdDataReply* reply = nullptr;
    EXPECT_FALSE(m_coder->DecodePBCsCmdPacket(frame, &m_codec, Send(0x109).get(), &reply));
    frame->Release();

    pb::GroupVideoHead head;
    head.ParseFromString(Head(kSelf, kRoom));
    // The parsed head already has command 0x10A, which fits Send(0x109); only the result is
    // replaced and an error text added.
    head.mutable_msg_access_head()->set_int32_result(12);
    head.mutable_msg_access_head()->set_str_err_msg("oops");
    Bytes f = PBFrame(head.SerializeAsString(), {7});
    ASSERT_TRUE(m_coder->DecodePBCmdPacket(f.data(), static_cast<uint32_t>(f.size()), &frame));
    ASSERT_TRUE(m_coder->DecodePBCsCmdPacket(frame, &m_codec, Send(0x109).get(), &reply));
    EXPECT_EQ(reply->dwResult, 12u);
    EXPECT_STREQ(reply->strErrMsg.c_str(), "oops");
    EXPECT_EQ(reply->body.size, 1u);
    reply->Release();
    frame->Release();
}

TEST_F(PacketCoderTest, ProtobufHugeBodyLengthTakesTheRestAndEndByteMayBeMissing) {
    std::string h = Head(kSelf, kRoom);
    Bytes f;
    Put(f, 0x28, 1);
    Put(f, h.size(), 4);
    // 0x80000000 is far more than the 2 bytes that remain and negative as a signed 32-bit number;
    // everything left is then taken as the body. The last byte is 0xCD, not 0x29, so none is set
    // aside as an end byte.
    Put(f, 0x80000000u, 4);
    f.insert(f.end(), h.begin(), h.end());
    Put(f, 0xABCD, 2);
    tagPBCmdPacket* out = nullptr;
    ASSERT_TRUE(m_coder->DecodePBCmdPacket(f.data(), static_cast<uint32_t>(f.size()), &out));
    EXPECT_EQ(out->body.size, 2u);
    out->Release();
}

TEST(PacketCoderNoRoomTest, EveryOperationNeedingTheRoomFails) {
    IPacketCoder* coder = nullptr;
    // A null room still yields a coder, so the missing room shows up only when an operation is
    // called.
    ASSERT_TRUE(IPacketCoder::CreateInstance(nullptr, &coder));
    CBIBuffer out;
    Cs0xXX_0xXX::CCmdCodec codec;
    auto send = MakeRecord<tagCsCmdDataSend>();
    const uint8_t data[40] = {};
    tagStreamPacket* stream = nullptr;
    EXPECT_FALSE(coder->EncodeCsCmdPacket(1, send.get(), &codec, out));
    EXPECT_FALSE(coder->EncodeStreamPacket(1, data, 4, out));
    EXPECT_FALSE(coder->DecodeStreamPacket(data, 40, &stream));
    EXPECT_FALSE(coder->EncodeUDTPacket(0xA1, 1, data, 4, out));
    coder->Release();
}

TEST(RoomIDExTest, DecimalJoinWithCheckedRead) {
    using AVGRoomLogic::PBCmdCodec::CalcRoomIDEx;
    // The numbers are joined as text, 7 and 42 to "742". The last pair joins to 19 digits and
    // stays below the 64-bit maximum 18446744073709551615, while the 20 digits of the pair before
    // it exceed that.
    EXPECT_EQ(CalcRoomIDEx(7, 42), 742u);
    EXPECT_EQ(CalcRoomIDEx(1234, 5), 12345u);
    EXPECT_EQ(CalcRoomIDEx(12, 0xFFFFFFFF), 12u)
        << "the second value prints as -1; reading stops at the sign";
    EXPECT_EQ(CalcRoomIDEx(0xFFFFFFFF, 5), 0u) << "a negative first value is no number";
    EXPECT_EQ(CalcRoomIDEx(2147483647, 2147483647), 0u) << "21474836472147483647 does not fit 64 bits";
    EXPECT_EQ(CalcRoomIDEx(1844674407, 370955161), 1844674407370955161u);
}

TEST(ProtobufLogTest, ParseFailuresGoToTheSdkLog) {
    testing::SdkLogCapture log;
    IPacketCoder* coder = nullptr;
    // The handler outlives the coder: the parse below comes after the Release and its failure must
    // still reach the log.
    ASSERT_TRUE(IPacketCoder::CreateInstance(nullptr, &coder));  // installs the handler
    coder->Release();
    pb::C2SAudioModTeamReq missingRequired;
    // An empty string is well-formed input, so this parse fails only because the required fields
    // are missing.
    EXPECT_FALSE(missingRequired.ParseFromString(std::string()));
    const std::string text = log.Text();
    EXPECT_NE(text.find("protobuf"), std::string::npos);
    EXPECT_NE(text.find("missing required fields"), std::string::npos) << text;
}

}  // namespace
}  // namespace korvane::av
