/*
 * Collects encoded voice frames into packets of three wire formats and hands them to a sink. The
 * base class drives the flow: the first frame fetches a buffer and runs StartPacket, each frame
 * passes through EncodeFrame, and at the configured count FinishPacket supplies the length and the
 * buffer is sent. The derived classes only lay out bytes, two through the zoft_fmt writers and one
 * by hand. Packet settings must hold still while a packet is open, so SetFramePerPacket and
 * UpdateParam flush first, while a direct SetParam does not.
 */
#include "engine/nodes/qtalk_enc.h"

#include <algorithm>
#include <cstring>

#include "engine/packet/net_protocol.h"

namespace TE {

namespace {

uint8_t RateMode(int rate) {
    return rate == 16000 ? 2 : (rate == 48000 ? 7 : 0);
}

uint32_t ToSamples(int64_t time100ns, uint8_t mode) {
    // Modes above 7 fall back to entry 0, which bounds the table index.
    const int m = mode > 7 ? 0 : mode;
    // Multiplying before dividing keeps the fraction, and the cast keeps the low 32 bits, so long
    // streams wrap around.
    return static_cast<uint32_t>(time100ns * TS_FROM_100N_NUM[m] / TS_FROM_100N_DEN[m]);
}

void FillParam(zoft_fmt_param* p, const DAvurEncParam_t& param, uint8_t flags, uint8_t codec,
               uint8_t duration) {
    *p = zoft_fmt_param{};
    p->size = sizeof(zoft_fmt_param);
    p->flags = flags;
    p->kind = FMT_KIND_VOICE;
    p->channels = static_cast<uint8_t>(param.nChannels);
    p->mode = RateMode(param.nSampleRate);
    p->codec = codec;
    p->duration = duration;
}

// Most significant byte first: the value 4 becomes 00 00 00 04.
void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

void DAvurCodecFlags(int codecId, uint8_t* codecNumber, uint8_t* flagsV3, uint8_t* flagsV2) {
    struct Row {
        int id;
        uint8_t number, v3, v2;
    };
    static constexpr Row kRows[] = {{4097, 4, 0x1F, 0xFC},  {4099, 1, 0x57, 0xDC}, {4102, 5, 0x3F, 0x3F},
                                    {4103, 6, 0x3F, 0xDC},  {4106, 9, 0x3F, 0x3F}, {4107, 10, 0x3F, 0x3F},
                                    {4108, 11, 0x3F, 0x3F}, {4129, 14, 0x3F, 0x3F}};
    *flagsV3 = 0x57;
    *flagsV2 = 0xDC;
    // An id without a row leaves *codecNumber untouched, so callers preset it; the flags then keep
    // the defaults above, the same pair as id 4099.
    for (const Row& r : kRows) {
        if (r.id == codecId) {
            *codecNumber = r.number;
            *flagsV3 = r.v3;
            *flagsV2 = r.v2;
        }
    }
}

int CQTalkEnc::Encode(const uint8_t* frame, int len, uint32_t sid, int64_t time100ns, uint64_t sampleTs,
                      uint16_t energy, bool energyPresent) {
    // A count of zero means no packet is open. The failure returns below leave it at zero, so the
    // next frame asks the sink for a buffer again.
    if (m_nFrames == 0) {
        m_pBuf = nullptr;
        CDatBuf* raw = nullptr;
        if (m_pSink == nullptr || m_pSink->GetDAvurPacketBuffer(&raw) != 0 || raw == nullptr) return -1;
        m_pBuf.Attach(raw);
        if (!m_pBuf->m_pBlk || m_pBuf->m_pBlk->GetSize() - m_pBuf->m_nOffset <= 0) {
            m_pBuf = nullptr;
            return -1;
        }
        // Drawn only once the buffer is known to be usable, so a failed attempt uses up no
        // sequence number.
        const auto seq = static_cast<uint16_t>(m_pSink->AllocSN());
        m_pBuf->m_nFlags = DBF_SELF_BUILT;
        m_pBuf->m_llTS = seq;
        m_pBuf->m_llAux9 = sampleTs;
        StartPacket(m_pBuf->m_pBlk->GetData() + m_pBuf->m_nOffset,
                    m_pBuf->m_pBlk->GetSize() - m_pBuf->m_nOffset, sid, time100ns, sampleTs, seq, energy,
                    energyPresent);
    }
    const int rc = EncodeFrame(frame, len);
    // Counts calls, not successes: with 3 frames per packet the third call sends the packet even
    // if a writer refused one of the frames.
    if (++m_nFrames >= m_nFramesPerPacket) SendCurrent();
    return rc;
}

void CQTalkEnc::SendCurrent() {
    if (m_pBuf) {
        // The length has to be in the buffer before the sink sees it.
        m_pBuf->m_nLength = FinishPacket();
        if (m_pSink != nullptr) m_pSink->SendDAvurPacket(m_pBuf);
    }
    m_pBuf = nullptr;
    m_nFrames = 0;
}

int CQTalkEnc::Flush() {
    if (m_nFrames > 0) SendCurrent();
    return 0;
}

int CQTalkEnc::EOS(uint32_t sid) {
    // Voice still waiting in an open packet must go out ahead of the end marker.
    Flush();
    CDatBuf* raw = nullptr;
    if (m_pSink == nullptr || m_pSink->GetDAvurPacketBuffer(&raw) != 0 || raw == nullptr) return -1;
    CRefPtr<CDatBuf> buf;
    buf.Attach(raw);
    if (!buf->m_pBlk) return -1;
    int len = 0;
    const int rc = EncodeEOS(buf->m_pBlk->GetData() + buf->m_nOffset, buf->m_pBlk->GetSize() - buf->m_nOffset,
                             sid, 0, &len);
    buf->m_nLength = len;
    buf->m_nFlags = DBF_EOS;
    m_pSink->SendDAvurPacket(buf);
    return rc;
}

int CQTalkEnc::SetFramePerPacket(int n) {
    // The old count must still apply while the open packet is finished: version 1 picks its layout
    // by it, and a container closed with a count of 1 would miss its final body length.
    Flush();
    m_nFramesPerPacket = std::clamp(n, 1, DAVUR_MAX_FRAMES_PER_PACKET);
    return 0;
}

int CQTalkEnc::UpdateParam(const DAvurEncParam_t& param) {
    Flush();
    return SetParam(param);
}

int CQTalkEnc::SetParam(const DAvurEncParam_t& param) {
    m_nFramesPerPacket = std::clamp(param.nFramesPerPacket, 1, DAVUR_MAX_FRAMES_PER_PACKET);
    return 0;
}

int CQTalkEncV3::SetParam(const DAvurEncParam_t& param) {
    uint8_t codec = 0;
    uint8_t v3 = 0;
    uint8_t v2 = 0;
    DAvurCodecFlags(param.nCodecId, &codec, &v3, &v2);
    FillParam(&m_param, param, v3, codec, static_cast<uint8_t>(param.nFrameDuration));
    // End packets share the rate mode, codec and channels of the voice template; just the flags
    // differ.
    m_eosParam = m_param;
    m_eosParam.flags = 0x43;
    return CQTalkEnc::SetParam(param);
}

int CQTalkEncV3::StartPacket(uint8_t* buf, int room, uint32_t sid, int64_t time100ns, uint64_t sampleTs,
                             uint16_t seq, uint16_t energy, bool energyPresent) {
    m_param.sid = sid;
    m_param.sender_count = 0;
    m_param.energy_present = energyPresent ? 1 : 0;
    m_param.energy = energy;
    // m_param lives on from packet to packet, so the top bit is set or cleared each time to match
    // energy_present: 0x57 becomes 0xD7 with energy and returns to 0x57 without.
    if (energyPresent)
        m_param.flags |= 0x80;
    else
        m_param.flags &= 0x7F;
    // A sampleTs of 0 counts as not given, and the timestamp is then derived from the capture
    // time.
    m_param.ts = sampleTs != 0 ? static_cast<uint32_t>(sampleTs) : ToSamples(time100ns, m_param.mode);
    m_param.seq = seq;
    zoft_fmt_enc_begin_v3(&m_param, buf, room, &m_ctx);
    return m_ctx.status;
}

int CQTalkEncV3::EncodeFrame(const uint8_t* frame, int len) {
    return zoft_fmt_enc_payload_v3(&m_ctx, frame, len);
}

int CQTalkEncV3::FinishPacket() {
    int len = 0;
    zoft_fmt_enc_end_v3(&m_ctx, &len);
    return len;
}

int CQTalkEncV3::EncodeEOS(uint8_t* buf, int room, uint32_t sid, uint16_t seq, int* len) {
    m_eosParam.sid = sid;
    m_eosParam.seq = seq;
    // Repeats the timestamp of the last voice packet started, since the caller passes no time.
    m_eosParam.ts = m_param.ts;
    return zoft_fmt_enc_eos_v3(&m_eosParam, buf, room, len);
}

int CQTalkEncV2::SetParam(const DAvurEncParam_t& param) {
    uint8_t codec = 0;
    uint8_t v3 = 0;
    uint8_t v2 = 0;
    DAvurCodecFlags(param.nCodecId, &codec, &v3, &v2);
    // The duration byte is fixed at 1 here; nFrameDuration is not used for version 2.
    FillParam(&m_param, param, v2, codec, 1);
    m_eosParam = m_param;
    m_eosParam.flags = 0xC0;
    return CQTalkEnc::SetParam(param);
}

int CQTalkEncV2::StartPacket(uint8_t* buf, int room, uint32_t sid, int64_t time100ns, uint64_t, uint16_t,
                             uint16_t, bool) {
    m_param.sid = sid;
    m_param.ts = ToSamples(time100ns, m_param.mode);
    return zoft_fmt_enc_begin_v2(&m_param, buf, room, &m_ctx);
}

int CQTalkEncV2::EncodeFrame(const uint8_t* frame, int len) {
    return zoft_fmt_enc_payload_v2(&m_ctx, frame, len);
}

int CQTalkEncV2::FinishPacket() {
    int len = 0;
    zoft_fmt_enc_end_v2(&m_ctx, &len);
    return len;
}

int CQTalkEncV2::EncodeEOS(uint8_t* buf, int room, uint32_t sid, uint16_t, int* len) {
    // Works on a copy and a local context, so neither the template nor m_ctx changes. The end
    // marker is an ordinary command packet with a four-byte payload.
    zoft_fmt_param eos = m_eosParam;
    eos.sid = sid;
    eos.flags &= static_cast<uint8_t>(~0x06);
    eos.kind = FMT_KIND_CMD;
    zoft_fmt_enc_ctx ctx;
    if (zoft_fmt_enc_begin_v2(&eos, buf, room, &ctx) != 0) return -1;
    static constexpr uint8_t kEosCmd[4] = {0, 0, 0, 1};
    zoft_fmt_enc_payload_v2(&ctx, kEosCmd, 4);
    return zoft_fmt_enc_end_v2(&ctx, len);
}

int CQTalkEncV1::StartPacket(uint8_t* buf, int room, uint32_t sid, int64_t time100ns, uint64_t, uint16_t,
                             uint16_t, bool) {
    m_pData = buf;
    m_nRoom = room;
    m_nSid = sid;
    m_llTime = time100ns;
    m_nLen = 0;
    // With one frame per packet nothing is written yet; EncodeFrame writes the header together
    // with the frame.
    if (m_nFramesPerPacket <= 1) return 0;
    int written = 0;
    if (CNetProtocol::EncodePacketHdr(FMT_KIND_CMD, sid, time100ns, buf, room, &written) != 0 ||
        room - written < 8) {
        m_nRoom = 0;
        return -1;
    }
    m_nBodyPos = written;
    // The body starts as just the four-byte command word, hence length 4; FinishPacket overwrites
    // this once the frames are in.
    Put32(buf + written, 4);
    Put32(buf + written + 4, FMT_CMD_FRAMES);
    m_nLen = written + 8;
    return 0;
}

int CQTalkEncV1::EncodeFrame(const uint8_t* frame, int len) {
    if (m_pData == nullptr || len < 0 || (len > 0 && frame == nullptr)) return -1;
    if (m_nFramesPerPacket <= 1) {
        int written = 0;
        if (len + CNetProtocol::kHdrSize > m_nRoom ||
            CNetProtocol::EncodePacketHdr(FMT_KIND_VOICE, m_nSid, m_llTime, m_pData, m_nRoom, &written) != 0)
            return -1;
        if (len > 0) std::memcpy(m_pData + written, frame, static_cast<size_t>(len));
        m_nLen = written + len;
        return 0;
    }
    // A result of 1 means the frame was left out, either because the container was never opened or
    // because its length word and data do not fit. What was packed before stays intact, and a
    // smaller frame may still fit.
    if (m_nLen == 0 || m_nLen + 4 + len > m_nRoom) return 1;
    Put32(m_pData + m_nLen, static_cast<uint32_t>(len));
    if (len > 0) std::memcpy(m_pData + m_nLen + 4, frame, static_cast<size_t>(len));
    m_nLen += 4 + len;
    return 0;
}

int CQTalkEncV1::FinishPacket() {
    if (m_nFramesPerPacket > 1 && m_nLen > 0)
        Put32(m_pData + m_nBodyPos, static_cast<uint32_t>(m_nLen - m_nBodyPos - 4));
    return m_nLen;
}

int CQTalkEncV1::EncodeEOS(uint8_t* buf, int room, uint32_t sid, uint16_t, int* len) {
    // 18 bytes are the 10 in front of the length field plus two four-byte words, so this check
    // covers the fixed offsets below.
    if (buf == nullptr || room < 18) return -1;
    int written = 0;
    CNetProtocol::EncodePacketHdr(FMT_KIND_CMD, sid, 0, buf, room, &written);
    Put32(buf + 10, 4);
    Put32(buf + 14, FMT_CMD_EOS);
    if (len != nullptr) *len = 18;
    return 0;
}

}  // namespace TE
