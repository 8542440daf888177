/*
 * Keeps a lifetime byte total for the average and a second count that restarts at each query; 5000
 * bytes over 2000 ms give 5000 * 1000 / 2000 = 2500.
 */
#include "runtime/net/http_speed_calc.h"

#include "runtime/base/xp_time.h"

namespace korvane::av {

void CHttpSpeedCalc::AddTransferLen(uint64_t n) {
    if (!m_started) {
        m_started = true;
        m_startTick = m_lastTick = static_cast<uint32_t>(xp_gettickcount());
    }
    m_total += n;
    m_recent += n;
}

uint64_t CHttpSpeedCalc::GetTransferSpeed(uint32_t now, uint64_t& recent) {
    recent = m_recent;
    m_recent = 0;
    if (now <= m_startTick) return 0;
    m_lastTick = now;
    return m_total * 1000 / (now - m_startTick);
}

}  // namespace korvane::av
