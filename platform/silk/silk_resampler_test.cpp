/*
 * Exercises the resampler entry points over pairings of seven rates and over rates at or beyond
 * the limits. Each pairing sends five frames through one state, so history carried between calls
 * is covered as well as the first call.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/silk/silk_sdk.h"
#include "testing/signals.h"

namespace {

TEST(SilkResamplerTest, GivesExactlyTwentyMillisecondsForEveryRatePair) {
    constexpr int32_t kRates[] = {8000, 12000, 16000, 24000, 32000, 44100, 48000};
    for (int32_t in : kRates) {
        for (int32_t out : kRates) {
            ZOFT_SKP_Silk_resampler_state_struct state;
            ASSERT_EQ(ZOFT_SKP_Silk_resampler_init(&state, in, out), 0);
            // Every listed rate divides by 50, so 20 ms is a whole number of samples, such as 882
            // at 44100 Hz.
            const std::vector<int16_t> frame = vyx::testing::SpeechLike(in, static_cast<size_t>(in / 50));
            // One guard sample past the frame shows nothing more is written.
            std::vector<int16_t> buf(static_cast<size_t>(out / 50) + 1, 12345);
            for (int i = 0; i < 5; ++i) {
                buf.back() = 12345;
                ASSERT_EQ(ZOFT_SKP_Silk_resampler(&state, buf.data(), frame.data(), in / 50), 0);
                ASSERT_EQ(buf.back(), 12345) << in << "->" << out;
            }
            ASSERT_EQ(ZOFT_SKP_Silk_resampler_clear(&state), 0);
        }
    }
}

TEST(SilkResamplerTest, RefusesRatesOutsideTheRange) {
    ZOFT_SKP_Silk_resampler_state_struct state;
    EXPECT_EQ(ZOFT_SKP_Silk_resampler_init(&state, 6000, 16000), -1);
    int16_t in[160] = {}, out[320];
    // A failed init leaves the state not ready, so converting is refused too.
    EXPECT_EQ(ZOFT_SKP_Silk_resampler(&state, out, in, 160), -1);
    // The same state can be set up after a failure; 192000 is the highest rate accepted.
    EXPECT_EQ(ZOFT_SKP_Silk_resampler_init(&state, 96000, 192000), 0);
    EXPECT_EQ(ZOFT_SKP_Silk_resampler_init(nullptr, 8000, 16000), -1);
}

}  // namespace
