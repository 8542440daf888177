#include "engine/dsp/agc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "testing/signals.h"
#include "testing/spoken_text.h"
#include "testing/tone_level.h"

namespace {

std::unique_ptr<VYX_AGC_memory> Make(int mode, int flags, int bypass, int rate = 16000) {
    auto a = std::make_unique<VYX_AGC_memory>();
    VYX_AGCReset_API(a.get());
    a->channels = 1;
    a->rate = rate;
    a->maxGainDb = 29.0f;
    a->minGainDb = 0.0f;
    a->startGainDb = 0.0f;
    a->boostSign = a->boostLow = a->boostHigh = a->boostStep = -1.0f;
    a->flags = flags;
    a->mode = mode;
    a->bypass = bypass;
    VYX_AGCCalcu_API(a.get());
    return a;
}

VYX_AGC_frameinfo Info() {
    VYX_AGC_frameinfo f{};
    f.externalNoise = 12345.0f;
    return f;
}

TEST(Agc, ControlWordAndGainRangeByMode) {
    struct Case {
        int mode;
        float sign, step;
        int word;
        float maxGain;
    } cases[] = {{10, -1, 0.5f, 0x0F, 28.18f}, {10, 0, -1, 0x0D, 28.18f},   {10, -1, -1, 0x08, 28.18f},
                 {-30, 0, -1, 0x58, 1.0f},     {-30, -1, -1, 0x48, 28.18f}, {-20, 0, -1, 0x59, 1.0f},
                 {-5, -1, -1, 0x20, 28.18f},   {-1, -1, -1, 0x30, 1.0f},    {0, -1, -1, 0, 28.18f}};
    for (const Case& c : cases) {
        auto a = std::make_unique<VYX_AGC_memory>();
        VYX_AGCReset_API(a.get());
        a->channels = 1;
        a->rate = 16000;
        a->maxGainDb = 29.0f;
        a->minGainDb = 0.0f;
        a->boostSign = c.sign;
        a->boostStep = c.step;
        a->mode = c.mode;
        VYX_AGCCalcu_API(a.get());
        EXPECT_EQ(a->controlWord, c.word) << c.mode;
        EXPECT_NEAR(a->maxGain, c.maxGain, 0.01f) << c.mode;
    }
    // Limits: at most 36 dB, at least -20 dB.
    auto a = Make(-5, 0, 0);
    a->maxGainDb = 50.0f;
    a->minGainDb = -40.0f;
    VYX_AGCCalcu_API(a.get());
    EXPECT_NEAR(a->maxGain, std::pow(10.0f, 36.0f / 20), 1e-3);
    EXPECT_NEAR(a->minGain, 0.1f, 1e-6);
    // The narrow-band copy for the pitch detector: linear method at 44100 Hz, sinc elsewhere.
    EXPECT_EQ(Make(-5, 0, 0, 44100)->toNarrow.method, 2);
    EXPECT_EQ(Make(-5, 0, 0, 48000)->toNarrow.method, 0);
}

TEST(Agc, BypassCopiesAndDynamicsOnlyPathKeepsTheGain) {
    auto a = Make(0, 0, 1);
    std::vector<int16_t> x = vyx::testing::SpeechLike(16000, 320, 2), out(320);
    VYX_AGC_frameinfo info = Info();
    VYX_AGC_report report{};
    VYX_AGCRun_API(a.get(), x.data(), 320, out.data(), &info, &report);
    EXPECT_EQ(out, x);
    EXPECT_EQ(a->G, 1.0f);

    // Bypass 1 with the fixed curve: +11.9 dB below -15 dBFS, a -1.2 dB ceiling at full scale.
    struct Level {
        double amplitude, gainDb;
    } levels[] = {{32767 * std::pow(10.0, -30.0 / 20), 11.9}, {32767.0, -1.2}};
    for (const Level& l : levels) {
        auto d = Make(0, 0x101, 1);
        std::vector<int16_t> tone = vyx::testing::Tone(16000, 500, 16000, l.amplitude), y(tone.size());
        for (int f = 0; f < 50; ++f)
            VYX_AGCRun_API(d.get(), tone.data() + f * 320, 320, y.data() + f * 320, &info, &report);
        std::vector<int16_t> tail(y.begin() + 8000, y.end());
        EXPECT_NEAR(20 * std::log10(vyx::testing::ToneAmplitude(tail, 16000, 500) / l.amplitude), l.gainDb,
                    0.3)
            << l.amplitude;
        EXPECT_EQ(d->G, 1.0f);
    }
}

TEST(Agc, NoiseGateAttenuatesQuietInputAfterFourFrames) {
    struct Case {
        int mode;
        float factor;
    } cases[] = {{0, 0.25f}, {-5, 0.03125f}};
    for (const Case& c : cases) {
        auto a = Make(c.mode, 0x080, 0);
        std::vector<int16_t> quiet(320), out(320);
        for (int i = 0; i < 320; ++i) quiet[i] = static_cast<int16_t>(i % 2 ? 300 : -300);  // -40.8 dB
        VYX_AGC_frameinfo info = Info();
        VYX_AGC_report report{};
        for (int f = 1; f <= 4; ++f) {
            VYX_AGCRun_API(a.get(), quiet.data(), 320, out.data(), &info, &report);
            if (f < 4) {
                EXPECT_EQ(out, quiet) << c.mode << " frame " << f;
            }
        }
        EXPECT_EQ(out[1], static_cast<int16_t>(300 * c.factor)) << c.mode;
        // A loud frame opens the gate and restarts the count.
        std::vector<int16_t> loud(320, 8000);
        VYX_AGCRun_API(a.get(), loud.data(), 320, out.data(), &info, &report);
        EXPECT_EQ(out[5], 8000);
        VYX_AGCRun_API(a.get(), quiet.data(), 320, out.data(), &info, &report);
        EXPECT_EQ(out, quiet) << c.mode;
    }
}

TEST(Agc, HighPassTablesCutBelowTheirCorner) {
    for (int rate : {8000, 16000, 24000, 32000, 44100, 48000}) {
        auto a = Make(-5, 0, 0, rate);
        auto gain = [&](double hz) {
            VYX_FilterReset_API(&a->highPass);
            std::vector<int16_t> x = vyx::testing::Tone(rate, hz, rate / 2, 10000), y(x.size());
            for (size_t i = 0; i + 1000 <= x.size(); i += 1000)
                VYX_FilterRun_API(&a->highPass, x.data() + i, 1000, y.data() + i);
            std::vector<int16_t> tail(y.begin() + rate / 4, y.begin() + rate / 2 - rate / 2 % 1000);
            return 20 * std::log10(vyx::testing::ToneAmplitude(tail, rate, hz) / 10000.0);
        };
        EXPECT_LT(gain(150), -30.0) << rate;
        EXPECT_NEAR(gain(600), -3.0, 0.7) << rate;
        EXPECT_NEAR(gain(2500), 0.0, 0.3) << rate;
    }
}

TEST(Agc, AnalogModeRaisesQuietSpeechInBoundedSteps) {
    auto a = Make(-5, 0, 0);
    std::vector<int16_t> speech = vyx::testing::SpeechLike(16000, 16000 * 30, 9);
    for (int16_t& v : speech) v = static_cast<int16_t>(v / 20);  // about -30 dB
    // Open loop: the microphone never follows the gain word, so the control keeps raising it.
    VYX_AGC_frameinfo info = Info();
    info.referenceLevel = -60.0f;
    VYX_AGC_report report{};
    std::vector<int16_t> out(320);
    float last = a->G;
    int lastRise = -1000, rises = 0;
    for (int f = 0; f * 320 + 320 <= static_cast<int>(speech.size()); ++f) {
        VYX_AGCRun_API(a.get(), speech.data() + f * 320, 320, out.data(), &info, &report);
        if (a->G > last) {
            const float stepDb = 20 * std::log10(a->G / last);
            EXPECT_LE(stepDb, a->upDb * 3.0f * 5.0f + 0.01f) << f;  // the largest factors combined
            EXPECT_GE((f - lastRise) * 20, 500) << f;
            lastRise = f;
            ++rises;
        }
        EXPECT_LE(a->G, a->maxGain + 1e-4f);
        EXPECT_EQ(report.gainWord, static_cast<int32_t>(65535.0f * a->G));
        last = a->G;
    }
    EXPECT_GE(rises, 2);
    EXPECT_NEAR(a->G, a->maxGain, 1e-3f);  // held at the maximum, never above
}

TEST(Agc, DigitalModeStartsAtPointNineAndStaysInItsRange) {
    auto a = Make(10, 0x001, 0);
    ASSERT_EQ(a->controlWord, 0x08);
    std::vector<int16_t> speech = vyx::testing::SpeechLike(16000, 16000 * 10, 3), out(320);
    VYX_AGC_frameinfo info = Info();
    info.referenceLevel = 0.0f;  // the owner reports a loud reference: the gain must come down
    VYX_AGC_report report{};
    float lowest = 1.0f;
    for (int f = 0; f * 320 + 320 <= static_cast<int>(speech.size()); ++f) {
        VYX_AGCRun_API(a.get(), speech.data() + f * 320, 320, out.data(), &info, &report);
        if (f == 0) {
            EXPECT_FLOAT_EQ(a->G, 0.9f);
        }
        ASSERT_GE(a->G, 0.013f);
        ASSERT_LE(a->G, 1.0f);
        ASSERT_EQ(report.digitalWord, static_cast<int32_t>(65535.0f * a->G));
        lowest = std::min(lowest, a->G);
    }
    EXPECT_LT(lowest, 0.9f);  // loud speech with a high reference pulls the digital gain down
}

TEST(Agc, ClippingRunsCountOneOrTwoEvents) {
    // At 16000 Hz a run longer than 34 samples counts two events, longer than 21 one.
    struct Case {
        int run, events;
    } cases[] = {{35, 2}, {34, 1}, {22, 1}, {21, 0}};
    for (const Case& c : cases) {
        std::vector<int16_t> x(320, 100);
        x[10] = 12000;  // the extreme
        for (int i = 0; i < c.run; ++i) x[100 + i] = 11800;
        EXPECT_EQ(VYX_AGCClipEvents(x.data(), 320, 1, 16000), c.events) << c.run;
    }
    std::vector<int16_t> soft(320, 8000);  // extreme below 9000: never clipping
    EXPECT_EQ(VYX_AGCClipEvents(soft.data(), 320, 1, 16000), 0);
    // Stereo: the right channel alone can clip.
    std::vector<int16_t> st(640, 0);
    for (int i = 0; i < 40; ++i) st[2 * (50 + i) + 1] = -20000;
    EXPECT_EQ(VYX_AGCClipEvents(st.data(), 320, 2, 16000), 2);
}

TEST(Agc, VolumeNormaliserSetsUpGainControlAndMixer) {
    auto v = std::make_unique<VYX_VOLN_memory>();
    VYX_AGCReset_API(&v->agc);
    VYX_VOLNCalcu_API2(v.get(), 48000);
    EXPECT_EQ(v->agc.mode, -5);
    EXPECT_EQ(v->agc.controlWord, 0x20);
    EXPECT_NEAR(v->agc.maxGain, std::pow(10.0f, 29.0f / 20), 1e-3);
    EXPECT_EQ(v->agc.startGainDb, 18.0f);
    EXPECT_EQ(v->mix.lookAhead, -1);
    EXPECT_EQ(v->mix.dynamic.hardLimit, 1);
    EXPECT_FLOAT_EQ(v->mix.dynamic.top, -1.4f);
    EXPECT_EQ(v->frameSamples, 960);
    EXPECT_EQ(v->one, 1);
}

}  // namespace

