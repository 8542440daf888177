#pragma once
// The three bounded lists of the retransmission state (at most 200 items each, oldest dropped
// first): requested packets, arrived packets and the loss-statistics list. One lock guards all
// three, so an arriving packet's whole bookkeeping (Arrive) takes it once; an owner may hand the
// lists a lock of its own (UseLock) and change them together with other state under it.
#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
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

// A fixed ring of at most N items, oldest first; appending to a full ring drops the oldest. The
// items' sequences are kept beside them as well, so a search reads 2 bytes per item, not the item;
// an item's sequence is not changed in place. A search for a sequence newer than every one held
// (the common case: the next packet of a stream) ends without reading the items (see MayHold).
template <typename T, size_t N>
class BoundedRing {
public:
    size_t size() const { return m_nSize; }
    bool empty() const { return m_nSize == 0; }
    void clear() { m_nSize = 0; }
    T& operator[](size_t i) { return m_items[(m_nHead + i) % N]; }
    const T& operator[](size_t i) const { return m_items[(m_nHead + i) % N]; }
    void push_back(const T& item) {
        if (m_nSize == N) {
            m_nHead = (m_nHead + 1) % N;
            --m_nSize;
        }
        const size_t at = (m_nHead + m_nSize) % N;
        m_items[at] = item;
        m_seqs[at] = item.usSeq;
        NoteSeq(item.usSeq);
        ++m_nSize;
    }
    // False when no item can have sequence seq: seq lies ahead of m_nNewest by 1 to 65535 - m_nSpread
    // steps, and every item lies 0 to m_nSpread steps behind m_nNewest, so seq lies 1 to 65535 steps
    // ahead of each item and equals none, across the 16-bit wrap as anywhere else.
    bool MayHold(uint16_t seq) const {
        if (m_nSize == 0) return false;
        const uint32_t ahead = static_cast<uint16_t>(seq - m_nNewest);
        return ahead == 0 || ahead > kSeqSpace - 1 - m_nSpread;
    }
    // Removes item i, closing the gap.
    void erase(size_t i) {
        for (size_t k = i; k + 1 < m_nSize; ++k) {
            (*this)[k] = (*this)[k + 1];
            m_seqs[(m_nHead + k) % N] = m_seqs[(m_nHead + k + 1) % N];
        }
        --m_nSize;
    }
    // Index of the first item with sequence seq, or size(). The ring is searched as its two
    // contiguous runs (head to the array's end, then its start), with no index arithmetic per item.
    size_t find(uint16_t seq) const {
        if (!MayHold(seq)) return m_nSize;
        const size_t firstRun = std::min(m_nSize, N - m_nHead);
        const size_t i = FindInRun(m_seqs.data() + m_nHead, firstRun, seq);
        if (i < firstRun) return i;
        return firstRun + FindInRun(m_seqs.data(), m_nSize - firstRun, seq);
    }
    // Index of the first of n sequences equal to seq, or n; eight sequences are compared at a time.
    static size_t FindInRun(const uint16_t* s, size_t n, uint16_t seq) {
        size_t i = 0;
        const __m128i key = _mm_set1_epi16(static_cast<short>(seq));
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const int hits = _mm_movemask_epi8(_mm_cmpeq_epi16(v, key));
            if (hits != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits))) / 2;
        }
        for (; i < n; ++i)
            if (s[i] == seq) return i;
        return n;
    }

private:
    static constexpr uint32_t kSeqSpace = 65536;
    // Past this spread the bound is worked out again from the items: it only grows as sequences
    // come, while the items it bounds drop out of the ring.
    static constexpr uint32_t kRecountSpread = kSeqSpace / 2;

    // Keeps the bound MayHold relies on (every item 0 to m_nSpread steps behind m_nNewest) with seq
    // appended; m_nSize does not count it yet.
    void NoteSeq(uint16_t seq) {
        if (m_nSize == 0) {
            m_nNewest = seq;
            m_nSpread = 0;
            return;
        }
        const uint32_t ahead = static_cast<uint16_t>(seq - m_nNewest);
        // Otherwise seq lies 65536 - ahead <= m_nSpread steps behind m_nNewest (or on it): in bounds.
        if (ahead == 0 || ahead > kSeqSpace - 1 - m_nSpread) return;
        // Newer than every item, without coming round to the oldest: each item now lies ahead steps
        // further behind.
        m_nNewest = seq;
        m_nSpread += ahead;
        if (m_nSpread < kRecountSpread) return;
        uint32_t spread = 0;  // seq is m_nNewest
        for (size_t i = 0; i < m_nSize; ++i) {
            const uint16_t behind = static_cast<uint16_t>(m_nNewest - m_seqs[(m_nHead + i) % N]);
            spread = std::max<uint32_t>(spread, behind);
        }
        m_nSpread = spread;
    }

    std::array<T, N> m_items{};
    std::array<uint16_t, N> m_seqs{};
    size_t m_nHead = 0, m_nSize = 0;
    uint16_t m_nNewest = 0;  // a sequence no item lies ahead of
    uint32_t m_nSpread = 0;  // steps: no item lies further behind m_nNewest
};

