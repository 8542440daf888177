#pragma once
// The room's audio quality counters: histograms of the room's break and codec scores and of its
// low-quality flags, their sums and the break averages, packed for the quality reports.

#include <array>
#include <cstdint>

namespace korvane::av {

class AudioQualityCounters {
public:
    // Zeroes every counter.
    void Reset() { *this = AudioQualityCounters(); }
    // Counts one room score: quality value (B << 8 | K) and low flags (0..7).
    void Count(uint32_t quality, uint8_t lowFlags);
    // Adds one member's large and small break counts to the accumulated averages.
    void AddBreaks(double large, double small) {
        m_largeBreaks += large;
        m_smallBreaks += small;
    }
    // Packs the three distributions (each bucket as twice its percentage, a byte): breaks and codec
    // with their average as the lowest byte, flags 0..7 from the highest byte down. Shifts the bytes
    // in on top of what the outputs hold; writes nothing before the first score.
    void GetAudioQuality(uint64_t& breaks, uint64_t& codec, uint64_t& low) const;

    uint32_t Samples() const { return m_samples; }
    double LargeBreaks() const { return m_largeBreaks; }
    double SmallBreaks() const { return m_smallBreaks; }

private:
    std::array<uint32_t, 6> m_breakHistogram{};  // B = 0, 1-10, 11-20, 21-30, 31-40, 41-50
    uint32_t m_breakSum = 0;
    double m_largeBreaks = 0;
    double m_smallBreaks = 0;
    std::array<uint32_t, 6> m_codecHistogram{};  // K = 0, 1-10, 11-20, 21-30, 31-40, 41-50
    uint32_t m_codecSum = 0;
    uint32_t m_samples = 0;
    std::array<uint32_t, 8> m_lowHistogram{};  // one counter per flag value 0..7
};

}  // namespace korvane::av
