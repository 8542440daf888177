#pragma once

#include <cstdint>
#include <memory>

namespace TE {

// A byte array with a fill level (bytes in use at its front).
class CPCMFormatConvertBuffer {
public:
    // Frees any previous array and allocates len bytes with fill 0; false for a negative len.
    bool Create(int len);

    uint8_t* Data() { return m_pStart; }
    uint8_t* FreeSpace() { return m_pStart + m_nFill; }  // first unused byte
    int Size() const { return m_nSize; }                 // capacity, bytes
    int Fill() const { return m_nFill; }                 // bytes in use
    int Free() const { return m_nSize - m_nFill; }       // bytes
    // Adds n written bytes to the fill, at most up to the capacity.
    void Produce(int n);
    // Removes n bytes from the front, moving the rest down.
    void Consume(int n);
    void Clear() { m_nFill = 0; }

private:
    std::unique_ptr<uint8_t[]> m_pData;
    uint8_t* m_pStart = nullptr;
    int m_nSize = 0;
    int m_nFill = 0;
};

}  // namespace TE
