/*
 * Checks the filter designer, the equaliser and the compressor in two ways: designed coefficients
 * are compared with formulas worked out again in the test, and signals are run through to measure
 * the level that comes out. Contexts come from MakeEq or straight from libApeqXbandCreate, and
 * several tests then overwrite public fields to isolate one stage. Sine and SettledPeak form the
 * measuring pair for the frequency response. Random inputs use fixed seeds, so a failure repeats.
 */
#include "engine/dsp/karaoke_equaliser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "engine/dsp/karaoke_filter.h"

namespace {

using EqPtr = std::unique_ptr<ApeqXband, void (*)(ApeqXband*)>;

// The deleter travels with the pointer, so the context is freed even when an ASSERT leaves the
// test early. A failed setup is reported here, but the context is still handed back.
EqPtr MakeEq(int preset, int rate) {
    EqPtr eq(libApeqXbandCreate(), libApeqXbandFree);
    EXPECT_EQ(ApeqXbandSet(eq.get(), preset, rate), 0);
    return eq;
}

// The phase is computed in double from the index instead of being summed up, so no rounding error
// builds up over a long signal.
std::vector<float> Sine(int rate, double hz, int n, double amp) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * hz * i / rate));
    return v;
}

// Peak of the second half, once transients have settled.
float SettledPeak(const std::vector<float>& v) {
    // Zero for an empty vector. With 48000 samples of 20 Hz at 48000 Hz the scanned half still
    // holds ten full cycles.
    float p = 0;
    for (size_t i = v.size() / 2; i < v.size(); ++i) p = std::max(p, std::fabs(v[i]));
    return p;
}

// At a quarter of the rate tan(pi f / rate) is 1, so a1, which carries the factor t * t - 1,
// vanishes and the result is the same for each rate. The divisor is 0.7071 + 1 + 0.7071 = 2.4142,
// giving b0 = 0.7071 / 2.4142 = 0.2929 and a2 = 0.4142 / 2.4142 = 0.1716.
TEST(KaraokeFilter, ButterworthDesignsAtAQuarterOfTheRate) {
    for (int rate : {8000, 44100, 48000}) {
        ApeqFredivSection lp{}, hp{};
        const ApeqFredivConfig lpc{0, rate / 4.0f, static_cast<float>(rate), 0, 0};
        const ApeqFredivConfig hpc{1, rate / 4.0f, static_cast<float>(rate), 0, 0};
        ApeqFredivSet(&lp, &lpc);
        ApeqFredivSet(&hp, &hpc);
        const ApeqFredivSection& h = kApeqHalfBandLowPass;
        EXPECT_NEAR(lp.b0, h.b0, 1e-6f);
        EXPECT_NEAR(lp.b1, h.b1, 1e-6f);
        EXPECT_NEAR(lp.b2, h.b2, 1e-6f);
        EXPECT_NEAR(lp.a1, 0.0f, 1e-6f);
        EXPECT_NEAR(lp.a2, h.a2, 1e-6f);
        // With t = 1 the high-pass differs from the low-pass only in the sign of b1.
        EXPECT_NEAR(hp.b0, 0.2928932f, 1e-6f);
        EXPECT_NEAR(hp.b1, -0.5857864f, 1e-6f);
        EXPECT_NEAR(hp.b2, 0.2928932f, 1e-6f);
        EXPECT_NEAR(hp.a1, 0.0f, 1e-6f);
        EXPECT_NEAR(hp.a2, 0.1715729f, 1e-6f);
    }
}

TEST(KaraokeFilter, PassAndStopBandsOfEachType) {
    const int rate = 48000;
    struct Case {
        int type;
        float f, fHi, fLo;
        double hz;
        float gain;
    };
    // Types 2 and 3 ignore f and use the edges: 800 and 1200 Hz give a centre of 1000 Hz and q =
    // 1000 / 400 = 2.5.
    const Case cases[] = {
        {1, 1000, 0, 0, 100, 0.0099f},      // high-pass: -40 dB a decade below
        {1, 1000, 0, 0, 10000, 1.0f},       // high-pass: pass band
        {0, 1000, 0, 0, 100, 1.0f},         // low-pass: pass band
        {0, 1000, 0, 0, 10000, 0.0109f},    // low-pass: -40 dB a decade above
        {2, 0, 1200, 800, 1000, 1.0f},      // band-pass at its centre
        {2, 0, 1200, 800, 10000, 0.0344f},  // band-pass far above
        {3, 0, 1200, 800, 1000, 0.0f},      // band-stop at its centre
        {3, 0, 1200, 800, 10000, 1.0f},     // band-stop far above
    };
    for (const Case& c : cases) {
        ApeqFredivSection s{};
        const ApeqFredivConfig cfg{c.type, c.f, static_cast<float>(rate), c.fHi, c.fLo};
        ApeqFredivSet(&s, &cfg);
        std::vector<float> v = Sine(rate, c.hz, 24000, 1.0);
        ApeqFredivFbSioProc(static_cast<int>(v.size()), &s, v.data());
        // The tolerance is absolute, so the band-stop case at its centre accepts a residue of up
        // to 0.01.
        EXPECT_NEAR(SettledPeak(v), c.gain, 0.01f) << "type " << c.type << " at " << c.hz << " Hz";
    }
}