// Mode 0 makes no gain decisions and skips the analysis that only they read (speech-level
// statistic, pitch and voicing); what it does report must not change: the speech decision, the
// noise floors and the gain, frame by frame the same as a deciding mode sees on the same speech
// (the gain control never scales its analysis input by its own gain).
TEST(Agc, ModeZeroReportsTheSameDecisionsAndFloorsAsADecidingMode) {
    std::vector<int16_t> speech =
        vyx::testing::SpokenText("Keep the left door shut until the second horn sounds.", "en-us+f2", 48000);
    ASSERT_FALSE(speech.empty());
    speech.insert(speech.end(), 48000, 0);  // and a silent second for the hang-over and floors
    for (int rate : {48000, 16000}) {
        SCOPED_TRACE(rate);
        std::vector<int16_t> x = rate == 48000 ? speech : std::vector<int16_t>();
        for (size_t i = 0; rate != 48000 && i < speech.size(); i += 3) x.push_back(speech[i]);
        auto idle = Make(0, kAgcAnalog, 0, rate), deciding = Make(-5, kAgcAnalog, 0, rate);
        const int frame = rate / 50;
        VYX_AGC_frameinfo info = Info();
        std::vector<int16_t> a(frame), b(frame);
        int speechFrames = 0;
        for (size_t f = 0; f + frame <= x.size(); f += frame) {
            VYX_AGC_report ra{}, rb{};
            VYX_AGCRun_API(idle.get(), x.data() + f, frame, a.data(), &info, &ra);
            VYX_AGCRun_API(deciding.get(), x.data() + f, frame, b.data(), &info, &rb);
            ASSERT_EQ(ra.speech, rb.speech) << f / frame;
            ASSERT_EQ(idle->Nm, deciding->Nm) << f / frame;
            ASSERT_EQ(idle->Np, deciding->Np) << f / frame;
            EXPECT_EQ(a, std::vector<int16_t>(x.begin() + f, x.begin() + f + frame));
            speechFrames += ra.speech;
        }
        EXPECT_EQ(idle->G, 1.0f);                // mode 0 never moves the gain
        EXPECT_GT(deciding->voicingMean, 0.0f);  // the deciding mode did find voicing
        EXPECT_GT(speechFrames, 20);
        EXPECT_LT(speechFrames, static_cast<int>(x.size() / frame) - 20);
    }
}

