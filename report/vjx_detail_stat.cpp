/*
 * Sorts values into buckets by upper bound and reports them as an average or as packed byte
 * shares. SetInterval must run first, since without bounds Add ignores values and CopyResult
 * yields zeros. There is no locking, so callers sharing an object must serialise their calls.
 */
#include "report/vjx_detail_stat.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace korvane::av {

void CVjxDetailStat::SetInterval(unsigned n, ...) {
    const unsigned count = std::min(n, kMaxBounds);
    va_list arguments;
    va_start(arguments, n);
    // Each extra argument must be passed as unsigned, the type va_arg reads.
    for (unsigned i = 0; i < count; ++i) m_bounds[i] = va_arg(arguments, unsigned);
    va_end(arguments);
    m_boundCount = count;
}

void CVjxDetailStat::Add(unsigned value) {
    if (m_boundCount == 0) return;
    // The binary search relies on ascending bounds. With 10, 20, 30 the value 10 falls in bucket
    // 0, 11 in bucket 1, and 31 gives index 3, which is dropped.
    const uint32_t* index = std::lower_bound(m_bounds, m_bounds + m_boundCount, value);
    const auto bucket = static_cast<unsigned>(index - m_bounds);
    if (bucket == m_boundCount || bucket > 15) return;
    if (value != 0xFFFFFFFFu) {
        m_valueSum += value;
        m_valueCount += 1;
    }
    m_counts[bucket] += 1;
}

int CVjxDetailStat::ResetStat() {
    m_valueSum = 0;
    m_valueCount = 0;
    std::memset(m_counts, 0, sizeof(m_counts));
    return 0;
}

unsigned CVjxDetailStat::SampleAverage() const {
    return m_valueCount == 0 ? 0 : m_valueSum / m_valueCount;
}

void CVjxDetailStat::CopyResult(unsigned* out, unsigned words, unsigned char scale,
                                unsigned startGroup) const {
    if (!out || words == 0) return;
    std::fill(out, out + words, 0u);
    if (m_boundCount == 0 || startGroup * 4 >= m_boundCount) return;
    uint32_t total = 0;
    // The total spans all buckets in use, even those before startGroup, so shares from separate
    // calls have the same base.
    for (unsigned i = 0; i < m_boundCount; ++i) total += m_counts[i];
    if (total == 0) return;
    // Rounds up so a partial group gets a word: 10 bounds and startGroup 1 leave 6 buckets, hence
    // 2 words.
    const unsigned groups = std::min((m_boundCount - startGroup * 4 + 3) / 4, words);
    for (unsigned i = 0; i < groups; ++i) {
        uint32_t word = 0;
        for (unsigned j = 0; j < 4; ++j) {
            const unsigned k = startGroup * 4 + 4 * i + j;
            const uint32_t count = k < kMaxBounds ? m_counts[k] : 0;
            // Division truncates: scale 100 with 1 of 3 values gives 33, so shares may add up to
            // less than scale.
            const uint32_t share = (uint32_t{scale} * count / total) & 0xFFu;
            word |= share << (24 - 8 * j);
        }
        out[i] = word;
    }
}

}  // namespace korvane::av
