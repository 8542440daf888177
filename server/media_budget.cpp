#include "server/media_budget.h"

#include <algorithm>

namespace vyx::server {

MediaBudget::MediaBudget(Rate rate) : m_rate(rate), m_packets(rate.packetsPerS), m_bytes(rate.bytesPerS) {}

bool MediaBudget::Take(size_t bytes, uint64_t nowMs) {
    if (m_started && nowMs > m_lastMs) {
        const double seconds = static_cast<double>(nowMs - m_lastMs) / 1000.0;
        m_packets = std::min<double>(m_rate.packetsPerS, m_packets + seconds * m_rate.packetsPerS);
        m_bytes = std::min<double>(m_rate.bytesPerS, m_bytes + seconds * m_rate.bytesPerS);
    }
    if (!m_started || nowMs > m_lastMs) m_lastMs = nowMs;
    m_started = true;
    if (m_packets < 1.0 || m_bytes < static_cast<double>(bytes)) return false;
    m_packets -= 1.0;
    m_bytes -= static_cast<double>(bytes);
    return true;
}

}  // namespace vyx::server
