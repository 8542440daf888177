/*
 * Tracks packet loss per period by turning each sequence into an offset from a base. RecvData
 * opens a gap when an offset jumps ahead and narrows, splits or removes it when a late packet
 * lands inside; UpdateStat closes the period and moves the base on.
 */
#include "room/transport/pkt_flow_stat.h"

#include <iterator>

void tagCPktFlowStat::RecvData(uint32_t seq) {
    if (m_bReset) {
        m_bReset = false;
        m_dwBase = seq - 1;
        m_dwMaxOffset = 0;
    }
    // Unsigned wrap keeps this right across the sequence wrap: base 0xFFFFFFFF and seq 1 give 2. A
    // sequence behind the base becomes a huge offset.
    uint32_t offset = seq - m_dwBase;
    if (offset >= 0u - kOldWindow) {
        // An old packet: counted only when the base lies numerically below it (across the wrap).
        if (m_dwBase < seq) ++m_dwRecvCount;
        return;
    }
    if (offset >= kRestartOffset) {
        UpdateStat();
        m_dwBase = seq - 1;
        offset = 1;
        m_dwMaxOffset = 0;
    }
    if (offset > m_dwMaxOffset) {
        if (offset - m_dwMaxOffset >= 2) m_gaps.emplace(m_dwMaxOffset + 1, offset);
        m_dwMaxOffset = offset;
        ++m_dwRecvCount;
        return;
    }
    if (offset == m_dwMaxOffset) {
        ++m_dwRecvCount;
        return;
    }
    // A late packet: it fills part of the gap that holds it.
    if (m_gaps.empty() || offset < m_gaps.begin()->first) return;
    // The check above rules out begin(), so prev is valid. Offset 6 in [5, 9) leaves [5, 6) and
    // [7, 9).
    auto gap = std::prev(m_gaps.upper_bound(offset));
    const uint32_t start = gap->first;
    const uint32_t end = gap->second;
    if (offset >= end) return;
    if (offset + 1 != end) m_gaps.emplace(offset + 1, end);
    if (offset == start)
        m_gaps.erase(gap);
    else
        gap->second = offset;
    ++m_dwRecvCount;
}

void tagCPktFlowStat::UpdateStat() {
    m_dwLastGapCount = static_cast<uint32_t>(m_gaps.size());
    m_dwLastMaxOffset = m_dwMaxOffset;
    m_dwLastRecvCount = m_dwRecvCount;
    m_gaps.clear();
    m_dwRecvCount = 0;
    m_dwBase += m_dwMaxOffset;
    m_dwMaxOffset = 0;
}

void tagCPktFlowStat::Init() {
    m_bReset = true;
    m_gaps.clear();
    m_dwRecvCount = 0;
    m_dwMaxOffset = 0;
    m_dwLastGapCount = 0;
    m_dwLastMaxOffset = 0;
    m_dwLastRecvCount = 0;
}
