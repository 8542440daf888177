/*
 * Tracks retransmission requests and arrivals in three bounded rings that share one lock. A
 * request enters the requested list through a Cache call, is copied out and marked when its packet
 * arrives, and stays until a Pop, a clearing or newer items remove it. The UnderLock variants do
 * the work without locking, because one thread can't take a std::mutex twice.
 */
#include "engine/arq/arq_req_manager.h"

#include <algorithm>

#include "engine/os/zoft_log.h"

namespace ZoftARQ {

bool ArqReqManager::FindMultiARQItem(uint16_t seq) {
    std::lock_guard guard(*m_pLock);
    return m_requested.find(seq) != m_requested.size();
}

int ArqReqManager::GetMultiARQItem(uint16_t seq, MultiArqItem* item) {
    if (item == nullptr) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][ARQNotify]: pstArqItem NULL.\n");
        return -1;
    }
    // The item is copied out under the lock, so the caller's copy stays valid however the list
    // changes afterwards.
    std::lock_guard guard(*m_pLock);
    const size_t i = m_requested.find(seq);
    if (i == m_requested.size()) return -1;
    *item = m_requested[i];
    return 0;
}

void ArqReqManager::PopMultiARQItem(uint16_t seq) {
    std::lock_guard guard(*m_pLock);
    PopMultiARQItemUnderLock(seq);
}

void ArqReqManager::PopMultiARQItemUnderLock(uint16_t seq) {
    const size_t i = m_requested.find(seq);
    if (i != m_requested.size()) m_requested.erase(i);
    PublishRequested();
}

int ArqReqManager::CacheMultiARQList(uint16_t seq, const MultiArqItem* item) {
    if (item == nullptr) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][ARQNotify]: Fmt error.\n");
        return -1;
    }
    std::lock_guard guard(*m_pLock);
    CacheMultiARQListUnderLock(seq, *item);
    return 0;
}

void ArqReqManager::CacheMultiARQListUnderLock(uint16_t seq, const MultiArqItem& item) {
    // The size is published once, after both the clearing and the append, so a reader without the
    // lock doesn't see the list as empty in between.
    if (item.ulFirstTime == 0) m_requested.clear();
    MultiArqItem copy = item;
    copy.usSeq = seq;
    m_requested.push_back(copy);
    PublishRequested();
}

bool ArqReqManager::FindRequestARQItem(uint16_t seq) {
    std::lock_guard guard(*m_pLock);
    return m_arrived.find(seq) != m_arrived.size();
}

void ArqReqManager::CacheRequestARQList(uint16_t seq, uint32_t length, uint32_t tick) {
    std::lock_guard guard(*m_pLock);
    m_arrived.push_back(ArrivalItem{seq, length, tick});
}

// Search and append share one taking of the lock, so of two threads bringing the same sequence one
// appends and the other gets false.
bool ArqReqManager::CacheRequestARQListIfNew(uint16_t seq, uint32_t length, uint32_t tick) {
    std::lock_guard guard(*m_pLock);
    if (m_arrived.find(seq) != m_arrived.size()) return false;
    m_arrived.push_back(ArrivalItem{seq, length, tick});
    return true;
}

void ArqReqManager::CacheLossStatARQList(uint16_t seq, uint32_t length, uint32_t tick) {
    std::lock_guard guard(*m_pLock);
    m_lossStat.push_back(ArrivalItem{seq, length, tick});
}

bool ArqReqManager::Arrive(uint16_t seq, uint32_t length, uint32_t tick, MultiArqItem* requested) {
    std::lock_guard guard(*m_pLock);
    return ArriveUnderLock(seq, length, tick, requested);
}

bool ArqReqManager::ArriveUnderLock(uint16_t seq, uint32_t length, uint32_t tick, MultiArqItem* requested) {
    const size_t i = m_requested.find(seq);
    const bool wasRequested = i != m_requested.size();
    // The copy is taken before the mark, so *requested still tells whether the packet had arrived
    // earlier. With a null requested the item stays unmarked, though the result is still true.
    if (wasRequested && requested != nullptr) {
        *requested = m_requested[i];
        m_requested[i].bReceived = 1;
    }
    if (m_arrived.find(seq) == m_arrived.size()) m_arrived.push_back(ArrivalItem{seq, length, tick});
    // Has no duplicate check: an unrequested packet that comes twice is appended here twice.
    if (!wasRequested) m_lossStat.push_back(ArrivalItem{seq, length, tick});
    return wasRequested;
}

void ArqReqManager::Clear() {
    std::lock_guard guard(*m_pLock);
    m_requested.clear();
    PublishRequested();
    m_arrived.clear();
    m_lossStat.clear();
}

}  // namespace ZoftARQ
