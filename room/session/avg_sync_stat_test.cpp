/*
 * Checks the counting of long differences, the row limit and clearing per hello period, and the
 * rows of members without values. Each test uses a fresh CAVGSyncStat, with lambdas supplying the
 * values and receiving the results.
 */
#include "room/session/avg_sync_stat.h"

#include <gtest/gtest.h>

namespace korvane::av {
namespace {

TEST(AVGSyncStatTest, LongDifferencesInARowAreCounted) {
    CAVGSyncStat stat;
    // 450 and -500 reach the 400 ms limit and bring the run to 2; 100 ends the run, but the
    // maximum stays.
    for (int32_t d : {450, -500, 100}) stat.AddDifference(1, d);
    EXPECT_EQ(stat.Consecutive(1), 0u);
    EXPECT_EQ(stat.MaxConsecutive(1), 2u);
    EXPECT_EQ(stat.MaxConsecutive(2), 0u);
    EXPECT_EQ(stat.Histogram(), (std::array<uint32_t, 6>{1, 0, 2, 0, 0, 0}));
    stat.SetAVSyncTime(1500);
    EXPECT_EQ(stat.Histogram()[5], 1u);
    EXPECT_EQ(stat.TotalCount(), 4u);
}

TEST(AVGSyncStatTest, FourRowsPerHelloPeriodFromTheSpecialInformation) {
    CAVGSyncStat stat;
    stat.SetSpecialInfo(7, 1000, 2000);
    // P1..P6: differences d1 = (P2 - 2000) + (1000 - P1) = 300 + 200 = 500, d2 absent, d3 = -700.
    auto values = [](uint64_t) {
        return CAVGSyncStat::MemberValues{800u, 2300u, std::nullopt, 5u, 1400u, 1700u};
    };
    std::vector<std::vector<int32_t>> synced;
    auto sync = [&synced](uint64_t member, int32_t d1, int32_t d2, int32_t d3) {
        synced.push_back({static_cast<int32_t>(member), d1, d2, d3});
    };
    // Each counted tick computes d3 = (1700 - 2000) + (1000 - 1400) = -700, whose magnitude beats
    // the 500 of d1, so the row stores -700.
    for (int tick = 0; tick < 5; ++tick) stat.Sample(values, sync);
    EXPECT_EQ(stat.RowCount(), 4) << "the fifth tick adds nothing";
    ASSERT_EQ(synced.size(), 4u);
    EXPECT_EQ(synced[0], (std::vector<int32_t>{7, 500, 0, -700}));
    EXPECT_EQ(stat.Rows(), (std::vector<int32_t>{-700, -700, -700, -700}));
    EXPECT_EQ(stat.MaxConsecutive(1), 4u);
    EXPECT_EQ(stat.TakeHelloValue(), -700);
    EXPECT_EQ(stat.RowCount(), 0);
    stat.Sample(values, sync);
    EXPECT_EQ(stat.RowCount(), 0) << "the maps were cleared with the hello";
    EXPECT_EQ(stat.TakeHelloValue(), 0);
}

TEST(AVGSyncStatTest, AMemberWithoutASecondValueUsesUpARow) {
    CAVGSyncStat stat;
    stat.SetSpecialInfo(1, 10, 20);
    stat.SetSpecialInfo(2, 10, 20);
    int calls = 0;
    // Both members have special information; it is P1 to P6 that are absent, so the differences
    // are skipped while sync and the row count still go on.
    stat.Sample([](uint64_t) { return CAVGSyncStat::MemberValues{}; },
                [&calls](uint64_t, int32_t, int32_t, int32_t) { ++calls; });
    EXPECT_EQ(stat.RowCount(), 2);
    EXPECT_EQ(calls, 2) << "members without values still report zeros";
    EXPECT_EQ(stat.Rows(), (std::vector<int32_t>{0, 0}));
    stat.ResetAVSyncTime();
    EXPECT_EQ(stat.RowCount(), 0);
}

}  // namespace
}  // namespace korvane::av
