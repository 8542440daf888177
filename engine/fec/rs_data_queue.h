#pragma once
// First-in first-out store of whole packets keyed by sequence number. Every element reads as a
// 2048-byte area (the stored bytes, then zeros); elements are recycled, so a warm queue does not
// allocate.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class RSDataQueue {
public:
    static constexpr int kAreaBytes = 2048;

    // Appends a copy of length bytes (at most 2048) under key; false when it does not fit or no
    // element could be had.
    bool vQueuePush(const uint8_t* bytes, int length, uint16_t key);
    // Removes the first element.
    void vQueuePop();
    // Removes the first element with key; false when there is none.
    bool vQueuePick(uint16_t key);
    // Copies length bytes (at most 2048) of the first element with key; false when there is none.
    bool vQueueNoteGet(uint16_t key, uint8_t* destination, int length) const;
    // Frees every element.
    void vQueueDestroy();
    int Count() const { return static_cast<int>(m_count); }

private:
    struct qnode {
        uint16_t key = 0;
        int length = 0;  // bytes stored; the rest of the area reads as zeros without being written
        std::array<uint8_t, kAreaBytes> data{};
    };
    // Element i, oldest first (the ring's size is a power of two).
    std::unique_ptr<qnode>& At(size_t i) { return m_ring[(m_head + i) & (m_ring.size() - 1)]; }
    const std::unique_ptr<qnode>& At(size_t i) const { return m_ring[(m_head + i) & (m_ring.size() - 1)]; }

    // The stored elements are a ring: m_count of them from m_head on, oldest first, so that removing
    // the oldest (every packet once the store is full) moves the head instead of the rest. The ring
    // grows (doubling, in order) only when a push finds it full.
    std::vector<std::unique_ptr<qnode>> m_ring;
    size_t m_head = 0;
    size_t m_count = 0;
    std::vector<std::unique_ptr<qnode>> m_free;
};
