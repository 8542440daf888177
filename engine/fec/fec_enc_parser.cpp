/*
 * Adds Reed-Solomon parity to a stream of voice packets. ProcessInput copies each packet into a
 * row of the current group and forwards it; the packet that fills the group triggers EncodeGroup,
 * whose parity units go out in packets numbered on their own. Packets pass through the sink into
 * one output queue, which ProcessOutput drains. In merge mode parity first waits in a pending list
 * and rides at the tail of later voice packets. A history ring keeps recent inputs for lookup by
 * sequence number.
 */
#include "engine/fec/fec_enc_parser.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "engine/fec/fec_header.h"
#include "engine/nodes/qt_node_pins.h"
#include "engine/os/zoft_log.h"
#include "engine/packet/zoft_fmt.h"

namespace TE {

namespace {

constexpr int kNoOutput = static_cast<int>(0x80001001u);

// Wall clock in ms: truncated (kind 2) or rounded (own end-of-stream packets), low 32 bits.
uint32_t WallMs(bool rounded) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // At 1999600 ns into the second us is 1999: truncation gives 1 ms, rounding (1999 + 500) /
    // 1000 = 2 ms.
    const uint64_t us = static_cast<uint64_t>(ts.tv_nsec) / 1000;
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 +
                                 (rounded ? (us + 500) / 1000 : us / 1000));
}

// Writes a version-3 packet of one frame into buf's whole block: 0 with the length set, or -1.
int WriteSingleFrame(CDatBuf* buf, const zoft_fmt_param& p, const uint8_t* frame, int len) {
    if (!buf->m_pBlk || buf->m_pBlk->GetSize() <= 0) return -1;
    zoft_fmt_enc_ctx ctx;
    zoft_fmt_enc_begin_v3(&p, buf->m_pBlk->GetData(), buf->m_pBlk->GetSize(), &ctx);
    zoft_fmt_enc_payload_v3(&ctx, frame, len);
    int out = 0;
    if (zoft_fmt_enc_end_v3(&ctx, &out) != 0 || out <= 0) return -1;
    buf->m_nOffset = 0;
    buf->m_nLength = out;
    return 0;
}

}  // namespace

// The encoder starts as its own sink, so the m_pSink calls below land in its own SendPacket,
// EncodeSendRedundant and EncodeSendMultiRsPacket.
CFECEncParser::CFECEncParser() : CXFormParserBase("FEC Enc"), m_pSink(this) {}

CFECEncParser::~CFECEncParser() = default;

int CFECEncParser::GetInputType(int index, CParStrmType** out) {
    return CreateQtPacketType(index, out);
}

int CFECEncParser::GetOutputType(int index, CParStrmType** out) {
    return CreateQtPacketType(index, out);
}

int CFECEncParser::GetInputBufReq(int pin, ParBufReq_t* req) {
    if (pin != 0 || req == nullptr) return QT_E_INVALID_ARG;
    *req = ParBufReq_t{1, kBufBytes, 0};
    return 0;
}

int CFECEncParser::GetOutputBufReq(int pin, ParBufReq_t* req) {
    return GetInputBufReq(pin, req);
}

// Abandons a partly filled group. The voice rows need no clearing here, because ProcessInput
// zeroes a row before filling it.
void CFECEncParser::ResetGroup() {
    m_nFill = 0;
    m_nEffN = 10;
    m_nEffM = 1;
    std::memset(m_units, 0, sizeof(m_units));
    m_nLongest = 0;
}

// N and M survive a restart: ProcessInput derives m_bEnabled from them again with the next packet.
int CFECEncParser::StartParser() {
    ResetGroup();
    m_bEnabled = false;
    m_oOutQueue.Clear();
    return 0;
}

int CFECEncParser::StopParser() {
    return StartParser();
}

int CFECEncParser::SetRSPacketRedundance(int n, int m, bool) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] [CFECEnc]: RS FEC Configuration: [N = %d]  [M = %d]\n", n,
                  m);
    // M may reach 2N because a parity unit is sent at most twice: with N = 5, M = 10 is accepted
    // and M = 11 turns parity off.
    m_bEnabled = n > 0 && m > 0 && m <= 2 * n;
    m_nN = std::min(n, 10);
    m_nM = std::min(m, 20);
    return 0;
}

int CFECEncParser::SetMergePacketMode(bool on) {
    if (m_bMerge.exchange(on) != on)
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Received From Server]blEnableMerge %s\n", on ? "On" : "Off");
    return 0;
}

