/*
 * Holds bytes in one malloc'd block and tracks length and capacity apart, so shrinking or emptying
 * keeps the block for reuse. Copying, appending and resizing get their room from AdjustBuffer,
 * which swaps in a larger block but leaves the old one with the caller. The caller moves over what
 * it still needs, then frees it.
 */
#include "room/transport/v_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

// The base is set first because CopyFrom rounds the new block with it; the source's spare capacity
// is not taken over.
VBuffer::VBuffer(const VBuffer& other) : m_allocBase(other.m_allocBase) {
    CopyFrom(other.m_data, other.m_length);
}

VBuffer& VBuffer::operator=(const VBuffer& other) {
    if (this != &other) {
        m_allocBase = other.m_allocBase;
        CopyFrom(other.m_data, other.m_length);
    }
    return *this;
}

VBuffer::~VBuffer() {
    std::free(m_data);
}

uint8_t* VBuffer::AdjustBuffer(uint32_t n, bool& failed) {
    failed = false;
    uint8_t* old = nullptr;
    if (m_capacity < n) {
        // With n = 10 and a base of 8 this gives (10 + 7) / 8 * 8 = 16. The 64-bit sum keeps an n
        // near UINT32_MAX from wrapping to a small block.
        const uint64_t rounded = (uint64_t{n} + m_allocBase - 1) / m_allocBase * m_allocBase;
        auto* block = rounded <= UINT32_MAX ? static_cast<uint8_t*>(std::malloc(rounded)) : nullptr;
        if (!block) {
            failed = true;
            m_length = 0;
            return nullptr;
        }
        old = m_data;
        m_data = block;
        m_capacity = static_cast<uint32_t>(rounded);
    }
    m_length = n;
    return old;
}

bool VBuffer::SetLength(uint32_t n) {
    bool failed = false;
    std::free(AdjustBuffer(n, failed));
    return !failed;
}

bool VBuffer::CopyFrom(const uint8_t* src, uint32_t n) {
    if (src != nullptr && src == m_data) return false;
    if (!src || n == 0) {
        m_length = 0;
        return true;
    }
    bool failed = false;
    uint8_t* old = AdjustBuffer(n, failed);
    if (failed) return false;
    std::memcpy(m_data, src, n);
    std::free(old);
    return true;
}

uint8_t* VBuffer::Append(const uint8_t* src, uint32_t n) {
    if (!src || n == 0) return m_data;
    const uint32_t before = m_length;
    // A wrapped 32-bit sum would size the block too small for the second memcpy. The pointer
    // returned is the same as on success without growth, so a caller learns of a refusal only from
    // the length.
    if (uint64_t{before} + n > UINT32_MAX) return m_data;
    bool failed = false;
    uint8_t* old = AdjustBuffer(before + n, failed);
    if (failed) {
        m_length = before;  // the old block stays current
        return m_data;
    }
    if (old) std::memcpy(m_data, old, before);
    std::memcpy(m_data + before, src, n);  // src may lie in the old block, still allocated here
    std::free(old);
    return m_data;
}

bool VBuffer::Resize(uint32_t n) {
    if (n == 0) {
        m_length = 0;
        return true;
    }
    // Taken before AdjustBuffer, which overwrites m_length. Growing from 4 to 10 copies 4 bytes
    // and leaves the other 6 uninitialised.
    const uint32_t keep = std::min(m_length, n);
    bool failed = false;
    uint8_t* old = AdjustBuffer(n, failed);
    if (failed) return false;
    if (old) std::memcpy(m_data, old, keep);
    std::free(old);
    return true;
}

void VBuffer::Attach(uint8_t* data, uint32_t n) {
    std::free(m_data);
    m_data = data;
    m_length = data ? n : 0;
    // The capacity is n as given, not rounded to the base.
    m_capacity = m_length;
}

uint8_t* VBuffer::Detach() {
    uint8_t* out = std::exchange(m_data, nullptr);
    m_length = 0;
    m_capacity = 0;
    return out;
}

int VBuffer::Compare(const VBuffer& other) const {
    const uint32_t common = std::min(m_length, other.m_length);
    // An empty buffer may have a null pointer, so memcmp is skipped.
    const int r = common ? std::memcmp(m_data, other.m_data, common) : 0;
    if (r != 0) return r;
    return m_length < other.m_length ? -1 : (m_length > other.m_length ? 1 : 0);
}

bool VBuffer::GetAt(uint32_t index, uint8_t& value) const {
    if (index >= m_length) return false;
    value = m_data[index];
    return true;
}

bool VBuffer::SetAt(uint32_t index, uint8_t value) {
    if (index >= m_length) return false;
    m_data[index] = value;
    return true;
}

bool VBuffer::SetAllocBase(uint32_t base) {
    // AdjustBuffer divides by the base.
    if (base == 0) return false;
    m_allocBase = base;
    return true;
}

void VBuffer::Swap(VBuffer& other) {
    std::swap(m_data, other.m_data);
    std::swap(m_length, other.m_length);
    std::swap(m_allocBase, other.m_allocBase);
    std::swap(m_capacity, other.m_capacity);
}

void VBuffer::Empty() {
    m_length = 0;
}
