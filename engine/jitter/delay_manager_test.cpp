#include "engine/jitter/delay_manager.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

using ZoftJBM::BufferLevelFilter;
using ZoftJBM::DelayManager;
using ZoftJBM::DelayPeakDetector;

uint32_t g_now = 100000;
uint32_t FakeTick() {
    return g_now;
}

DelayManager MakeManager() {
    // As the playout creates it: 200 packets, 160-sample packets and frames, 1024 Q8 least/maximum.
    return DelayManager(200, 160, 160, 0, 1024, 1024, FakeTick);
}

// The 32-bit decay against the 64-bit product it replaces: every bin at the ends of the int32
// range, around multiples of 2^15 and at random, for forget factors across the Q15 range.
TEST(DelayManagerTest, HistogramDecayMatchesTheWideProduct) {
    std::vector<int32_t> bins = {0,          1,           -1,          32767,      32768,      32769,
                                 -32767,     -32768,      -32769,      65535,      1 << 30,    (1 << 30) + 32767,
                                 INT32_MAX,  INT32_MAX - 32767,        INT32_MIN,  INT32_MIN + 1,
                                 INT32_MIN + 32768,       -(1 << 30) - 1};
    uint32_t r = 12345;
    for (int i = 0; i < 300; ++i) {
        r = r * 1664525u + 1013904223u;
        bins.push_back(static_cast<int32_t>(r));
    }
    for (const int forget : {0, 1, 2, 16384, 32418, 32747, 32748, 32767, 32768}) {
        std::vector<int32_t> got = bins;
        int64_t wantSum = 0;
        for (const int32_t b : bins) wantSum += static_cast<int32_t>((static_cast<int64_t>(b) * forget) >> 15);
        ASSERT_EQ(ZoftJBM::DecayHistogram(got.data(), static_cast<int>(got.size()), forget), wantSum) << forget;
        for (size_t i = 0; i < bins.size(); ++i)
            ASSERT_EQ(got[i], static_cast<int32_t>((static_cast<int64_t>(bins[i]) * forget) >> 15))
                << "bin " << bins[i] << " forget " << forget;
    }
}

TEST(DelayManagerTest, ResetHistogramGivesBaseTargetFour) {
    DelayManager manager = MakeManager();
    manager.CalculateTargetLevel(0);
    EXPECT_EQ(manager.base_target_level(), 4);
    EXPECT_EQ(manager.TargetLevel(), 4 << 8);
    EXPECT_EQ(manager.GetPacketAudioLength(), 160);
    EXPECT_EQ(manager.GetAudioFrameLength(), 160);
    int64_t sum = 0;
    for (int32_t bin : manager.iat_vector()) sum += bin;
    EXPECT_NEAR(static_cast<double>(sum), 1073741824.0, 1 << 20);
}

TEST(DelayManagerTest, TargetStaysWithinOneAndOneHundredFiftyFrames) {
    DelayManager manager = MakeManager();
    manager.SetMaximumDelay(0);
    // Steady packets: the target settles low but never below one frame.
    uint16_t seq = 0;
    uint32_t ts = 0;
    for (int i = 0; i < 400; ++i) {
        manager.UpdateCounters(160);
        ASSERT_EQ(manager.Update(seq++, ts += 160, 8000), 0);
        EXPECT_GE(manager.TargetLevel(), 256);
        EXPECT_LE(manager.TargetLevel(), 38400);
    }
    EXPECT_LT(manager.base_target_level(), 4);  // below the start value once packets are steady
    // Huge arrival gaps and a huge minimum delay: capped at 150 frames.
    manager.SetMinimumDelay(1000000);
    for (int i = 0; i < 50; ++i) {
        manager.UpdateCounters(160 * 200);
        manager.Update(seq++, ts += 160, 8000);
        EXPECT_LE(manager.TargetLevel(), 38400);
        EXPECT_GE(manager.TargetLevel(), 256);
    }
    EXPECT_EQ(manager.Update(seq, ts, 0), -1);
}

TEST(DelayManagerTest, DelayLimits) {
    DelayManager manager = MakeManager();
    EXPECT_TRUE(manager.SetMinimumDelay(800));
    EXPECT_EQ(manager.minimum_delay(), 800);
    EXPECT_FALSE(manager.SetMaximumDelay(400));  // below the minimum
    EXPECT_TRUE(manager.SetMinimumDelay(0));
    EXPECT_FALSE(manager.SetMaximumDelay(100));  // below the packet length
    EXPECT_TRUE(manager.SetMaximumDelay(1600));
    EXPECT_TRUE(manager.SetMinimumDelay(2000));  // above the maximum: the maximum is taken
    EXPECT_EQ(manager.minimum_delay(), 1600);
    EXPECT_TRUE(manager.SetMaximumDelay(0));
    EXPECT_EQ(manager.maximum_delay(), 0);
    EXPECT_TRUE(manager.SetMinimumDelay(160 * 200));  // above 3/4 of the list with no maximum: none
    EXPECT_EQ(manager.minimum_delay(), 0);
    EXPECT_EQ(manager.SetPacketAudioLength(0), -1);
    EXPECT_EQ(manager.SetAudioFrameLength(-1), -1);
    int lower = 0, higher = 0;
    manager.BufferLimits(&lower, &higher);
    EXPECT_EQ(lower, 768);
    EXPECT_EQ(higher, 768 + 256);
}

