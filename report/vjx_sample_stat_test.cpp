/*
 * Checks the accumulator in two ways: on the real clock, where intervals are closed by ResetEx,
 * and on a settable clock, where the 1000 ms and 2000 ms limits can be hit exactly. The fixture
 * tests move time by writing g_now, which the accumulator reads through TestClock at construction
 * and at later checks, so g_now has to be set before an instance is built.
 */
#include "report/vjx_sample_stat.h"

#include <gtest/gtest.h>

namespace korvane::av {
namespace {

// The automatic roll-over needs 2000 ms of real time, which a test does not wait for: these cases
// close intervals with ResetEx, which rolls over whatever the mode.
TEST(VjxSampleStatTest, ClosedIntervalGivesCountSumAverageAndTotals) {
    CVjxSampleStat stat(1);
    stat.AddSample(1);
    stat.AddSample(2);
    // Sum 3 over 2 samples: (3 + 1) / 2 = 2, while the closed average below gives 3 / 2 = 1.
    EXPECT_EQ(stat.GetValueAvgEx(1), 2u) << "open interval, rounded";
    EXPECT_EQ(stat.GetSampleCount(), 0u) << "nothing closed yet";
    stat.ResetEx();
    EXPECT_EQ(stat.GetSampleCount(), 2u);
    EXPECT_EQ(stat.GetSampleValue(), 3u);
    EXPECT_EQ(stat.GetValueAvg(1), 1u) << "closed interval, truncated";
    // Scaling comes before the division, so the half survives: 10 * 3 / 2 = 15.
    EXPECT_EQ(stat.GetValueAvg(10), 15u);
    EXPECT_EQ(stat.GetValueAvgEx(1), 0u) << "the new interval is empty";

    stat.AddSample(4);
    stat.ResetEx();
    // Totals span both closed intervals: 2 + 1 samples, and 3 + 4 in value.
    EXPECT_EQ(stat.GetSampleAcc(), 3u);
    EXPECT_EQ(stat.GetValueAcc(), 7u);
    stat.ResetAcc();
    EXPECT_EQ(stat.GetSampleAcc(), 0u);
    EXPECT_EQ(stat.GetValueAcc(), 0u);
    EXPECT_EQ(stat.GetSampleValue(), 4u) << "ResetAcc keeps the last interval";
}

TEST(VjxSampleStatTest, ManualInstanceClosesOnlyWhenAsked) {
    CVjxSampleStat stat(0);
    stat.AddSample(5);
    stat.UpdateStat();  // well under 1000 ms since construction
    EXPECT_EQ(stat.GetSampleCount(), 0u);
    EXPECT_EQ(stat.GetValueAvg(1), 0u) << "no closed samples: 0, not a division by zero";
    EXPECT_EQ(stat.GetValueRate(8), 0u);
    stat.ResetEx();
    EXPECT_EQ(stat.GetSampleCount(), 1u);
}

// The same accumulator on a test clock: the automatic roll-over, its wrap, the manual one.
uint32_t g_now = 0;
// TickSource is a plain function pointer that cannot carry state, hence the global behind it.
uint32_t TestClock() {
    return g_now;
}

class SampleStatTest : public ::testing::Test {
protected:
    // g_now outlives a test, so each fixture test resets it to a known start.
    void SetUp() override { g_now = 1000; }
};

TEST_F(SampleStatTest, AutomaticIntervalClosesAtTheFirstQueryAfterTwoSeconds) {
    CVjxSampleStat stat(1, &TestClock);
    for (int i = 0; i < 10; ++i) {
        g_now += 150;  // ten samples within 1.5 s
        stat.AddSample(100);
    }
    EXPECT_EQ(stat.GetSampleCount(), 0u);  // still open
    // 2100 ms after the start the next getter closes the interval; the clock then stands still, so
    // the getters after it read that same interval.
    g_now = 1000 + 2100;
    EXPECT_EQ(stat.GetSampleCount(), 10u);
    EXPECT_EQ(stat.GetSampleValue(), 1000u);
    EXPECT_EQ(stat.GetValueRate(8), 3809u);  // 8 * 1000 * 1000 / 2100
    EXPECT_EQ(stat.GetSampleRate(1), 4u);    // 10 * 1000 / 2100
    EXPECT_EQ(stat.GetValueAvg(1), 100u);
    EXPECT_EQ(stat.GetSampleAcc(), 10u);
    EXPECT_EQ(stat.GetValueAcc(), 1000u);
    stat.ResetAcc();
    EXPECT_EQ(stat.GetSampleAcc(), 0u);
    EXPECT_EQ(stat.GetValueAcc(), 0u);
    EXPECT_EQ(stat.GetSampleCount(), 10u);  // the last interval is kept
}

TEST_F(SampleStatTest, AutomaticIntervalSpansTheWholeIdleTimeAcrossTheClockWrap) {
    // This is 256 ticks before the wrap, so 5000 on the wrapped clock lies 256 + 5000 = 5256 ms
    // later.
    g_now = 0xFFFFFF00u;
    CVjxSampleStat stat(1, &TestClock);
    stat.AddSample(5);
    g_now = 5000;  // wrapped: 5256 ms later
    EXPECT_EQ(stat.GetSampleValue(), 5u);
    EXPECT_EQ(stat.GetSampleRateEx(1000), 1000u * 1000 / 5256);
}

TEST_F(SampleStatTest, ManualIntervalClosesOnlyInUpdateStatAfterOneSecondOrInResetEx) {
    CVjxSampleStat stat(0, &TestClock);
    stat.AddSample(7);
    g_now += 5000;
    stat.AddSample(3);
    EXPECT_EQ(stat.GetSampleCount(), 0u);  // getters never roll a manual interval
    // The second instance starts at 1000, so 1999 is 999 ms and stays open, while 2000 is exactly
    // 1000 ms and closes.
    g_now = 1000;
    CVjxSampleStat manual(0, &TestClock);
    manual.AddSample(10);
    g_now = 1999;
    manual.UpdateStat();
    EXPECT_EQ(manual.GetSampleValue(), 0u);
    g_now = 2000;
    manual.UpdateStat();
    EXPECT_EQ(manual.GetSampleValue(), 10u);
    manual.AddSample(4);
    g_now = 2001;
    manual.ResetEx();
    EXPECT_EQ(manual.GetSampleValue(), 4u);
    EXPECT_EQ(manual.GetValueRate(1), 4000u);  // 4 over 1 ms
    // Both closed intervals count: 10 from UpdateStat and 4 from ResetEx.
    EXPECT_EQ(manual.GetValueAcc(), 14u);
}

TEST_F(SampleStatTest, ValueRateUsesSixtyFourBitsWhileTheExVariantWraps) {
    CVjxSampleStat stat(0, &TestClock);
    stat.AddSample(1000000);
    g_now += 1000;
    stat.UpdateStat();
    EXPECT_EQ(stat.GetValueRate(8), 8000000u);
    // 8000000000 - 4294967296 = 3705032704, which divided by 1000 truncates to 3705032.
    EXPECT_EQ(stat.GetValueRateEx(8), 3705032u);  // (8e9 mod 2^32) / 1000
    EXPECT_NE(stat.GetValueRateEx(8), 8000000u);
}

TEST_F(SampleStatTest, OpenAverageRoundsAndClosedAverageTruncates) {
    CVjxSampleStat stat(0, &TestClock);
    EXPECT_EQ(stat.GetValueAvgEx(1), 0u);
    stat.AddSample(1);
    stat.AddSampleEx(2);
    EXPECT_EQ(stat.GetValueAvgEx(1), 2u);
    // The clock has not moved since construction, so this interval closes with length 0.
    stat.ResetEx();
    EXPECT_EQ(stat.GetValueAvg(1), 1u);
    EXPECT_EQ(stat.GetValueAvgEx(1), 0u);
    // A zero-length interval gives no rate.
    EXPECT_EQ(stat.GetValueRate(1), 0u);
    EXPECT_EQ(stat.GetSampleRate(1), 0u);
}

}  // namespace
}  // namespace korvane::av
