/*
 * Computes a gain for each sample from a peak envelope and a piecewise curve in dB, smooths it and
 * applies it to a delayed copy of the signal, so the gain starts moving before a peak comes out.
 * Thresholds are read directly while processing, but ratios, times and rate act only through
 * Reset. Init restores the defaults and ends with Reset; the lib_ functions add argument checks.
 */
#include "engine/dsp/karaoke_drc.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {
constexpr float kCeiling = 0.9999695f;  // 32767/32768
}  // namespace

void CDrc::Init() {
    m_fAttackMs = 0.5f;
    m_fReleaseMs = 200.0f;
    m_fLimitThreshold = -0.5f;
    m_fCompressThreshold = -20.0f;
    m_fExpandThreshold = -90.0f;
    m_fGateThreshold = -120.0f;
    m_fCompressRatio = 1.0f;
    m_fExpandRatio = 1.0f;
    m_fGateRatio = 0.0001f;
    m_nAutoMakeup = 1;
    m_nLookAhead = 20;
    m_fGain = 1.0f;
    m_fEnvelope = 0.0f;
    m_fMakeup = 0.0f;
    m_fLevel = 0.0f;
    m_nPos[0] = m_nPos[1] = 0;
    // The rate has to be set before Reset, which divides by it.
    m_nRate = 48000;
    Reset();
}

void CDrc::Reset() {
    // The factor 2.2 makes the set time the 10 to 90 % rise time: 0.5 ms at 48000 Hz gives 1 -
    // exp(-2200 / 24000) = 0.088 per sample.
    m_fAttackCoef = 1.0f - std::exp(-2.2f * 1000.0f / (m_fAttackMs * static_cast<float>(m_nRate)));
    m_fReleaseCoef = 1.0f - std::exp(-2.2f * 1000.0f / (m_fReleaseMs * static_cast<float>(m_nRate)));
    m_fLimitSlope = 1.0f;
    m_fCompressSlope = 1.0f - 1.0f / m_fCompressRatio;
    m_fExpandSlope = 1.0f - 1.0f / m_fExpandRatio;
    m_fGateSlope = 1.0f - 1.0f / m_fGateRatio;
    // The make-up raises the curve's output at the limit threshold to 0 dB; the defaults give 20 -
    // 19.5 / 1 = 0.5 dB. With the flag off, m_fMakeup keeps its value.
    if (m_nAutoMakeup)
        m_fMakeup = -m_fCompressThreshold - (m_fLimitThreshold - m_fCompressThreshold) / m_fCompressRatio;
    // The clamp comes first because the length is the divisor below, and the remainder pulls
    // positions back inside a shortened line.
    m_nLookAhead = std::clamp(m_nLookAhead, 1, kDrcLookAheadCapacity);
    std::fill_n(m_fLine[0], m_nLookAhead, 0.0f);
    std::fill_n(m_fLine[1], m_nLookAhead, 0.0f);
    m_nPos[0] = static_cast<int16_t>(m_nPos[0] % m_nLookAhead);
    m_nPos[1] = static_cast<int16_t>(m_nPos[1] % m_nLookAhead);
}

void CDrc::Proc(float* buf, int n) {
    for (int i = 0; i < n; ++i) {
        const float x = buf[i];
        // Both members of the pair are x, so their common peak is |x|.
        const float p = std::fabs(x);
        if (p > m_fEnvelope)
            m_fEnvelope = p * m_fAttackCoef + m_fEnvelope * (1.0f - m_fAttackCoef);
        else
            m_fEnvelope = m_fEnvelope * (1.0f - m_fReleaseCoef);
        // The added 1e-6 holds silence near -120 dB instead of taking the logarithm of zero.
        const float level = 20.0f * std::log10(m_fEnvelope + 1e-6f);
        m_fLevel = level;
        float h;
        // With limit -3, compress -9 and ratio 2, a level of -5 gives h = -4 * 0.5 = -2 dB. A
        // level of -1 gives -6 * 0.5 - 2 = -5 dB, so everything above the limit comes out at -6
        // dB.
        if (level > m_fLimitThreshold)
            h = (m_fCompressThreshold - m_fLimitThreshold) * m_fCompressSlope -
                (level - m_fLimitThreshold) * m_fLimitSlope;
        else if (level > m_fCompressThreshold)
            h = -(level - m_fCompressThreshold) * m_fCompressSlope;
        else if (level > m_fExpandThreshold)
            h = 0.0f;
        else if (level > m_fGateThreshold)
            h = -(level - m_fExpandThreshold) * m_fExpandSlope;
        else
            h = (m_fExpandThreshold - m_fGateThreshold) * m_fExpandSlope -
                (level - m_fExpandThreshold) * m_fGateSlope;
        const float g = std::pow(10.0f, (h + m_fMakeup) / 20.0f);
        // A falling gain uses the fast attack coefficient, a rising one the slow release.
        const float k = m_fGain > g ? m_fAttackCoef : m_fReleaseCoef;
        m_fGain = k * g + (1.0f - k) * m_fGain;

        float out[2];
        for (int c = 0; c < 2; ++c) {
            // The slot holds the sample from m_nLookAhead steps ago, so it must be read before x
            // replaces it. The upper clamp lets the result times 32768 fit 16 bits.
            float& slot = m_fLine[c][m_nPos[c]];
            out[c] = std::clamp(slot * m_fGain, -1.0f, kCeiling);
            slot = x;
            m_nPos[c] = static_cast<int16_t>((m_nPos[c] + 1) % m_nLookAhead);
        }
        buf[i] = out[0];
    }
}

int lib_drc_init(CDrc** out) {
    if (!out) return kDrcErrNoMemory;
    CDrc* drc = new (std::nothrow) CDrc();
    *out = drc;
    if (!drc) return kDrcErrNoMemory;
    drc->Init();
    return 0;
}

// Init discards earlier settings, so callers must apply theirs after this call.
int lib_drc_reset(CDrc* drc) {
    if (!drc) return kDrcErrNull;
    drc->Init();
    drc->m_nEnabled = 1;
    drc->Reset();
    return 0;
}

int lib_drc_proc(CDrc* drc, float* buf, int n) {
    if (!drc || !buf || n < 0 || n > kDrcMaxSamples) return kDrcErrProc;
    drc->Proc(buf, n);
    return 0;
}

int lib_drc_free(CDrc* drc) {
    if (!drc) return kDrcErrFree;
    delete drc;
    return 0;
}
