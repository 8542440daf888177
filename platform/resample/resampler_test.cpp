/*
 * Drives the sample-rate converter with synthetic speech and tones and checks how many samples
 * come out, what their values are and how late they arrive. Most tests push a whole signal through
 * Convert, which cuts it into blocks and joins the outputs, so they also cover the state one
 * Resampler carries from block to block. The expected values come from outside the converter:
 * exact rate arithmetic, a direct sum over the FilterBank rows, or level and delay measurements.
 * Init has to succeed before Process gives samples.
 */
#include "platform/resample/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/resample/filter_bank.h"
#include "testing/signals.h"
#include "testing/tone_level.h"

namespace vyx::platform {
namespace {

// 44100 is the awkward rate here: its ratios to the others do not reduce to small whole numbers,
// yet 10 ms is still a whole 441 samples.
constexpr int32_t kRates[] = {8000, 12000, 16000, 24000, 32000, 44100, 48000};

// The last block may be shorter than the others. The output buffer allows 48 samples for each
// input sample, well above the largest ratio used here, 48000 / 8000 = 6, so its size is never the
// reason for a refusal.
std::vector<int16_t> Convert(Resampler& r, const std::vector<int16_t>& in, int32_t block) {
    std::vector<int16_t> out;
    std::vector<int16_t> buf(static_cast<size_t>(block) * 48 + 64);
    for (size_t pos = 0; pos < in.size(); pos += block) {
        const size_t n = std::min<size_t>(block, in.size() - pos);
        const int32_t got = r.Process(std::span(in).subspan(pos, n), buf);
        EXPECT_GE(got, 0);
        out.insert(out.end(), buf.begin(), buf.begin() + got);
    }
    return out;
}

TEST(ResamplerTest, TwentyMillisecondsInGiveTwentyMillisecondsOutForEveryPair) {
    for (int32_t in : kRates) {
        for (int32_t out : kRates) {
            Resampler r;
            ASSERT_TRUE(r.Init(in, out)) << in << "->" << out;
            const std::vector<int16_t> frame = vyx::testing::SpeechLike(in, in / 50);
            std::vector<int16_t> buf(out / 50 + 8);
            // One converter takes all seven frames without a reset, so a position that drifted by
            // a fraction per frame would show up as a count one too high or too low.
            for (int i = 0; i < 7; ++i) {
                EXPECT_EQ(r.OutputCount(in / 50), out / 50);
                ASSERT_EQ(r.Process(frame, buf), out / 50) << in << "->" << out << " frame " << i;
            }
            // 10 ms blocks are exact too.
            EXPECT_EQ(r.Process(std::span(frame).first(in / 100), buf), out / 100);
        }
    }
}

// Every output is its phase's row of the filter bank weighing the input samples that end at the
// newest one it needs (silence before the stream), whatever the block lengths and the instruction
// set the converter runs: checked against that sum in double precision, to within rounding.
TEST(ResamplerTest, EveryOutputIsItsPhaseRowOverTheInputEvaluatedDirectly) {
    // Blocks of 333 and 77 do not hold a whole number of ratio periods, so the filter position has
    // to carry over from one block to the next.
    const struct {
        int32_t in, out, block;
    } pairs[] = {
        {16000, 48000, 320}, {48000, 16000, 960}, {48000, 44100, 333}, {8000, 12000, 77}, {48000, 8000, 480}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::to_string(p.in) + "->" + std::to_string(p.out));
        Resampler r;
        ASSERT_TRUE(r.Init(p.in, p.out));
        const FilterBank* bank = FilterBank::Get(p.in, p.out);
        const std::vector<int16_t> in = vyx::testing::SpeechLike(p.in, p.in / 2);
        const std::vector<int16_t> out = Convert(r, in, p.block);
        // Output m is due once input m * in / out has arrived, so N inputs give N * out / in
        // outputs, rounded up. For 8000->12000, 4000 inputs give 6000.
        ASSERT_EQ(out.size(),
                  (in.size() * static_cast<size_t>(p.out) + p.in - 1) / static_cast<size_t>(p.in));
        const int64_t num = bank->Numerator(), den = bank->Denominator();
        int worst = 0;
        for (size_t m = 0; m < out.size(); ++m) {
            // The quotient is the newest input used and the remainder picks the row. At one input
            // per three outputs, output 4 ends at input 1 and lies a third of a sample past it.
            const int64_t newest = static_cast<int64_t>(m) * num / den;
            const float* h = bank->Phase(static_cast<int32_t>(static_cast<int64_t>(m) * num % den));
            double sum = 0;
            for (int32_t k = 0; k < bank->Taps(); ++k) {
                // The row runs from oldest to newest: k = Taps() - 1 lands on the newest sample.
                // Negative positions lie before the stream and add nothing.
                const int64_t at = newest - bank->Taps() + 1 + k;
                if (at >= 0) sum += static_cast<double>(h[k]) * in[static_cast<size_t>(at)];
            }
            // std::lrint returns long, and std::clamp needs one type for its three arguments,
            // hence the L suffixes.
            const long expected = std::clamp(std::lrint(sum), -32768L, 32767L);
            worst = std::max(worst, static_cast<int>(std::abs(expected - out[m])));
        }
        EXPECT_LE(worst, 1);
    }
}

// A block of 333 is worth about 120.8 outputs, so single blocks must alternate between counts, and
// the last block has just 144 samples. Only the total over the second is exact.
TEST(ResamplerTest, OddBlocksKeepTheStreamCountExact) {
    Resampler r;
    ASSERT_TRUE(r.Init(44100, 16000));
    const std::vector<int16_t> in = vyx::testing::SpeechLike(44100, 44100);
    const std::vector<int16_t> out = Convert(r, in, 333);
    EXPECT_EQ(out.size(), 16000u);
}

TEST(ResamplerTest, PassesTheBandAtUnityGainWithTheStatedDelay) {
    const struct {
        int32_t in, out;
    } pairs[] = {{8000, 48000},  {48000, 8000},  {44100, 48000},
                 {48000, 44100}, {16000, 12000}, {24000, 32000}};
    for (const auto& p : pairs) {
        Resampler r;
        ASSERT_TRUE(r.Init(p.in, p.out));
        // 0.3 of the lower rate stays under its half-rate limit: 2400 Hz for 8000 against a limit
        // of 4000 Hz.
        const double f = 0.3 * std::min(p.in, p.out);
        const std::vector<int16_t> tone = vyx::testing::Tone(p.in, f, p.in / 2);
        const std::vector<int16_t> out = Convert(r, tone, p.in / 50);
        // The first quarter is left out because the filter starts on silence and its output is
        // still building up there.
        const auto steady = std::span(out).subspan(out.size() / 4);
        const double gain = vyx::testing::ToneAmplitude(steady, p.out, f) / 10000.0;
        EXPECT_NEAR(20 * std::log10(gain), 0.0, 0.05) << p.in << "->" << p.out;
        // The delay the state reports is what a signal sees.
        const std::vector<int16_t> speech = vyx::testing::SpeechLike(p.in, p.in / 2);
        Resampler a, b;
        ASSERT_TRUE(a.Init(p.in, p.out));
        ASSERT_TRUE(b.Init(p.out, p.in));
        const std::vector<int16_t> back = Convert(b, Convert(a, speech, p.in / 50), p.out / 50);
        const size_t delay = vyx::testing::FindDelay(speech, back, 400);
        // The delay of a is counted at p.out, so it is scaled to p.in before adding b's, which is
        // already at p.in. The division truncates, one reason for the tolerance of two samples.
        const size_t expected =
            a.DelayOutputSamples() * static_cast<size_t>(p.in) / p.out + b.DelayOutputSamples();
        EXPECT_NEAR(static_cast<double>(delay), static_cast<double>(expected), 2.0) << p.in << "->" << p.out;
        // Up first, nothing of the signal is lost; down first, the band above the lower rate's goes.
        if (p.in < p.out) {
            EXPECT_GT(vyx::testing::SnrDb(speech, back, delay), 25.0) << p.in << "->" << p.out;
        }
    }
}

TEST(ResamplerTest, RejectsWhatWouldAliasWhenDownsampling) {
    Resampler r;
    ASSERT_TRUE(r.Init(48000, 8000));
    // 5 kHz would fold to 3 kHz at 8 kHz.
    const std::vector<int16_t> tone = vyx::testing::Tone(48000, 5000.0, 24000, 30000.0);
    const std::vector<int16_t> out = Convert(r, tone, 960);
    const double level =
        vyx::testing::Rms(std::span(out).subspan(out.size() / 4)) / (30000.0 / std::sqrt(2.0));
    // The small addend keeps log10 finite for a silent output. -60 dB leaves an RMS of about 21
    // out of 21213.
    EXPECT_LT(20 * std::log10(level + 1e-9), -60.0);
}

TEST(ResamplerTest, ClearForgetsHistoryAndBadRatesAreRefused) {
    Resampler r;
    EXPECT_FALSE(r.Init(7999, 16000));
    std::vector<int16_t> buf(400);
    // After a refused Init the converter has no rates to work with, so Process reports -1.
    EXPECT_EQ(r.Process(std::vector<int16_t>(160, 1000), buf), -1);
    EXPECT_FALSE(r.Init(16000, 192001));
    ASSERT_TRUE(r.Init(16000, 8000));
    const std::vector<int16_t> loud(320, 20000);
    r.Process(loud, buf);
    r.Clear();
    const std::vector<int16_t> silence(320, 0);
    ASSERT_EQ(r.Process(silence, buf), 160);
    // The filter reaches back over earlier input, so any of the loud block left after Clear would
    // leak into the first outputs. Clear keeps the rates: no new Init is needed.
    for (int i = 0; i < 160; ++i) ASSERT_EQ(buf[i], 0) << i;
    // Too small an output buffer is refused, not overrun.
    EXPECT_EQ(r.Process(silence, std::span(buf).first(100)), -1);
}

}  // namespace
}  // namespace vyx::platform
