#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "room/protocol/proto/groupvideo_common.pb.h"
#include "room/protocol/stream_packet_codec.h"
#include "room/session/avg_room_logic.h"
#include "room/session/avg_room_logic_clock_test_util.h"
#include "runtime/sdk/log_capture_test_util.h"

namespace korvane::av {
namespace {

namespace gv = im::groupvideo;
using testing::AudioContext;
using testing::Bytes;
using testing::ClockRoomLogic;
using testing::FakeCs;
using testing::Position;
using testing::PositionSink;
using testing::TimesAudioLogic;

constexpr uint64_t kSelf = 100;
constexpr uint64_t kPeer = 0x500000007ull;
const uint8_t kHead[6] = {0x10, 0x20, 0x30, 0x40, 1, 1};

// The items of a transport extension as (type, value).
std::vector<std::pair<uint16_t, Bytes>> Items(const Bytes& ext) {
    std::vector<std::pair<uint16_t, Bytes>> out;
    for (size_t pos = 0; pos + 4 <= ext.size();) {
        const uint16_t type = static_cast<uint16_t>(ext[pos] << 8 | ext[pos + 1]);
        const size_t n = static_cast<size_t>(ext[pos + 2] << 8 | ext[pos + 3]);
        out.emplace_back(type, Bytes(ext.begin() + pos + 4, ext.begin() + pos + 4 + n));
        pos += 4 + n;
    }
    return out;
}

// A received packet: the media head with type, then payload bytes; ext is the transport extension.
CScopePtr<tagStreamPacket> Packet(uint64_t sender, uint32_t seq, uint8_t type, const Bytes& payload,
                                  const Bytes& ext = {}) {
    auto p = MakeRecord<tagStreamPacket>();
    p->u64Uin = sender;
    p->dwSeq = seq;
    Bytes data = {0, 0, 0, 9, type, 1};
    data.insert(data.end(), payload.begin(), payload.end());
    p->data.assign(data.data(), static_cast<int>(data.size()));
    p->wLen = static_cast<uint16_t>(data.size() + tagStreamPacket::kFixedLen);
    if (!ext.empty()) p->ext.assign(ext.data(), static_cast<int>(ext.size()));
    return p;
}

// A position extension: length, the serialized message, then the payload that follows it.
Bytes PositionPayload(const gv::DataControlExtent& extent, const Bytes& after = {}) {
    const std::string bytes = extent.SerializeAsString();
    Bytes out = {static_cast<uint8_t>(bytes.size())};
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.insert(out.end(), after.begin(), after.end());
    return out;
}

gv::DataControlExtent At(int x, int y, int z) {
    gv::DataControlExtent e;
    e.mutable_msg_scene_coordinate()->set_int32_x(x);
    e.mutable_msg_scene_coordinate()->set_int32_y(y);
    e.mutable_msg_scene_coordinate()->set_int32_z(z);
    return e;
}

Bytes TlvItem(uint16_t type, const Bytes& value) {
    Bytes b = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type),
               static_cast<uint8_t>(value.size() >> 8), static_cast<uint8_t>(value.size())};
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

class RoomLogicMediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainThreadHelp::GetInstance()->InitTreadId();
        AVGAPI_SetSDKEnv(1, kSelf, 0, 0);
    }
    void TearDown() override { logic->Destroy(); }
    FakeCs& Enter() {
        FakeCs& cs = testing::EnterRoom(*logic, sink.get(), nullptr);
        sink->Clear();
        return cs;
    }
    int Send(uint8_t type, const Bytes& data) {
        Bytes head(kHead, kHead + 6);
        head[4] = type;
        return logic->SendStream(head.data(), 6, data.data(), static_cast<uint32_t>(data.size()), 77, type);
    }
    void Receive(CScopePtr<tagStreamPacket>& p, uint32_t counter = 0) {
        int result = 0;
        logic->CsSink_OnRecvStream(p.get(), false, &result, counter);
    }

    AVScopePtr<ClockRoomLogic> logic{ScopePtrNew};
    AVScopePtr<PositionSink> sink{ScopePtrNew};
};

