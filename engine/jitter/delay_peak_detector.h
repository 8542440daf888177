#pragma once
// DelayPeakDetector: recognises recurring peaks of the packet inter-arrival time and keeps a slowly
// decaying level, so that a channel with periodic delay spikes keeps enough audio buffered. The
// playout can also hold a level (the retransmission delay) that counts as a peak.
#include <array>
#include <cstdint>
#include <span>

#include "engine/jitter/jbm_clock.h"

namespace ZoftJBM {

class DelayPeakDetector {
public:
    explicit DelayPeakDetector(TickFn tick = EngineTickMs);
    virtual ~DelayPeakDetector() = default;

    // No peak, period counter -1, history cleared, held level 0 and off.
    virtual void Reset();
    // As Reset, and the slowly decaying levels go too: what was recorded no longer tells the stream.
    void Forget();
    // Frame length in ms; sets the peak threshold to 78 / ms frames.
    virtual void SetPacketAudioLength(int ms);
    virtual bool peak_found() const { return m_bPeakFound; }
    // Largest recorded peak height in frames (-1 when none), raised to the held level while held.
    virtual int MaxPeakHeight() const;
    // Largest recorded peak period in ms (-1 when none).
    virtual int MaxPeakPeriod() const;
    // One inter-arrival time (frames) against the base target (frames); true when peaks recur.
    virtual bool Update(int iat, int target);
    // Advances the period counter by ms once a first peak was seen.
    virtual void IncrementCounter(int ms);
    // The larger slowly decaying level in Q8 frames (0 unless both records hold a level).
    virtual int SlowlyDownCalculateLevel();
    // How long a level of ms is held at its step count, in ms (at most 10000).
    static int PowPeakTime(int ms, int steps);

    // Written by the playout: the held level in ms and whether it applies.
    int m_nHeldLevelMs = 0;
    bool m_bHeldLevel = false;

    struct Peak {
        int period_ms;
        int height;  // frames
        uint32_t time;
    };
    struct SlowDecay {
        int steps = 0;
        int level = 0;     // frames
        int level_ms = 0;  // ms
        uint32_t time = 0;
    };
    // The recorded peaks, oldest first. They live in a fixed array (the detector runs on every
    // received packet and allocates nothing); when it is full the oldest peak gives way.
    static constexpr size_t kMaxPeaks = 128;
    std::span<const Peak> peaks() const { return {m_peaks.data(), m_nPeaks}; }
    const SlowDecay& slow_decay(int i) const { return m_slow[i]; }

private:
    int HeldFrames() const { return m_nFrameMs > 0 ? m_nHeldLevelMs / m_nFrameMs : 0; }

    TickFn m_pTick;
    void AddPeak(const Peak& peak);
    // Drops the peaks older than twice their height in time.
    void ForgetOldPeaks(uint32_t now);

    std::array<Peak, kMaxPeaks> m_peaks{};
    size_t m_nPeaks = 0;
    bool m_bPeakFound = false;
    int m_nThreshold = 0;       // frames
    int m_nPeriodCounter = -1;  // ms; -1 = no peak yet
    int m_nFrameMs = 20;
    SlowDecay m_slow[2];
};

}  // namespace ZoftJBM
