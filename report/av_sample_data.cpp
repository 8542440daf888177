/*
 * Accumulates one figure in a way fixed by its type: samples go into a shared sum and count, into
 * buckets, or into on-periods measured with a tick, and the result is worked out only when read.
 * Reading changes nothing, so it can be repeated while samples still arrive. Only the tick source
 * is atomic; callers that share a sample between threads must lock around it.
 */
#include "report/av_sample_data.h"

#include "runtime/base/xp_time.h"

namespace korvane::av {

std::atomic<AVSampleData::TickSource> AVSampleData::s_tick{nullptr};

void AVSampleData::SetTickSource(TickSource source) {
    s_tick.store(source);
}

uint64_t AVSampleData::Now() {
    // Loaded once, so the null test and the call see the same pointer even if the source is
    // replaced in between.
    const TickSource source = s_tick.load();
    return source ? source() : xp_gettickcount();
}

void AVSampleData::AddSampleUint32(uint32_t v) {
    m_lastValue = v;
    switch (m_type) {
        case kAverage:
        case kTotal:
            m_sum += v;
            ++m_count;
            break;
        case kSumOverTime:
            m_sum += v;
            break;
        case kHistogram:
            // Larger indices are dropped and do not count towards the total behind the
            // percentages.
            if (v < 8) {
                if (!m_buckets) m_buckets = std::make_unique<std::array<uint32_t, 8>>();
                ++(*m_buckets)[v];
            }
            break;
        case kNonZeroAverage:
            if (v != 0) {
                m_sum += v;
                ++m_count;
            }
            break;
        case kLastValue:
            m_sum = v;
            ++m_count;
            break;
        case kDuration:
            break;
    }
}

void AVSampleData::AddSampleBool(bool flag) {
    if (flag) {
        // A tick of 0 would read as "not running"; the monotonic tick is never 0 after boot.
        if (m_startTick == 0) m_startTick = Now();
        return;
    }
    if (m_startTick == 0) return;
    const uint64_t now = Now();
    // The comparison keeps the unsigned difference from wrapping if the tick did not advance.
    if (now > m_startTick) m_sum += now - m_startTick;
    m_startTick = 0;
}

uint64_t AVSampleData::GetResult(uint32_t a, uint32_t b) const {
    switch (m_type) {
        case kAverage:
        case kNonZeroAverage:
            // Multiplying first keeps precision: a sum of 61 over 3 samples with b = 100 gives
            // 6100 / 3 = 2033, while dividing first would give 2000.
            return m_count == 0 ? 0 : uint64_t{b} * m_sum / m_count;
        case kSumOverTime:
            return a == 0 ? 0 : uint64_t{b} * m_sum / a;
        case kDuration: {
            uint64_t total = m_sum;
            if (m_startTick != 0) {
                const uint64_t now = Now();
                // Adds the running period to a local total, so the period goes on and is not
                // counted twice when it ends.
                if (now > m_startTick) total += now - m_startTick;
            }
            return total;
        }
        case kLastValue:
        case kTotal:
            return m_sum;
        case kHistogram:
            return 0;
    }
    return 0;
}

uint64_t AVSampleData::GetResult64() const {
    if (m_type != kHistogram || !m_buckets) return 0;
    uint32_t total = 0;
    for (uint32_t bucket : *m_buckets) total += bucket;
    if (total == 0) return 0;
    uint64_t result = 0;
    for (size_t i = 0; i < 8; ++i) {
        // Shares round down, so they may add up to less than 100: 2 of 3 and 1 of 3 give 66 and
        // 33.
        const uint32_t percent = (*m_buckets)[i] * 100u / total;
        result |= uint64_t{percent & 0xFFu} << (8 * i);
    }
    return result;
}

bool AVSampleData::IsOpening() const {
    if (m_type == kDuration) return m_startTick != 0;
    if (m_type == kNonZeroAverage) return m_lastValue != 0;
    return false;
}

}  // namespace korvane::av
