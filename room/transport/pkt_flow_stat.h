#pragma once
// tagCPktFlowStat: the receiver's per-channel loss counter. Sequences are counted as 32-bit offsets
// from a base; gaps are kept as [first missing offset, end) ranges; a period is closed by UpdateStat
// (or by a jump of 2001 or more), which saves the gap count, the highest offset and the received count.
#include <cstdint>
#include <map>

struct tagCPktFlowStat {
    // Offsets at least this far ahead of the base close the period and restart from the sequence.
    static constexpr uint32_t kRestartOffset = 2001;
    // Offsets up to this far behind the base are old packets.
    static constexpr uint32_t kOldWindow = 199;

    // Counts one released sequence.
    void RecvData(uint32_t seq);
    // Saves the period's figures, clears the gaps and the count, advances the base by the highest offset.
    void UpdateStat();
    // Starts over: next sequence sets the base; gaps, counts and saved values cleared.
    void Init();
    // Only marks the next sequence as the new base.
    void Reset() { m_bReset = true; }

    bool m_bReset = true;
    uint32_t m_dwBase = 0;
    uint32_t m_dwMaxOffset = 0;  // highest offset seen since the base
    uint32_t m_dwRecvCount = 0;
    std::map<uint32_t, uint32_t> m_gaps;  // first missing offset -> end offset (exclusive)
    uint32_t m_dwLastGapCount = 0;
    uint32_t m_dwLastMaxOffset = 0;
    uint32_t m_dwLastRecvCount = 0;
};
