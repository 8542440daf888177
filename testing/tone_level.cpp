#include "testing/tone_level.h"

#include <cmath>
#include <numbers>

namespace vyx::testing {

double ToneAmplitude(std::span<const int16_t> pcm, int rate, double freqHz) {
    const size_t n = pcm.size();
    if (n < 2) return 0.0;
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1));
        const double a = 2.0 * std::numbers::pi * freqHz * i / rate;
        re += w * pcm[i] * std::cos(a);
        im += w * pcm[i] * std::sin(a);
        windowSum += w;
    }
    return 2.0 * std::sqrt(re * re + im * im) / windowSum;
}

}  // namespace vyx::testing
