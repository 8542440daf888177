#pragma once
// The room's events to the layer above the context: enter and exit results, member updates, device
// state, room events and the audio-issue notice.

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/sdk/av_object.h"

namespace korvane::av {

class IAVCoreRoomMultiDelegate : public AVObject {
public:
    // The enter's result (0 entered) with its text.
    virtual void OnEnterRoomComplete(int32_t code, const std::string& info) = 0;
    // The room was left at the application's request.
    virtual void OnExitRoomComplete() = 0;
    // The room was lost with code and text.
    virtual void OnRoomDisconnect(int32_t code, const std::string& info) = 0;
    // Member event eventId (1..10) for the listed member ids.
    virtual void OnEndpointsUpdateInfo(int32_t eventId, std::vector<std::string> ids) = 0;
    // Device kind 1 (the microphone, "\audio\mic") or 2 (any other device) started or stopped.
    virtual void OnDeviceStateChangedEvent(int32_t kind, std::string device, bool started) = 0;
    // A room event with its sub-event and event-specific data.
    virtual void OnRoomEvent(int32_t event, int32_t subEvent, void* data) = 0;
    // The audio data path reported a problem.
    virtual void OnDisableAudioIssue() = 0;
};

}  // namespace korvane::av
