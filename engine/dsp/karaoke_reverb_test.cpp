/*
 * Checks the karaoke reverb both from its internal state and from its sound. One group opens
 * contexts for chosen presets and compares delays, gains and levels with expected figures. Another
 * sends an impulse or a tone through a single reverberator, so that the arrival time of an echo
 * can be read off the output index. The last group runs exciter and reverberator together over a
 * burst followed by silence. Both reverberators keep state between calls, so the signal tests
 * start from newly created contexts.
 */
#include "engine/dsp/karaoke_reverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "engine/dsp/karaoke_gverb.h"

namespace {

// The sum is kept in double so that long buffers do not lose small squares to rounding. n must be
// above zero, since 0 / 0 would give NaN.
float Rms(const float* v, int n) {
    double s = 0;
    for (int i = 0; i < n; ++i) s += static_cast<double>(v[i]) * v[i];
    return static_cast<float>(std::sqrt(s / n));
}

TEST(KaraokeNetworkReverb, PresetLayout) {
    struct Case {
        int preset, rate;
        int first, length;  // D0 and D7 = L_er, samples
        float u;
    };
    // The last case is the first preset at a sixth of the rate, with the delays cut to whole
    // samples: 773 / 6 = 128.8 gives 128, and 4273 / 6 = 712.2 gives 712.
    const Case cases[] = {
        {1, 48000, 773, 4273, 0.99f},
        {4, 48000, 10117, 12588, 0.99f},
        {5, 48000, 107, 848, 0.9f},
        {1, 8000, 128, 712, 0.99f},
    };
    for (const Case& c : cases) {
        auto r = KaraokeReverbCreate(c.preset, c.rate);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->useGVerb, 0);
        EXPECT_FALSE(r->gverb);
        const VrebEchoLine& e = r->echo;
        EXPECT_EQ(e.readPos[0], c.first - 1) << c.preset << " @ " << c.rate;
        EXPECT_EQ(e.length, c.length) << c.preset << " @ " << c.rate;
        // The last tap starts on the same slot as the write position, so its delay is the whole
        // line, L_er samples.
        EXPECT_EQ(e.readPos[7], c.length - 1);
        EXPECT_EQ(e.writePos, c.length - 1);
        // The gains shrink by u from tap to tap and alternate in sign: 1, -0.99, 0.9801 and so on
        // for u = 0.99.
        for (int k = 0; k < 8; ++k) EXPECT_NEAR(e.gain[k], std::pow(-c.u, static_cast<float>(k)), 1e-5f) << k;
        // These lengths hold at 8000 Hz as well as at 48000 Hz: the network counts in samples and,
        // unlike the taps, does not scale with the rate.
        const int lines[4] = {447, 633, 789, 879}, diffusers[4] = {53, 65, 77, 91};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(r->fdn.lineLength[k], lines[k]);
            EXPECT_EQ(r->fdn.diffuserLength[k], diffusers[k]);
            EXPECT_EQ(r->fdn.diffuserGain[k], 0.5f);
            EXPECT_EQ(r->fdn.outGain[k], 1.0f);
        }
        // The exciter filters are high-passes now.
        EXPECT_FLOAT_EQ(r->exciter[0].b1, -2.0f * r->exciter[0].b0);
        EXPECT_FLOAT_EQ(r->exciter[1].b1, -2.0f * r->exciter[1].b0);
    }
    auto r1 = KaraokeReverbCreate(1, 48000);
    // The levels are stored as linear factors: -31 dB is about 0.0282 and -28 dB about 0.0398.
    EXPECT_NEAR(r1->fdn.earlyLevel, std::pow(10.0f, -31.0f / 20), 1e-7f);
    EXPECT_NEAR(r1->fdn.tailLevel, std::pow(10.0f, -28.0f / 20), 1e-7f);
    EXPECT_EQ(r1->fdn.feedbackScale, 0.9f);
    EXPECT_EQ(r1->exciterAmount, 0.6324f);
}