int CFECEncParser::ProcessInput(int pin, CDatBuf* buf) {
    if (pin != 0) return QT_E_INVALID_ARG;
    // A null buffer only asks for the queue's state; PARSER_INPUT_EOS here means that output is
    // waiting, not that the stream ended.
    if (buf == nullptr) return m_oOutQueue.Empty() ? PARSER_INPUT_NO_PUSH : PARSER_INPUT_EOS;
    const bool eos = (buf->m_nFlags & DBF_EOS) != 0;
    if (eos) {
        // Parity still waiting belongs to the stream that ends and must not ride on voice packets
        // of the next one.
        CSysAutoLock guard(&m_oPendingLock);
        m_pending.clear();
    }
    m_bEnabled = m_nN >= 1 && m_nM >= 1 && m_nM <= 2 * m_nN;
    m_nEffN = static_cast<uint8_t>(std::min(m_nN, 10));
    m_nEffM = static_cast<uint8_t>(std::min(m_nM, 20));

    const std::span<uint8_t> p = buf->Payload();
    zoft_fmt_desc d;
    const int rc = p.empty() ? -1 : zoft_fmt_decode(p.data(), static_cast<int>(p.size()), &d);

    if (eos) {
        ResetGroup();
        m_pSink->SendPacket(buf);
    } else if (!m_bEnabled) {
        if (!m_bGroupComplete) ResetGroup();
        m_pSink->SendPacket(buf);
    } else if (p.empty() || rc != 0 || p.size() > static_cast<size_t>(kMaxInput)) {
        if (p.empty()) {
            ZoftLogPrintf(1, __FILE__, __LINE__, "[INFO][CFECEnc] Receive GetBuf error.\n");
        } else {
            ZoftLogPrintf(1, __FILE__, __LINE__, "[INFO][CFECEnc] Receive decode audio error: %d.\n", rc);
            m_nErrFlags |= ERR_INPUT;
        }
        ZoftLogPrintf(1, __FILE__, __LINE__, "[INFO][CFECEnc] FECEncProcess error.\n");
    } else {
        // N and M are fixed by the first packet of a group, so a change of settings takes effect
        // with the next group and the rows and headers of one group agree.
        if (m_nFill == 0) {
            m_nGroupN = std::min<uint8_t>(m_nEffN, 10);
            m_nGroupM = std::min<uint8_t>(m_nEffM, 20);
        }
        const int row = m_nFill % CRSEngine::kMaxN;
        // Zeroing the whole row pads short packets. With packets of 40, 40 and 30 bytes the parity
        // spans 40 bytes and the third row contributes ten zeros, which a receiver finds behind
        // the rebuilt packet.
        std::memset(m_data[row], 0, sizeof(m_data[row]));
        std::memcpy(m_data[row], p.data(), p.size());
        m_nLongest = std::max(m_nLongest, static_cast<int>(p.size()));
        m_seqs[row] = static_cast<uint16_t>(buf->m_llTS);
        ++m_nFill;
        m_bGroupComplete = m_nFill >= m_nGroupN;
        if (m_bGroupComplete) m_nFill = 0;
        // The row must be copied before this call: in merge mode SendPacket changes buf's first
        // byte and may append older parity, and neither may enter this group's parity.
        m_pSink->SendPacket(buf);
        if (m_bGroupComplete) EncodeGroup(buf);
    }

    if (!eos && rc == 0 && !p.empty()) {
        const bool hasCodec = d.channels != 0 && d.codec != 0 && d.duration != 0;
        AddHistory(buf, hasCodec, d.seq);
    }
    return m_oOutQueue.Empty() ? PARSER_INPUT_NO_PUSH : PARSER_INPUT_EOS;
}

