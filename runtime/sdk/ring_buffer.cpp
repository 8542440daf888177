/*
 * Moves bytes through a circular array whose read and write indexes stay between 0 and m_size - 1.
 * Push and Pop copy under the mutex and store the new index last, so the length readers, which
 * take no lock, see a move after its bytes are copied.
 */
#include "runtime/sdk/ring_buffer.h"

#include <algorithm>
#include <cstring>

namespace korvane::av {

// A negative capacity counts as 0, which leaves one slot and a buffer that accepts nothing.
CRingBuffer::CRingBuffer(int capacity)
    : m_size(std::max(capacity, 0) + 1), m_storage(static_cast<size_t>(m_size)) {}

int CRingBuffer::Push(const uint8_t* data, int n) {
    std::lock_guard<std::mutex> guard(m_lock);
    const int read = m_read.load();
    const int write = m_write.load();
    if (!data || n < 1 || n > m_size - 1 - Used(read, write)) return 0;
    // With m_size 8, m_write 6 and n 4, first is 2: slots 6 and 7 are filled, then 0 and 1, and
    // m_write becomes 2.
    const int first = std::min(n, m_size - write);
    std::memcpy(m_storage.data() + write, data, static_cast<size_t>(first));
    std::memcpy(m_storage.data(), data + first, static_cast<size_t>(n - first));
    m_write.store((write + n) % m_size);
    return n;
}

int CRingBuffer::Pop(uint8_t* buffer, int n) {
    std::lock_guard<std::mutex> guard(m_lock);
    const int read = m_read.load();
    const int write = m_write.load();
    if (!buffer || n < 1 || n > Used(read, write)) return 0;
    const int first = std::min(n, m_size - read);
    std::memcpy(buffer, m_storage.data() + read, static_cast<size_t>(first));
    std::memcpy(buffer + first, m_storage.data(), static_cast<size_t>(n - first));
    m_read.store((read + n) % m_size);
    return n;
}

int CRingBuffer::GetRemain() const {
    return m_size - 1 - GetLenght();
}

int CRingBuffer::GetLenght() const {
    return Used(m_read.load(), m_write.load());
}

void CRingBuffer::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_read.store(0);
    m_write.store(0);
}

}  // namespace korvane::av
