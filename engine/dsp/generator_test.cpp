/*
 * Checks the signal generator on exact samples where the recurrence fixes them, and on level,
 * spectrum and saturation elsewhere. A test fills a record, derives its parameters and then runs
 * it, in that order, since a setting changed after the derivation may not be picked up. Uniform
 * noise is compared with a plain one-step-at-a-time reference, which guards the block path against
 * errors at block edges. The speech-shaped noise is judged by its RMS and by the power ratio of
 * two bands measured with an FFT.
 */
#include "engine/dsp/generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/dsp/real_fft.h"
#include "testing/signals.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Zeroes the histories, phase and sweep position, so each signal starts fresh. Deriving is left to
// the caller, who may still need to set a frequency or duration.
VYX_Generator_memory Make(int kind, float level, int rate, int channels = 1) {
    VYX_Generator_memory g{};
    g.kind = kind;
    g.level = level;
    g.rate = rate;
    g.channels = channels;
    g.seed = 13579;
    return g;
}

TEST(Generator, SeedGivesARepeatableSequence) {
    for (int kind : {0, 1, 2, 3, 4, 5, 6, 7}) {
        SCOPED_TRACE(kind);
        VYX_Generator_memory a = Make(kind, -20.0f, 16000), b = Make(kind, -20.0f, 16000);
        VYX_GeneratorCalcu_API(&a);
        VYX_GeneratorCalcu_API(&b);
        std::vector<int16_t> xa(320), xb(320);
        VYX_GeneratorRun_API(&a, nullptr, 320, xa.data());
        VYX_GeneratorRun_API(&b, nullptr, 160, xb.data());
        // Two runs of 160 must equal one of 320, which holds only if the seed and filter histories
        // carry over.
        VYX_GeneratorRun_API(&b, nullptr, 160, xb.data() + 160);
        EXPECT_EQ(xa, xb);
        EXPECT_GT(vyx::testing::Rms(xa), 10.0);
    }
    VYX_Generator_memory g = Make(1, 0.0f, 8000);
    VYX_GeneratorCalcu_API(&g);
    int16_t first;
    VYX_GeneratorRun_API(&g, nullptr, 1, &first);
    // seed 13579 -> (13579 * 2045 + 1) mod 2^20 = 506080; uniform value 2u - 1.
    EXPECT_EQ(g.seed, 506080);
    // 506080 / 16 - 32768 is exactly -1138, so rounding plays no part in this comparison.
    EXPECT_EQ(first, static_cast<int16_t>((2.0f * 506080.0f / 1048576.0f - 1.0f) * 32768.0f));
}

// Uniform noise sample by sample as the recurrence defines it: seed = (seed * 2045 + 1) mod 2^20
// with the dividend's sign, value (2 seed / 2^20 - 1) * amplitude, added to the input in double
// and saturated.
std::vector<int16_t> UniformReference(int32_t seed, float amplitude, const std::vector<int16_t>& in,
                                      int channels) {
    std::vector<int16_t> out(in.size());
    for (size_t i = 0; i + channels <= in.size(); i += channels) {
        // The 64-bit remainder keeps the sign of a negative seed, which a mask would lose.
        seed = static_cast<int32_t>((static_cast<int64_t>(seed) * 2045 + 1) % 1048576);
        const float u = static_cast<float>(seed) * (1.0f / 1048576.0f);
        const double v = (2.0f * u - 1.0f) * amplitude;
        for (int c = 0; c < channels; ++c) {
            const double x = static_cast<double>(in[i + c]) + v;
            // Truncates toward zero after clamping, so exact comparison with this reference also
            // pins the generator's rounding.
            out[i + c] = static_cast<int16_t>(std::clamp(x, -32768.0, 32767.0));
        }
    }
    return out;
}

