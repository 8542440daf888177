/*
 * Sits between the graph and the decoder core: ProcessInput reads each packet's format and hands
 * it to m_oDec, which was given this object as its sink. What the core passes on comes back
 * through SendPacket or SendReadPacket, and Forward filters it by sequence and puts it into
 * m_oOutQueue. The queue is emptied either by ProcessOutput or, when the node pushes itself, at
 * the end of ProcessInput. Receiver reports take a separate path, through one 8-byte slot that
 * SendRR fills and pin 1 hands out.
 */
#include "engine/fec/fec_dec_parser.h"

#include <algorithm>
#include <cstring>

#include "engine/arq/arq_notify.h"
#include "engine/nodes/qt_node_pins.h"
#include "engine/os/tick_count.h"
#include "engine/os/zoft_log.h"
#include "engine/packet/zoft_fmt.h"

namespace TE {

namespace {

constexpr int kNoOutput = static_cast<int>(0x80001001u);
constexpr int kRRType = 12290;

// The packet's arrival on the wall clock (ms) as the network source stamped it; the clock itself
// for a packet that came another way.
uint32_t ArrivalMs(const CDatBuf* buf) {
    // The cast keeps the low 32 bits, so the value wraps about every 49.7 days and only
    // differences between arrivals are meaningful.
    return static_cast<uint32_t>(buf->m_llRecvTick != 0 ? buf->m_llRecvTick : xc_time_of_day_ms());
}

}  // namespace

// m_oDec is declared before the queue and the duplicate ring, so at this point the core may keep
// the sink pointer but must not call through it.
CFECDecParser::CFECDecParser() : CParserBase("FEC Dec"), m_oDec(this) {}

CFECDecParser::~CFECDecParser() = default;

int CFECDecParser::GetInputCount(int* n) {
    if (n == nullptr) return QT_E_POINTER;
    *n = 1;
    return 0;
}

int CFECDecParser::GetOutputCount(int* n) {
    if (n == nullptr) return QT_E_POINTER;
    *n = 2;
    return 0;
}

int CFECDecParser::GetInputType(int pin, int index, CParStrmType** out) {
    if (pin != 0) return QT_E_INVALID_ARG;
    return CreateQtPacketType(index, out);
}

int CFECDecParser::SetInputType(int pin, CParStrmType*) {
    return pin == 0 ? 0 : QT_E_INVALID_ARG;
}

int CFECDecParser::GetOutputType(int pin, int index, CParStrmType** out) {
    if (pin < 0 || pin > 1) return QT_E_INVALID_ARG;
    const int rc = CreateQtPacketType(index, out);
    // The type object exists only when rc is 0, so it is retyped only then.
    if (rc == 0 && pin == 1) (*out)->SetType(kRRType);
    return rc;
}

int CFECDecParser::SetOutputType(int pin, CParStrmType*) {
    return (pin == 0 || pin == 1) ? 0 : QT_E_INVALID_ARG;
}

int CFECDecParser::GetInputBufReq(int pin, ParBufReq_t* req) {
    if (pin != 0 || req == nullptr) return QT_E_INVALID_ARG;
    *req = ParBufReq_t{1, kBufBytes, 0};
    return 0;
}

int CFECDecParser::GetOutputBufReq(int pin, ParBufReq_t* req) {
    if (pin < 0 || pin > 1 || req == nullptr) return QT_E_INVALID_ARG;
    *req = ParBufReq_t{1, kBufBytes, 0};
    return 0;
}

int CFECDecParser::StartParser() {
    // Queued packets that nobody fetched are dropped here, on stop as well as on start. The
    // pending receiver report, the rate estimate and the stored end-of-stream marks stay as they
    // are.
    m_oDec.Reset();
    m_oOutQueue.Clear();
    m_dup.clear();
    return 0;
}

int CFECDecParser::StopParser() {
    return StartParser();
}

int CFECDecParser::ProcessInput(int pin, CDatBuf* buf) {
    if (pin != 0) return QT_E_INVALID_ARG;
    if (buf != nullptr) {
        if (buf->m_nFlags & DBF_EOS) {
            ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] splitPacket: Eos packet come.\n");
            // The core is emptied first, so groups still incomplete at the end of the stream are
            // given up. Voice packets already in m_oOutQueue stay there, ahead of the
            // end-of-stream packet.
            m_oDec.Reset();
            SendPacket(buf);
        } else {
            const std::span<uint8_t> p = buf->Payload();
            zoft_fmt_desc d;
            if (p.empty() || zoft_fmt_decode(p.data(), static_cast<int>(p.size()), &d) != 0) {
                ZoftLogPrintf(1, __FILE__, __LINE__, "[CFECDecParser] Fmt error.\n");
                ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR] CFECDec: Fmt error.\n");
                return m_oOutQueue.Empty() ? PARSER_INPUT_NO_PUSH : PARSER_INPUT_EOS;
            }
            // A merged packet counts once with its full size, parity included, while a kind-2
            // packet arriving alone is not counted. The loss rate is the one known before the core
            // sees this packet.
            if (d.kind == FMT_KIND_VOICE || d.kind == FMT_KIND_MERGED ||
                (d.kind == FMT_KIND_CMD && d.cmd == FMT_CMD_FRAMES))
                m_oBitRate.OnPacket(static_cast<int>(p.size()), ArrivalMs(buf), m_oDec.LossRate());
            if (d.kind == FMT_KIND_MERGED) {
                SplitMerged(buf);
            } else {
                // A kind-2 packet arriving alone leaves m_bMerged as the last voice, command or
                // merged packet set it.
                if (d.kind == FMT_KIND_VOICE || d.kind == FMT_KIND_CMD) m_bMerged = false;
                m_oDec.Receive(buf, d);
            }
        }
    }
    if (m_oOutQueue.Empty()) return PARSER_INPUT_NO_PUSH;
    // Stamping happens once the core is done with the input, so every packet sent in this loop
    // carries the N, M and merged state in force after that input.
    if (m_bPushesItself && m_pNotify != nullptr) {
        CDatBuf* raw = nullptr;
        while (m_oOutQueue.QueueOut(&raw) == 0 && raw != nullptr) {
            CRefPtr<CDatBuf> out;
            out.Attach(raw);
            raw = nullptr;
            StampOutput(out);
            m_pNotify->NotifyBuffer(0, out);
        }
    }
    return PARSER_INPUT_EOS;
}

