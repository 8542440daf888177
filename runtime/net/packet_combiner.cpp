#include "runtime/net/packet_combiner.h"

#include <algorithm>
#include <cstring>

#include "runtime/base/xp_syslog.h"

namespace korvane::av {

namespace {
constexpr const char* kTag = "CombineTCP";
}  // namespace

bool CXPPacketCombiner::Configure(uint32_t headLength, XPGetPacketLength fn, uint32_t maxPacketLength) {
    if (!fn || headLength < 1 || headLength > maxPacketLength) return false;
    // The bytes of a half-read packet were cut with the old head length: changing it now would leave
    // more head bytes read than the new head has (and the rest of the packet unmeasurable).
    if (m_count > 0 && headLength != m_headLength) {
        xpsyslog(esyslog_error, kTag, __LINE__, "Configure head[%u->%u] refused while %u bytes are half read",
                 m_headLength, headLength, m_count);
        return false;
    }
    m_headLength = headLength;
    m_getPacketLength = fn;
    m_maxPacketSize = maxPacketLength;
    return true;
}

bool CXPPacketCombiner::IsWholePacket(const uint8_t* bytes, uint32_t length) const {
    uint32_t total = 0;
    // A buffer shorter than a head cannot even be measured.
    return bytes && m_getPacketLength && length >= m_headLength &&
           m_getPacketLength(bytes, m_headLength, total) && total == length;
}

CXPPacketCombiner::Step CXPPacketCombiner::Receive(Source& source, uint32_t& packetLength) {
    if (!Configured()) return Step::kNone;
    if (m_capacity < m_maxPacketSize) {
        // First use, or a configuration with a larger maximum since: the partial packet moves along.
        auto grown = std::make_unique<uint8_t[]>(m_maxPacketSize);
        if (m_count > 0) std::memcpy(grown.get(), m_buffer.get(), m_count);
        m_buffer = std::move(grown);
        m_capacity = m_maxPacketSize;
    }

    const bool headDone = m_total != 0;
    const uint32_t want = headDone ? m_total - m_count : m_headLength - m_count;
    const int waiting = source.Waiting();
    const uint32_t n = std::min(want, waiting > 0 ? static_cast<uint32_t>(waiting) : 0u);
    if (n == 0) return Step::kNone;
    int got = source.Read(m_buffer.get() + m_count, n);
    if (got <= 0) return Step::kNone;
    m_count += std::min(static_cast<uint32_t>(got), n);

    if (!headDone && m_count == m_headLength) {
        if (!AcceptHead()) return Step::kBroken;
        // All of the body already waiting is read now: a packet takes at most two reads.
        const uint32_t body = m_total - m_headLength;
        if (body > 0) {
            const int available = source.Waiting();
            if (available > 0 && static_cast<uint32_t>(available) >= body) {
                got = source.Read(m_buffer.get() + m_count, body);
                if (got > 0) m_count += std::min(static_cast<uint32_t>(got), body);
            }
        }
    }

    if (m_total != 0 && m_count == m_total) {
        packetLength = m_total;
        m_count = 0;
        m_total = 0;
        return Step::kPacket;
    }
    return Step::kNone;
}

bool CXPPacketCombiner::AcceptHead() {
    uint32_t total = 0;
    if (!m_getPacketLength(m_buffer.get(), m_headLength, total) || total < m_headLength) {
        xpsyslog(esyslog_error, kTag, __LINE__,
                 "m_pgetpklenfun fail or m_uRecvPacketTotalLen[%u] < m_uPacketHeadLen[%u]", total,
                 m_headLength);
        return false;
    }
    if (total >= kMaxPacketLen) {
        xpsyslog(esyslog_error, kTag, __LINE__,
                 "m_pgetpklenfun m_uRecvPacketTotalLen[%u] > MAX_PACKET_LEN[%u]", total, kMaxPacketLen);
        return false;
    }
    if (total > m_maxPacketSize) {
        xpsyslog(esyslog_notice, kTag, __LINE__, "Reset m_uMaxRecvPacketSize[%u->%u]", m_maxPacketSize,
                 total + kGrowSlack);
        m_maxPacketSize = total + kGrowSlack;
        auto grown = std::make_unique<uint8_t[]>(m_maxPacketSize);
        std::memcpy(grown.get(), m_buffer.get(), m_count);
        m_buffer = std::move(grown);
        m_capacity = m_maxPacketSize;
    }
    m_total = total;
    return true;
}

}  // namespace korvane::av
