#pragma once
// IASRClock: the millisecond clock and the sleep of the streaming recognition channel, so that its
// heartbeat, time-outs and reconnect pacing can run on a test clock.

#include <cstdint>
#include <memory>

namespace korvane::av {

class IASRClock {
public:
    virtual ~IASRClock() = default;
    // The current tick (ms).
    virtual uint64_t NowMs() = 0;
    // Blocks the calling thread for ms milliseconds of this clock.
    virtual void SleepMs(uint32_t ms) = 0;
};

// The SDK's millisecond tick and a real sleep.
std::shared_ptr<IASRClock> SystemASRClock();

}  // namespace korvane::av
