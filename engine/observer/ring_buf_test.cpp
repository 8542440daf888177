/*
 * Checks the ring's byte counts, order and state through its public methods, first across a wrap
 * and then through a change of size.
 */
#include "engine/observer/ring_buf.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

TEST(RingBuf, KeepsUnreadDataAcrossTheWrapAndRefusesBadSizes) {
    TE::CRingBuf ring;
    uint8_t scratch[16] = {};
    EXPECT_EQ(ring.WriteBuffer(scratch, 1), -1);  // no ring yet
    EXPECT_EQ(ring.ReadBuffer(scratch, 1), -1);
    EXPECT_EQ(ring.GetBufferedSize(), 0);
    ASSERT_EQ(ring.Init(10), 0);
    EXPECT_EQ(ring.Init(20), -1);  // a ring exists
    EXPECT_EQ(ring.WriteBuffer(scratch, 11), -1);
    EXPECT_EQ(ring.ReadBuffer(scratch, 0), -1);

    std::vector<uint8_t> in(20);
    std::iota(in.begin(), in.end(), 1);
    // Moves the indices to write 7 and read 5, so that the next write has to split at the end of
    // the storage.
    EXPECT_EQ(ring.WriteBuffer(in.data(), 7), 7);
    uint8_t out[10] = {};
    EXPECT_EQ(ring.ReadBuffer(out, 5), 5);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[4], 5);
    // 2 bytes wait; 8 more fit, and they wrap.
    EXPECT_EQ(ring.WriteBuffer(in.data() + 7, 10), 8);
    EXPECT_TRUE(ring.IsFull());
    EXPECT_EQ(ring.GetBufferedSize(), 10);
    EXPECT_EQ(ring.WriteBuffer(in.data(), 1), 0);  // unread data is never overwritten
    EXPECT_EQ(ring.ReadBuffer(out, 10), 10);
    // The first read took 1..5, so the two waiting bytes 6 and 7 come out first, followed by the
    // eight wrapped ones, 8..15.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], 6 + i) << i;
    EXPECT_EQ(ring.ReadBuffer(out, 3), 0);
    EXPECT_EQ(ring.GetBufferedSize(), 0);
}

TEST(RingBuf, ReInitKeepsTheSameSizeAndReplacesAnother) {
    TE::CRingBuf ring;
    ASSERT_EQ(ring.Init(8), 0);
    const uint8_t data[4] = {1, 2, 3, 4};
    ring.WriteBuffer(data, 4);
    EXPECT_EQ(ring.ReInit(8), 0);
    // The four unread bytes survive because an equal size returns before the ring is freed; 16
    // replaces the ring and drops them.
    EXPECT_EQ(ring.GetBufferedSize(), 4);
    EXPECT_EQ(ring.ReInit(16), 0);
    EXPECT_EQ(ring.GetSize(), 16);
    EXPECT_EQ(ring.GetBufferedSize(), 0);
}

}  // namespace
