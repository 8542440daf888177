/*
 * Feeds made-up lag sequences to the pitch tracker and steps the melody and burst counters,
 * comparing answers with hand-computed values. Tracker tests get a configured and reset record
 * from Tracker; since each lag is judged one call late, their expectations on the accepted history
 * trail the input by one block.
 */
#include "engine/dsp/voice_pitch_target.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

std::unique_ptr<VYX_AutoPitchDelta_channel_memory> Tracker(int kind) {
    auto m = std::make_unique<VYX_AutoPitchDelta_channel_memory>();
    // The kind must be in place first, because the constants are chosen by it.
    m->kind = kind;
    PitchDeltaCalcu_API(m.get());
    VYX_AutoPitchDeltaReset(m.get());
    return m;
}

TEST(AutoPitchTarget, SteadyLagConvergesToTheKindsTarget) {
    auto m = Tracker(4);
    float shift = 0;
    for (int i = 0; i < 300; ++i) shift = VYX_AutoPitchDeltaRun(m.get(), 40);
    // (40 + 25) / 8 = 8.125; over 300 blocks the start value fades by 0.9 per block to nothing
    // measurable.
    EXPECT_NEAR(shift, 8.125f, 1e-3f);
    EXPECT_FLOAT_EQ(m->mean, 40.0f);
    EXPECT_NEAR(m->longMean, 40.0f, 1e-3f);
    // Kind 9 on the same voice is 1.5 semitones lower; kind 13 maps it below zero.
    auto k9 = Tracker(9);
    auto k13 = Tracker(13);
    for (int i = 0; i < 300; ++i) shift = VYX_AutoPitchDeltaRun(k9.get(), 40);
    EXPECT_NEAR(shift, 8.125f - 1.5f, 1e-3f);
    for (int i = 0; i < 300; ++i) shift = VYX_AutoPitchDeltaRun(k13.get(), 40);
    EXPECT_NEAR(shift, 8.125f - 15.0f, 1e-3f);
}

TEST(AutoPitchTarget, ShiftsStayInTheirRangesWhateverTheVoice) {
    struct Case {
        int kind;
        float lo, hi;
    };
    for (Case c :
         {Case{5, -6.0f, -1.2f}, Case{6, 1.8f, 6.5f}, Case{4, 7.2f, 10.9f}, Case{1111, 7.2f, 10.9f}}) {
        auto m = Tracker(c.kind);
        // Low, high and wandering voices, with breaks.
        for (int lag : {20, 147, 60}) {
            for (int i = 0; i < 200; ++i) {
                // Each 37th block is unvoiced, which breaks the run; the wobble of 0 to 4 samples
                // stays inside the jump limits.
                const int l = i % 37 == 36 ? 0 : lag + (i % 5);
                const float s = VYX_AutoPitchDeltaRun(m.get(), l);
                ASSERT_GE(s, c.lo) << "kind " << c.kind << " lag " << lag;
                ASSERT_LE(s, c.hi) << "kind " << c.kind << " lag " << lag;
            }
        }
    }
}

TEST(AutoPitchTarget, SilenceKeepsTheShiftAndAOneBlockGapBlocksItsNeighbour) {
    for (int kind : {1, 2, 3, 4, 5, 6, 10, 14, 15}) {
        auto m = Tracker(kind);
        float shift = 0;
        for (int i = 0; i < 100; ++i) shift = VYX_AutoPitchDeltaRun(m.get(), 90);
        // Exact equality holds from the first zero on: it ends the run at once, so the target is
        // no longer touched.
        for (int i = 0; i < 50; ++i) EXPECT_EQ(VYX_AutoPitchDeltaRun(m.get(), 0), shift) << "kind " << kind;
    }
    auto m = Tracker(4);
    for (int lag : {40, 40, 40}) VYX_AutoPitchDeltaRun(m.get(), lag);
    VYX_AutoPitchDeltaRun(m.get(), 0);  // judges the previous block: its next neighbour is unvoiced
    EXPECT_EQ(m->accepted[49], 0);
    VYX_AutoPitchDeltaRun(m.get(), 40);
    EXPECT_EQ(m->accepted[49], 0);  // the unvoiced block itself
    VYX_AutoPitchDeltaRun(m.get(), 40);
    EXPECT_EQ(m->accepted[49], 0);  // its previous neighbour was unvoiced
    // Now the judged 40 has a voiced, equal lag on both sides.
    VYX_AutoPitchDeltaRun(m.get(), 40);
    EXPECT_EQ(m->accepted[49], 40);
}

TEST(AutoPitchTarget, JumpsBeyondTheLimitsAreRejected) {
    auto m = Tracker(4);  // jump limits 10/10/10/11
    for (int lag : {40, 40, 40, 60, 40, 40}) VYX_AutoPitchDeltaRun(m.get(), lag);
    // The 40 before the 60 jumps ahead by 20 and is rejected; the 60 jumps both ways. The 40 after
    // it jumps back by 20, which the set flag forgives, and agrees with its next neighbour.
    EXPECT_EQ(m->accepted[46], 40);
    EXPECT_EQ(m->accepted[47], 0);
    EXPECT_EQ(m->accepted[48], 0);
    EXPECT_EQ(m->accepted[49], 40);
    EXPECT_EQ(m->reject, 1);
}

TEST(Melody, PlaysTheEightNotesAndRepeatsEvery210Blocks) {
    VYX_Melody_memory m{};
    VYX_MelodyCalcu(&m);
    VYX_MelodyReset(&m);
    std::vector<float> shifts;
    for (int i = 0; i < 420; ++i) shifts.push_back(VYX_MelodyRun(&m));
    for (int i = 0; i < 30; ++i) EXPECT_NEAR(shifts[i], 2.0f, 1e-5f);
    for (int i = 30; i < 60; ++i) EXPECT_NEAR(shifts[i], 5.0f, 1e-5f);
    // Two notes of 30 blocks come before, so this is the first block of the third.
    EXPECT_NEAR(shifts[60], 7.0f, 1e-5f);
    EXPECT_NEAR(shifts[209], 6.0f, 1e-5f);
    for (int i = 0; i < 210; ++i) EXPECT_EQ(shifts[i], shifts[i + 210]);
}

TEST(Bursts, StartOnlyOnVoicedBlocksLastSevenAndComeAtMostEveryTwenty) {
    VYX_Burst_memory b{};
    VYX_BurstCalcu(&b, 16000);
    // Unvoiced blocks start nothing but let the counter run down to -12, so the next loop may
    // burst at once.
    for (int i = 0; i < 400; ++i) EXPECT_FLOAT_EQ(VYX_BurstRun(&b, 0), 0.2f);
    std::vector<int> starts;
    int length = 0;
    bool previous = false;
    for (int i = 0; i < 4000; ++i) {
        const bool burst = VYX_BurstRun(&b, 55) == -27.0f;
        if (burst && !previous) starts.push_back(i);
        if (burst) ++length;
        if (!burst && previous) {
            EXPECT_EQ(length, 7);
            length = 0;
        }
        previous = burst;
    }
    ASSERT_GT(starts.size(), 10u);
    // The counter needs 19 calls to go from 7 to -12, and the call after that is the first that
    // may start again.
    for (size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], 20);
}

}  // namespace
