#pragma once
// net::Cubic: the cubic window curve for one connection (beta 0.7), in packets. After a loss the
// window falls to 0.7 of its value; afterwards it grows along a cubic curve that flattens out at the
// window of the loss, and never below the window a Reno-style sender would have reached.
#include <cstdint>

namespace net {

class Cubic {
public:
    Cubic();
    // Clears the epoch and every figure but the number of connections.
    void Reset();
    // The window after a loss at window (packets).
    uint32_t CongestionWindowAfterPacketLoss(uint32_t window);
    // The window after one acknowledgement at window (packets), with the round-trip time rtt (ms).
    uint32_t CongestionWindowAfterAck(uint32_t window, uint32_t rtt);

private:
    float Beta() const;
    float Alpha() const;

    int m_numConnections = 1;
    uint32_t m_epoch = 0;  // tick, 0 = no epoch
    uint32_t m_lastUpdateTime = 0;
    uint32_t m_lastCongestionWindow = 0;
    uint32_t m_lastMaxCongestionWindow = 0;
    uint32_t m_ackedPacketsCount = 0;
    uint32_t m_estimatedTcpCongestionWindow = 0;
    uint32_t m_originPointCongestionWindow = 0;
    uint32_t m_timeToOriginPoint = 0;  // 1/1024 s
    uint32_t m_lastTargetCongestionWindow = 0;
};

}  // namespace net
