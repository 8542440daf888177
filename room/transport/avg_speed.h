#pragma once
// CAVGSpeed: a rate meter over the transport's tick. Rates are kilobits (1024 bits) per second,
// smoothed with a weight in tenths given at construction (10 = the plain rate since the last
// calculation). Thread-safe: the owner adds samples while the statistics code reads rates.
#include <atomic>
#include <cstdint>
#include <mutex>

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
    uint32_t GetSpeed() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_rate;
    }

private:
    std::mutex m_lock;
    uint32_t m_rate = 0;       // kbit/s
    uint32_t m_startTick = 0;  // ms, 0 = no sample yet
    uint64_t m_bytes = 0;
    uint32_t m_weight;
    uint32_t m_packets = 0;
};
