#pragma once
// A byte ring that never overwrites unread data: writes keep what fits, reads give what is there.
#include <cstdint>
#include <memory>

namespace TE {

class CRingBuf {
public:
    // Allocates size zeroed bytes: 0, or -1 when a ring exists already or size < 0.
    int Init(int size);
    // Same size: 0 ("ReInit SameSize"); else frees the ring and runs Init(size).
    int ReInit(int size);
    // Writes up to n bytes: the bytes written, or -1 without a ring or for n outside 0..size.
    int WriteBuffer(const uint8_t* src, int n);
    // Reads up to n bytes: the bytes read, or -1 without a ring or for n outside 1..size.
    int ReadBuffer(uint8_t* dst, int n);
    // Bytes waiting (0 without a ring).
    int GetBufferedSize() const;
    // Empties the ring and zeroes its storage.
    void Clear();
    int GetSize() const { return m_nSize; }
    bool IsFull() const { return m_pBuf && m_bWrapped && m_nRead == m_nWrite; }
    bool HasRing() const { return m_pBuf != nullptr; }

private:
    std::unique_ptr<uint8_t[]> m_pBuf;
    int m_nSize = 0;
    int m_nRead = 0;
    int m_nWrite = 0;
    bool m_bWrapped = false;  // the write index has wrapped behind the read index
};

}  // namespace TE
