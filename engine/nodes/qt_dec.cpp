/*
 * Splits voice packets into the coded frames they hold and passes those on one per output call,
 * without decoding the audio. ProcessInput parses a packet, works out its sender and frame type,
 * and fetches the first frame; each ProcessOutput hands over the frame fetched before it and looks
 * for the next. The parsed description, frame position and time live in members between calls, so
 * a packet's frames must be drained before the next input replaces them. Events naming the
 * speakers are raised on the way in. The mute list has its own lock.
 */
#include "engine/nodes/qt_dec.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "engine/graph/par_ctx.h"
#include "engine/nodes/qt_node_pins.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"

namespace TE {

namespace {

constexpr int kInputBufBytes = 2560;
constexpr int kOutputBufBytes = 512;
// 20 ms in units of 100 ns, the step between the frames of one packet.
constexpr int kFrameTime100ns = 200000;
constexpr int kCountdownReset = 20;
constexpr uint32_t kOutFlags = 0x238C;

// Gives an id only when the whole setting is one decimal number: "12a" stops short of the end and
// overflow sets errno, and both leave the caller's value alone. strtoull accepts a minus and wraps
// the value, so "-1" is turned away instead of becoming the largest id.
bool ReadTrustedMixer(uint64_t* id) {
    const char* text = std::getenv(kTrustedMixerSetting);
    if (text == nullptr || *text == '\0') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || *text == '-') return false;
    *id = v;
    return true;
}

}  // namespace

CQTDec::CQTDec() : CXFormParserBase("QT Dec") {
    m_bHasTrustedMixer = ReadTrustedMixer(&m_llTrustedMixer);
    // The first eight muted senders then need no allocation while the lock is held.
    m_muted.reserve(8);
}

CQTDec::~CQTDec() = default;

void CQTDec::SetTrustedMixer(bool has, uint64_t id) {
    m_bHasTrustedMixer = has;
    m_llTrustedMixer = id;
    // A list taken from the former mixer must not be reported under the new setting.
    m_nSenderCount = 0;
}

int CQTDec::GetInputType(int index, CParStrmType** out) {
    return CreateQtPacketType(index, out);
}

int CQTDec::GetInputBufReq(int pin, ParBufReq_t* req) {
    return QtPinBufReq(pin, req, kInputBufBytes, m_nErrFlags);
}

int CQTDec::GetOutputBufReq(int pin, ParBufReq_t* req) {
    return QtPinBufReq(pin, req, kOutputBufBytes, m_nErrFlags);
}

void CQTDec::DropPacket() {
    m_pPacket = nullptr;
    m_pBlk = nullptr;
}

int CQTDec::StartParser() {
    DropPacket();
    m_pFrameType = nullptr;
    m_nTypeCodec = -1;
    m_bEOS = false;
    // With 1 left, the first packet lasting at least one unit raises the speaker events at once.
    // The mute list is not touched, so it outlives a stop and start.
    m_nCountdown = 1;
    m_nSenderCount = 0;
    m_bSenderKnown = false;
    return 0;
}

int CQTDec::StopParser() {
    DropPacket();
    m_pFrameType = nullptr;
    m_nTypeCodec = -1;
    m_bEOS = false;
    m_nSenderCount = 0;
    m_bSenderKnown = false;
    return 0;
}

void CQTDec::EnableOutputByUid(bool enable, uint32_t idLo, uint32_t idHi) {
    const uint64_t id = (static_cast<uint64_t>(idHi) << 32) | idLo;
    CSysAutoLock lock(&m_oMuteLock);
    const auto it = std::find(m_muted.begin(), m_muted.end(), id);
    if (enable && it != m_muted.end())
        m_muted.erase(it);
    else if (!enable && it == m_muted.end())
        m_muted.push_back(id);
    // Stored while the lock is still held, so the count follows the list; ProcessInput reads it
    // first and skips the lock when nobody is muted.
    m_nMuted.store(m_muted.size(), std::memory_order_release);
}

// Without a sender list the packet's own sender is reported by both events; with one, only the
// listed members are, each id split into low and high halves.
void CQTDec::RaiseSpeaking() {
    if (m_pCtx == nullptr) return;
    if (m_nSenderCount == 0) {
        m_pCtx->HandleEngineEvent(QTDEC_EVENT_SPEAKING, static_cast<unsigned>(m_llSender), 2);
        m_pCtx->HandleEngineEvent(QTDEC_EVENT_MEMBER, static_cast<unsigned>(m_llSender),
                                  static_cast<unsigned>(m_llSender >> 32));
        return;
    }
    for (int i = 0; i < m_nSenderCount; ++i)
        m_pCtx->HandleEngineEvent(QTDEC_EVENT_MEMBER, static_cast<unsigned>(m_senders[i]),
                                  static_cast<unsigned>(m_senders[i] >> 32));
}

