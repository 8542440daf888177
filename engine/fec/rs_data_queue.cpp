#include "engine/fec/rs_data_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

bool RSDataQueue::vQueuePush(const uint8_t* bytes, int length, uint16_t key) {
    if (bytes == nullptr || length < 0 || length > kAreaBytes) return false;
    if (m_count == m_ring.size()) {
        std::vector<std::unique_ptr<qnode>> grown;
        grown.resize(std::max<size_t>(8, m_ring.size() * 2));
        for (size_t i = 0; i < m_count; ++i) grown[i] = std::move(At(i));
        m_ring = std::move(grown);
        m_head = 0;
    }
    std::unique_ptr<qnode> node;
    if (!m_free.empty()) {
        node = std::move(m_free.back());
        m_free.pop_back();
    } else {
        node.reset(new (std::nothrow) qnode);
        if (!node) return false;
    }
    node->key = key;
    node->length = length;
    std::memcpy(node->data.data(), bytes, static_cast<size_t>(length));
    At(m_count) = std::move(node);
    ++m_count;
    return true;
}

void RSDataQueue::vQueuePop() {
    if (m_count == 0) return;
    m_free.push_back(std::move(At(0)));
    m_head = (m_head + 1) & (m_ring.size() - 1);
    --m_count;
}

bool RSDataQueue::vQueuePick(uint16_t key) {
    size_t i = 0;
    while (i < m_count && At(i)->key != key) ++i;
    if (i == m_count) return false;
    m_free.push_back(std::move(At(i)));
    // The later elements move up one place, keeping their order.
    for (; i + 1 < m_count; ++i) At(i) = std::move(At(i + 1));
    --m_count;
    return true;
}

bool RSDataQueue::vQueueNoteGet(uint16_t key, uint8_t* destination, int length) const {
    if (destination == nullptr || length < 0 || length > kAreaBytes) return false;
    for (size_t i = 0; i < m_count; ++i) {
        const qnode& n = *At(i);
        if (n.key != key) continue;
        const int stored = std::min(length, n.length);
        std::memcpy(destination, n.data.data(), static_cast<size_t>(stored));
        std::memset(destination + stored, 0, static_cast<size_t>(length - stored));
        return true;
    }
    return false;
}

void RSDataQueue::vQueueDestroy() {
    for (size_t i = 0; i < m_count; ++i) m_free.push_back(std::move(At(i)));
    m_head = m_count = 0;
}