TEST(Generator, UniformNoiseFollowsItsRecurrenceWhateverTheBlockLengths) {
    struct Case {
        int32_t seed;
        float level;  // dB
        int channels;
        std::vector<int> blocks;  // samples per run, all channels
    };
    // The block lengths fall on and around multiples of eight frames, where the eight-lane path
    // changes between full and partial passes. In the stereo case 2, 14, 16 and 18 samples are 1,
    // 7, 8 and 9 frames. Seed 1048575 is the largest state; its next one is 2^20 - 2044 = 1046532.
    const Case cases[] = {
        {13579, -85.0f, 1, {64, 64, 64, 64, 64}},  // the fingerprint's dither
        {13579, -20.0f, 1, {1, 7, 8, 9, 15, 16, 17, 320}},
        {0, 0.0f, 1, {961}},                        // full scale: saturates on the loud input
        {1048575, -6.0f, 2, {2, 14, 16, 18, 640}},  // stereo, both channels alike
        {-777, -20.0f, 1, {5, 64, 11}},             // a negative seed keeps its signed remainder
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << k.seed << " channels " << k.channels);
        int total = 0;
        for (int b : k.blocks) total += b;
        std::vector<int16_t> in(static_cast<size_t>(total));
        // Steps of 7919 wrapped to 16 bits spread the input over the whole int16 range, beginning
        // -32768, -24849, -16930, so both loud and quiet samples meet the noise.
        for (int i = 0; i < total; ++i) in[i] = static_cast<int16_t>(((i * 7919) % 65536) - 32768);
        VYX_Generator_memory g = Make(1, k.level, 16000, k.channels);
        g.seed = k.seed;
        VYX_GeneratorCalcu_API(&g);
        const std::vector<int16_t> expected = UniformReference(k.seed, g.amplitude, in, k.channels);
        std::vector<int16_t> out(in.size(), 1);
        int at = 0;
        for (int b : k.blocks) {
            VYX_GeneratorRun_API(&g, in.data() + at, b, out.data() + at);
            at += b;
        }
        EXPECT_EQ(out, expected);
        // The state left behind continues the sequence: one more frame matches the reference's next.
        std::vector<int16_t> more(static_cast<size_t>(k.channels), 0), next(more.size());
        VYX_GeneratorRun_API(&g, more.data(), k.channels, next.data());
        int32_t seed = k.seed;
        // Runs total / channels + 1 times: a step for each frame of the blocks and one for the
        // extra frame.
        for (int i = 0; i <= total / k.channels; ++i)
            seed = static_cast<int32_t>((static_cast<int64_t>(seed) * 2045 + 1) % 1048576);
        EXPECT_EQ(g.seed, seed);
        // Without an input the noise alone is written, in place over an input too.
        VYX_Generator_memory a = Make(1, k.level, 16000, k.channels), b = a;
        a.seed = b.seed = k.seed;
        VYX_GeneratorCalcu_API(&a);
        VYX_GeneratorCalcu_API(&b);
        std::vector<int16_t> alone(in.size()), zeros(in.size(), 0), inPlace(in.size(), 0);
        VYX_GeneratorRun_API(&a, nullptr, total, alone.data());
        // Adding to zeros must give the same samples as writing with no input, and reading and
        // writing one buffer must not matter.
        VYX_GeneratorRun_API(&b, inPlace.data(), total, inPlace.data());
        EXPECT_EQ(alone, UniformReference(k.seed, a.amplitude, zeros, k.channels));
        EXPECT_EQ(inPlace, alone);
    }
}

TEST(Generator, ToneHasItsIncrementAndKeepsItsPhaseInRange) {
    VYX_Generator_memory g = Make(8, -6.0f, 16000);
    g.frequency = 1000.0f;
    VYX_GeneratorCalcu_API(&g);
    EXPECT_NEAR(g.increment, kPi / 8, 1e-6);
    std::vector<int16_t> x(16000);
    for (int k = 0; k < 100; ++k) {
        VYX_GeneratorRun_API(&g, nullptr, 160, x.data() + 160 * k);
        // A block advances 160 * pi/8, ten whole turns, so the phase ends close to the wrap point
        // each time, where a slip out of range would show.
        EXPECT_GE(g.phase, 0.0f);
        EXPECT_LT(g.phase, 2 * kPi);
    }
    // 16000 samples are 1000 whole cycles, so the RMS is the amplitude over the square root of 2:
    // 16423 / 1.414, about 11613.
    EXPECT_NEAR(vyx::testing::Rms(x), 32768 * std::pow(10.0, -6.0 / 20) / std::sqrt(2.0), 50.0);

    // Mix mode 1 multiplies the input: zeros stay zeros.
    g.mixMode = 1;
    // The fill of 5 makes sure the zeros are really written.
    std::vector<int16_t> zeros(160, 0), out(160, 5);
    VYX_GeneratorRun_API(&g, zeros.data(), 160, out.data());
    EXPECT_EQ(out, zeros);
    // Adding to a loud input saturates.
    g.mixMode = 0;
    // The tone's peak of about 16423 on top of 32000 is far above 32767.
    std::vector<int16_t> loud(160, 32000);
    VYX_GeneratorRun_API(&g, loud.data(), 160, out.data());
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 32767);
}

TEST(Generator, SweepRunsForItsDurationThenFallsSilent) {
    VYX_Generator_memory g = Make(9, -3.0f, 16000);
    g.phaseOrDuration = 1.0f;
    VYX_GeneratorCalcu_API(&g);
    std::vector<int16_t> x(17600);
    VYX_GeneratorRun_API(&g, nullptr, 17600, x.data());
    EXPECT_GT(vyx::testing::Rms(std::vector<int16_t>(x.begin(), x.begin() + 16000)), 10000.0);
    // Starts at 16001 because the sample at exactly 1 s still belongs to the sweep.
    for (size_t i = 16001; i < x.size(); ++i) ASSERT_EQ(x[i], 0) << i;

    VYX_Generator_memory stereo = Make(9, -3.0f, 16000, 2);
    stereo.phaseOrDuration = 1.0f;
    VYX_GeneratorCalcu_API(&stereo);
    std::vector<int16_t> untouched(32, 3);
    VYX_GeneratorRun_API(&stereo, nullptr, 32, untouched.data());
    // A stereo sweep writes nothing, so the fill value survives.
    EXPECT_EQ(untouched, std::vector<int16_t>(32, 3));
}