class ArqReqManager {
public:
    static constexpr size_t kMaxItems = 200;

    // False when the requested list is empty as of the latest change to it, so no lookup in it can
    // succeed: read without the lock (the size is published at the end of every change).
    bool AnyRequested() const { return m_nRequestedShown.load(std::memory_order_acquire) != 0; }
    bool FindMultiARQItem(uint16_t seq);
    // 0 with *item filled, -1 when absent or item is null.
    int GetMultiARQItem(uint16_t seq, MultiArqItem* item);
    void PopMultiARQItem(uint16_t seq);
    // Appends; an item whose first request time is 0 empties the list first. -1 for null.
    int CacheMultiARQList(uint16_t seq, const MultiArqItem* item);

    bool FindRequestARQItem(uint16_t seq);
    void CacheRequestARQList(uint16_t seq, uint32_t length, uint32_t tick);
    // Appends the arrival unless the list holds seq already (one look under the lock): true when
    // appended.
    bool CacheRequestARQListIfNew(uint16_t seq, uint32_t length, uint32_t tick);
    void CacheLossStatARQList(uint16_t seq, uint32_t length, uint32_t tick);
    // One arriving packet of sequence seq, under one taking of the lock: when seq was requested and
    // requested is given, *requested gets the item as it was and the item is marked received; the
    // arrival is appended unless the arrival list holds seq already; a packet that was not requested
    // goes to the loss-statistics list. True when seq was requested.
    bool Arrive(uint16_t seq, uint32_t length, uint32_t tick, MultiArqItem* requested);
    void Clear();

    // Makes the lists take lock instead of their own, before they are in use. Every call above
    // takes it; the calls below expect the caller to hold it already (and never take it).
    void UseLock(std::mutex& lock) { m_pLock = &lock; }
    bool ArriveUnderLock(uint16_t seq, uint32_t length, uint32_t tick, MultiArqItem* requested);
    // The requested item of seq, or null; valid until the next change of the lists.
    MultiArqItem* RequestedUnderLock(uint16_t seq) {
        const size_t i = m_requested.find(seq);
        return i == m_requested.size() ? nullptr : &m_requested[i];
    }
    bool ArrivedUnderLock(uint16_t seq) const { return m_arrived.find(seq) != m_arrived.size(); }
    void PopMultiARQItemUnderLock(uint16_t seq);
    void CacheMultiARQListUnderLock(uint16_t seq, const MultiArqItem& item);

    // Calls fn(item) for every arrival (after: the arrival list) or loss-statistics (before) item
    // whose tick lies in (fromTick, toTick].
    template <typename Fn>
    void ForEachArrival(bool after, uint32_t fromTick, uint32_t toTick, Fn fn) {
        std::lock_guard guard(*m_pLock);
        const auto& list = after ? m_arrived : m_lossStat;
        for (size_t k = 0; k < list.size(); ++k) {
            const ArrivalItem& i = list[k];
            if (static_cast<int32_t>(i.ulTick - fromTick) > 0 && static_cast<int32_t>(toTick - i.ulTick) >= 0)
                fn(i);
        }
    }

private:
    // Publishes the requested list's size; the lock is held.
    void PublishRequested() { m_nRequestedShown.store(m_requested.size(), std::memory_order_release); }

    std::mutex m_oLock;
    std::mutex* m_pLock = &m_oLock;  // the lock guarding the lists
    // Read without the lock by the playout thread for every played packet: on a line of its own,
    // apart from the lock word the receive path writes for every packet.
    alignas(64) std::atomic<size_t> m_nRequestedShown{0};
    alignas(64) BoundedRing<MultiArqItem, kMaxItems> m_requested;
    BoundedRing<ArrivalItem, kMaxItems> m_arrived;
    BoundedRing<ArrivalItem, kMaxItems> m_lossStat;
};

}  // namespace ZoftARQ
