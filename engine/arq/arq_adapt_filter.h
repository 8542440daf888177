#pragma once
// Delay estimator of the retransmission state: a frame-delay Kalman filter over audio packets
// (sender stamp in ms, arrival tick in ms, length in bytes) that tracks the delay caused by packet
// size and the random network delay, giving the delay estimate D and noise variance V with their
// smoothed values J and W.
#include <cstdint>

namespace ZoftARQ {

class ARQAdaptFilter {
public:
    // One audio packet.
    void Input(uint32_t stamp, uint32_t arrivalMs, uint32_t length);
    uint32_t D() const { return m_nD; }  // latest delay estimate, ms
    uint32_t J() const { return m_nJ; }  // smoothed delay estimate, ms
    uint32_t V() const { return m_nV; }  // latest noise variance
    uint32_t W() const { return m_nW; }  // smoothed noise variance
    // Updates the noise mean and variance with a deviation.
    void EstimateRandomDelay(double x);
    // max(1, 2.33 x sqrt(variance) - 30) + offset, kept at 1..10000.
    double CalculateEstimate();

private:
    void FrameSize(uint32_t length);
    void Kalman(double w, double sizeChange, double noise);
    void EstimateStep(uint32_t stamp);

    uint32_t m_nPrevStamp = 0;
    int m_nPackets = 0;
    int32_t m_nWraps = 0;
    bool m_bGroup = false, m_bPrevGroup = false;
    uint32_t m_nGroupStamp = 0, m_nGroupTime = 0;
    uint32_t m_nPrevGroupStamp = 0, m_nPrevGroupTime = 0;
    // Frame sizes, bytes.
    double m_fSizeSum = 0;
    int m_nSizes = 0;
    double m_fMean = 100, m_fVar = 100, m_fMax = 200;
    bool m_bHaveLength = false;
    uint32_t m_nPrevLength = 0;
    // Filter state: slope and offset with their covariance.
    double m_theta[2] = {1.0 / 64000.0, 0.0};
    double m_cov[2][2] = {{1e-4, 0}, {0, 1e2}};
    double m_fNoiseMean = 0, m_fNoiseVar = 4.0;
    double m_fAlphaCount = 1;
    double m_fPrevEstimate = -1;
    uint32_t m_nD = 0, m_nV = 0, m_nJ = 0, m_nW = 0;
};

}  // namespace ZoftARQ
