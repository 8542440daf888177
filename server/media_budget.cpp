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

MediaStreamCheck::Verdict MediaStreamCheck::Check(uint32_t key, uint32_t seq, uint32_t stampMs, uint64_t nowMs) {
    // (Clocks and sequences wrap around: they are compared as differences of 32-bit numbers.)
    const uint32_t offset = stampMs - static_cast<uint32_t>(nowMs);
    const auto drift = static_cast<int32_t>(offset - m_clockOffsetMs);
    if (m_clockKnown && (drift > kClockAheadMs || drift < -kClockBehindMs)) return Verdict::kForeign;
    auto it = m_windows.find(key);
    if (it == m_windows.end()) {
        if (m_windows.size() >= kStreams) return Verdict::kForeign;
        it = m_windows.emplace(key, Window{seq, 1, nowMs}).first;
        if (!m_clockKnown) m_clockOffsetMs = offset;
        m_clockKnown = true;
        return Verdict::kNew;
    }
    Window& w = it->second;
    const auto ahead = static_cast<int32_t>(seq - w.highest);
    const uint64_t allowed = std::min<uint64_t>(kMaxAhead, kAheadSlack + (nowMs - w.advancedMs) / kMsPerPacket);
    if (ahead > 0 && static_cast<uint64_t>(ahead) <= allowed) {
        w.seen = ahead >= 64 ? 1 : (w.seen << ahead) | 1;
        w.highest = seq;
        w.advancedMs = nowMs;
        w.run = 0;
        // Only packets that move the stream on tell the sender's clock (a late one carries an old
        // stamp), each by an eighth: one packet sent again long after its stamp, or one forged that
        // passed, moves it little.
        m_clockOffsetMs += static_cast<uint32_t>(drift / 8);
        return Verdict::kNew;
    }
    if (const uint32_t behind = w.highest - seq; ahead <= 0 && behind < kBehind) {
        const uint64_t bit = uint64_t{1} << behind;
        if (w.seen & bit) return Verdict::kRepeat;
        w.seen |= bit;
        return Verdict::kNew;
    }
    // Outside the window: a sender that started over shows as a run of packets that continue one
    // another (a packet or two may be lost between them) within a short while.
    const auto step = static_cast<int32_t>(seq - w.runSeq);
    const bool continues = w.run > 0 && step >= 1 && step <= 3 && nowMs - w.runMs <= 200;
    w.run = continues ? w.run + 1 : 1;
    w.runSeq = seq;
    w.runMs = nowMs;
    if (w.run < kRunToFollow) return Verdict::kForeign;
    w = Window{seq, 1, nowMs};
    return Verdict::kNew;
}

}  // namespace vyx::server