void CFECEncParser::EncodeGroup(CDatBuf* voice) {
    const int n = m_nGroupN;
    // Only min(M, N) distinct units are computed; the rest of M goes out as second copies. With N
    // = 3 and M = 5, r = 0..2 send units 0, 1 and 2, and r = 3 and 4 send units 0 and 1 again.
    const int mPrime = std::min(m_nGroupM, m_nGroupN);
    const int len = m_nLongest;
    // A length above 2048 would overrun the parity rows. On failure the group goes without parity,
    // though its voice packets have already been sent.
    if (n > 10 || mPrime > 20 || len > 2048 || m_oRS.vInitialCauchyMatrix(n, mPrime) != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][CFECEnc] enRSEncodeProcess error: %d.\n", 32783);
        m_nErrFlags |= ERR_ENCODE;
        ZoftLogPrintf(1, __FILE__, __LINE__, "[INFO][CFECEnc] FECEncProcess error.\n");
        std::memset(m_data, 0, sizeof(m_data));
        m_nLongest = 0;
        return;
    }
    const uint8_t* rows[CRSEngine::kMaxN];
    for (int c = 0; c < n; ++c) rows[c] = m_data[c];
    uint8_t parity[CRSEngine::kMaxN][2048];
    for (int r = 0; r < mPrime; ++r) m_oRS.EncodeRow(r, rows, len, parity[r]);
    std::memset(m_data, 0, sizeof(m_data));
    m_nLongest = 0;

    const int frames = static_cast<int>(voice->m_nPacketSizeInband);
    for (int r = 0; r < m_nGroupM; ++r) {
        const int j = r < n ? r : (r - n) % 10;
        // Parity indices continue after the voice rows: with N = 3 and a first voice sequence of
        // 10, the first unit has index 3 and carries sequence 10.
        FECHeader h{static_cast<uint16_t>(len),
                    static_cast<uint8_t>(n + j),
                    static_cast<uint8_t>(n),
                    static_cast<uint8_t>(mPrime),
                    m_seqs[j],
                    1};
        if (RSCheckHeader(&h) != 0) {
            ZoftLogPrintf(r < n ? 1 : 2, __FILE__, __LINE__, "[ERROR][CFECEnc] CheckRSParameters error.\n");
            return;
        }
        if (r < n) {
            RSWriteUnit(h, parity[r], m_units[r % CRSEngine::kMaxRows]);
            m_pSink->EncodeSendRedundant(m_units[r % CRSEngine::kMaxRows], len + RS_UNIT_OVERHEAD, frames);
        } else {
            m_pSink->EncodeSendMultiRsPacket(m_units[j], len + RS_UNIT_OVERHEAD, frames);
        }
    }
}

CRefPtr<CDatBuf> CFECEncParser::OutputBuffer() {
    CDatBuf* raw = nullptr;
    CRefPtr<CDatBuf> buf;
    if (m_pNotify != nullptr && m_pNotify->GetOutputBuffer(0, &raw) == 0 && raw != nullptr) buf.Attach(raw);
    return buf;
}

CRefPtr<CDatBuf> CFECEncParser::WriteKind2(const uint8_t* unit, int length, int framesPerPacket) {
    CRefPtr<CDatBuf> buf = OutputBuffer();
    if (!buf) return {};
    zoft_fmt_param p{};
    p.size = sizeof(p);
    p.flags = 0x0E;
    p.kind = FMT_KIND_FEC;
    p.seq = ++m_nFecSeq;
    p.ts = WallMs(false);
    if (WriteSingleFrame(buf, p, unit, length) != 0) return {};
    buf->m_nFlags = DBF_SELF_BUILT;
    // EncodeSendRedundant reads the parity packet's number back from here to order the pending
    // list.
    buf->m_llTS = p.seq;
    buf->m_nPacketSizeInband = static_cast<uint32_t>(framesPerPacket);
    return buf;
}

int CFECEncParser::EncodeSendRedundant(uint8_t* unit, int length, int framesPerPacket) {
    CRefPtr<CDatBuf> buf = WriteKind2(unit, length, framesPerPacket);
    if (!buf) return -1;
    if (m_bMerge) {
        const uint16_t seq = static_cast<uint16_t>(buf->m_llTS);
        CSysAutoLock guard(&m_oPendingLock);
        // The list is ordered by plain comparison, so a leftover 65535 would sort behind 0 and
        // everything after it. Leftovers are dropped when the count returns to 0.
        if (seq == 0) m_pending.clear();
        const auto at =
            std::find_if(m_pending.begin(), m_pending.end(), [seq](const auto& e) { return e.first > seq; });
        m_pending.insert(at, {seq, buf});
        return 0;
    }
    m_pSink->SendPacket(buf);
    return 0;
}

// Second copies bypass the pending list: even in merge mode SendPacket queues them as packets of
// their own, since they are not voice.
int CFECEncParser::EncodeSendMultiRsPacket(uint8_t* unit, int length, int framesPerPacket) {
    CRefPtr<CDatBuf> buf = WriteKind2(unit, length, framesPerPacket);
    if (buf) m_pSink->SendPacket(buf);
    return 0;
}