TEST_F(RoomLogicMediaTest, PacketsGoOutOnlyWhileEnteredAndWithinTheBuffer) {
    EXPECT_EQ(Send(1, {1, 2, 3}), 0);
    FakeCs& cs = Enter();
    ASSERT_EQ(Send(1, {1, 2, 3}), 1);
    ASSERT_EQ(cs.media.size(), 1u);
    EXPECT_EQ(cs.media[0].data, (Bytes{0x10, 0x20, 0x30, 0x40, 1, 1, 1, 2, 3}));
    EXPECT_EQ(cs.media[0].subType, 1);
    logic->SetUDTVersion(1);
    ASSERT_EQ(Send(2, {9}), 1);
    EXPECT_EQ(cs.media[1].subType, 0);
    EXPECT_TRUE(cs.media[1].ext.empty());
    // Head and data together fill at most 4096 bytes; one more byte is refused whole.
    EXPECT_EQ(Send(1, Bytes(4090, 0x55)), 1);
    EXPECT_EQ(cs.media.back().data.size(), 4096u);
    const size_t before = cs.media.size();
    EXPECT_EQ(Send(1, Bytes(4091, 0x55)), 0);
    EXPECT_EQ(cs.media.size(), before);
    EXPECT_EQ(logic->SendStream(kHead, 6, nullptr, 5, 0, 1), 0);
}

// A packet of an entered room is counted and handed to its connection even once that has ended: the
// connection refuses it, and the room logic adds no line of its own.
TEST_F(RoomLogicMediaTest, PacketsOfAnEnteredRoomReachTheConnectionAfterItEndedAndAreCounted) {
    FakeCs& cs = Enter();
    cs.Raise(EAVGCS_STATE_DISCONNECTED);
    testing::SdkLogCapture log;
    EXPECT_EQ(Send(1, {1, 2, 3}), 0);
    EXPECT_EQ(Send(1, {4, 5}), 0);
    EXPECT_EQ(cs.refusedMedia, 2) << "offered to the connection, which refused them";
    EXPECT_TRUE(cs.media.empty());
    logic->OnTimer(ClockRoomLogic::kTimerPacketLog);
    EXPECT_EQ(log.Count("sendAudPkgCnt = 2"), 1) << "counted as sent";
    EXPECT_EQ(log.Count("AV_ASSERT"), 0);
}

TEST_F(RoomLogicMediaTest, AudioPacketsCarryTheAccompanimentAndRepeatedCustomData) {
    AVScopePtr<TimesAudioLogic> audio(ScopePtrNew);
    audio->total = 0x01020304;
    audio->played = 5;
    AudioContext context(audio.get());
    FakeCs& cs = Enter();
    ASSERT_EQ(logic->SendCustomData(reinterpret_cast<const uint8_t*>("hey"), 3, 3), 0);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Send(1, {1}), 1);
    ASSERT_EQ(Send(3, {1}), 1);  // video carries no extension
    int withCustom = 0;
    for (size_t i = 0; i < 5; ++i) {
        const auto items = Items(cs.media[i].ext);
        ASSERT_GE(items.size(), 1u);
        EXPECT_EQ(items[0].first, 1);
        EXPECT_EQ(items[0].second, (Bytes{1, 2, 3, 4, 0, 0, 0, 5}));
        for (const auto& item : items) {
            if (item.first != 2) continue;
            ++withCustom;
            EXPECT_EQ(Bytes(item.second.begin() + 4, item.second.end()), (Bytes{0, 3, 'h', 'e', 'y'}));
        }
    }
    EXPECT_EQ(withCustom, 3);
    EXPECT_TRUE(cs.media[5].ext.empty());
    // Without accompaniment times nothing but the custom data is added.
    audio->total = audio->played = 0;
    Send(1, {1});
    EXPECT_TRUE(cs.media.back().ext.empty());
}

