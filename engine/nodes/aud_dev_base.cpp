/*
 * Translates the public volume into a digital gain plus a device volume, and turns frame peaks
 * into a decaying level. SetDevVol passes its two results to OnDigitalGain and OnVolLinear, and
 * the latter goes on to OnVolDB; GetDevVol comes back through GetVolLinear and GetVolDB. These
 * steps are virtual, so a derived node can replace one and keep the rest. MeasurePeak writes the
 * meter and GetDevLvl reads it, clearing it once measurements stop.
 */
#include "engine/nodes/aud_dev_base.h"

#include <algorithm>
#include <cmath>

#include "engine/buffer/pcm_strm_type.h"
#include "engine/buffer/ref_ptr.h"

namespace TE {

int CAudDevBase::SetMute(bool) {
    return -1;
}

int CAudDevBase::GetDevVol(uint32_t* volume) {
    uint32_t linear = 0;
    const int r = GetVolLinear(&linear);
    const float g = std::max(1.0f, GetDigitalGain());
    float fraction = 0.0f;
    // Equal limits would divide by zero; the fraction then stays 0 and the volume reads as
    // m_nVolMin.
    if (m_nDevMax != m_nDevMin) {
        fraction = static_cast<float>(linear - m_nDevMin) / static_cast<float>(m_nDevMax - m_nDevMin);
    }
    const auto v = static_cast<uint32_t>(static_cast<float>(m_nVolMin) +
                                         static_cast<float>(m_nVolMax - m_nVolMin) * g * fraction + 0.5f);
    // With the default scale, linear 32867 at gain 3 gives 98601, which is cut to 65535.
    if (volume != nullptr) *volume = std::min(v, m_nVolCap);
    return r;
}

int CAudDevBase::SetDevVol(uint32_t volume) {
    const uint32_t v = std::min(volume, m_nVolCap);
    const float f = static_cast<float>(v - m_nVolMin) / static_cast<float>(m_nVolMax - m_nVolMin);
    // Rises above 1 only if m_nVolCap lies above m_nVolMax; with the defaults both are 65535 and
    // the gain stays 1.
    const float gain = std::max(f, 1.0f);
    // Inside the scale the device gets a slight upward bias so the lowest steps stay audible.
    const float m = f <= 1.0f ? std::min(1.0f, f + 0.001511f) : 1.0f;
    uint32_t linear = 0;
    if (m_nDevMax != m_nDevMin) {
        linear = static_cast<uint32_t>(static_cast<float>(m_nDevMin) +
                                       static_cast<float>(m_nDevMax - m_nDevMin) * m);
    }
    const int result = OnDigitalGain(gain) | OnVolLinear(linear);
    if (m_bKeepMeterFactor) m_fMeterFactor = m;
    return result;
}

int CAudDevBase::GetDevLvl(uint32_t* level) {
    const uint32_t measured = m_nMeterCount.load(std::memory_order_relaxed);
    // The first poll after a measurement resets the count and the next five raise it, so the sixth
    // poll is the one that clears the meter.
    if (measured == m_nLastMeterCount) {
        if (m_nStalePolls < 5) ++m_nStalePolls;
        if (m_nStalePolls == 5) m_fMeter.store(0.0f, std::memory_order_relaxed);
    } else {
        m_nStalePolls = 0;
    }
    m_nLastMeterCount = measured;
    if (level != nullptr) {
        const float meter = m_fMeter.load(std::memory_order_relaxed);
        *level = static_cast<uint32_t>(static_cast<float>(m_nLevelFullScale) * (meter * m_fMeterFactor) /
                                       static_cast<float>(m_nMeterFullScale));
    }
    return 0;
}

int CAudDevBase::EnableMeter(bool on) {
    m_bMeterEnabled = on;
    return 0;
}

int CAudDevBase::GetDevMeter() {
    return static_cast<int>(m_fMeter.load(std::memory_order_relaxed));
}

int CAudDevBase::OnVolLinear(uint32_t linear) {
    float dB = m_fMinDB;
    // Keeps the logarithm away from zero: the minimum maps straight to the dB floor. Half the
    // range gives about -6 dB.
    if (linear > m_nDevMin && m_nDevMax != m_nDevMin) {
        const float ratio =
            static_cast<float>(linear - m_nDevMin) / static_cast<float>(m_nDevMax - m_nDevMin);
        dB = std::max(m_fMinDB, 20.0f * std::log10(ratio));
    }
    return OnVolDB(dB);
}

int CAudDevBase::GetVolLinear(uint32_t* linear) {
    // Stays 0 dB if GetVolDB writes nothing, which yields the device maximum.
    float dB = 0.0f;
    const int r = GetVolDB(&dB);
    uint32_t out = m_nDevMin;
    // The floor has to be treated apart: -100 dB through the formula would round to 1 on the
    // default range, not 0.
    if (dB > m_fMinDB) {
        out = static_cast<uint32_t>(static_cast<float>(m_nDevMin) +
                                    static_cast<float>(m_nDevMax - m_nDevMin) * std::pow(10.0f, dB / 20.0f) +
                                    0.5f);
    }
    if (linear != nullptr) *linear = out;
    return r;
}

int CAudDevBase::OnDigitalGain(float gain) {
    m_fDigitalGain = gain;
    return 0;
}

float CAudDevBase::GetDigitalGain() {
    return m_fDigitalGain;
}

int CAudDevBase::FrameIsMute(uint8_t* data, int length, bool* mute) {
    if (mute == nullptr) return -1;
    if (data == nullptr || length < 2) {
        *mute = true;
        return 0;
    }
    int quiet = 0;
    int loud = 0;
    // The index counts bytes, so 800 bytes give 200 inspected samples at offsets 0 to 398.
    for (int i = 0; i < length / 2; i += 2) {
        if (data[i] < 100) {
            ++quiet;
        } else {
            ++loud;
        }
    }
    *mute = quiet >= 100 * loud;
    return 0;
}

void CAudDevBase::SetType(CParStrmType* type) {
    CPCMStrmType* raw = nullptr;
    if (type == nullptr || CPCMStrmType::Create(&raw) != 0) return;
    CRefPtr<CPCMStrmType> copy;
    copy.Attach(raw);
    copy->CopyFrom(type);
}

void CAudDevBase::MeasurePeak(int peak) {
    // Counted even for a peak of 0, so silent frames still pass as fresh measurements. The load
    // and store below are separate steps, which suits a single feeding thread.
    m_nMeterCount.fetch_add(1, std::memory_order_relaxed);
    const float decayed = m_fMeterDecay * m_fMeter.load(std::memory_order_relaxed);
    m_fMeter.store(std::max(static_cast<float>(peak), decayed), std::memory_order_relaxed);
}

}  // namespace TE