TEST(KaraokeEqualiser, InactiveShelvesAndBandsLeaveSamplesBitIdentical) {
    auto eq = MakeEq(1, 48000);
    // The compressor has to be off for a bit-exact comparison, as its look-ahead would shift the
    // signal by 20 samples.
    eq->drcOn = 0;
    eq->mainGain = 1.0f;
    for (auto& s : eq->shelf) s.g = 1.0f;
    // A gain of 1 gives exactly 0, the value that marks a band as inactive.
    for (auto& b : eq->band) b.t = (1.0f - 1.0f) / 2.0f;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(4800);
    for (float& v : x) v = u(rng);
    std::vector<float> y = x;
    ApeqXbandFbProc(eq.get(), y.data(), static_cast<int>(y.size()));
    EXPECT_EQ(y, x);

    // The same context with its low shelf back at +4 dB changes the signal.
    eq->shelf[0].g = std::pow(10.0f, 4.0f / 20.0f);
    // y still equals x at this point, so a difference can only come from the shelf.
    ApeqXbandFbProc(eq.get(), y.data(), static_cast<int>(y.size()));
    EXPECT_NE(y, x);
}

// At 16000 Hz the limit is 8000 Hz: the 12200 Hz band and the 9000 Hz shelf lie above it and must
// read as inactive, while the 7000 Hz band stays.
TEST(KaraokeEqualiser, PresetSevenKeepsOnlyWhatFitsBelowNyquist) {
    const float g3 = std::pow(10.0f, 3.0f / 20.0f);
    auto low = MakeEq(7, 16000);
    EXPECT_EQ(low->band[4].t, 0.0f);                   // 12200 Hz dropped
    EXPECT_EQ(low->shelf[1].g, 1.0f);                  // 9000 Hz shelf dropped
    EXPECT_NEAR(low->band[5].t, (g3 - 1) / 2, 1e-6f);  // 7000 Hz kept
    EXPECT_NEAR(low->band[5].d, -std::cos(2 * std::numbers::pi_v<float> * 7000 / 16000), 1e-6f);
    // 16 dB is a gain of 6.31, so t is 2.655; the larger value gets a wider tolerance.
    EXPECT_NEAR(low->band[3].t, (std::pow(10.0f, 16.0f / 20.0f) - 1) / 2, 1e-5f);

    auto full = MakeEq(7, 48000);
    // A cut makes t negative: -4 dB is a gain of 0.631, so t is -0.185.
    EXPECT_NEAR(full->band[4].t, (std::pow(10.0f, -4.0f / 20.0f) - 1) / 2, 1e-6f);
    EXPECT_NEAR(full->shelf[1].g, std::pow(10.0f, -5.0f / 20.0f), 1e-6f);
    EXPECT_EQ(full->shelf[1].type, -1);
    EXPECT_NEAR(full->mainGain, std::pow(10.0f, -3.0f / 20.0f), 1e-6f);
}

