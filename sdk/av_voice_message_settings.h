#pragma once
// The voice-message limits the context's parameters set, as the voice-message facade takes them. The
// facade registers itself; until then the limits go nowhere.

#include <atomic>

namespace korvane::av {

class AVVoiceMessageSettings {
public:
    virtual ~AVVoiceMessageSettings() = default;
    // The streaming-recognition time-out (s).
    virtual void SetStreamingRecTimeOut(int seconds) = 0;
    // The shortest recording accepted (ms).
    virtual void SetMinRecordTime(int ms) = 0;

    // Registers the facade (null clears it; the caller keeps it alive while registered).
    static void SetInstance(AVVoiceMessageSettings* s) { s_instance.store(s); }
    static AVVoiceMessageSettings* Current() { return s_instance.load(); }

private:
    static inline std::atomic<AVVoiceMessageSettings*> s_instance{nullptr};
};

}  // namespace korvane::av
