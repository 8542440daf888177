#include "app/cli/hearing_measure.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/signals.h"

namespace vyx::cli {
namespace {

constexpr int kRate = kHearingRate;

// A call's recording of speech: the listener's speaker began startGapMs after the talker's
// microphone and played the speech delayMs late, silent over [muteFromS, muteToS) of the speech.
std::vector<int16_t> Played(const std::vector<int16_t>& spoken, int startGapMs, int delayMs, double muteFromS,
                            double muteToS) {
    std::vector<int16_t> heard(spoken.size(), 0);
    const long shift = static_cast<long>(delayMs - startGapMs) * kRate / 1000;
    for (size_t h = 0; h < heard.size(); ++h) {
        const long s = static_cast<long>(h) - shift;
        if (s < 0 || s >= static_cast<long>(spoken.size())) continue;
        const double at = static_cast<double>(s) / kRate;
        if (at >= muteFromS && at < muteToS) continue;
        heard[h] = static_cast<int16_t>(spoken[static_cast<size_t>(s)] / 2);  // played quieter
    }
    return heard;
}

TEST(HearingMeasureTest, TellsTheDelayAndTheShareOfTheSpeechPlayed) {
    const std::vector<int16_t> spoken = vyx::testing::SpeechLike(kRate, 12 * kRate);
    const struct {
        int startGapMs, delayMs;
        double muteFromS, muteToS, share;
    } cases[] = {
        {1000, 150, 0, 0, 1.0},   // everything heard
        {-300, 420, 4, 7, 0.75},  // the speaker began first; three of the twelve seconds lost
        {250, 90, 0, 12, 0.0},    // nothing played
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delayMs);
        const std::vector<int16_t> heard = Played(spoken, c.startGapMs, c.delayMs, c.muteFromS, c.muteToS);
        const double micStart = 1.7e12;
        const Hearing h = MeasureHearing(spoken, micStart, heard, micStart + c.startGapMs, 1000);
        if (c.share == 0) {
            EXPECT_LT(h.delayMs, 0);
            continue;
        }
        EXPECT_NEAR(h.delayMs, c.delayMs, 1);
        EXPECT_GT(h.correlation, 0.8);
        EXPECT_GT(h.speechBlocks, 100);
        EXPECT_NEAR(h.share, c.share, 0.04);
    }
}

}  // namespace
}  // namespace vyx::cli
