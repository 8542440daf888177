/*
 * Keeps one malloc block together with its valid size, capacity and allocation step. Growth goes
 * through AdjustBuffer, which never frees the old block; CopyFrom, Resize and Append save the old
 * pointer first, copy what they need, then free it if the block moved. When allocation fails they
 * free it too, so the buffer ends up empty.
 */
#include "runtime/bin/bi_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "runtime/bin/bi_records.h"

namespace korvane::av {

CBIBuffer::CBIBuffer(const CBIBuffer& other) {
    // The allocation step is not copied; it stays 1, so the copy's capacity equals its size.
    CopyFrom(other.data_, other.size_);
}

CBIBuffer& CBIBuffer::operator=(const CBIBuffer& other) {
    if (this != &other) CopyFrom(other.data_, other.size_);
    return *this;
}

CBIBuffer::~CBIBuffer() {
    std::free(data_);
}

int CBIBuffer::Empty() {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    return 1;
}

int CBIBuffer::SetAllocBase(uint32_t n) {
    // The step is a divisor in AdjustBuffer, so it must not be 0.
    if (n == 0) return 0;
    granularity_ = n;
    return 1;
}

// Callers keep the old pointer and free it themselves when the block moved.
int CBIBuffer::AdjustBuffer(uint32_t n) {
    // Reuses the block and never shrinks it. This also catches n = 0, so n - 1 below can't wrap.
    if (capacity_ >= n) {
        size_ = n;
        return 1;
    }
    // Rounds up to a multiple of the step: with 512, n = 300 gives 512 and n = 513 gives 1024. The
    // 64-bit result shows when the rounding passes 32 bits, which counts as a failed allocation.
    uint64_t cap = uint64_t(granularity_) * ((uint64_t(n) - 1) / granularity_ + 1);
    auto* block = cap > UINT32_MAX ? nullptr : static_cast<uint8_t*>(std::malloc(cap));
    if (block == nullptr) {
        // The old block is not freed here; the caller's saved pointer is now the only one to it.
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
        return 0;
    }
    data_ = block;
    size_ = n;
    capacity_ = uint32_t(cap);
    return 1;
}

int CBIBuffer::CopyFrom(const uint8_t* src, uint32_t n) {
    if (src != nullptr && src == data_) return 0;
    if (src == nullptr || n == 0) return Empty();
    uint8_t* old = data_;
    if (!AdjustBuffer(n)) {
        std::free(old);
        return 0;
    }
    std::memcpy(data_, src, n);
    if (old != data_) std::free(old);
    return 1;
}

int CBIBuffer::CopyFromTXBuffer(const CBIBuffer& other) {
    if (&other == this) return 0;
    return CopyFrom(other.data_, other.size_);
}

int CBIBuffer::Attach(uint8_t* block, uint32_t n) {
    if (block != nullptr && block == data_) return 0;
    Empty();
    if (block == nullptr || n == 0) {
        // Ownership passes even for n = 0, so the block is freed rather than left to the caller.
        std::free(block);
        return 1;
    }
    data_ = block;
    size_ = capacity_ = n;
    return 1;
}

// The caller must release the result with std::free. The allocation step stays set.
uint8_t* CBIBuffer::Detach() {
    uint8_t* p = data_;
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    return p;
}

uint8_t* CBIBuffer::Resize(uint32_t n) {
    if (n == 0) {
        Empty();
        return nullptr;
    }
    uint8_t* old = data_;
    uint32_t oldSize = size_;
    if (!AdjustBuffer(n)) {
        std::free(old);
        return nullptr;
    }
    // An unmoved block already has its leading bytes in place. Bytes added by growth are not
    // initialised.
    if (old != data_) {
        if (old != nullptr) std::memcpy(data_, old, std::min(oldSize, n));
        std::free(old);
    }
    return data_;
}

uint8_t* CBIBuffer::Append(const uint8_t* src, uint32_t n) {
    if (src == nullptr || n == 0) return nullptr;
    // Summed in 64 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32. Refusing here leaves the
    // contents intact.
    if (uint64_t(size_) + n > UINT32_MAX) return nullptr;
    uint8_t* old = data_;
    uint32_t oldSize = size_;
    // src may point into our own block: keep the old block alive until the copy is done.
    if (!AdjustBuffer(oldSize + n)) {
        std::free(old);
        return nullptr;
    }
    if (old != data_ && old != nullptr) std::memcpy(data_, old, oldSize);
    // If the block stayed in place, src may overlap the destination, hence memmove.
    std::memmove(data_ + oldSize, src, n);
    if (old != data_) std::free(old);
    return data_;
}

int CBIBuffer::Compare(const uint8_t* p, uint32_t n) const {
    if (p == nullptr) return -1;
    uint32_t common = std::min(size_, n);
    // memcmp is skipped for 0 bytes, as data_ may be null. For "abc" against "abcd" the 3 common
    // bytes match, and the shorter length gives -1.
    int r = common == 0 ? 0 : std::memcmp(data_, p, common);
    if (r != 0 || size_ == n) return r;
    return size_ < n ? -1 : 1;
}

int CBIBuffer::GetAt(uint32_t pos, uint8_t* byte) const {
    if (byte == nullptr || pos >= size_) return 0;
    *byte = data_[pos];
    return 1;
}

int CBIBuffer::SetAt(uint32_t pos, uint8_t byte) {
    if (pos >= size_) return 0;
    data_[pos] = byte;
    return 1;
}

CBIBuffer& CBIBuffer::operator=(const tag_bi_buf& rec) {
    CopyFrom(rec.data, rec.size);
    return *this;
}

CBIBuffer::operator tag_bi_buf() const {
    return tag_bi_buf(data_, int(size_));
}

void CBIBuffer::Swap(CBIBuffer& other) {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    // The step travels with the block.
    std::swap(granularity_, other.granularity_);
    std::swap(capacity_, other.capacity_);
}

}  // namespace korvane::av
