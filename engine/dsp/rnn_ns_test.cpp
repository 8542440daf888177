/*
 * Tests the building blocks of a neural audio denoiser against formulas worked out directly in the
 * test, then runs whole frames and inspects the state they leave behind. Tests that need tables or
 * history build their own Model, so no state passes from one to the next. Signals go in as
 * consecutive blocks of 160 samples, while the transforms span 320, two such blocks.
 */
#include "engine/dsp/rnn_ns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "engine/dsp/rnn_fft.h"
#include "engine/dsp/rnn_weights.h"
#include "testing/signals.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Owns one state for the length of a test. It must not be copied, since both copies would destroy
// the same pointer.
struct Model {
    RnnNsState* st;
    Model() : st(RnnNsCreate()) { EXPECT_NE(st, nullptr); }
    ~Model() { RnnNsDestroy(st); }
};

TEST(RnnNs, TansigApproximatesTanhAndHandlesLimits) {
    EXPECT_EQ(tansig_approx(8.0f), 1.0f);
    EXPECT_EQ(tansig_approx(100.0f), 1.0f);
    EXPECT_EQ(tansig_approx(-9.0f), -1.0f);
    // NaN fails each ordered comparison, so range limits alone do not catch it; the required
    // result is 0.
    EXPECT_EQ(tansig_approx(std::nanf("")), 0.0f);
    for (float x = -7.9f; x < 7.9f; x += 0.037f) EXPECT_NEAR(tansig_approx(x), std::tanh(x), 1e-4) << x;
    EXPECT_NEAR(sigmoid_approx(2.0f), 1.0 / (1.0 + std::exp(-2.0)), 1e-4);
}

TEST(RnnNs, FftMatchesTheDftAndRefusesLargePrimes) {
    RnnKissFft* fft = T_opus_fft_alloc_RNN(320, 1.0f / 320);
    ASSERT_NE(fft, nullptr);
    // Pairs of radix and remaining length: 320 / 4 = 80, 80 / 4 = 20, 20 / 4 = 5, 5 / 5 = 1.
    EXPECT_EQ(std::vector<int16_t>(fft->factors.begin(), fft->factors.end()),
              (std::vector<int16_t>{4, 80, 4, 20, 4, 5, 5, 1}));
    std::vector<bool> seen(320);
    // at() throws for an index outside 0..319, so a full count below proves that bitrev reaches
    // every position.
    for (int16_t v : fft->bitrev) seen.at(v) = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 320);

    std::vector<std::complex<float>> x(320), y(320);
    for (int i = 0; i < 320; ++i)
        x[i] = {static_cast<float>(std::sin(0.3 * i) + 0.2 * (i % 7)),
                static_cast<float>(std::cos(0.05 * i * i))};
    T_opus_fft_c_RNN(fft, x.data(), y.data());
    // Testing one bin in seven keeps the direct sum cheap, and as 7 shares no factor with 320 the
    // bins fall on all residues of the radices 4 and 5.
    for (int k = 0; k < 320; k += 7) {
        std::complex<double> s;
        for (int i = 0; i < 320; ++i)
            s += std::complex<double>(x[i]) * std::polar(1.0, -2 * kPi * k * i / 320);
        EXPECT_NEAR(y[k].real(), s.real() / 320, 1e-5) << k;
        EXPECT_NEAR(y[k].imag(), s.imag() / 320, 1e-5) << k;
    }
    T_opus_fft_free_RNN(fft);
    // 14 = 2 * 7, and the factor 7 must make the allocation return null.
    EXPECT_EQ(T_opus_fft_alloc_RNN(14, 1.0f), nullptr);
    RnnKissFft* odd = T_opus_fft_alloc_RNN(60, 1.0f);  // 4 * 3 * 5
    ASSERT_NE(odd, nullptr);
    T_opus_fft_free_RNN(odd);
}

