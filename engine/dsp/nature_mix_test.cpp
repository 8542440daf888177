/*
 * Checks the dynamics curve and its gain smoothing by hand-worked numbers, then runs the whole
 * mixer on synthetic signals. Mixer builds a ready state with unity gains and Sine makes a test
 * tone; each mixer test then adjusts the state, feeds it blocks and examines the output samples.
 * The gain, level and delay line live in that state between calls, so some tests run many blocks
 * and judge only settled behaviour. Settings that a configuration call reads must be in place
 * before it.
 */
#include "engine/dsp/nature_mix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// The state starts zeroed, which leaves the look-ahead on, since only -1 turns it off. The
// smoothed gain is seeded at unity and the meter at -150 dB, so a mixer begins as if after
// silence.
VYX_NatureMix_memory Mixer(int inputs, int preset, int rate = 48000, int channels = 1) {
    VYX_NatureMix_memory m{};
    m.channels = channels;
    m.rate = rate;
    m.inputs = inputs;
    m.preset = preset;
    for (int i = 0; i < inputs; ++i) m.gains[i] = 1.0f;
    m.dynamic.smoothed = m.dynamic.lastTarget = 1.0f;
    m.level.level = -150.0f;
    VYX_NatureMixCalcu_API(&m);
    return m;
}

std::vector<int16_t> Sine(int n, double amp, double hz = 440.0, int rate = 48000) {
    std::vector<int16_t> x(n);
    for (int i = 0; i < n; ++i) x[i] = static_cast<int16_t>(amp * std::sin(2 * M_PI * hz * i / rate));
    return x;
}

TEST(Dynamics, CurvePiecesAndSmoothingCoefficients) {
    VYX_NatureMix_memory m = Mixer(2, 0);
    const VYX_Dynamic_memory& d = m.dynamic;
    // Two inputs bound the slope by 2.4: g = -1.2 / max(1.646, 2.4) = -0.5, so the second knee
    // sits at -1.2 / 0.5 = -2.4 dB on the identity line.
    EXPECT_NEAR(d.knees[1][0], -2.4f, 1e-5);
    EXPECT_NEAR(d.knees[1][1], -2.4f, 1e-5);
    EXPECT_NEAR(d.slopeMinusOne[2], -0.5f, 1e-5);  // top piece slope 0.5
    // From -1.2 dB at 0 dB input, a slope of 0.5 reaches 0 dB output at 2.4 dB input.
    EXPECT_NEAR(d.zeroCrossing, 2.4f, 1e-4);
    // The attack of 1 ms is 48 samples at 48 kHz, over which the remaining gain error decays to 5
    // percent.
    EXPECT_NEAR(d.attack, std::pow(0.05, 1.0 / 48), 1e-6);
    struct Case {
        float level, gainDb;
    } cases[] = {{-30.0f, 0.0f}, {-4.5f, 0.0f}, {-3.0f, 0.0f}, {-2.4f, 0.0f}, {0.0f, -1.2f}, {-1.2f, -0.6f}};
    // The last case lies on the top piece: -1.2 dB in gives -1.2 - 0.6 = -1.8 dB out, a gain of
    // -0.6 dB.
    for (const Case& c : cases) EXPECT_NEAR(VYX_DynamicGainDb(&d, c.level), c.gainDb, 1e-4) << c.level;
    EXPECT_EQ(VYX_DynamicGainDb(&d, std::nanf("")), 0.0f);

    // With the rate and the times left at zero, both coefficients must come out as 0.5.
    VYX_Dynamic_memory r{};
    r.kneeCount = 1;
    r.knees[0][0] = r.knees[0][1] = -10.0f;
    r.slopeBelow = 1.0f;
    r.top = -3.0f;
    r.hardLimit = 7;
    VYX_DynamicCalcu_API(&r);
    EXPECT_EQ(r.attack, 0.5f);
    EXPECT_EQ(r.oneMinusRelease, 0.5f);
    EXPECT_EQ(r.hardLimit, 0);
}

TEST(Dynamics, AttackFollowsFallingTargetsAndReleaseRisingOnes) {
    const float targets[] = {0.5f, 0.5f, 1.0f};
    float out[3];
    float g = 1.0f, last = 0.0f;
    // The first target lies below the gain of 1, so the attack pair applies: 0.25 * 0.5 + 0.75 * 1
    // = 0.875.
    VYX_Gain_d_To_Gain(targets, out, &g, &last, 3, 0.25f, 0.75f, 0.1f, 0.9f);
    EXPECT_FLOAT_EQ(out[0], 0.875f);
    EXPECT_FLOAT_EQ(out[1], 0.875f * 0.75f + 0.125f);
    EXPECT_FLOAT_EQ(out[2], out[1] * 0.9f + 0.1f);
    EXPECT_FLOAT_EQ(g, out[2]);
    EXPECT_FLOAT_EQ(last, 1.0f);
}

