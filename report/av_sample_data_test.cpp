#include "report/av_sample_data.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane::av {
namespace {

uint64_t g_tick = 1000;
uint64_t TestTick() {
    return g_tick;
}

class AVSampleDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_tick = 1000;
        AVSampleData::SetTickSource(&TestTick);
    }
    void TearDown() override { AVSampleData::SetTickSource(nullptr); }
};

TEST_F(AVSampleDataTest, EveryKindAccumulatesItsOwnWay) {
    struct Case {
        AVSampleData::emSampleType kind;
        std::vector<uint32_t> values;
        uint32_t a, b;
        uint64_t result;
        bool opening;
    };
    const Case cases[] = {
        // average: b * sum / count, a ignored
        {AVSampleData::kAverage, {10, 20, 31}, 999, 1, 20, false},
        {AVSampleData::kAverage, {10, 20, 31}, 0, 100, 2033, false},
        {AVSampleData::kAverage, {}, 0, 1, 0, false},
        // sum over a time: b * sum / a; no time gives 0
        {AVSampleData::kSumOverTime, {1000, 3000}, 2000, 8, 16, false},
        {AVSampleData::kSumOverTime, {1000, 3000}, 0, 8, 0, false},
        // histogram: no plain result
        {AVSampleData::kHistogram, {0, 1}, 0, 1, 0, false},
        // non-zero average: zeros do not count, and a last zero closes it
        {AVSampleData::kNonZeroAverage, {300, 0, 100}, 0, 1, 200, true},
        {AVSampleData::kNonZeroAverage, {300, 0}, 0, 1, 300, false},
        // last value
        {AVSampleData::kLastValue, {7, 9, 4}, 0, 1, 4, false},
        // total
        {AVSampleData::kTotal, {7, 9, 4}, 0, 1, 20, false},
        // b * sum is 64-bit: no overflow for large sums
        {AVSampleData::kTotal, {4000000000u, 4000000000u}, 0, 1, 8000000000ull, false},
        {AVSampleData::kAverage, {4000000000u}, 0, 10, 40000000000ull, false},
    };
    for (const Case& c : cases) {
        AVSampleData sample(c.kind);
        for (uint32_t v : c.values) sample.AddSampleUint32(v);
        EXPECT_EQ(sample.GetResult(c.a, c.b), c.result) << "kind " << c.kind;
        EXPECT_EQ(sample.IsOpening(), c.opening) << "kind " << c.kind;
        if (c.kind != AVSampleData::kHistogram) {
            EXPECT_EQ(sample.GetResult64(), 0u) << "kind " << c.kind;
        }
        EXPECT_EQ(sample.GetType(), c.kind);
    }
}

TEST_F(AVSampleDataTest, DurationCountsOnPeriodsIncludingTheRunningOne) {
    AVSampleData sample(AVSampleData::kDuration);
    sample.AddSampleBool(false);  // nothing running: nothing happens
    EXPECT_FALSE(sample.IsOpening());
    sample.AddSampleBool(true);
    g_tick += 250;
    sample.AddSampleBool(true);  // already running: the start stays
    EXPECT_TRUE(sample.IsOpening());
    EXPECT_EQ(sample.GetResult(0, 1), 250u);  // running period included
    g_tick += 50;
    sample.AddSampleBool(false);
    EXPECT_FALSE(sample.IsOpening());
    g_tick += 1000;  // off: time does not count
    EXPECT_EQ(sample.GetResult(0, 1), 300u);
    // Started and stopped within one millisecond adds 0.
    sample.AddSampleBool(true);
    sample.AddSampleBool(false);
    EXPECT_EQ(sample.GetResult(0, 1), 300u);
}

TEST_F(AVSampleDataTest, HistogramGivesPercentBytes) {
    AVSampleData sample(AVSampleData::kHistogram);
    EXPECT_EQ(sample.GetResult64(), 0u);  // no samples
    for (uint32_t index : {0u, 0u, 1u, 9u}) sample.AddSampleUint32(index);
    // 9 is not counted: 2 of 3 in bucket 0, 1 of 3 in bucket 1.
    EXPECT_EQ(sample.GetResult64(), 66u | (33u << 8));
    AVSampleData all(AVSampleData::kHistogram);
    for (uint32_t i = 0; i < 8; ++i) all.AddSampleUint32(7);
    EXPECT_EQ(all.GetResult64(), uint64_t{100} << 56);
}

}  // namespace
}  // namespace korvane::av