TEST(RnnNs, WindowedTransformsReconstructByOverlapAdd) {
    Model m;
    std::vector<float> sig(160 * 6);
    for (size_t i = 0; i < sig.size(); ++i)
        sig[i] = static_cast<float>(1000 * std::sin(0.07 * i) + 300 * std::cos(0.9 * i));
    std::vector<float> out(sig.size(), 0.0f);
    // The window is applied before and after the transforms, so its square is what overlaps: the
    // squares 160 samples apart must add up to 1 for the signal to come back.
    for (size_t start = 0; start + 320 <= sig.size(); start += 160) {
        float x[320], X[322], y[320];
        std::copy(&sig[start], &sig[start] + 320, x);
        apply_window(x, &m.st->block);
        forward_transform(X, x, &m.st->block);
        inverse_transform(y, X, &m.st->block);
        apply_window(y, &m.st->block);
        for (int i = 0; i < 320; ++i) out[start + i] += y[i];
    }
    // The first and last 160 samples lie in one frame only and lack their overlapping half.
    for (size_t i = 160; i < sig.size() - 160; ++i) ASSERT_NEAR(out[i], sig[i], 0.05) << i;
}

TEST(RnnNs, DctIsOrthonormalAndBandsCoverTheSpectrum) {
    Model m;
    float in[22], out[22];
    double e = 0, eo = 0;
    for (int i = 0; i < 22; ++i) {
        in[i] = static_cast<float>(std::sin(1.3 * i) + 0.1 * i);
        e += in[i] * in[i];
    }
    dct(out, in, &m.st->block);
    for (float v : out) eo += v * v;
    // An orthonormal transform keeps the sum of squares.
    EXPECT_NEAR(eo, e, 1e-3);
    double direct = 0;
    for (int j = 0; j < 22; ++j) direct += in[j] * std::cos(kPi * (j + 0.5) * 3 / 22);
    EXPECT_NEAR(out[3], std::sqrt(2.0 / 22) * direct, 1e-4);

    // A flat spectrum: each inner band gets the bins it spans, the edge bands are doubled.
    std::vector<float> X(322, 0.0f);
    // Real part 1 and imaginary part 0 give each bin power 1, so a band's energy equals the sum of
    // its weights.
    for (int k = 0; k < 161; ++k) X[2 * k] = 1.0f;
    float E[22];
    compute_band_energy(E, X.data());
    EXPECT_FLOAT_EQ(E[0], 5.0f);  // 1 + 0.75 + 0.5 + 0.25 from its own bins, doubled
    EXPECT_FLOAT_EQ(E[11], 8.0f);
    float G[22], g[161];
    for (float& v : G) v = 0.7f;
    interp_band_gain(g, G);
    for (int k = 0; k < 160; ++k) EXPECT_FLOAT_EQ(g[k], 0.7f);
    // Bin 160, the last of the 161, gets no gain even when the bands are flat.
    EXPECT_EQ(g[160], 0.0f);
}

TEST(RnnNs, SilentSubFrameGivesFloorGainsAndKeepsState) {
    Model m;
    // Nonzero starting values make a step or a reset of the recurrent state visible.
    for (int i = 0; i < 96; ++i) m.st->denoise_gru_state[i] = 0.25f * i;
    for (int i = 0; i < 48; ++i) m.st->noise_gru_state[i] = 1.0f;
    const std::vector<float> before(m.st->denoise_gru_state, m.st->denoise_gru_state + 96);
    std::vector<int16_t> silence(160, 0);
    RnnNsProcessFrame(m.st, silence.data(), nullptr);
    for (float g : m.st->gains) EXPECT_EQ(g, 0.01f);
    EXPECT_EQ(std::vector<float>(m.st->denoise_gru_state, m.st->denoise_gru_state + 96), before);
    EXPECT_EQ(m.st->noise_gru_state[47], 1.0f);
    EXPECT_EQ(m.st->memid, 0);
}