TEST(KaraokeNetworkReverb, ReflectionsArriveAtTheTapDelays) {
    auto r = KaraokeReverbCreate(1, 48000);
    r->fdn.tailLevel = 0.0f;  // the output is then x + t alone
    std::vector<float> v(2000, 0.0f);
    v[0] = 1.0f;
    VrebNetworkProc(r.get(), v.data(), static_cast<int>(v.size()));
    // A reflection enters the line one sample after it is heard, so its own echo comes at 773 + 1
    // + 773 = 1547. By then it has been scaled by the level twice, about 0.0282 * 0.0282 = 0.0008.
    const float level = r->fdn.earlyLevel;
    EXPECT_EQ(v[0], 1.0f);
    for (int i = 1; i < 773; ++i) ASSERT_EQ(v[i], 0.0f) << i;
    EXPECT_FLOAT_EQ(v[773], level);           // tap 0, gain 1
    // The delay is 720 + 167.28 = 887.28, cut to 887.
    EXPECT_FLOAT_EQ(v[887], level * -0.99f);  // tap 1: 720 + 4080 * 41 / 1000
    for (int i = 774; i < 887; ++i) ASSERT_EQ(v[i], 0.0f) << i;
    // The reflection at 773 re-enters the line and comes back one tap-0 delay later.
    EXPECT_NEAR(v[773 + 1 + 773], level * level, 1e-9f);

    // Without reflections, the tail starts after the shortest delay line.
    auto t = KaraokeReverbCreate(1, 48000);
    t->fdn.earlyLevel = 0.0f;
    std::vector<float> w(2000, 0.0f);
    w[0] = 1.0f;
    VrebNetworkProc(t.get(), w.data(), static_cast<int>(w.size()));
    // 447 is the shortest of the four lines. The diffusers and low-pass stages let part of the
    // impulse through without further delay, so the tail begins at exactly that index.
    for (int i = 1; i < 447; ++i) ASSERT_EQ(w[i], 0.0f) << i;
    EXPECT_NE(w[447], 0.0f);
    EXPECT_GT(Rms(w.data() + 447, 1500), 1e-4f);
}

TEST(KaraokeGVerb, OpenDefaults) {
    auto rv = LibIReverbOpen(48000);
    ASSERT_TRUE(rv);
    const GVerbState& g = *rv->gverb;
    const int lengths[4] = {9318, 7608, 6589, 5893};
    const int taps[4] = {3825, 2800, 1449, 5};
    // Gain per sample that adds up to a 60 dB loss in 8 s. Raised to a length it gives the loss
    // over that many samples: 0.001^(9318 / 384000) is about 0.846 for the first line, and 3825
    // samples give about 0.934 for the first tap.
    const double alpha = std::pow(0.001, 1.0 / (48000.0 * 8));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g.fdnLength[i], lengths[i]) << i;
        EXPECT_NEAR(g.fdnGain[i], -std::pow(alpha, lengths[i]), 1e-6) << i;
        EXPECT_EQ(g.tap[i], taps[i]) << i;
        EXPECT_NEAR(g.tapGain[i], std::pow(alpha, taps[i]), 1e-6) << i;
        // 14400000 / 340 = 42352.9 is cut to 42352, plus 1000 makes 43352 samples. The four
        // buffers share this size, well above the lengths in use.
        EXPECT_EQ(g.fdnDelay[i]->size, static_cast<int>(48000 * 300 / 340.0f) + 1000);
    }
    // The diffuser sizes scale with the shortest network line, 5893 samples. The factor is about
    // 4.394, so 210 becomes 922 and 599 becomes 2632 after truncation.
    const float s = 5893 / 1341.0f;
    EXPECT_EQ(g.left[0]->size, static_cast<int>(210 * s));
    EXPECT_EQ(g.left[2]->size, static_cast<int>(599 * s));
    EXPECT_EQ(g.right[1]->size, static_cast<int>(151 * s));
    EXPECT_EQ(g.right[3]->size, static_cast<int>(415 * s));
    EXPECT_EQ(g.left[3]->coeff, 0.625f);
    EXPECT_EQ(rv->postDelay, 1);
    EXPECT_EQ(rv->dry, 0.8f);
    EXPECT_EQ(rv->wet, 1.0f);
    EXPECT_EQ(rv->mode, 1);
    EXPECT_FALSE(LibIReverbOpen(0));
    // Very low rates still get lines of at least one sample.
    auto tiny = LibIReverbOpen(1);
    ASSERT_TRUE(tiny);
    float buf[8] = {1000, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(LibIReverbProcess(tiny.get(), buf, 8), 0);
}

