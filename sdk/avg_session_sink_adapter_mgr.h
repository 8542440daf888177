#pragma once
// CAVGSessionSinkAdapterMgr: the session sink the context hands to each session. It fans every event
// out to at most two sinks (the context's own adapter first, then the room's), skipping empty slots;
// every sink sees the same arguments.

#include <mutex>
#include <string>
#include <vector>

#include "room/session/i_avg_session_sink.h"

namespace korvane::av {

class CAVGSessionSinkAdapterMgr : public IAVGSessionSink {
public:
    static constexpr int kSlots = 2;

    // Stores sink in the first empty slot; nothing when it is already held or both slots are taken.
    void AddSink(IAVGSessionSink* sink);
    // Empties the slot holding sink and releases it; null or an unknown sink does nothing.
    void RemoveSink(IAVGSessionSink* sink);
    // The number of sinks held.
    int SinkCount();

    void RoomLogic_OnStateChanged(uint32_t oldState, uint32_t newState) override;
    void RoomLogic_OnUserDelete(bi_array* users) override;
    void RoomLogic_OnUserInfoUpdate(bi_array* users) override;
    void RoomLogic_OnUserJoin(bi_array* users) override;
    void RoomLogic_OnUserPosChanged(bi_array* users) override;
    void RoomLogic_OnHelloBegin(uint32_t* timeMs, uint16_t* processCpu, uint16_t* systemCpu) override;
    void RoomLogic_OnServerRefused(uint16_t subCmd, int code) override;
    void RoomLogic_OnConnectBreakup() override;
    void RoomLogic_OnConnectResume() override;
    void RoomLogic_OnServerKickOut(uint8_t clientType) override;
    void RoomLogic_OnSelfAudioBeSelected(bool selected) override;
    void RoomLogic_OnRoomEvent(int32_t event, int32_t sub, void* data) override;
    void RoomLogic_OnRoomTypeChanged(int32_t oldType, int32_t newType) override;
    void RoomLogic_OnRoomUserUpdate(uint32_t all, uint32_t acc, uint32_t proxy) override;
    void RoomLogic_OnAudioStreamsNumUpdate() override;
    void RoomLogic_OnIpRedirect(const xp::strutf8& ticket, uint32_t type, uint32_t value) override;
    void RoomLogic_OnIpRedirectStatus(int32_t error, int32_t status) override;
    void RoomLogic_OnRoomSwitchStart() override;
    void RoomLogic_OnRoomSwitchStatus(int32_t error, uint32_t roomId, int32_t roomType) override;
    void RoomLogic_OnNeedSyncAudioBanRequest() override;
    void AudioLogic_OnDeviceStart(const std::string& device, int value) override;
    void AudioLogic_OnDeviceStop(const std::string& device, int value) override;
    void AudioLogic_OnUserSwitch(const std::vector<uint64_t>& started, const std::vector<uint64_t>& stopped,
                                 const std::vector<uint64_t>& videoStarted,
                                 const std::vector<uint64_t>& videoStopped) override;
    void AudioLogic_OnDetectAudioDataIssue(uint32_t issueType) override;

private:
    // Calls fn on each held sink in slot order, holding a reference for the call (outside the lock, so
    // a sink may add or remove sinks).
    template <class F>
    void ForEach(F fn);

    std::mutex m_lock;
    AVScopePtr<IAVGSessionSink> m_sinks[kSlots];
};

}  // namespace korvane::av
