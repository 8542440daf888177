/*
 * Exercises the suppressor on synthetic signals, through its public calls and by reading or
 * presetting fields of its record. A small owner type creates, configures and frees the record and
 * feeds it whole frames, while helpers make noise, mix signals and measure level and
 * signal-to-noise ratio. Some tests check exact configuration values and state changes; others
 * bound audio quality, shifting the output by the overlap delay F - N before comparing. Modes,
 * models and profiles are set after construction, because Init clears them.
 */
#include "engine/dsp/noise_suppressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/dsp/rnn_ns.h"
#include "engine/dsp/rnn_weights.h"
#include "testing/band_filter.h"
#include "testing/signals.h"
#include "testing/spoken_text.h"

namespace {

// Owns the record and, through it, any model a test attaches. A copy would free the same record
// twice, so instances are used in place.
struct Ns {
    VYX_ZOFT_Ns_memory* st = nullptr;
    Ns() {
        void* p = nullptr;
        // EXPECT is used since a constructor cannot contain the fatal ASSERT forms, which return
        // from the function.
        EXPECT_EQ(VYX_ZOFT_Ns_Create(&p), 0);
        st = static_cast<VYX_ZOFT_Ns_memory*>(p);
    }
    Ns(int rate, int ms) : Ns() { EXPECT_EQ(VYX_ZOFT_Ns_Init(st, rate, ms), 0); }
    ~Ns() { VYX_ZOFT_Ns_Free(st); }
    // Processes whole frames only; samples after the last full frame stay zero in the result.
    std::vector<int16_t> Run(const std::vector<int16_t>& in) {
        const int N = st->frameLen;
        std::vector<int16_t> out(in.size());
        for (size_t i = 0; i + N <= in.size(); i += N)
            EXPECT_EQ(VYX_ZOFT_Ns_Process(st, &in[i], &out[i], N), 0);
        return out;
    }
};

// The same seed gives the same samples on each run, so the thresholds below meet fixed input. The
// peak is about 3.46 times rms, which must stay within 16 bits: rms up to roughly 9400.
std::vector<int16_t> WhiteNoise(size_t n, double rms, uint32_t seed) {
    std::vector<int16_t> v(n);
    for (auto& s : v) {
        // Sum of four uniforms: close enough to Gaussian for a noise floor.
        double sum = 0;
        for (int k = 0; k < 4; ++k) {
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits become a uniform value from -0.5 up to 0.5, with variance 1/12. Four
            // of them sum to variance 1/3, which the factor sqrt(3) below brings to 1 before rms
            // scales it.
            sum += (seed >> 8) / 16777216.0 - 0.5;
        }
        s = static_cast<int16_t>(std::lround(sum * rms * std::sqrt(3.0)));
    }
    return v;
}

std::vector<int16_t> Mix(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    std::vector<int16_t> m(a.size());
    // The sum is formed in int, so it cannot wrap before the clamp. b must be at least as long as
    // a.
    for (size_t i = 0; i < a.size(); ++i) m[i] = static_cast<int16_t>(std::clamp(a[i] + b[i], -32768, 32767));
    return m;
}

double Energy(const int16_t* x, size_t n) {
    double e = 0;
    for (size_t i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
    return e;
}

// SNR of `out` (delayed by `delay`) against the clean speech, over the part after `skip`, in the
// speech band: the suppressor removes everything below 100 Hz on purpose.
double OutputSnr(const std::vector<int16_t>& clean, const std::vector<int16_t>& out, size_t delay,
                 size_t skip, int rate = 16000) {
    // Both signals pass the same filter, so the filter itself adds no difference between them.
    const auto c = vyx::testing::HighPassed(clean, rate, 150.0);
    const auto o = vyx::testing::HighPassed(out, rate, 150.0);
    double s = 0, e = 0;
    for (size_t i = skip; i + delay < o.size(); ++i) {
        // The error holds both leftover noise and damage to the speech, so removing too much
        // lowers the result as well.
        const double d = o[i + delay] - c[i];
        s += static_cast<double>(c[i]) * c[i];
        e += d * d;
    }
    return 10 * std::log10(s / e);
}

TEST(NoiseSuppressor, InitConfiguresFramingAndBinIndices) {
    struct Case {
        int rate, ms, N, F;
    };
    const Case cases[] = {{8000, 10, 80, 128},   {8000, 20, 160, 256},   {16000, 10, 160, 256},
                          {16000, 20, 320, 512}, {24000, 20, 480, 1024}, {32000, 20, 640, 1024},
                          {44100, 10, 441, 512}, {48000, 10, 480, 512},  {48000, 20, 960, 1024}};
    for (const auto& c : cases) {
        // Packs rate and duration into one number for failure messages: 1600020 is 16000 Hz at 20
        // ms.
        SCOPED_TRACE(c.rate * 100 + c.ms);
        Ns ns(c.rate, c.ms);
        EXPECT_EQ(ns.st->frameLen, c.N);
        EXPECT_EQ(ns.st->fftLen, c.F);
        EXPECT_EQ(ns.st->bins, c.F / 2 + 1);
        EXPECT_EQ(ns.st->channels, 24);
        EXPECT_EQ(ns.st->policy, 3);
        EXPECT_FLOAT_EQ(ns.st->alpha0, c.ms == 10 ? 0.1f : 0.3f);
    }
    Ns ns(16000, 20);
    // One bin is 31.25 Hz here, so 100 Hz lies at 3.2 and 150 Hz at 4.8, which round to 3 and 5.
    // b500 is bin 16 plus one.
    EXPECT_EQ(ns.st->b100, 3);
    EXPECT_EQ(ns.st->b150, 5);
    EXPECT_EQ(ns.st->b500, 17);
    EXPECT_EQ(ns.st->b4000, 128);
    EXPECT_EQ(ns.st->highBandStart, 21);
    EXPECT_EQ(ns.st->highBandEnd, 24);

    // A block shorter than the frame is refused rather than read past its end.
    std::vector<int16_t> shortIn(100, 1000), shortOut(100, 5);
    EXPECT_EQ(VYX_ZOFT_Ns_Process(ns.st, shortIn.data(), shortOut.data(), 100), -1);
    // The fill value 5 would be overwritten if the refused call wrote any output.
    EXPECT_EQ(shortOut, std::vector<int16_t>(100, 5));
    int flag = 9;
    VYX_ZOFT_Ns_ProcessEcho(ns.st, shortIn.data(), shortIn.data(), shortOut.data(), 100, &flag);
    EXPECT_EQ(flag, 9);
    // Neither refused call reached the pipeline, which counts a frame as its first step.
    EXPECT_EQ(ns.st->frameCounter, 0);

    EXPECT_EQ(VYX_ZOFT_Ns_Init(ns.st, 11025, 20), -1);
    EXPECT_EQ(VYX_ZOFT_Ns_Init(ns.st, 16000, 30), -1);
    // A rejected configuration leaves the record cleared, so the previously working state now
    // refuses frames too.
    EXPECT_EQ(ns.st->frameLen, 0);
    std::vector<int16_t> frame(320);
    EXPECT_EQ(VYX_ZOFT_Ns_Process(ns.st, frame.data(), frame.data(), 320), -1);
    EXPECT_EQ(VYX_ZOFT_Ns_Process(nullptr, frame.data(), frame.data(), 320), -1);
}

TEST(NoiseSuppressor, WindowsAreOverlapAddComplementary) {
    for (auto [a, b] : {std::pair{48, 128}, {96, 256}, {192, 512}, {384, 1024}, {142, 1024}, {71, 512}}) {
        std::vector<float> w(b);
        VYX_ZOFT_GetOlaWin(w.data(), a, b);
        // Successive frames start b - a samples apart, so the fall of one lies over the rise of
        // the next.
        const int hop = b - a;
        for (int i = 0; i < a; ++i)
            EXPECT_NEAR(w[hop + i] * w[hop + i] + w[i] * w[i], 1.0, 1e-6) << a << " " << i;
        EXPECT_FLOAT_EQ(w[a], 1.0f);
        EXPECT_FLOAT_EQ(w[0], 0.0f);
    }
}

TEST(NoiseSuppressor, PoliciesClampAndRepeatedRequestsDoNothing) {
    Ns ns(16000, 20);
    VYX_ZOFT_Ns_Set_NRpolicy(ns.st, 9);  // 9 differs from the stored 3, clamps to 3
    EXPECT_EQ(ns.st->policy, 3);
    // Below the range, -7 takes the row of policy -2, whose 20 ms sub-window is 50 frames and
    // whose floor is 10^(-12/20) = 0.2512.
    VYX_ZOFT_Ns_Set_NRpolicy(ns.st, -7);
    EXPECT_EQ(ns.st->policy, -2);
    EXPECT_FLOAT_EQ(ns.st->floorDb, -12.0f);
    EXPECT_EQ(ns.st->L, 50);
    EXPECT_FLOAT_EQ(ns.st->c, 0.8f);
    EXPECT_NEAR(ns.st->gainFloor, 0.2512f, 1e-4);

    VYX_ZOFT_Ns_Set_NRpolicy(ns.st, 2);
    EXPECT_EQ(ns.st->subFrames, 12);  // the next frame closes the running sub-window
    // A count that applying the policy would never produce shows whether the repeated request
    // touched the record.
    ns.st->subFrames = 5;
    VYX_ZOFT_Ns_Set_NRpolicy(ns.st, 2);
    EXPECT_EQ(ns.st->subFrames, 5);

    // The 10 ms column applies here: policy 1 gives 25 frames, where 20 ms would give 15.
    Ns ten(8000, 10);
    VYX_ZOFT_Ns_Set_NRpolicy(ten.st, 1);
    EXPECT_EQ(ten.st->L, 25);
    EXPECT_FLOAT_EQ(ten.st->floorDb, -17.0f);
    EXPECT_FLOAT_EQ(ten.st->b, 2.0f);
}

TEST(NoiseSuppressor, PolicyChangeClosesTheRunningSubWindow) {
    Ns ns(16000, 20);
    auto noise = WhiteNoise(320 * 30, 1000, 3);
    // Thirty frames at policy 3, with sub-windows of 10 frames, put the estimator well into its
    // rotation before the change.
    ns.Run(noise);
    const int index = ns.st->subIndex;
    VYX_ZOFT_Ns_Set_NRpolicy(ns.st, 1);
    std::vector<int16_t> out(320);
    VYX_ZOFT_Ns_Process(ns.st, noise.data(), out.data(), 320);
    // One frame after the change the index has moved on by one, wrapping at 8, and that frame is
    // the first counted in the new sub-window.
    EXPECT_EQ(ns.st->subIndex, (index + 1) % 8);
    EXPECT_EQ(ns.st->subFrames, 1);
}

TEST(NoiseSuppressor, KaraokeModeSwapsPolicyAndEchoProfile) {
    Ns ns(16000, 20);
    ns.st->echoProfile = 0;  // as the echo-control front end leaves it
    VYX_ZOFT_Ns_EnableKaraokMode(ns.st, 2);
    EXPECT_EQ(ns.st->karaokeFlag, 2);
    EXPECT_EQ(ns.st->policy, -1);
    EXPECT_FLOAT_EQ(ns.st->floorDb, -12.0f);
    EXPECT_EQ(ns.st->echoProfile, 3);
    // Leaving brings back policy 3 and profile 0. Init sets profile 1, so a 0 here can only come
    // from the saved value.
    VYX_ZOFT_Ns_EnableKaraokMode(ns.st, 0);
    EXPECT_EQ(ns.st->karaokeFlag, 1);
    EXPECT_EQ(ns.st->policy, 3);
    EXPECT_EQ(ns.st->echoProfile, 0);

    // Mode 3 keeps the policy, and leaving it keeps it too (not a stale saved one).
    VYX_ZOFT_Ns_Set_NRpolicy(ns.st, 1);
    // Policy 1 differs from the 3 saved in the first round and from karaoke's own -1, so restoring
    // either by mistake would show.
    VYX_ZOFT_Ns_EnableKaraokMode(ns.st, 3);
    EXPECT_EQ(ns.st->karaokeFlag, 0);
    EXPECT_EQ(ns.st->policy, 1);
    EXPECT_EQ(ns.st->echoProfile, 3);
    VYX_ZOFT_Ns_EnableKaraokMode(ns.st, 0);
    EXPECT_EQ(ns.st->policy, 1);
    EXPECT_EQ(ns.st->echoProfile, 0);
}

TEST(NoiseSuppressor, DigitalSilenceStaysSilentAndOutputSaturates) {
    Ns ns(16000, 20);
    std::vector<int16_t> silence(320 * 20, 0);
    auto out = ns.Run(silence);
    for (int16_t v : out) ASSERT_EQ(v, 0);
    // The estimate has to be exactly zero; silent frames also do not count towards the startup
    // phase, as the next check shows.
    for (int k = 0; k < ns.st->bins; ++k) ASSERT_EQ(ns.st->N[k], 0.0f);
    EXPECT_EQ(ns.st->startupCount, 0);

    // Values placed in the overlap buffer reach the output directly, because a silent frame adds
    // nothing to them.
    ns.st->ola[0] = 40000.0f;
    ns.st->ola[1] = -40000.0f;
    ns.st->ola[2] = 1.7f;
    ns.st->ola[3] = -1.7f;
    std::vector<int16_t> frame(320, 0), result(320, 5);
    ASSERT_EQ(VYX_ZOFT_Ns_Process(ns.st, frame.data(), result.data(), 320), 0);
    EXPECT_EQ(result[0], 32767);
    EXPECT_EQ(result[1], -32768);
    // Conversion cuts the fraction towards zero: 1.7 becomes 1 and -1.7 becomes -1.
    EXPECT_EQ(result[2], 1);
    EXPECT_EQ(result[3], -1);
    EXPECT_EQ(result[4], 0);
}

TEST(NoiseSuppressor, StationaryNoiseFallsToTheFloorAndSpeechSnrRises) {
    struct Case {
        int rate, ms, policy;
        double minNoiseDropDb, minSnrGainDb;
    };
    const Case cases[] = {
        {16000, 20, 3, 14, 6.5}, {16000, 10, 3, 14, 5.5}, {8000, 20, 1, 10, 6.5}, {48000, 10, 3, 14, 5.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate * 100 + c.ms);
        const size_t n = static_cast<size_t>(c.rate) * 4;
        auto speech = vyx::testing::SpeechLike(c.rate, n, 7);
        auto noise = WhiteNoise(n, vyx::testing::Rms(speech), 11);  // 0 dB
        Ns ns(c.rate, c.ms);
        VYX_ZOFT_Ns_Set_NRpolicy(ns.st, c.policy);
        auto out = ns.Run(Mix(speech, noise));
        // A sample leaves the overlap-add F - N samples late: 192 at 16000 Hz with 20 ms, 32 at
        // 48000 Hz with 10 ms.
        const size_t delay = ns.st->fftLen - ns.st->frameLen;
        const size_t skip = static_cast<size_t>(c.rate);  // one second to settle
        // The gain is the output's ratio minus that of the unprocessed mix, which has no delay.
        EXPECT_GT(OutputSnr(speech, out, delay, skip, c.rate) -
                      OutputSnr(speech, Mix(speech, noise), 0, skip, c.rate),
                  c.minSnrGainDb);

        // A fresh state hears the noise alone, so the drop measures the gain floor and not the
        // effect of speech.
        Ns quiet(c.rate, c.ms);
        VYX_ZOFT_Ns_Set_NRpolicy(quiet.st, c.policy);
        auto noiseOut = quiet.Run(noise);
        // The two spans differ in length by the delay, which shifts the result by only about 0.02
        // dB at 16000 Hz and 20 ms.
        const double drop = 10 * std::log10(Energy(noise.data() + skip, n - skip) /
                                            Energy(noiseOut.data() + skip, n - skip - delay));
        EXPECT_GT(drop, c.minNoiseDropDb);
        // Together the limits form a band around the floor: for policy 3, at -20 dB, the drop must
        // lie between 14 and 26 dB.
        EXPECT_LT(drop, -quiet.st->floorDb + 6);  // not below the floor by much
    }
}

// A call's first word comes from the first frame on: the estimator then has no frame without the voice,
// so a young estimate is the voice itself. It must not suppress the voice's quieter stretches as
// noise. Through the echo-aware entry with no echo (as the echo canceller runs it), at each of its
// processing rates, alone and over a quiet room's noise: no 20 ms block of the first second loses
// 10 dB, and none of the first three seconds is gated to silence (the troughs of a voice that never
// pauses are lowered by some 15-20 dB once the estimate is grown; a young estimate gated them to the
// -70 dB floor).
TEST(NoiseSuppressor, AVoiceFromTheFirstFrameIsNotTakenForNoise) {
    for (int rate : {8000, 16000, 32000}) {
        for (double noiseRms : {0.0, 30.0}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, noise " << noiseRms);
            Ns ns(rate, 20);
            ns.st->echoProfile = 0;
            const auto in = Mix(vyx::testing::SwayingVoice(rate, static_cast<size_t>(rate) * 4),
                                WhiteNoise(static_cast<size_t>(rate) * 4, noiseRms, 3));
            // Zeros rather than a null pointer, so the echo analysis runs as well.
            const std::vector<int16_t> echo(in.size(), 0);
            std::vector<int16_t> out(in.size());
            const int N = ns.st->frameLen;
            int flag = 0;
            for (size_t i = 0; i + N <= in.size(); i += N)
                VYX_ZOFT_Ns_ProcessEcho(ns.st, &in[i], &echo[i], &out[i], N, &flag);
            // A block equals one 20 ms frame at these rates. The delay grows with the rate: 96,
            // 192 and 384 samples.
            const size_t delay = ns.st->fftLen - ns.st->frameLen, block = rate / 50;
            // The lowest level of a block against the voice's own, through the first second and the
            // first three seconds, in dB.
            double firstSecond = 0, threeSeconds = 0;
            // 150 blocks cover three of the four seconds, which leaves room at the end for the
            // delayed output.
            for (size_t b = 0; b < 150; ++b) {
                const double heard = vyx::testing::Rms(std::span(out).subspan(b * block + delay, block));
                const double said = vyx::testing::Rms(std::span(in).subspan(b * block, block));
                // The lower bound of 0.1 keeps the logarithm finite when a block comes out as pure
                // zeros.
                const double dB = 20 * std::log10(std::max(heard, 0.1) / said);
                threeSeconds = std::min(threeSeconds, dB);
                if (b < 50) firstSecond = std::min(firstSecond, dB);
            }
            EXPECT_GT(firstSecond, -10.0);
            EXPECT_GT(threeSeconds, -30.0);
        }
    }
}

TEST(NoiseSuppressor, CleanSpeechPassesNearlyUnchanged) {
    auto speech = vyx::testing::SpeechLike(16000, 48000, 5);
    Ns ns(16000, 20);
    auto out = ns.Run(speech);
    // 18 dB means that the error carries less than about 1/63 of the speech energy. The first
    // second is skipped while the estimate settles.
    EXPECT_GT(OutputSnr(speech, out, 192, 16000), 18.0);
}

TEST(NoiseSuppressor, NeuralModelLowersTheNoiseFurther) {
    // The shipped weights against the classic path, on synthesised speech (voices and sentences
    // the weights were not fitted on) in white and low-pass noise.
    auto a = vyx::testing::SpokenText("Meet me behind the red barn when the bell rings at noon.", "en-us+m1",
                                      16000);
    auto b = vyx::testing::SpokenText("Every player gets two lives and one extra shield.", "en+f2", 16000);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    std::vector<int16_t> speech(16000, 0);  // a second of noise alone to settle
    speech.insert(speech.end(), a.begin(), a.end());
    speech.insert(speech.end(), 4000, 0);
    speech.insert(speech.end(), b.begin(), b.end());
    // Cut to whole frames, so that no unprocessed zero tail enters the comparison.
    const size_t n = speech.size() / 320 * 320;
    speech.resize(n);

    // Mode 10 is the model's own output, measured against the noisy input; mode 3 (the model
    // raising the noise estimate) against the classic path. The model's output lags 160 samples.
    struct Case {
        int mode;
        bool lowPass;
        double snrDb, minGainDb;
    };
    const Case cases[] = {{10, false, 0, 6},  {10, true, 0, 3.5}, {10, false, 10, 3},
                          {3, false, 0, 0.5}, {3, true, 0, 1.0},  {3, true, 10, 0.3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode * 1000 + c.lowPass * 100 + c.snrDb);
        // The level does not matter yet, since the scale below sets it once the spectrum has been
        // shaped.
        auto noise = WhiteNoise(n, 1.0, 17);
        std::vector<double> shaped(noise.begin(), noise.end());
        if (c.lowPass) {
            // A one-pole low-pass: a constant input is raised 10 times, while the highest
            // frequency is reduced to about 0.53.
            for (size_t i = 1; i < n; ++i) shaped[i] = 0.9 * shaped[i - 1] + shaped[i];
        }
        double e = 0;
        for (double v : shaped) e += v * v;
        // Sets the noise level relative to the speech: for 10 dB it ends at 0.316 of the speech's
        // rms, whatever the filter did to it.
        const double scale = vyx::testing::Rms(speech) * std::pow(10.0, -c.snrDb / 20) / std::sqrt(e / n);
        for (size_t i = 0; i < n; ++i) noise[i] = static_cast<int16_t>(std::lround(shaped[i] * scale));
        const auto mix = Mix(speech, noise);

        Ns neural(16000, 20);
        // The record takes ownership of the model and releases it in the destructor of Ns.
        neural.st->model = RnnNsCreate();
        neural.st->neuralMode = c.mode;
        const double withModel = OutputSnr(speech, neural.Run(mix), c.mode == 10 ? 160 : 192, 16000);
        double reference;
        if (c.mode == 10) {
            // The input is not delayed, hence 0 here, while the classic path below is compared at
            // its own 192 samples.
            reference = OutputSnr(speech, mix, 0, 16000);
        } else {
            Ns classic(16000, 20);
            reference = OutputSnr(speech, classic.Run(mix), 192, 16000);
        }
        EXPECT_GT(withModel - reference, c.minGainDb);
    }
}

TEST(NoiseSuppressor, NeuralModeSetsTheFloorAndNeedsSixteenKilohertz) {
    Ns ns(16000, 20);
    ns.st->model = RnnNsCreate();
    ASSERT_NE(ns.st->model, nullptr);
    ns.st->neuralMode = 1;
    // 3200 samples make ten frames, enough for the mode switch and for a first set of model gains.
    auto in = Mix(vyx::testing::SpeechLike(16000, 3200, 2), WhiteNoise(3200, 500, 4));
    ns.Run(in);
    EXPECT_NEAR(ns.st->gainFloor, std::pow(10.0, -30.0 / 20), 1e-6);
    EXPECT_EQ(ns.st->channelMode, 1);
    // Each of the 512 / 2 + 1 = 257 bins is now its own channel, and at least half of them, cut
    // down to 128, form the activity minimum.
    EXPECT_EQ(ns.st->channels, 257);
    EXPECT_EQ(ns.st->lowChannelLimit, 17);
    EXPECT_EQ(ns.st->minActiveChannels, 128);
    EXPECT_EQ(ns.st->neuralGainPtr, ns.st->neuralGains);
    ns.st->neuralMode = 0;
    ns.Run(in);
    // With the model off, the floor returns to policy 3's -20 dB, which is 0.1 as a linear gain.
    EXPECT_NEAR(ns.st->gainFloor, 0.1, 1e-6);
    EXPECT_EQ(ns.st->channelMode, 0);
    EXPECT_EQ(ns.st->channels, 24);

    Ns eight(8000, 20);
    eight.st->model = RnnNsCreate();
    eight.st->neuralMode = 1;
    eight.Run(std::vector<int16_t>(1600, 100));
    // At 8000 Hz the first frame turns the mode off before any model gains are stored, so the gain
    // pointer is still null after ten frames.
    EXPECT_EQ(eight.st->neuralMode, 0);
    EXPECT_EQ(eight.st->neuralGainPtr, nullptr);
}

TEST(NoiseSuppressor, BandTablesAreMonotoneAndComplementary) {
    struct Case {
        int rate, entries;
        float top, first;
    };
    for (const auto& c : {Case{8000, 65, 22.884f, 0.8036f}, Case{16000, 129, 22.955f, 0.6593f},
                          Case{48000, 257, 22.986f, 0.0f}}) {
        const auto& t = VYX_ZOFT_BandTablesForRate(c.rate);
        ASSERT_EQ(t.entries, c.entries);
        float last = -1;
        for (int k = 0; k < t.entries; ++k) {
            // The lower band plus the upper weight gives a fractional band position. It may not
            // fall from one entry to the next.
            const float pos = t.left[k] + t.wr[k];
            EXPECT_GE(pos, last);
            EXPECT_EQ(t.right[k], t.left[k] + 1);
            EXPECT_FLOAT_EQ(t.wl[k] + t.wr[k], 1.0f);
            last = pos;
        }
        EXPECT_NEAR(last, c.top, 1e-3);
        // Staying below 23 keeps the upper neighbour within the 24 bands, whose last index is 23.
        EXPECT_LT(last, 23.0f);
        if (c.first > 0) {
            EXPECT_NEAR(t.left[1] + t.wr[1], c.first, 0.05);
        }

        // Mapping to bands keeps the total; a flat band profile maps back flat.
        std::vector<float> x(2 * c.entries - 1, 2.0f), bands(24), back(x.size());
        // The tables hold one entry for every second bin of this mapping: 129 entries serve 2 *
        // 129 - 1 = 257 bins.
        VYX_ZOFT_Bin2Bark_Update(x.data(), bands.data(), static_cast<int>(x.size()), t);
        double sum = 0;
        for (float b : bands) sum += b;
        EXPECT_NEAR(sum, 2.0 * x.size(), 1e-3);
        std::vector<float> flat(24, 0.5f);
        VYX_ZOFT_Bark2Bin_Update(back.data(), flat.data(), static_cast<int>(back.size()), t);
        for (float v : back) EXPECT_FLOAT_EQ(v, 0.5f);
    }
}

TEST(NoiseSuppressor, MedianIsTheUpperMiddle) {
    // Sorted, the four values are 1, 2, 4, 5 and index 2 holds 4; the first three give 1, 4, 5 and
    // index 1 holds 4 again. The last call still finds 5 in front, so the array was not reordered.
    const float v[] = {5, 1, 4, 2};
    EXPECT_FLOAT_EQ(VYX_ZOFT_GetMedian(v, 4), 4.0f);
    EXPECT_FLOAT_EQ(VYX_ZOFT_GetMedian(v, 3), 4.0f);
    EXPECT_FLOAT_EQ(VYX_ZOFT_GetMedian(v, 1), 5.0f);
}

TEST(NoiseSuppressor, LsaFactorFollowsTheExponentialIntegral) {
    // exp(E1(nu)/2): E1(1) = 0.219384, E1(0.01) = 4.037930, E1(5) = 0.001148.
    EXPECT_NEAR(VYX_ZOFT_LsaFactor(1.0f), std::exp(0.5 * 0.219384), 1e-4);
    // An argument of 0 is raised to the lower limit 0.01, where the integral is still finite.
    EXPECT_NEAR(VYX_ZOFT_LsaFactor(0.0f), std::exp(0.5 * 4.037930), 1e-3);
    EXPECT_NEAR(VYX_ZOFT_LsaFactor(5.0f), std::exp(0.5 * 0.001148), 1e-4);
    EXPECT_EQ(VYX_ZOFT_LsaFactor(100.0f), VYX_ZOFT_LsaFactor(5.12f));
}

TEST(NoiseSuppressor, HowlingTrackerNotchesAToneAndReleasesIt) {
    Ns ns(16000, 20);
    // Sends frames to the tracker instead of the suppressor. The flag has to follow Init, which
    // clears it.
    ns.st->notchFlag = 1;
    const int N = 320;
    auto tone = vyx::testing::Tone(16000, 1000.0, N * 10, 8000.0);
    auto noise = WhiteNoise(N * 10, 30, 9);
    auto in = Mix(tone, noise);
    std::vector<int16_t> out(N, 7);
    for (int f = 0; f < 10; ++f) ASSERT_EQ(VYX_ZOFT_Ns_Process(ns.st, &in[f * N], out.data(), N), 0);
    for (int16_t v : out) EXPECT_EQ(v, 7);  // the tracker writes no output
    EXPECT_EQ(ns.st->activeNotches, 1);
    int active = -1;
    for (int i = 0; i < 20; ++i)
        if (ns.st->notchFreq[i] > 0) active = i;
    ASSERT_GE(active, 0);
    EXPECT_NEAR(ns.st->notchFreq[active], 32.0f, 0.5f);  // 1000 Hz / 31.25 Hz per bin
    // The radius is still at its resting value because the tone is present up to the last frame.
    EXPECT_FLOAT_EQ(ns.st->notch[active].r, 0.95f);

    // The section removes the tone.
    VYX_ZOFT_NotchSection s = ns.st->notch[active];
    std::vector<float> x(tone.begin(), tone.end());
    // Filters through a copy of the section, so the tracker's own section is not disturbed for the
    // release check below.
    VYX_ZOFT_NotchRun(&s, x.data(), static_cast<int>(x.size()));
    double eIn = 0, eOut = 0;
    // The first 1600 samples, 100 ms, are left out while the filter settles.
    for (size_t i = 1600; i < x.size(); ++i) {
        eIn += double(tone[i]) * tone[i];
        eOut += double(x[i]) * x[i];
    }
    EXPECT_LT(eOut, eIn * 0.01);

    // Without the tone the radius grows to 1 in about a second and the section is freed.
    int frames = 0;
    // The bound of 200 frames ends the loop if the section is never released.
    while (ns.st->activeNotches > 0 && frames < 200) {
        VYX_ZOFT_Ns_Process(ns.st, &noise[(frames % 10) * N], out.data(), N);
        ++frames;
    }
    // Growing from 0.95 to 1 at about 1.00105 per frame takes ln(1/0.95) / 0.00105, close to 49
    // frames.
    EXPECT_NEAR(frames, 49, 3);
    EXPECT_FLOAT_EQ(ns.st->notchFreq[active], 0.0f);
    EXPECT_FLOAT_EQ(ns.st->notch[active].r, 0.95f);
}

TEST(NoiseSuppressor, EchoEntryRaisesTheEchoFlagAndReframesAt48k) {
    Ns ns(16000, 20);
    // The residual lies 26 dB below the echo estimate, as after a canceller that has removed most
    // of the echo.
    auto residual = WhiteNoise(320 * 40, 100, 1);
    auto echo = WhiteNoise(320 * 40, 2000, 2);
    int flag = 7;
    std::vector<int16_t> out(320);
    VYX_ZOFT_Ns_ProcessEcho(ns.st, residual.data(), echo.data(), out.data(), 0, &flag);
    EXPECT_EQ(flag, 7);
    for (int f = 0; f < 40; ++f)
        VYX_ZOFT_Ns_ProcessEcho(ns.st, &residual[f * 320], &echo[f * 320], out.data(), 320, &flag);
    EXPECT_EQ(flag, 1);
    EXPECT_GT(ns.st->erlSmooth, 6.0f);
    // Without echo the flag drops again.
    std::vector<int16_t> zero(320, 0);
    for (int f = 0; f < 40; ++f)
        VYX_ZOFT_Ns_ProcessEcho(ns.st, &residual[f * 320], zero.data(), out.data(), 320, &flag);
    EXPECT_EQ(flag, 0);

    // At 48 kHz blocks of any size give the frame-by-frame result, one frame late.
    Ns whole(48000, 10), pieces(48000, 10);
    auto mic = Mix(vyx::testing::SpeechLike(48000, 4800 * 2, 3), WhiteNoise(4800 * 2, 300, 5));
    auto ech = WhiteNoise(mic.size(), 200, 6);
    std::vector<int16_t> a(mic.size()), b(mic.size());
    // Even full frames pass through the ring here, so both runs carry the same one-frame latency.
    for (size_t i = 0; i < mic.size(); i += 480)
        VYX_ZOFT_Ns_ProcessEcho(whole.st, &mic[i], &ech[i], &a[i], 480, &flag);
    // The first three lengths add up to exactly one frame of 480, while 1000 spans more than two
    // frames in a single call.
    const int lengths[] = {100, 333, 47, 1000, 7, 480};
    for (size_t pos = 0, i = 0; pos < mic.size(); ++i) {
        const int len = std::min<int>(lengths[i % 6], static_cast<int>(mic.size() - pos));
        VYX_ZOFT_Ns_ProcessEcho(pieces.st, &mic[pos], &ech[pos], &b[pos], len, &flag);
        pos += len;
    }
    for (size_t i = 0; i < 480; ++i) ASSERT_EQ(a[i], 0);
    // Guards against the final comparison passing on two silent signals.
    EXPECT_GT(vyx::testing::Rms(std::span(a).subspan(480)), 100.0);
    EXPECT_EQ(a, b);
}

}  // namespace

namespace {

TEST(NoiseSuppressor, EchoFramesCountDownThePathChangeAndFollowTheEchoProfile) {
    Ns ns(16000, 20);
    auto near = WhiteNoise(320 * 60, 300, 21);
    auto echo = WhiteNoise(320 * 60, 1500, 22);
    std::vector<int16_t> out(320);
    int flag = 0;
    ns.st->pathChangeCountdown = 50;
    for (int f = 0; f < 30; ++f)
        VYX_ZOFT_Ns_ProcessEcho(ns.st, &near[f * 320], &echo[f * 320], out.data(), 320, &flag);
    // Each echo frame takes one off the countdown, so 30 frames lower it from 50 to 20.
    EXPECT_EQ(ns.st->pathChangeCountdown, 20);
    for (int f = 30; f < 60; ++f)
        VYX_ZOFT_Ns_ProcessEcho(ns.st, &near[f * 320], &echo[f * 320], out.data(), 320, &flag);
    // The next 30 frames outlast the remaining 20, and the count stops at 0 instead of going
    // negative.
    EXPECT_EQ(ns.st->pathChangeCountdown, 0);
    EXPECT_GE(ns.st->W, 0);
    EXPECT_LE(ns.st->W, 1);  // echo profile 1 gives modes 0 and 1 only

    // Karaoke forces echo profile 3, and with it echo mode 3.
    VYX_ZOFT_Ns_EnableKaraokMode(ns.st, 1);
    VYX_ZOFT_Ns_ProcessEcho(ns.st, near.data(), echo.data(), out.data(), 320, &flag);
    EXPECT_EQ(ns.st->W, 3);
    // Plain frames never touch the echo state.
    const int w = ns.st->W;
    // The plain entry passes no echo signal, so the echo analysis is skipped and its decision
    // stays at 3.
    VYX_ZOFT_Ns_Process(ns.st, near.data(), out.data(), 320);
    EXPECT_EQ(ns.st->W, w);
    EXPECT_EQ(ns.st->pathChangeCountdown, 0);
}

}  // namespace
