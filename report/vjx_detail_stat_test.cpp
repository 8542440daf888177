// The bucket histogram: bucket search, the all-ones value, values above every bound, packing.
#include "report/vjx_detail_stat.h"

#include <gtest/gtest.h>

namespace korvane::av {

namespace {

TEST(DetailStatTest, ValuesLandInTheFirstBucketWhoseBoundIsNotBelowThem) {
    CVjxDetailStat stat;
    stat.SetInterval(8, 0u, 10u, 30u, 50u, 100u, 150u, 32767u, 0xFFFFFFFFu);
    const struct {
        unsigned value;
        unsigned bucket;
    } rows[] = {{0, 0}, {10, 1}, {11, 2}, {150, 5}, {32768, 7}, {40000, 7}};
    for (const auto& row : rows) {
        CVjxDetailStat one = stat;
        one.Add(row.value);
        EXPECT_EQ(one.BucketCount(row.bucket), 1u) << row.value;
        EXPECT_EQ(one.SampleAverage(), row.value);
    }
    stat.Add(10);
    stat.Add(30);
    stat.Add(0xFFFFFFFFu);  // counted in the last bucket, kept out of the sum
    EXPECT_EQ(stat.BucketCount(7), 1u);
    EXPECT_EQ(stat.ValueCount(), 2u);
    EXPECT_EQ(stat.SampleAverage(), 20u);
    EXPECT_EQ(stat.ResetStat(), 0);
    EXPECT_EQ(stat.BucketCount(7), 0u);
    EXPECT_EQ(stat.SampleAverage(), 0u);
    stat.Add(5);  // bounds survive the reset
    EXPECT_EQ(stat.BucketCount(1), 1u);
}

TEST(DetailStatTest, ValueAboveTheLastBoundOrWithoutBoundsIsNotCounted) {
    CVjxDetailStat stat;
    stat.Add(1);
    EXPECT_EQ(stat.ValueCount(), 0u);
    stat.SetInterval(8, 2u, 5u, 10u, 20u, 40u, 60u, 80u, 100u);
    stat.Add(101);
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(stat.BucketCount(i), 0u);
    EXPECT_EQ(stat.ValueCount(), 0u);
    stat.Add(100);
    EXPECT_EQ(stat.BucketCount(7), 1u);
    // More than 16 bounds: the first 16 are taken.
    CVjxDetailStat many;
    many.SetInterval(17, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u);
    many.Add(17);
    many.Add(16);
    EXPECT_EQ(many.ValueCount(), 1u);
    EXPECT_EQ(many.BucketCount(15), 1u);
}

TEST(DetailStatTest, CopyResultPacksSharesFirstBucketInTheTopByte) {
    CVjxDetailStat stat;
    stat.SetInterval(8, 0u, 10u, 30u, 50u, 100u, 150u, 32767u, 0xFFFFFFFFu);
    unsigned out[2] = {0xDEADBEEF, 0xDEADBEEF};
    stat.CopyResult(out, 2, 255, 0);  // empty histogram: zeros
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], 0u);
    for (int i = 0; i < 3; ++i) stat.Add(0);
    stat.Add(10);
    stat.CopyResult(out, 2, 255, 0);
    EXPECT_EQ(out[0], (191u << 24) | (63u << 16));
    EXPECT_EQ(out[1], 0u);
    stat.Add(0xFFFFFFFFu);  // bucket 7: 255 / 5 = 51 in the low byte of word 1
    stat.CopyResult(out, 2, 255, 0);
    EXPECT_EQ(out[0], (153u << 24) | (51u << 16));
    EXPECT_EQ(out[1], 51u);
    // Start group 1 packs buckets 4..7 into the first word; one word only touches out[0].
    out[1] = 0xDEADBEEF;
    stat.CopyResult(out, 1, 255, 1);
    EXPECT_EQ(out[0], 51u);
    EXPECT_EQ(out[1], 0xDEADBEEFu);
    stat.CopyResult(out, 2, 255, 2);  // start beyond the bounds: zeros only
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], 0u);
    stat.CopyResult(nullptr, 2, 255, 0);
}

}  // namespace

}  // namespace korvane::av
