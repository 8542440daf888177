/*
 * Turns audio packets into a delay estimate and a noise variance, each with a smoothed copy. Input
 * checks the stamp order, derives the delay variation between groups of equal stamps and compares
 * it with what slope and offset predict. The deviation updates the noise figures and, past some
 * gates, the Kalman state. Every path of Input ends in EstimateStep, which stores the stamp for
 * the next comparison. Nothing here locks, so calls on one object must not overlap.
 */
#include "engine/arq/arq_adapt_filter.h"

#include <algorithm>
#include <cmath>

#include "engine/os/zoft_log.h"

namespace ZoftARQ {

void ARQAdaptFilter::EstimateRandomDelay(double x) {
    // The weight grows with the sample count: the first call has a = 0 and takes x whole, the
    // second has 0.5, and from count 400 on a stays at 0.9975.
    const double a = (m_fAlphaCount - 1) / m_fAlphaCount;
    m_fAlphaCount = std::min(m_fAlphaCount + 1, 400.0);
    const double oldMean = m_fNoiseMean;
    m_fNoiseMean = a * m_fNoiseMean + (1 - a) * x;
    m_fNoiseVar = std::max(1.0, a * m_fNoiseVar + (1 - a) * (x - oldMean) * (x - oldMean));
}

double ARQAdaptFilter::CalculateEstimate() {
    double e = std::max(1.0, 2.33 * std::sqrt(m_fNoiseVar) - 30) + m_theta[1];
    // A negative offset can pull the sum below 1; the previous estimate then stands in, or 1 on
    // the first call.
    if (e < 1) e = m_fPrevEstimate > 0.01 ? m_fPrevEstimate : 1;
    e = std::min(e, 10000.0);
    m_fPrevEstimate = e;
    return e;
}

void ARQAdaptFilter::FrameSize(uint32_t length) {
    const double len = length;
    if (m_nSizes < 5) {
        m_fSizeSum += len;
        if (++m_nSizes == 5) m_fMean = m_fSizeSum / 5;
    } else if (len > m_fMean) {
        const double mean = 0.97 * m_fMean + 0.03 * len;
        if (len < m_fMean + 2 * std::sqrt(m_fVar)) m_fMean = mean;
        m_fVar = std::max(1.0, 0.97 * m_fVar + 0.03 * (len - mean) * (len - mean));
    }
    m_fMax = std::max(0.9999 * m_fMax, len);
}

void ARQAdaptFilter::Kalman(double w, double dL, double noise) {
    m_cov[0][0] += 2.5e-10;
    m_cov[1][1] += 1e-10;
    const double mh0 = m_cov[0][0] * dL + m_cov[0][1];
    const double mh1 = m_cov[1][0] * dL + m_cov[1][1];
    const double denom = dL * mh0 + mh1 + noise;
    if (std::fabs(denom) < 1e-9) return;
    const double k0 = mh0 / denom, k1 = mh1 / denom;
    const double res = w - (m_theta[0] * dL + m_theta[1]);
    m_theta[0] = std::max(m_theta[0] + k0 * res, 1e-6);
    m_theta[1] += k1 * res;
    // Row 0 is overwritten first, so its old values are kept for row 1, which needs them.
    const double t00 = m_cov[0][0], t01 = m_cov[0][1];
    m_cov[0][0] = (1 - k0 * dL) * t00 - k0 * m_cov[1][0];
    m_cov[0][1] = (1 - k0 * dL) * t01 - k0 * m_cov[1][1];
    m_cov[1][0] = m_cov[1][0] * (1 - k1) - k1 * dL * t00;
    m_cov[1][1] = m_cov[1][1] * (1 - k1) - k1 * dL * t01;
}

void ARQAdaptFilter::EstimateStep(uint32_t stamp) {
    m_nD = static_cast<uint32_t>(std::floor(CalculateEstimate() + 1 + 0.5));
    m_nV = static_cast<uint32_t>(m_fNoiseVar);
    m_nJ = (m_nD + 3 * m_nJ) / 4;
    m_nW = (m_nV + 3 * m_nW) / 4;
    m_nPrevStamp = stamp;
}

void ARQAdaptFilter::Input(uint32_t stamp, uint32_t arrivalMs, uint32_t length) {
    if (stamp == 0xFFFFFFFFu || m_nPrevStamp == 0xFFFFFFFFu) {
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "[INFO][EstimatorFilter] Input parameters Init. timestamplast: %lld, timestamp: %lld, "
                      "frame_size: %d.\n",
                      static_cast<long long>(m_nPrevStamp), static_cast<long long>(stamp),
                      static_cast<int>(length));
        EstimateStep(stamp);
        return;
    }
    double w = 0;
    if (++m_nPackets > 2) {
        const int32_t diff = static_cast<int32_t>(stamp - m_nPrevStamp);
        bool older = false;
        // The signed difference tells a wrap from a late packet: from 0xFFFFFFF0 to 4 it is +20, a
        // step forward although the number fell.
        if (stamp < m_nPrevStamp && diff > 0) {
            ++m_nWraps;
        } else if (stamp > m_nPrevStamp && diff < 0) {
            --m_nWraps;
            older = true;
        } else if (stamp < m_nPrevStamp) {
            older = true;
        }
        if (older) {
            EstimateStep(stamp);
            return;
        }
    }
    if (!m_bGroup) {
        m_bGroup = true;
        m_nGroupStamp = stamp;
        m_nGroupTime = arrivalMs;
    } else if (static_cast<int32_t>(stamp - m_nGroupStamp) > 0) {
        // The variation belongs to the two groups already complete, not to the new packet: groups
        // stamped 0 and 20 that arrived at 100 and 125 give w = 25 - 20 = 5.
        if (m_bPrevGroup)
            w = static_cast<double>(static_cast<int32_t>(m_nGroupTime - m_nPrevGroupTime) -
                                    static_cast<int32_t>(m_nGroupStamp - m_nPrevGroupStamp));
        m_bPrevGroup = true;
        m_nPrevGroupStamp = m_nGroupStamp;
        m_nPrevGroupTime = m_nGroupTime;
        m_nGroupStamp = stamp;
        m_nGroupTime = arrivalMs;
    }
    w = std::trunc(w);
    FrameSize(length);
    if (m_bHaveLength) {
        const double dL = static_cast<double>(length) - static_cast<double>(m_nPrevLength);
        const double dev = w - (m_theta[0] * dL + m_theta[1]);
        const double sd = std::sqrt(m_fNoiseVar);
        if (std::fabs(dev) < 15 * sd || length > m_fMean + 3 * std::sqrt(m_fVar)) {
            EstimateRandomDelay(dev);
            // The measurement noise falls as the size change grows: with sd = 2 it is 602 for
            // equal sizes and about 223 when the change equals m_fMax.
            if (dev >= 0 && dL > -0.25 * m_fMax && m_fMax >= 1)
                Kalman(w, dL, std::max(1.0, sd * (300 * std::exp(-std::fabs(dL) / m_fMax) + 1)));
        } else {
            // An outlier enters the noise figures as 15 standard deviations and does not reach the
            // Kalman state.
            EstimateRandomDelay(dev < 0 ? -15 * sd : 15 * sd);
        }
    }
    m_bHaveLength = true;
    m_nPrevLength = length;
    EstimateStep(stamp);
}

}  // namespace ZoftARQ
