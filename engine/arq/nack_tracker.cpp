/*
 * Predicts which skipped packets are still worth requesting. A received packet that jumps ahead
 * creates entries for the gap, each with an estimated timestamp and time to play; later arrivals
 * erase entries or let them ripen to missing, and played packets drop or re-time them. A NACK list
 * then reads the missing entries that have enough time left. Entries sit in a ring by unwrapped
 * sequence, so the range of live entries must stay below the ring's size.
 */
#include "engine/arq/nack_tracker.h"

#include <algorithm>

namespace ZoftARQ {

NackTracker::NackTracker() {
    m_nThreshold = 2;
    m_nMaxSize = 500;
    UpdateSampleRate(16000);
    SetMaxNackListSize(200);
}

void NackTracker::Erase(int64_t s) {
    // Outside the live range a slot may belong to another sequence, as s and s + 1024 share one,
    // so nothing is touched.
    if (s < m_llLo || s >= m_llHi) return;
    Element& e = At(s);
    if (!e.used) return;
    e.used = false;
    --m_nCount;
    if (e.missing) --m_nMissing;
}

void NackTracker::EraseBelow(int64_t s) {
    // Entries are erased before m_llLo rises, because Erase ignores sequences below it. An empty
    // list gets an empty range, which keeps later scans short.
    for (int64_t k = m_llLo; k < std::min(s, m_llHi); ++k) Erase(k);
    if (s > m_llLo) m_llLo = std::min(s, m_llHi);
    if (m_nCount == 0) m_llLo = m_llHi;
}

void NackTracker::Reset() {
    std::lock_guard guard(*m_pLock);
    for (Element& e : m_ring) e.used = false;
    m_nCount = 0;
    m_nMissing = 0;
    PublishMissing();
    m_llLo = m_llHi = 0;
    m_bAnyReceived = m_bAnyDecoded = false;
    m_llLastRecv = m_llLastDecoded = 0;
    m_nLastRecvTs = m_nLastDecodedTs = 0;
    m_nRateKHz = 48;
    m_nSamplesPerPacket = 60;
}

void NackTracker::UpdateSampleRate(int hz) {
    std::lock_guard guard(*m_pLock);
    // Rates below 1000 Hz are ignored, so the divisor used for play times can't become 0.
    if (hz >= 1000) m_nRateKHz = hz / 1000;
}

void NackTracker::SetNackThreshold(int packets) {
    std::lock_guard guard(*m_pLock);
    m_nThreshold = packets;
}

void NackTracker::SetMaxNackListSize(size_t n) {
    std::lock_guard guard(*m_pLock);
    m_nMaxSize = std::min<size_t>(n, kRing - 1);
    LimitSize();
    PublishMissing();
}

size_t NackTracker::Size() {
    std::lock_guard guard(*m_pLock);
    return m_nCount;
}

int64_t NackTracker::Unwrap(uint16_t seq) const {
    // The signed 16-bit difference picks the nearest match: after 65534, sequence 1 differs by 3
    // and becomes 65537, while a late 65533 stays 65533.
    const int16_t diff =
        static_cast<int16_t>(static_cast<uint16_t>(seq - static_cast<uint16_t>(m_llLastRecv)));
    return m_llLastRecv + diff;
}

void NackTracker::LimitSize() {
    if (!m_bAnyReceived) return;
    EraseBelow(m_llLastRecv - static_cast<int64_t>(m_nMaxSize));
}

void NackTracker::UpdateLastReceivedPacket(uint16_t seq, uint32_t ts) {
    std::lock_guard guard(*m_pLock);
    Received(seq, ts);
    PublishMissing();
}

void NackTracker::UpdateLastReceivedPacket(uint16_t seq, uint32_t ts, int hz) {
    std::lock_guard guard(*m_pLock);
    ReceivedUnderLock(seq, ts, hz);
}

void NackTracker::ReceivedUnderLock(uint16_t seq, uint32_t ts, int hz) {
    Received(seq, ts);
    if (hz >= 1000) m_nRateKHz = hz / 1000;
    PublishMissing();
}

void NackTracker::Received(uint16_t seq, uint32_t ts) {
    // The first packet only sets the starting point: nothing before it counts as missing.
    if (!m_bAnyReceived) {
        m_bAnyReceived = true;
        m_llLastRecv = seq;
        m_nLastRecvTs = ts;
        m_llLo = m_llHi = seq + 1;
        if (!m_bAnyDecoded) {
            m_llLastDecoded = seq;
            m_nLastDecodedTs = ts;
        }
        return;
    }
    const int64_t s = Unwrap(seq);
    if (s == m_llLastRecv) return;
    // A late or retransmitted packet fills its gap here and then returns, leaving the newest
    // sequence and timestamp as they were.
    Erase(s);
    if (s < m_llLastRecv) return;
    const int64_t gap = s - m_llLastRecv;
    if (ts != m_nLastRecvTs) m_nSamplesPerPacket = static_cast<uint32_t>((ts - m_nLastRecvTs) / gap);
    // With threshold 2, a jump from 10 to 13 creates 11 and 12 unmarked; 14 moves the edge to 12
    // and marks 11, so slight reordering doesn't trigger a request.
    const int64_t edge = s - m_nThreshold;
    for (int64_t k = m_llLo; k < std::min(edge, m_llHi); ++k)
        if (At(k).used && !At(k).missing) {
            At(k).missing = true;
            ++m_nMissing;
        }
    // Only the newest entries that the ring and the size limit can hold are made.
    const int64_t keepFrom = std::max(m_llLastRecv + 1, s - static_cast<int64_t>(m_nMaxSize));
    // Frees the slots the new entries will reuse; overwriting a used one would leave the counts
    // too high.
    EraseBelow(std::max(m_llLo, s - static_cast<int64_t>(kRing - 1)));
    if (m_nCount == 0) m_llLo = keepFrom;
    for (int64_t k = keepFrom; k < s; ++k) {
        // After sequence 10 at timestamp 960 with 960 samples per packet, 12 is estimated at 2880.
        // If 960 was also played last, at 48 kHz that leaves 1920 / 48 = 40 ms.
        const uint32_t est = m_nLastRecvTs + static_cast<uint32_t>(k - m_llLastRecv) * m_nSamplesPerPacket;
        const int64_t play = static_cast<int64_t>(static_cast<uint32_t>(est - m_nLastDecodedTs) / m_nRateKHz);
        At(k) = Element{play, est, k < edge, true};
        ++m_nCount;
        if (k < edge) ++m_nMissing;
    }
    m_llHi = std::max(m_llHi, s);
    m_llLastRecv = s;
    m_nLastRecvTs = ts;
    LimitSize();
}

void NackTracker::UpdateLastDecodedPacket(uint16_t seq, uint32_t ts) {
    if (ts == 0) return;
    std::lock_guard guard(*m_pLock);
    DecodedUnderLock(seq, ts);
}

void NackTracker::DecodedUnderLock(uint16_t seq, uint32_t ts) {
    if (ts == 0) return;
    const int64_t s = m_bAnyReceived ? Unwrap(seq) : seq;
    // A sequence no newer than the last played one counts as 20 ms more of playout: entries with
    // at most 20 ms left go, the others lose 20 ms, and the played timestamp advances to match, by
    // 960 samples at 48 kHz.
    if (m_bAnyDecoded && s <= m_llLastDecoded) {
        for (int64_t k = m_llLo; k < m_llHi; ++k) {
            if (!At(k).used) continue;
            // Stopping here relies on play times rising with the sequence.
            if (At(k).timeToPlayMs > 20) break;
            Erase(k);
            m_llLo = k + 1;
        }
        for (int64_t k = m_llLo; k < m_llHi; ++k)
            if (At(k).used) At(k).timeToPlayMs -= 20;
        m_nLastDecodedTs += static_cast<uint32_t>(20 * m_nRateKHz);
        PublishMissing();
        return;
    }
    m_bAnyDecoded = true;
    m_llLastDecoded = s;
    m_nLastDecodedTs = ts;
    // Entries up to the played packet are too late to use; the rest are timed afresh from its
    // timestamp.
    EraseBelow(s + 1);
    for (int64_t k = m_llLo; k < m_llHi; ++k) {
        Element& e = At(k);
        if (e.used)
            e.timeToPlayMs = static_cast<int64_t>(static_cast<uint32_t>(e.estimatedTs - m_nLastDecodedTs) /
                                                  static_cast<uint32_t>(m_nRateKHz));
    }
    PublishMissing();
}

void NackTracker::GetNackList(int64_t rtt, std::vector<uint16_t>& out) {
    std::lock_guard guard(*m_pLock);
    GetNackListUnderLock(rtt, out);
}

void NackTracker::GetNackListUnderLock(int64_t rtt, std::vector<uint16_t>& out) {
    out.clear();
    for (int64_t k = m_llLo; k < m_llHi; ++k) {
        const Element& e = At(k);
        // The comparison is strict: with rtt 40 an entry due in 40 ms is left out. Entries aren't
        // changed, so a later call can return the same sequence again.
        if (e.used && e.missing && e.timeToPlayMs > rtt) out.push_back(static_cast<uint16_t>(k));
    }
}

std::vector<uint16_t> NackTracker::GetNackList(int64_t rtt) {
    std::vector<uint16_t> out;
    GetNackList(rtt, out);
    return out;
}

}  // namespace ZoftARQ
