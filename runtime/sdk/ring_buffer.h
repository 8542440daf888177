#pragma once
// CRingBuffer: a locked byte ring buffer; pushes and pops are all or nothing.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace korvane::av {

class CRingBuffer {
public:
    // Room for capacity bytes (storage of capacity + 1: one byte stays free to tell full from empty).
    explicit CRingBuffer(int capacity);

    // Copies n bytes in; n, or 0 (nothing written) when n < 1 or n exceeds the free bytes.
    int Push(const uint8_t* data, int n);
    // Copies n bytes out; n, or 0 (nothing removed) when n < 1 or n exceeds the used bytes.
    int Pop(uint8_t* buffer, int n);
    // Free bytes, used bytes and emptiness: snapshots taken without the lock.
    int GetRemain() const;
    int GetLenght() const;
    bool IsEmpty() const { return m_read.load() == m_write.load(); }
    // Empties the buffer.
    void Clear();

private:
    int Used(int read, int write) const { return (write - read + m_size) % m_size; }

    int m_size;
    std::atomic<int> m_read{0};
    std::atomic<int> m_write{0};
    std::vector<uint8_t> m_storage;
    std::mutex m_lock;
};

}  // namespace korvane::av
