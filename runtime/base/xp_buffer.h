#pragma once
// The storage shared by xp::strutf8, xp::strutf16 and xp::stream: capacity (elements usable before
// growing, a power of two or 0), length (elements in use) and a malloc'd block of capacity + 1
// elements whose element after the last one in use is always 0. An empty value has no block.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

namespace korvane::av::xp::detail {

// The capacity for l elements counting the terminator: 2^(floor(log2 l) + 1); 1 gives 2, 8 gives 16.
uint64_t BufferTarget(uint64_t l);
// Ends the process for a request above the size limit or a failed allocation (programming errors).
[[noreturn]] void BufferFatal(const char* what, uint64_t elements);

template <typename T>
class buffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    buffer() = default;
    buffer(const buffer& other) { assign(other.data_, other.length_); }
    buffer(buffer&& other) noexcept
        : capacity_(std::exchange(other.capacity_, 0)),
          length_(std::exchange(other.length_, 0)),
          data_(std::exchange(other.data_, nullptr)) {}
    buffer& operator=(const buffer& other) {
        if (this != &other) assign(other.data_, other.length_);
        return *this;
    }
    buffer& operator=(buffer&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            capacity_ = std::exchange(other.capacity_, 0);
            length_ = std::exchange(other.length_, 0);
            data_ = std::exchange(other.data_, nullptr);
        }
        return *this;
    }
    ~buffer() { std::free(data_); }

    int32_t capacity() const { return capacity_; }
    uint32_t length() const { return length_; }
    T* data() const { return data_; }

    // Frees the block: capacity 0, length 0, no data.
    void clear() {
        std::free(data_);
        data_ = nullptr;
        capacity_ = 0;
        length_ = 0;
    }
    // Reallocates to the target capacity of l when it exceeds the current one.
    void grow(uint64_t l) {
        uint64_t target = BufferTarget(l);
        if (target > static_cast<uint64_t>(capacity_)) Reallocate(target);
    }
    // Reallocates to the target capacity of l when it is below the current one; 0 frees the block.
    void shrink(uint64_t l) {
        if (l == 0) {
            clear();
            return;
        }
        uint64_t target = BufferTarget(l);
        if (target < static_cast<uint64_t>(capacity_)) Reallocate(target);
    }
    // Sizes the block for n elements: shrinks to n + 1 below half the capacity, grows to n + 1 when n
    // reaches the capacity; 0 frees the block. New elements are zeroed.
    void resize(uint32_t n) {
        if (n == 0) {
            clear();
            return;
        }
        uint32_t old = length_;
        if (static_cast<uint64_t>(n) + 1 < static_cast<uint64_t>(capacity_) / 2) {
            shrink(static_cast<uint64_t>(n) + 1);
        } else if (n >= static_cast<uint32_t>(capacity_)) {
            grow(static_cast<uint64_t>(n) + 1);
        }
        if (n > old) std::memset(static_cast<void*>(data_ + old), 0, sizeof(T) * (n - old));
        length_ = n;
        data_[n] = 0;
    }
    // Copies n elements (which may lie in this buffer); null or 0 empties.
    void assign(const T* src, uint32_t n) {
        if (!src || n == 0) {
            clear();
            return;
        }
        if (Inside(src)) {
            buffer copy;
            copy.assign_fresh(src, n);
            *this = std::move(copy);
            return;
        }
        resize(n);
        std::memcpy(static_cast<void*>(data_), src, sizeof(T) * n);
    }
    // Appends n elements (which may lie in this buffer); grows when the new length reaches the capacity.
    void append(const T* src, uint32_t n) {
        if (!src || n == 0) return;
        uint64_t total = static_cast<uint64_t>(length_) + n;
        if (total > UINT32_MAX) BufferFatal("append", total);
        if (total >= static_cast<uint64_t>(capacity_)) {
            std::ptrdiff_t offset = Inside(src) ? src - data_ : -1;
            grow(total);
            if (offset >= 0) src = data_ + offset;
        }
        std::memmove(static_cast<void*>(data_ + length_), src, sizeof(T) * n);
        length_ = static_cast<uint32_t>(total);
        data_[length_] = 0;
    }
    // Replaces count elements at position by n elements; false, changing nothing, when the range is
    // not inside the buffer. An empty source deletes the range.
    bool replace(uint32_t position, uint32_t count, const T* src, uint32_t n) {
        if (position > length_ || static_cast<uint64_t>(position) + count > length_) return false;
        if (!src) n = 0;
        buffer result;
        uint32_t tail = length_ - position - count;
        uint64_t total = static_cast<uint64_t>(position) + n + tail;
        if (total > UINT32_MAX) BufferFatal("replace", total);
        if (total > 0) {
            result.resize(static_cast<uint32_t>(total));
            if (position) std::memcpy(static_cast<void*>(result.data_), data_, sizeof(T) * position);
            if (n) std::memcpy(static_cast<void*>(result.data_ + position), src, sizeof(T) * n);
            if (tail) {
                std::memcpy(static_cast<void*>(result.data_ + position + n), data_ + position + count,
                            sizeof(T) * tail);
            }
        }
        assign(result.data_, result.length_);
        return true;
    }
    // Frees the current block and adopts a malloc'd block of n elements (resized to hold the terminator).
    void attach(T* block, uint32_t n) {
        clear();
        if (!block) return;
        T* grown = static_cast<T*>(std::realloc(block, sizeof(T) * (static_cast<uint64_t>(n) + 1)));
        if (!grown) BufferFatal("attach", n);
        data_ = grown;
        data_[n] = 0;
        capacity_ = static_cast<int32_t>(n);
        length_ = n;
    }
    // Hands the block (malloc'd; free it with free) to the caller and leaves this buffer empty.
    T* detach() {
        T* block = data_;
        data_ = nullptr;
        capacity_ = 0;
        length_ = 0;
        return block;
    }

private:
    bool Inside(const T* p) const { return data_ && p >= data_ && p <= data_ + capacity_; }
    void assign_fresh(const T* src, uint32_t n) {
        resize(n);
        std::memcpy(static_cast<void*>(data_), src, sizeof(T) * n);
    }
    void Reallocate(uint64_t target) {
        uint64_t limit = sizeof(T) == 1 ? 0x7FFFFFFFull : 0x7FFFFFFFull / sizeof(T);
        if (target > limit) BufferFatal("size limit", target);
        T* block = static_cast<T*>(std::realloc(data_, sizeof(T) * (target + 1)));
        if (!block) BufferFatal("out of memory", target);
        data_ = block;
        capacity_ = static_cast<int32_t>(target);
        if (length_ > target) length_ = static_cast<uint32_t>(target);
        data_[length_] = 0;
    }

    int32_t capacity_ = 0;
    uint32_t length_ = 0;
    T* data_ = nullptr;
};

}  // namespace korvane::av::xp::detail
