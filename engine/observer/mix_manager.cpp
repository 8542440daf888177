/*
 * Adds two 16-bit frames into a third, leaving the stored format untouched when the arguments are
 * rejected.
 */
#include "engine/observer/mix_manager.h"

#include <algorithm>

namespace TE {

int CMixManager::Mix(const CZOFTDataInterface::audio_param& fmt, const int16_t* a, const int16_t* b,
                     int16_t* out, int samples) {
    if (a == nullptr || b == nullptr || out == nullptr || samples < 0) return -1;
    m_fmt = fmt;
    // Summing as int lets 30000 + 10000 clip to 32767 instead of wrapping negative.
    for (int i = 0; i < samples; ++i)
        out[i] =
            static_cast<int16_t>(std::clamp(static_cast<int>(a[i]) + static_cast<int>(b[i]), -32768, 32767));
    return 0;
}

}  // namespace TE
