#include "engine/dsp/plc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "testing/signals.h"

namespace {

std::unique_ptr<PlcState> MakePlc(int kind, int rate, int frame, int channels = 1) {
    auto plc = std::make_unique<PlcState>();
    plc->channels = channels;
    plc->rate = rate;
    plc->frame = frame;
    plc->kind = kind;
    plc->state = -1;
    VYX_PLCCalcu_API(plc.get());
    return plc;
}

// A periodic voiced-like signal with period 57 samples.
std::vector<int16_t> Voiced(size_t n) {
    std::vector<int16_t> x(n);
    for (size_t i = 0; i < n; ++i) {
        double ph = 2 * 3.14159265358979 * (i % 57) / 57.0;
        x[i] = static_cast<int16_t>(6000 * std::sin(ph) + 2500 * std::sin(2 * ph + 0.5) +
                                    1000 * std::sin(3 * ph));
    }
    return x;
}

TEST(PitchPlc, GoodFramesAreDelayedBy30Samples) {
    auto plc = MakePlc(0, 8000, 160);
    EXPECT_EQ(plc->pitch[0].poverlapMax, 30);
    EXPECT_EQ(plc->pitch[0].historyLen, 390);
    auto x = vyx::testing::SpeechLike(8000, 1600);
    std::vector<int16_t> y(1600);
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(VYX_PLCRun_API(plc.get(), x.data() + 160 * k, 160, y.data() + 160 * k, 1), 1);
    for (int t = 30; t < 1600; ++t) ASSERT_EQ(y[t], x[t - 30]) << t;
}

TEST(PitchPlc, OneLostFrameIsReplicatedFromTheLastPeriodThenCrossFaded) {
    auto plc = MakePlc(0, 8000, 160);
    auto x = Voiced(160 * 12);
    std::vector<int16_t> y(x.size());
    for (int k = 0; k < 12; ++k) {
        const int good = k == 8 ? 0 : 1;
        VYX_PLCRun_API(plc.get(), x.data() + 160 * k, 160, y.data() + 160 * k, good);
    }
    EXPECT_EQ(plc->pitch[0].pitch % 57, 0);  // a whole number of periods
    EXPECT_EQ(plc->pitch[0].erasecnt, 0);
    // Output is delayed by 30: frame 8 (lost) covers output 1310 .. 1469. A periodic signal is
    // continued closely by replication, first half at full gain, second attenuated.
    double err = 0, ref = 0;
    for (int t = 1280 + 30; t < 1280 + 30 + 80; ++t) {
        err += std::pow(y[t] - x[t - 30], 2.0);
        ref += std::pow(x[t - 30], 2.0);
    }
    EXPECT_LT(err / ref, 0.05);
    // Second lost half frame is attenuated toward its end.
    double second = 0;
    for (int t = 1280 + 30 + 80; t < 1280 + 30 + 160; ++t) second += std::abs(y[t]);
    double secondRef = 0;
    for (int t = 1280 + 80; t < 1280 + 160; ++t) secondRef += std::abs(x[t]);
    EXPECT_LT(second, secondRef);
    EXPECT_GT(second, 0.5 * secondRef);
    // After the cross-fade (poverlap + 32 samples for two lost halves) the output is the delayed
    // input again, and inside it the output differs from the input.
    const int olen = plc->pitch[0].poverlap + 32;
    for (int t = 1440 + 30 + olen; t < 1920; ++t) ASSERT_EQ(y[t], x[t - 30]) << t;
    int differing = 0;
    for (int t = 1440 + 30; t < 1440 + 30 + olen; ++t) differing += y[t] != x[t - 30];
    EXPECT_GT(differing, olen / 2);
}

TEST(PitchPlc, LongLossFadesOutAndTheSecondStageTakesOver) {
    auto plc = MakePlc(0, 8000, 160);
    auto x = Voiced(160 * 20);
    std::vector<int16_t> y(x.size());
    for (int k = 0; k < 20; ++k) {
        const int good = (k >= 8 && k < 16) ? 0 : 1;
        VYX_PLCRun_API(plc.get(), x.data() + 160 * k, 160, y.data() + 160 * k, good);
    }
    // Stage 1 alone would be silent from the 7th lost half frame; stage 2 keeps sound going a
    // while longer, and everything is silent well before the loss ends.
    auto energy = [&](int from, int to) {
        double e = 0;
        for (int t = from; t < to; ++t) e += std::abs(y[t]);
        return e;
    };
    const int lossStart = 1280 + 30;
    // Stage 1's own output is silent from 30 samples into the 7th lost half frame on.
    EXPECT_GT(energy(lossStart + 6 * 80 + 30, lossStart + 7 * 80), 0.0);
    EXPECT_EQ(plc->longLossCount, 0);
    EXPECT_EQ(energy(lossStart + 14 * 80, lossStart + 16 * 80), 0.0);
    // Recovery.
    for (int t = 2560 + 30 + 80 + 80; t < 3200; ++t) ASSERT_EQ(y[t], x[t - 30]) << t;
}

TEST(PitchPlc, OddFramesKeepBothHalvesAndStereoChannelsApart) {
    // 10 ms at 44100 Hz is 441 samples per channel: halves of 220 and 221.
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        auto plc = MakePlc(0, 44100, 441, channels);
        const int delay = plc->pitch[0].poverlapMax;
        EXPECT_EQ(delay, 165);
        const int frames = 20;
        auto voiced = Voiced(441 * frames);
        std::vector<int16_t> x(441 * frames * channels), y(x.size(), 0);
        for (size_t i = 0; i < voiced.size(); ++i) x[i * channels] = voiced[i];  // right stays silent
        const int n = 441 * channels;
        for (int k = 0; k < frames; ++k) {
            const int good = k == 15 ? 0 : 1;
            VYX_PLCRun_API(plc.get(), x.data() + n * k, n, y.data() + n * k, good);
        }
        // Good frames before the loss: every sample is the input delayed.
        for (int t = delay; t < 441 * 15; ++t) ASSERT_EQ(y[t * channels], voiced[t - delay]) << t;
        if (channels == 2) {
            for (size_t t = 0; t < voiced.size(); ++t) ASSERT_EQ(y[2 * t + 1], 0) << t;
        }
        // The lost frame is concealed by replication, not left silent.
        double lost = 0;
        for (int t = 441 * 15 + delay; t < 441 * 16 + delay; ++t) lost += std::abs(y[t * channels]);
        EXPECT_GT(lost / 441, 1000.0);
    }
}

