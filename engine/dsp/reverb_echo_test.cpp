/*
 * Tests the reverb and the echo with impulses, constants and tones whose results can be worked out
 * by hand. MakeReverb fills a record that is ready to run, while MakeEcho must also call the
 * echo's calculation step to turn milliseconds into samples. Several tests split a signal over
 * consecutive calls, so that a late echo can come only from the history kept in the record.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/dsp/echo.h"
#include "engine/dsp/reverb.h"
#include "testing/signals.h"

namespace {

std::unique_ptr<VYX_Reverb_memory> MakeReverb(int mode, float dry, float wet, int channels = 1) {
    auto r = std::make_unique<VYX_Reverb_memory>();
    // These delays, and the 240 of the first allpass, equal the history capacities, so the tests
    // run at the longest delays allowed.
    const float comb[4] = {1440, 1680, 1920, 2160};
    for (int k = 0; k < 4; ++k) {
        r->combDelay[k] = comb[k];
        r->combGain[k] = 0.8f;
    }
    r->allpassDelay[0] = 240;
    r->allpassDelay[1] = 82;
    r->allpassGain[0] = r->allpassGain[1] = 0.7f;
    r->dry = dry;
    r->wet = wet;
    r->combInputMode = mode;
    r->channels = channels;
    r->rate = 48000;
    return r;
}

TEST(Reverb, ImpulseResponseFollowsTheCombInputMode) {
    std::vector<int16_t> x(960, 0), y(960);
    x[0] = 10000;
    auto r0 = MakeReverb(0, 0.0f, 1.0f);
    VYX_ReverbRun_API(r0.get(), x.data(), 960, y.data());
    // Every comb passes its undelayed input: 4 x the allpass chain's response (0.7 * 0.7) at t = 0.
    EXPECT_EQ(y[0], static_cast<int16_t>(4 * 0.7f * 0.7f * 10000));

    auto r1 = MakeReverb(1, 0.0f, 1.0f);
    std::vector<int16_t> y1(960 * 2), x2(960 * 2, 0);
    x2[0] = 10000;
    VYX_ReverbRun_API(r1.get(), x2.data(), 960, y1.data());
    VYX_ReverbRun_API(r1.get(), x2.data() + 960, 960, y1.data() + 960);
    // In mode 1 the shortest comb sets the first output at sample 1440. This is sample 480 of the
    // second call, so the impulse must have survived in the input history.
    for (int t = 0; t < 1440; ++t) ASSERT_EQ(y1[t], 0) << t;
    EXPECT_NE(y1[1440], 0);

    // Other modes write nothing.
    auto bad = MakeReverb(3, 1.0f, 1.0f);
    // The filling of 5 would be overwritten by any output, even silence.
    std::vector<int16_t> untouched(960, 5);
    VYX_ReverbRun_API(bad.get(), x.data(), 960, untouched.data());
    EXPECT_EQ(untouched, std::vector<int16_t>(960, 5));
}

TEST(Reverb, SaturatesAndKeepsStereoChannelsApart) {
    auto r = MakeReverb(0, 1.0f, 1.0f, 2);
    std::vector<int16_t> x(1920, 0), y(1920);
    for (int i = 0; i < 960; ++i) {
        x[2 * i] = 30000;
        x[2 * i + 1] = 0;
    }
    // Only the first right sample is set, while the left channel stays loud throughout, so a leak
    // between the channels would show in the later right samples.
    x[1] = -30000;
    VYX_ReverbRun_API(r.get(), x.data(), 1920, y.data());
    // The dry 30000 plus the wet 4 * 0.49 * 30000 = 58800 gives 88800, which is limited to 32767;
    // the right channel mirrors this at the lower limit.
    EXPECT_EQ(y[0], 32767);
    EXPECT_EQ(y[1], -32768);
    // The right channel equals a mono reverb of the right input alone.
    auto mono = MakeReverb(0, 1.0f, 1.0f, 1);
    std::vector<int16_t> right(960, 0), expect(960);
    right[0] = -30000;
    VYX_ReverbRun_API(mono.get(), right.data(), 960, expect.data());
    for (int i = 0; i < 960; ++i) ASSERT_EQ(y[2 * i + 1], expect[i]) << i;
}

TEST(Reverb, PerSampleGainsApply) {
    // The fixed gains are 0, so the expected 500 can come only from the dry curve: 0.5 * 1000.
    auto r = MakeReverb(0, 0.0f, 0.0f);
    std::vector<float> dry(160, 0.5f), wet(160, 0.0f);
    std::vector<int16_t> x(160, 1000), y(160);
    VYX_ReverbRun_API_VR(r.get(), x.data(), 160, y.data(), dry.data(), wet.data());
    EXPECT_EQ(y, std::vector<int16_t>(160, 500));
}

// The parameters a, b and c become the wet, feedback and dry gains. At 8000 Hz one millisecond is
// 8 samples, so a delay of 10 ms gives 80.
std::unique_ptr<VYX_Echo_memory> MakeEcho(float delayMs, float a, float b, float c, float depthMs, float freq,
                                          int channels = 1) {
    auto e = std::make_unique<VYX_Echo_memory>();
    e->channels = channels;
    e->rate = 8000;
    e->wet = a;
    e->feedback = b;
    e->dry = c;
    e->delayMs = delayMs;
    e->depthMs = depthMs;
    e->modFrequency = freq;
    VYX_EchoCalcu_API(e.get());
    return e;
}

TEST(Echo, FixedDelayAddsOneScaledCopy) {
    auto e = MakeEcho(10.0f, 0.5f, 0.0f, 0.3f, 0.0f, 0.0f);
    EXPECT_EQ(e->delaySamples, 80);
    auto x = vyx::testing::SpeechLike(8000, 800);
    std::vector<int16_t> y(800);
    for (int k = 0; k < 5; ++k) VYX_EchoRun_API(e.get(), x.data() + 160 * k, 160, y.data() + 160 * k);
    for (int t = 0; t < 800; ++t) {
        // The dry gain of 0.3 is absent on purpose: with a depth of 0 the input passes at full
        // level. The first 80 samples have no echo because the history starts empty.
        const float expect = x[t] + 0.5f * (t >= 80 ? x[t - 80] : 0);
        ASSERT_EQ(y[t], static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, expect)))) << t;
    }
    // Feedback repeats the echo with decaying gain.
    auto fb = MakeEcho(10.0f, 1.0f, 0.5f, 1.0f, 0.0f, 0.0f);
    std::vector<int16_t> imp(320, 0), out(320);
    imp[0] = 1000;
    VYX_EchoRun_API(fb.get(), imp.data(), 160, out.data());
    // The echoes at 160 and 240 fall into this second call, so the fed-back signal must have been
    // kept.
    VYX_EchoRun_API(fb.get(), imp.data() + 160, 160, out.data() + 160);
    EXPECT_EQ(out[80], 1000);
    EXPECT_EQ(out[160], 500);
    EXPECT_EQ(out[240], 250);
}

TEST(Echo, ModulatedFormUsesTheDryGainAndZeroFrequencyIsAFixedDelay) {
    // A depth of 2 ms selects the modulated form, though a frequency of 0 keeps its delay still.
    auto e = MakeEcho(10.0f, 1.0f, 0.0f, 0.0f, 2.0f, 0.0f);
    std::vector<int16_t> x(320, 0), y(320);
    x[5] = 1000;
    VYX_EchoRun_API(e.get(), x.data(), 160, y.data());
    VYX_EchoRun_API(e.get(), x.data() + 160, 160, y.data() + 160);
    EXPECT_EQ(y[5], 0);      // no dry path
    EXPECT_EQ(y[85], 1000);  // fixed delay of 80 samples
    // Counting the nonzero samples rules out further copies and an echo smeared over neighbouring
    // samples.
    int nonzero = 0;
    for (int16_t v : y) nonzero += v != 0;
    EXPECT_EQ(nonzero, 1);

    // Vibrato: wet only, the delay wanders around 80 samples within the depth (16 samples).
    auto v = MakeEcho(10.0f, 1.0f, 0.0f, 0.0f, 2.0f, 5.0f, 2);
    auto tone = vyx::testing::Tone(8000, 200, 1600, 8000);
    std::vector<int16_t> st(3200), out(3200);
    for (int i = 0; i < 1600; ++i) st[2 * i] = st[2 * i + 1] = tone[i];
    for (int k = 0; k < 10; ++k) VYX_EchoRun_API(v.get(), st.data() + 320 * k, 320, out.data() + 320 * k);
    // The shortest delay is 80 - 16 = 64 samples, so nothing can sound earlier.
    for (int t = 0; t < 64; ++t) ASSERT_EQ(out[2 * t], 0) << t;
    // Equal inputs must stay equal, which requires both channels to follow the same modulation.
    for (int i = 0; i < 1600; ++i) ASSERT_EQ(out[2 * i], out[2 * i + 1]);
    std::vector<int16_t> left(1600);
    for (int i = 0; i < 1600; ++i) left[i] = out[2 * i];
    // Sample 200 lies beyond the longest delay of 96. A sine of amplitude 8000 has an RMS of about
    // 5657, so 4000 leaves room for some loss.
    EXPECT_GT(vyx::testing::Rms(std::vector<int16_t>(left.begin() + 200, left.end())), 4000.0);
}

}  // namespace
