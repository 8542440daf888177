/*
 * Forwards the engine's voice packets to the session sink and keeps the upload rates that two
 * getters poll. SendNetPacket runs wholly under m_lock, feeds both meters and stores their results
 * in m_payloadRate and m_packetRate. ReadRate copies a stored rate together with the packet count
 * and last send time, so it never touches the meters itself. Each getter brings its own lock, last
 * count and last tick, which lets the two be polled independently.
 */
#include "room/session/net_work_sink_imp.h"

#include <algorithm>
#include <cstring>

#include "runtime/base/xp_time.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {
namespace {
constexpr const char* kTag = LogWriter::kTag;
constexpr uint32_t kMeterWindow = 400;      // ms
constexpr float kMeterFactor = 0.9765625f;  // 1000 / 1024
constexpr uint64_t kStaleMs = 3000;
}  // namespace

CNetWorkSinkImp::CNetWorkSinkImp()
    : m_payloadMeter(kMeterWindow, kMeterFactor), m_packetMeter(kMeterWindow, kMeterFactor) {}

CNetWorkSinkImp::~CNetWorkSinkImp() {
    SetSink(nullptr);
}

uint64_t CNetWorkSinkImp::Now() const {
    return clock ? clock() : xp_gettickcount();
}

void CNetWorkSinkImp::Init(IMediaEngineSink* sink) {
    SetSink(sink);
    std::lock_guard<std::mutex> guard(m_lock);
    m_sent = 0;
    m_lastSend = 0;
    m_brCount = m_pktCount = 0;
    m_brTick = m_pktTick = 0;
}

void CNetWorkSinkImp::SetSink(IMediaEngineSink* sink) {
    // The new reference is taken before the old one is dropped, so setting the same sink again
    // cannot destroy it in between. Release runs after m_lock is freed, so a destructor it
    // triggers does not run under the lock.
    if (sink) sink->AddRef();
    IMediaEngineSink* old;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        old = m_sink;
        m_sink = sink;
    }
    if (old) old->Release();
}

int CNetWorkSinkImp::SendNetPacket(unsigned char* data, int length, int, unsigned tick) {
    constexpr int kDone = static_cast<int>(0xFFFFFFFF);
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_sink || !data || length < 0 || length > kMaxPacket) return kDone;
    uint8_t head[kHeadSize];
    const uint32_t stamp = tick;
    std::memcpy(head, &stamp, sizeof stamp);  // host byte order
    head[4] = 1;
    head[5] = 1;
    // m_copy holds exactly kMaxPacket bytes, so the length check above is what keeps this copy in
    // bounds.
    std::memcpy(m_copy.data(), data, static_cast<size_t>(length));
    uint8_t sent = 0;
    // Called with m_lock held: a sink that calls SetSink or a rate getter from here would
    // deadlock. Packets count only if the sink sets sent.
    m_sink->OnMESendStreamData(head, kHeadSize, m_copy.data(), static_cast<uint32_t>(length), stamp, &sent);
    if (sent) {
        const uint64_t now = Now();
        // A 100-byte packet adds 82 bytes here and 148 to the packet meter; one under 18 bytes
        // adds 0 instead of wrapping.
        m_payloadMeter.Update(static_cast<uint32_t>(std::max(length - kPayloadOverhead, 0)), now);
        m_payloadRate = 8 * m_payloadMeter.Rate(now);
        m_packetMeter.Update(static_cast<uint32_t>(length + kPacketOverhead), now);
        m_packetRate = 8 * m_packetMeter.Rate(now);
        ++m_sent;
        m_lastSend = now;
    }
    return kDone;
}

uint32_t CNetWorkSinkImp::ReadRate(std::mutex& readerLock, const uint32_t& rateField, uint32_t& lastCount,
                                   uint64_t& lastTick, bool packets) {
    // Keeps two callers of one getter from interleaving. m_lock covers just the snapshot below, so
    // sending does not wait for the logging.
    std::lock_guard<std::mutex> reader(readerLock);
    uint32_t rate;
    uint32_t sent;
    uint64_t lastSend;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        rate = rateField;
        sent = m_sent;
        lastSend = m_lastSend;
    }
    if (sent == lastCount && lastSend > lastTick + kStaleMs) {
        if (packets)
            VYX_LOGD(
                kTag,
                "ulGetAudioPktBr, m_uSendPacket :%2d, m_uLastTimeSendPacketPkt:%2d, m_uSendPacketTs :%2d, "
                "m_uLatestSendPacketTsPkt:%2d. \n",
                sent, lastCount, static_cast<int>(lastSend), static_cast<int>(lastTick));
        else
            VYX_LOGD(kTag,
                     "ulGetAudioBr, m_uSendPacket :%2d, m_uLastTimeSendPacket:%2d, m_uSendPacketTs :%2d, "
                     "m_uLatsetSendPacketTs:%2d. \n",
                     sent, lastCount, static_cast<int>(lastSend), static_cast<int>(lastTick));
        rate = 0;
        lastTick = lastSend;
    }
    lastCount = sent;
    return rate;
}

uint32_t CNetWorkSinkImp::ulGetAudioBr() {
    return ReadRate(m_brLock, m_payloadRate, m_brCount, m_brTick, false);
}

uint32_t CNetWorkSinkImp::ulGetAudioPktBr() {
    return ReadRate(m_pktLock, m_packetRate, m_pktCount, m_pktTick, true);
}

uint32_t CNetWorkSinkImp::SentPackets() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sent;
}

}  // namespace korvane::av
