/*
 * Exercises the noise floor, the speech decision, the whole detector and the level scoring, from
 * single calls up to runs over many frames. Direct calls use chosen dB levels so that one rule at
 * a time decides the result. The detector and scoring tests generate samples and carry one state
 * through the frames, so the expected values depend on the calls before them.
 */
#include "engine/dsp/vad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/dsp/pesv.h"
#include "testing/signals.h"

namespace {

TEST(NoiseFloor, FallsAtOnceRisesSlowlyAndIgnoresDropOutsAndSpeech) {
    // The window may stay uninitialised: it is read only after 100 levels have been stored.
    float floor = -60.0f, window[100];
    int index = 0;
    VYX_noise_db3(&floor, &index, window, 100, -75.0f);  // more than 10 dB below a floor under -40
    EXPECT_EQ(floor, -60.0f);
    VYX_noise_db3(&floor, &index, window, 100, -65.0f);
    EXPECT_EQ(floor, -65.0f);
    floor = -60.0f;
    // -50 is above the floor but is not taken for speech, because that rule needs a floor above
    // -56. The 99 calls only fill the window.
    for (int i = 0; i < 99; ++i) VYX_noise_db3(&floor, &index, window, 100, -50.0f);
    EXPECT_EQ(floor, -60.0f);
    // The 100th level closes the window. Its minimum is -50, and the cap is -60 + 7 = -53.
    VYX_noise_db3(&floor, &index, window, 100, -50.0f);
    EXPECT_FLOAT_EQ(floor, -53.0f);  // 10 dB above, but at most 7 dB per window
    float high = -50.0f;
    index = 0;
    VYX_noise_db3(&high, &index, window, 100, -20.0f);  // speech: ignored
    EXPECT_EQ(index, 0);
}

TEST(AgcVad, LoudFramesAreSpeechAndSilenceHangsOver) {
    int state = 0, hang = 0;
    // The threshold is clamped to -15 here, so -20 passes only through the separate rule for means
    // of at least -22.
    EXPECT_EQ(VYX_AGCVAD(&state, &hang, -10.0f, -20.0f, -20.0f, -20.0f), 1);  // -20 dB always counts
    EXPECT_EQ(hang, 11);
    int ones = 0;
    int frames = 0;
    // The threshold clamps to -50, so -52 lives on hang-over alone. The limits run -53.27, -52.91,
    // -52.55, -52.18, then -51.82, which ends the loop after four ones.
    while (frames < 30 && VYX_AGCVAD(&state, &hang, -70.0f, -52.0f, -52.0f, -52.0f) == 1) {
        ++ones;
        ++frames;
    }
    EXPECT_GT(ones, 0);
    EXPECT_LT(ones, 11);
    EXPECT_EQ(VYX_AGCVAD(&state, &hang, -70.0f, -52.0f, -52.0f, -52.0f), 0);
    EXPECT_EQ(state, 0);
}

TEST(VadDetector, TracksSpeechOverNoise) {
    auto vad = std::make_unique<VYX_VAD_memory>();
    vad->channels = 1;
    vad->meter.channels = 1;
    vad->meter.rate = 16000;
    vad->meter.fallTime = 300.0f;
    VYX_VADReset_API(vad.get());
    std::vector<int16_t> quiet(320);
    // Repeatable pseudo-noise between -30 and 30.
    for (size_t i = 0; i < quiet.size(); ++i) quiet[i] = static_cast<int16_t>((i * 7919) % 61) - 30;
    // 200 frames of 20 ms let the starting hang-over of 11 run out and the floor drop from its
    // reset value of 0.
    for (int i = 0; i < 200; ++i) VYX_VADRun_API(vad.get(), quiet.data(), 320);
    EXPECT_EQ(vad->decision, 0);
    EXPECT_LT(vad->floor, -50.0f);
    auto tone = vyx::testing::Tone(16000, 300, 320, 8000);
    VYX_VADRun_API(vad.get(), tone.data(), 320);
    EXPECT_EQ(vad->decision, 1);
    // An unsupported channel count must return before the decision is touched.
    vad->channels = 3;
    int decision = vad->decision;
    VYX_VADRun_API(vad.get(), quiet.data(), 320);
    EXPECT_EQ(vad->decision, decision);
}

TEST(Pesv, ScoresLevelsAndCollectsSpeechFrames) {
    EXPECT_NEAR(VYX_PESVScore(-2.5f), 4.4f, 1e-5);
    EXPECT_NEAR(VYX_PESVScore(-38.0f), 0.5f, 1e-5);
    EXPECT_NEAR(VYX_PESVScore(0.0f), 4.75f, 1e-5);
    EXPECT_NEAR(VYX_PESVScore(-150.0f), 0.0f, 1e-5);
    // Scores just below and exactly at these levels must agree, so the curve has no jump there.
    for (float l : {-38.0f, -23.5f, -13.5f, -6.8f, -2.5f}) {
        EXPECT_NEAR(VYX_PESVScore(l - 1e-3f), VYX_PESVScore(l), 1e-3) << l;
    }

    auto p = std::make_unique<VYX_PESV_memory>();
    p->channels = 1;
    p->rate = 16000;
    VYX_PESVResetCalcu_API(p.get());
    float level, score, out2, out3;
    VYX_PESV_API(p.get(), &level, &score, &out2, &out3);
    // Values reported before a frame has been run.
    EXPECT_EQ(level, 1234.0f);
    EXPECT_EQ(out2, -150.0f);
    EXPECT_EQ(out3, 0.0f);

    // 23000 / 32768 is 0.702, or -3.07 dB.
    auto tone = vyx::testing::Tone(16000, 440, 320, 23000);  // about -3 dB peak
    float last = 0;
    for (int i = 0; i < 50; ++i) last = VYX_PESVRun_API(p.get(), tone.data(), 320);
    EXPECT_NEAR(last, -3.0f, 1.0f);
    EXPECT_EQ(p->hist.total, 50u);
    VYX_PESV_API(p.get(), &level, &score, &out2, &out3);
    EXPECT_NEAR(level, -3.0f, 1.5f);
    EXPECT_NEAR(score, VYX_PESVScore(level), 1e-5);

    // A histogram whose representative level is -2.5 dB scores 4.4.
    VYX_PESV_memory fixed{};
    // Filling a single bin by hand fixes the level and so tests the scoring apart from the
    // metering.
    fixed.hist.total = 100;
    fixed.hist.counts[2] = 100;
    fixed.hist.values[2] = -2.5f;
    VYX_PESV_API(&fixed, &level, &score, &out2, &out3);
    EXPECT_FLOAT_EQ(level, -2.5f);
    EXPECT_NEAR(score, 4.4f, 1e-5);
}

}  // namespace
