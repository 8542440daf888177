/*
 * Checks the level meter, the histogram reading and the gain ramp against values worked out by
 * hand. Meter tests get their state from Meter, which fills in the settings before the derived
 * fall is calculated, then run samples through it and read the levels. State carries over between
 * calls, so the order of calls within a test matters. The histogram and ramp tests build their
 * structs directly, and the ramp is advanced one call at a time.
 */
#include "engine/dsp/level_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

VYX_Level_memory Meter(int rate, float fallMs, int channels) {
    VYX_Level_memory m{};
    m.rate = rate;
    m.fallTime = fallMs;
    m.channels = channels;
    // Starting at -100 dB keeps the fall from the initial level below the peaks the tests look
    // for.
    m.level = -100.0f;
    VYX_LevelCalcu_API(&m);
    return m;
}

TEST(LevelMeter, FallsLinearlyAfterAPeak) {
    VYX_Level_memory m = Meter(48000, 2250.0f, 1);
    EXPECT_NEAR(m.fall, 0.000741f, 1e-6);
    std::vector<int16_t> x(1001, 0);
    x[0] = -32768;
    std::vector<float> levels(1001);
    // The peak goes in alone so that the second call must continue from the stored level: 1000
    // samples at 0.000741 dB each give -0.741 dB.
    VYX_LevelRun_API(&m, x.data(), 1, levels.data());
    EXPECT_FLOAT_EQ(levels[0], 0.0f);
    VYX_LevelRun_API(&m, x.data() + 1, 1000, levels.data() + 1);
    EXPECT_NEAR(levels[1000], -0.741f, 0.001f);
    EXPECT_FLOAT_EQ(m.level, levels[1000]);
    EXPECT_TRUE(std::isinf(db_short[0]));
    EXPECT_FLOAT_EQ(db_short[32768], 0.0f);
}

TEST(LevelMeter, StereoGivesOneLevelPerFrameAndIntInputExceedsFullScale) {
    VYX_Level_memory st = Meter(48000, 300.0f, 2);
    std::vector<int16_t> x(960, 0);
    x[101] = 16384;  // right channel of frame 50
    // The 99 marks entries the meter must not write: 960 interleaved samples are 480 frames, so
    // levels[480] keeps it.
    std::vector<float> levels(960, 99.0f);
    VYX_LevelRun_API(&st, x.data(), 960, levels.data());
    EXPECT_NEAR(levels[50], -6.02f, 0.01f);
    EXPECT_EQ(levels[480], 99.0f);

    VYX_Level_memory wide = Meter(48000, 300.0f, 1);
    // Twice full scale: 20 log10(65536 / 32768) = 6.02 dB.
    int32_t big = 65536;
    float l = 0;
    VYX_LevelRun_API_intin(&wide, &big, 1, &l);
    EXPECT_NEAR(l, 6.02f, 0.01f);

    VYX_Level_memory avg = Meter(16000, 1000.0f, 1);
    std::vector<int16_t> loud(320, 32767);
    EXPECT_NEAR(VYX_LevelRun_API_avgxdb(&avg, loud.data(), 320), 0.0f, 0.001f);
    EXPECT_EQ(VYX_LevelRun_API_avgxdb(&avg, loud.data(), 0), 0.0f);
}

TEST(LevelStatistics, ReadsTheHistogram) {
    VYX_LevelHistogram h{};
    EXPECT_EQ(VYX_Statistics_API(&h), 1234.0f);
    for (int i = 0; i < 40; ++i) h.values[i] = -static_cast<float>(i) - 0.5f;
    // Bin 0 holds 2 % of the counts: its value answers.
    h.total = 100;
    h.counts[0] = 2;
    h.counts[20] = 98;
    EXPECT_FLOAT_EQ(VYX_Statistics_API(&h), -0.5f);
    // Nothing qualifies before bin 20, which holds 98 %: the weighted mean of bins 0..20 answers.
    h.counts[0] = 1;
    // One count in 100 is too small a share for bin 0 to answer, where two were enough.
    h.counts[20] = 99;
    EXPECT_NEAR(VYX_Statistics_API(&h), (1 * -0.5f + 99 * -20.5f) / 100.0f, 1e-4);
    // Nothing qualifies at all: bin 39 answers when it has counts, else 12345.
    VYX_LevelHistogram sparse{};
    sparse.total = 1000;
    sparse.counts[39] = 1;
    sparse.values[39] = -39.5f;
    EXPECT_FLOAT_EQ(VYX_Statistics_API(&sparse), -39.5f);
    sparse.counts[39] = 0;
    EXPECT_FLOAT_EQ(VYX_Statistics_API(&sparse), 12345.0f);
}

TEST(FadeRamp, LinearFadeOutReachesTheFloorAfterItsFramesAndStays) {
    VYX_Ducker_memory d{};
    VYX_DuckerFadeSetup(&d, 100, false);  // 5 frames of 20 ms
    float g = 1.0f;
    for (int call = 1; call <= 5; ++call) {
        float next = VYX_DuckerProcess(&d, 0);
        EXPECT_LT(next, g);
        g = next;
    }
    EXPECT_NEAR(g, 0.0316f, 0.0001f);
    // The sixth step would pass the floor, so the tighter tolerance checks the clamp and not the
    // summed steps.
    EXPECT_NEAR(VYX_DuckerProcess(&d, 0), 0.03162277f, 1e-7);

    VYX_Ducker_memory in{};
    VYX_DuckerFadeSetup(&in, 100, true);
    for (int call = 0; call < 5; ++call) g = VYX_DuckerProcess(&in, 1);
    EXPECT_NEAR(g, 1.0f, 1e-5);

    VYX_Ducker_memory db{};
    db.mode = 0;
    // From 0 dB the calls reach -10, -20 and again -20 dB, as linear gains 0.316, 0.1 and 0.1.
    db.downStepDb = -10.0f;
    db.minDb = -20.0f;
    EXPECT_NEAR(VYX_DuckerProcess(&db, 0), std::pow(10.0f, -0.5f), 1e-5);
    EXPECT_NEAR(VYX_DuckerProcess(&db, 0), 0.1f, 1e-6);
    EXPECT_NEAR(VYX_DuckerProcess(&db, 0), 0.1f, 1e-6);
    db.mode = 7;
    EXPECT_EQ(VYX_DuckerProcess(&db, 1), 0.0f);
}

}  // namespace
