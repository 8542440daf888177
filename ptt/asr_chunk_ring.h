#pragma once
// AsrChunkRing: a preallocated single-producer/single-consumer queue of microphone chunks (16-bit
// PCM with its rate and channel count). The audio thread queues without allocating, locking or
// posting; the speech channel's task takes the chunks out in order. A chunk that does not fit is
// dropped whole and counted, so the consumer never sees part of a chunk.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane::av {

class AsrChunkRing {
public:
    // 64 KiB: about 330 ms of 48 kHz stereo, 2 s of 16 kHz mono.
    static constexpr size_t kDefaultBytes = 64 * 1024;
    // Bytes each chunk takes besides its PCM (its length, rate and channels).
    static constexpr size_t kHeaderBytes = 12;

    // Allocates the ring of capacityBytes bytes (header bytes included).
    explicit AsrChunkRing(size_t capacityBytes = kDefaultBytes);
    AsrChunkRing(const AsrChunkRing&) = delete;
    AsrChunkRing& operator=(const AsrChunkRing&) = delete;

    // Producer: queues bytes of PCM at sampleRate Hz with channels interleaved; false when the
    // chunk does not fit (it is dropped and counted). Never allocates or blocks.
    bool Push(const uint8_t* pcm, uint32_t bytes, int sampleRate, int channels);
    // Consumer: moves the oldest chunk into out (grown when too small, else reused); false when empty.
    bool Pop(std::vector<uint8_t>& out, int& sampleRate, int& channels);

    // Chunks dropped because the ring was full (any thread).
    uint64_t Dropped() const { return m_dropped.load(std::memory_order_relaxed); }
    // Bytes queued, headers included (any thread; a snapshot).
    size_t QueuedBytes() const;
    // The ring's size in bytes.
    size_t Capacity() const { return m_bytes.size(); }

private:
    // Copies n bytes in/out at the position at (counted from the start), wrapping at the end.
    void Write(uint64_t at, const void* src, size_t n);
    void Read(uint64_t at, void* dst, size_t n) const;

    std::vector<uint8_t> m_bytes;
    alignas(64) std::atomic<uint64_t> m_head{0};  // bytes ever queued; written by the producer
    alignas(64) std::atomic<uint64_t> m_tail{0};  // bytes ever taken; written by the consumer
    std::atomic<uint64_t> m_dropped{0};
};

}  // namespace korvane::av
