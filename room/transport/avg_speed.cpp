/*
 * Adds up bytes and packets from the first sample's tick on and turns them into a smoothed rate on
 * demand; each calculation that finds time has passed starts the next period.
 */
#include "room/transport/avg_speed.h"

#include "room/transport/udt_runtime.h"

void CAVGSpeed::AddSample(uint32_t bytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_startTick == 0) m_startTick = VGetTickCount();
    m_bytes += bytes;
    ++m_packets;
}

uint32_t CAVGSpeed::CalculateSpeed() {
    const uint32_t now = VGetTickCount();
    std::lock_guard<std::mutex> guard(m_lock);
    const int32_t elapsed = static_cast<int32_t>(now - m_startTick);
    if (elapsed > 0) {
        const uint64_t kept = uint64_t{10 - m_weight} * m_rate / 10;
        // With weight 10, 12800 bytes in 1000 ms give 100 kbit/s.
        const uint64_t fresh = m_bytes * m_weight * 8000 / static_cast<uint64_t>(elapsed) / 10240;
        m_rate = static_cast<uint32_t>(kept + fresh);
        m_startTick = now;
    }
    m_bytes = 0;
    m_packets = 0;
    return m_rate;
}

uint32_t CAVGSpeed::GetPacketCount() {
    const uint32_t now = VGetTickCount();
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_startTick >= now) return 0;
    return static_cast<uint32_t>(uint64_t{m_packets} * 1000 / (now - m_startTick));
}
