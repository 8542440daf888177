/*
 * Gathers receive statistics for a stream with 16-bit sequence numbers. UpdateStatistics sorts
 * each packet into in-order or old, follows the highest sequence and smooths the jitter;
 * Statistics turns the growth of these counters since the last report into expected, received and
 * loss. All callers of Statistics share one report interval, and calls within it get the previous
 * figures again. Both sides work under m_lock.
 */
#include "room/session/ctransport_qos.h"

#include "runtime/base/xp_time.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {
namespace {
constexpr const char* kTag = LogWriter::kTag;
constexpr uint32_t kWrapHigh = 65280;  // a sequence above this is near the 16-bit top
constexpr uint32_t kWrapLow = 255;     // a sequence below this is just past the wrap
constexpr uint64_t kReportMs = 999;

// A fraction, not a percentage: 95 of 100 received gives 0.05. Nothing expected counts as no loss,
// which also avoids dividing by zero.
float Loss(uint32_t expected, uint32_t received) {
    if (expected == 0 || expected == received) return 0;
    return (static_cast<float>(expected) - static_cast<float>(received)) / static_cast<float>(expected);
}
}  // namespace

CTransportQos::CTransportQos() : CTransportQos(xp_gettickcount()) {}

CTransportQos::CTransportQos(uint64_t now) : m_reportTick(now) {}

bool CTransportQos::InOrderPacket(uint32_t seq) const {
    // A higher number is normally newer, but 65530 after 3 comes from before the wrap. The line
    // below is the reverse case: 2 after 65530 is newer.
    if (seq > m_highestSeq) return !(seq > kWrapHigh && m_highestSeq < kWrapLow);
    return m_highestSeq > kWrapHigh && seq < kWrapLow;
}

void CTransportQos::UpdateStatistics(uint32_t seq, uint32_t stamp) {
    UpdateStatistics(seq, stamp, xp_gettickcount());
}

void CTransportQos::UpdateStatistics(uint32_t seq, uint32_t stamp, uint64_t now) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_highestSeq == 0 && m_wraps == 0) {
        m_firstSeq = m_highestSeq = seq;
        m_inOrder = 1;
        m_lastArrival = now;
        m_lastStamp = stamp;
        return;
    }
    // A late packet from before a 16-bit wrap is old too, not a move of the sequence back to the top.
    const bool lateBeforeWrap = seq > kWrapHigh && m_highestSeq < kWrapLow;
    // After 1000, packet 990 or a second 1000 counts as old, while 500 is too far back and is
    // taken as a restart that moves m_highestSeq down.
    if (!InOrderPacket(seq) && (lateBeforeWrap || seq >= m_highestSeq - 256u)) {
        ++m_old;
        m_lastStamp = stamp;
        return;
    }
    ++m_inOrder;
    if (static_cast<int32_t>(seq - m_highestSeq) < 0) ++m_wraps;
    m_highestSeq = seq;
    // Packets sharing a stamp add no jitter and leave m_lastArrival alone, so the next gap runs
    // from the first packet of the group.
    if (m_inOrder >= 2 && stamp != m_lastStamp) {
        const int64_t diff = static_cast<int64_t>(now - m_lastArrival) +
                             static_cast<int64_t>(static_cast<int32_t>(m_lastStamp - stamp));
        const int64_t d = diff < 0 ? -diff : diff;
        if (d <= 4999) {
            // Moves q a sixteenth of the way towards d, with q in sixteenths of a millisecond and
            // 8 added for rounding: from 0, a d of 10 gives 168 >> 4 = 10.
            const auto step = [d](int32_t& q) { q += static_cast<int32_t>((16 * d - q + 8) >> 4); };
            step(m_jitterQ4);
            step(m_jitterQ4b);
        }
        if (d >= 401)
            VYX_LOGD(kTag, "timeDiffSamples:%d,jitterDiffQ4 :%d, _jitterQ4%d,", static_cast<int>(d),
                     static_cast<int>(16 * d - m_jitterQ4), m_jitterQ4);
        m_lastArrival = now;
    }
    m_lastStamp = stamp;
}

void CTransportQos::Statistics(uint32_t* expected, uint32_t* received, uint32_t* jitter, float* loss) {
    Statistics(expected, received, jitter, loss, xp_gettickcount());
}

void CTransportQos::Statistics(uint32_t* expected, uint32_t* received, uint32_t* jitter, float* loss,
                               uint64_t now) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (now - m_reportTick < kReportMs) {
        if (expected) *expected = m_lastExpected;
        if (received) *received = m_lastReceived;
        if (jitter) *jitter = m_lastJitter;
        if (loss) *loss = Loss(m_lastExpected, m_lastReceived);
        return;
    }
    m_reportTick = now;
    // The first report starts one before the first packet so that it counts too: first 10 and
    // highest 19 give 10 expected.
    const uint32_t base = m_reported ? m_lastSeqMax : m_firstSeq - 1;
    const int64_t span = static_cast<int64_t>(m_highestSeq) - static_cast<int64_t>(base);
    // After a wrap the highest sequence can lie below the base, such as 20 against 65500; the
    // clamp turns that into 0 instead of a huge count.
    const uint32_t exp = span < 0 ? 0 : static_cast<uint32_t>(span);
    if (exp >= 121)
        VYX_LOGI(kTag,
                 "_receivedInorderPacketCount :%d, _lastReportInorderPackets%d,_receivedOldPacketCount=%d "
                 "_lastReportInorderPackets:%d, _lastReportOldPackets:%d:_lastReportSeqMax%d ",
                 m_inOrder, m_lastInOrder, m_old, m_lastInOrder, m_lastOld, m_lastSeqMax);
    // Old packets did arrive, only late or twice, so they count as received.
    const uint32_t rec = (m_inOrder - m_lastInOrder) + (m_old - m_lastOld);
    const uint32_t jit = static_cast<uint32_t>(m_jitterQ4 >> 3);
    if (expected) *expected = exp;
    if (received) *received = rec;
    if (jitter) *jitter = jit;
    if (loss) *loss = Loss(exp, rec);
    m_lastExpected = exp;
    m_lastReceived = rec;
    m_lastJitter = jit;
    // These become the base of the next report, so they may change only after the differences
    // above are taken.
    m_lastInOrder = m_inOrder;
    m_lastOld = m_old;
    m_lastSeqMax = m_highestSeq;
    m_reported = true;
    if (++m_reports % 5 == 0)
        VYX_LOGI(kTag,
                 "_lastReportTotalPacket :%d, _lastReportRealPacket%d,_lastReportJitter=%d "
                 "_lastReportInorderPackets:%d, _lastReportOldPackets:%d:_lastReportSeqMax%d ",
                 exp, rec, jit, m_lastInOrder, m_lastOld, m_lastSeqMax);
}

uint32_t CTransportQos::WrapCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_wraps;
}
uint32_t CTransportQos::OldCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_old;
}
uint32_t CTransportQos::InOrderCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_inOrder;
}

}  // namespace korvane::av
