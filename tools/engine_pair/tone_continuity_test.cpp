/*
 * Feeds made-up recordings with known gaps to MeasureToneContinuity and checks the hearing time,
 * the dips and the weakest block.
 */
#include "tools/engine_pair/tone_continuity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace TE::pair {
namespace {

constexpr int kRate = 48000;
constexpr int kBlock = kRate / 50;

// Silence for silentMs, then the tone at amplitude; blocks listed in quiet are scaled by scale.
std::vector<int16_t> Signal(int silentMs, int toneMs, double hz, std::vector<int> quiet = {},
                            double scale = 0.0) {
    std::vector<int16_t> pcm(static_cast<size_t>((silentMs + toneMs) * kRate / 1000));
    for (size_t i = static_cast<size_t>(silentMs * kRate / 1000); i < pcm.size(); ++i) {
        // Blocks are counted from the start of the recording, silence included, so block 40 begins
        // at 800 ms.
        const int block = static_cast<int>(i / kBlock);
        double a = 8000.0;
        for (int q : quiet) a = q == block ? a * scale : a;
        pcm[i] = static_cast<int16_t>(a * std::sin(2 * M_PI * hz * static_cast<double>(i) / kRate));
    }
    return pcm;
}

TEST(ToneContinuityTest, HearingTimeAndDipsAfterSettling) {
    const struct {
        const char* what;
        std::vector<int16_t> pcm;
        int heardMs;
        int dips;
    } cases[] = {
        {"steady tone after 200 ms", Signal(200, 2000, 440), 200, 0},
        {"one block lost after settling", Signal(200, 2000, 440, {40}), 200, 1},
        {"two blocks at 30 %", Signal(200, 2000, 440, {40, 60}, 0.3), 200, 2},
        {"a dip while settling is not judged", Signal(200, 2000, 440, {25}), 200, 0},
        {"another frequency is not heard", Signal(200, 2000, 1100), -1, 0},
        {"silence", Signal(2000, 0, 440), -1, 0},
    };
    // The tone starts at block 10 and judging at block 30, so a gap at 25 is ignored and one at 40
    // counts. 1100 Hz is 2.5 times 440, the very frequency the tone is compared with.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ToneContinuity r = MeasureToneContinuity(c.pcm, kRate, 440, 400);
        EXPECT_EQ(r.heardMs, c.heardMs);
        EXPECT_EQ(r.dips, c.dips);
        if (c.heardMs >= 0) {
            // Of 110 blocks, 30 to 108 are judged: 80 less the last one, 79.
            EXPECT_EQ(r.blocks, (2000 - 400) / 20 - 1);
            EXPECT_NEAR(r.median, 8000, 400);
        }
    }
    // A block at 70 % is above half the median, so it is no dip but still shows in minRatio.
    const ToneContinuity scaled = MeasureToneContinuity(Signal(200, 2000, 440, {60}, 0.7), kRate, 440, 400);
    EXPECT_EQ(scaled.dips, 0);
    EXPECT_NEAR(scaled.minRatio, 0.7, 0.05);
}

}  // namespace
}  // namespace TE::pair
