/*
 * Filters PCM through one second-order high-pass section, in double precision until the final
 * rounding.
 */
#include "testing/band_filter.h"

#include <algorithm>
#include <cmath>

namespace vyx::testing {

std::vector<int16_t> HighPassed(std::span<const int16_t> pcm, int rate, double cutoffHz) {
    constexpr double kPi = 3.14159265358979323846;
    // The tangent corrects for the frequency warping of the bilinear transform, so the cutoff
    // lands at cutoffHz.
    const double w = std::tan(kPi * cutoffHz / rate);
    const double q = std::sqrt(2.0);
    const double norm = 1.0 / (1.0 + q * w + w * w);
    const double b0 = norm, b1 = -2.0 * norm, b2 = norm;
    const double a1 = 2.0 * (w * w - 1.0) * norm, a2 = (1.0 - q * w + w * w) * norm;
    std::vector<int16_t> out(pcm.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double x = pcm[i];
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value moves first, or x1 would be lost.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        // Clamped before narrowing, as overshoot can leave the 16-bit range.
        out[i] = static_cast<int16_t>(std::clamp(std::lround(y), -32768L, 32767L));
    }
    return out;
}

}  // namespace vyx::testing