void CFECDecParser::StampOutput(CDatBuf* out) {
    // With N = 4 and M = 2 this gives 6 for a merged stream and 4 otherwise.
    out->m_nAux8 = m_bMerged ? m_oDec.LastN() + m_oDec.LastM() : m_oDec.LastN();
    out->m_nAux7 = m_oDec.LastM();
    out->m_nAux5 = m_oBitRate.Estimate();
    out->m_nAux10 = m_oDec.Arq()->LastArqDelay();
}

// A merged packet is an audio packet, its frames up to the terminator, then possibly one whole
// kind-2 packet. Both parts go to the core as packets of their own.
void CFECDecParser::SplitMerged(CDatBuf* buf) {
    const std::span<uint8_t> p = buf->Payload();
    zoft_fmt_desc d;
    zoft_fmt_decode(p.data(), static_cast<int>(p.size()), &d);
    const uint8_t* frame = nullptr;
    int len = 0;
    // The frames themselves are not needed; the loop only moves d.payload forward to find where
    // the audio part ends.
    while (zoft_fmt_payload(&d, &frame, &len) == 0) {
    }
    // After the last frame, d.payload points at the terminator (or the packet's end).
    const int frameEnd = static_cast<int>(d.payload - p.data());
    const int term = d.prefix == 2 ? 2 : (d.prefix == 1 ? 1 : 0);
    // For example, 200 bytes with frames ending at 118 and prefix 2 give an audio part of 120 and
    // a rest of 80. The minimum covers a packet that ends without its terminator.
    const int audioLen = std::min(static_cast<int>(p.size()), frameEnd + term);
    const int rest = static_cast<int>(p.size()) - audioLen;

    CRefPtr<CDatBuf> fec;
    // A rest under 4 bytes is ignored. If no buffer can be had, or its block is too small, only
    // the parity is lost and the audio part still goes on.
    if (rest >= 4) {
        CDatBuf* raw = nullptr;
        if (AllocOutputBuffer(&raw) == 0 && raw != nullptr) {
            fec.Attach(raw);
            if (fec->m_pBlk && fec->m_pBlk->GetSize() - fec->m_nOffset >= rest) {
                // Copied before the core receives buf, because both parts share one block and the
                // parity needs a buffer of its own.
                std::memcpy(fec->m_pBlk->GetData() + fec->m_nOffset, p.data() + audioLen,
                            static_cast<size_t>(rest));
                fec->m_nLength = rest;
                fec->m_nFlags = DBF_FEC_REBUILT;
                fec->m_nUidHi = buf->m_nUidHi;
                fec->m_nUidLo = buf->m_nUidLo;
                fec->m_nAux11 = buf->m_nAux11;
            } else {
                fec = nullptr;
            }
        }
    }
    buf->m_nLength = audioLen;
    p[0] = 0x00;
    // d still describes the merged layout, so the overload that reads the format again is used,
    // after the length and first byte were changed.
    m_oDec.Receive(buf);
    if (fec) m_oDec.Receive(fec);
    m_bMerged = true;
}

