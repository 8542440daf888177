#pragma once
// First-in first-out store of whole packets keyed by sequence number. Every element reads as a
// 2048-byte area (the stored bytes, then zeros); elements are recycled, so a warm queue does not
// allocate.
#include <cstdint>
#include <memory>
#include <vector>

class RSDataQueue {
public:
    static constexpr int kAreaBytes = 2048;

    RSDataQueue();
    ~RSDataQueue();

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
    int Count() const { return static_cast<int>(m_order.size()); }

private:
    // Every stored packet is copied into a row.
    struct Row {
        int length;  // bytes stored; the rest of the area reads as zeros without being written
        uint8_t data[kAreaBytes];
    };
    // Position in m_order of the first element with key, or m_order.size().
    size_t Find(uint16_t key) const;
    void Drop(size_t position);

    // Rows stay where they were made; the queue's order is kept in two small arrays beside them
    // (row numbers and keys, oldest first), so dropping the oldest element or one in the middle
    // moves a few bytes per element held, not the elements, and a search reads 2 bytes per element.
    std::vector<std::unique_ptr<Row>> m_rows;  // every row made so far
    std::vector<uint16_t> m_order;             // rows held, oldest first
    std::vector<uint16_t> m_keys;              // their keys, in the same order
    std::vector<uint16_t> m_free;              // rows made and not held
};
