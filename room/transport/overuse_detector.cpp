/*
 * Estimates queue build-up on a network path by comparing how far apart frames were sent with how
 * far apart they arrived. Update groups packets into frames and, once a later frame begins, passes
 * the two finished frames before it to a two-state Kalman filter that models extra delay as slope
 * times size change plus offset. The filter ends each step in Detect, which turns the offset into
 * a usage hypothesis. That hypothesis feeds back into the next step's process noise, so
 * measurements must arrive in frame order.
 */
#include "room/transport/overuse_detector.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace AVREST {
namespace {
constexpr size_t kMinFramePeriodHistory = 60;
constexpr uint16_t kMaxDeltas = 1000;
constexpr size_t kMedianWindow = 7;
}  // namespace

// m_prevOffset starts equal to m_offset, so the first filter step sees no trend in either
// direction.
OveruseDetector::OveruseDetector(const OverUseDetectorOptions& options)
    : m_options(options),
      m_slope(options.initial_slope),
      m_offset(options.initial_offset),
      m_avgNoise(options.initial_avg_noise),
      m_varNoise(options.initial_var_noise),
      m_threshold(options.initial_threshold),
      m_prevOffset(options.initial_offset) {
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) m_e[i][j] = options.initial_e[i][j];
        m_processNoise[i] = options.initial_process_noise[i];
    }
}

void OveruseDetector::SetFlags(bool median, bool time, bool scale) {
    m_medianFlag = median;
    m_timeFlag = time;
    m_scaleFlag = scale;
}

void OveruseDetector::Update(uint16_t size, int64_t timestampMs, uint32_t timestamp, int64_t nowMs) {
    m_lastPacketMs = nowMs;
    bool newTimestamp = static_cast<int64_t>(timestamp) != m_current.timestamp;
    if (timestampMs >= 0) {
        // Frames collected without millisecond timestamps are dropped here, because a gap between
        // the two time bases would be meaningless.
        if (m_prev.timestampMs == -1 && m_current.timestampMs == -1) SwitchTimeBase();
        newTimestamp = timestampMs != m_current.timestampMs;
    }
    if (m_current.timestamp == -1) {
        // The first packet only opens the first frame.
        m_current.timestamp = timestamp;
        m_current.timestampMs = timestampMs;
    } else if (!PacketInOrder(timestamp, timestampMs)) {
        return;
    } else if (newTimestamp) {
        // The distance is taken from the frame's first packet, since joining does not move
        // m_current.timestampMs. With a frame opened at 1000, packets stamped up to 1005 join and
        // 1006 starts a new frame.
        const bool joinsFrame = m_timeFlag && timestampMs > 0 && m_current.timestampMs > 0 &&
                                timestampMs - m_current.timestampMs <= 5;
        if (!joinsFrame) {
            if (m_prev.completeTimeMs >= 0) {
                int64_t tDelta = 0;
                double tsDelta = 0;
                TimeDeltas(tDelta, tsDelta);
                if (tsDelta > 0) UpdateKalman(tDelta, tsDelta, m_current.size, m_prev.size);
            }
            // TimeDeltas reads both frames, so the shift has to come after the measurement.
            m_prev = m_current;
            m_current.timestamp = timestamp;
            m_current.timestampMs = timestampMs;
            m_current.size = 0;
        }
    }
    m_current.size += size;
    // Overwritten by every accepted packet, so it ends up as the arrival time of the frame's last
    // one.
    m_current.completeTimeMs = nowMs;
}

bool OveruseDetector::PacketInOrder(uint32_t timestamp, int64_t timestampMs) const {
    if (m_current.timestampMs == -1 && m_current.timestamp > -1) {
        // Unsigned subtraction survives wraparound: 5 after 0xFFFFFFFB gives 10 and is in order,
        // while the reverse gives a huge value and is rejected.
        const uint32_t diff = timestamp - static_cast<uint32_t>(m_current.timestamp);
        return diff < 0x80000000u;
    }
    if (m_current.timestampMs <= 0) return true;
    return timestampMs > m_current.timestampMs;
}

