#pragma once
// Test doubles of the media and hello tests: a room logic on a manual clock whose room timers are
// only recorded, a sink that also keeps the relative positions it is given, a context that hands
// out an audio logic with fixed own accompaniment times, and the enter steps.
#include <netinet/in.h>

#include <map>

#include "room/protocol/proto/group_video_access.pb.h"
#include "room/session/avg_audio_logic.h"
#include "room/session/avg_audio_logic_test_util.h"
#include "room/session/avg_env_param.h"
#include "room/session/room_logic_test_util.h"
#include "runtime/sdk/sdk_util.h"

namespace korvane::av::testing {

class ClockRoomLogic : public TestRoomLogic {
public:
    uint64_t now = 1000000;               // ms
    std::map<uint32_t, uint32_t> timers;  // id -> interval (ms)

protected:
    uint64_t NowMs() override { return now; }
    void ArmRoomTimer(uint32_t id, uint32_t intervalMs) override { timers[id] = intervalMs; }
    void KillRoomTimer(uint32_t id) override { timers.erase(id); }
};

struct Position {
    uint64_t uin;
    int x, y, z;
    bool operator==(const Position&) const = default;
};

class PositionSink : public RecordingRoomSink {
public:
    std::vector<Position> positions;
    void OnUinPositionChanged(IAVGRoomLogic*, uint64_t uin, int x, int y, int z) override {
        positions.push_back({uin, x, y, z});
    }
};

// An audio logic without a bridge whose own accompaniment times are fixed.
class TimesAudioLogic : public CAVGAudioLogic {
public:
    uint32_t total = 0, played = 0;  // ms
    uint32_t GetAccompanyFileTotalTimeByMs() override { return total; }
    uint32_t GetAccompanyFileCurrentPlayedTimeByMs() override { return played; }
    using CAVGAudioLogic::GetAccompanyFileCurrentPlayedTimeByMs;
    using CAVGAudioLogic::GetAccompanyFileTotalTimeByMs;
};

using AudioContext = AudioLogicContext;

// Creates logic on one server and enters room 1234 through its connection double.
inline FakeCs& EnterRoom(ClockRoomLogic& logic, IAVGRoomSink* sink, CRefObjectProxy<ICoreSession>* session) {
    tagRoomSvrInfo server;
    server.dwIP = htonl(0x7F000001);
    server.wPort = 9001;
    const uint8_t sig[] = {1, 2, 3};
    EXPECT_TRUE(logic.Create(5, &server, 1, sig, sizeof sig, session, sink));
    logic.SetRoomState(EAVGROOM_STATE_REQUESTING);
    EXPECT_TRUE(logic.Request(MakeRecord<tagAVGAbilityOption>().get(), nullptr, 3, 0));
    FakeCs& cs = *logic.connections.at(0);
    cs.Raise(EAVGCS_STATE_CONNECTED);
    im::groupvideo::access::GroupVideoBodyRes res;
    res.mutable_msg_create_room_and_in_res()->set_uint32_room_id(1234);
    cs.Answer(0, ToBytes(res.SerializeAsString()));
    EXPECT_EQ(logic.GetRoomState(), EAVGROOM_STATE_ENTERED);
    return cs;
}

}  // namespace korvane::av::testing
