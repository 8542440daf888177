#pragma once
// xpstl::vector: growable array. The first allocation holds as many elements as fit in 128 bytes
// (at least one); later growth takes the larger of the request and twice the capacity.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace korvane::av::xpstl {

template <typename T>
class vector {
public:
    // Position over one element; swap exchanges the contents of two elements.
    class iterator {
    public:
        explicit iterator(T* p = nullptr) : p_(p) {}
        T& operator*() const { return *p_; }
        T* operator->() const { return p_; }
        iterator& operator++() {
            ++p_;
            return *this;
        }
        bool operator==(const iterator& o) const { return p_ == o.p_; }
        void swap(iterator other) {
            using std::swap;
            swap(*p_, *other.p_);
        }

    private:
        T* p_;
    };

    vector() = default;
    vector(const vector& other) { CopyFrom(other); }
    vector(vector&& other) noexcept
        : capacity_(std::exchange(other.capacity_, 0)),
          size_(std::exchange(other.size_, 0)),
          data_(std::exchange(other.data_, nullptr)) {}
    vector& operator=(const vector& other) {
        if (this != &other) {
            clear();
            CopyFrom(other);
        }
        return *this;
    }
    vector& operator=(vector&& other) noexcept {
        if (this != &other) {
            Free();
            capacity_ = std::exchange(other.capacity_, 0);
            size_ = std::exchange(other.size_, 0);
            data_ = std::exchange(other.data_, nullptr);
        }
        return *this;
    }
    ~vector() { Free(); }

    // Appends a copy; returns 0.
    int Add(const T& value) {
        if (size_ + 1 > static_cast<uint32_t>(capacity_)) {
            T copy(value);  // value may live in this vector's block
            reserve(size_ + 1);
            new (data_ + size_) T(std::move(copy));
        } else {
            new (data_ + size_) T(value);
        }
        ++size_;
        return 0;
    }
    // Makes room for n elements (see the class comment for the rule).
    void reserve(uint32_t n) {
        if (n <= static_cast<uint32_t>(capacity_)) return;
        uint64_t target = capacity_ == 0 ? std::max<uint64_t>(kFirstCapacity, n)
                                         : std::max<uint64_t>(n, 2ull * static_cast<uint64_t>(capacity_));
        if (target > static_cast<uint64_t>(INT32_MAX)) std::abort();
        T* block = static_cast<T*>(::operator new(sizeof(T) * target));
        for (uint32_t i = 0; i < size_; ++i) {
            new (block + i) T(std::move(data_[i]));
            data_[i].~T();
        }
        ::operator delete(data_);
        data_ = block;
        capacity_ = static_cast<int32_t>(target);
    }
    // Inserts count copies of value before index position; -1, changing nothing, for a count of 0 or a
    // position beyond the end; else 0.
    int insert(uint32_t position, const T& value, uint32_t count = 1) {
        if (count == 0 || position > size_) return -1;
        T copy(value);
        reserve(size_ + count);
        // Move the tail up by count, from the back.
        for (uint32_t i = size_; i > position; --i) {
            uint32_t from = i - 1, to = from + count;
            new (data_ + to) T(std::move(data_[from]));
            data_[from].~T();
        }
        for (uint32_t i = 0; i < count; ++i) new (data_ + position + i) T(copy);
        size_ += count;
        return 0;
    }
    // Removes the element at position; -1 when it is beyond the end, else 0.
    int erase(uint32_t position) { return erase(position, position); }
    // Removes elements first..last inclusive and closes the gap; -1 when last < first or last is beyond
    // the end, else 0.
    int erase(uint32_t first, uint32_t last) {
        if (last < first || last >= size_) return -1;
        uint32_t n = last - first + 1;
        for (uint32_t i = first; i + n < size_; ++i) data_[i] = std::move(data_[i + n]);
        for (uint32_t i = size_ - n; i < size_; ++i) data_[i].~T();
        size_ -= n;
        return 0;
    }
    // Destroys every element; keeps the block.
    void clear() {
        for (uint32_t i = 0; i < size_; ++i) data_[i].~T();
        size_ = 0;
    }

    uint32_t size() const { return size_; }
    int32_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](uint32_t i) { return data_[i]; }
    const T& operator[](uint32_t i) const { return data_[i]; }
    iterator begin() { return iterator(data_); }
    iterator end() { return iterator(data_ + size_); }
    iterator at(uint32_t i) { return iterator(data_ + i); }

private:
    static constexpr uint32_t kFirstCapacity = sizeof(T) >= 128 ? 1 : 128 / sizeof(T);

    void CopyFrom(const vector& other) {
        reserve(other.size_);
        for (uint32_t i = 0; i < other.size_; ++i) new (data_ + i) T(other.data_[i]);
        size_ = other.size_;
    }
    void Free() {
        clear();
        ::operator delete(data_);
        data_ = nullptr;
        capacity_ = 0;
    }

    int32_t capacity_ = 0;
    uint32_t size_ = 0;
    T* data_ = nullptr;
};

}  // namespace korvane::av::xpstl
