/*
 * Renders a mono source for two ears by convolving it with a pair of impulse responses chosen by
 * azimuth, then evens out the level. Process works in place on interleaved 16-bit stereo, in four
 * hops of 5 ms; each hop is windowed with the one before it, convolved, overlap-added and scaled
 * for distance, and Dynamics then runs over the whole frame. Overlap sums, delay lines, peak and
 * gain carry over between calls, so frames must arrive in stream order. Until LoadResource
 * succeeds the taps are zero and the output is silent.
 */
#include "engine/nodes/spatializer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace TE {

CSpatializer::CSpatializer(int rate, const SpatialDynamics_t& dynamics)
    : m_nRate(rate), m_nHop(rate / 200), m_oDyn(dynamics) {
    // Attack and release are per-sample smoothing factors; values of zero or less select defaults
    // scaled by the rate. At 48000 Hz the attack becomes 1 - exp(-4400 / 48000), about 0.088.
    if (m_oDyn.attack <= 0.0f) m_oDyn.attack = 1.0f - std::exp(-4400.0f / static_cast<float>(rate));
    if (m_oDyn.release <= 0.0f) m_oDyn.release = 1.0f - std::exp(-11.0f / static_cast<float>(rate));
    const int block = 2 * m_nHop;
    m_window.resize(static_cast<size_t>(block));
    // Dividing by block rather than block - 1 makes the weights at i and i + m_nHop add up to 1,
    // so overlapping blocks restore the signal level. At 48000 Hz a hop is 240 samples and a block
    // 480.
    for (int i = 0; i < block; ++i) {
        m_window[static_cast<size_t>(i)] =
            0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) /
                                   static_cast<float>(block));
    }
    m_prevHop.assign(static_cast<size_t>(m_nHop), 0.0f);
    m_block.assign(static_cast<size_t>(block), 0.0f);
    m_olaL.assign(static_cast<size_t>(block + kTaps), 0.0f);
    m_olaR.assign(static_cast<size_t>(block + kTaps), 0.0f);
    m_outL.assign(static_cast<size_t>(4 * m_nHop), 0.0f);
    m_outR.assign(static_cast<size_t>(4 * m_nHop), 0.0f);
    m_tapsL.assign(kTaps, 0.0f);
    m_tapsR.assign(kTaps, 0.0f);
    // At least one slot, because Dynamics takes the position modulo this size; a delay of 0
    // therefore acts as one sample.
    m_delayL.assign(static_cast<size_t>(std::max(1, m_oDyn.delay)), 0.0f);
    m_delayR.assign(static_cast<size_t>(std::max(1, m_oDyn.delay)), 0.0f);
}

int CSpatializer::LoadResource(const char* path) {
    if (path == nullptr) return -1;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return -1;
    std::vector<double> data(static_cast<size_t>(kResourceBytes / 8));
    const size_t got = std::fread(data.data(), 8, data.size(), f);
    // Probes for one byte more, so that just a file of exactly the expected size is accepted.
    const bool longer = std::fgetc(f) != EOF;
    std::fclose(f);
    if (got != data.size() || longer) return -1;
    // Impulse responses are small numbers: a tap that is not a number or is far out of range would
    // end as a non-number in the renderer's integer conversion.
    for (const double tap : data)
        if (!std::isfinite(tap) || std::fabs(tap) > kMaxTap) return -1;
    // Reached only after all checks, so a failed load keeps the previous table. The -1 below makes
    // the next Process fetch its taps anew.
    m_resource = std::move(data);
    m_nLoadedAzimuth = -1;
    return 0;
}

void CSpatializer::SetPosition(float distance, float elevation, float azimuth) {
    m_fDistance = distance;
    m_fElevation = elevation;
    m_fAzimuth = azimuth < 0.0f ? azimuth + 360.0f : azimuth;
}

float CSpatializer::DistanceGain(float distance) {
    if (distance <= 40.0f) return 1.0f;
    // Meets both neighbours without a step: 40 / 40 is 1 and 40 / 400 is 0.1. A distance of 80
    // gives 0.5.
    if (distance < 400.0f) return 40.0f / distance;
    return 0.1f;
}

