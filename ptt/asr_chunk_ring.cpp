/*
 * Moves PCM chunks through a byte ring between one producer and one consumer thread. Push writes a
 * header and the samples, then advances m_head; Pop reads them back and advances m_tail. Both
 * counters only grow, and Write and Read reduce them modulo the ring size. The release store of
 * one side pairs with the acquire load of the other, so bytes are visible before the counter that
 * covers them.
 */
#include "ptt/asr_chunk_ring.h"

#include <algorithm>
#include <cstring>

namespace korvane::av {
namespace {

struct Header {
    uint32_t bytes;
    int32_t sampleRate;
    int32_t channels;
};
static_assert(sizeof(Header) == AsrChunkRing::kHeaderBytes);

}  // namespace

// At least 13 bytes, so the modulo has a non-zero divisor and a one-byte chunk fits.
AsrChunkRing::AsrChunkRing(size_t capacityBytes) : m_bytes(std::max(capacityBytes, kHeaderBytes + 1)) {}

bool AsrChunkRing::Push(const uint8_t* pcm, uint32_t bytes, int sampleRate, int channels) {
    const uint64_t head = m_head.load(std::memory_order_relaxed);
    const uint64_t tail = m_tail.load(std::memory_order_acquire);
    const uint64_t need = kHeaderBytes + uint64_t{bytes};
    // A stale tail can only make the free space look smaller, so nothing unread is overwritten.
    if (need > m_bytes.size() - (head - tail)) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const Header header{bytes, sampleRate, channels};
    Write(head, &header, sizeof(header));
    if (bytes > 0) Write(head + kHeaderBytes, pcm, bytes);
    // Publishes the whole chunk at once.
    m_head.store(head + need, std::memory_order_release);
    return true;
}

bool AsrChunkRing::Pop(std::vector<uint8_t>& out, int& sampleRate, int& channels) {
    const uint64_t tail = m_tail.load(std::memory_order_relaxed);
    const uint64_t head = m_head.load(std::memory_order_acquire);
    if (head == tail) return false;
    Header header{};
    Read(tail, &header, sizeof(header));
    out.resize(header.bytes);  // within its capacity once warm: no allocation
    if (header.bytes > 0) Read(tail + kHeaderBytes, out.data(), header.bytes);
    sampleRate = header.sampleRate;
    channels = header.channels;
    // Hands the space back only once the chunk was copied out.
    m_tail.store(tail + kHeaderBytes + header.bytes, std::memory_order_release);
    return true;
}

size_t AsrChunkRing::QueuedBytes() const {
    // Tail is loaded before head: the other way round, a Pop in between could make the difference
    // wrap below zero.
    const uint64_t tail = m_tail.load(std::memory_order_acquire);
    const uint64_t head = m_head.load(std::memory_order_acquire);
    return static_cast<size_t>(head - tail);
}

void AsrChunkRing::Write(uint64_t at, const void* src, size_t n) {
    const size_t start = static_cast<size_t>(at % m_bytes.size());
    // In a ring of 100, 12 bytes at position 90 split into 10 at the end and 2 at the start.
    const size_t first = std::min(n, m_bytes.size() - start);
    std::memcpy(m_bytes.data() + start, src, first);
    std::memcpy(m_bytes.data(), static_cast<const uint8_t*>(src) + first, n - first);
}

void AsrChunkRing::Read(uint64_t at, void* dst, size_t n) const {
    const size_t start = static_cast<size_t>(at % m_bytes.size());
    const size_t first = std::min(n, m_bytes.size() - start);
    std::memcpy(dst, m_bytes.data() + start, first);
    std::memcpy(static_cast<uint8_t*>(dst) + first, m_bytes.data(), n - first);
}

}  // namespace korvane::av