TEST(PitchPlc, RateChangeDuringALossStaysInsideTheHistory) {
    auto plc = MakePlc(0, 48000, 960);
    auto x = Voiced(960 * 6);
    std::vector<int16_t> y(960);
    for (int k = 0; k < 5; ++k) VYX_PLCRun_API(plc.get(), x.data() + 960 * k, 960, y.data(), 1);
    VYX_PLCRun_API(plc.get(), x.data() + 960 * 5, 960, y.data(), 0);
    ASSERT_EQ(plc->pitch[0].erasecnt, 2);
    plc->rate = 8000;
    plc->frame = 160;
    VYX_PLCCalcu_API(plc.get());
    VYX_PLCRun_API(plc.get(), x.data(), 160, y.data(), 0);
    for (int s : {0, 1}) {
        const PitchPlcState& p = plc->pitch[s];
        EXPECT_LE(p.pitchblen + p.poverlap, p.historyLen) << s;
        EXPECT_LE(p.pitch, p.pitchMax) << s;
    }
}

TEST(ReverbPlc, HistoryStartsLostSoTheFirstFramesUseTheStartUpSet) {
    auto plc = MakePlc(1, 16000, 320);
    auto x = vyx::testing::SpeechLike(16000, 320 * 4, 5);
    std::vector<int16_t> y(x.size());
    // Events 7 and 8 (start-up curves), then 0 (normal), which switches to the main set.
    VYX_PLCRun_API(plc.get(), x.data(), 320, y.data(), 1);
    EXPECT_EQ(plc->reverb.mainSetActive, 0);
    VYX_PLCRun_API(plc.get(), x.data() + 320, 320, y.data() + 320, 1);
    EXPECT_EQ(plc->reverb.mainSetActive, 0);
    VYX_PLCRun_API(plc.get(), x.data() + 640, 320, y.data() + 640, 1);
    EXPECT_EQ(plc->reverb.mainSetActive, 1);
    // Event 7 fades the input in from its dry floor; event 0 passes it delayed by 5 ms.
    EXPECT_NE(std::vector<int16_t>(y.begin() + 80, y.begin() + 320),
              std::vector<int16_t>(x.begin(), x.begin() + 240));
    for (int t = 640; t < 960; ++t) ASSERT_EQ(y[t], x[t - 80]) << t;
}

