#pragma once
// AVREST::RemoteRateControl: the increase/decrease controller that turns the detector's verdicts and
// the incoming rate into a bandwidth estimate (bps).
#include <cstdint>

#include "room/transport/band_estimator_types.h"

namespace AVREST {

class RemoteRateControl {
public:
    explicit RemoteRateControl(uint32_t minBitRate);
    // Restores every construction value but the minimum; the state it came from becomes hold.
    void Reset();
    // Takes an input (kept pending until the next estimate); the region.
    RateControlRegion Update(const RateControlInput& input, int64_t nowMs);
    // Applies the pending input to the current rate; the new rate (bps).
    uint32_t UpdateBandwidthEstimate(int64_t nowMs);
    // Whether a further decrease is due under continued over-use.
    bool TimeToReduceFurther(int64_t nowMs, uint32_t incomingBitRate) const;
    void SetRtt(uint32_t rttMs) { m_rtt = rttMs; }
    bool ValidEstimate() const { return m_initializedBitRate; }
    uint32_t LatestEstimate() const { return m_currentBitRate; }

private:
    uint32_t ChangeBitRate(uint32_t currentBitRate, uint32_t incomingBitRate, double noiseVar, int64_t nowMs);
    double RateIncreaseFactor(int64_t nowMs, int64_t lastMs, uint32_t reactionTimeMs, double noiseVar) const;
    void UpdateChangePeriod(int64_t nowMs);
    void UpdateMaxBitRateEstimate(float incomingKbps);
    void ChangeState(const RateControlInput& input, int64_t nowMs);
    void ChangeState(RateControlState newState);
    void ChangeRegion(RateControlRegion region);

    uint32_t m_minConfiguredBitRate;  // bps
    uint32_t m_maxConfiguredBitRate;  // bps
    uint32_t m_currentBitRate;        // bps
    uint32_t m_maxHoldRate;           // bps
    float m_avgMaxBitRate;            // kbit/s, -1 = unknown
    float m_varMaxBitRate;
    RateControlState m_state;
    RateControlState m_cameFromState;
    RateControlRegion m_region;
    int64_t m_lastBitRateChange;  // ms
    RateControlInput m_currentInput;
    bool m_updated;
    int64_t m_timeFirstIncomingEstimate;  // ms
    bool m_initializedBitRate;
    float m_avgChangePeriod;  // ms
    int64_t m_lastChangeMs;
    float m_beta;
    uint32_t m_rtt;  // ms
};

}  // namespace AVREST
