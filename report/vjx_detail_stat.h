#pragma once
// CVjxDetailStat: a histogram over up to 16 ascending inclusive bucket bounds, with the sum and count
// of the values it took; its bucket shares pack into bytes for the quality report.
#include <cstdint>

namespace korvane::av {

class CVjxDetailStat {
public:
    static constexpr unsigned kMaxBounds = 16;

    CVjxDetailStat() = default;

    // Takes min(n, 16) unsigned bounds from the arguments (ascending, each the inclusive upper bound
    // of its bucket); counts and sums are kept.
    void SetInterval(unsigned n, ...);
    // Counts value in the first bucket whose bound is not below it; a value above every bound is
    // dropped, and 0xFFFFFFFF is counted in its bucket but kept out of the sum.
    void Add(unsigned value);
    // Zeroes the sum, the value count and the bucket counts (bounds kept); 0.
    int ResetStat();
    // Value sum / value count, 0 when nothing was summed.
    unsigned SampleAverage() const;
    // Zeroes out[0..words) and packs the shares (scale x bucket count / total, 8 bits) of groups of
    // four buckets from bucket startGroup x 4 into them, the first bucket of a group in bits 31-24.
    void CopyResult(unsigned* out, unsigned words, unsigned char scale, unsigned startGroup) const;

    // The count of bucket index (0 for an index out of range).
    unsigned BucketCount(unsigned index) const { return index < kMaxBounds ? m_counts[index] : 0; }
    // Values summed so far.
    unsigned ValueCount() const { return m_valueCount; }

private:
    uint32_t m_valueSum = 0;             // sum of the counted values
    uint32_t m_boundCount = 0;           // bounds in use (0..16)
    uint32_t m_valueCount = 0;           // number of values summed
    uint32_t m_bounds[kMaxBounds] = {};  // inclusive upper bound of each bucket, ascending
    uint32_t m_counts[kMaxBounds] = {};  // values per bucket
};

}  // namespace korvane::av
