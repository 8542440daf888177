#pragma once
// IAVGSessionSink: what the AV session reports to the layer above it. Room and audio events arrive on
// the main thread (at the application's poll); only RoomLogic_OnHelloBegin is called at once on the
// hello timer's thread so that the caller can fill the hello's time and CPU figures.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/base/strutf8.h"
#include "runtime/sdk/av_object.h"

namespace korvane::av {

class bi_array;

class IAVGSessionSink : public AVObject {
public:
    // Room state change (EAVGROOM_STATE values).
    virtual void RoomLogic_OnStateChanged(uint32_t oldState, uint32_t newState) = 0;
    // Member records (tagAVGUserInfo) that left, changed, joined or moved.
    virtual void RoomLogic_OnUserDelete(bi_array* users) = 0;
    virtual void RoomLogic_OnUserInfoUpdate(bi_array* users) = 0;
    virtual void RoomLogic_OnUserJoin(bi_array* users) = 0;
    virtual void RoomLogic_OnUserPosChanged(bi_array* users) = 0;
    // The hello's wall-clock end time (s) and the process and system CPU rates (1/10000) to report.
    virtual void RoomLogic_OnHelloBegin(uint32_t* timeEnd, uint16_t* processCpu, uint16_t* systemCpu) = 0;
    virtual void RoomLogic_OnServerRefused(uint16_t cmd, int code) = 0;
    virtual void RoomLogic_OnConnectBreakup() = 0;
    virtual void RoomLogic_OnConnectResume() = 0;
    virtual void RoomLogic_OnServerKickOut(uint8_t clientType) = 0;
    virtual void RoomLogic_OnSelfAudioBeSelected(bool selected) = 0;
    // Room events 403, 404 (custom data), 405 (member-to-member data) and 2000 (engine ready).
    virtual void RoomLogic_OnRoomEvent(int eventId, int value, void* data) = 0;
    virtual void RoomLogic_OnRoomTypeChanged(int oldType, int newType) = 0;
    // Member counts: all, over access servers, over proxies.
    virtual void RoomLogic_OnRoomUserUpdate(uint32_t all, uint32_t access, uint32_t proxy) = 0;
    virtual void RoomLogic_OnAudioStreamsNumUpdate() = 0;
    // The access server asks to continue through address; the text is a credential of the room layer
    // and is never logged.
    virtual void RoomLogic_OnIpRedirect(const xp::strutf8& address, uint32_t type, uint32_t value) = 0;
    virtual void RoomLogic_OnIpRedirectStatus(int error, int status) = 0;
    virtual void RoomLogic_OnRoomSwitchStart() = 0;
    virtual void RoomLogic_OnRoomSwitchStatus(int code, uint32_t roomId, int roomType) = 0;
    virtual void RoomLogic_OnNeedSyncAudioBanRequest() = 0;
    // Audio devices ("\audio\mic", "\audio\player") switched on and off.
    virtual void AudioLogic_OnDeviceStart(const std::string& device, int value) = 0;
    virtual void AudioLogic_OnDeviceStop(const std::string& device, int value) = 0;
    // Members who began and stopped speaking (the two further lists stay empty).
    virtual void AudioLogic_OnUserSwitch(const std::vector<uint64_t>& began,
                                         const std::vector<uint64_t>& stopped,
                                         const std::vector<uint64_t>& third,
                                         const std::vector<uint64_t>& fourth) = 0;
    virtual void AudioLogic_OnDetectAudioDataIssue(uint32_t code) = 0;
};

}  // namespace korvane::av
