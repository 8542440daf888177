#pragma once
// AsrRoomDelegateSink: hands the speech channel's events (room event 407, on the main thread) to the
// room delegate that was current when recognition started; the public layer's room delegate turns
// them into the application's event 1093.
#include <cstdint>

#include "ptt/asr_event_sink.h"
#include "runtime/sdk/av_object.h"
#include "sdk/i_av_core_room_multi_delegate.h"

namespace korvane::av {

class AsrRoomDelegateSink : public IASREventSink {
public:
    // Keeps a strong reference to delegate (null: events are dropped).
    explicit AsrRoomDelegateSink(IAVCoreRoomMultiDelegate* delegate) : m_delegate(delegate) {}
    // event 407, subType the channel's event kind, data a NUL-terminated JSON text.
    void OnRoomEvent(int event, int subType, void* data) override;

private:
    AVScopePtr<IAVCoreRoomMultiDelegate> m_delegate;
};

}  // namespace korvane::av