int CQTDec::ProcessInput(int pin, CDatBuf* buf) {
    if (const int rc = CheckQtPin(pin, true, m_nErrFlags)) return rc;
    m_pPacket = buf;
    m_pBlk = nullptr;
    if (buf == nullptr) return PARSER_INPUT_NO_PUSH;
    if (buf->m_nFlags & DBF_EOS) {
        m_bEOS = true;
        // The marker itself goes out later through m_bEOS, so dropping the packet here loses only
        // frames not yet pulled.
        DropPacket();
        m_nCountdown = 1;
        // A restarted stream starts without a list.
        m_nSenderCount = 0;
        return PARSER_INPUT_EOS;
    }
    const std::span<uint8_t> data = buf->Payload();
    if (data.empty()) {
        DropPacket();
        return PARSER_INPUT_NO_PUSH;
    }
    if (zoft_fmt_decode(data.data(), static_cast<int>(data.size()), &m_desc) != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__, " QTDec: Packet Decode Error\n");
        DropPacket();
        return PARSER_INPUT_NO_PUSH;
    }
    const bool voice = m_desc.kind == FMT_KIND_VOICE || m_desc.kind == FMT_KIND_MERGED;
    if (!voice && !(m_desc.kind == FMT_KIND_CMD && m_desc.cmd == FMT_CMD_FRAMES)) {
        ZoftLogPrintf(1, __FILE__, __LINE__, " QTDec: Packet type error\n");
        DropPacket();
        return PARSER_INPUT_NO_PUSH;
    }

    const bool uidFromBuffer = (buf->m_nFlags & DBF_UID_VALID) != 0;
    const uint64_t sender = uidFromBuffer ? ((static_cast<uint64_t>(buf->m_nUidHi) << 32) | buf->m_nUidLo)
                                          : static_cast<uint64_t>(m_desc.sid);
    // A packet without a list keeps the one last accepted, but only while the sender stays the
    // same.
    if (m_bSenderKnown && sender != m_llSender) m_nSenderCount = 0;
    m_llSender = sender;
    m_bSenderKnown = true;
    // The list counts only when the id came with the buffer, not from the packet's own sid, and
    // equals the configured mixer. The upper bound also keeps the copy within FMT_MAX_SENDERS
    // entries.
    if (m_desc.sender_count >= 1 && m_desc.sender_count <= FMT_MAX_SENDERS && uidFromBuffer &&
        m_bHasTrustedMixer && sender == m_llTrustedMixer) {
        m_nSenderCount = m_desc.sender_count;
        std::copy(m_desc.senders, m_desc.senders + m_nSenderCount, m_senders);
        CZOFTEngineStat::GetEngineStatInstance()->m_bServerMixer = true;
    }

    m_llArrival = buf->m_llSysTime;
    m_nStamp = buf->m_nStamp;
    m_llFrameTime = zoft_fmt_ts_100n(&m_desc, m_desc.ts);

    if (!m_pFrameType || m_desc.codec != m_nTypeCodec || m_desc.channels != m_nTypeChannels ||
        m_desc.mode != m_nTypeMode) {
        m_pFrameType = nullptr;
        int codec = m_desc.codec;
        if (codec > 14) {
            ZoftLogPrintf(1, __FILE__, __LINE__, " QTDec: Packet CodecID error\n");
            codec = 14;
        }
        CParStrmType* raw = nullptr;
        if (CParStrmType::CreateAudio(&raw, PACKET_ENC_IN_TYPES[codec], MOD_TO_SRATE[m_desc.mode & 7],
                                      m_desc.channels, 16, kFrameTime100ns, 0) != 0 ||
            raw == nullptr) {
            DropPacket();
            ZoftLogPrintf(1, __FILE__, __LINE__, " QTDec: Out of Memory\n");
            m_nErrFlags |= 2;
            return QT_E_OUT_OF_MEMORY;
        }
        m_pFrameType.Attach(raw);
        // The codec is remembered as received, not as limited to 14: a stream with codec 20
        // matches on its next packet and does not rebuild the type and log again.
        m_nTypeCodec = m_desc.codec;
        m_nTypeChannels = m_desc.channels;
        m_nTypeMode = m_desc.mode;
    }

    m_pBlk = buf->m_pBlk;
    const uint8_t* frame = nullptr;
    int len = 0;
    if (zoft_fmt_payload(&m_desc, &frame, &len) != 0) {
        DropPacket();
        return PARSER_INPUT_NO_PUSH;
    }
    // Kept as an offset into the shared block, so frames go downstream without being copied.
    m_nFrameOffset = static_cast<int>(frame - m_pBlk->GetData());
    m_nFrameLength = len;

    // Counts packet durations between speaker events. With duration 3, the 20 runs 17, 14, 11, 8,
    // 5, 2, -1, so every seventh packet raises them; the overshoot is not carried over.
    m_nCountdown -= m_desc.duration;
    if (m_nCountdown <= 0) {
        RaiseSpeaking();
        m_nCountdown = kCountdownReset;
    }

    m_nAux5 = buf->m_nAux5;
    m_nAux7 = buf->m_nAux7;
    m_nAux8 = buf->m_nAux8;
    m_nAux10 = buf->m_nAux10;
    m_nAux11 = buf->m_nAux11;
    m_nPktSeq = m_desc.seq;

    // Comes after the events, so a muted sender is still reported as speaking while its frames are
    // dropped.
    if (m_bMuteCheck && m_nMuted.load(std::memory_order_acquire) != 0) {
        CSysAutoLock lock(&m_oMuteLock);
        if (std::find(m_muted.begin(), m_muted.end(), m_llSender) != m_muted.end()) {
            DropPacket();
            return PARSER_INPUT_NO_PUSH;
        }
    }
    return PARSER_INPUT_EOS;
}