TEST(NatureMix, TwoInputsAtFullScaleSettleAtMinus1Point2Db) {
    VYX_NatureMix_memory m = Mixer(2, 0);
    m.lookAhead = -1;
    // Two half-scale squares sum to a full-scale square, a 0 dB level throughout.
    std::vector<int16_t> a(960), out(960);
    for (int i = 0; i < 960; ++i) a[i] = (i / 24) % 2 ? 16384 : -16384;
    const int16_t* in[] = {a.data(), a.data()};
    std::vector<float> levels(960);
    // Fifty blocks make one second at 48 kHz, long enough for meter and gain to settle; only the
    // last block is checked.
    for (int f = 0; f < 50; ++f) VYX_NatureMixRun_API(&m, in, 960, out.data(), levels.data());
    EXPECT_NEAR(levels[959], 0.0f, 0.01f);
    EXPECT_NEAR(20 * std::log10(std::abs(out[959]) / 32768.0), -1.2, 0.02);
}

TEST(NatureMix, OneInputAtUnityGainIsBitIdenticalWithoutLookAhead) {
    VYX_NatureMix_memory m = Mixer(1, 0);
    // One input at unity gain with preset 0 is copied straight to the output, bypassing meter and
    // dynamics.
    m.lookAhead = -1;
    std::vector<int16_t> x = Sine(960, 32767.0), out(960);
    const int16_t* in[] = {x.data()};
    VYX_NatureMixRun_API(&m, in, 960, out.data(), nullptr);
    EXPECT_EQ(out, x);

    // With the look-ahead on the same input comes out 10 samples later.
    VYX_NatureMix_memory la = Mixer(1, 0);
    VYX_NatureMixRun_API(&la, in, 960, out.data(), nullptr);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], 0);
    for (int i = 10; i < 960; ++i) ASSERT_EQ(out[i], x[i - 10]);
}

TEST(NatureMix, HardLimitKeepsTwoFullScaleInputsUndistorted) {
    // Bursts after silence (the gain has relaxed to unity) whose frames alternate between
    // +65534 and -30000 in the sum: clipping would flatten the positive frames only, so the ratio
    // of neighbouring frames shows it.
    for (int channels : {1, 2}) {
        for (bool lookAhead : {true, false}) {
            // The virtual-microphone mixer limits hard above its zero-crossing input (3 dB here).
            VYX_NatureMix_memory m = Mixer(2, 0, 48000, channels);
            // The general configuration inside Mixer must come first: it alone sets the look-ahead
            // length, which this call leaves untouched.
            VYX_NatureMixCalcu_API_ForVMic(&m);
            ASSERT_NEAR(m.dynamic.zeroCrossing, 3.0f, 0.01f);
            if (!lookAhead) m.lookAhead = -1;
            const int frames = 960;
            std::vector<int16_t> x(frames * channels), out(frames * channels);
            for (int i = 0; i < frames * channels; ++i) {
                const int f = i / channels;
                x[i] = (f % 480) < 240 ? 0 : (f % 2 ? 32767 : -15000);
            }
            const int16_t* in[] = {x.data(), x.data()};
            const double expected = 65534.0 / 30000.0;
            int checked = 0;
            for (int block = 0; block < 10; ++block) {
                VYX_NatureMixRun_API(&m, in, frames * channels, out.data(), nullptr);
                for (int f = 1; f < frames; ++f) {
                    const int a = out[f * channels], b = out[(f - 1) * channels];
                    // Pairs with a silent frame have no usable ratio.
                    if (a == 0 || b == 0) continue;
                    // Without the look-ahead the frame before the first loud one cannot know it.
                    if (!lookAhead && f % 480 == 241) continue;
                    // The look-ahead delay (10 frames) keeps the parity: odd frames are positive.
                    const double r = std::abs(static_cast<double>(f % 2 ? a : b) / (f % 2 ? b : a));
                    // A clipped positive frame would give about 32767 / 30000 = 1.09 instead of
                    // 2.18, well outside the 10 percent left for gain movement between neighbours.
                    ASSERT_NEAR(r, expected, 0.1 * expected) << channels << lookAhead << " frame " << f;
                    ++checked;
                }
            }
            // Guards against a pass in which nearly every pair was skipped.
            EXPECT_GT(checked, 1000);
        }
    }
}

TEST(NatureMix, BypassSaturatesTheSumAndVMicPresetsDiffer) {
    VYX_NatureMix_memory m = Mixer(2, 1);
    // Bypass skips the dynamics, so 60000 must saturate at 32767 while 100 - 50 passes as 50.
    m.bypass = 1;
    const int16_t a[] = {30000, -30000, 100}, b[] = {30000, -30000, -50};
    const int16_t* in[] = {a, b};
    int16_t out[3];
    VYX_NatureMixRun_API(&m, in, 3, out, nullptr);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
    EXPECT_EQ(out[2], 50);

    VYX_NatureMix_memory v{};
    v.channels = 1;
    v.rate = 16000;
    v.inputs = 1;
    v.preset = 7;
    VYX_NatureMixCalcu_API_ForVMic(&v);
    EXPECT_EQ(v.dynamic.hardLimit, 1);
    EXPECT_FLOAT_EQ(v.dynamic.knees[0][0], -22.0f);
    EXPECT_FLOAT_EQ(v.dynamic.top, -20.0f);
    EXPECT_FLOAT_EQ(v.level.fallTime, 250.0f);
    EXPECT_NEAR(VYX_DynamicGainDb(&v.dynamic, 0.0f), -20.0f, 1e-4);
}

}  // namespace
