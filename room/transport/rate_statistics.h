#pragma once
// AVREST::RateStatistics: bytes received over a sliding window of one-millisecond buckets, read back
// as a rate.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace AVREST {

class RateStatistics {
public:
    // windowMs: the window (ms); scale: the factor from bytes per window to the reported unit
    // (8000 / 1000 gives bits per second for a 1000 ms window).
    RateStatistics(uint32_t windowMs, float scale);
    // Drops every bucket.
    void Reset();
    // Adds bytes at nowMs; times before the oldest bucket are ignored.
    void Update(uint32_t bytes, int64_t nowMs);
    // The bytes of the last window times the scale, rounded (bits per second for the estimator).
    uint32_t Rate(int64_t nowMs);

private:
    void EraseOld(int64_t nowMs);

    std::vector<uint32_t> m_buckets;  // bytes per ms
    uint64_t m_sum = 0;               // bytes in the window
    int64_t m_oldestTime = 0;         // ms of the oldest bucket
    size_t m_oldestIndex = 0;
    float m_scale;
};

}  // namespace AVREST