// Drops the fraction, wraps into 0..359, then goes to the nearest multiple of 5: 12.9 gives 10 and
// 13 gives 15. From 358 up the result is 360, not 0, so callers must accept both.
int CSpatializer::RoundAzimuth(float azimuth) {
    int a = static_cast<int>(azimuth);
    a = ((a % 360) + 360) % 360;
    const int rest = a % 5;
    return rest <= 2 ? a - rest : a + (5 - rest);
}

void CSpatializer::LoadEntry(int azimuth) {
    m_nLoadedAzimuth = azimuth;
    if (m_resource.empty()) return;
    // An entry holds kTaps left values followed by kTaps right ones. Azimuth 90 is entry 18 and
    // 360 is entry 72, so the table needs 73 entries.
    const size_t base = static_cast<size_t>(azimuth / 5) * kTaps * 2;
    for (int i = 0; i < kTaps; ++i) {
        m_tapsL[static_cast<size_t>(i)] = static_cast<float>(m_resource[base + static_cast<size_t>(i)]);
        m_tapsR[static_cast<size_t>(i)] =
            static_cast<float>(m_resource[base + kTaps + static_cast<size_t>(i)]);
    }
}

void CSpatializer::Process(int16_t* frame) {
    const int rounded = RoundAzimuth(m_fAzimuth);
    // 0 and 360 are the same direction, so moving between them reloads nothing.
    const bool same = rounded == m_nLoadedAzimuth ||
                      (rounded % 360 == 0 && m_nLoadedAzimuth % 360 == 0 && m_nLoadedAzimuth >= 0);
    if (!same) LoadEntry(rounded);
    const float g = DistanceGain(m_fDistance);
    const int block = 2 * m_nHop;
    const int ola = block + kTaps;
    for (int h = 0; h < 4; ++h) {
        // Block of the previous and the current hop under the window.
        for (int i = 0; i < m_nHop; ++i) {
            // Reads only the left sample of each pair. The output is written after all four hops,
            // so working in place destroys no input still needed.
            const float x = static_cast<float>(frame[2 * (h * m_nHop + i)]) / 32768.0f;
            m_block[static_cast<size_t>(i)] =
                m_prevHop[static_cast<size_t>(i)] * m_window[static_cast<size_t>(i)];
            m_block[static_cast<size_t>(m_nHop + i)] = x * m_window[static_cast<size_t>(m_nHop + i)];
            m_prevHop[static_cast<size_t>(i)] = x;
        }
        float energy = 0.0f;
        for (float v : m_block) energy += v * v;
        // Near-silent blocks skip the costly convolution, but the sums are still output and
        // shifted below, so earlier tails ring out.
        if (energy >= 0.0001f) {
            // Linear convolution of the block with both ears' taps, added to the running sums.
            for (int n = 0; n < block; ++n) {
                const float v = m_block[static_cast<size_t>(n)];
                if (v == 0.0f) continue;
                float* l = &m_olaL[static_cast<size_t>(n)];
                float* r = &m_olaR[static_cast<size_t>(n)];
                for (int k = 0; k < kTaps; ++k) {
                    l[k] += v * m_tapsL[static_cast<size_t>(k)];
                    r[k] += v * m_tapsR[static_cast<size_t>(k)];
                }
            }
        }
        // The first hop of the sums is complete now, as later blocks begin one hop further on.
        for (int i = 0; i < m_nHop; ++i) {
            m_outL[static_cast<size_t>(h * m_nHop + i)] = m_olaL[static_cast<size_t>(i)] * g;
            m_outR[static_cast<size_t>(h * m_nHop + i)] = m_olaR[static_cast<size_t>(i)] * g;
        }
        std::copy(m_olaL.begin() + m_nHop, m_olaL.begin() + ola, m_olaL.begin());
        std::copy(m_olaR.begin() + m_nHop, m_olaR.begin() + ola, m_olaR.begin());
        // The freed end must be zero, since the next block adds to it.
        std::fill(m_olaL.begin() + (ola - m_nHop), m_olaL.end(), 0.0f);
        std::fill(m_olaR.begin() + (ola - m_nHop), m_olaR.end(), 0.0f);
    }
    const int count = 4 * m_nHop;
    Dynamics(m_outL.data(), m_outR.data(), count);
    for (int i = 0; i < count; ++i) {
        frame[2 * i] =
            static_cast<int16_t>(std::clamp(m_outL[static_cast<size_t>(i)] * 32768.0f, -32768.0f, 32767.0f));
        frame[2 * i + 1] =
            static_cast<int16_t>(std::clamp(m_outR[static_cast<size_t>(i)] * 32768.0f, -32768.0f, 32767.0f));
    }
}

