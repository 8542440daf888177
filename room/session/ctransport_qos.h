#pragma once
// Receive ordering and jitter statistics of one bridge: 16-bit sequences with wrap counting, old
// (late) packets, a smoothed arrival jitter in sixteenths, and a once-a-second report of expected,
// received and jitter.
//
// The media thread updates it while the statistics task reads it, so every operation takes the lock.

#include <cstdint>
#include <mutex>

namespace korvane::av {

class CTransportQos {
public:
    CTransportQos();
    explicit CTransportQos(uint64_t now);

    // Counts one packet (sequence, sender stamp) arriving now (ms tick).
    void UpdateStatistics(uint32_t seq, uint32_t stamp);
    void UpdateStatistics(uint32_t seq, uint32_t stamp, uint64_t now);
    // The report since the last one (repeated within 999 ms): packets expected and received, jitter,
    // loss fraction. Null outputs are skipped.
    void Statistics(uint32_t* expected, uint32_t* received, uint32_t* jitter, float* loss);
    void Statistics(uint32_t* expected, uint32_t* received, uint32_t* jitter, float* loss, uint64_t now);
    // Whether seq moves the sequence forward (wraps included) rather than being a late packet.
    bool InOrderPacket(uint32_t seq) const;

    uint32_t WrapCount() const;
    uint32_t OldCount() const;
    uint32_t InOrderCount() const;

private:
    mutable std::mutex m_lock;
    int32_t m_jitterQ4 = 0;   // sixteenths
    int32_t m_jitterQ4b = 0;  // sixteenths
    uint64_t m_lastArrival = 0;
    uint32_t m_lastStamp = 0;
    uint32_t m_firstSeq = 0;
    uint32_t m_highestSeq = 0;
    uint32_t m_wraps = 0;
    uint32_t m_old = 0;
    uint32_t m_inOrder = 0;
    uint32_t m_lastInOrder = 0;
    uint32_t m_lastSeqMax = 0;
    uint32_t m_lastOld = 0;
    bool m_reported = false;
    uint32_t m_lastExpected = 0;
    uint32_t m_lastReceived = 0;
    uint32_t m_lastJitter = 0;
    uint64_t m_reportTick = 0;  // ms
    uint32_t m_reports = 0;
};

}  // namespace korvane::av
