#pragma once
// Fade ramps applied to 16-bit frames, one ramp step per call (one 20 ms frame).
#include <cstdint>

#include "engine/dsp/level_meter.h"

namespace TE {

class CAudioFadeIn {
public:
    // Multiplies bytes / 2 samples by the next rising gain (truncated toward zero); the gain.
    float process(VYX_Ducker_memory* ramp, uint8_t* buf, int bytes);

private:
    int m_nCount = 0;
};

class CAudioDucker {
public:
    // The same with the next falling gain.
    float process(VYX_Ducker_memory* ramp, uint8_t* buf, int bytes);

private:
    int m_nCount = 0;
};

}  // namespace TE
