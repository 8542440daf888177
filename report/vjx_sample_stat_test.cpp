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
    EXPECT_EQ(stat.GetValueAvgEx(1), 2u) << "open interval, rounded";
    EXPECT_EQ(stat.GetSampleCount(), 0u) << "nothing closed yet";
    stat.ResetEx();
    EXPECT_EQ(stat.GetSampleCount(), 2u);
    EXPECT_EQ(stat.GetSampleValue(), 3u);
    EXPECT_EQ(stat.GetValueAvg(1), 1u) << "closed interval, truncated";
    EXPECT_EQ(stat.GetValueAvg(10), 15u);
    EXPECT_EQ(stat.GetValueAvgEx(1), 0u) << "the new interval is empty";

    stat.AddSample(4);
    stat.ResetEx();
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

}  // namespace
}  // namespace korvane::av
