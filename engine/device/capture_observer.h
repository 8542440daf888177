#pragma once
// What the capture device class asks of the engine's audio-data observer: whether its capture taps
// are on, and its loopback sample writer. The observer implements it and installs itself with
// SetCaptureObserver; without one the taps are off.

#include <cstdint>

namespace TE {

class CCaptureObserver {
public:
    virtual ~CCaptureObserver() = default;
    // Whether an observer source (0..20) is enabled; the capture tap is source 6.
    virtual bool isenable(int source) = 0;
    virtual bool IsVoiceChangeOn() = 0;
    virtual bool IsKaraokeOn() = 0;
    // Copies 16-bit samples captured at rate Hz into the loopback ring (it takes 48000 Hz only).
    virtual void WriteSamples(const int16_t* samples, int count, int rate, int channels) = 0;
};

// The process-wide observer the capture class asks (null: none).
void SetCaptureObserver(CCaptureObserver* observer);
CCaptureObserver* GetCaptureObserver();

}  // namespace TE
