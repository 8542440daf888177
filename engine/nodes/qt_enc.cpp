/*
 * Gathers encoded audio frames into voice packets for the next node. ProcessInput first brings the
 * encoder object up to date with changed settings, then passes it the frame; the node is that
 * object's sink, so packet buffers, sequence numbers and finished packets go through its sink
 * methods. Finished packets wait in a queue until ProcessOutput takes them. An input type has to
 * be set before StartParser, because without one no encoder is made and input is refused.
 */
#include "engine/nodes/qt_enc.h"

#include <algorithm>

#include "engine/nodes/qt_node_pins.h"
#include "engine/packet/zoft_fmt.h"

namespace TE {

namespace {

constexpr int kInputBufBytes = 1275;

bool IsPacketCodec(int id) {
    return std::find(std::begin(PACKET_ENC_IN_TYPES), std::end(PACKET_ENC_IN_TYPES), id) !=
           std::end(PACKET_ENC_IN_TYPES);
}

}  // namespace

CQTEnc::CQTEnc() : CXFormParserBase("QTEnc") {}

CQTEnc::~CQTEnc() = default;

int CQTEnc::GetInputType(int index, CParStrmType** out) {
    if (out == nullptr) return QT_E_POINTER;
    // 14 is the last index let through to the table below, so it must stay in step with the length
    // of PACKET_ENC_IN_TYPES.
    if (index < 0 || index > 14) return QT_S_NO_MORE_ITEM;
    const int rc = CParStrmType::Create(out);
    if (rc != 0) return rc;
    (*out)->SetCat(STRM_CAT_AUDIO);
    (*out)->SetType(PACKET_ENC_IN_TYPES[index]);
    return 0;
}

int CQTEnc::CheckInputType(CParStrmType* type) {
    if (type == nullptr) return 0;
    return (type->GetCat() == STRM_CAT_AUDIO && IsPacketCodec(type->GetType())) ? 0 : -1;
}

int CQTEnc::GetOutputType(int index, CParStrmType** out) {
    return CreateQtPacketType(index, out);
}

int CQTEnc::GetInputBufReq(int pin, ParBufReq_t* req) {
    return QtPinBufReq(pin, req, kInputBufBytes, m_nErrFlags);
}

int CQTEnc::GetOutputBufReq(int pin, ParBufReq_t* req) {
    if (const int rc = CheckQtPin(pin, req != nullptr, m_nErrFlags)) return rc;
    if (m_pInType->GetCat() == STRM_CAT_NONE) return QT_E_INVALID_ARG;
    // Sized for the fullest packet: ten frames of 1275 bytes are 12750, and the result of 12791
    // leaves 41 bytes for everything else.
    zoft_fmt_param p{};
    p.flags = 0x9F;
    p.energy_present = 1;
    *req = ParBufReq_t{1, zoft_fmt_enc_size_v3(&p, DAVUR_MAX_FRAMES_PER_PACKET, 10 * kInputBufBytes), 0};
    return 0;
}

int CQTEnc::SetInputStrmId(int pin, CParStrmId* id) {
    if (const int rc = CheckQtPin(pin, id != nullptr, m_nErrFlags)) return rc;
    m_nSid = id->nId[0];
    return CXFormParserBase::SetInputStrmId(pin, id);
}

// Reads the version and frame duration from the node, so a caller that changes them must do so
// first.
DAvurEncParam_t CQTEnc::MakeParam(CParStrmType* type) const {
    StrmTypeDetails_t* d = type->GetDetails();
    return DAvurEncParam_t{m_nFramesPerPacket, d->nSampleRate,  d->nChannels,
                           m_nVersion,         type->GetType(), m_nFrameDuration};
}

void CQTEnc::CreateEncoder() {
    if (m_pInType->GetCat() == STRM_CAT_NONE) return;
    const DAvurEncParam_t param = MakeParam(m_pInType);
    // Version 1 is built just for 8000 Hz mono; at 48000 Hz a request for version 1 gets the
    // version 2 encoder.
    if (m_nVersion == 1 && param.nSampleRate == 8000 && param.nChannels == 1)
        m_pEnc = std::make_unique<CQTalkEncV1>();
    else if (m_nVersion == 1 || m_nVersion == 2)
        m_pEnc = std::make_unique<CQTalkEncV2>();
    else
        m_pEnc = std::make_unique<CQTalkEncV3>();
    m_pEnc->SetFramePerPacket(1);
    m_pEnc->SetParam(param);
    m_pEnc->SetSink(this);
}

int CQTEnc::StartParser() {
    m_oOutQueue.Clear();
    CreateEncoder();
    return 0;
}

int CQTEnc::StopParser() {
    // A partly filled packet is not flushed here, so an end-of-stream buffer must come first if
    // its frames are to go out.
    m_pEnc.reset();
    m_oOutQueue.Clear();
    return 0;
}

int CQTEnc::ProcessInput(int pin, CDatBuf* buf) {
    if (const int rc = CheckQtPin(pin, true, m_nErrFlags)) return rc;
    if (!m_pEnc) {
        m_nErrFlags |= 1;
        return -1;
    }
    if (buf == nullptr) return 0;
    m_nStamp = buf->m_nStamp;
    if (buf->m_nFlags & DBF_EOS) {
        m_nFrameDuration = 1;
        m_nPacketDuration = 1;
        return m_pEnc->EOS(m_nSid);
    }
    if (m_nReqFramesPerPacket != m_nFramesPerPacket) {
        m_nFramesPerPacket = std::clamp(m_nReqFramesPerPacket, 1, DAVUR_MAX_FRAMES_PER_PACKET);
        // Written back so the two counts agree: a request for 15 is cut to 10 and would otherwise
        // differ again at the next frame.
        m_nReqFramesPerPacket = m_nFramesPerPacket;
        m_pEnc->SetFramePerPacket(m_nFramesPerPacket);
    }
    if ((buf->m_nFlags & (DBF_TYPE_CHANGED | DBF_CODEC_PARAM_CHANGED)) && buf->m_pStrmType) {
        m_nFrameDuration = static_cast<int>(buf->m_nPacketSizeInband);
        const DAvurEncParam_t param = MakeParam(buf->m_pStrmType);
        buf->m_nFlags &= ~DBF_CODEC_PARAM_CHANGED;
        m_pEnc->UpdateParam(param);
        // Stored before the version check below, since CreateEncoder takes its parameters from the
        // stored type.
        CXFormParserBase::SetInputType(0, buf->m_pStrmType);
        if (m_nVersion == 1 && !(param.nSampleRate == 8000 && param.nChannels == 1)) m_nReqVersion = 2;
    }
    if (m_nReqVersion != m_nVersion) {
        m_nVersion = m_nReqVersion;
        // Flushed while the old encoder still exists, as frames gathered for an unfinished packet
        // would go with it.
        m_pEnc->Flush();
        m_pEnc.reset();
        CreateEncoder();
        if (!m_pEnc) return -1;
        m_pEnc->SetFramePerPacket(m_nFramesPerPacket);
    }
    m_nPacketDuration = m_nFrameDuration * m_nFramesPerPacket;
    const std::span<uint8_t> data = buf->Payload();
    return m_pEnc->Encode(data.data(), static_cast<int>(data.size()), m_nSid, buf->m_llTS, buf->m_llAux9,
                          buf->m_nAux12, buf->m_bAux13 != 0);
}

int CQTEnc::ProcessOutput(int pin, CDatBuf* buf) {
    if (const int rc = CheckQtPin(pin, true, m_nErrFlags)) return rc;
    CDatBuf* raw = nullptr;
    if (m_oOutQueue.QueueOut(&raw) != 0 || raw == nullptr) return QT_S_NEED_INPUT;
    CRefPtr<CDatBuf> pkt;
    // Takes over the queue's reference, so the packet is released on each way out.
    pkt.Attach(raw);
    if (buf == nullptr) return QT_E_POINTER;
    pkt->m_nFrameCnt = m_nPacketDuration;
    pkt->m_nPacketSizeInband = static_cast<uint32_t>(m_nFrameDuration);
    pkt->CopyTo(buf);
    buf->m_nStamp = m_nStamp;
    buf->m_nFlags |= DBF_RECV_UID_EX;
    // Returned even if more packets wait, so callers repeat the call until it gives
    // QT_S_NEED_INPUT.
    return QT_S_NO_MORE_ITEM;
}

int CQTEnc::GetDAvurPacketBuffer(CDatBuf** out) {
    if (out == nullptr || m_pNotify == nullptr) return -1;
    return m_pNotify->GetOutputBuffer(0, out) == 0 && *out != nullptr ? 0 : -1;
}

int CQTEnc::SendDAvurPacket(CDatBuf* buf) {
    return m_oOutQueue.QueueIn(buf);
}

int CQTEnc::AllocSN() {
    // Starts at 1 and wraps from 65535 to 0; a new encoder carries on the numbering.
    return static_cast<int>(++m_nSN & 0xFFFF);
}

}  // namespace TE
