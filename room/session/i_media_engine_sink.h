#pragma once
// What the engine bridge hands back to its room session: outgoing voice packets, engine and device
// events, retransmission requests and the request to restart the engine on the worker thread.

#include <cstdint>

#include "runtime/task/ref_count.h"

namespace korvane::av {

class IMediaEngineSink : public CRefCountSafe {
public:
    // One outgoing voice packet behind its head; the sink sets *sent non-zero when it sent it.
    virtual void OnMESendStreamData(uint8_t* head, uint32_t headLen, uint8_t* data, uint32_t len,
                                    uint32_t stamp, uint8_t* sent) = 0;
    // An engine or device event (index is always 0).
    virtual void OnMEEvent(uint32_t index, uint32_t event, uint32_t param0, uint64_t param1) = 0;
    // A retransmission request of the engine.
    virtual void OnMEArqRequest(uint64_t member, uint32_t kind, uint32_t* list, uint32_t count) = 0;
    // The bridge asks the session to restart the engine (the session calls StartEngineInternal on
    // the worker thread).
    virtual void OnAsyResumeZOFT() = 0;
};

// Events the bridge raises.
inline constexpr uint32_t kMEEventMemberSpeaking = 13;
inline constexpr uint32_t kMEEventSelfSpeaking = 14;
inline constexpr uint32_t kMEEventDevice = 17;
inline constexpr uint32_t kMEEventEngineReady = 18;
inline constexpr uint32_t kMEEventNoAudioData = 19;
inline constexpr uint32_t kMEEventLittleAudioData = 20;
inline constexpr uint32_t kMEEventEngineNotify7 = 21;

}  // namespace korvane::av
