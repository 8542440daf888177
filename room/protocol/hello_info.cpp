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
    m_dwSendPackets = m_dwSendBytes = 0;
    m_dwRecvPackets = m_dwRecvBytes = 0;
    m_dwFirstSeq = m_dwLastSeq = 0;
    m_lossGaps.ResetAcc();
    m_videoSizes.ResetAcc();
    m_audioSizes.ResetAcc();
}

void CHelloInfo::OnSendStream(const uint8_t* /*data*/, uint32_t len) {
    ++m_dwSendPackets;
    m_dwSendBytes += len;
}

void CHelloInfo::OnRecvStream(tagStreamPacket* packet) {
    if (packet == nullptr) return;
    uint32_t seq = packet->dwSeq;
    if (m_dwFirstSeq == 0) {
        m_dwFirstSeq = seq - 1;
        m_dwLastSeq = seq;
    } else if (seq > m_dwLastSeq) {
        if (seq != m_dwLastSeq + 1) m_lossGaps.AddSample(seq - m_dwLastSeq - 1);
        m_dwLastSeq = seq;
    }
    ++m_dwRecvPackets;
    m_dwRecvBytes += packet->wLen;
}

void CHelloInfo::OnVideoRecvStream(tagStreamPacket* packet) {
    if (packet) m_videoSizes.AddSample(packet->data.size);
}

void CHelloInfo::OnAudioRecvStream(tagStreamPacket* packet) {
    if (packet) m_audioSizes.AddSample(packet->data.size);
}

uint32_t CHelloInfo::CalcPacketExpectRecv() const {
    uint32_t span = m_dwFirstSeq < m_dwLastSeq ? m_dwLastSeq - m_dwFirstSeq : 0;
    return span > m_dwRecvPackets ? span : m_dwRecvPackets;
}

}  // namespace korvane::av
