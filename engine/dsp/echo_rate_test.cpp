#include "engine/dsp/echo_rate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Amplitude of a tone of freq Hz in x (rate Hz), by projection on sine and cosine.
double ToneAmplitude(const std::vector<int16_t>& x, int rate, double freq) {
    double s = 0, c = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double w = 2 * M_PI * freq * static_cast<double>(i) / rate;
        s += x[i] * std::sin(w);
        c += x[i] * std::cos(w);
    }
    return 2 * std::hypot(s, c) / static_cast<double>(x.size());
}

// A tone through the converter in 10 ms calls: every call gives exactly 10 ms at the output rate,
// a tone inside both bands keeps its level, one above the output's band is taken out.
TEST(EchoRate, ExactCountsPassbandAndStopband) {
    struct Case {
        int in, out;
        double freq;
        bool passes;
    };
    const Case cases[] = {
        {48000, 16000, 1000, true},  {48000, 16000, 5000, true}, {48000, 16000, 10000, false},
        {48000, 32000, 1000, true},  {32000, 48000, 3000, true}, {44100, 16000, 1000, true},
        {16000, 48000, 1000, true},  {32000, 16000, 12000, false}, {16000, 16000, 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out) + " at " + std::to_string(c.freq));
        EchoRateConv conv{};
        ASSERT_TRUE(EchoRateInit(&conv, c.in, c.out));
        const int n = c.in / 100, m = c.out / 100;
        std::vector<int16_t> in(static_cast<size_t>(n)), out(static_cast<size_t>(m) + 16), all;
        long t = 0;
        for (int call = 0; call < 100; ++call) {
            for (int16_t& s : in) s = static_cast<int16_t>(10000 * std::sin(2 * M_PI * c.freq * t++ / c.in));
            ASSERT_EQ(EchoRateProcess(&conv, in.data(), n, out.data()), m) << call;
            all.insert(all.end(), out.begin(), out.begin() + m);
        }
        // Past the start-up, half a second.
        const std::vector<int16_t> tail(all.end() - c.out / 2, all.end());
        const double level = ToneAmplitude(tail, c.out, c.freq);
        if (c.passes)
            EXPECT_NEAR(20 * std::log10(level / 10000), 0.0, 0.5);
        else
            EXPECT_LT(20 * std::log10(std::max(level, 1e-3) / 10000), -40.0);
        EchoRateFree(&conv);
        EXPECT_EQ(conv.coef, nullptr);
    }
}

// Every output is the dot product of its phase's coefficients with the newest taps inputs, summed
// in eight lanes and added pairwise, rounded to the nearest sample: the same value however many
// outputs the converter computes at a time, across calls of uneven length and chunk boundaries.
TEST(EchoRate, OutputsMatchDirectEvaluation) {
    const int rates[][2] = {{48000, 16000}, {48000, 32000}, {32000, 48000}, {44100, 16000}, {16000, 48000}};
    const int calls[] = {480, 7, 1000, 3, 2400, 161};
    for (const auto& r : rates) {
        SCOPED_TRACE(std::to_string(r[0]) + " -> " + std::to_string(r[1]));
        EchoRateConv conv{};
        ASSERT_TRUE(EchoRateInit(&conv, r[0], r[1]));
        std::vector<int16_t> in;
        uint32_t seed = 12345;
        for (int i = 0; i < 8000; ++i) {
            seed = seed * 1664525u + 1013904223u;
            in.push_back(static_cast<int16_t>(static_cast<int32_t>(seed >> 16) - 32768));
        }
        std::vector<int16_t> got;
        size_t pos = 0;
        for (int k = 0; pos < in.size(); ++k) {
            const int n = std::min<int>(calls[k % 6], static_cast<int>(in.size() - pos));
            std::vector<int16_t> out(static_cast<size_t>(n) * r[1] / r[0] + 2);
            const int m = EchoRateProcess(&conv, &in[pos], n, out.data());
            got.insert(got.end(), out.begin(), out.begin() + m);
            pos += static_cast<size_t>(n);
        }
        // Output j reads inputs up to index (j * down) / up (phase (j * down) % up), the history
        // before the first input being zero.
        ASSERT_GT(got.size(), 1000u);
        for (size_t j = 0; j < got.size(); ++j) {
            const long t = static_cast<long>(j) * conv.down;
            const long newest = t / conv.up;
            const int phase = static_cast<int>(t % conv.up);
            const float* h = conv.coef + phase * conv.taps;
            float acc[8] = {};
            for (int k = 0; k < conv.taps; k += 8) {
                for (int l = 0; l < 8; ++l) {
                    const long idx = newest - (conv.taps - 1) + k + l;
                    const float x = idx >= 0 ? static_cast<float>(in[static_cast<size_t>(idx)]) : 0.0f;
                    acc[l] += h[k + l] * x;
                }
            }
            const float sum =
                ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
            const float clamped = std::min(std::max(sum, -32768.0f), 32767.0f);
            ASSERT_EQ(got[j], static_cast<int16_t>(std::lrintf(clamped))) << j;
        }
        EchoRateFree(&conv);
    }
}

// A zero-filled state is not set up: nothing is converted.
TEST(EchoRate, UnsetStateConvertsNothing) {
    EchoRateConv conv{};
    int16_t in[160] = {}, out[160] = {};
    EXPECT_EQ(EchoRateProcess(&conv, in, 160, out), 0);
    EXPECT_EQ(EchoRateProcess(nullptr, in, 160, out), 0);
    EXPECT_FALSE(EchoRateInit(nullptr, 16000, 8000));
}

}  // namespace