// Run without an output, the gain control is a speech detector only (as the capture side's voice
// detector uses it): it must report, frame by frame, the decision and floors a full run reports on
// the same frames, in the detector's own configuration and in deciding modes whose gain moves.
TEST(Agc, DetectorRunWithoutOutputDecidesAsAFullRun) {
    std::vector<int16_t> speech =
        vyx::testing::SpokenText("Keep the left door shut until the second horn sounds.", "en-us+f2", 48000);
    ASSERT_FALSE(speech.empty());
    speech.insert(speech.end(), 48000, 0);  // a silent second for the hang-over and floors
    const std::vector<int16_t> noise = vyx::testing::SpeechLike(48000, 48000, 7);
    for (size_t i = 0; i < noise.size(); ++i) speech.push_back(static_cast<int16_t>(noise[i] / 8));
    std::vector<int16_t> loud = vyx::testing::SpokenText("Three loud words.", "en-us+m3", 48000);
    for (int16_t& v : loud) v = static_cast<int16_t>(std::clamp(v * 6, -32768, 32767));
    speech.insert(speech.end(), loud.begin(), loud.end());
    struct Case {
        const char* name;
        int rate;
        std::function<std::shared_ptr<VYX_AGC_memory>()> make;
    } cases[] = {
        {"voice detector", 8000,
         [] {
             auto v = std::make_shared<VYX_VOLN_memory>();
             VYX_VOLNCalcu_API2(v.get(), 8000);
             return std::shared_ptr<VYX_AGC_memory>(v, &v->agc);
         }},
        {"analog -5", 16000, [] { return Make(-5, kAgcAnalog, 0, 16000); }},
        {"digital 10", 48000, [] { return Make(10, 0, 0, 48000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> x;
        const size_t step = static_cast<size_t>(48000 / c.rate);
        for (size_t i = 0; i < speech.size(); i += step) x.push_back(speech[i]);
        auto full = c.make(), detector = c.make();
        const int frame = c.rate / 50;
        std::vector<int16_t> out(frame), in(frame);
        int speechFrames = 0;
        for (size_t f = 0; f + frame <= x.size(); f += frame) {
            VYX_AGC_frameinfo fi = Info(), di = Info();
            VYX_AGC_report rf{}, rd{};
            VYX_AGCRun_API(full.get(), x.data() + f, frame, out.data(), &fi, &rf);
            in.assign(x.begin() + f, x.begin() + f + frame);
            VYX_AGCRun_API(detector.get(), in.data(), frame, nullptr, &di, &rd);
            ASSERT_EQ(rf.speech, rd.speech) << f / frame;
            ASSERT_EQ(full->Nm, detector->Nm) << f / frame;
            ASSERT_EQ(full->Np, detector->Np) << f / frame;
            ASSERT_TRUE(std::equal(in.begin(), in.end(), x.begin() + f));  // the input is left as it was
            speechFrames += rd.speech;
        }
        EXPECT_GT(speechFrames, 20);
        EXPECT_LT(speechFrames, static_cast<int>(x.size()) / frame - 20);
    }
}