TEST_F(RoomLogicMediaTest, PositionPacketsFollowTheConfirmedPositionAtMostFourTimesASecond) {
    FakeCs& cs = Enter();
    logic->Enable3DVoice(true);
    logic->GameReportCallback_OnCallback(EAVGCALLBACK_SUCC, nullptr, 10, -20, 30, 100);
    EXPECT_EQ(logic->GetAudioRecvRange(), 100);
    std::vector<uint64_t> times;
    const uint64_t start = logic->now;
    for (int i = 0; i <= 50; ++i, logic->now += 20) {
        const size_t before = cs.media.size();
        ASSERT_EQ(Send(1, {7, 7}), 1);
        if (cs.media.size() == before + 2) times.push_back(logic->now - start);
    }
    EXPECT_EQ(times, (std::vector<uint64_t>{0, 260, 520, 780}));
    // The position packet goes out before the audio packet: head with type 200, L, message, L.
    const FakeCs::Media& pos = cs.media[0];
    EXPECT_EQ(pos.subType, 200);
    EXPECT_TRUE(pos.ext.empty());
    ASSERT_GE(pos.data.size(), 8u);
    EXPECT_EQ(Bytes(pos.data.begin(), pos.data.begin() + 6), (Bytes{0x10, 0x20, 0x30, 0x40, 200, 1}));
    const uint8_t len = pos.data[6];
    ASSERT_EQ(pos.data.size(), 6u + len + 2);
    EXPECT_EQ(pos.data.back(), len);
    gv::DataControlExtent sent;
    ASSERT_TRUE(sent.ParseFromArray(pos.data.data() + 7, len));
    EXPECT_FALSE(sent.has_msg_game_audio_setting());
    EXPECT_EQ(sent.msg_scene_coordinate().int32_x(), 10);
    EXPECT_EQ(sent.msg_scene_coordinate().int32_y(), -20);
    EXPECT_EQ(sent.msg_scene_coordinate().int32_z(), 30);
    EXPECT_EQ(cs.media[1].data[4], 1);
}

TEST_F(RoomLogicMediaTest, PositionExtensionIsStrippedOnlyWhenDataFollowsIt) {
    Enter();
    // A 3-byte extension and 11 bytes in all: read, left as it is.
    auto eleven = Packet(kPeer, 1, 200, {3, 0x12, 0x01, 0x00, 3});
    ASSERT_EQ(eleven->data.size, 11u);
    Receive(eleven);
    EXPECT_EQ(eleven->data.size, 11u);
    EXPECT_EQ(eleven->data.data[4], 200);
    // One byte more: type 1 and 4 bytes shorter, the audio moved behind the head.
    auto twelve = Packet(kPeer, 2, 200, {3, 0x12, 0x01, 0x00, 3, 0xEE});
    Receive(twelve);
    ASSERT_EQ(twelve->data.size, 8u);
    EXPECT_EQ(twelve->data.data[4], 1);
    EXPECT_EQ(twelve->data.data[6], 3);  // the closing length byte
    EXPECT_EQ(twelve->data.data[7], 0xEE);
    // A length running past the packet is not read; the packet still goes up.
    auto cut = Packet(kPeer, 3, 10, {40, 1, 2});
    Receive(cut);
    EXPECT_EQ(cut->data.size, 9u);
    EXPECT_EQ(sink->Events(), (std::vector<std::string>{"stream", "stream", "stream"}));
}