TEST(RnnNs, PitchFollowsAPulseTrainAndStaysAboveTheMinimum) {
    // 80 divides the block length, so pulses repeat at the same places in each block; with 143
    // they drift across block borders.
    for (int period : {80, 143}) {
        Model m;
        std::vector<int16_t> x(160 * 30, 0);
        for (size_t i = 0; i < x.size(); i += period) x[i] = 20000;
        for (size_t f = 0; f + 160 <= x.size(); f += 160) RnnNsProcessFrame(m.st, &x[f], nullptr);
        EXPECT_NEAR(m.st->last_period, period, 2) << period;
        EXPECT_GT(m.st->last_gain, 0.5f);
    }
    Model hi;
    // At 16000 samples per second a 3000 Hz tone repeats about every 5.3 samples, far below the
    // floor of 20.
    auto tone = vyx::testing::Tone(16000, 3000.0, 160 * 20);
    for (size_t f = 0; f + 160 <= tone.size(); f += 160) {
        RnnNsProcessFrame(hi.st, &tone[f], nullptr);
        ASSERT_GE(hi.st->last_period, 20);
    }
}

TEST(RnnNs, LayersComputeTheirFormulas) {
    // Neuron 0 uses w[0] and w[2], giving 0.1 + 0.5 * 1 + 0.25 * 2 = 1.1; neuron 1 uses w[1] and
    // w[3], giving 2.8. Both are positive, so the activation leaves them unchanged.
    const float w[] = {0.5f, -1.0f, 0.25f, 2.0f};  // 2 inputs x 2 neurons, input-major
    const float b[] = {0.1f, -0.2f};
    RnnDenseLayer dense{b, w, 2, 2, RNN_ACTIVATION_RELU};
    const float in[] = {1.0f, 2.0f};
    float out[2];
    compute_dense_cpp(&dense, out, in);
    EXPECT_FLOAT_EQ(out[0], 0.1f + 0.5f + 0.5f);
    EXPECT_FLOAT_EQ(out[1], -0.2f - 1.0f + 4.0f);

    // One-neuron GRU: gates z, r and candidate from one input and the state.
    const float W[] = {0.5f, -0.5f, 1.0f}, U[] = {0.25f, 0.75f, -1.0f}, B[] = {0.0f, 0.1f, 0.2f};
    RnnGruLayer gru{B, W, U, 1, 1, RNN_ACTIVATION_TANH};
    float h = 0.5f;
    const float x = 2.0f;
    const float z = 1 / (1 + std::exp(-(0.5f * x + 0.25f * h)));
    const float r = 1 / (1 + std::exp(-(0.1f - 0.5f * x + 0.75f * h)));
    // The reset gate scales only the recurrent term, and z is the share of the old state that is
    // kept: z = 0.755, r = 0.372 and c = 0.965 give a new state of about 0.614.
    const float c = std::tanh(0.2f + 1.0f * x - 1.0f * h * r);
    compute_gru_cpp(&gru, &h, &x);
    EXPECT_NEAR(h, z * 0.5f + (1 - z) * c, 1e-4);
}

TEST(RnnNs, WeightBlobsAreChecked) {
    const auto builtin = RnnBuiltinWeights();
    std::span<const int8_t> values;
    ASSERT_TRUE(RnnParseWeights(builtin, &values));
    EXPECT_EQ(values.size(), kRnnWeightCount);
    EXPECT_FALSE(RnnParseWeights(builtin.first(builtin.size() - 1), &values));
    std::vector<uint8_t> bad(builtin.begin(), builtin.end());
    bad[0] = 'X';
    EXPECT_EQ(RnnNsCreateFrom(bad), nullptr);
    bad[0] = 'V';
    // Byte 8 is the first after the tag, hence the first weight of the first layer.
    bad[8] = 0x80;  // -128 / 256
    RnnNsState* st = RnnNsCreateFrom(bad);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->input_dense.input_weights[0], -0.5f);
    EXPECT_EQ(st->vad_output.nb_inputs, 24);
    // The last layer's single bias must be the final weight, which shows that the layer sizes add
    // up to the whole array.
    EXPECT_EQ(st->vad_output.bias + 1, st->weights + kRnnWeightCount);
    RnnNsDestroy(st);
}

}  // namespace