TEST(KaraokeGVerb, PresetMixAndPostDelay) {
    struct Case {
        int preset;
        float dry, early, wet;
        int postDelay;
        float revTime;
    };
    // A post-delay of 1 means no more than the one-sample minimum seen in the defaults; 2401 is 50
    // ms at 48000 Hz plus that one sample.
    const Case cases[] = {
        {2, 0.8f, 0.1f, 1.2f, 2401, 2.43f},
        {3, 0.392f, -0.056f, 0.4f, 1, 6.48f},
        {6, 1.0f, 1.0f, 0.1f, 1, 0.81f},
        {7, 0.8f, 0.1f, 0.8f, 1, 2.43f},
    };
    for (const Case& c : cases) {
        auto r = KaraokeReverbCreate(c.preset, 48000);
        ASSERT_TRUE(r && r->gverb);
        LibIReverb& rv = *r->gverb;
        EXPECT_NEAR(rv.dry, c.dry, 1e-6f) << c.preset;
        EXPECT_NEAR(rv.gverb->earlyLevel, c.early, 1e-6f) << c.preset;
        EXPECT_NEAR(rv.wet, c.wet, 1e-6f) << c.preset;
        EXPECT_EQ(rv.postDelay, c.postDelay) << c.preset;
        // A shorter reverb time lowers the line gain: with 0.81 s the 9318-sample line keeps about
        // 0.19 of its signal per pass, against 0.85 with the default 8 s.
        const double alpha = std::pow(0.001, 1.0 / (48000.0 * c.revTime));
        EXPECT_NEAR(rv.gverb->fdnGain[0], -std::pow(alpha, 9318), 1e-5) << c.preset;
        // Tap gains keep the default room's 8 s decay.
        EXPECT_NEAR(rv.gverb->tapGain[0], std::pow(std::pow(0.001, 1.0 / (48000.0 * 8)), 3825), 1e-6);

        // Until the post-delay has filled, the output is the dry input alone.
        std::vector<float> v(c.postDelay + 200);
        // A cosine starts at full amplitude. The first wet sample comes from input sample 0, so a
        // sine, which starts at zero, would leave nothing to detect at index postDelay.
        for (size_t i = 0; i < v.size(); ++i) v[i] = 8000.0f * std::cos(0.05f * static_cast<float>(i));
        std::vector<float> x = v;
        ASSERT_EQ(LibIReverbProcess(&rv, v.data(), static_cast<int>(v.size())), 0);
        // The comparison is exact because the wet part is still zero here, not just small. The
        // copy x is needed since processing overwrites v.
        for (int i = 0; i < c.postDelay; ++i) ASSERT_EQ(v[i], rv.dry * x[i]) << c.preset << " at " << i;
        EXPECT_NE(v[c.postDelay], rv.dry * x[c.postDelay]) << c.preset;
    }
}

TEST(KaraokeGVerb, NanAndHugeInputsCountAsSilence) {
    auto a = LibIReverbOpen(48000);
    auto b = LibIReverbOpen(48000);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), 1e6f, -2e5f};
    for (int i = 0; i < 3000; ++i) {
        const float x = 5000.0f * std::sin(0.01f * static_cast<float>(i));
        // Injections fall at 50, 150, 250 and so on. Those indices leave remainders 2, 0 and 1
        // modulo 3, so the three bad values take turns.
        const bool inject = i % 100 == 50;
        float la, ra, lb, rb;
        gverb_do(a->gverb.get(), &la, &ra, inject ? bad[i % 3] : x);
        gverb_do(b->gverb.get(), &lb, &rb, inject ? 0.0f : x);
        // Equality also catches NaN, which compares unequal to itself; the finite check below adds
        // the case of both outputs being infinite.
        ASSERT_EQ(la, lb) << i;
        ASSERT_EQ(ra, rb) << i;
        ASSERT_TRUE(std::isfinite(la));
    }
    a->mode = 2;
    float buf[4] = {};
    EXPECT_EQ(LibIReverbProcess(a.get(), buf, 4), -1);
}