void CSpatializer::ContinueFrom(const CSpatializer& other) {
    // The copied state fits only with equal hop, delay length and smoothing factors; otherwise
    // this object silently keeps its own. Taps and resource are not taken over.
    if (other.m_nHop != m_nHop || other.m_delayL.size() != m_delayL.size() ||
        other.m_oDyn.attack != m_oDyn.attack || other.m_oDyn.release != m_oDyn.release)
        return;
    std::copy(other.m_prevHop.begin(), other.m_prevHop.end(), m_prevHop.begin());
    std::copy(other.m_olaL.begin(), other.m_olaL.end(), m_olaL.begin());
    std::copy(other.m_olaR.begin(), other.m_olaR.end(), m_olaR.begin());
    std::copy(other.m_delayL.begin(), other.m_delayL.end(), m_delayL.begin());
    std::copy(other.m_delayR.begin(), other.m_delayR.end(), m_delayR.begin());
    m_nDelayPos = other.m_nDelayPos;
    m_fPeak = other.m_fPeak;
    m_fGain = other.m_fGain;
    m_fDistance = other.m_fDistance;
    m_fElevation = other.m_fElevation;
    m_fAzimuth = other.m_fAzimuth;
}

void CSpatializer::Dynamics(float* left, float* right, int count) {
    const SpatialDynamics_t& d = m_oDyn;
    const int len = static_cast<int>(m_delayL.size());
    for (int i = 0; i < count; ++i) {
        // The louder ear drives one common gain, which preserves the level difference between the
        // ears that conveys direction.
        const float x = std::max(std::fabs(left[i]), std::fabs(right[i]));
        m_fPeak = x > m_fPeak ? x * d.attack + m_fPeak * (1.0f - d.attack) : m_fPeak * (1.0f - d.release);
        // The small offset avoids the logarithm of zero and puts the floor at -120 dB.
        const float level = 20.0f * std::log10(m_fPeak + 0.000001f);
        float gainDb = 0.0f;
        // The thresholds are expected to fall from t1 to t4. The first term carries on from the
        // next segment: at level t1 both give (t2 - t1) * s2. Between t3 and t2 only the make-up
        // gain applies.
        if (level > d.t1) {
            gainDb = (d.t2 - d.t1) * d.s2 - (level - d.t1) * d.s1;
        } else if (level > d.t2) {
            gainDb = -(level - d.t2) * d.s2;
        } else if (level > d.t3) {
            gainDb = 0.0f;
        } else if (level > d.t4) {
            gainDb = -(level - d.t3) * d.s3;
        } else {
            gainDb = (d.t3 - d.t4) * d.s3 - (level - d.t3) * d.s4;
        }
        // The gate's slope can ask for gains far beyond float range; keep the exponent finite.
        const float target = std::pow(10.0f, std::clamp(gainDb + d.makeUpDb, -200.0f, 200.0f) / 20.0f);
        // A falling gain follows the attack factor, a rising one the release factor.
        const float coeff = target < m_fGain ? d.attack : d.release;
        m_fGain += (target - m_fGain) * coeff;
        // The gain comes from the newest sample but is applied to the delayed one, so it starts to
        // drop before a peak reaches the output. The slot must be read before it is overwritten.
        const float dl = m_delayL[static_cast<size_t>(m_nDelayPos)];
        const float dr = m_delayR[static_cast<size_t>(m_nDelayPos)];
        m_delayL[static_cast<size_t>(m_nDelayPos)] = left[i];
        m_delayR[static_cast<size_t>(m_nDelayPos)] = right[i];
        m_nDelayPos = (m_nDelayPos + 1) % len;
        left[i] = std::clamp(dl * m_fGain, -1.0f, 0.9999695f);
        right[i] = std::clamp(dr * m_fGain, -1.0f, 0.9999695f);
    }
}

}  // namespace TE
