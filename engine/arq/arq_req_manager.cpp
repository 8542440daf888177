#include "engine/arq/arq_req_manager.h"

#include <algorithm>

#include "engine/os/zoft_log.h"

namespace ZoftARQ {

namespace {

template <typename T>
auto FindSeq(std::deque<T>& list, uint16_t seq) {
    return std::find_if(list.begin(), list.end(), [seq](const T& i) { return i.usSeq == seq; });
}

template <typename T>
void AppendBounded(std::deque<T>& list, const T& item) {
    while (list.size() >= ArqReqManager::kMaxItems) list.pop_front();
    list.push_back(item);
}

}  // namespace

bool ArqReqManager::FindMultiARQItem(uint16_t seq) {
    std::lock_guard guard(m_oReqLock);
    return FindSeq(m_requested, seq) != m_requested.end();
}

int ArqReqManager::GetMultiARQItem(uint16_t seq, MultiArqItem* item) {
    if (item == nullptr) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][ARQNotify]: pstArqItem NULL.\n");
        return -1;
    }
    std::lock_guard guard(m_oReqLock);
    const auto it = FindSeq(m_requested, seq);
    if (it == m_requested.end()) return -1;
    *item = *it;
    return 0;
}

void ArqReqManager::PopMultiARQItem(uint16_t seq) {
    std::lock_guard guard(m_oReqLock);
    const auto it = FindSeq(m_requested, seq);
    if (it != m_requested.end()) m_requested.erase(it);
}

int ArqReqManager::CacheMultiARQList(uint16_t seq, const MultiArqItem* item) {
    if (item == nullptr) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][ARQNotify]: Fmt error.\n");
        return -1;
    }
    std::lock_guard guard(m_oReqLock);
    if (item->ulFirstTime == 0) m_requested.clear();
    MultiArqItem copy = *item;
    copy.usSeq = seq;
    AppendBounded(m_requested, copy);
    return 0;
}

bool ArqReqManager::SetReceived(uint16_t seq) {
    std::lock_guard guard(m_oReqLock);
    const auto it = FindSeq(m_requested, seq);
    if (it == m_requested.end()) return false;
    it->bReceived = 1;
    return true;
}

bool ArqReqManager::FindRequestARQItem(uint16_t seq) {
    std::lock_guard guard(m_oArrLock);
    return FindSeq(m_arrived, seq) != m_arrived.end();
}

void ArqReqManager::CacheRequestARQList(uint16_t seq, uint32_t length, uint32_t tick) {
    std::lock_guard guard(m_oArrLock);
    AppendBounded(m_arrived, ArrivalItem{seq, length, tick});
}

void ArqReqManager::CacheLossStatARQList(uint16_t seq, uint32_t length, uint32_t tick) {
    std::lock_guard guard(m_oLossLock);
    AppendBounded(m_lossStat, ArrivalItem{seq, length, tick});
}

void ArqReqManager::Clear() {
    {
        std::lock_guard guard(m_oReqLock);
        m_requested.clear();
    }
    {
        std::lock_guard guard(m_oArrLock);
        m_arrived.clear();
    }
    std::lock_guard guard(m_oLossLock);
    m_lossStat.clear();
}

}  // namespace ZoftARQ
