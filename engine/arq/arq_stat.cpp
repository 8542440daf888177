/*
 * Computes receive statistics from packet events. Samples go into a ring whose maximum and mean
 * are renewed only after enough new ones; sequences and arrival times feed loss and jitter
 * figures, read per interval; byte counts go into millisecond buckets that a rate read sums. The
 * sample ring takes a lock, while the other two classes take none, so their callers must not run
 * them concurrently.
 */
#include "engine/arq/arq_stat.h"

#include <algorithm>
#include <cstdlib>

#include "engine/os/zoft_log.h"

namespace ZoftARQ {

void ArqStatUtil::RecvPacket(uint32_t value) {
    std::lock_guard guard(*m_pLock);
    Add(value);
}

uint32_t ArqStatUtil::RecvPacketAndAvg(uint32_t value) {
    std::lock_guard guard(*m_pLock);
    Add(value);
    return Avg();
}

void ArqStatUtil::Add(uint32_t value) {
    m_samples[m_nWrite] = value;
    m_nWrite = (m_nWrite + 1) % kRing;
    // Both counters stop at 101, so they can't overflow while nobody reads, and the maximum and
    // the mean each restart only their own.
    m_nSinceMax = std::min(m_nSinceMax + 1, kRing + 1);
    m_nSinceAvg = std::min(m_nSinceAvg + 1, kRing + 1);
}

uint32_t ArqStatUtil::CalcMax() {
    std::lock_guard guard(*m_pLock);
    // Until 99 samples have come since the last computation the old result stands, which is 0 at
    // the start. After 150 unread samples the counter is 101 and n is 100, the whole ring.
    if (m_nSinceMax < kRing - 1) return m_nMax;
    const int n = std::min(m_nSinceMax, kRing);
    uint32_t best = 0;
    for (int i = 0; i < n; ++i) best = std::max(best, m_samples[(m_nWrite - 1 - i + kRing) % kRing]);
    m_nMax = best;
    m_nSinceMax = 0;
    return m_nMax;
}

uint32_t ArqStatUtil::CalcAvg() {
    std::lock_guard guard(*m_pLock);
    return Avg();
}

uint32_t ArqStatUtil::Avg() {
    if (m_nSinceAvg < kRing - 1) return m_nAvg;
    const int n = std::min(m_nSinceAvg, kRing);
    float sum = 0;
    for (int i = 0; i < n; ++i) sum += static_cast<float>(m_samples[(m_nWrite - 1 - i + kRing) % kRing]);
    m_nAvg = static_cast<uint32_t>(sum / static_cast<float>(n));
    m_nSinceAvg = 0;
    return m_nAvg;
}

void CTransportArq::UpdateStatistics(uint16_t seq, uint32_t arrivalMs, uint32_t frameMs) {
    if (!m_bAny) {
        m_bAny = true;
        m_nBaseSeq = m_nMaxSeq = m_nLastSeq = seq;
        m_nLastArrival = arrivalMs;
        m_nReceived = 1;
        return;
    }
    ++m_nReceived;
    const uint16_t ahead = static_cast<uint16_t>(seq - m_nMaxSeq);
    // A step of 1 to 32767 counts as forward, anything else as late or duplicate. From 65535 to 2
    // the step is 3 and seq is smaller, so a cycle of 65536 is added.
    if (ahead != 0 && ahead < 0x8000) {
        if (seq < m_nMaxSeq) m_nCycles += 65536;
        m_nMaxSeq = seq;
    } else {
        ++m_nOutOfOrder;
    }
    const int64_t expectedDelta =
        static_cast<int64_t>(static_cast<int16_t>(static_cast<uint16_t>(seq - m_nLastSeq))) * frameMs;
    const int64_t d =
        std::llabs(static_cast<int64_t>(arrivalMs) - static_cast<int64_t>(m_nLastArrival) - expectedDelta);
    // The jitter moves by 1/16 of its distance to d, rounded: from 0, d = 10 gives (160 + 8) >> 4
    // = 10 sixteenths. Jumps of 5000 ms or more, such as a wrapped arrival tick, are left out, yet
    // the next packet is measured from this one.
    if (d < 5000) m_nJitter += static_cast<uint32_t>((16 * d - static_cast<int64_t>(m_nJitter) + 8) >> 4);
    m_nLastSeq = seq;
    m_nLastArrival = arrivalMs;
}

void CTransportArq::Statistics(uint32_t nowMs, uint32_t* expected, uint32_t* received, uint32_t* jitter,
                               uint8_t* fraction) {
    if (m_bAny && (!m_bHaveStats || nowMs - m_nLastStatTime >= 1000)) {
        const uint32_t extMax = m_nCycles + m_nMaxSeq;
        const uint32_t totalExpected = extMax - m_nBaseSeq + 1;
        m_nExpected = totalExpected - m_nPriorExpected;
        m_nReceivedInterval = m_nReceived - m_nPriorReceived;
        m_nPriorExpected = totalExpected;
        m_nPriorReceived = m_nReceived;
        const int64_t lost = static_cast<int64_t>(m_nExpected) - m_nReceivedInterval;
        // 100 expected and 90 received give 2560 / 100 = 25. Duplicates can make lost negative,
        // which reads as 0. Expected grows only when a packet is received, so lost stays below it
        // and the quotient fits 8 bits.
        m_nFraction = (m_nExpected == 0 || lost <= 0) ? 0 : static_cast<uint8_t>((lost << 8) / m_nExpected);
        m_bHaveStats = true;
        m_nLastStatTime = nowMs;
    }
    if (expected) *expected = m_nExpected;
    if (received) *received = m_nReceivedInterval;
    if (jitter) *jitter = m_nJitter >> 4;
    if (fraction) *fraction = m_nFraction;
}

void ArqBitRateStat::Update(uint32_t bytes, uint32_t nowMs) {
    const int i = static_cast<int>(nowMs % kBuckets);
    // Times 2000 ms apart share a bucket, such as 500 and 2500, so bytes of another time are
    // dropped before adding.
    if (m_time[i] != nowMs) {
        m_time[i] = nowMs;
        m_bytes[i] = 0;
    }
    m_bytes[i] += bytes;
    if (m_bytes[i] != 0 && !m_listed[i]) {
        m_listed[i] = true;
        m_list[m_nListed++] = static_cast<uint16_t>(i);
    }
}

void ArqBitRateStat::EraseOld(uint32_t nowMs) {
    // A bucket that is not listed holds no bytes: emptying it changes nothing.
    int kept = 0;
    for (int k = 0; k < m_nListed; ++k) {
        const uint16_t i = m_list[k];
        // The unsigned difference also empties buckets later than nowMs, as it wraps to a huge
        // value. The list is compacted in place, since kept never passes k.
        if (nowMs - m_time[i] >= m_nWindow) m_bytes[i] = 0;
        if (m_bytes[i] == 0) {
            m_listed[i] = false;
        } else {
            m_list[kept++] = i;
        }
    }
    m_nListed = kept;
}

uint32_t ArqBitRateStat::Rate(uint32_t nowMs) {
    EraseOld(nowMs);
    uint64_t sum = 0;
    for (int k = 0; k < m_nListed; ++k) sum += m_bytes[m_list[k]];
    return static_cast<uint32_t>(static_cast<double>(sum) * m_fScale);
}

}  // namespace ZoftARQ