// A 200 ms tone burst, then silence: the reverberators ring out to below one 16-bit step.
TEST(KaraokeReverb, BurstThenSilenceRingsOut) {
    const int rate = 24000;
    for (int preset = 1; preset <= 7; ++preset) {
        auto r = KaraokeReverbCreate(preset, rate);
        ASSERT_TRUE(r);
        // The last second starts 12.8 s after the burst ends. By then preset 3 has fallen by about
        // 12.8 / 6.48 * 60 = 118 dB, well below one 16-bit step at -90 dB.
        const int n = rate * 14;  // preset 3 decays by 60 dB in 6.48 s, preset 4 in about 7 s here
        std::vector<float> in(n, 0.0f), out(n);
        for (int i = 0; i < rate / 5; ++i)
            in[i] = 0.3f * std::sin(2 * std::numbers::pi_v<float> * 220 * i / rate);
        ASSERT_EQ(KaraokeReverbProc(r.get(), in.data(), out.data(), n), 0);
        for (float y : out) ASSERT_TRUE(std::isfinite(y)) << preset;
        EXPECT_GT(Rms(out.data() + rate / 5, rate / 10), 1e-4f) << "tail of preset " << preset;
        float peak = 0;
        for (int i = n - rate; i < n; ++i) peak = std::max(peak, std::fabs(out[i]));
        EXPECT_LT(peak, 1.0f / 32768) << preset;
    }
}

TEST(KaraokeReverb, PresetSixKeepsTheDryVoiceWithAShortQuietTail) {
    const int rate = 48000;
    auto r = KaraokeReverbCreate(6, rate);
    const int burst = rate / 2, n = rate * 3;
    std::vector<float> in(n, 0.0f), out(n);
    for (int i = 0; i < burst; ++i) in[i] = 0.25f * std::sin(2 * std::numbers::pi_v<float> * 300 * i / rate);
    ASSERT_EQ(KaraokeReverbProc(r.get(), in.data(), out.data(), n), 0);
    std::vector<float> diff(burst);
    for (int i = 0; i < burst; ++i) diff[i] = out[i] - in[i];
    const float dry = Rms(in.data(), burst);
    EXPECT_LT(Rms(diff.data(), burst), 0.25f * dry);  // the voice passes nearly unchanged
    const float early = Rms(out.data() + burst, 3 * rate / 10);
    EXPECT_GT(early, 0.0f);
    EXPECT_LT(early, 0.3f * dry);                                                 // quiet
    EXPECT_LT(Rms(out.data() + burst + 6 * rate / 10, rate / 10), 0.01f * dry);   // short
    // From 1.5 s after the burst the output must be exactly zero. A pure 60 dB per 0.81 s decay
    // would be only about 111 dB down, which a float still holds, so tiny values have to be cut to
    // zero along the way.
    for (int i = burst + 3 * rate / 2; i < n; ++i) ASSERT_EQ(out[i], 0.0f) << i;  // then silent
}

TEST(KaraokeReverb, InitialisersSetTheirDefaults) {
    // make_unique zeroes the integer and float fields, so the non-zero values expected below can
    // only come from the two initialisers.
    auto r = std::make_unique<KaraokeReverb>();
    VrebEchoInit(&r->echo);
    EXPECT_EQ(r->echo.writePos, 14999);
    EXPECT_EQ(r->echo.length, 15000);
    VrebFdnInit(&r->fdn);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(r->fdn.lineLength[k], 900);
        EXPECT_EQ(r->fdn.diffuserLength[k], 100);
        EXPECT_EQ(r->fdn.stage[k][1].a2, 0.1715729f);
    }
    EXPECT_EQ(r->fdn.feedbackScale, 0.5f);
}

}  // namespace