TEST_F(RoomLogicMediaTest, TeamMatesAreHeardWithoutSpatialEffectUnlessAsked) {
    Enter();
    logic->SetTeamId(7);
    logic->GameReportCallback_OnCallback(EAVGCALLBACK_SUCC, nullptr, 1, 2, 3, 50);
    auto receive = [&](const gv::DataControlExtent& e) {
        auto p = Packet(kPeer, 1, 10, PositionPayload(e));
        Receive(p);
        Position last = sink->positions.back();
        sink->positions.clear();
        return last;
    };
    EXPECT_EQ(receive(At(11, 22, 33)), (Position{kPeer, 0, 0, 0}));
    logic->EnableTeam3DVoice(true);
    EXPECT_EQ(receive(At(11, 22, 33)), (Position{kPeer, 10, 20, 30}));
    logic->EnableTeam3DVoice(false);
    gv::DataControlExtent otherTeam = At(11, 22, 33);
    otherTeam.mutable_msg_game_audio_setting()->set_uint32_team_id(8);
    EXPECT_EQ(receive(otherTeam), (Position{kPeer, 10, 20, 30}));
    EXPECT_EQ(logic->AddSameTeamSpatializer("21474836487"), 0);
    EXPECT_EQ(logic->AddSameTeamSpatializer("21474836487"), 1004);
    EXPECT_TRUE(logic->Need3DEffectForce(kPeer));
    EXPECT_EQ(receive(At(11, 22, 33)), (Position{kPeer, 10, 20, 30}));
    EXPECT_EQ(logic->RemoveSameTeamSpatializer("21474836487"), 0);
    EXPECT_EQ(logic->RemoveSameTeamSpatializer("21474836487"), 1004);
    logic->SetTeamId(0);
    EXPECT_EQ(receive(At(11, 22, 33)), (Position{kPeer, 10, 20, 30}));
    // Differences beyond 32 bits are clamped.
    logic->GameReportCallback_OnCallback(EAVGCALLBACK_SUCC, nullptr, 100, -100, 0, 50);
    EXPECT_EQ(receive(At(INT_MIN, INT_MAX, 0)), (Position{kPeer, INT_MIN, INT_MAX, 0}));
    // Without a coordinate no position is raised.
    gv::DataControlExtent teamOnly;
    teamOnly.mutable_msg_game_audio_setting()->set_uint32_team_id(8);
    auto p = Packet(kPeer, 1, 10, PositionPayload(teamOnly));
    Receive(p);
    EXPECT_TRUE(sink->positions.empty());
}

TEST_F(RoomLogicMediaTest, KnownSendersAreCountedAndTheirExtensionsRead) {
    testing::SdkLogCapture log;
    AVScopePtr<TimesAudioLogic> audio(ScopePtrNew);
    AudioContext context(audio.get());
    Enter();
    const Bytes accompany = TlvItem(1, {0, 0, 0x0B, 0xB8, 0, 0, 0, 100});
    // The first packet of a sender only creates its record.
    auto first = Packet(kPeer, 10, 1, {1, 2, 3}, accompany);
    Receive(first);
    EXPECT_EQ(audio->GetAccompanyFileTotalTimeByMs("21474836487"), 0u);
    auto second = Packet(kPeer, 11, 1, {1, 2, 3}, accompany);
    Receive(second);
    EXPECT_EQ(audio->GetAccompanyFileTotalTimeByMs("21474836487"), 3000u);
    EXPECT_EQ(audio->GetAccompanyFileCurrentPlayedTimeByMs("21474836487"), 100u);
    // A short accompaniment item ends the reading; the packet still goes up.
    auto shortItem = Packet(kPeer, 12, 1, {1, 2, 3}, TlvItem(1, {0, 0, 0, 1}));
    Receive(shortItem);
    EXPECT_EQ(log.Count("get total or cur failed"), 1);
    // Sequence gaps: 12 -> 15 lost two packets; older sequences change nothing.
    auto jump = Packet(kPeer, 15, 1, {1, 2, 3});
    Receive(jump);
    auto old = Packet(kPeer, 9, 1, {1, 2, 3});
    Receive(old);
    EXPECT_EQ(logic->AudioGapCount(), 2u);
    auto video1 = Packet(kPeer, 100, 3, {1, 2, 3});
    auto video2 = Packet(kPeer, 104, 3, {1, 2, 3});
    Receive(video1);
    Receive(video2);
    EXPECT_EQ(logic->VideoGapCount(), 3u);
    // Short packets reach the sink without being counted.
    auto tiny = Packet(kPeer, 200, 1, {});
    Receive(tiny);
    EXPECT_EQ(logic->AudioGapCount(), 2u);
    EXPECT_EQ(sink->Events().size(), 8u);
    // The 4-second log lists the counts once and clears them.
    logic->OnTimer(ClockRoomLogic::kTimerPacketLog);
    EXPECT_EQ(log.Count("recvAudPkgCnt = 5 recvVidPkgCnt = 2"), 1);
    logic->OnTimer(ClockRoomLogic::kTimerPacketLog);
    EXPECT_EQ(log.Count("AVDATA in 4 secs."), 1);
}

