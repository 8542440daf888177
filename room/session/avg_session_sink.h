#pragma once
// IAVGSessionSink: the session's events to the SDK layer above the room stack, in slot order. The
// session re-posts every event to the main thread before calling its sink, except the hello hook,
// which runs on the room logic's thread because it fills fields of the hello being built.
#include <cstdint>
#include <list>
#include <string>

#include "room/session/core_room_logic.h"
#include "runtime/base/strutf8.h"
#include "runtime/sdk/av_object.h"

namespace korvane::av {

class bi_array;

// A room server's refusal code as the room logic reports it.
enum EAVGCSRET_CODE : int {};

class IAVGSessionSink : public AVObject {
public:
    virtual void RoomLogic_OnStateChanged(EAVGROOM_STATE oldState, EAVGROOM_STATE newState) = 0;
    // Member records (tagAVGUserInfo) that left, changed, joined, moved.
    virtual void RoomLogic_OnUserDelete(bi_array* users) = 0;
    virtual void RoomLogic_OnUserInfoUpdate(bi_array* users) = 0;
    virtual void RoomLogic_OnUserJoin(bi_array* users) = 0;
    virtual void RoomLogic_OnUserPosChanged(bi_array* users) = 0;
    // Synchronous, on the room logic's thread: fills the hello's wall-clock time (ms, low 32 bits) and
    // the process and system CPU figures (hundredths of a percent).
    virtual void RoomLogic_OnHelloBegin(uint32_t* timeMs, uint16_t* processCpu, uint16_t* systemCpu) = 0;
    virtual void RoomLogic_OnServerRefused(uint16_t subCmd, EAVGCSRET_CODE code) = 0;
    virtual void RoomLogic_OnConnectBreakup() = 0;
    virtual void RoomLogic_OnConnectResume() = 0;
    virtual void RoomLogic_OnServerKickOut(uint8_t clientType) = 0;
    virtual void RoomLogic_OnSelfAudioBeSelected(bool selected) = 0;
    // Room events (404 custom data, 405 member-to-member data, ...) with their payload.
    virtual void RoomLogic_OnRoomEvent(int32_t event, int32_t sub, void* data) = 0;
    virtual void RoomLogic_OnRoomTypeChanged(int32_t oldType, int32_t newType) = 0;
    // Member counts: all, over access servers, over proxies.
    virtual void RoomLogic_OnRoomUserUpdate(uint32_t all, uint32_t acc, uint32_t proxy) = 0;
    virtual void RoomLogic_OnAudioStreamsNumUpdate() = 0;
    // The server's redirect push: its ticket (a secret: never logged), redirect type and value.
    virtual void RoomLogic_OnIpRedirect(xp::strutf8 ticket, uint32_t type, uint32_t value) = 0;
    virtual void RoomLogic_OnIpRedirectStatus(int32_t error, int32_t status) = 0;
    virtual void RoomLogic_OnRoomSwitchStart() = 0;
    virtual void RoomLogic_OnRoomSwitchStatus(int32_t error, uint32_t roomId, int32_t roomType) = 0;
    virtual void RoomLogic_OnNeedSyncAudioBanRequest() = 0;
    // A capture or playback device ("\audio\mic", ...) started or stopped.
    virtual void AudioLogic_OnDeviceStart(std::string device, int32_t value) = 0;
    virtual void AudioLogic_OnDeviceStop(std::string device, int32_t value) = 0;
    // Speaking changes: members that started, stopped, started with video, stopped with video.
    virtual void AudioLogic_OnUserSwitch(std::list<uint64_t> started, std::list<uint64_t> stopped,
                                         std::list<uint64_t> videoStarted,
                                         std::list<uint64_t> videoStopped) = 0;
    virtual void AudioLogic_OnDetectAudioDataIssue(uint32_t issueType) = 0;
};

}  // namespace korvane::av
