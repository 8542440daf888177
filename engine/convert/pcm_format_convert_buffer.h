#pragma once

#include <cstdint>
#include <memory>

namespace TE {

// A byte array with a fill level (bytes in use at its front).
class CPCMFormatConvertBuffer {
public:
    // Frees any previous array and allocates len zeroed bytes with fill 0; false for a negative len.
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

// Scoped writer: hands out the free part of a buffer and, when it ends, adds the bytes it was told
// were written to the fill level (at most up to the capacity).
class CPCMFormatConvertorBufferWrite {
public:
    explicit CPCMFormatConvertorBufferWrite(CPCMFormatConvertBuffer& buffer) : m_rBuffer(buffer) {}
    ~CPCMFormatConvertorBufferWrite() { m_rBuffer.Produce(m_nWritten); }
    CPCMFormatConvertorBufferWrite(const CPCMFormatConvertorBufferWrite&) = delete;
    CPCMFormatConvertorBufferWrite& operator=(const CPCMFormatConvertorBufferWrite&) = delete;

    uint8_t* Data() { return m_rBuffer.FreeSpace(); }  // first free byte
    int Size() const { return m_rBuffer.Free(); }      // free bytes
    // Records n more bytes written (negative counts are ignored).
    void Wrote(int n) {
        if (n > 0) m_nWritten += n;
    }

private:
    CPCMFormatConvertBuffer& m_rBuffer;
    int m_nWritten = 0;
};

// Scoped reader: hands out the filled front of a buffer and, when it ends, removes the bytes it
// was told were consumed, moving any rest to the front.
class CPCMFormatConvertorBufferRead {
public:
    explicit CPCMFormatConvertorBufferRead(CPCMFormatConvertBuffer& buffer) : m_rBuffer(buffer) {}
    ~CPCMFormatConvertorBufferRead() { m_rBuffer.Consume(m_nConsumed); }
    CPCMFormatConvertorBufferRead(const CPCMFormatConvertorBufferRead&) = delete;
    CPCMFormatConvertorBufferRead& operator=(const CPCMFormatConvertorBufferRead&) = delete;

    const uint8_t* Data() { return m_rBuffer.Data(); }  // first filled byte
    int Size() const { return m_rBuffer.Fill(); }       // filled bytes
    // Records n more bytes consumed (negative counts are ignored).
    void Consumed(int n) {
        if (n > 0) m_nConsumed += n;
    }

private:
    CPCMFormatConvertBuffer& m_rBuffer;
    int m_nConsumed = 0;
};

}  // namespace TE