TEST_F(RoomLogicMediaTest, RetransmissionRequestsAreCappedAtOneHundred) {
    FakeCs& cs = Enter();
    std::vector<uint32_t> seqs(150);
    for (uint32_t i = 0; i < 150; ++i) seqs[i] = 1000 + i;
    EXPECT_TRUE(logic->ARQRequest(kPeer, 1, seqs.data(), 150));
    ASSERT_EQ(cs.lossRequestCounts, (std::vector<unsigned>{100}));
    EXPECT_EQ(cs.lossRequests.front(), (std::pair<uint64_t, uint32_t>{kPeer, 1000}));
    EXPECT_EQ(cs.lossRequests.back(), (std::pair<uint64_t, uint32_t>{kPeer, 1099}));
    EXPECT_TRUE(logic->ARQRequest(kPeer, 1, seqs.data(), 0));
    EXPECT_EQ(cs.lossRequestCounts.size(), 1u);
}

// The last decode tick is the packet coder's to move: media the connection hands to the room logic
// leaves it as it was, whichever room the media names.
TEST_F(RoomLogicMediaTest, MediaHandedToTheRoomLogicLeavesTheLastDecodeTick) {
    Enter();
    tagRoomInfo* room = logic->GetRoomInfo();
    room->UpdateDecodeTickAt(1);
    for (const uint32_t roomId : {99u, room->GetRoomID()}) {
        SCOPED_TRACE(roomId);
        CScopePtr<tagStreamPacket> packet = Packet(kPeer, roomId == 99u ? 1 : 2, 1, {1, 2, 3});
        packet->dwRoomID = roomId;
        Receive(packet);
        EXPECT_EQ(room->GetLastDecodeTick(), 1u);
    }
}

TEST_F(RoomLogicMediaTest, GameReportsNeedATeamAndComeAtMostOncePerSecond) {
    FakeCs& cs = Enter();
    im::groupvideo::access::GroupVideoBodyRes res;
    res.mutable_msg_game_report_res();
    const Bytes accepted = testing::ToBytes(res.SerializeAsString());
    int position[3] = {4, 5, 6};
    logic->UpdateSelfPosition(position, nullptr, nullptr, nullptr);
    EXPECT_EQ(cs.sent.size(), 1u) << "a member without a team sends no game report";
    EXPECT_EQ(sink->Events(), (std::vector<std::string>{"self pos"}));
    logic->SetTeamId(3);
    logic->UpdateSelfPosition(position, nullptr, nullptr, nullptr);
    ASSERT_EQ(cs.sent.size(), 2u);
    EXPECT_EQ(cs.sent[1].send->wSendCmd, 0x12B);
    cs.Answer(1, accepted);
    logic->UpdateSelfPosition(position, nullptr, nullptr, nullptr);  // confirmed: nothing to report
    EXPECT_EQ(cs.sent.size(), 2u);

    // A new position within a second of the last report waits for the 500 ms duty.
    logic->now += 500;
    int moved[3] = {7, 8, 9};
    logic->UpdateSelfPosition(moved, nullptr, nullptr, nullptr);
    logic->OnTimer(ClockRoomLogic::kTimerShort);
    EXPECT_EQ(cs.sent.size(), 2u);
    logic->now += 501;
    logic->OnTimer(ClockRoomLogic::kTimerShort);
    ASSERT_EQ(cs.sent.size(), 3u);
    // The range waits for the pending report and follows its acceptance.
    logic->UpdateAudioRecvRange(200);
    EXPECT_EQ(cs.sent.size(), 3u);
    cs.Answer(2, accepted);
    ASSERT_EQ(cs.sent.size(), 4u);
    cs.Answer(3, accepted);
    EXPECT_EQ(logic->GetAudioRecvRange(), 200);
    logic->OnTimer(ClockRoomLogic::kTimerShort);
    EXPECT_EQ(cs.sent.size(), 4u);

    // An unanswered report confirms nothing; the next try waits its second.
    logic->UpdateAudioRecvRange(300);
    EXPECT_EQ(cs.sent.size(), 4u);
    logic->now += 1001;
    logic->UpdateAudioRecvRange(300);
    ASSERT_EQ(cs.sent.size(), 5u);
    cs.TimeOut(4);
    EXPECT_EQ(logic->GetAudioRecvRange(), 200);
    EXPECT_EQ(cs.sent.size(), 5u);
}

}  // namespace
}  // namespace korvane::av
