/*
 * Checks the high-pass with tones on both sides of a 150 Hz cutoff and with a constant signal.
 */
#include "testing/band_filter.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/signals.h"

namespace vyx::testing {
namespace {

TEST(BandFilter, HighPassKeepsTheBandAndDropsTheLowEnd) {
    const auto pass = HighPassed(Tone(16000, 1000.0, 16000), 16000, 150.0);
    const auto stop = HighPassed(Tone(16000, 30.0, 16000), 16000, 150.0);
    // Skips the first 800 samples, where the filter settles; the reference tone is 15200 long to
    // match.
    EXPECT_NEAR(Rms(std::span(pass).subspan(800)), Rms(Tone(16000, 1000.0, 15200)), 100.0);
    EXPECT_LT(Rms(std::span(stop).subspan(800)), Rms(Tone(16000, 30.0, 15200)) * 0.05);
    std::vector<int16_t> dc(8000, 3000);
    EXPECT_LT(std::abs(HighPassed(dc, 16000, 150.0).back()), 2);
}

}  // namespace
}  // namespace vyx::testing
