/*
 * Checks the ring's byte accounting through the public interface, with strings standing in for
 * audio bytes so that order shows in the result.
 */
#include "engine/device/ring_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string PopAll(RingBuffer& ring) {
    std::string out(static_cast<size_t>(ring.Buffered()), '\0');
    if (!out.empty()) {
        EXPECT_TRUE(ring.Pop(reinterpret_cast<uint8_t*>(out.data()), static_cast<int>(out.size())));
    }
    return out;
}

void Push(RingBuffer& ring, const std::string& s) {
    ring.Push(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
}

TEST(RingBufferTest, FullRingDropsItsOldestBytes) {
    RingBuffer ring(8);
    Push(ring, "abcdefgh");
    EXPECT_EQ(ring.Buffered(), 8);
    EXPECT_EQ(ring.Free(), 0);
    // Three bytes into a full ring of 8 push out a, b and c, so five old bytes precede the new
    // ones.
    Push(ring, "xyz");
    EXPECT_EQ(PopAll(ring), "defghxyz");
    EXPECT_EQ(ring.Buffered(), 0);
}

TEST(RingBufferTest, OversizedOrEmptyPushAndBadPopChangeNothing) {
    RingBuffer ring(8);
    // Nine bytes exceed the capacity of 8, so the whole push is ignored, not cut to fit.
    Push(ring, "123456789");
    Push(ring, "");
    EXPECT_EQ(ring.Buffered(), 0);
    uint8_t out[16];
    EXPECT_FALSE(ring.Pop(out, 1));
    Push(ring, "abc");
    EXPECT_FALSE(ring.Pop(out, 0));
    EXPECT_FALSE(ring.Pop(out, 4));
    EXPECT_EQ(ring.Buffered(), 3);
    // Wrapping reads and writes keep the order.
    EXPECT_TRUE(ring.Pop(out, 2));
    // One byte, c, is still buffered, so six come out.
    Push(ring, "defgh");
    EXPECT_EQ(PopAll(ring), "cdefgh");
    Push(ring, "zz");
    ring.Clear();
    EXPECT_EQ(ring.Buffered(), 0);
    EXPECT_FALSE(ring.Pop(out, 1));
}

}  // namespace
