#pragma once
// The three bounded lists of the retransmission state (at most 200 items each, oldest dropped
// first), each under its own lock: requested packets, arrived packets and the loss-statistics list.
#include <cstdint>
#include <deque>
#include <mutex>

namespace ZoftARQ {

struct MultiArqItem {
    uint16_t usSeq;        // network sequence
    uint32_t ulCount;      // requests sent
    uint8_t bReceived;     // it arrived (or was played) after being requested
    uint32_t ulElapsed;    // ms since the first request, at most 2000
    uint32_t ulFirstTime;  // tick of the first request, ms
};

struct ArrivalItem {
    uint16_t usSeq;
    uint32_t ulLength;  // bytes
    uint32_t ulTick;    // ms
};

class ArqReqManager {
public:
    static constexpr size_t kMaxItems = 200;

    bool FindMultiARQItem(uint16_t seq);
    // 0 with *item filled, -1 when absent or item is null.
    int GetMultiARQItem(uint16_t seq, MultiArqItem* item);
    void PopMultiARQItem(uint16_t seq);
    // Appends; an item whose first request time is 0 empties the list first. -1 for null.
    int CacheMultiARQList(uint16_t seq, const MultiArqItem* item);
    // Sets the received flag of a requested item: false when absent.
    bool SetReceived(uint16_t seq);

    bool FindRequestARQItem(uint16_t seq);
    void CacheRequestARQList(uint16_t seq, uint32_t length, uint32_t tick);
    void CacheLossStatARQList(uint16_t seq, uint32_t length, uint32_t tick);
    void Clear();
    // Calls fn(item) for every arrival (after: the arrival list) or loss-statistics (before) item
    // whose tick lies in (fromTick, toTick].
    template <typename Fn>
    void ForEachArrival(bool after, uint32_t fromTick, uint32_t toTick, Fn fn) {
        std::lock_guard guard(after ? m_oArrLock : m_oLossLock);
        for (const ArrivalItem& i : after ? m_arrived : m_lossStat)
            if (static_cast<int32_t>(i.ulTick - fromTick) > 0 && static_cast<int32_t>(toTick - i.ulTick) >= 0)
                fn(i);
    }

private:
    std::mutex m_oReqLock, m_oArrLock, m_oLossLock;
    std::deque<MultiArqItem> m_requested;
    std::deque<ArrivalItem> m_arrived;
    std::deque<ArrivalItem> m_lossStat;
};

}  // namespace ZoftARQ