TEST(ReverbPlc, SettingsFollowTheLossRateWithHysteresis) {
    auto plc = MakePlc(1, 16000, 320);
    auto x = vyx::testing::SpeechLike(16000, 320);
    std::vector<int16_t> y(320);
    auto run = [&](int frames, int lossEvery) {
        for (int i = 0; i < frames; ++i) {
            const int good = (lossEvery > 0 && i % lossEvery == 0) ? 0 : 1;
            EXPECT_EQ(VYX_PLCRun_API(plc.get(), x.data(), 320, y.data(), good), good);
        }
    };
    run(50, 0);
    EXPECT_EQ(plc->reverb.settingsLevel, kVyxPlcLowLoss);
    run(400, 10);  // 10 %
    EXPECT_EQ(plc->reverb.settingsLevel, kVyxPlcMediumLoss);
    EXPECT_EQ(plc->reverb.mainSet.triples[0][0], 470.0f);
    run(400, 4);  // 25 %
    EXPECT_EQ(plc->reverb.settingsLevel, kVyxPlcHighLoss);
    EXPECT_EQ(plc->reverb.mainSet.triples[0][0], 530.0f);
    EXPECT_FLOAT_EQ(plc->reverb.reverb.combGain[0], static_cast<float>(std::pow(10.0, -90.0 / 530)));
    run(400, 20);  // 5 %: from high it stays above low
    EXPECT_EQ(plc->reverb.settingsLevel, kVyxPlcMediumLoss);
    run(400, 0);
    EXPECT_EQ(plc->reverb.settingsLevel, kVyxPlcLowLoss);
    run(400, 20);  // 5 % from low stays low
    EXPECT_EQ(plc->reverb.settingsLevel, kVyxPlcLowLoss);
}

TEST(ReverbPlc, NormalFramesPassDelayedAndLossesRingOut) {
    auto plc = MakePlc(1, 16000, 320);
    auto x = vyx::testing::SpeechLike(16000, 320 * 12, 3);
    std::vector<int16_t> y(x.size());
    for (int k = 0; k < 12; ++k) {
        const int good = k == 9 ? 0 : 1;
        VYX_PLCRun_API(plc.get(), x.data() + 320 * k, 320, y.data() + 320 * k, good);
    }
    // Frames 3..8 are normal (event 0): the input delayed by 5 ms (80 samples).
    for (int t = 960 + 80; t < 2880; ++t) ASSERT_EQ(y[t], x[t - 80]) << t;
    // The lost frame still sounds: the tail of the last good audio rings on.
    std::vector<int16_t> lost(y.begin() + 2880 + 80, y.begin() + 3200);
    EXPECT_GT(vyx::testing::Rms(lost), 10.0);
}

TEST(HybridPlc, BackgroundLevelChoosesTheMethod) {
    struct Case {
        double amplitude;
        bool reverb;
    };
    for (const Case& c : {Case{3000.0, true}, Case{150.0, false}}) {
        auto plc = MakePlc(2, 8000, 160);
        auto x = vyx::testing::Tone(8000, 140, 160 * 80, c.amplitude);
        std::vector<int16_t> y(160);
        int returned = 1;
        for (int k = 0; k < 80; ++k) {
            const int good = (k % 10 == 9) ? 0 : 1;
            returned = VYX_PLCRun_API(plc.get(), x.data() + 160 * k, 160, y.data(), good);
        }
        SCOPED_TRACE(c.amplitude);
        if (c.reverb) {
            EXPECT_GT(plc->reverb.levelFloor, -27.0f);
            EXPECT_EQ(plc->state == 1 || plc->state == -2, true);
            EXPECT_EQ(returned, 0);  // a lost frame in a reverberant state answers good
        } else {
            EXPECT_LT(plc->reverb.levelFloor, -27.0f);
            EXPECT_EQ(plc->state == 0 || plc->state == -1, true);
            EXPECT_EQ(returned, 1);
        }
    }
    auto odd = MakePlc(2, 8000, 160);
    odd->state = 5;
    std::vector<int16_t> in(160, 1), out(160, 9);
    EXPECT_EQ(VYX_PLCRun_API(odd.get(), in.data(), 160, out.data(), 1), 0);
    EXPECT_EQ(out, std::vector<int16_t>(160, 9));
}

}  // namespace
