/*
 * Checks the measuring helpers on signals with known answers: a copy shifted by 37 samples, two
 * runs from one seed, and a sine of known amplitude.
 */
#include "testing/signals.h"

#include <gtest/gtest.h>

namespace vyx::testing {
namespace {

TEST(Signals, DelayAndSnrFindAShiftedCopy) {
    auto ref = SpeechLike(16000, 16000);
    std::vector<int16_t> shifted(37, 0);
    shifted.insert(shifted.end(), ref.begin(), ref.end());
    EXPECT_EQ(FindDelay(ref, shifted, 100), 37u);
    EXPECT_GT(SnrDb(ref, shifted, 37), 100.0);
    EXPECT_LT(SnrDb(ref, shifted, 0), 10.0);
}

TEST(Signals, SpeechLikeIsRepeatableAndAudible) {
    auto a = SpeechLike(8000, 8000, 7);
    auto b = SpeechLike(8000, 8000, 7);
    EXPECT_EQ(a, b);
    EXPECT_GT(Rms(a), 300.0);
    // A sine's RMS is its peak over the square root of two: 1000 / 1.414 = 707.
    EXPECT_NEAR(Rms(Tone(8000, 1000, 8000, 1000.0)), 707.0, 2.0);
}

}  // namespace
}  // namespace vyx::testing
