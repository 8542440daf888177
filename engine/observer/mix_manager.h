#pragma once
// Mixes two frames of one registration's point with unit weights.
#include <cstdint>

#include "engine/observer/zoft_data_interface.h"

namespace TE {

class CMixManager {
public:
    // out = a + b per sample, clipped to 16 bits (out may be a or b): 0, or -1 for null buffers.
    int Mix(const CZOFTDataInterface::audio_param& fmt, const int16_t* a, const int16_t* b, int16_t* out,
            int samples);

private:
    CZOFTDataInterface::audio_param m_fmt = {48000, 2, 16};
};

}  // namespace TE
