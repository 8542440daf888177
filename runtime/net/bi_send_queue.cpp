/*
 * Holds each packet's buffer from Add until it is cancelled, erased or cleared, and frees it then.
 * Ids come from a counter that Clear does not reset, so a later packet does not take over the id
 * of a cleared one.
 */
#include "runtime/net/bi_send_queue.h"

#include <cstdlib>

namespace korvane::av {

CBISendQueue::~CBISendQueue() {
    Clear();
}

uint32_t CBISendQueue::Add(uint8_t* data, uint32_t length, uint32_t tries, uint32_t interval_ms,
                           uint8_t notify) {
    std::lock_guard<std::mutex> guard(m_lock);
    const uint32_t id = ++m_lastId;
    tagsenddata item;
    item.data = data;
    item.length = length;
    item.tries = tries;
    item.interval = interval_ms;
    // 0 lies before any current time, so the packet is due at the first walk.
    item.nexttime = 0;
    item.notify = notify;
    m_items.insert(id, item);
    return id;
}

bool CBISendQueue::Cancel(uint32_t id) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_items.findnode(id)) return false;
    EraseLocked(id);
    return true;
}

std::vector<uint32_t> CBISendQueue::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<uint32_t> notified;
    for (Map::iterator it = m_items.begin(); !it.atEnd(); ++it) {
        // The id is noted here because the caller reports it after the lock is released.
        if (it->value.notify) notified.push_back(it->key);
        std::free(it->value.data);
    }
    m_items.clear();
    return notified;
}

bool CBISendQueue::AnyDue(uint32_t now) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (Map::iterator it = m_items.begin(); !it.atEnd(); ++it) {
        if (now >= it->value.nexttime) return true;
    }
    return false;
}

void CBISendQueue::EraseLocked(uint32_t id) {
    if (Map::Node* node = m_items.findnode(id)) {
        // The map holds a bare pointer, so the buffer is freed before its entry goes.
        std::free(node->value.data);
        m_items.erase(id);
    }
}

}  // namespace korvane::av
