#include "engine/fec/rs_data_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

bool RSDataQueue::vQueuePush(const uint8_t* bytes, int length, uint16_t key) {
    if (bytes == nullptr || length < 0 || length > kAreaBytes) return false;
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
    m_items.push_back(std::move(node));
    return true;
}

void RSDataQueue::vQueuePop() {
    if (m_items.empty()) return;
    m_free.push_back(std::move(m_items.front()));
    m_items.erase(m_items.begin());
}

bool RSDataQueue::vQueuePick(uint16_t key) {
    const auto it =
        std::find_if(m_items.begin(), m_items.end(), [key](const auto& n) { return n->key == key; });
    if (it == m_items.end()) return false;
    m_free.push_back(std::move(*it));
    m_items.erase(it);
    return true;
}

bool RSDataQueue::vQueueNoteGet(uint16_t key, uint8_t* destination, int length) const {
    if (destination == nullptr || length < 0 || length > kAreaBytes) return false;
    for (const auto& n : m_items) {
        if (n->key != key) continue;
        const int stored = std::min(length, n->length);
        std::memcpy(destination, n->data.data(), static_cast<size_t>(stored));
        std::memset(destination + stored, 0, static_cast<size_t>(length - stored));
        return true;
    }
    return false;
}

void RSDataQueue::vQueueDestroy() {
    for (auto& n : m_items) m_free.push_back(std::move(n));
    m_items.clear();
}
