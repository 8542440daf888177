#pragma once
// VBuffer: a growable byte buffer whose capacity is always a multiple of its allocation base.
#include <cstdint>

class VBuffer {
public:
    VBuffer() = default;
    VBuffer(const VBuffer& other);
    VBuffer& operator=(const VBuffer& other);
    ~VBuffer();

    uint8_t* GetData() const { return m_data; }
    uint32_t GetLength() const { return m_length; }
    uint32_t GetCapacity() const { return m_capacity; }

    // Sizes the buffer to n bytes (contents of a grown buffer are not kept); false when it failed.
    bool SetLength(uint32_t n);
    // Copies n bytes of src; false when src is the buffer's own data. Null or empty input empties it.
    bool CopyFrom(const uint8_t* src, uint32_t n);
    bool CopyFromTXBuffer(const VBuffer& other) { return CopyFrom(other.m_data, other.m_length); }
    // Appends n bytes (null or empty input is ignored); the data pointer.
    uint8_t* Append(const uint8_t* src, uint32_t n);
    // Keeps min(length, n) bytes; 0 empties the buffer.
    bool Resize(uint32_t n);
    // Takes ownership of a malloc'd block of n bytes.
    void Attach(uint8_t* data, uint32_t n);
    // Hands the block out (free it with free()) and empties the buffer.
    uint8_t* Detach();
    // memcmp order; a shorter equal prefix compares less.
    int Compare(const VBuffer& other) const;
    // Byte at index; false past the length.
    bool GetAt(uint32_t index, uint8_t& value) const;
    bool SetAt(uint32_t index, uint8_t value);
    // Allocation granularity in bytes; 0 is refused.
    bool SetAllocBase(uint32_t base);
    void Swap(VBuffer& other);
    void Empty();

private:
    // Makes room for n bytes: when the capacity is below n, allocates a new block (n rounded up to the
    // base) and makes it current, returning the old block for the caller to free; the length becomes n
    // (0 when allocation failed).
    uint8_t* AdjustBuffer(uint32_t n, bool& failed);

    uint8_t* m_data = nullptr;
    uint32_t m_length = 0;
    uint32_t m_allocBase = 1;
    uint32_t m_capacity = 0;
};
