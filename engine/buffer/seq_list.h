#pragma once

#include <utility>
#include <vector>

namespace TE {

// A growable ring of slots. The capacity is a power of two, doubles when a full ring takes one
// more item and never shrinks. Empty state: head 0, tail capacity - 1, count 0.
template <class T>
class zoft_seq_list_base {
public:
    // capacity: initial number of slots, a power of two.
    explicit zoft_seq_list_base(int capacity = 64)
        : m_slots(static_cast<size_t>(capacity)), m_nCapacity(capacity), m_nTail(capacity - 1) {}

    // Appends after the tail, growing first when full.
    void PushBack(T item) {
        if (m_nCount == m_nCapacity) Grow();
        ++m_nCount;
        m_nTail = (m_nTail + 1) & (m_nCapacity - 1);
        m_slots[m_nTail] = std::move(item);
    }
    // Inserts before the head, growing first when full.
    void PushFront(T item) {
        if (m_nCount == m_nCapacity) Grow();
        ++m_nCount;
        m_nHead = (m_nHead - 1) & (m_nCapacity - 1);
        m_slots[m_nHead] = std::move(item);
    }
    // Moves the head item into *out; false when empty (out untouched).
    bool PopFront(T* out) {
        if (m_nCount == 0) return false;
        *out = std::move(m_slots[m_nHead]);
        m_slots[m_nHead] = T();
        m_nHead = (m_nHead + 1) & (m_nCapacity - 1);
        --m_nCount;
        return true;
    }
    // Empties every queued slot and returns to the empty state; the capacity stays.
    void Clear() {
        T item;
        while (PopFront(&item)) item = T();
        m_nHead = 0;
        m_nTail = m_nCapacity - 1;
    }

    int Capacity() const { return m_nCapacity; }
    int Count() const { return m_nCount; }
    int Head() const { return m_nHead; }
    int Tail() const { return m_nTail; }
    const T& Slot(int index) const { return m_slots[index]; }

private:
    // Doubles the capacity. A wrapped ring (tail < head) moves its head part to the top of the new
    // array so the items stay in order.
    void Grow() {
        const int old = m_nCapacity;
        std::vector<T> slots(static_cast<size_t>(old) * 2);
        for (int i = 0; i < old; ++i) {
            const int to = (m_nTail < m_nHead && i >= m_nHead) ? i + old : i;
            slots[to] = std::move(m_slots[i]);
        }
        if (m_nTail < m_nHead) m_nHead += old;
        m_slots = std::move(slots);
        m_nCapacity = old * 2;
    }

    std::vector<T> m_slots;
    int m_nCapacity;
    int m_nCount = 0;
    int m_nHead = 0;
    int m_nTail;
};

}  // namespace TE
