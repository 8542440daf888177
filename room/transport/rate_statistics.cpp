/*
 * Keeps a ring of byte counts with a running sum, so reading a rate needs no full scan. Update and
 * Rate both slide the window through EraseOld first, which keeps every accepted time within the
 * ring.
 */
#include "room/transport/rate_statistics.h"

#include <algorithm>

namespace AVREST {

RateStatistics::RateStatistics(uint32_t windowMs, float scale) : m_buckets(windowMs + 1, 0), m_scale(scale) {}

void RateStatistics::Reset() {
    std::fill(m_buckets.begin(), m_buckets.end(), 0);
    m_sum = 0;
    m_oldestTime = 0;
    m_oldestIndex = 0;
}

void RateStatistics::Update(uint32_t bytes, int64_t nowMs) {
    if (nowMs < m_oldestTime) return;
    EraseOld(nowMs);
    const size_t index = (m_oldestIndex + static_cast<size_t>(nowMs - m_oldestTime)) % m_buckets.size();
    m_buckets[index] += bytes;
    m_sum += bytes;
}

uint32_t RateStatistics::Rate(int64_t nowMs) {
    EraseOld(nowMs);
    return static_cast<uint32_t>(static_cast<double>(m_sum) * m_scale + 0.5);
}

void RateStatistics::EraseOld(int64_t nowMs) {
    // With 1001 buckets and nowMs 5000 the oldest kept time is 4000, so the newest lands 1000
    // slots on.
    const int64_t newOldest = nowMs - static_cast<int64_t>(m_buckets.size()) + 1;
    if (newOldest <= m_oldestTime) return;
    // Buckets are cleared one by one until the window is empty; a long gap then jumps at once.
    while (m_oldestTime < newOldest && m_sum != 0) {
        m_sum -= m_buckets[m_oldestIndex];
        m_buckets[m_oldestIndex] = 0;
        if (++m_oldestIndex >= m_buckets.size()) m_oldestIndex = 0;
        ++m_oldestTime;
    }
    // Once the sum is zero all buckets are zero, so m_oldestIndex may stay where it is.
    m_oldestTime = newOldest;
}

}  // namespace AVREST