int CQTDec::ProcessOutput(int pin, CDatBuf* buf) {
    if (const int rc = CheckQtPin(pin, true, m_nErrFlags)) return rc;
    if (buf == nullptr) return QT_E_POINTER;
    if (m_bEOS) {
        // The end-of-stream marker is a buffer of its own (the frames go on in the packet's block).
        if (m_pNotify != nullptr && m_pNotify->AttachOutputBlock(pin, buf) != 0) return QT_E_OUT_OF_MEMORY;
        m_bEOS = false;
        buf->m_nFlags = DBF_EOS;
        // A packet may have arrived after the end of stream and before this pull; its frames
        // follow the marker.
        return m_pPacket ? QT_S_MORE_ITEMS : QT_S_NO_MORE_ITEM;
    }
    if (!m_pPacket || !m_pBlk) return QT_S_NEED_INPUT;
    buf->m_pBlk = m_pBlk;
    buf->m_nOffset = m_nFrameOffset;
    buf->m_nLength = m_nFrameLength;
    buf->m_pStrmType = m_pFrameType;
    buf->m_llTS = m_llFrameTime;
    buf->m_llSysTime = m_llArrival;
    buf->m_nStamp = m_nStamp;
    buf->m_llAux9 = m_desc.ts;
    buf->m_nFlags = kOutFlags;
    buf->m_nUidHi = static_cast<uint32_t>(m_llSender >> 32);
    buf->m_nUidLo = static_cast<uint32_t>(m_llSender);
    buf->m_nRecvNo = m_pPacket->m_nRecvNo;
    buf->m_nAux5 = m_nAux5;
    buf->m_nAux7 = m_nAux7;
    buf->m_nAux8 = m_nAux8;
    buf->m_nAux10 = m_nAux10;
    buf->m_nAux11 = m_nAux11;
    buf->m_nAux2 = m_desc.duration;
    buf->m_nPktSeq = m_nPktSeq;

    const uint8_t* frame = nullptr;
    int len = 0;
    // Looks one frame ahead so the result can tell whether another pull will give something: a
    // packet of three frames returns QT_S_MORE_ITEMS twice, then QT_S_NO_MORE_ITEM. Frame times
    // step along, for example 5000000, 5200000, 5400000, while m_llAux9 keeps the packet's own ts.
    if (zoft_fmt_payload(&m_desc, &frame, &len) == 0) {
        m_nFrameOffset = static_cast<int>(frame - m_pBlk->GetData());
        m_nFrameLength = len;
        m_llFrameTime += kFrameTime100ns;
        return QT_S_MORE_ITEMS;
    }
    DropPacket();
    return QT_S_NO_MORE_ITEM;
}

}  // namespace TE