TEST(DelayPeakDetectorTest, HoldTimesAndSlowDecay) {
    EXPECT_EQ(DelayPeakDetector::PowPeakTime(100, 1), 400);
    EXPECT_EQ(DelayPeakDetector::PowPeakTime(100, 2), 800);
    EXPECT_EQ(DelayPeakDetector::PowPeakTime(100, 3), 1600);
    EXPECT_EQ(DelayPeakDetector::PowPeakTime(400, 4), 10000);

    DelayPeakDetector detector(FakeTick);
    detector.SetPacketAudioLength(20);  // threshold 3 frames
    // First peak starts the period count, the next two are recorded and fill both decay records.
    EXPECT_FALSE(detector.Update(10, 2));
    detector.IncrementCounter(1000);
    EXPECT_FALSE(detector.Update(10, 2));
    detector.IncrementCounter(1000);
    EXPECT_TRUE(detector.Update(12, 2));
    EXPECT_EQ(detector.MaxPeakHeight(), 12);
    EXPECT_EQ(detector.MaxPeakPeriod(), 1000);
    EXPECT_EQ(detector.SlowlyDownCalculateLevel(), 12 << 8);
    // 240 ms held 960 ms, then falls by 60 ms per hold; below 120 ms it is cleared.
    g_now += 961;
    EXPECT_EQ(detector.SlowlyDownCalculateLevel(),
              9 << 8);  // 200 -> 140 ms (held 800), 240 -> 180 ms (held 960)
    EXPECT_EQ(detector.slow_decay(0).level_ms, 140);
    EXPECT_EQ(detector.slow_decay(1).level_ms, 180);
    EXPECT_EQ(detector.slow_decay(1).steps, 2);
    for (int i = 0; i < 12; ++i) {
        g_now += 10001;
        detector.SlowlyDownCalculateLevel();
    }
    EXPECT_EQ(detector.SlowlyDownCalculateLevel(), 0);
    // Peaks more than 10 s apart reset the detector.
    detector.IncrementCounter(10001);
    detector.Update(20, 2);
    EXPECT_EQ(detector.MaxPeakHeight(), -1);
}

// Peaks on every packet for longer than the detector keeps: the newest ones stay, oldest first, and
// peaks older than twice their height in time leave.
TEST(DelayPeakDetectorTest, KeepsTheNewestPeaksWhenFullAndForgetsOldOnes) {
    DelayPeakDetector detector(FakeTick);
    detector.SetPacketAudioLength(20);
    const int total = static_cast<int>(DelayPeakDetector::kMaxPeaks) + 40;
    detector.Update(200, 2);  // starts the period count
    for (int i = 1; i <= total; ++i) {
        detector.IncrementCounter(20);
        g_now += 1;  // 200-frame peaks live 8 s: none expires here
        detector.Update(200 + i % 7, 2);
    }
    auto peaks = detector.peaks();
    ASSERT_EQ(peaks.size(), DelayPeakDetector::kMaxPeaks);
    EXPECT_EQ(peaks.back().height, 200 + total % 7);
    EXPECT_EQ(peaks.front().height, 200 + (total - static_cast<int>(DelayPeakDetector::kMaxPeaks) + 1) % 7);
    for (size_t i = 1; i < peaks.size(); ++i) EXPECT_LT(peaks[i - 1].time, peaks[i].time);
    EXPECT_TRUE(detector.peak_found());
    // 8.5 s on, a small peak arrives: every earlier one has outlived its 8 s.
    g_now += 8500;
    detector.IncrementCounter(20);
    detector.Update(10, 2);
    peaks = detector.peaks();
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_EQ(peaks[0].height, 10);
    EXPECT_EQ(detector.MaxPeakHeight(), 10);
}

TEST(BufferLevelFilterTest, SmoothsAndTakesOffStretchedAudio) {
    BufferLevelFilter filter;
    filter.SetTargetBufferLevel(1);
    filter.Update(4, 0, 160);
    EXPECT_EQ(filter.filtered_current_level(), (256 - 236) * 4);
    filter.Init(1024);
    filter.SetTargetBufferLevel(8);
    filter.Update(4, 80, 160);  // half a packet removed by shortening
    EXPECT_EQ(filter.filtered_current_level(), (251 * 1024 >> 8) + 5 * 4 - 128);
    filter.Update(0, 100000, 160);
    EXPECT_EQ(filter.filtered_current_level(), 0);
}

}  // namespace
