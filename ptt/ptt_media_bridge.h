#pragma once
// What the voice-message code needs of the room's media bridge: pause the room's audio while a voice
// message records or plays, and resume it afterwards. The room's bridge implements it and registers
// itself with PTTInterruptionHandler::SetMediaEngine.

#include <cstdint>

namespace vyx::ptt {

class IPttMediaBridge {
public:
    // Marks the bridge as paused for a voice message and pauses the room's audio engine; the
    // engine's result.
    virtual int32_t InterruptPauseForPtt() = 0;
    // Clears the mark and asks the session to resume the room's audio engine.
    virtual int32_t InterruptResumeForPtt() = 0;
    virtual ~IPttMediaBridge() = default;
};

}  // namespace vyx::ptt
