/*
 * Cuts the recording into 20 ms blocks, measures the tone in each, finds where it sets in and
 * compares the later blocks with their median.
 */
#include "tools/engine_pair/tone_continuity.h"

#include <algorithm>
#include <vector>

#include "testing/tone_level.h"

namespace TE::pair {

namespace {

constexpr double kHeardLevel = 1000.0;  // 16-bit units
constexpr int kHeardRun = 5;            // blocks

}  // namespace

ToneContinuity MeasureToneContinuity(std::span<const int16_t> pcm, int rate, double freqHz, int settleMs) {
    ToneContinuity result;
    // 960 samples at 48000 Hz; a rate below 50 gives 0 and is answered with the empty result.
    const size_t block = static_cast<size_t>(rate / 50);
    if (block == 0) return result;
    std::vector<double> level;
    for (size_t at = 0; at + block <= pcm.size(); at += block) {
        const auto part = pcm.subspan(at, block);
        const double tone = vyx::testing::ToneAmplitude(part, rate, freqHz);
        const double other = vyx::testing::ToneAmplitude(part, rate, freqHz * 2.5);
        // A click or noise also has energy at the tone's frequency, so a block counts only if the
        // tone is over ten times stronger than at 2.5 times that frequency.
        level.push_back(tone > 10 * other ? tone : 0.0);
    }
    size_t first = level.size();
    for (size_t i = 0; i + kHeardRun <= level.size(); ++i) {
        if (std::all_of(level.begin() + i, level.begin() + i + kHeardRun,
                        [](double v) { return v > kHeardLevel; })) {
            first = i;
            break;
        }
    }
    if (first == level.size()) return result;
    result.heardMs = static_cast<int>(first * 20);
    // Heard at 200 ms with 400 ms settling: first is 10, judging starts at block 30.
    const size_t judgedFrom = first + static_cast<size_t>(settleMs / 20);
    if (judgedFrom + 1 >= level.size()) return result;
    // The last block may hold the engine's stop.
    std::vector<double> judged(level.begin() + judgedFrom, level.end() - 1);
    result.blocks = static_cast<int>(judged.size());
    std::vector<double> sorted = judged;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    result.median = sorted[sorted.size() / 2];
    // At least half the blocks lack the tone; returning here also avoids dividing by zero.
    if (result.median <= 0.0) {
        result.dips = result.blocks;
        return result;
    }
    result.minRatio = *std::min_element(judged.begin(), judged.end()) / result.median;
    result.dips = static_cast<int>(
        std::count_if(judged.begin(), judged.end(), [&](double v) { return v < 0.5 * result.median; }));
    return result;
}

}  // namespace TE::pair