int CFECDecParser::SendPacket(CDatBuf* buf) {
    if (buf == nullptr || (!(buf->m_nFlags & DBF_EOS) && buf->Payload().empty())) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO][CFECDec] Receive GetBuf error.\n");
        return -1;
    }
    const std::span<uint8_t> p = buf->Payload();
    zoft_fmt_desc d;
    // When this is false d may be unset, so Forward must test readable before it looks at d.
    const bool readable = !p.empty() && zoft_fmt_decode(p.data(), static_cast<int>(p.size()), &d) == 0;
    return Forward(buf, readable, d);
}

int CFECDecParser::SendReadPacket(CDatBuf* buf, const zoft_fmt_desc& d) {
    if (buf == nullptr || buf->Payload().empty()) return SendPacket(buf);
    return Forward(buf, true, d);
}

int CFECDecParser::Forward(CDatBuf* buf, bool readable, const zoft_fmt_desc& d) {
    if (buf->m_nFlags & DBF_EOS) {
        if (readable && d.kind == FMT_KIND_CMD && d.cmd == FMT_CMD_EOS) {
            if ((d.ts == 0 && m_nEosTs == 0) || (d.seq == 0 && m_nEosSeq == 0)) {
                ZoftLogPrintf(
                    2, __FILE__, __LINE__,
                    "[INFO][CFECDec] Receive Eos info. Cur Ts: %u, Cur Sn: %u, Ts: %u, Sn: %u, Type: %u.\n",
                    d.ts, d.seq, m_nEosTs, m_nEosSeq, d.kind);
                ZoftLogPrintf(2, __FILE__, __LINE__, "CFECDecParser::Receive same EOS packet. \n");
                return 0;
            }
            m_nEosTs = d.ts;
            m_nEosSeq = d.seq;
        }
        // Sequences of the next stream may repeat those of this one and must not be taken for
        // duplicates.
        m_dup.clear();
        m_oOutQueue.QueueIn(buf);
        ZoftLogPrintf(2, __FILE__, __LINE__, "CFECDecParser::SendPacket receive EOS. \n");
        return 0;
    }
    if (!readable) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][CFECDec] Decode packet Header fmt error.\n");
        return -1;
    }
    // Whichever copy of a sequence comes first wins, so a late original is dropped if its rebuilt
    // packet already went out, and the other way round. Only the last kDupMax (40) forwarded
    // sequences are remembered.
    if (m_dup.find(d.seq) != m_dup.size()) return -1;
    m_dup.push_back({d.seq});
    m_oOutQueue.QueueIn(buf);
    return 0;
}

