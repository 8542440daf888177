#pragma once
// AVSampleData: one media quality figure accumulated over a room: an average, a sum over a time, a
// running duration, a histogram of small indices, an average of non-zero values, the last value or a
// total. The media quality report owns one per figure and per member slot.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace korvane::av {

class AVSampleData {
public:
    enum emSampleType : uint32_t {
        kAverage = 0,         // sum / count
        kSumOverTime = 1,     // sum / a given time
        kDuration = 2,        // accumulated ms of on-periods, the running one included
        kHistogram = 3,       // eight buckets of indices 0..7
        kNonZeroAverage = 4,  // average of the non-zero values
        kLastValue = 5,       // the last value
        kTotal = 6,           // sum of every value
    };
    // Source of the monotonic tick in ms the durations use.
    using TickSource = uint64_t (*)();

    explicit AVSampleData(emSampleType kind) : m_type(kind) {}

    // Adds value v (kinds 0, 1, 3, 4, 5, 6); always kept as the last value.
    void AddSampleUint32(uint32_t v);
    // Duration kind: true starts an on-period at the current tick unless one runs; false ends the
    // running one, adding its whole elapsed ms to the sum.
    void AddSampleBool(bool flag);
    // The figure: average b * sum / count, sum over a time b * sum / a, duration in ms, last value,
    // total; 0 for the histogram and for any zero divisor. 64-bit: callers keep what their field holds.
    uint64_t GetResult(uint32_t a, uint32_t b) const;
    // Histogram: byte i (least significant first) is bucket i's share of all samples in percent; 0
    // without samples or for any other kind.
    uint64_t GetResult64() const;
    // Duration: an on-period runs; non-zero average: the last value is not 0; else false.
    bool IsOpening() const;

    emSampleType GetType() const { return m_type; }

    // Replaces the tick source (tests; null restores the runtime's monotonic tick).
    static void SetTickSource(TickSource source);

private:
    static uint64_t Now();

    emSampleType m_type;
    uint64_t m_sum = 0;
    uint32_t m_count = 0;
    uint64_t m_startTick = 0;  // ms of the runtime tick; 0 when no on-period runs
    uint32_t m_lastValue = 0;
    std::unique_ptr<std::array<uint32_t, 8>> m_buckets;  // histogram only, made at the first sample
    static std::atomic<TickSource> s_tick;
};

}  // namespace korvane::av
