/*
 * Checks the sample helpers on hand-computed values, then runs whole frames of tones and silence
 * through TimeScaleState. Speed changes come after a first frame at 100 %, since a splice needs a
 * full history. The tests look at the length returned, the history kept and the gate counters
 * rather than at the sound of a splice.
 */
#include "engine/jitter/time_scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using TE::TimeScaleState;

// Writes the same sine to each channel; offset counts sample frames, so successive calls can
// continue the phase.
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
    // Two weights serve four samples, as the calls pass two channels.
    const float half[2] = {0.5f, 0.5f};
    const float one[2] = {1.0f, 1.0f};
    const int16_t a[4] = {3, -3, 32767, -32768};
    const int16_t b[4] = {2, -2, 32767, -32768};
    int16_t out[4] = {};
    TE::overlapAdd(a, b, out, 4, 2, half, half);
    EXPECT_EQ(out[0], 3);   // 2.5
    EXPECT_EQ(out[1], -3);  // -2.5
    TE::overlapAdd(a, b, out, 4, 2, one, one);
    // The sums are 65534 and -65536, beyond both ends of the 16-bit range.
    EXPECT_EQ(out[2], 32767);
    EXPECT_EQ(out[3], -32768);
}

TEST(TimeScaleTest, SilenceDetection) {
    std::vector<int16_t> zeros(480, 0);
    EXPECT_EQ(TE::isSilence(zeros.data(), 480), 1);
    // Sample 100 falls in the third block of 48, whose mean power becomes about -61 dB.
    zeros[100] = 200;  // one block above -65 dB
    EXPECT_EQ(TE::isSilence(zeros.data(), 480), 0);
    float norm = 0;
    const std::vector<int16_t> tone = Tone(400, 1, 100, 8000, 10000);
    // 100 Hz at 8000 Hz repeats every 80 samples, so a lag of 80 compares the tone with itself one
    // period later.
    EXPECT_NEAR(TE::normalized_cross_correlation_self(tone.data(), 80, 160, 1, &norm), 1.0f, 0.01f);
}

TEST(TimeScaleTest, UnchangedAtFullSpeedAndWithoutHistory) {
    for (int rate : {8000, 16000, 48000}) {
        TimeScaleState state;
        state.Init(rate, 2);
        std::vector<int16_t> out(4 * state.m_nN);
        for (int f = 0; f < 5; ++f) {
            // The speed stays at the 100 that Init sets, so frames are copied with or without a
            // full history.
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
        // Silence skips the search and takes the last lag in range, 159 per channel at 16000 Hz:
        // in mono 320 - 159 = 161 samples are left.
        EXPECT_EQ(state.Process(silence.data(), state.m_nN, out.data()),
                  state.m_nN - (160 * channels - channels));
        // Restarts the length error too, so the cut just made does not count against this splice.
        // The lag is now -239 per channel, giving 559 samples in mono.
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
    // Fills the history at 100 %, without which the first frame at 75 % would pass unchanged.
    state.Process(next().data(), 320, out.data());
    state.SetSpeed(75);
    int total = 0;
    for (int i = 0; i < 20; ++i) total += state.Process(next().data(), 320, out.data());
    // Of 6400 input samples the target is 4800; the bounds are 4160 and 5440. Single frames may
    // miss it, as the lag follows the 80-sample period and some splices are dropped.
    EXPECT_LT(total, 20 * 320 * 85 / 100);  // well shortened
    EXPECT_GT(total, 20 * 320 * 65 / 100);  // but kept near the 75 % target
    state.SetSpeed(150);
    total = 0;
    for (int i = 0; i < 20; ++i) total += state.Process(next().data(), 320, out.data());
    EXPECT_GT(total, 20 * 320 * 120 / 100);
    EXPECT_LT(total, 20 * 320 * 160 / 100);
}

// Whatever the speed and whether a frame was shortened, lengthened or passed unchanged, the history
// the next splice reaches into is the last frame's worth of output, across frame boundaries; there
// is none before a whole frame was output, nor after a reset.
TEST(TimeScaleTest, TheHistoryIsTheLastFrameOfOutputThroughEverySpeed) {
    struct Case {
        int rate, channels;
    };
    for (const Case c : {Case{8000, 1}, Case{16000, 1}, Case{16000, 2}, Case{48000, 1}, Case{48000, 2}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        TimeScaleState state;
        state.Init(c.rate, c.channels);
        const int n = state.m_nN, frame = c.rate / 50;
        std::vector<int16_t> played, out(2 * n);
        int shorter = 0, longer = 0;
        // The second round starts after Reset, so its first check shows that the old history is
        // gone.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(state.History(), nullptr);
            played.clear();
            for (int f = 0; f < 60; ++f) {
                // Speeds change every few frames; speech-like tone with silent stretches.
                const int speeds[] = {100, 75, 75, 150, 100, 150, 75, 150};
                // A speed lasts three frames and silence comes in runs of four, so the two drift
                // against each other and splices meet both tone and silence at changing speeds.
                if (f % 3 == 0) state.SetSpeed(speeds[(f / 3) % 8]);
                const double amp = (f / 4) % 3 == 2 ? 0.0 : 9000.0 + 200.0 * f;
                const auto in = Tone(frame, c.channels, 170.0 + 3 * f, c.rate, amp, f * frame);
                const int produced = state.Process(in.data(), n, out.data());
                ASSERT_GT(produced, 0);
                shorter += produced < n;
                longer += produced > n;
                played.insert(played.end(), out.begin(), out.begin() + produced);
                // The first frame passes whole, so a full history exists from f = 0 on.
                ASSERT_GE(static_cast<int>(played.size()), n);
                const int16_t* history = state.History();
                ASSERT_NE(history, nullptr) << "frame " << f;
                ASSERT_TRUE(std::equal(played.end() - n, played.end(), history)) << "frame " << f;
            }
            state.Reset();
        }
        // Both kinds of splice ran, so both ways of updating the history were taken.
        EXPECT_GT(shorter, 0);
        EXPECT_GT(longer, 0);
    }
}

TEST(TimeScaleTest, GateThresholdRisesAfterGoodMatchesExceptAt48k) {
    TimeScaleState state;
    state.Init(16000, 1);
    std::vector<int16_t> out(640);
    // 320 samples hold exactly four periods of 200 Hz, so sending the same frame again continues
    // the tone smoothly and each match is good.
    auto frame = Tone(320, 1, 200, 16000, 12000);
    state.Process(frame.data(), 320, out.data());
    state.SetSpeed(75);
    for (int i = 0; i < 6; ++i) state.Process(frame.data(), 320, out.data());
    EXPECT_EQ(state.m_nGood, 4);
    // Six good matches stop at the limit of 4, giving 0 - 0 + 0.2 x 4 = 0.8.
    EXPECT_NEAR(state.m_fThresholdBase - 0.1f * state.m_nBad + 0.2f * state.m_nGood, 0.8f, 1e-6);
    TimeScaleState wide;
    wide.Init(48000, 1);
    std::vector<int16_t> out48(1920);
    auto frame48 = Tone(960, 1, 200, 48000, 12000);
    wide.Process(frame48.data(), 960, out48.data());
    wide.SetSpeed(75);
    for (int i = 0; i < 6; ++i) wide.Process(frame48.data(), 960, out48.data());
    // The same good matches leave the counter at 0, because its limit at this rate is 0.
    EXPECT_EQ(wide.m_nGood, 0);
    EXPECT_EQ(wide.m_nBad, 0);
}

}  // namespace