int CFECDecParser::ProcessOutput(int pin, CDatBuf* out) {
    if (out == nullptr) return QT_E_INVALID_ARG;
    if (pin == 1) {
        // A block is attached only when a report is waiting. If none can be had or it has under 8
        // bytes of room, m_bRRPending stays set and a later call can still deliver the report.
        if (m_bRRPending && m_pNotify != nullptr) m_pNotify->AttachOutputBlock(1, out);
        if (!m_bRRPending || !out->m_pBlk || out->m_pBlk->GetSize() - out->m_nOffset < 8) return kNoOutput;
        std::memcpy(out->m_pBlk->GetData() + out->m_nOffset, m_rr, sizeof(m_rr));
        out->m_nLength = 8;
        m_bRRPending = false;
        return QT_S_NO_MORE_ITEM;
    }
    if (pin != 0) return QT_E_INVALID_ARG;
    CDatBuf* raw = nullptr;
    if (m_oOutQueue.QueueOut(&raw) != 0 || raw == nullptr) return kNoOutput;
    CRefPtr<CDatBuf> buf;
    buf.Attach(raw);
    buf->CopyTo(out);
    // Must follow CopyTo, so that the packet's own fields do not replace the stamped ones.
    StampOutput(out);
    return m_oOutQueue.Empty() ? QT_S_NO_MORE_ITEM : QT_S_MORE_ITEMS;
}

int CFECDecParser::AllocOutputBuffer(CDatBuf** out) {
    if (out == nullptr || m_pNotify == nullptr) return -1;
    // On success the caller owns the reference; if no block can be attached, it is released here
    // and *out is nulled.
    if (m_pNotify->GetOutputBuffer(0, out) != 0 || *out == nullptr) return -1;
    // The rebuilt packet is written into a block of its own.
    if (m_pNotify->AttachOutputBlock(0, *out) != 0) {
        (*out)->Release();
        *out = nullptr;
        return -1;
    }
    return 0;
}

int CFECDecParser::SendRR(RRData_s* rr) {
    if (rr == nullptr) return -1;
    // There is one slot, so a new report replaces one that pin 1 has not fetched yet.
    std::memcpy(m_rr, rr->data, sizeof(m_rr));
    m_bRRPending = true;
    return 0;
}

int CFECDecParser::NotifyRRStat(uint32_t event, void* data) {
    if (event != FEC_EVENT_RR || m_fnStat == nullptr) return -1;
    // The listener takes references, so it gets local copies; anything it writes to them is
    // discarded.
    SysGenericType_t a = reinterpret_cast<SysGenericType_t>(data);
    SysGenericType_t b = 0;
    return m_fnStat(m_pStatCtx, event, a, b);
}

int CFECDecParser::SyncDecoderRRState(RRSyncData_t* sync) {
    if (m_pNotify == nullptr) return -1;
    // The pointer travels as a plain integer, so sync must stay valid at least until the call
    // returns.
    return m_pNotify->SendNotifyDownstream(0, 2, reinterpret_cast<SysGenericType_t>(sync), 0);
}

int CFECDecParser::NotifyBwEstimatorState(uint32_t event, void* a, void* b) {
    // Both ends are included: 3005 to 3009 pass, anything else is logged and refused.
    if (event < 3005 || event > 3009) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][CFECDecParser]::NotifyBwEstimatorState, nEvent: %d. \n",
                      static_cast<int>(event));
        return -1;
    }
    if (m_fnStat == nullptr) return -1;
    SysGenericType_t x = reinterpret_cast<SysGenericType_t>(a);
    SysGenericType_t y = reinterpret_cast<SysGenericType_t>(b);
    return m_fnStat(m_pStatCtx, event, x, y);
}

int CFECDecParser::EnableZoftArq(bool on) {
    return m_oDec.EnableZoftArq(on);
}

int CFECDecParser::SetZoftArqParam(stArqParam* param) {
    // The retransmission object is used directly here and in StampOutput, so the core must hold
    // one for as long as the node is in use.
    return m_oDec.Arq()->SetZoftArqParam(param);
}

int CFECDecParser::SetZoftArqMode(int mode) {
    m_oDec.Arq()->SetArqMode(mode);
    return 0;
}

int CFECDecParser::RegisterARQFunc(int (*fn)(uint32_t*, uint32_t*, uint32_t*, uint32_t*, void*, void*),
                                   void* context) {
    return m_oDec.Arq()->RegisterARQFunc(fn, context);
}

}  // namespace TE