void OveruseDetector::SwitchTimeBase() {
    m_current = FrameSample{};
    m_prev = m_current;
}

void OveruseDetector::TimeDeltas(int64_t& tDelta, double& tsDelta) {
    if (m_numDeltas < kMaxDeltas) ++m_numDeltas;
    if (m_current.timestampMs == -1) {
        const uint32_t diff =
            static_cast<uint32_t>(m_current.timestamp) - static_cast<uint32_t>(m_prev.timestamp);
        // 90 ticks make a millisecond, so a difference of 3000 becomes 33.3 ms.
        tsDelta = diff / 90.0;
    } else {
        tsDelta = static_cast<double>(m_current.timestampMs - m_prev.timestampMs);
    }
    tDelta = m_current.completeTimeMs - m_prev.completeTimeMs;
}

void OveruseDetector::UpdateKalman(int64_t tDelta, double tsDelta, uint32_t frameSize,
                                   uint32_t prevFrameSize) {
    m_tsDeltaHist.push_back(tsDelta);
    if (m_tsDeltaHist.size() > kMinFramePeriodHistory) m_tsDeltaHist.pop_front();
    const double minFramePeriod = *std::min_element(m_tsDeltaHist.begin(), m_tsDeltaHist.end());

    // Positive when the gap grew in transit: sent 33 ms apart and received 40 ms apart gives 7.
    double measurement = static_cast<double>(tDelta) - tsDelta;
    if (m_medianFlag) measurement = MedianFiltered(measurement);

    // Ties noise growth to elapsed time instead of frame count; a shortest recent period of 16.7
    // ms gives 0.5.
    const double scale = m_scaleFlag ? minFramePeriod / (1000.0 / 30.0) : 1.0;
    m_e[0][0] += m_processNoise[0] * scale;
    m_e[1][1] += m_processNoise[1] * scale;
    // The offset is heading back from the extreme that set the hypothesis, so its uncertainty is
    // raised to let the filter follow faster.
    if ((m_hypothesis == kBwUnderusing && m_offset > m_prevOffset) ||
        (m_hypothesis == kBwOverusing && m_offset < m_prevOffset)) {
        m_e[1][1] += 10 * m_processNoise[1] * scale;
    }

    // Sizes are converted before subtracting, as an unsigned difference would wrap when the frame
    // shrinks.
    const double h[2] = {static_cast<double>(frameSize) - static_cast<double>(prevFrameSize), 1.0};
    const double eh[2] = {m_e[0][0] * h[0] + m_e[0][1] * h[1], m_e[1][0] * h[0] + m_e[1][1] * h[1]};
    const double residual = measurement - m_slope * h[0] - m_offset;

    const bool stable = m_threshold > std::min<int>(m_numDeltas, 60) * std::fabs(m_offset);
    const double maxResidual = 3 * std::sqrt(m_varNoise);
    // The limit applies only to the noise estimate; slope and offset below use the full residual.
    // This must run before denom, which needs the updated variance.
    UpdateNoiseEstimate(std::fabs(residual) < maxResidual ? residual : maxResidual, minFramePeriod, stable);

    const double denom = m_varNoise + h[0] * eh[0] + h[1] * eh[1];
    const double k[2] = {eh[0] / denom, eh[1] / denom};
    const double ikh[2][2] = {{1.0 - k[0] * h[0], -k[0] * h[1]}, {-k[1] * h[0], 1.0 - k[1] * h[1]}};
    // Row 0 is overwritten first, yet row 1 still needs its old values.
    const double e00 = m_e[0][0];
    const double e01 = m_e[0][1];
    m_e[0][0] = e00 * ikh[0][0] + m_e[1][0] * ikh[0][1];
    m_e[0][1] = e01 * ikh[0][0] + m_e[1][1] * ikh[0][1];
    m_e[1][0] = e00 * ikh[1][0] + m_e[1][0] * ikh[1][1];
    m_e[1][1] = e01 * ikh[1][0] + m_e[1][1] * ikh[1][1];

    m_slope += k[0] * residual;
    m_prevOffset = m_offset;
    m_offset += k[1] * residual;
    Detect(tsDelta);
}