int CFECEncParser::SendPacket(CDatBuf* buf) {
    if (buf == nullptr) return 0;
    const std::span<uint8_t> p = buf->Payload();
    zoft_fmt_desc d;
    const bool readable = !p.empty() && zoft_fmt_decode(p.data(), static_cast<int>(p.size()), &d) == 0;
    // Up to five end-of-stream packets with one common sequence number are queued ahead of the
    // command packet itself. Running out of buffers only shortens the series.
    if (m_bArqOn && readable && d.kind == FMT_KIND_CMD) {
        ++m_nEosSeq;
        static constexpr uint8_t kEosCmd[4] = {0, 0, 0, 1};
        for (int i = 0; i < 5; ++i) {
            CRefPtr<CDatBuf> eos = OutputBuffer();
            if (!eos) break;
            zoft_fmt_param ep{};
            ep.size = sizeof(ep);
            ep.flags = 0x1E;
            ep.kind = FMT_KIND_CMD;
            ep.mode = 7;    // 48000 Hz
            ep.codec = 14;  // any valid codec number serves
            ep.seq = m_nEosSeq;
            ep.ts = WallMs(true);
            if (WriteSingleFrame(eos, ep, kEosCmd, 4) != 0) break;
            eos->m_nPacketSizeInband = 1;
            eos->m_nFlags = DBF_EOS;
            m_oOutQueue.QueueIn(eos);
        }
    }
    if (m_bMerge) {
        if (!readable) return 0;
        if (d.kind != FMT_KIND_VOICE) {
            m_oOutQueue.QueueIn(buf);
            return 0;
        }
        CRefPtr<CDatBuf> pending;
        {
            CSysAutoLock guard(&m_oPendingLock);
            // Each voice packet takes one waiting unit, the lowest number first: with N = 2 and M
            // = 1 the parity of packets 100 and 101 rides on 102.
            if (!m_pending.empty()) {
                pending = std::move(m_pending.front().second);
                m_pending.pop_front();
            }
        }
        if (pending) {
            const std::span<uint8_t> fec = pending->Payload();
            zoft_fmt_desc fd;
            if (fec.empty() || zoft_fmt_decode(fec.data(), static_cast<int>(fec.size()), &fd) != 0) return 0;
            // In a 2560-byte block with offset 0, 2000 bytes of voice and 600 of parity exceed the
            // room and leave separately.
            const int room = buf->m_pBlk ? buf->m_pBlk->GetSize() - buf->m_nOffset : 0;
            if (buf->m_nLength + static_cast<int>(fec.size()) > room) {
                // Both do not fit one buffer: they leave one after the other instead.
                p[0] = 0x50;
                m_oOutQueue.QueueIn(buf);
                m_oOutQueue.QueueIn(pending);
                return 0;
            }
            std::memcpy(p.data() + p.size(), fec.data(), fec.size());
            buf->m_nLength += static_cast<int>(fec.size());
        }
        // Voice gets this first byte in merge mode even when no parity was appended.
        buf->Payload()[0] = 0x50;
        m_oOutQueue.QueueIn(buf);
        return 0;
    }
    m_oOutQueue.QueueIn(buf);
    return 0;
}

int CFECEncParser::ProcessOutput(int pin, CDatBuf* out) {
    if (pin != 0 || out == nullptr) return QT_E_INVALID_ARG;
    CDatBuf* raw = nullptr;
    if (m_oOutQueue.QueueOut(&raw) != 0 || raw == nullptr) return kNoOutput;
    CRefPtr<CDatBuf> buf;
    buf.Attach(raw);
    buf->CopyTo(out);
    // Both codes come with a packet in out; they differ only in whether another is queued.
    return m_oOutQueue.Empty() ? QT_S_NO_MORE_ITEM : QT_S_MORE_ITEMS;
}

void CFECEncParser::AddHistory(CDatBuf* buf, bool hasCodec, uint16_t seq) {
    constexpr int kRing = kHistoryMax + 1;
    CSysAutoLock guard(&m_oHistoryLock);
    // A packet without channels, codec or duration empties the history and then becomes its only
    // entry.
    if (!hasCodec) {
        for (auto& item : m_history) item.buf = nullptr;
        m_nHistoryHead = m_nHistoryCount = 0;
    }
    // The oldest entry is at the head and the next free slot at head + count, modulo kRing. In a
    // full ring that slot is the head itself, so the oldest entry must go first.
    if (m_nHistoryCount == kRing) {
        m_history[m_nHistoryHead].buf = nullptr;
        m_nHistoryHead = (m_nHistoryHead + 1) % kRing;
        --m_nHistoryCount;
    }
    HistoryItem& slot = m_history[(m_nHistoryHead + m_nHistoryCount++) % kRing];
    slot.seq = seq;
    slot.buf = buf;
}

// Returns the packet's length, -1 when seq is not held, or -2 when capacity is too small; held is
// filled in each case. The search runs from the oldest entry, so of two with the same number the
// older is copied.
int CFECEncParser::CopyHistoryPacket(uint16_t seq, uint8_t* out, int capacity, int* held) {
    constexpr int kRing = kHistoryMax + 1;
    CSysAutoLock guard(&m_oHistoryLock);
    if (held) *held = m_nHistoryCount;
    for (int i = 0; i < m_nHistoryCount; ++i) {
        const HistoryItem& item = m_history[(m_nHistoryHead + i) % kRing];
        if (item.seq != seq) continue;
        const std::span<uint8_t> p = item.buf->Payload();
        if (static_cast<int>(p.size()) > capacity) return -2;
        std::memcpy(out, p.data(), p.size());
        return static_cast<int>(p.size());
    }
    return -1;
}

}  // namespace TE
