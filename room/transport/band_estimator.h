#pragma once
// AVREST::IBandEstimator / CBandEstimator: the receive-side bandwidth estimator for incoming audio. It
// measures the incoming rate over one second, detects congestion from queuing-delay growth and runs an
// increase/decrease controller that yields an estimate (bps) and a usage state. No lock of its own:
// the owner serialises every call into one estimator.
#include <cstdint>
#include <memory>

#include "room/transport/overuse_detector.h"
#include "room/transport/rate_statistics.h"
#include "room/transport/remote_rate_control.h"

namespace AVREST {

class IBandEstimator {
public:
    virtual ~IBandEstimator() = default;
    // One received packet: size (bytes), its media-head time value (ms), local time (ms).
    virtual void OnRecvPacket(unsigned size, unsigned timestamp, unsigned now) = 0;
    // Updates the estimate at most once per 1000 ms.
    virtual void Process(unsigned now) = 0;
    // The round-trip time (ms) the controller reacts to.
    virtual void UpdateRtt(unsigned rtt) = 0;
    // The estimate (bps) once valid, else 0.
    virtual unsigned LatestEstimateBW() = 0;
    // Replaces the detector's initial threshold when a detector exists.
    virtual void SetOverUseInitialThreshold(double threshold) = 0;
    virtual void SetMedianAndTimeAndScaleFlag(bool median, bool time, bool scale) = 0;
    // The detector's state (BandwidthUsage), 0 without a detector.
    virtual int LatestEstimateStatus() = 0;

    // A new estimator with the given minimum rate (bps).
    static IBandEstimator* CreateBandEstimator(unsigned minBitrate);
    // Deletes an estimator; null is allowed.
    static void DestroyBandEstimator(IBandEstimator* estimator);
};

class CBandEstimator : public IBandEstimator {
public:
    explicit CBandEstimator(unsigned minBitrate);
    void OnRecvPacket(unsigned size, unsigned timestamp, unsigned now) override;
    void Process(unsigned now) override;
    void UpdateRtt(unsigned rtt) override;
    unsigned LatestEstimateBW() override;
    void SetOverUseInitialThreshold(double threshold) override;
    void SetMedianAndTimeAndScaleFlag(bool median, bool time, bool scale) override;
    int LatestEstimateStatus() override;

private:
    void UpdateEstimate(int64_t nowMs);

    int64_t m_lastProcessTime = 0;  // ms
    std::unique_ptr<OveruseDetector> m_detector;
    RateStatistics m_incomingRate;
    RemoteRateControl m_rateControl;
    bool m_medianFlag = false;
    bool m_timeFlag = false;
    bool m_scaleFlag = true;
};

}  // namespace AVREST
