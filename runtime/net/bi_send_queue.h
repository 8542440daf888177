#pragma once
// CBISendQueue: the outgoing packets of one command channel by id (ascending), under one lock.
// The channels walk it themselves while holding Lock().

#include <cstdint>
#include <mutex>
#include <vector>

#include "runtime/base/xpstl_map.h"
#include "runtime/net/bi_channel.h"

namespace korvane::av {

class CBISendQueue {
public:
    using Map = xpstl::map<uint32_t, tagsenddata>;

    CBISendQueue() = default;
    CBISendQueue(const CBISendQueue&) = delete;
    CBISendQueue& operator=(const CBISendQueue&) = delete;
    // Frees every packet.
    ~CBISendQueue();

    // Queues a packet (taking data) due at once; its id (the first is 1). Takes the lock.
    uint32_t Add(uint8_t* data, uint32_t length, uint32_t tries, uint32_t interval_ms, uint8_t notify);
    // Removes and frees id; false when absent. Takes the lock.
    bool Cancel(uint32_t id);
    // Removes and frees every packet; the ids whose notify flag was set, ascending. Takes the lock.
    std::vector<uint32_t> Clear();
    // Whether a packet is due at now (calendar seconds). Takes the lock.
    bool AnyDue(uint32_t now);
    // The number of queued packets (call with the lock held).
    uint32_t SizeLocked() const { return m_items.size(); }

    // For walks: the lock and the packets (use the map only while holding the lock).
    std::mutex& Lock() { return m_lock; }
    Map& Items() { return m_items; }
    // Frees and removes id (call with the lock held, outside an iteration over the map).
    void EraseLocked(uint32_t id);

private:
    std::mutex m_lock;
    Map m_items;
    uint32_t m_lastId = 0;
};

}  // namespace korvane::av
