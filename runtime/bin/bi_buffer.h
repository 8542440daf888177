#pragma once
// CBIBuffer: a growable byte buffer owning one malloc block.
#include <cstdint>

namespace korvane::av {

struct tag_bi_buf;

class CBIBuffer {
public:
    CBIBuffer() = default;
    CBIBuffer(const CBIBuffer& other);
    CBIBuffer& operator=(const CBIBuffer& other);
    ~CBIBuffer();

    // Frees the block and zeroes size and capacity; returns 1.
    int Empty();
    // True when no block is held.
    bool IsEmpty() const { return data_ == nullptr; }
    // The block pointer (null when empty).
    uint8_t* GetNativeBuf() const { return data_; }
    // Number of valid bytes.
    uint32_t GetSize() const { return size_; }
    // Size of the owned block in bytes.
    uint32_t GetCapacity() const { return capacity_; }
    // Sets the allocation granularity in bytes; 0 is refused (returns 0).
    int SetAllocBase(uint32_t n);
    // Makes room for n bytes without keeping old contents; 0 when allocation fails (buffer then empty).
    int AdjustBuffer(uint32_t n);
    // Replaces the contents by n bytes of src; null src or n = 0 empties. Own block as src is refused.
    int CopyFrom(const uint8_t* src, uint32_t n);
    // CopyFrom of another buffer's bytes.
    int CopyFromTXBuffer(const CBIBuffer& other);
    // Takes ownership of a malloc block of n bytes; the own block is refused.
    int Attach(uint8_t* block, uint32_t n);
    // Hands the malloc block to the caller and leaves the buffer empty.
    uint8_t* Detach();
    // Resizes to n bytes keeping the leading bytes; n = 0 empties and returns null.
    uint8_t* Resize(uint32_t n);
    // Appends n bytes; null src or n = 0 returns null and changes nothing.
    uint8_t* Append(const uint8_t* src, uint32_t n);
    // Compares with n bytes at p: -1 for null p, else byte order then length decides.
    int Compare(const uint8_t* p, uint32_t n) const;
    // Reads the byte at pos; 0 for a null out-pointer or pos >= size.
    int GetAt(uint32_t pos, uint8_t* byte) const;
    // Writes the byte at pos; 0 for pos >= size.
    int SetAt(uint32_t pos, uint8_t byte);
    // Copies the record's bytes in.
    CBIBuffer& operator=(const tag_bi_buf& rec);
    // A new record holding a copy of the bytes.
    operator tag_bi_buf() const;
    // Exchanges all fields with other.
    void Swap(CBIBuffer& other);

private:
    uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t granularity_ = 1;
    uint32_t capacity_ = 0;
};

}  // namespace korvane::av
