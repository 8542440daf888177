#include "engine/jitter/time_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using TE::TimeScaleState;

std::vector<int16_t> Tone(int samples, int channels, double hz, int rate, double amp, int offset = 0) {
    std::vector<int16_t> out(static_cast<size_t>(samples) * channels);
    for (int i = 0; i < samples; ++i) {
        for (int c = 0; c < channels; ++c) {
            out[i * channels + c] = static_cast<int16_t>(amp * std::sin(2 * M_PI * hz * (i + offset) / rate));
        }
    }
    return out;
}

TEST(TimeScaleTest, OverlapAddRoundsHalfAwayAndSaturates) {
    const float half[2] = {0.5f, 0.5f};
    const float one[2] = {1.0f, 1.0f};
    const int16_t a[4] = {3, -3, 32767, -32768};
    const int16_t b[4] = {2, -2, 32767, -32768};
    int16_t out[4] = {};
    TE::overlapAdd(a, b, out, 4, 2, half, half);
    EXPECT_EQ(out[0], 3);   // 2.5
    EXPECT_EQ(out[1], -3);  // -2.5
    TE::overlapAdd(a, b, out, 4, 2, one, one);
    EXPECT_EQ(out[2], 32767);
    EXPECT_EQ(out[3], -32768);
}

TEST(TimeScaleTest, SilenceDetection) {
    std::vector<int16_t> zeros(480, 0);
    EXPECT_EQ(TE::isSilence(zeros.data(), 480), 1);
    zeros[100] = 200;  // one block above -65 dB
    EXPECT_EQ(TE::isSilence(zeros.data(), 480), 0);
    float norm = 0;
    const std::vector<int16_t> tone = Tone(400, 1, 100, 8000, 10000);
    EXPECT_NEAR(TE::normalized_cross_correlation_self(tone.data(), 80, 160, 1, &norm), 1.0f, 0.01f);
}

TEST(TimeScaleTest, UnchangedAtFullSpeedAndWithoutHistory) {
    for (int rate : {8000, 16000, 48000}) {
        TimeScaleState state;
        state.Init(rate, 2);
        std::vector<int16_t> out(4 * state.m_nN);
        for (int f = 0; f < 5; ++f) {
            const auto frame = Tone(rate / 50, 2, 440, rate, 8000, f * rate / 50);
            ASSERT_EQ(state.Process(frame.data(), state.m_nN, out.data()), state.m_nN);
            EXPECT_TRUE(std::equal(frame.begin(), frame.end(), out.begin())) << rate;
        }
    }
}

TEST(TimeScaleTest, SilentFramesTakeTheLargestSplice) {
    for (int channels : {1, 2}) {
        TimeScaleState state;
        state.Init(16000, channels);
        std::vector<int16_t> silence(state.m_nN, 0), out(2 * state.m_nN);
        state.Process(silence.data(), state.m_nN, out.data());  // fills the history
        state.SetSpeed(75);
        EXPECT_EQ(state.Process(silence.data(), state.m_nN, out.data()),
                  state.m_nN - (160 * channels - channels));
        state.SetSpeed(150);
        EXPECT_EQ(state.Process(silence.data(), state.m_nN, out.data()),
                  state.m_nN + (240 * channels - channels));
    }
}

TEST(TimeScaleTest, PeriodicSignalIsShortenedAndLengthenedTowardsTheTarget) {
    TimeScaleState state;
    state.Init(16000, 1);
    std::vector<int16_t> out(2 * state.m_nN);
    int offset = 0;
    auto next = [&] {
        auto f = Tone(320, 1, 200, 16000, 12000, offset);
        offset += 320;
        return f;
    };
    state.Process(next().data(), 320, out.data());
    state.SetSpeed(75);
    int total = 0;
    for (int i = 0; i < 20; ++i) total += state.Process(next().data(), 320, out.data());
    EXPECT_LT(total, 20 * 320 * 85 / 100);  // well shortened
    EXPECT_GT(total, 20 * 320 * 65 / 100);  // but kept near the 75 % target
    state.SetSpeed(150);
    total = 0;
    for (int i = 0; i < 20; ++i) total += state.Process(next().data(), 320, out.data());
    EXPECT_GT(total, 20 * 320 * 120 / 100);
    EXPECT_LT(total, 20 * 320 * 160 / 100);
}

TEST(TimeScaleTest, GateThresholdRisesAfterGoodMatchesExceptAt48k) {
    TimeScaleState state;
    state.Init(16000, 1);
    std::vector<int16_t> out(640);
    auto frame = Tone(320, 1, 200, 16000, 12000);
    state.Process(frame.data(), 320, out.data());
    state.SetSpeed(75);
    for (int i = 0; i < 6; ++i) state.Process(frame.data(), 320, out.data());
    EXPECT_EQ(state.m_nGood, 4);
    EXPECT_NEAR(state.m_fThresholdBase - 0.1f * state.m_nBad + 0.2f * state.m_nGood, 0.8f, 1e-6);
    TimeScaleState wide;
    wide.Init(48000, 1);
    std::vector<int16_t> out48(1920);
    auto frame48 = Tone(960, 1, 200, 48000, 12000);
    wide.Process(frame48.data(), 960, out48.data());
    wide.SetSpeed(75);
    for (int i = 0; i < 6; ++i) wide.Process(frame48.data(), 960, out48.data());
    EXPECT_EQ(wide.m_nGood, 0);
    EXPECT_EQ(wide.m_nBad, 0);
}

}  // namespace
