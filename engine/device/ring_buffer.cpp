/*
 * A byte ring where Push overwrites the oldest data when space runs out and Pop takes a full
 * request or nothing. Positions wrap at the capacity, and one lock shared by all rings guards
 * every operation after construction.
 */
#include "engine/device/ring_buffer.h"

#include <algorithm>
#include <cstring>

namespace TE {

// Must be re-entrant: Push calls PushTick with the lock held, and PushTick takes it again.
CSysLock& RingBufLock() {
    static CSysLock lock;
    return lock;
}

}  // namespace TE

using TE::CSysAutoLock;
using TE::RingBufLock;

RingBuffer::RingBuffer(int capacity, int tickCount, int bytesPerTick) {
    if (capacity <= 0) return;
    m_pData = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(capacity), 1));
    // Push, Pop and Drop test this pointer, so a ring without storage ignores them.
    if (m_pData == nullptr) return;
    m_nCapacity = capacity;
    if (tickCount > 0 && bytesPerTick > 0) {
        m_pTicks = static_cast<int*>(std::calloc(static_cast<size_t>(tickCount), sizeof(int)));
        if (m_pTicks) {
            m_nTickCount = tickCount;
            m_nBytesPerTick = bytesPerTick;
        }
    }
}

RingBuffer::~RingBuffer() {
    std::free(m_pData);
    std::free(m_pTicks);
}

int RingBuffer::BufferedLocked() const {
    if (m_nWrite > m_nRead) return m_nWrite - m_nRead;
    if (m_nWrite < m_nRead) return m_nCapacity + m_nWrite - m_nRead;
    // Equal positions mean either empty or full; only the flag tells which.
    return m_bEmpty ? 0 : m_nCapacity;
}

int RingBuffer::Buffered() const {
    CSysAutoLock guard(&RingBufLock());
    return BufferedLocked();
}

void RingBuffer::Push(const uint8_t* data, int length, int tick) {
    CSysAutoLock guard(&RingBufLock());
    if (m_pData == nullptr || data == nullptr || length <= 0 || length > m_nCapacity) return;
    // Moves the read position to where the write will end, leaving the ring full. With capacity
    // 10, read 2 and write 8, pushing 5 sets both to 3 and loses one byte.
    if (m_nCapacity - BufferedLocked() < length) m_nRead = (m_nWrite + length) % m_nCapacity;
    // The part up to the end of storage goes first, the rest to the start: 2 and 3 bytes in that
    // example.
    const int first = std::min(length, m_nCapacity - m_nWrite);
    std::memcpy(m_pData + m_nWrite, data, static_cast<size_t>(first));
    std::memcpy(m_pData, data + first, static_cast<size_t>(length - first));
    if (m_pTicks) {
        if (first == length) {
            PushTick(m_nWrite, m_nWrite + length, tick);
        } else {
            PushTick(m_nWrite, m_nCapacity, tick);
            PushTick(0, length - first, tick);
        }
    }
    m_nWrite = (m_nWrite + length) % m_nCapacity;
    m_bEmpty = false;
}

bool RingBuffer::Pop(uint8_t* dst, int length) {
    CSysAutoLock guard(&RingBufLock());
    if (m_pData == nullptr || dst == nullptr || length < 1 || BufferedLocked() < length) return false;
    const int first = std::min(length, m_nCapacity - m_nRead);
    std::memcpy(dst, m_pData + m_nRead, static_cast<size_t>(first));
    std::memcpy(dst + first, m_pData, static_cast<size_t>(length - first));
    m_nRead = (m_nRead + length) % m_nCapacity;
    // Meeting the write position by reading means drained, never full.
    m_bEmpty = m_nRead == m_nWrite;
    return true;
}

void RingBuffer::Clear() {
    CSysAutoLock guard(&RingBufLock());
    m_nRead = m_nWrite = 0;
    m_bEmpty = true;
    if (m_pTicks) std::fill(m_pTicks, m_pTicks + m_nTickCount, 0);
}

void RingBuffer::PushTick(int from, int to, int /*tick*/) {
    CSysAutoLock guard(&RingBufLock());
    if (m_pTicks == nullptr || to > m_nCapacity || from < 0) return;
    // Covers each slot the range touches: with 4 bytes per slot, bytes 6 to 9 touch slots 1 and 2.
    for (int i = from / m_nBytesPerTick; i < m_nTickCount && i * m_nBytesPerTick < to; ++i) m_pTicks[i] = 0;
}

void RingBuffer::Drop(int n) {
    CSysAutoLock guard(&RingBufLock());
    if (m_pData == nullptr || n <= 0) return;
    // Clamped so that the read position cannot pass the write position.
    n = std::min(n, BufferedLocked());
    m_nRead = (m_nRead + n) % m_nCapacity;
    m_bEmpty = m_nRead == m_nWrite;
}
