#pragma once
// CHttpSpeedCalc: counts transferred bytes and gives the average rate since the first count.

#include <cstdint>

namespace korvane::av {

class CHttpSpeedCalc {
public:
    // Counts n bytes; the first call starts the clock (ms ticks).
    void AddTransferLen(uint64_t n);
    // Hands out the bytes counted since the last query (and zeroes them); the average rate since
    // the start in bytes per second, 0 while now (ms tick) is not past the start.
    uint64_t GetTransferSpeed(uint32_t now, uint64_t& recent);
    bool Started() const { return m_started; }
    uint32_t StartTick() const { return m_startTick; }

private:
    bool m_started = false;
    uint32_t m_startTick = 0;
    uint64_t m_total = 0;
    uint64_t m_recent = 0;
    uint32_t m_lastTick = 0;
};

}  // namespace korvane::av
