/*
 * Scales 16-bit frames by a gain, remembering the last format and gain between calls.
 */
#include "engine/observer/volume_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TE {

void CVolumeManager::SetVolumeParam(const CZOFTDataInterface::audio_param& fmt, float gain) {
    m_fmt = fmt;
    m_fGain = gain;
}

int CVolumeManager::ApplyDigtalVolume(const CZOFTDataInterface::audio_param& fmt, const int16_t* in,
                                      int samples, int16_t* out, float gain) {
    // Runs before the argument check, so a rejected call still updates the stored gain.
    if (fmt.sampleRate != m_fmt.sampleRate || fmt.channels != m_fmt.channels || gain != m_fGain)
        SetVolumeParam(fmt, gain);
    if (samples > kMaxSamples || samples < 0 || in == nullptr || out == nullptr) return -1;
    if (m_fGain == 1.0f) {
        // memmove allows the two buffers to overlap.
        if (in != out) std::memmove(out, in, static_cast<size_t>(samples) * 2);
        return 0;
    }
    for (int i = 0; i < samples; ++i) {
        const float v = static_cast<float>(in[i]) * m_fGain;
        // Rounds to the nearest integer before clipping: 20000 at gain 2 gives 40000, stored as
        // 32767.
        out[i] = static_cast<int16_t>(std::clamp(std::lrint(v), -32768L, 32767L));
    }
    return 0;
}

}  // namespace TE
