#pragma once
// The counted pause of the room's audio around voice messages: every pause raises the count and the
// first pauses the room's audio through the registered media bridge; every resume lowers it (never
// below 0) and the last resumes the room's audio.

#include <cstdint>
#include <mutex>

#include "ptt/ptt_media_bridge.h"

namespace vyx::ptt {

class PTTInterruptionHandler {
public:
    // The process-wide handler (built on first use, never destroyed).
    static PTTInterruptionHandler& getInstance();

    // Pauses the room's audio (count 0 and a bridge registered) and raises the count.
    void PauseZOFT();
    // PauseZOFT, then stops a playing voice message.
    void PauseAudio();
    // Lowers the count (never below 0); at 0 resumes the room's audio through the bridge.
    void ResumeAudio();
    // Registers (or, with null, clears) the media bridge.
    void SetMediaEngine(IPttMediaBridge* bridge);
    // The current pause count.
    int32_t PauseCount();

private:
    PTTInterruptionHandler() = default;
    std::mutex m_lock;
    IPttMediaBridge* m_pBridge = nullptr;
    int32_t m_nCount = 0;
};

// Register and clear the media bridge.
void addPTTInterruptionObserver(IPttMediaBridge* bridge);
void removePTTInterruptionObserver();

}  // namespace vyx::ptt
