#pragma once
// xp::barray: fixed-capacity array of N elements kept sorted by the key each element begins with.
// Elements are plain records moved with memmove.

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace korvane::av::xp {

template <typename T, typename K, int N>
class barray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>);
    static_assert(sizeof(T) >= sizeof(K));

public:
    barray() = default;
    barray(const barray& other) { *this = other; }
    barray& operator=(const barray& other) {
        count_ = other.count_;
        std::memcpy(elems_, other.elems_, sizeof(T) * count_);
        return *this;
    }

    // The element with key, or end().
    T* find(const K& key) {
        int i = LowerBound(key);
        return (i < count_ && KeyOf(elems_[i]) == key) ? &elems_[i] : end();
    }
    // The element with key: the present one unchanged, or a new zeroed element carrying key at its
    // sorted place; end() when the array is full.
    T* insert(const K& key) {
        T element{};
        std::memcpy(static_cast<void*>(&element), &key, sizeof(K));
        return insert(element);
    }
    // As insert(key), writing the whole element when its key is new.
    T* insert(const T& element) {
        K key = KeyOf(element);
        int i = LowerBound(key);
        if (i < count_ && KeyOf(elems_[i]) == key) return &elems_[i];
        if (count_ >= N) return end();
        std::memmove(static_cast<void*>(&elems_[i + 1]), &elems_[i], sizeof(T) * (count_ - i));
        elems_[i] = element;
        ++count_;
        return &elems_[i];
    }
    // Removes the element with key (later ones move down); returns the position it held, or end()
    // when the key is absent.
    T* erase(const K& key) {
        int i = LowerBound(key);
        if (i >= count_ || !(KeyOf(elems_[i]) == key)) return end();
        std::memmove(static_cast<void*>(&elems_[i]), &elems_[i + 1], sizeof(T) * (count_ - i - 1));
        --count_;
        return &elems_[i];
    }

    T* begin() { return elems_; }
    T* end() { return elems_ + count_; }
    int size() const { return count_; }
    int capacity() const { return N; }
    bool full() const { return count_ >= N; }
    T& operator[](int i) { return elems_[i]; }

private:
    static K KeyOf(const T& element) {
        K key;
        std::memcpy(&key, static_cast<const void*>(&element), sizeof(K));
        return key;
    }
    // Binary search: the first index whose key is not less than key.
    int LowerBound(const K& key) const {
        int lo = 0, hi = count_;
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (KeyOf(elems_[mid]) < key) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    }

    T elems_[N]{};
    int count_ = 0;
};

}  // namespace korvane::av::xp
