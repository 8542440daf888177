#pragma once
// The gain of one registration applied to its frames.
#include <cstdint>

#include "engine/observer/zoft_data_interface.h"

namespace TE {

class CVolumeManager {
public:
    static constexpr int kMaxSamples = 1920;

    // Stores the format and gain (the state is rebuilt only when they change).
    void SetVolumeParam(const CZOFTDataInterface::audio_param& fmt, float gain);
    // out = in x gain, clipped to 16 bits (out may be in): 0, or -1 for more than 1920 samples.
    int ApplyDigtalVolume(const CZOFTDataInterface::audio_param& fmt, const int16_t* in, int samples,
                          int16_t* out, float gain);

private:
    CZOFTDataInterface::audio_param m_fmt = {48000, 2, 16};
    float m_fGain = 1.0f;
};

}  // namespace TE
