#pragma once
// IASREventSink: where the streaming recognition channel's events go on the main thread. The room's
// delegate implements it (through the public layer, which turns event 407 into its event 1093).

namespace korvane::av {

class IASREventSink {
public:
    virtual ~IASREventSink() = default;
    // A room event: event 407, the channel's event kind as subType and data a NUL-terminated JSON text.
    virtual void OnRoomEvent(int event, int subType, void* data) = 0;
};

}  // namespace korvane::av
