/*
 * Accumulates the traffic figures of one period and derives from them how many packets should have
 * arrived. OnRecvStream tracks the sequence range that CalcPacketExpectRecv later weighs against
 * the plain count; the video and audio calls only feed size statistics, so a packet counts as
 * received through OnRecvStream alone.
 */
#include "room/protocol/hello_info.h"

#include "room/protocol/stream_packet_codec.h"
#include "runtime/base/xp_time.h"

namespace korvane::av {

CHelloInfo::CHelloInfo() = default;

void CHelloInfo::Init() {
    m_dwBeginTime = 0;
    m_u64BeginTick = xp_gettickcount();
}

void CHelloInfo::Reset(uint32_t beginTime, uint32_t beginTick) {
    m_dwBeginTime = beginTime;
    m_u64BeginTick = beginTick;
    m_dwSendPackets.store(0, std::memory_order_relaxed);
    m_dwSendBytes.store(0, std::memory_order_relaxed);
    m_dwRecvPackets.store(0, std::memory_order_relaxed);
    m_dwRecvBytes.store(0, std::memory_order_relaxed);
    m_dwFirstSeq.store(0, std::memory_order_relaxed);
    m_dwLastSeq.store(0, std::memory_order_relaxed);
    m_lossGaps.ResetAcc();
    m_videoSizes.ResetAcc();
    m_audioSizes.ResetAcc();
}

void CHelloInfo::OnSendStream(const uint8_t* /*data*/, uint32_t len) {
    m_dwSendPackets.fetch_add(1, std::memory_order_relaxed);
    m_dwSendBytes.fetch_add(len, std::memory_order_relaxed);
}

void CHelloInfo::OnRecvStream(tagStreamPacket* packet) {
    if (packet == nullptr) return;
    const uint32_t seq = packet->dwSeq;
    const uint32_t last = m_dwLastSeq.load(std::memory_order_relaxed);
    if (m_dwFirstSeq.load(std::memory_order_relaxed) == 0) {
        // Storing one less than the first sequence makes last minus first the number of packets in
        // the span: a lone packet 100 gives 99 and 100, so 1.
        m_dwFirstSeq.store(seq - 1, std::memory_order_relaxed);
        m_dwLastSeq.store(seq, std::memory_order_relaxed);
    } else if (seq > last) {
        // After 100, packet 103 adds one sample of 2, for 101 and 102.
        if (seq != last + 1) m_lossGaps.AddSample(seq - last - 1);
        m_dwLastSeq.store(seq, std::memory_order_relaxed);
    }
    // Late and repeated packets are counted here too, though they leave the highest sequence
    // alone.
    m_dwRecvPackets.fetch_add(1, std::memory_order_relaxed);
    m_dwRecvBytes.fetch_add(packet->wLen, std::memory_order_relaxed);
}

void CHelloInfo::OnVideoRecvStream(tagStreamPacket* packet) {
    if (packet) m_videoSizes.AddSample(packet->data.size);
}

void CHelloInfo::OnAudioRecvStream(tagStreamPacket* packet) {
    if (packet) m_audioSizes.AddSample(packet->data.size);
}

uint32_t CHelloInfo::CalcPacketExpectRecv() const {
    const uint32_t first = GetFirstSeq();
    const uint32_t last = GetLastSeq();
    const uint32_t received = GetRecvPackets();
    const uint32_t span = first < last ? last - first : 0;
    // With only 100 and 103 received the span is 4 and the count 2, so 4 are expected; repeats can
    // lift the count above the span, and then the count wins.
    return span > received ? span : received;
}

}  // namespace korvane::av