TEST(KaraokeEqualiser, ShelvesAndBandsShapeTheSpectrum) {
    const int rate = 48000;
    struct Case {
        const char* what;
        int shelfOrBand;  // 0 low shelf, 1 high shelf, 2 band 0
        float f, bw, db;
        double hz;
        float gain;
    };
    const Case cases[] = {
        {"low shelf boost below", 0, 150, 0, 4, 20, std::pow(10.0f, 4.0f / 20)},
        {"low shelf boost above", 0, 150, 0, 4, 5000, 1.0f},
        {"low shelf cut below", 0, 200, 0, -3, 20, std::pow(10.0f, -3.0f / 20)},
        {"high shelf cut above", 1, 5000, 0, -6, 20000, std::pow(10.0f, -6.0f / 20)},
        {"high shelf cut below", 1, 5000, 0, -6, 100, 1.0f},
        {"high shelf boost above", 1, 5000, 0, 7, 20000, std::pow(10.0f, 7.0f / 20)},
        {"band at centre", 2, 1000, 200, 6, 1000, std::pow(10.0f, 6.0f / 20)},
        {"band cut at centre", 2, 1000, 200, -12, 1000, std::pow(10.0f, -12.0f / 20)},
        {"band far away", 2, 1000, 200, 6, 10000, 1.0f},
    };
    // A fresh context for each case keeps out the filter history of the previous one, so only the
    // shelf or band set below acts.
    for (const Case& c : cases) {
        EqPtr eq(libApeqXbandCreate(), libApeqXbandFree);
        ASSERT_EQ(ApeqXbandSet(eq.get(), 0, rate), 0);  // no preset: everything at 0 dB
        eq->drcOn = 0;
        const float g = std::pow(10.0f, c.db / 20.0f);
        const float t = std::tan(std::numbers::pi_v<float> * c.f / rate);
        if (c.shelfOrBand < 2) {
            ApeqShelf& s = eq->shelf[c.shelfOrBand];
            s.g = g;
            // For a cut the gain enters the coefficient: the low shelf puts g in place of 1, the
            // high shelf scales t by g. The 200 Hz cut of 3 dB has t = 0.0131 and g = 0.7079, so
            // ks = -0.6949 / 0.7210 = -0.964.
            if (g >= 1)
                s.ks = (t - 1) / (t + 1);
            else
                s.ks = c.shelfOrBand == 0 ? (t - g) / (t + g) : (t * g - 1) / (t * g + 1);
        } else {
            const float tb = std::tan(std::numbers::pi_v<float> * c.bw / rate);
            // The initialisers follow the field order d, s, kb, w, t, so the two zeros are the
            // filter states. For 200 Hz of bandwidth tb is 0.0131 and kb is 0.974.
            eq->band[0] = ApeqBand{-std::cos(2 * std::numbers::pi_v<float> * c.f / rate), 0,
                                   (1 - tb) / (1 + tb), 0, (g - 1) / 2};
        }
        std::vector<float> v = Sine(rate, c.hz, 48000, 0.1);
        ApeqXbandFbProc(eq.get(), v.data(), static_cast<int>(v.size()));
        // Dividing by the input amplitude of 0.1 gives the gain. The tolerance is 3 percent of the
        // expected gain, so boosts and cuts are held to the same relative accuracy.
        EXPECT_NEAR(SettledPeak(v) / 0.1f, c.gain, 0.03f * c.gain) << c.what;
    }
}

TEST(KaraokeEqualiser, ShelfCoefficientsFollowTheGainSide) {
    // Preset 2 at 48000 Hz: a 200 Hz low-shelf cut and a 10000 Hz high-shelf cut.
    auto eq = MakeEq(2, 48000);
    const float pi = std::numbers::pi_v<float>;
    const float gl = std::pow(10.0f, -3.0f / 20.0f), gh = std::pow(10.0f, -6.0f / 20.0f);
    const float tl = std::tan(pi * 200 / 48000), th = std::tan(pi * 10000 / 48000);
    // Both gains are below 1, so each shelf has to use its cut formula. The boost formula would
    // give -0.974 for the low shelf instead of -0.964, far outside the tolerance.
    EXPECT_NEAR(eq->shelf[0].ks, (tl - gl) / (tl + gl), 1e-6f);
    EXPECT_NEAR(eq->shelf[1].ks, (th * gh - 1) / (th * gh + 1), 1e-6f);
    EXPECT_NEAR(eq->mainGain, std::pow(10.0f, -5.0f / 20.0f), 1e-6f);
    // Band 0: 2000 Hz centre, 5000 Hz wide, +5 dB; the others stay inactive.
    const float tb = std::tan(pi * 5000 / 48000);
    // tb is 0.339 here, so kb is 0.661 / 1.339 = 0.493.
    EXPECT_NEAR(eq->band[0].kb, (1 - tb) / (1 + tb), 1e-6f);
    for (int k = 1; k < kApeqBands; ++k) EXPECT_EQ(eq->band[k].t, 0.0f) << k;
}

TEST(KaraokeEqualiser, BandTooWideForTheRateStaysInactive) {
    // 5000 Hz of bandwidth does not fit below 4000 Hz: the allpass would be unstable.
    auto eq = MakeEq(2, 8000);
    // pi * 5000 / 8000 is 1.96, past pi / 2, where the tangent turns negative: tb = -2.41 would
    // give kb = 3.41 / -1.41 = -2.41, a magnitude above 1.
    EXPECT_EQ(eq->band[0].t, 0.0f);
    std::vector<float> v = Sine(8000, 440, 16000, 0.9);
    ApeqXbandFbProc(eq.get(), v.data(), static_cast<int>(v.size()));
    for (float x : v) ASSERT_TRUE(std::isfinite(x));
    // Silence would pass the loop above as well, so a minimum level is needed too.
    EXPECT_GT(SettledPeak(v), 0.1f);
}

