/*
 * Stores packets in heap rows that stay put, while two parallel arrays hold the row numbers and
 * keys in arrival order. A push takes a free row, or makes one if none is free, and a removal
 * hands the row back for reuse. The two arrays must change together, since a position found in one
 * is used to index the other.
 */
#include "engine/fec/rs_data_queue.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "engine/fec/rs_data_list.h"

RSDataQueue::RSDataQueue() {
    // Room for as many elements as a sequence list holds, so a store kept beside one does not grow
    // its order arrays on the receive path.
    m_order.reserve(RSDataList::kSlots);
    m_keys.reserve(RSDataList::kSlots);
    m_free.reserve(RSDataList::kSlots);
}

RSDataQueue::~RSDataQueue() = default;

bool RSDataQueue::vQueuePush(const uint8_t* bytes, int length, uint16_t key) {
    if (bytes == nullptr || length < 0 || length > kAreaBytes) return false;
    uint16_t row = 0;
    if (!m_free.empty()) {
        row = m_free.back();
        m_free.pop_back();
    } else {
        // Row numbers are 16 bits wide, so 65536 rows, numbered 0 to 65535, are the limit.
        if (m_rows.size() > std::numeric_limits<uint16_t>::max()) return false;
        // Without an initializer the 2048 data bytes are not zeroed. The stored length marks which
        // of them are valid.
        std::unique_ptr<Row> made(new (std::nothrow) Row);
        if (!made) return false;
        row = static_cast<uint16_t>(m_rows.size());
        m_rows.push_back(std::move(made));
    }
    Row& r = *m_rows[row];
    r.length = length;
    std::memcpy(r.data, bytes, static_cast<size_t>(length));
    m_order.push_back(row);
    m_keys.push_back(key);
    return true;
}

size_t RSDataQueue::Find(uint16_t key) const {
    return static_cast<size_t>(std::find(m_keys.begin(), m_keys.end(), key) - m_keys.begin());
}

void RSDataQueue::Drop(size_t position) {
    // The row number has to be read before the erase below removes it.
    m_free.push_back(m_order[position]);
    m_order.erase(m_order.begin() + static_cast<std::ptrdiff_t>(position));
    m_keys.erase(m_keys.begin() + static_cast<std::ptrdiff_t>(position));
}

void RSDataQueue::vQueuePop() {
    if (!m_order.empty()) Drop(0);
}

bool RSDataQueue::vQueuePick(uint16_t key) {
    const size_t at = Find(key);
    if (at == m_order.size()) return false;
    Drop(at);
    return true;
}

bool RSDataQueue::vQueueNoteGet(uint16_t key, uint8_t* destination, int length) const {
    if (destination == nullptr || length < 0 || length > kAreaBytes) return false;
    const size_t at = Find(key);
    if (at == m_order.size()) return false;
    const Row& r = *m_rows[m_order[at]];
    // With 100 bytes stored and 160 asked for, 100 are copied and 60 zeros follow; with 300
    // stored, just the first 160 are copied.
    const int stored = std::min(length, r.length);
    std::memcpy(destination, r.data, static_cast<size_t>(stored));
    std::memset(destination + stored, 0, static_cast<size_t>(length - stored));
    return true;
}

// Moves every held row to the free list. The memory is kept for later pushes and released with the
// queue itself.
void RSDataQueue::vQueueDestroy() {
    m_free.insert(m_free.end(), m_order.begin(), m_order.end());
    m_order.clear();
    m_keys.clear();
}
