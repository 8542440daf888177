#pragma once
// AVREST::OveruseDetector: a Kalman filter over the growth of one-way queuing delay between frames
// (inter-arrival time minus inter-send time) with a threshold test that calls over-use, under-use or
// normal.
#include <cstdint>
#include <deque>

#include "room/transport/band_estimator_types.h"

namespace AVREST {

class OveruseDetector {
public:
    explicit OveruseDetector(const OverUseDetectorOptions& options);
    // Feeds one packet: size (bytes), its send time in ms (negative = none) and as a 32-bit
    // timestamp, and its arrival time (ms). Out-of-order packets are ignored.
    void Update(uint16_t size, int64_t timestampMs, uint32_t timestamp, int64_t nowMs);
    BandwidthUsage State() const { return m_hypothesis; }
    double NoiseVar() const { return m_varNoise; }
    // Halves the threshold near or above the learned maximum, restores it while the maximum is unknown.
    void SetRateControlRegion(RateControlRegion region);
    // Replaces the initial threshold (the base of later region changes).
    void SetInitialThreshold(double threshold) { m_options.initial_threshold = threshold; }
    void SetFlags(bool median, bool time, bool scale);
    // ms of the last packet fed; -1 before any.
    int64_t LastPacketMs() const { return m_lastPacketMs; }

private:
    struct FrameSample {
        uint32_t size = 0;            // bytes
        int64_t completeTimeMs = -1;  // ms of the frame's last packet
        int64_t timestamp = -1;       // 32-bit send timestamp
        int64_t timestampMs = -1;     // send time, ms
    };

    bool PacketInOrder(uint32_t timestamp, int64_t timestampMs) const;
    void SwitchTimeBase();
    void TimeDeltas(int64_t& tDelta, double& tsDelta);
    void UpdateKalman(int64_t tDelta, double tsDelta, uint32_t frameSize, uint32_t prevFrameSize);
    void UpdateNoiseEstimate(double residual, double minFramePeriod, bool stable);
    double MedianFiltered(double measurement);
    BandwidthUsage Detect(double tsDelta);

    OverUseDetectorOptions m_options;
    FrameSample m_current;
    FrameSample m_prev;
    uint16_t m_numDeltas = 0;  // at most 1000
    double m_slope;
    double m_offset;
    double m_e[2][2];
    double m_processNoise[2];
    double m_avgNoise;
    double m_varNoise;
    double m_threshold;
    std::deque<double> m_tsDeltaHist;  // last 60 timestamp deltas, ms
    double m_timeOverUsing = -1;       // ms, -1 = not counting
    int m_overUseCounter = 0;
    BandwidthUsage m_hypothesis = kBwNormal;
    double m_prevOffset = 0;
    int64_t m_lastPacketMs = -1;
    // Median option: last 7 measurements, count and running mean/deviation of accepted ones.
    std::deque<double> m_medianWindow;
    uint32_t m_medianCount = 0;
    double m_medianMean = 0;
    double m_medianM2 = 0;
    uint32_t m_acceptedCount = 0;
    bool m_medianFlag = false;
    bool m_timeFlag = false;
    bool m_scaleFlag = true;
};

}  // namespace AVREST
