#pragma once
// Sliding-window byte meter: one bucket per millisecond over window + 1 ms; Rate gives the bytes in
// the window scaled by factor / window (with window 400 and factor 0.9765625, bytes / 409.6, and
// eight times that is kilobits of 1024 bits per second).

#include <cstdint>
#include <vector>

namespace korvane::av {

class BitRateStat {
public:
    BitRateStat(uint32_t window, float factor);

    // Adds bytes at now (ms); ignored when now is before the oldest bucket.
    void Update(uint32_t bytes, uint64_t now);
    // Clears the buckets older than now - window (ms).
    void EraseOld(uint64_t now);
    // The scaled total of the window ending at now (ms).
    uint32_t Rate(uint64_t now);
    // Clears everything.
    void Reset();

private:
    std::vector<uint32_t> m_buckets;  // window + 1 buckets of bytes
    uint64_t m_total = 0;             // bytes in the buckets
    uint64_t m_oldest = 0;            // ms of the oldest bucket
    uint32_t m_index = 0;             // bucket of the oldest time
    float m_scale;                    // factor / window
};

}  // namespace korvane::av
