/*
 * Checks the resampler through its two entry points: one derives the factors and the processing
 * function from a filled record, the other converts blocks of 16-bit samples. Each test builds its
 * record with Make, runs blocks through it and compares counts and samples. The record carries
 * history from block to block, so the tone and stereo tests run several blocks and judge the
 * signal only after the start.
 */
#include "engine/dsp/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "testing/signals.h"

namespace {

// The five settings must be in place before VYX_ResampleCalcu_API, which works out L, M and
// methodFunc from them.
std::unique_ptr<VYX_Resample_memory> Make(int in, int out, int channels, int method, int order) {
    auto m = std::make_unique<VYX_Resample_memory>();
    m->inRate = in;
    m->outRate = out;
    m->channels = channels;
    m->method = method;
    m->order = order;
    VYX_ResampleCalcu_API(m.get());
    return m;
}

// Frequency (Hz) of a tone from its zero crossings.
double ToneFrequency(const std::vector<int16_t>& x, int rate, size_t skip) {
    int crossings = 0;
    // A tone changes sign twice per period, hence the division by 2 below. Zero counts as
    // positive, so passing through an exact 0 still gives one crossing.
    for (size_t i = skip + 1; i < x.size(); ++i) crossings += (x[i - 1] < 0) != (x[i] < 0);
    return crossings / 2.0 / ((x.size() - skip - 1) / double(rate));
}

TEST(Resample, FactorsComeFromTheRates) {
    auto a = Make(16000, 48000, 1, 0, 8);
    EXPECT_EQ(a->L, 3);
    EXPECT_EQ(a->M, 1);
    EXPECT_EQ(a->methodFunc, &VYX_I_Shannon);
    auto b = Make(44100, 48000, 1, 1, 8);
    // The greatest common divisor of the rates is 300: 48000 / 300 = 160 and 44100 / 300 = 147.
    EXPECT_EQ(b->L, 160);
    EXPECT_EQ(b->M, 147);
    EXPECT_EQ(b->methodFunc, &VYX_I_D_Linear);
    auto c = Make(48000, 16000, 1, 1, 8);
    EXPECT_EQ(c->methodFunc, &VYX_D_I_Linear);
}

TEST(Resample, UnusableConfigurationIsInvalidAndWritesNothing) {
    // 44100 -> 44099 needs factors far above 10000; an order above 80 is refused too.
    for (auto& m : {Make(44100, 44099, 1, 1, 8), Make(16000, 48000, 1, 0, 82), Make(16000, 48000, 1, 9, 8)}) {
        EXPECT_EQ(m->methodFunc, nullptr);
        std::vector<int16_t> in(160, 1000), out(1000, 7);
        // The start value of -1 proves that a refused run still stores a count of 0.
        int produced = -1;
        VYX_ResampleRun_API(m.get(), in.data(), 160, out.data(), &produced);
        EXPECT_EQ(produced, 0);
        EXPECT_EQ(out, std::vector<int16_t>(1000, 7));
    }
}

TEST(Resample, FreshLinearStartsWithTheKeptSampleAndInterpolates) {
    auto m = Make(16000, 32000, 1, 5, 0);  // plain linear interpolation, L 2, M 1
    std::vector<int16_t> in = {100, 200, 300, 400}, out(12);
    int n = 0;
    VYX_ResampleRun_API(m.get(), in.data(), 4, out.data(), &n);
    ASSERT_EQ(n, 8);
    // Output k sits at input time k/2 - 1.
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 8),
              (std::vector<int16_t>{0, 50, 100, 150, 200, 250, 300, 350}));
}

TEST(Resample, ToneKeepsItsFrequencyAcrossMethodsAndBlocks) {
    struct Case {
        int in, out, method;
    };
    for (const Case& c : {Case{16000, 48000, 0}, Case{48000, 16000, 0}, Case{44100, 48000, 1},
                          Case{48000, 16000, 1}, Case{8000, 12000, 0}, Case{48000, 16000, 3}}) {
        SCOPED_TRACE(testing::Message() << c.in << "->" << c.out << " method " << c.method);
        auto m = Make(c.in, c.out, 1, c.method, 8);
        ASSERT_NE(m->methodFunc, nullptr);
        auto tone = vyx::testing::Tone(c.in, 440.0, c.in / 2, 8000.0);
        const int block = c.in / 100;
        // The whole-number L / M + 1 is above the true ratio: 160 / 147 gives 2 outputs per input,
        // so a block of 441 gets 890 places.
        std::vector<int16_t> all, out((m->L / m->M + 1) * block + 8);
        for (size_t pos = 0; pos + block <= tone.size(); pos += block) {
            int n = 0;
            VYX_ResampleRun_API(m.get(), tone.data() + pos, block, out.data(), &n);
            all.insert(all.end(), out.begin(), out.begin() + n);
        }
        EXPECT_NEAR(double(all.size()), tone.size() * double(c.out) / c.in, 2.0);
        // The first 50 ms of output are skipped because they start from an empty history.
        EXPECT_NEAR(ToneFrequency(all, c.out, c.out / 20), 440.0, 3.0);
        std::vector<int16_t> tail(all.begin() + c.out / 20, all.end());
        EXPECT_NEAR(vyx::testing::Rms(tail), 8000.0 / std::sqrt(2.0), 500.0);
    }
}

TEST(Resample, StereoReportsBothChannels) {
    auto m = Make(48000, 16000, 2, 1, 8);
    std::vector<int16_t> in(1920), out(2 * 960);
    for (int i = 0; i < 960; ++i) {
        in[2 * i] = 1000;
        in[2 * i + 1] = -1000;
    }
    int n = 0;
    // Five runs of constant input let the history fill; n and out then describe the last run, 320
    // samples for each of the two channels.
    for (int k = 0; k < 5; ++k) VYX_ResampleRun_API(m.get(), in.data(), 1920, out.data(), &n);
    EXPECT_EQ(n, 640);
    EXPECT_NEAR(out[638], 1000, 5);
    EXPECT_NEAR(out[639], -1000, 5);
}

}  // namespace
