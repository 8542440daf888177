#include "engine/fec/rate_statistics.h"

#include <algorithm>
#include <iterator>

namespace TE {

void RateStatistics::Reset() {
    std::fill(std::begin(m_bytes), std::end(m_bytes), 0u);
    std::fill(std::begin(m_time), std::end(m_time), 0u);
    m_bAny = false;
    m_nSum = 0;
}

void RateStatistics::Advance(uint32_t nowMs) {
    const uint32_t step = nowMs - m_nNewest;
    if (step >= static_cast<uint32_t>(kBuckets)) {
        m_nSum = 0;  // the whole window left
    } else {
        // The times m_nNewest - 500 .. nowMs - 501 leave; a bucket counts for one time at most, so
        // each leaving bucket is taken out once.
        for (uint32_t k = 0; k < step; ++k) {
            const uint32_t t = m_nNewest - static_cast<uint32_t>(kBuckets - 1) + k;
            const int index = static_cast<int>(t % kBuckets);
            if (m_time[index] == t) m_nSum -= m_bytes[index];
        }
    }
    m_nNewest = nowMs;
}

void RateStatistics::Update(uint32_t bytes, uint32_t nowMs) {
    if (m_bAny && static_cast<int32_t>(m_nNewest - nowMs) >= kBuckets) return;  // older than the window
    if (!m_bAny) {
        m_nNewest = nowMs;
        m_nSum = 0;  // every bucket is empty until the first packet (and after a reset)
    } else if (static_cast<int32_t>(nowMs - m_nNewest) > 0) {
        Advance(nowMs);
    }
    m_bAny = true;
    const int index = static_cast<int>(nowMs % kBuckets);
    if (m_time[index] != nowMs) {
        // The bucket's old time can lie in the window only across the wrap of the millisecond count
        // (2^32 is no multiple of the bucket count).
        if (InWindow(m_time[index], m_nNewest)) m_nSum -= m_bytes[index];
        m_time[index] = nowMs;
        m_bytes[index] = 0;
    }
    m_bytes[index] += bytes;
    if (InWindow(nowMs, m_nNewest)) m_nSum += bytes;
}

uint32_t RateStatistics::Rate(uint32_t nowMs) {
    uint64_t sum = 0;
    if (m_bAny && nowMs == m_nNewest) {
        sum = m_nSum;
    } else {
        for (int i = 0; i < kBuckets; ++i)
            if (m_bytes[i] != 0 && InWindow(m_time[i], nowMs)) sum += m_bytes[i];
    }
    return static_cast<uint32_t>(static_cast<double>(sum) * 16.0 + 0.5);
}

void CBitRateEstimate::OnPacket(int length, uint32_t nowMs, int loss) {
    if (!m_bStarted) {
        m_bStarted = true;
        m_nFirst = m_nPeriodStart = nowMs;
    }
    m_oRate.Update(static_cast<uint32_t>(std::max(0, length - 15)), nowMs);
    const uint32_t r = m_oRate.Rate(nowMs);
    ++m_nCount;
    // The mean of the last 200 loss-weighted rates, kept as a running sum (the same integer terms
    // a full pass over them would add).
    uint64_t& slot = m_terms[m_nCount % kEntries];
    const uint64_t term = static_cast<uint64_t>(loss + 10000) * r / 10000;
    if (m_nFilled < kEntries) ++m_nFilled;
    m_nTermSum = m_nTermSum - slot + term;
    slot = term;
    uint32_t v = r;
    if (m_nFilled >= kEntries) v = static_cast<uint32_t>(m_nTermSum / kEntries);
    if (nowMs - m_nFirst < 2000) {
        m_nEstimate = std::max(m_nEstimate, v);
        m_nMax[0] = std::max(m_nMax[0], v);
        return;
    }
    if (nowMs - m_nPeriodStart >= 2000) {
        m_nPeriodStart = nowMs;
        if (++m_nPeriod >= 2) {
            m_nEstimate = (m_nMax[0] + m_nMax[1]) / 2;
            m_nMax[0] = m_nMax[1] = 0;
            m_nPeriod = 0;
        }
    }
    m_nMax[m_nPeriod] = std::max(m_nMax[m_nPeriod], v);
}

}  // namespace TE
