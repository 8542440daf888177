/*
 * Turns a PCM format and a frame duration into frame size, rate ratio, overflow limits, block
 * alignment and bit rate. Derive does the arithmetic without touching any object, and both
 * PCMUpdateFormat and the static CalcFrameSize use it, so they agree. The overriding setters first
 * change the stored fields and then recompute. Setters that are not overridden only store, so
 * PCMUpdateFormat has to run after them, as the second Create does after SetAudio.
 */
#include "engine/buffer/pcm_strm_type.h"

#include <numeric>

#include "engine/os/qt_result.h"

namespace TE {

namespace {

constexpr int32_t kUnitsPerSecond = 10000000;  // 100 ns units

struct PcmDerived {
    int32_t num;
    int32_t den;
    int32_t limitNum;  // 0x7FFFFFFF / num
    int32_t limitDen;  // 0x7FFFFFFF / den
    int32_t blockAlign;
    int32_t frameSize;
    int32_t bitRate;
};

// For 44100 Hz, mono, 16 bits and 200000 units the gcd is 100, so the ratio is 441/100000. That
// gives 200000 * 441 / 100000 = 882 samples of 2 bytes, or 1764 bytes.
PcmDerived Derive(int sampleRate, int channels, int bits, int duration) {
    PcmDerived d{};
    // Raising the rate to at least 1 keeps num and den at 1 or more, so none of the divisions
    // below can be by zero.
    int32_t r = sampleRate < 1 ? 8000 : sampleRate;
    int32_t g = std::gcd(r, kUnitsPerSecond);
    d.num = r / g;
    d.den = kUnitsPerSecond / g;
    d.limitNum = 0x7FFFFFFF / d.num;
    d.limitDen = 0x7FFFFFFF / d.den;
    int32_t b = bits < 1 ? 16 : bits;
    int32_t c = channels < 1 ? 1 : channels;
    d.blockAlign = static_cast<int32_t>(int64_t{c} * b / 8);
    int64_t samples;
    // Inside these bounds duration * num fits in 32 bits. At 8000 Hz num is 1, so a duration of
    // 0x7FFFFFFF equals the limit and takes the 64-bit branch.
    if (-d.limitNum < duration && duration < d.limitNum) {
        samples = duration * d.num / d.den;
    } else {
        samples = int64_t{duration} * d.num / d.den;
    }
    // Out-of-range formats wrap like 32-bit arithmetic instead of overflowing.
    d.frameSize = static_cast<int32_t>(static_cast<uint64_t>(d.blockAlign) * static_cast<uint64_t>(samples));
    d.bitRate = static_cast<int32_t>(int64_t{r} * b);
    return d;
}

}  // namespace

int CPCMStrmType::Create(CPCMStrmType** out) {
    if (!out) return QT_E_POINTER;
    auto* type = new CPCMStrmType;
    type->PCMUpdateFormat();
    type->AddRef();
    *out = type;
    return QT_S_OK;
}

int CPCMStrmType::Create(CPCMStrmType** out, int sampleRate, int channels, int bits, int duration) {
    // This call rejects a null out, so *out can be dereferenced after the check.
    int rc = Create(out);
    if (rc != QT_S_OK) return rc;
    (*out)->SetAudio(STRM_TYPE_PCM, sampleRate, channels, bits, duration);
    (*out)->PCMUpdateFormat();
    return rc;
}

void CPCMStrmType::PCMUpdateFormat() {
    if (m_nCat != STRM_CAT_AUDIO || m_nType != STRM_TYPE_PCM) {
        m_nFrameSize = 0;
        // The ratio becomes 1/1, not 0/0, so dividing by either part stays defined.
        m_nNum = 1;
        m_nDen = 1;
        m_nLimitDen = 0;
        m_nLimitNum = 0;
        m_nBlockAlign = 0;
        m_nBitRate = 0;
        return;
    }
    PcmDerived d =
        Derive(m_stDetails.nSampleRate, m_stDetails.nChannels, m_stDetails.nBitsPerSample, m_nDuration);
    m_nNum = d.num;
    m_nDen = d.den;
    m_nLimitNum = d.limitNum;
    m_nLimitDen = d.limitDen;
    m_nBlockAlign = d.blockAlign;
    m_nFrameSize = d.frameSize;
    m_nBitRate = d.bitRate;
}

int CPCMStrmType::CalcFrameSize(int sampleRate, int channels, int bits, int duration) {
    return Derive(sampleRate, channels, bits, duration).frameSize;
}

int CPCMStrmType::Clear() {
    int rc = CParStrmType::Clear();
    PCMUpdateFormat();
    return rc;
}

int CPCMStrmType::CopyFrom(CParStrmType* src) {
    int rc = CParStrmType::CopyFrom(src);
    // Runs whatever the base call returned, and replaces any bit rate it left with the derived
    // one.
    PCMUpdateFormat();
    return rc;
}

int CPCMStrmType::SetBitRate(int /*bitRate*/) {
    // Reports success though nothing is stored, so callers holding a CParStrmType need no special
    // case for PCM.
    return QT_S_OK;
}

int CPCMStrmType::SetInternalSampleRate(int /*rate*/) {
    return QT_S_OK;
}

int CPCMStrmType::SetComplexity(int /*complexity*/) {
    return QT_S_OK;
}

int CPCMStrmType::SetDuration(int duration) {
    m_nDuration = duration;
    PCMUpdateFormat();
    return QT_S_OK;
}

int CPCMStrmType::SetDetails(StrmTypeDetails_t* details) {
    int rc = CParStrmType::SetDetails(details);
    PCMUpdateFormat();
    return rc;
}

}  // namespace TE
