#include "engine/dsp/fast_db.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/dsp/dynamics.h"
#include "engine/dsp/level_meter.h"
#include "engine/dsp/nature_mix.h"

namespace {

constexpr double kBoundDb = 3e-5;  // the polynomials reach 1.6e-5 (logarithm) and 6.5e-6 (power)

double ExactAmplitudeDb(double a) {
    return 20.0 * std::log10(a / 32768.0);
}

double GainErrorDb(float got, double wantDb) {
    return std::fabs(20.0 * std::log10(static_cast<double>(got)) - wantDb);
}

TEST(FastDb, AmplitudeDbWithinBoundFromFullScaleToTwoToThe31) {
    double worst = 0;
    // Every amplitude just above full scale, then a geometric sweep through the 32-bit range.
    for (int a = 32769; a < 40000; ++a)
        worst = std::max(worst, std::fabs(TE::dsp::FastAmplitudeDb(static_cast<float>(a)) - ExactAmplitudeDb(a)));
    for (double a = 1.0; a < 2147483648.0; a *= 1.000173)
        worst = std::max(worst, std::fabs(TE::dsp::FastAmplitudeDb(static_cast<float>(a)) -
                                          ExactAmplitudeDb(static_cast<float>(a))));
    EXPECT_LT(worst, kBoundDb);
    EXPECT_NEAR(TE::dsp::FastAmplitudeDb(32768.0f), 0.0, 1e-6);
    EXPECT_NEAR(TE::dsp::FastAmplitudeDb(65536.0f), 6.0206, 1e-4);
}

TEST(FastDb, GainWithinBoundBothFormsAlikeAndZeroDbExactlyOne) {
    std::vector<float> db;
    for (double d = -140.0; d <= 60.0; d += 0.00731) db.push_back(static_cast<float>(d));
    std::vector<float> gain(db.size());
    TE::dsp::FastDbToGain(db.data(), gain.data(), static_cast<int>(db.size()));
    double worst = 0;
    for (size_t i = 0; i < db.size(); ++i) {
        worst = std::max(worst, GainErrorDb(gain[i], db[i]));
        ASSERT_EQ(gain[i], TE::dsp::FastDbToGain(db[i])) << db[i];  // the block and the one-value form agree
    }
    EXPECT_LT(worst, kBoundDb);
    EXPECT_EQ(TE::dsp::FastDbToGain(0.0f), 1.0f);
    float zeros[5] = {}, ones[5] = {};
    TE::dsp::FastDbToGain(zeros, ones, 5);
    for (float g : ones) EXPECT_EQ(g, 1.0f);
    // Far outside any curve the gain saturates instead of wrapping its exponent.
    EXPECT_GT(TE::dsp::FastDbToGain(-2000.0f), 0.0f);
    EXPECT_TRUE(std::isfinite(TE::dsp::FastDbToGain(2000.0f)));
}

// Six loud inputs summed over full scale, as the mixer meets them: the meter's levels and the
// limiter's gains stay within the bound of the exact logarithm and power.
TEST(FastDb, MixerLimiterFollowsTheExactCurveWithSixLoudInputs) {
    constexpr int kInputs = 6, kFrame = 960;
    VYX_NatureMix_memory m{};
    m.channels = 1;
    m.rate = 48000;
    m.inputs = kInputs;
    m.lookAhead = -1;
    for (int k = 0; k < kInputs; ++k) m.gains[k] = 1.0f;
    m.dynamic.smoothed = m.dynamic.lastTarget = 1.0f;
    m.level.level = -150.0f;
    VYX_NatureMixCalcu_API(&m);
    VYX_Level_memory exactMeter = m.level;
    std::vector<std::vector<int16_t>> in(kInputs, std::vector<int16_t>(kFrame));
    const int16_t* ptrs[kInputs];
    std::vector<int16_t> out(kFrame);
    std::vector<float> levels(kFrame);
    double worstLevel = 0;
    for (int frame = 0; frame < 50; ++frame) {
        // Loudness rising and falling across the frames, so the curve's pieces all take part.
        const double amp = 2000.0 + 30000.0 * std::fabs(std::sin(frame * 0.2));
        for (int k = 0; k < kInputs; ++k) {
            for (int i = 0; i < kFrame; ++i)
                in[k][i] = static_cast<int16_t>(amp * std::sin(2 * M_PI * (300.0 + 37 * k) * (frame * kFrame + i) / 48000));
            ptrs[k] = in[k].data();
        }
        VYX_NatureMixRun_API(&m, ptrs, kFrame, out.data(), levels.data());
        float exact = exactMeter.level;
        for (int i = 0; i < kFrame; ++i) {
            int32_t sum = 0;
            for (int k = 0; k < kInputs; ++k) sum += in[k][i];
            const double a = std::fabs(static_cast<double>(sum));
            const float inst = a == 0 ? -1e30f : static_cast<float>(ExactAmplitudeDb(a));
            exact = std::max(exact - exactMeter.fall, inst);
            worstLevel = std::max(worstLevel, std::fabs(static_cast<double>(levels[i]) - exact));
        }
        exactMeter.level = exact;
    }
    EXPECT_LT(worstLevel, kBoundDb);

    // The target gains (the debug output) against the exact power of the curve's gain in dB.
    VYX_Dynamic_memory d = m.dynamic;
    d.debugOut = 2;
    std::vector<int32_t> x(kFrame);
    std::vector<float> lv(kFrame), target(kFrame);
    for (int i = 0; i < kFrame; ++i) {
        lv[i] = -30.0f + 45.0f * i / kFrame;  // below the knee to 15 dB over full scale
        x[i] = static_cast<int32_t>(30000.0 * std::pow(10.0, lv[i] / 20.0));
    }
    VYX_DynamicRun_API_intinsout(&d, x.data(), lv.data(), kFrame, out.data(), target.data());
    double worstGain = 0;
    for (int i = 0; i < kFrame; ++i) {
        const float wantDb = VYX_DynamicGainDb(&m.dynamic, lv[i]);
        if (wantDb == 0.0f) EXPECT_EQ(target[i], 1.0f);
        worstGain = std::max(worstGain, GainErrorDb(target[i], wantDb));
    }
    EXPECT_LT(worstGain, kBoundDb);
    EXPECT_LT(VYX_DynamicGainDb(&m.dynamic, 15.0f), -10.0f);  // the sweep reached the compressing pieces
}

}  // namespace
