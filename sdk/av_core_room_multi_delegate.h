#pragma once
// IAVCoreRoomMultiDelegate: the room's results to the layer above it, in slot order. The context's
// adapter, the facade's main-thread proxy and the public room delegate implement it.

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/sdk/av_object.h"

namespace korvane::av {

class IAVCoreRoomMultiDelegate : public AVObject {
public:
    // The enter result: 0 or a public error code with its text.
    virtual void OnEnterRoomComplete(int32_t code, const std::string& text) = 0;
    // The room was left as asked.
    virtual void OnExitRoomComplete() = 0;
    // The room was lost (refused, removed, timed out) with the public code.
    virtual void OnRoomDisconnect(int32_t code, const std::string& text) = 0;
    // Member event eventId (1 entered, 2 left, 3..10 media states) for the listed member ids.
    virtual void OnEndpointsUpdateInfo(int32_t eventId, std::vector<std::string> ids) = 0;
    // Device kind 1 (the microphone) or 2 (any other device) started or stopped.
    virtual void OnDeviceStateChangedEvent(int32_t kind, std::string device, bool started) = 0;
    // Room event with sub-event and its data (valid for the call only).
    virtual void OnRoomEvent(int32_t event, int32_t sub, void* data) = 0;
    virtual void OnDisableAudioIssue() = 0;
};

}  // namespace korvane::av
