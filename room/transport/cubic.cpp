/*
 * Computes a congestion window in packets from losses and acknowledgements. A loss records the
 * window it struck and ends the epoch; a later acknowledgement opens a new epoch and fixes the
 * curve's origin. From then on the cubic is evaluated at the epoch's age, and the larger of it and
 * a slowly growing linear estimate is returned. The caller keeps the actual window and passes it
 * in.
 */
#include "room/transport/cubic.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "room/transport/udt_runtime.h"

namespace net {

namespace {
constexpr const char* kTag = "Cubic";
// The cube of the time to the origin (in 1/1024 s) per packet the window fell below its maximum:
// 2^41 / 410, the inverse of the curve's scale.
constexpr uint64_t kCubeFactor = 5363471355ull;
constexpr int kCubeScale = 41;
constexpr int64_t kCubeCongestionWindowScale = 410;
constexpr uint32_t kReuseMs = 30;
}  // namespace

Cubic::Cubic() {
    Reset();
}

float Cubic::Beta() const {
    return (static_cast<float>(m_numConnections) - 1.0f + 0.7f) / static_cast<float>(m_numConnections);
}

float Cubic::Alpha() const {
    const float beta = Beta();
    const float n = static_cast<float>(m_numConnections);
    return 3.0f * n * n * (1.0f - beta) / (1.0f + beta);
}

void Cubic::Reset() {
    m_epoch = 0;
    m_lastUpdateTime = 0;
    m_lastCongestionWindow = 0;
    m_lastMaxCongestionWindow = 0;
    m_ackedPacketsCount = 0;
    m_estimatedTcpCongestionWindow = 0;
    m_originPointCongestionWindow = 0;
    m_timeToOriginPoint = 0;
    m_lastTargetCongestionWindow = 0;
}

uint32_t Cubic::CongestionWindowAfterPacketLoss(uint32_t window) {
    m_lastMaxCongestionWindow = window;
    m_epoch = 0;
    return static_cast<uint32_t>(static_cast<float>(window) * Beta());
}

uint32_t Cubic::CongestionWindowAfterAck(uint32_t window, uint32_t rtt) {
    ++m_ackedPacketsCount;
    const uint32_t now = VGetTickCount();
    // The acknowledgement is already counted above, so the linear estimate catches up at the next
    // full computation.
    if (window == m_lastCongestionWindow && now - m_lastUpdateTime <= kReuseMs)
        return std::max(m_lastTargetCongestionWindow, m_estimatedTcpCongestionWindow);
    m_lastCongestionWindow = window;
    m_lastUpdateTime = now;
    if (m_epoch == 0) {
        m_epoch = now;
        m_ackedPacketsCount = 1;
        m_estimatedTcpCongestionWindow = window;
        // Below the old maximum the curve starts before its origin: a fall of 30 packets gives
        // 5439 units, about 5.3 s. Otherwise it starts at the origin and rises from there.
        if (m_lastMaxCongestionWindow > window) {
            m_timeToOriginPoint = static_cast<uint32_t>(
                std::cbrt(static_cast<double>(kCubeFactor) * (m_lastMaxCongestionWindow - window)));
            m_originPointCongestionWindow = m_lastMaxCongestionWindow;
        } else {
            m_timeToOriginPoint = 0;
            m_originPointCongestionWindow = window;
        }
    }
    if (m_estimatedTcpCongestionWindow == 0) {
        UDT_LOG(1, kTag, "estimated_tcp_congestion_window_ is invalid!");
        return 0;
    }
    // Adding rtt aims at the window due one round trip ahead.
    const int64_t elapsed = (static_cast<int64_t>(rtt) + static_cast<int64_t>(now - m_epoch)) * 1024 / 1000;
    const int64_t offset = static_cast<int64_t>(m_timeToOriginPoint) - elapsed;
    // The cube takes 128 bits: any epoch age a 32-bit tick can express (under 2^43 in 1/1024 s) fits,
    // where 64 bits overflowed once the epoch was some 276 s old.
    const __int128 cube = static_cast<__int128>(offset) * offset * offset;
    // Positive before the origin, negative after it, so the target passes the old maximum there.
    // With an origin of 100 and an offset of 5439, delta is 29 and the target 71.
    const __int128 delta = (kCubeCongestionWindowScale * cube) >> kCubeScale;
    const __int128 target = std::clamp<__int128>(static_cast<__int128>(m_originPointCongestionWindow) - delta,
                                                 0, std::numeric_limits<uint32_t>::max());
    const float alpha = Alpha();
    // With one connection alpha is about 0.53, so at 70 packets it takes 132 acknowledgements to
    // add one.
    const uint32_t step = static_cast<uint32_t>(static_cast<float>(m_estimatedTcpCongestionWindow) / alpha);
    while (step > 0 && m_ackedPacketsCount >= step) {
        m_ackedPacketsCount -= step;
        ++m_estimatedTcpCongestionWindow;
    }
    m_lastTargetCongestionWindow = static_cast<uint32_t>(target);
    const uint32_t result = std::max(m_lastTargetCongestionWindow, m_estimatedTcpCongestionWindow);
    UDT_LOG(3, kTag, "Final target congestion_window: %llu", static_cast<unsigned long long>(result));
    return result;
}

}  // namespace net