void OveruseDetector::UpdateNoiseEstimate(double residual, double minFramePeriod, bool stable) {
    if (!stable) return;
    const double base = m_numDeltas > 300 ? 0.998 : 0.99;
    // Adapts per unit of time: a 33.3 ms period gives beta 0.99 early on, a 16.7 ms period about
    // 0.995.
    const double beta = std::pow(base, minFramePeriod * 30.0 / 1000.0);
    m_avgNoise = beta * m_avgNoise + (1 - beta) * residual;
    m_varNoise = beta * m_varNoise + (1 - beta) * (m_avgNoise - residual) * (m_avgNoise - residual);
    // The floor keeps the gain's divisor and the residual limit above zero.
    if (m_varNoise < 1e-7) m_varNoise = 1e-7;
}

double OveruseDetector::MedianFiltered(double measurement) {
    ++m_medianCount;
    m_medianWindow.push_back(measurement);
    if (m_medianWindow.size() > kMedianWindow) m_medianWindow.pop_front();
    double value = measurement;
    if (m_medianCount >= 8) {
        double limit = 100;
        if (m_medianCount > 200 && m_acceptedCount > 1) {
            // The limit widens with observed jitter but never drops below 100: a deviation of 8
            // gives 160, a deviation of 3 stays at 100.
            const double deviation = std::sqrt(m_medianM2 / (m_acceptedCount - 1));
            limit = std::max(100.0, 20 * deviation);
        }
        if (std::fabs(measurement) >= limit) {
            std::vector<double> sorted(m_medianWindow.begin(), m_medianWindow.end());
            std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
            // Returning here keeps spikes out of the running deviation. They remain in the window,
            // though, so a lasting shift becomes the median once it fills four of the seven slots.
            return sorted[sorted.size() / 2];
        }
    }
    // Running mean and deviation (Welford) of the accepted measurements.
    ++m_acceptedCount;
    const double delta = value - m_medianMean;
    m_medianMean += delta / m_acceptedCount;
    m_medianM2 += delta * (value - m_medianMean);
    return value;
}

// Overuse must persist, whereas underuse and normal take effect at once. Starting fresh with 40 ms
// gaps, the time runs 20, 60, 100, 140, so the fourth sample triggers if the offset has not
// fallen. Until then the previous hypothesis stands.
BandwidthUsage OveruseDetector::Detect(double tsDelta) {
    if (m_numDeltas < 2) return kBwNormal;
    // Few deltas shrink the value, so early estimates need a larger offset to cross the threshold:
    // 0.5 counts as 5 after 10 deltas and 30 after 60.
    const double t = std::min<int>(m_numDeltas, 60) * m_offset;
    if (std::fabs(static_cast<float>(t)) > m_threshold) {
        if (m_offset > 0) {
            if (m_timeOverUsing == -1) {
                m_timeOverUsing = tsDelta / 2;
            } else {
                m_timeOverUsing += tsDelta;
            }
            ++m_overUseCounter;
            if (m_timeOverUsing > 100 && m_overUseCounter > 1 && m_offset >= m_prevOffset) {
                m_timeOverUsing = 0;
                m_overUseCounter = 0;
                m_hypothesis = kBwOverusing;
            }
        } else {
            m_timeOverUsing = -1;
            m_overUseCounter = 0;
            m_hypothesis = kBwUnderusing;
        }
    } else {
        m_timeOverUsing = -1;
        m_overUseCounter = 0;
        m_hypothesis = kBwNormal;
    }
    return m_hypothesis;
}

void OveruseDetector::SetRateControlRegion(RateControlRegion region) {
    // Computed from the configured value, so repeated calls do not keep halving it. The result
    // also decides when UpdateKalman lets the noise estimate learn.
    m_threshold = region == kRcMaxUnknown ? m_options.initial_threshold : m_options.initial_threshold / 2;
}

}  // namespace AVREST
