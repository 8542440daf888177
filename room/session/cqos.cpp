/*
 * Estimates loss and delay variation from sequence numbers, sender stamps and arrival times.
 * CalQosParam opens a window with one packet and closes it with the first packet at least 200 ms
 * later; every fifth close publishes the figures that LossRate and AvgJitter return. Without
 * arriving packets the figures therefore stay as they are.
 */
#include "room/session/cqos.h"

#include <algorithm>

#include "runtime/base/xp_time.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {
namespace {
constexpr const char* kTag = LogWriter::kTag;
constexpr uint64_t kMinWindowMs = 200;
}  // namespace

// The published loss and jitter are kept, so readers see the old figures until five new windows
// are complete.
void CQOS::resetQosData() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_startWindow = true;
    m_firstSeq = 0;
    m_packets = 0;
    m_windowStart = 0;
    m_maxVariation = 0;
    m_lastVariation = 0;
    m_jitter.fill(0);
    m_nAvgSeqCount = 0;
    m_highestSeq = 0;
}

void CQOS::CalQosParam(uint32_t seq, uint32_t stamp) {
    CalQosParam(seq, stamp, xp_gettickcount());
}

void CQOS::CalQosParam(uint32_t seq, uint32_t stamp, uint64_t now) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_startWindow) {
        m_firstSeq = m_highestSeq = seq;
        m_startWindow = false;
        m_packets = 0;
        m_windowStart = now;
        m_lastStamp = stamp;
        m_maxVariation = m_lastVariation = 0;
        m_lastArrival = now;
    } else if (seq > m_highestSeq) {
        m_highestSeq = seq;
    }
    ++m_packets;
    // Arrival gap minus stamp gap: stamps 100 and 120 arriving at 1000 and 1025 give -20 + 25 = 5.
    // The signed 32-bit cast keeps the difference small when the stamp wraps.
    const int64_t diff = static_cast<int64_t>(static_cast<int32_t>(m_lastStamp - stamp)) +
                         static_cast<int64_t>(now - m_lastArrival);
    const auto d = static_cast<uint32_t>(diff < 0 ? -diff : diff);
    m_maxVariation = std::max(m_maxVariation, d);
    m_lastVariation = d;
    m_lastStamp = stamp;
    m_lastArrival = now;
    if (now - m_windowStart < kMinWindowMs) return;

    const uint32_t expected = m_highestSeq < m_firstSeq ? m_packets : m_highestSeq - m_firstSeq + 1;
    if (m_nAvgSeqCount > 4) {
        if (m_packets > expected) {
            VYX_LOGE(kTag, "attention, m_nAvgSeqCount is invalid!!! m_nAvgSeqCount = %d", m_nAvgSeqCount);
            m_startWindow = true;
            return;
        }
        VYX_LOGE(kTag, "attention, m_nAvgSeqCount is invalid!!! = %d", m_nAvgSeqCount);
        m_nAvgSeqCount = 0;
    }
    m_jitter[m_nAvgSeqCount] = (m_maxVariation + d) / 2;
    // Duplicates or late packets can exceed the expected number; such a window counts as free of
    // loss.
    if (m_packets > expected)
        m_windows[m_nAvgSeqCount] = {m_packets, m_packets, 0};
    else
        m_windows[m_nAvgSeqCount] = {m_packets, expected, static_cast<uint32_t>(now - m_windowStart)};
    ++m_nAvgSeqCount;
    if (m_nAvgSeqCount >= 5) {
        uint32_t received = 0, expectedSum = 0, duration = 0, jitter = 0;
        for (size_t i = 0; i < 5; ++i) {
            received += m_windows[i].received;
            expectedSum += m_windows[i].expected;
            duration += m_windows[i].duration;
            jitter += m_jitter[i];
            m_windows[i] = Window();
            m_jitter[i] = 0;
        }
        // Dividing the sums instead of averaging five rates gives windows with more packets more
        // weight: 48 of 50 received is 4 percent.
        m_loss = expectedSum == 0 ? 0.0f
                                  : static_cast<float>(expectedSum - std::min(received, expectedSum)) *
                                        100.0f / static_cast<float>(expectedSum);
        m_avgJitter = jitter / 5;
        if (m_loss > 0)
            VYX_LOGD(kTag, "calc lost pkg rate: [%f][%d][%d] %d %d ", static_cast<double>(m_loss),
                     m_avgJitter, duration, expectedSum, received);
        // Both values are percentages: 0 before and 0.015 now average 0.0075, so the loss is
        // reported as 0.
        if ((m_prevLoss + m_loss) / 2 <= 0.01f) m_loss = 0;
        m_prevLoss = m_loss;
        m_nAvgSeqCount = 0;
        m_expectedTotal = expectedSum;
        m_receivedTotal = received;
    }
    // The closing packet belongs to this window only; the next one opens a new window with its own
    // sequence and stamp.
    m_startWindow = true;
}

float CQOS::LossRate() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_loss;
}

uint32_t CQOS::AvgJitter() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_avgJitter;
}

}  // namespace korvane::av
