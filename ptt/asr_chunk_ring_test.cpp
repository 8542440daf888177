#include "ptt/asr_chunk_ring.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace korvane::av {
namespace {

// A chunk of bytes bytes, every byte the low bits of its number, so that a torn or mixed chunk shows.
std::vector<uint8_t> Chunk(uint32_t number, uint32_t bytes) {
    return std::vector<uint8_t>(bytes, static_cast<uint8_t>(number * 7 + 1));
}

TEST(AsrChunkRingTest, AFullRingDropsWholeChunksAndKeepsTheOrderAcrossTheWrap) {
    // 100 bytes: chunks of 20 and 30 (32 and 42 bytes with their headers) fit, a third of 30 does not.
    AsrChunkRing ring(100);
    std::vector<uint8_t> out;
    int rate = 0;
    int channels = 0;
    EXPECT_FALSE(ring.Pop(out, rate, channels)) << "empty";
    ASSERT_TRUE(ring.Push(Chunk(1, 20).data(), 20, 16000, 1));
    ASSERT_TRUE(ring.Push(Chunk(2, 30).data(), 30, 48000, 2));
    EXPECT_FALSE(ring.Push(Chunk(3, 30).data(), 30, 16000, 1)) << "26 bytes left: dropped whole";
    EXPECT_TRUE(ring.Push(Chunk(4, 4).data(), 4, 8000, 1)) << "a smaller chunk still fits";
    EXPECT_EQ(ring.Dropped(), 1u);
    EXPECT_EQ(ring.QueuedBytes(), 90u);

    ASSERT_TRUE(ring.Pop(out, rate, channels));
    EXPECT_EQ(out, Chunk(1, 20));
    EXPECT_EQ(rate, 16000);
    EXPECT_EQ(channels, 1);
    // The next chunk's header is split by the end of the ring, its PCM follows at the start.
    ASSERT_TRUE(ring.Push(Chunk(5, 25).data(), 25, 32000, 2));
    EXPECT_FALSE(ring.Push(Chunk(6, 1).data(), 1, 16000, 1));
    const struct {
        uint32_t number;
        uint32_t bytes;
        int rate;
        int channels;
    } expected[] = {{2, 30, 48000, 2}, {4, 4, 8000, 1}, {5, 25, 32000, 2}};
    for (const auto& e : expected) {
        ASSERT_TRUE(ring.Pop(out, rate, channels)) << e.number;
        EXPECT_EQ(out, Chunk(e.number, e.bytes)) << e.number;
        EXPECT_EQ(rate, e.rate) << e.number;
        EXPECT_EQ(channels, e.channels) << e.number;
    }
    EXPECT_FALSE(ring.Pop(out, rate, channels));
    EXPECT_EQ(ring.Dropped(), 2u);
    EXPECT_EQ(ring.QueuedBytes(), 0u);
    EXPECT_FALSE(ring.Push(Chunk(7, 89).data(), 89, 16000, 1)) << "larger than the ring: never fits";
    EXPECT_TRUE(ring.Push(Chunk(8, 88).data(), 88, 16000, 1)) << "exactly the ring";
}

// One thread queues numbered chunks of changing sizes as fast as it can while another takes them:
// what arrives is intact, in order, and with the dropped ones accounts for every chunk.
TEST(AsrChunkRingTest, ChunksCrossThreadsIntactAndInOrder) {
    AsrChunkRing ring(4096);
    constexpr uint32_t kChunks = 20000;
    std::thread producer([&] {
        for (uint32_t n = 0; n < kChunks; ++n) {
            std::vector<uint8_t> chunk = Chunk(n, 40 + n % 300);
            chunk[0] = static_cast<uint8_t>(n);
            chunk[1] = static_cast<uint8_t>(n >> 8);
            chunk[2] = static_cast<uint8_t>(n >> 16);
            ring.Push(chunk.data(), static_cast<uint32_t>(chunk.size()), static_cast<int>(n), 2);
            if (n % 64 == 0) std::this_thread::yield();
        }
    });
    std::vector<uint8_t> out;
    int rate = 0;
    int channels = 0;
    uint32_t received = 0;
    int64_t last = -1;
    bool done = false;
    while (true) {
        if (!ring.Pop(out, rate, channels)) {
            if (done) break;
            done = ring.Dropped() + received == kChunks;
            continue;
        }
        ++received;
        const uint32_t n = static_cast<uint32_t>(rate);
        ASSERT_GT(static_cast<int64_t>(n), last) << "order kept";
        last = n;
        ASSERT_EQ(channels, 2);
        ASSERT_EQ(out.size(), 40 + n % 300) << n;
        std::vector<uint8_t> expected = Chunk(n, 40 + n % 300);
        expected[0] = static_cast<uint8_t>(n);
        expected[1] = static_cast<uint8_t>(n >> 8);
        expected[2] = static_cast<uint8_t>(n >> 16);
        ASSERT_EQ(out, expected) << "chunk " << n << " arrived torn";
    }
    producer.join();
    EXPECT_EQ(received + ring.Dropped(), kChunks);
    EXPECT_GT(received, 0u);
}

}  // namespace
}  // namespace korvane::av
