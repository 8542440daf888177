#pragma once
// The public context's room delegate: turns every room result and room event that the context facade
// forwards (on the main thread) into a public event for the application's IZRPDelegate.
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/i_av_core_room_multi_delegate.h"

class IZRPContext;

namespace korvane::av {

class RoomDelegateImp : public IAVCoreRoomMultiDelegate {
public:
    explicit RoomDelegateImp(IZRPContext* context) : m_context(context) {}

    void OnEnterRoomComplete(int32_t code, const std::string& text) override;
    void OnExitRoomComplete() override;
    void OnRoomDisconnect(int32_t code, const std::string& text) override;
    void OnEndpointsUpdateInfo(int32_t eventId, std::vector<std::string> ids) override;
    void OnDeviceStateChangedEvent(int32_t kind, std::string device, bool started) override;
    void OnRoomEvent(int32_t event, int32_t sub, void* data) override;
    void OnDisableAudioIssue() override;

    // Set when an output-port override asked for a port other than the speaker: the room's end then
    // forces output back to the speaker once.
    static inline bool s_defaultToSpeaker = false;

private:
    // What a room end does before its event: speaker forcing and the end of volume tracking.
    void BeforeRoomEnd();

    IZRPContext* m_context;
};

}  // namespace korvane::av
