/*
 * Keeps a running byte total over a ring of millisecond buckets. Update and Rate first let
 * EraseOld subtract what has left the window, so neither sums the buckets.
 */
#include "room/session/bit_rate_stat.h"

#include <algorithm>

namespace korvane::av {

BitRateStat::BitRateStat(uint32_t window, float factor)
    : m_buckets(window + 1, 0), m_scale(factor / static_cast<float>(std::max<uint32_t>(window, 1))) {}

void BitRateStat::Update(uint32_t bytes, uint64_t now) {
    if (now < m_oldest) return;
    EraseOld(now);
    const size_t n = m_buckets.size();
    m_buckets[(now - m_oldest + m_index) % n] += bytes;
    m_total += bytes;
}

void BitRateStat::EraseOld(uint64_t now) {
    const uint64_t span = m_buckets.size();
    if (now < span) return;  // the limit would lie before time 0
    // With 401 buckets and now at 1000 the limit is 599, so 600 to 1000 stay.
    const uint64_t limit = now - span;
    if (limit < m_oldest) return;
    const uint64_t count = limit - m_oldest + 1;
    // A zero total means empty buckets, so m_index can then stand for the new oldest time wherever
    // it is.
    for (uint64_t i = 0; i < count && m_total > 0; ++i) {
        m_total -= m_buckets[m_index];
        m_buckets[m_index] = 0;
        m_index = static_cast<uint32_t>((m_index + 1) % span);
    }
    m_oldest = limit + 1;
}

uint32_t BitRateStat::Rate(uint64_t now) {
    EraseOld(now);
    return static_cast<uint32_t>(static_cast<float>(m_total) * m_scale + 0.5f);
}

void BitRateStat::Reset() {
    std::fill(m_buckets.begin(), m_buckets.end(), 0);
    m_total = 0;
    m_oldest = 0;
    m_index = 0;
}

}  // namespace korvane::av
