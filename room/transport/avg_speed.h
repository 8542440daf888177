#pragma once
// CAVGSpeed: a rate meter over the transport's tick. Rates are kilobits (1024 bits) per second,
// smoothed with a weight in tenths given at construction (10 = the plain rate since the last
// calculation).
#include <atomic>
#include <cstdint>

class CAVGSpeed {
public:
    explicit CAVGSpeed(uint32_t weightTenths = 10) : m_weight(weightTenths) {}
    // Counts one packet of bytes.
    void AddSample(uint32_t bytes);
    // Folds the bytes since the last calculation into the rate (kbit/s) when time has passed, then
    // clears the byte and packet counts; the rate.
    uint32_t CalculateSpeed();
    // Packets per second since the start tick; 0 when no time has passed.
    uint32_t GetPacketCount();
    uint32_t GetSpeed() const { return m_rate; }

private:
    uint32_t m_rate = 0;       // kbit/s
    uint32_t m_startTick = 0;  // ms, 0 = no sample yet
    uint64_t m_bytes = 0;
    uint32_t m_weight;
    uint32_t m_packets = 0;
};