TEST(Generator, StereoWritesTheSameValueToBothChannels) {
    VYX_Generator_memory g = Make(2, -20.0f, 48000, 2);
    VYX_GeneratorCalcu_API(&g);
    std::vector<int16_t> x(960);
    VYX_GeneratorRun_API(&g, nullptr, 960, x.data());
    for (int i = 0; i < 480; ++i) ASSERT_EQ(x[2 * i], x[2 * i + 1]);
}

TEST(Generator, ThirtyTwoBitToneAddsItsOffset) {
    VYX_Generator_memory g = Make(8, 0.0f, 8000);
    g.frequency = 2000.0f;  // a quarter turn per sample
    VYX_GeneratorCalcu_API(&g);
    // Set after the derivation, which would otherwise replace it with 32768.
    g.amplitude = 100.0f;
    int32_t out[4];
    VYX_GeneratorSINmonoRun_API_f(&g, out, 4, 1000.0f);
    // The phase advances before the first sine, so the first sample is already at the peak, 1000 +
    // 100, and the third at the trough. The samples between sit at zero crossings, where
    // truncation could give either neighbour, and are not checked.
    EXPECT_EQ(out[0], 1100);
    EXPECT_EQ(out[2], 900);
}

}  // namespace

namespace {

// Mean power (linear) of the bins between lo and hi Hz, averaged over 1024-sample frames.
double BandPower(const std::vector<int16_t>& x, int rate, double lo, double hi) {
    VYX_ZOFT_RealFFT_memory fft{};
    VYX_ZOFT_RealFFT_Init(&fft, 1024);
    double sum = 0.0;
    int bins = 0;
    for (size_t start = 0; start + 1024 <= x.size(); start += 1024) {
        float a[1024];
        for (int i = 0; i < 1024; ++i) a[i] = x[start + i];
        VYX_ZOFT_RealFFT_Run(&fft, a, a, 1024);
        // Skips 0 Hz and half the rate, and reads bin k as the pair at 2k and 2k + 1. At 16000 Hz
        // bins are 15.625 Hz apart, so 300 to 600 Hz covers bins 20 to 38.
        for (int k = 1; k < 512; ++k) {
            const double f = static_cast<double>(k) * rate / 1024;
            if (f < lo || f > hi) continue;
            sum +=
                static_cast<double>(a[2 * k]) * a[2 * k] + static_cast<double>(a[2 * k + 1]) * a[2 * k + 1];
            ++bins;
        }
    }
    return bins > 0 ? sum / bins : 0.0;
}

TEST(Generator, SpeechShapedNoiseHasItsLevelAndASpeechLikeTilt) {
    for (int rate : {8000, 16000, 24000, 32000, 44100, 48000}) {
        VYX_Generator_memory g{};
        g.seed = 4321;
        g.kind = 10;
        g.level = -30.0f;
        g.rate = rate;
        g.channels = 1;
        VYX_GeneratorCalcu_API(&g);
        // Stops at once if no model was found for the rate, since the run would then leave x all
        // zero.
        ASSERT_EQ(g.na, 21) << rate;
        std::vector<int16_t> x(static_cast<size_t>(rate) * 4);
        VYX_GeneratorRun_API(&g, nullptr, static_cast<int>(x.size()), x.data());
        const double db = 20 * std::log10(vyx::testing::Rms(x) / 32768.0);
        EXPECT_NEAR(db, -30.0, 1.0) << rate;
        // Speech puts most of its power below 1 kHz: 300..600 Hz stands well above 2.5..3.5 kHz.
        const double tilt = 10 * std::log10(BandPower(x, rate, 300, 600) / BandPower(x, rate, 2500, 3500));
        // The design spectrum is 0 dB up to 500 Hz and about -15 to -19 dB from 2.5 to 3.5 kHz, so
        // some 16 dB is expected. The upper band also fits below the 4 kHz limit of the lowest
        // rate.
        EXPECT_GT(tilt, 10.0) << rate;
        EXPECT_LT(tilt, 25.0) << rate;
    }
    // An unlisted rate keeps what the record held.
    VYX_Generator_memory g{};
    g.kind = 10;
    g.rate = 22050;
    // An arbitrary marker that shows whether the derivation wrote to the amplitude.
    g.amplitude = 7.0f;
    VYX_GeneratorCalcu_API(&g);
    EXPECT_EQ(g.A, nullptr);
    EXPECT_EQ(g.amplitude, 7.0f);
}

}  // namespace
