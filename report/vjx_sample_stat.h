#pragma once
// CVjxSampleStat: an accumulator of samples (for example bytes per packet) that closes an interval
// (automatically after 2000 ms, or on UpdateStat after 1000 ms) and gives the last closed interval's
// count, sum, average and rates, plus running totals of closed intervals. Values and arithmetic are
// unsigned 32-bit (wrapping) unless noted. One thread adds and queries at a time; the lock only keeps
// a roll-over apart from an average or a total reset.
#include <cstdint>
#include <mutex>

namespace korvane::av {

// The runtime's monotonic millisecond clock, low 32 bits.
uint32_t VJX_GetTickCount();

class CVjxSampleStat {
public:
    // A millisecond clock source; VJX_GetTickCount unless a test gives its own.
    using TickSource = uint32_t (*)();

    // automatic non-zero: the interval rolls over by itself after 2000 ms.
    explicit CVjxSampleStat(unsigned char automatic, TickSource clock = &VJX_GetTickCount);

    // Adds a sample, then the automatic roll-over check.
    void AddSample(unsigned value);
    // Adds a sample without the check.
    void AddSampleEx(unsigned value);
    // Manual instances: closes the interval when 1000 ms or more have passed.
    void UpdateStat();
    // Closes the interval now.
    void ResetEx();
    // The last closed interval's count and value sum.
    unsigned GetSampleCount();
    unsigned GetSampleValue();
    // scale x last value sum / last count (0 for no samples).
    unsigned GetValueAvg(unsigned scale);
    // scale x last count x 1000 / last length (per second; 0 for zero length).
    unsigned GetSampleRate(unsigned scale);
    // scale x last value sum x 1000 / last length, with a 64-bit product.
    unsigned GetValueRate(unsigned scale);
    // The two rates without the check, in 32 bits.
    unsigned GetSampleRateEx(unsigned scale);
    unsigned GetValueRateEx(unsigned scale);
    // Rounded average of the open interval: scale x (sum + count / 2) / count.
    unsigned GetValueAvgEx(unsigned scale);
    // Totals of the closed intervals since the last ResetAcc.
    unsigned GetSampleAcc() const { return m_dwTotalCount; }
    unsigned GetValueAcc() const { return m_dwTotalValue; }
    // Clears the totals.
    void ResetAcc();

private:
    void Check();
    void RollOver(uint32_t now);

    uint32_t m_dwCurValue = 0;
    uint32_t m_dwCurCount = 0;
    uint32_t m_dwStart = 0;  // ms tick of the open interval's start
    uint32_t m_dwLastValue = 0;
    uint32_t m_dwLastCount = 0;
    uint32_t m_dwLastLength = 0;  // ms
    uint32_t m_dwTotalCount = 0;
    uint32_t m_dwTotalValue = 0;
    std::mutex m_lock;
    unsigned char m_bAutomatic = 0;
    TickSource m_clock;  // ms
};

}  // namespace korvane::av
