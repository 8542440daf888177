/*
 * Finds the peak of 16-bit samples and scales them in place with a gain table built once at
 * start-up.
 */
#include "ptt/ptt_pcm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vyx::ptt {
namespace {

// Index 100 is a factor of 1. Index 1 is -29.7 dB, about 0.0327, and index 200 is +12 dB, about
// 3.98. Index 0 stays 0, which is silence.
std::array<double, 201> MakeVolumes() {
    std::array<double, 201> table{};
    for (int i = 1; i <= 200; ++i) {
        const double step_db = i <= 100 ? 0.3 : 0.12;
        const double factor = std::pow(10.0, (i - 100) * step_db / 20.0);
        table[static_cast<size_t>(i)] = std::round(factor * 1e6) / 1e6;
    }
    return table;
}

}  // namespace

const std::array<double, 201> Myvolumes = MakeVolumes();

int32_t VYX_PTT_calcLevel(const void* pcm, int byteCount) {
    if (!pcm || byteCount < 2) return 0;
    const auto* bytes = static_cast<const uint8_t*>(pcm);
    int32_t level = 0;
    for (int i = 0; i + 1 < byteCount; i += 2) {
        int16_t sample;
        std::memcpy(&sample, bytes + i, 2);
        // Widened first, so that -32768 gives 32768, which 16 bits cannot hold.
        level = std::max(level, std::abs(static_cast<int32_t>(sample)));
    }
    return level;
}

void VYX_PTT_applyGain(void* pcm, int byteCount, int gainIndex, int, int) {
    const int index = std::clamp(gainIndex, 0, 200);
    if (index == 100) return;
    double factor = Myvolumes[static_cast<size_t>(index)];
    // Flattens the top of the range: index 200 gives 3.98 * 0.5 + 1, about 2.99.
    if (index > 150) factor = factor * 0.5 + 1.0;
    if (!pcm || byteCount < 2) return;
    auto* bytes = static_cast<uint8_t*>(pcm);
    for (int i = 0; i + 1 < byteCount; i += 2) {
        int16_t sample;
        std::memcpy(&sample, bytes + i, 2);
        const double scaled = std::trunc(static_cast<double>(static_cast<float>(sample)) * factor);
        // Limits before narrowing: 30000 at index 150 would be about 59858 and becomes 32767.
        const auto out = static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0));
        std::memcpy(bytes + i, &out, 2);
    }
}

}  // namespace vyx::ptt
