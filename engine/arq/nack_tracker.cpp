#include "engine/arq/nack_tracker.h"

namespace ZoftARQ {

NackTracker::NackTracker() {
    m_nThreshold = 2;
    m_nMaxSize = 500;
    UpdateSampleRate(16000);
    SetMaxNackListSize(200);
}

void NackTracker::Reset() {
    std::lock_guard guard(m_oLock);
    m_list.clear();
    m_bAnyReceived = m_bAnyDecoded = false;
    m_llLastRecv = m_llLastDecoded = 0;
    m_nLastRecvTs = m_nLastDecodedTs = 0;
    m_nRateKHz = 48;
    m_nSamplesPerPacket = 60;
}

void NackTracker::UpdateSampleRate(int hz) {
    std::lock_guard guard(m_oLock);
    if (hz >= 1000) m_nRateKHz = hz / 1000;
}

void NackTracker::SetNackThreshold(int packets) {
    std::lock_guard guard(m_oLock);
    m_nThreshold = packets;
}

void NackTracker::SetMaxNackListSize(size_t n) {
    std::lock_guard guard(m_oLock);
    m_nMaxSize = n;
    LimitSize();
}

size_t NackTracker::Size() {
    std::lock_guard guard(m_oLock);
    return m_list.size();
}

int64_t NackTracker::Unwrap(uint16_t seq) const {
    const int16_t diff =
        static_cast<int16_t>(static_cast<uint16_t>(seq - static_cast<uint16_t>(m_llLastRecv)));
    return m_llLastRecv + diff;
}

void NackTracker::LimitSize() {
    if (!m_bAnyReceived) return;
    const int64_t limit = m_llLastRecv - static_cast<int64_t>(m_nMaxSize);
    m_list.erase(m_list.begin(), m_list.lower_bound(limit));
}

void NackTracker::UpdateLastReceivedPacket(uint16_t seq, uint32_t ts) {
    std::lock_guard guard(m_oLock);
    if (!m_bAnyReceived) {
        m_bAnyReceived = true;
        m_llLastRecv = seq;
        m_nLastRecvTs = ts;
        if (!m_bAnyDecoded) {
            m_llLastDecoded = seq;
            m_nLastDecodedTs = ts;
        }
        return;
    }
    const int64_t s = Unwrap(seq);
    if (s == m_llLastRecv) return;
    m_list.erase(s);
    if (s < m_llLastRecv) return;
    const int64_t gap = s - m_llLastRecv;
    if (ts != m_nLastRecvTs) m_nSamplesPerPacket = static_cast<uint32_t>((ts - m_nLastRecvTs) / gap);
    const int64_t edge = s - m_nThreshold;
    for (auto it = m_list.begin(); it != m_list.end() && it->first < edge; ++it) it->second.missing = true;
    for (int64_t k = 1; k < gap; ++k) {
        const uint32_t est = m_nLastRecvTs + static_cast<uint32_t>(k) * m_nSamplesPerPacket;
        const int64_t play = static_cast<int64_t>(static_cast<uint32_t>(est - m_nLastDecodedTs) / m_nRateKHz);
        m_list[m_llLastRecv + k] = Element{play, est, m_llLastRecv + k < edge};
    }
    m_llLastRecv = s;
    m_nLastRecvTs = ts;
    LimitSize();
}

void NackTracker::UpdateLastDecodedPacket(uint16_t seq, uint32_t ts) {
    if (ts == 0) return;
    std::lock_guard guard(m_oLock);
    const int64_t s = m_bAnyReceived ? Unwrap(seq) : seq;
    if (m_bAnyDecoded && s <= m_llLastDecoded) {
        while (!m_list.empty() && m_list.begin()->second.timeToPlayMs <= 20) m_list.erase(m_list.begin());
        for (auto& [k, e] : m_list) e.timeToPlayMs -= 20;
        m_nLastDecodedTs += static_cast<uint32_t>(20 * m_nRateKHz);
        return;
    }
    m_bAnyDecoded = true;
    m_llLastDecoded = s;
    m_nLastDecodedTs = ts;
    m_list.erase(m_list.begin(), m_list.upper_bound(s));
    for (auto& [k, e] : m_list)
        e.timeToPlayMs = static_cast<int64_t>(static_cast<uint32_t>(e.estimatedTs - m_nLastDecodedTs) /
                                              static_cast<uint32_t>(m_nRateKHz));
}

std::vector<uint16_t> NackTracker::GetNackList(int64_t rtt) {
    std::lock_guard guard(m_oLock);
    std::vector<uint16_t> out;
    for (const auto& [k, e] : m_list)
        if (e.missing && e.timeToPlayMs > rtt) out.push_back(static_cast<uint16_t>(k));
    return out;
}

}  // namespace ZoftARQ
