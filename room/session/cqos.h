#pragma once
// The process-wide receive loss estimator: windows of at least 200 ms of incoming packets, five of
// them averaged into a loss rate (percent) and an average delay variation.
//
// The media thread updates it while the statistics task reads it, so every operation takes the
// estimator's lock.

#include <array>
#include <cstdint>
#include <mutex>

namespace korvane::av {

class CQOS {
public:
    CQOS() { resetQosData(); }

    // Starts over with a new window at the next packet.
    void resetQosData();
    // Counts one packet (sequence, sender stamp) arriving now (ms tick).
    void CalQosParam(uint32_t seq, uint32_t stamp);
    void CalQosParam(uint32_t seq, uint32_t stamp, uint64_t now);

    // The loss rate of the last five windows (percent) and their average delay variation.
    float LossRate() const;
    uint32_t AvgJitter() const;

private:
    struct Window {
        uint32_t received = 0;
        uint32_t expected = 0;
        uint32_t duration = 0;  // ms
    };

    mutable std::mutex m_lock;
    bool m_startWindow = true;
    uint32_t m_firstSeq = 0;
    uint32_t m_packets = 0;
    uint64_t m_windowStart = 0;  // ms
    uint32_t m_maxVariation = 0;
    uint32_t m_lastVariation = 0;
    std::array<Window, 5> m_windows{};
    std::array<uint32_t, 5> m_jitter{};
    uint32_t m_nAvgSeqCount = 0;  // window index 0..4
    uint32_t m_highestSeq = 0;
    uint32_t m_lastStamp = 0;
    uint64_t m_lastArrival = 0;  // ms
    float m_prevLoss = 0;        // percent
    float m_loss = 0;            // percent
    uint32_t m_avgJitter = 0;
    uint32_t m_expectedTotal = 0;
    uint32_t m_receivedTotal = 0;
};

}  // namespace korvane::av
