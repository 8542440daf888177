/*
 * Steers a bit rate from the detector's verdicts. Update stores one pending input, and
 * UpdateBandwidthEstimate consumes it: the verdict moves the state to hold, increase or decrease,
 * and that state then decides the new rate. A decrease ends in hold, from which the next normal
 * verdict starts an increase. A running average of the incoming rate at over-use marks the likely
 * maximum, and the region relative to it sets how fast the rate grows and how deep it is cut.
 */
#include "room/transport/remote_rate_control.h"

#include <algorithm>
#include <cmath>

namespace AVREST {

RemoteRateControl::RemoteRateControl(uint32_t minBitRate) : m_minConfiguredBitRate(minBitRate) {
    // Reset also writes m_cameFromState, so the initial decrease must be set after it.
    Reset();
    m_cameFromState = kRcDecrease;
}

void RemoteRateControl::Reset() {
    m_maxConfiguredBitRate = 4000000;
    m_currentBitRate = 115000;
    m_maxHoldRate = 0;
    m_avgMaxBitRate = -1.0f;
    m_varMaxBitRate = 0.4f;
    m_state = kRcHold;
    m_cameFromState = kRcHold;
    m_region = kRcMaxUnknown;
    m_lastBitRateChange = -1;
    m_currentInput = RateControlInput{kBwNormal, 0, 1.0};
    m_updated = false;
    m_timeFirstIncomingEstimate = -1;
    m_initializedBitRate = false;
    m_avgChangePeriod = 1000.0f;
    m_lastChangeMs = -1;
    m_beta = 0.9f;
    m_rtt = 200;
}

RateControlRegion RemoteRateControl::Update(const RateControlInput& input, int64_t nowMs) {
    if (!m_initializedBitRate) {
        // The first positive incoming rate only starts a clock. One arriving more than 500 ms
        // later replaces the starting rate, once until the next Reset.
        if (m_timeFirstIncomingEstimate < 0) {
            if (input.incomingBitRate > 0) m_timeFirstIncomingEstimate = nowMs;
        } else if (nowMs - m_timeFirstIncomingEstimate > 500 && input.incomingBitRate > 0) {
            m_currentBitRate = input.incomingBitRate;
            m_initializedBitRate = true;
        }
    }
    // Keeps the estimate at 80% of the incoming rate or more: 1000000 arriving lifts it to at
    // least 800000.
    m_currentBitRate = std::max<uint32_t>(m_currentBitRate, input.incomingBitRate * 8 / 10);
    // Without this, a normal verdict arriving before the next estimate would erase the over-use
    // and its decrease would be lost.
    if (m_updated && m_currentInput.bwState == kBwOverusing) {
        // A pending over-use stays; only its measurements are refreshed.
        m_currentInput.noiseVar = input.noiseVar;
        m_currentInput.incomingBitRate = input.incomingBitRate;
        return m_region;
    }
    m_updated = true;
    m_currentInput = input;
    return m_region;
}

uint32_t RemoteRateControl::UpdateBandwidthEstimate(int64_t nowMs) {
    m_currentBitRate =
        ChangeBitRate(m_currentBitRate, m_currentInput.incomingBitRate, m_currentInput.noiseVar, nowMs);
    return m_currentBitRate;
}

bool RemoteRateControl::TimeToReduceFurther(int64_t nowMs, uint32_t incomingBitRate) const {
    // The round trip is held to 10..200 ms: 5 gives 10, 500 gives 200.
    const int64_t interval = std::max<int64_t>(std::min<int64_t>(m_rtt, 200), 10);
    if (nowMs - m_lastBitRateChange >= interval) return true;
    if (ValidEstimate()) {
        const double threshold = 1.05 * incomingBitRate;
        // Before the interval has passed, only a rate above 2.05 times the incoming one qualifies:
        // over 205000 for 100000 arriving.
        const double difference = static_cast<double>(m_currentBitRate) - incomingBitRate;
        return difference > threshold;
    }
    return false;
}

uint32_t RemoteRateControl::ChangeBitRate(uint32_t currentBitRate, uint32_t incomingBitRate, double noiseVar,
                                          int64_t nowMs) {
    if (!m_updated) return m_currentBitRate;
    // Each input is applied once; a further call without a new Update returns the rate unchanged.
    m_updated = false;
    UpdateChangePeriod(nowMs);
    ChangeState(m_currentInput, nowMs);
    const float incomingKbps = incomingBitRate / 1000.0f;
    // The variance is stored divided by the average, so this gives kbit/s: average 1000 and
    // variance 0.4 give 20, putting the limits below at 1050 and 1060. With the average unknown
    // (-1) the result is NaN; the increase branch tests the average first, and the comparison in
    // the decrease branch is then false.
    const float stdMax = std::sqrt(m_varMaxBitRate * m_avgMaxBitRate);
    switch (m_state) {
        case kRcHold:
            m_maxHoldRate = std::max(m_maxHoldRate, incomingBitRate);
            break;
        case kRcIncrease: {
            if (m_avgMaxBitRate >= 0) {
                if (incomingKbps > m_avgMaxBitRate + 3 * stdMax) {
                    ChangeRegion(kRcMaxUnknown);
                    m_avgMaxBitRate = -1.0f;
                } else if (incomingKbps > m_avgMaxBitRate + 2.5 * stdMax) {
                    ChangeRegion(kRcAboveMax);
                }
            }
            const uint32_t responseTime =
                static_cast<uint32_t>(static_cast<int64_t>(m_avgChangePeriod + 0.5f) + m_rtt + 300);
            const double alpha = RateIncreaseFactor(nowMs, m_lastBitRateChange, responseTime, noiseVar);
            const double increased = currentBitRate * alpha + 1000;
            // With 1000000 last held and beta 0.9, any step that would end below 900000 jumps
            // straight to 900000. This return also skips the check against the incoming rate at
            // the end.
            if (m_maxHoldRate > 0 && m_beta * m_maxHoldRate > increased) {
                // Back to the rate last held before the path filled up.
                const uint32_t recovered = static_cast<uint32_t>(m_beta * m_maxHoldRate);
                m_avgMaxBitRate = recovered / 1000.0f;
                ChangeRegion(kRcNearMax);
                m_maxHoldRate = 0;
                m_lastBitRateChange = nowMs;
                return recovered;
            }
            currentBitRate = static_cast<uint32_t>(increased);
            m_maxHoldRate = 0;
            m_lastBitRateChange = nowMs;
            break;
        }
        case kRcDecrease:
            if (incomingBitRate < m_minConfiguredBitRate) {
                currentBitRate = m_minConfiguredBitRate;
            } else {
                uint32_t decreased = static_cast<uint32_t>(m_beta * incomingBitRate + 0.5);
                // A decrease must not raise the rate. With 650000 current, 800000 arriving and
                // beta 0.95, the cut would give 760000; a known average of 600 kbit/s gives 570000
                // instead, and the minimum below covers the remaining cases.
                if (decreased > currentBitRate) {
                    if (m_region != kRcMaxUnknown) {
                        decreased = static_cast<uint32_t>(m_beta * m_avgMaxBitRate * 1000 + 0.5f);
                    }
                    decreased = std::min(decreased, currentBitRate);
                }
                currentBitRate = decreased;
                ChangeRegion(kRcNearMax);
                // A rate this far below the average means the old maximum no longer holds;
                // clearing it first makes the next call start again from this rate.
                if (incomingKbps < m_avgMaxBitRate - 3 * stdMax) m_avgMaxBitRate = -1.0f;
                UpdateMaxBitRateEstimate(incomingKbps);
            }
            ChangeState(kRcHold);
            m_lastBitRateChange = nowMs;
            break;
    }
    if ((incomingBitRate > 100000 || currentBitRate > 150000) && currentBitRate > 1.5 * incomingBitRate) {
        // Never run far ahead of what actually arrives.
        currentBitRate = m_currentBitRate;
        m_lastBitRateChange = nowMs;
    }
    return currentBitRate;
}

double RemoteRateControl::RateIncreaseFactor(int64_t nowMs, int64_t lastMs, uint32_t reactionTimeMs,
                                             double noiseVar) const {
    constexpr double kB = 0.0407;
    constexpr double kb = 0.0025;
    constexpr double kC1 = -6700.0 / (33 * 33);
    constexpr double kC2 = 800.0;
    constexpr double kD = 0.85;
    // Growth per second falls as the reaction time or the noise rises: 1500 ms and zero noise give
    // about 1.0145.
    double alpha = 1.005 + kB / (1 + std::exp(kb * (kD * reactionTimeMs - (kC1 * noiseVar + kC2))));
    alpha = std::clamp(alpha, 1.005, 1.3);
    // Scales the per-second factor to the time elapsed: 1.02 over 500 ms becomes about 1.01.
    if (lastMs >= 0) alpha = std::pow(alpha, (nowMs - lastMs) / 1000.0);
    if (m_region == kRcMaxUnknown) {
        // Triples the gain while the maximum is unknown, 1.02 becoming 1.06; near the maximum it
        // is halved to 1.01.
        alpha = alpha + (alpha - 1.0) * 2.0;
    } else if (m_region == kRcNearMax) {
        alpha = alpha - (alpha - 1.0) / 2.0;
    }
    return alpha;
}

void RemoteRateControl::UpdateChangePeriod(int64_t nowMs) {
    // The first call has no earlier change to measure from and counts as 0, taking the average
    // from 1000 to 900.
    const int64_t changePeriod = m_lastChangeMs < 0 ? 0 : nowMs - m_lastChangeMs;
    m_lastChangeMs = nowMs;
    m_avgChangePeriod = 0.9f * m_avgChangePeriod + 0.1f * changePeriod;
}

void RemoteRateControl::UpdateMaxBitRateEstimate(float incomingKbps) {
    constexpr float kAlpha = 0.05f;
    if (m_avgMaxBitRate == -1.0f) {
        m_avgMaxBitRate = incomingKbps;
    } else {
        m_avgMaxBitRate = (1 - kAlpha) * m_avgMaxBitRate + kAlpha * incomingKbps;
    }
    // The floor of 1 keeps the division below from blowing up when the average is near zero.
    const float norm = std::max(m_avgMaxBitRate, 1.0f);
    m_varMaxBitRate = (1 - kAlpha) * m_varMaxBitRate +
                      kAlpha * (m_avgMaxBitRate - incomingKbps) * (m_avgMaxBitRate - incomingKbps) / norm;
    m_varMaxBitRate = std::clamp(m_varMaxBitRate, 0.4f, 2.5f);
}

void RemoteRateControl::ChangeState(const RateControlInput& input, int64_t nowMs) {
    switch (input.bwState) {
        case kBwNormal:
            if (m_state == kRcHold) {
                // Restarts the growth clock so that time spent in hold earns no increase; the
                // first step after hold has a factor of 1 and adds just 1000 bps.
                m_lastBitRateChange = nowMs;
                ChangeState(kRcIncrease);
            }
            break;
        case kBwOverusing:
            if (m_state != kRcDecrease) ChangeState(kRcDecrease);
            break;
        case kBwUnderusing:
            ChangeState(kRcHold);
            break;
    }
}

void RemoteRateControl::ChangeState(RateControlState newState) {
    m_cameFromState = m_state;
    m_state = newState;
}

void RemoteRateControl::ChangeRegion(RateControlRegion region) {
    m_region = region;
    // Beta is the share of the incoming rate kept by a cut, so cuts are milder near the maximum:
    // 950000 rather than 900000 from 1000000.
    m_beta = region == kRcNearMax ? 0.95f : 0.9f;
}

}  // namespace AVREST
