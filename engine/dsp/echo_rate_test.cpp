#include "engine/dsp/echo_rate.h"

#include <gtest/gtest.h>

#include <cmath>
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

// A zero-filled state is not set up: nothing is converted.
TEST(EchoRate, UnsetStateConvertsNothing) {
    EchoRateConv conv{};
    int16_t in[160] = {}, out[160] = {};
    EXPECT_EQ(EchoRateProcess(&conv, in, 160, out), 0);
    EXPECT_EQ(EchoRateProcess(nullptr, in, 160, out), 0);
    EXPECT_FALSE(EchoRateInit(nullptr, 16000, 8000));
}

}  // namespace
