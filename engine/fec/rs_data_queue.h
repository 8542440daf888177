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
    int Count() const { return static_cast<int>(m_items.size()); }

private:
    struct qnode {
        uint16_t key = 0;
        int length = 0;  // bytes stored; the rest of the area reads as zeros without being written
        std::array<uint8_t, kAreaBytes> data{};
    };
    std::vector<std::unique_ptr<qnode>> m_items;  // oldest first
    std::vector<std::unique_ptr<qnode>> m_free;
};
