/*
 * Checks the pitch detector, the numeric helpers and the overlapping-window framer against results
 * that can be worked out by hand. Inputs are synthetic: sines with a known period, tiny
 * polynomials and short ramps. The pitch and framing tests feed consecutive blocks into one state
 * object, because history from earlier calls is part of what they check. Later steps in a test
 * reuse that state, so their order matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/dsp/owas.h"
#include "engine/dsp/pitch_ncc.h"
#include "engine/dsp/speech_math.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A single FIR tap of 1 makes both filters return their input, so lag and level can be predicted
// from the raw sine without allowing for filter gain or delay.
std::unique_ptr<PitchNccState> PassThroughDetector() {
    auto p = std::make_unique<PitchNccState>();
    for (VYX_Filter_memory* f : {&p->filter1, &p->filter2}) {
        f->kind = kVyxFilterFir;
        f->channels = 1;
        f->nb = 1;
        f->B[0] = 1.0f;
    }
    p->minLevel = 30.0f;
    p->enabled = 1;
    p->minScore = 0.5f;
    return p;
}

TEST(PitchNcc, SineOfPeriod100GivesLag100) {
    auto p = PassThroughDetector();
    std::vector<int16_t> x(480);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int16_t>(8000 * std::sin(2 * kPi * i / 100.0));
    int lag = -1;
    float level = 0;
    // The call takes no length, so the test steps through the 480 samples in blocks of 160 and
    // reads the result left by the third.
    for (int b = 0; b < 3; ++b) VYX_pitch_NCCRun_API(p.get(), x.data() + 160 * b, &lag, &level);
    EXPECT_EQ(lag, 100);
    // A sine of amplitude A has mean power A*A/2: 8000 * 8000 / 2 = 3.2e7, or about 75.05 dB. The
    // tolerance covers a block that holds a fractional number of periods.
    EXPECT_NEAR(level, 10 * std::log10(8000.0 * 8000 / 2), 0.5);
    const float score = p->score;

    std::vector<int16_t> silence(160, 0);
    VYX_pitch_NCCRun_API(p.get(), silence.data(), &lag, &level);
    EXPECT_EQ(lag, 0);
    EXPECT_TRUE(std::isinf(level) && level < 0);
    // A silent block reports lag 0 and level minus infinity but keeps the score of the last tone
    // block.
    EXPECT_EQ(p->score, score);

    // Disabled: no pitch even for a clear tone.
    p->enabled = 0;
    VYX_pitch_NCCRun_API(p.get(), x.data(), &lag, &level);
    EXPECT_EQ(lag, 0);
}

TEST(PitchNcc, NormalisedCorrelationOfAShiftedCopyIsOne) {
    std::vector<int16_t> x(400);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<int16_t>(1000 * std::sin(2 * kPi * i / 40.0) + 300 * std::sin(0.3 * i));
    double energy = 0;
    // Lag 0 compares the segment with itself, hence 1. The pointer starts 200 samples in so that
    // lags can reach back inside the buffer.
    EXPECT_NEAR(VYX_QDSP_NCCF(x.data() + 200, 0, &energy), 1.0f, 1e-6);
    EXPECT_GT(energy, 0.0);
    std::vector<int16_t> zero(400, 0);
    // Zero energy must give 0 instead of the undefined 0/0.
    EXPECT_EQ(VYX_QDSP_NCCF(zero.data() + 200, 40, &energy), 0.0f);
}

TEST(SpeechMath, PolynomialProductMeanVarianceAndPolarForm) {
    const float a[2] = {1, 2}, b[2] = {1, 3};
    float out[3];
    int len = 0;
    VYX_Polynomial_MUT(out, &len, a, 2, b, 2);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{1, 5, 6}));
    // Aliasing the output with an input works on copies.
    float c[3] = {1, 1, 0};
    // c has three slots although two coefficients go in, since the product needs 2 + 2 - 1 = 3. (1
    // + z)(1 + 3z) = 1 + 4z + 3z^2.
    VYX_Polynomial_MUT(c, &len, c, 2, b, 2);
    EXPECT_EQ(std::vector<float>(c, c + 3), (std::vector<float>{1, 4, 3}));

    const int16_t x[4] = {1, -1, 1, -1};
    float var = -1, mean = -1;
    VYX_QDSP_DX(x, 4, &var, &mean);
    // The divisor is n, not n - 1: 4 / 4 - 0 = 1.
    EXPECT_FLOAT_EQ(var, 1.0f);
    EXPECT_FLOAT_EQ(mean, 0.0f);
    // No samples: (0, 0) rather than a division by zero.
    VYX_QDSP_DX(x, 0, &var, &mean);
    EXPECT_EQ(var, 0.0f);
    EXPECT_EQ(mean, 0.0f);
    VYX_QDSP_DX(x, -3, &var, &mean);
    EXPECT_EQ(var, 0.0f);

    float r, w;
    VYX_ab2rw(0.0f, -2.0f, &r, &w);
    EXPECT_FLOAT_EQ(r, 2.0f);
    EXPECT_NEAR(w, -kPi / 2, 1e-6);
    VYX_ab2rw(-3.0f, 0.0f, &r, &w);
    EXPECT_NEAR(w, kPi, 1e-6);
    VYX_ab2rw(1.0f, 1.0f, &r, &w);
    EXPECT_NEAR(w, kPi / 4, 1e-6);
}

TEST(SpeechMath, LspPolynomialHasRootsAtItsFrequencies) {
    // p = 4: f is built from x[0] and x[2]; its roots are exactly those cosines.
    const float x[4] = {0.8f, 0.0f, -0.3f, 0.0f};
    float f[3];
    QDSP_Get_lsp_pol(x, f, 4);
    // (1 - 2 x0 z + z^2)(1 - 2 x2 z + z^2) truncated to degree 2 coefficients.
    EXPECT_FLOAT_EQ(f[0], 1.0f);
    // f[1] starts at -1.6 and the second factor adds 0.6, giving -1.0; f[2] = 0.6 * -1.6 + 2 =
    // 1.04.
    EXPECT_FLOAT_EQ(f[1], -2.0f * (0.8f - 0.3f));
    EXPECT_FLOAT_EQ(f[2], 2.0f + 4.0f * 0.8f * -0.3f);
}

TEST(Owas, FramesAreWindowedHistoryPlusHop) {
    auto o = std::make_unique<OWAS>();
    o->N = 8;
    o->H = 4;
    o->type = 0;
    VYX_OWASCalcu_API(o.get());
    EXPECT_FLOAT_EQ(o->window[0], 0.0f);
    EXPECT_NEAR(o->window[4], std::pow(std::sin(kPi * 4 / 7), 2), 1e-6);
    const int16_t hop1[4] = {1, 2, 3, 4}, hop2[4] = {5, 6, 7, 8};
    float frame[8];
    VYX_OWASAnalysisRun_API(o.get(), hop1, frame);
    VYX_OWASAnalysisRun_API(o.get(), hop2, frame);
    // The second frame holds both hops, so sample i is i + 1 before windowing.
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(frame[i], o->window[i] * (i + 1), 1e-5) << i;

    o->type = 2;
    VYX_OWASCalcu_API(o.get());
    // Both values fit a triangle 1 - |2i/7 - 1|: 4/7 at i = 2 and 0 at i = 7.
    EXPECT_NEAR(o->window[2], 4.0f / 7.0f, 1e-6);
    EXPECT_NEAR(o->window[7], 0.0f, 1e-6);
}

}  // namespace
