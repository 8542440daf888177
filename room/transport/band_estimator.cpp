/*
 * Turns packet arrivals into a bandwidth estimate. A packet feeds the rate window and the delay
 * detector; the detector's state, the measured rate and the noise variance then go to the rate
 * controller, and the region it returns goes back to the detector. The controller runs from
 * Process, and straight from the packet path when over-use begins or has to be answered again.
 */
#include "room/transport/band_estimator.h"

namespace AVREST {
namespace {
// A detector idle this long (ms) is dropped and the controller restarts.
constexpr int64_t kStreamTimeOutMs = 600001;
}  // namespace

IBandEstimator* IBandEstimator::CreateBandEstimator(unsigned minBitrate) {
    return new CBandEstimator(minBitrate);
}

void IBandEstimator::DestroyBandEstimator(IBandEstimator* estimator) {
    delete estimator;
}

// The factor 8 turns the bytes of a 1000 ms window into bits per second: 6250 bytes give 50000.
CBandEstimator::CBandEstimator(unsigned minBitrate)
    : m_incomingRate(1000, 8000.0f / 1000.0f), m_rateControl(minBitrate) {}

void CBandEstimator::OnRecvPacket(unsigned size, unsigned timestamp, unsigned now) {
    if (!m_detector) {
        m_detector = std::make_unique<OveruseDetector>(OverUseDetectorOptions{});
        m_detector->SetFlags(m_medianFlag, m_timeFlag, m_scaleFlag);
    }
    m_incomingRate.Update(size, now);
    // Read before the packet is applied, so that entering over-use can be told from staying in it:
    // the first runs the controller at once, the second only when TimeToReduceFurther agrees.
    const BandwidthUsage prior = m_detector->State();
    m_detector->Update(static_cast<uint16_t>(size), static_cast<int64_t>(timestamp), timestamp, now);
    if (m_detector->State() == kBwOverusing) {
        const uint32_t incoming = m_incomingRate.Rate(now);
        if (prior != kBwOverusing || m_rateControl.TimeToReduceFurther(now, incoming)) UpdateEstimate(now);
    }
}

void CBandEstimator::Process(unsigned now) {
    if (static_cast<int64_t>(now) - m_lastProcessTime < 1000) return;
    UpdateEstimate(now);
    m_lastProcessTime = now;
}

void CBandEstimator::UpdateRtt(unsigned rtt) {
    m_rateControl.SetRtt(rtt);
}

unsigned CBandEstimator::LatestEstimateBW() {
    return m_rateControl.ValidEstimate() ? m_rateControl.LatestEstimate() : 0;
}

void CBandEstimator::SetOverUseInitialThreshold(double threshold) {
    if (m_detector) m_detector->SetInitialThreshold(threshold);
}

void CBandEstimator::SetMedianAndTimeAndScaleFlag(bool median, bool time, bool scale) {
    m_medianFlag = median;
    m_timeFlag = time;
    m_scaleFlag = scale;
    if (m_detector) m_detector->SetFlags(median, time, scale);
}

int CBandEstimator::LatestEstimateStatus() {
    return m_detector ? m_detector->State() : kBwNormal;
}

void CBandEstimator::UpdateEstimate(int64_t nowMs) {
    if (!m_detector) return;
    const int64_t lastPacket = m_detector->LastPacketMs();
    if (lastPacket >= 0 && nowMs - lastPacket >= kStreamTimeOutMs) {
        // The next packet builds a new detector from the stored flags.
        m_detector.reset();
        m_rateControl.Reset();
        return;
    }
    const RateControlInput input{m_detector->State(), m_incomingRate.Rate(nowMs), m_detector->NoiseVar()};
    const RateControlRegion region = m_rateControl.Update(input, nowMs);
    m_rateControl.UpdateBandwidthEstimate(nowMs);
    m_detector->SetRateControlRegion(region);
}

}  // namespace AVREST
