/*
 * Measures how strongly one frequency is present in a block by correlating it with a sine and a
 * cosine, which makes the result independent of the tone's phase. The median and end-of-recording
 * checks both build on that single measurement.
 */
#include "testing/tone_level.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace vyx::testing {

double ToneAmplitude(std::span<const int16_t> pcm, int rate, double freqHz) {
    const size_t n = pcm.size();
    // One sample would make the window's divisor n - 1 zero.
    if (n < 2) return 0.0;
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1));
        const double a = 2.0 * std::numbers::pi * freqHz * i / rate;
        re += w * pcm[i] * std::cos(a);
        im += w * pcm[i] * std::sin(a);
        windowSum += w;
    }
    // A sine of amplitude A correlates to A / 2 times the window's sum, hence the factor 2.
    return 2.0 * std::sqrt(re * re + im * im) / windowSum;
}

double MedianToneAmplitude(std::span<const int16_t> pcm, int rate, double freqHz, size_t blockSamples) {
    std::vector<double> levels;
    // A block size of 0 would never advance, so it yields no blocks; a shorter remainder at the
    // end is ignored.
    for (size_t at = 0; blockSamples > 0 && at + blockSamples <= pcm.size(); at += blockSamples)
        levels.push_back(ToneAmplitude(pcm.subspan(at, blockSamples), rate, freqHz));
    if (levels.empty()) return 0.0;
    // Only the middle element needs its sorted place. With an even count it is the upper middle:
    // index 2 of 4.
    std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
    return levels[levels.size() / 2];
}

bool ToneAtEnd(std::span<const int16_t> pcm, int rate, double freqHz) {
    const size_t window = static_cast<size_t>(rate / 10);
    if (window == 0 || pcm.size() < window) return false;
    const auto last = pcm.last(window);
    const double tone = ToneAmplitude(last, rate, freqHz);
    // The factor 2.5 falls between the second and third harmonics, so the tone's own distortion
    // hardly raises the comparison level.
    return tone > 1000 && tone > 10 * ToneAmplitude(last, rate, freqHz * 2.5);
}

}  // namespace vyx::testing
