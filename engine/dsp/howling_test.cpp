/*
 * Runs the howling set-up for both matcher modes and compares the record, the echo-control unit
 * and the matcher with expected values. The expected lag and threshold are recomputed from the
 * settings, so they follow the same truncation as integers.
 */
#include "engine/dsp/howling.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

TEST(Howling, SetUpConfiguresUnitMatcherAndCounters) {
    struct Case {
        // The lags truncate to 147 for 1700 ms and 121 for 1400 ms.
        int mode, rate, window, maxLag;
        float fraction;
    } cases[] = {{1, 16000, 25, static_cast<int>(5535.0f * 1700 / 1000 / 64), 0.6f},
                 {0, 48000, 45, static_cast<int>(5535.0f * 1400 / 1000 / 64), 0.616f}};
    for (const Case& c : cases) {
        int32_t err = 0;
        auto unit =
            std::unique_ptr<AecmaecState, void (*)(AecmaecState*)>(Aecmaec_Creat(&err, 1), Aecmaec_Free);
        // Unit and matcher are declared before h, which borrows raw pointers to them, so they
        // outlive it.
        auto matcher = std::make_unique<FPAUTHENTICATE>();
        FPAUTHENTICATEReset_API(matcher.get());
        VYX_Howling_memory h{};
        h.instance = unit.get();
        h.matcher = matcher.get();
        h.dither.seed = 13579;
        h.level.level = -150.0f;
        h.rate = c.rate;
        h.nodeMode = c.mode;
        VYX_HowlingCalcu_API(&h);
        EXPECT_EQ(h.holdCounter, 165);
        EXPECT_EQ(h.length, static_cast<int>(0.18 * c.rate));
        EXPECT_EQ(unit->delayMode, 1);
        EXPECT_EQ(unit->qualityMode, 0);
        EXPECT_EQ(unit->core->historyLength, 500);
        EXPECT_EQ(matcher->window, c.window);
        EXPECT_EQ(matcher->maxLag, c.maxLag);
        // For mode 0 this is 0.384 * 32 * 45 = 552.96, truncated to 552.
        EXPECT_EQ(matcher->acceptThreshold, static_cast<int>((1.0f - c.fraction) * 32 * c.window));
        EXPECT_EQ(matcher->minRefLevel, -50.0f);
        EXPECT_GT(h.dither.amplitude, 0.0f);
        EXPECT_GT(h.level.fall, 0.0f);
    }
}

}  // namespace
