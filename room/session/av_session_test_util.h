#pragma once
// Test doubles of the AV-session tests: a proxy whose room logics use the recording connection
// doubles, a room sink that records the status events with their values, a minimal session handle
// target, and a poll loop for the main-thread queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "room/protocol/pb_room_cmds.h"
#include "room/protocol/proto/group_video_access.pb.h"
#include "room/session/avg_room_logic_proxy.h"
#include "room/session/room_logic_test_util.h"
#include "runtime/sdk/main_thread_help.h"

namespace korvane::av::testing {

// Polls the main-thread queue until done() holds or ms pass; whether done() held.
inline bool PollUntil(const std::function<bool()>& done, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        MainThreadHelp::GetInstance()->Poll();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// The enter answer of room roomId with roomType.
inline Bytes EnterAnswerBody(uint32_t roomId, int roomType = -1) {
    im::groupvideo::access::GroupVideoBodyRes res;
    auto* in = res.mutable_msg_create_room_and_in_res();
    in->set_uint32_room_id(roomId);
    in->set_uint32_room_existed(1);
    if (roomType >= 0) in->set_uint32_room_type(static_cast<uint32_t>(roomType));
    return ToBytes(res.SerializeAsString());
}

// Records the proxy's status events with their values; the timed ones also keep when they came (ms
// since the sink was made).
class StatusSink : public RecordingRoomSink {
public:
    void OnIpRedirectStatus(IAVGRoomLogic*, int e, int s) override {
        Timed("redirect status " + std::to_string(e) + "," + std::to_string(s));
    }
    void OnRoomSwitchStatus(IAVGRoomLogic*, int c, uint32_t id, int t) override {
        Timed("switch status " + std::to_string(c) + "," + std::to_string(id) + "," + std::to_string(t));
    }
    void OnRoomSwitchStart(IAVGRoomLogic*) override { Timed("switch start"); }
    void OnNeedSyncAudioBanRequest(IAVGRoomLogic*) override { Timed("audio ban"); }
    void OnRecvIpRedirectScPush(IAVGRoomLogic*, const xp::strutf8& a, uint32_t t, uint32_t) override {
        Add("redirect push " + std::string(a.c_str()) + " " + std::to_string(t));
    }
    // Whether line was recorded; for a timed one its time in *at.
    bool Has(const std::string& line, int64_t* at = nullptr) {
        const std::vector<std::string> all = Events();
        if (std::find(all.begin(), all.end(), line) == all.end()) return false;
        std::lock_guard<std::mutex> guard(m_timeLock);
        if (at != nullptr && m_at.count(line)) *at = m_at[line];
        return true;
    }

private:
    void Timed(const std::string& line) {
        {
            std::lock_guard<std::mutex> guard(m_timeLock);
            m_at[line] = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - m_start)
                             .count();
        }
        Add(line);
    }
    std::mutex m_timeLock;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::map<std::string, int64_t> m_at;
};

// A proxy whose room logics connect through FakeCs doubles; each logic made is kept in order.
class TestProxy : public CAVGRoomLogicProxy {
public:
    std::vector<AVScopePtr<TestRoomLogic>> made;
    std::mutex lock;
    AVScopePtr<TestRoomLogic> Made(size_t i) {
        std::lock_guard<std::mutex> guard(lock);
        return i < made.size() ? made[i] : AVScopePtr<TestRoomLogic>();
    }

protected:
    AVScopePtr<CAVGRoomLogic> NewRoomLogic() override {
        AVScopePtr<TestRoomLogic> logic(ScopePtrNew);
        std::lock_guard<std::mutex> guard(lock);
        made.push_back(logic);
        return AVScopePtr<CAVGRoomLogic>(logic.get());
    }
};

// Waits for logic's first connection (made on the worker task) and enters through it.
inline bool EnterThroughFirstConnection(TestRoomLogic* logic, uint32_t roomId, int roomType = -1) {
    if (!PollUntil([logic] { return logic->GetCsProcessor() != nullptr; })) return false;
    FakeCs& cs = *logic->connections.at(0);
    cs.Raise(EAVGCS_STATE_CONNECTED);
    if (cs.sent.empty()) return false;
    cs.Answer(0, EnterAnswerBody(roomId, roomType));
    return logic->GetRoomState() == EAVGROOM_STATE_ENTERED;
}

}  // namespace korvane::av::testing
