/*
 * Checks the echo canceller through its public functions: transform scaling and sizes, accepted
 * configurations, silence, and convergence on a known echo path. Make returns an initialised
 * record whose deleter frees it through ZOFT_Aec_Free. Erle feeds a synthetic echo block by block
 * through such a record and returns a figure in dB, which the last test compares with 30.
 */
#include "engine/dsp/zoft_aec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

struct AecDeleter {
    void operator()(ZoftAecState* s) const { ZOFT_Aec_Free(s); }
};
using AecPtr = std::unique_ptr<ZoftAecState, AecDeleter>;

AecPtr Make(int frame, int rate) {
    AecPtr s(ZOFT_Aec_Create());
    EXPECT_EQ(ZOFT_Aec_Init(s.get(), frame, rate), 0);
    return s;
}

TEST(ZoftAec, TransformRoundTripAndSizes) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
    float x[128], X[128], y[128];
    for (float& v : x) v = u(rng);
    aec_fft(x, X, 128);
    aec_ifft(X, y, 128);
    for (int i = 0; i < 128; ++i) ASSERT_NEAR(y[i], x[i], 1e-2f);
    // A constant: the scaled transform puts it all in the DC term.
    for (float& v : x) v = 3.0f;
    aec_fft(x, X, 128);
    EXPECT_NEAR(X[0], 3.0f, 1e-5f);
    // The sevens survive only if a size of 64 leaves the output array alone.
    float untouched[4] = {7, 7, 7, 7};
    aec_fft(x, untouched, 64);
    EXPECT_EQ(untouched[0], 7.0f);

    auto s = std::unique_ptr<ZoftAecState, void (*)(ZoftAecState*)>(
        ZOFT_Aec_Create(), [](ZoftAecState* p) { ZOFT_Aec_Free(p); });
    EXPECT_EQ(ZOFT_Aec_Init(s.get(), 128, 16000), -1);
    EXPECT_EQ(ZOFT_Aec_Init(s.get(), 64, 16000), 0);
    EXPECT_FLOAT_EQ(s->preemph, 0.9f);
    EXPECT_EQ(s->startup, 1);
    // Configures the same record a second time, so settings of the 16000 Hz run must give way to
    // those of 32000 Hz.
    EXPECT_EQ(ZOFT_Aec_Init(s.get(), 128, 32000), 0);
    EXPECT_FLOAT_EQ(s->preemph, 0.5f);
    EXPECT_NE(s->fft32, nullptr);
    EXPECT_EQ(ZOFT_Aec_Free(nullptr), -1);
}

TEST(ZoftAec, SilenceStaysSilent) {
    AecPtr s = Make(64, 16000);
    int16_t zeros[64] = {}, out[64], echo[64];
    for (int b = 0; b < 200; ++b) {
        ZOFT_Aec_ProcessBlock(s.get(), zeros, zeros, out, echo);
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(out[i], 0);
            ASSERT_EQ(echo[i], 0);
        }
    }
    EXPECT_EQ(s->screwed_up, 0);
}

// Echo return loss enhancement (dB) of the last quarter of a run: near = far through a short
// decaying path, nothing else.
double Erle(int frame, int rate) {
    AecPtr s = Make(frame, rate);
    // Init leaves this flag at 1, as the first test shows; the measurement runs with it cleared.
    s->startup = 0;
    std::mt19937 rng(11);
    std::normal_distribution<float> g(0.0f, 3000.0f);
    std::vector<float> path(40);
    for (size_t k = 0; k < path.size(); ++k)
        path[k] = 0.5f * std::exp(-0.12f * k) * (k % 3 == 1 ? -1.0f : 1.0f);
    const int blocks = 3000;
    std::vector<int16_t> far(static_cast<size_t>(blocks) * frame), near(far.size());
    for (int16_t& v : far) v = static_cast<int16_t>(std::clamp(g(rng), -32000.0f, 32000.0f));
    for (size_t i = 0; i < far.size(); ++i) {
        float acc = 0.0f;
        // The bound k <= i treats the far signal before its first sample as silence.
        for (size_t k = 0; k < path.size() && k <= i; ++k) acc += path[k] * far[i - k];
        near[i] = static_cast<int16_t>(acc);
    }
    double inE = 0.0, outE = 0.0;
    std::vector<int16_t> out(frame), echo(frame);
    for (int b = 0; b < blocks; ++b) {
        ZOFT_Aec_ProcessBlock(s.get(), &near[b * frame], &far[b * frame], out.data(), echo.data());
        // Of 3000 blocks only 2250 to 2999 are measured, so the adaptation phase does not lower
        // the figure.
        if (b < blocks * 3 / 4) continue;
        for (int i = 0; i < frame; ++i) {
            inE += static_cast<double>(near[b * frame + i]) * near[b * frame + i];
            outE += static_cast<double>(out[i]) * out[i];
        }
    }
    // The floor of 1 keeps the ratio finite when the output is all zeros. A result of 30 dB means
    // the output holds a thousandth of the near energy.
    return 10.0 * std::log10(inE / std::max(outE, 1.0));
}

TEST(ZoftAec, ConvergesOnAFixedEchoPath) {
    EXPECT_GT(Erle(64, 16000), 30.0);
    EXPECT_GT(Erle(128, 32000), 30.0);
}

}  // namespace