TEST(KaraokeCompressor, PresetSettingsAndCoefficients) {
    auto eq = MakeEq(1, 48000);
    const CDrc& d = *eq->drc;
    // The release formula below gives this number with 0.5 in place of 200: 1 - exp(-2200 / 24000)
    // = 0.08759.
    EXPECT_NEAR(d.m_fAttackCoef, 0.0875908f, 1e-6f);
    // The coefficient is only about 0.000229, hence the much tighter tolerance.
    EXPECT_NEAR(d.m_fReleaseCoef, 1.0f - std::exp(-2.2f * 1000 / (200.0f * 48000)), 1e-8f);
    EXPECT_EQ(d.m_fLimitThreshold, -3.0f);
    EXPECT_EQ(d.m_fCompressThreshold, -9.0f);
    EXPECT_EQ(d.m_fCompressSlope, 0.5f);
    EXPECT_EQ(d.m_fMakeup, 0.0f);
    EXPECT_EQ(d.m_nAutoMakeup, 0);
    EXPECT_EQ(d.m_nEnabled, 1);
    EXPECT_EQ(d.m_nLookAhead, 20);

    // The factory settings derive their make-up from the thresholds.
    CDrc f{};
    ASSERT_EQ(lib_drc_reset(&f), 0);
    EXPECT_NEAR(f.m_fMakeup, 20.0f - 19.5f, 1e-6f);  // -CT - (LT - CT) / CR with ratio 1
    EXPECT_EQ(lib_drc_reset(nullptr), kDrcErrNull);
}

TEST(KaraokeCompressor, StaticCurveAndLookAhead) {
    struct Case {
        float in;   // constant input
        float out;  // settled output
    };
    // The curve is worked out in dB: -5 lies 4 dB above the compress threshold of -9, which 2:1
    // halves to 2, so the output is -7. Above the limit threshold of -3 the output stays at -9 + 6
    // / 2 = -6, a factor of 0.50119.
    const float minus5 = std::pow(10.0f, -5.0f / 20.0f);
    const Case cases[] = {
        {0.9f, 0.50119f},                          // above LT: -6 dBFS
        {-0.9f, -0.50119f},                        // the same on negative samples
        {minus5, std::pow(10.0f, -7.0f / 20.0f)},  // between CT and LT: 2:1
        {0.1f, 0.1f},                              // -20 dBFS: untouched
        {1e-5f, 1e-5f},                            // -100 dBFS: expansion ratio 1
        {1e-14f, 0.0f},                            // below -120 dBFS: gated
    };
    // Each case needs its own context, so that no delayed samples or gain carry over from the one
    // before.
    for (const Case& c : cases) {
        auto eq = MakeEq(2, 48000);
        std::vector<float> v(48000, c.in);
        ASSERT_EQ(lib_drc_proc(eq->drc, v.data(), static_cast<int>(v.size())), 0);
        for (int i = 0; i < 20; ++i) ASSERT_EQ(v[i], 0.0f) << i;
        // The gated case must let something through here too, before its gain has fallen. Its
        // tolerance in the next check is 0, so by the end it must be exactly zero.
        EXPECT_NE(v[20], 0.0f) << c.in;
        EXPECT_NEAR(v.back(), c.out, std::fabs(c.out) * 1e-4f) << c.in;
    }
}

TEST(KaraokeCompressor, OutputStaysWithinTheCeilingAndRejectsBadCalls) {
    auto eq = MakeEq(5, 48000);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-8.0f, 8.0f);
    std::vector<float> v(48000);
    for (float& x : v) x = u(rng);  // the gain needs a few samples to fall: the first ones hit the limits
    ASSERT_EQ(lib_drc_proc(eq->drc, v.data(), 48000), 0);
    float lo = 0, hi = 0;
    for (float x : v) lo = std::min(lo, x), hi = std::max(hi, x);
    // The limits are the int16 range divided by 32768, hence the slightly smaller positive one.
    EXPECT_GE(lo, -1.0f);
    EXPECT_LE(hi, 32767.0f / 32768.0f);
    EXPECT_LT(lo, -0.9f);  // the bursts are loud enough to reach the limits
    EXPECT_GT(hi, 0.9f);

    // One second at 48000 Hz was accepted above; one sample more is refused. v holds only 48000
    // samples, so the refusal must come before the buffer is read to its end.
    EXPECT_EQ(lib_drc_proc(eq->drc, v.data(), 48001), kDrcErrProc);
    EXPECT_EQ(lib_drc_proc(nullptr, v.data(), 10), kDrcErrProc);
    EXPECT_EQ(lib_drc_free(nullptr), kDrcErrFree);
}

}  // namespace
