#pragma once
// DelayManager: keeps a histogram of packet inter-arrival times and turns it into the buffer level
// (target) a decode channel aims for, bounded by a minimum and a maximum delay. Lengths and delays
// are in samples per channel at the decoder rate, the target in Q8 frames.
#include <array>
#include <cstdint>

#include "engine/jitter/delay_peak_detector.h"

namespace ZoftJBM {

// Scales each of the n bins by forget (Q15, 0..32768) rounding down, as bin * forget >> 15 in 64
// bits would, and returns the sum of the scaled bins.
int64_t DecayHistogram(int32_t* bins, int n, int forget);

class DelayManager {
public:
    static constexpr int kHistogramBins = 129;

    // maxPackets: list capacity in packets; the three delays in samples (least required in Q8 frames).
    DelayManager(int maxPackets, int packetLength, int frameLength, int minDelay, int leastRequired,
                 int maxDelay, TickFn tick = EngineTickMs);
    virtual ~DelayManager() = default;

    virtual const std::array<int32_t, kHistogramBins>& iat_vector() const { return m_iat; }
    // Feeds one accepted packet (sequence, time stamp in samples, rate in Hz); -1 for rate < 1.
    virtual int Update(uint16_t seq, uint32_t ts, int rate);
    // The target in Q8 frames from the histogram, with peaks (iat: this packet's index).
    virtual int CalculateTargetLevel(int iat);
    // Samples per packet / per frame; -1 for n < 1. Shorter packets than before clear the peaks.
    virtual int SetPacketAudioLength(int n);
    virtual int GetPacketAudioLength() const { return m_nPacketLength; }
    virtual int SetAudioFrameLength(int n);
    virtual int GetAudioFrameLength() const { return m_nFrameLength; }
    // Back to the start state (minimum and maximum delays kept).
    virtual void Reset();
    // Mean inter-arrival time of the histogram in Q8 frames.
    virtual int AverageIAT() const;
    virtual bool PeakFound() const { return m_peak.peak_found(); }
    // Samples played since the last packet.
    virtual void UpdateCounters(int samples);
    virtual void ResetPacketIatCount() { m_nIatCounter = 0; }
    // Lower and higher buffer limits in Q8 frames around the target.
    virtual void BufferLimits(int* lower, int* higher) const;
    virtual int TargetLevel() const { return m_nTargetLevel; }  // Q8 frames
    virtual bool SetMinimumDelay(int samples);
    virtual bool SetMaximumDelay(int samples);
    virtual int least_required_delay_samp() const { return (m_nLeastRequired >> 8) * m_nFrameLength; }
    virtual int base_target_level() const { return m_nBaseTargetLevel; }  // frames
    virtual void set_streaming_mode(bool on) { m_bStreaming = on; }
    virtual bool last_pack_cng_or_dtmf() const { return m_bLastCngOrDtmf; }
    virtual void set_last_pack_cng_or_dtmf(bool on) { m_bLastCngOrDtmf = on; }

    DelayPeakDetector& peak_detector() { return m_peak; }
    int minimum_delay() const { return m_nMinDelay; }
    int maximum_delay() const { return m_nMaxDelay; }

private:
    void UpdateHistogram(int index);

    int m_nRate = 8000;
    bool m_bFirstPacket = true;
    [[maybe_unused]] int m_nMaxPackets;
    std::array<int32_t, kHistogramBins> m_iat{};
    int m_nForgetFactor = 0;     // Q15
    int m_nIatCounter = 0;       // samples since the last packet
    int m_nBaseTargetLevel = 4;  // frames
    int m_nTargetLevel = 1024;   // Q8 frames
    int m_nPacketLength;         // samples
    uint16_t m_nLastSeq = 0;
    uint32_t m_nLastTs = 0;
    int m_nMinDelay;       // samples, 0 = none
    int m_nMaxDelay;       // samples, 0 = none
    int m_nLeastRequired;  // Q8 frames
    DelayPeakDetector m_peak;
    int m_nFrameLength;  // samples
    bool m_bStreaming = false;
    bool m_bLastCngOrDtmf = true;
    bool m_bReordered = false;  // the packet being counted came behind a later one
};

// BufferLevelFilter: a smoothed measure of the audio actually buffered, in Q8 frames.
class BufferLevelFilter {
public:
    BufferLevelFilter() { Reset(); }
    virtual ~BufferLevelFilter() = default;
    virtual void Init(int level) { m_nLevel = level; }
    virtual void Reset();
    // Buffered frames now, samples removed or added by time scaling since the last call, packet samples.
    virtual void Update(int bufferFrames, int stretchedSamples, int packetSamples);
    // Picks the smoothing factor for a target of that many frames.
    virtual void SetTargetBufferLevel(int frames);
    virtual int filtered_current_level() const { return m_nLevel; }  // Q8 frames

private:
    int m_nFactor = 246;  // Q8
    int m_nLevel = 0;     // Q8 frames
};

}  // namespace ZoftJBM
