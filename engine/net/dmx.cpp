/*
 * Sorts incoming packets by sender onto a fixed set of channel slots and pushes each slot's output
 * onward. A packet passes from ProcessInput to Route, which retires quiet slots, finds or assigns
 * the sender's slot and parks the packet there; PushOutputs then empties the slots. The slots are
 * the shared state: bRestart asks for an empty marker ahead of the next packet, and llLastTime
 * drives both retirement and takeover. Times are in 100 ns units, while the end-of-stream delay is
 * in milliseconds. StartParser has to run after the context is set, since it copies the context
 * into the slots.
 */
#include "engine/net/dmx.h"

#include <algorithm>

#include "engine/graph/par_ctx.h"
#include "engine/nodes/qt_node_pins.h"
#include "engine/os/tick_count.h"
#include "engine/os/zoft_log.h"
#include "engine/packet/zoft_fmt.h"
#include "engine/stat/engine_stat.h"

namespace TE {

namespace {

// Equals -1, so the rc >= 0 test in PushOutputs filters it out along with the errors.
constexpr int kNoOutput = static_cast<int>(0xFFFFFFFFu);
constexpr int kBufBytes = 2560;
constexpr int64_t kQuiet100n = 50000000;     // 5000 ms
// The extra unit makes a quiet time of exactly 1000 ms too short: 10000000 is below the limit,
// while 1001 ms gives 10010000 and passes.
constexpr int64_t kTakeover100n = 10000001;  // about 1 s
constexpr unsigned kEventChannel = 3000;
constexpr unsigned kEventLeave = 3002;

}  // namespace

CDmx::CDmx() : CParserBase("dmx"), m_pStat(CZOFTEngineStat::GetEngineStatInstance()) {
    SetStrmCnt(6);
}

CDmx::~CDmx() = default;

int CDmx::GetInputCount(int* n) {
    if (n == nullptr) return QT_E_POINTER;
    *n = 1;
    return 0;
}

int CDmx::GetOutputCount(int* n) {
    if (n == nullptr) return QT_E_POINTER;
    *n = static_cast<int>(m_slots.size());
    return 0;
}

int CDmx::GetInputType(int pin, int index, CParStrmType** out) {
    if (pin != 0) return QT_E_INVALID_ARG;
    return CreateQtPacketType(index, out);
}

int CDmx::SetInputType(int pin, CParStrmType*) {
    return pin == 0 ? 0 : QT_E_INVALID_ARG;
}

int CDmx::GetOutputType(int pin, int index, CParStrmType** out) {
    if (pin < 0 || pin >= static_cast<int>(m_slots.size())) return QT_E_INVALID_ARG;
    return CreateQtPacketType(index, out);
}

int CDmx::SetOutputType(int pin, CParStrmType*) {
    return (pin >= 0 && pin < static_cast<int>(m_slots.size())) ? 0 : QT_E_INVALID_ARG;
}

int CDmx::GetInputBufReq(int pin, ParBufReq_t* req) {
    if (pin != 0 || req == nullptr) return QT_E_INVALID_ARG;
    *req = ParBufReq_t{1, kBufBytes, 0};
    return 0;
}

int CDmx::GetOutputBufReq(int pin, ParBufReq_t* req) {
    if (pin < 0 || pin >= static_cast<int>(m_slots.size()) || req == nullptr) return QT_E_INVALID_ARG;
    *req = ParBufReq_t{1, kBufBytes, 0};
    return 0;
}

// An unchanged count keeps the slots and their pending packets. Fresh slots have no context until
// the next StartParser.
void CDmx::SetStrmCnt(int n) {
    if (n < 0 || n == static_cast<int>(m_slots.size())) return;
    m_slots.assign(static_cast<size_t>(n), Slot{});
    m_nLastUsed = 0;
    m_nCurrent = -1;
}

void CDmx::ClearSlots(bool storeCtx) {
    for (Slot& s : m_slots) {
        if (storeCtx) s.pCtx = m_pCtx;
        s.pPending = nullptr;
        s.nState = SLOT_FREE;
        s.bRestart = true;
        s.nDelayEOS = 0;
        s.llUid = 0;
        s.llLastTime = 0;
    }
}

int CDmx::StartParser() {
    ClearSlots(true);
    if (m_pLeaveListener != nullptr && m_pCtx != nullptr)
        m_pCtx->InstallParserEventListener(kEventLeave, m_pLeaveListener);
    return 0;
}

int CDmx::StopParser() {
    ClearSlots(false);
    return 0;
}

// Reports to the context and the statistics. The channel event carries only the low 32 bits of
// uid; the leave event carries both halves.
void CDmx::NotifyChannelChanged(int slot, uint64_t uid, bool entered) {
    ZoftLogPrintf(2, __FILE__, __LINE__, " Dmx -- Channel Changed [%ld] [%s]\n", static_cast<long>(uid),
                  entered ? "Enter" : "Leave");
    if (m_pCtx != nullptr) {
        m_pCtx->HandleEngineEvent(kEventChannel, static_cast<unsigned>(uid), entered ? 1u : 0u);
        if (!entered)
            m_pCtx->NotifyParserEvent(kEventLeave, static_cast<SysGenericType_t>(static_cast<uint32_t>(uid)),
                                      static_cast<SysGenericType_t>(uid >> 32));
    }
    m_pStat->addDeleteDecChannel(slot, entered, uid);
}

// Retires slots that have been quiet too long at time t. llUid is kept, so that Route can give a
// returning sender its old slot, and bRestart makes the decoders reset.
void CDmx::PurgeChannels(int64_t t) {
    for (int i = 0; i < static_cast<int>(m_slots.size()); ++i) {
        Slot& s = m_slots[static_cast<size_t>(i)];
        if (s.nState != SLOT_ACTIVE) continue;
        // With nDelayEOS at 4500 the limit is 50000000 - 45000000 = 5000000, so a slot survives
        // 500 ms of quiet and goes at 501 ms.
        if (t - s.llLastTime <= kQuiet100n - int64_t{s.nDelayEOS} * 10000) continue;
        ZoftLogPrintf(2, __FILE__, __LINE__, "%s ,DelayEOSTime: %d", "PurgeChannels", s.nDelayEOS);
        NotifyChannelChanged(i, s.llUid, false);
        s.nState = SLOT_LEFT;
        s.bRestart = true;
    }
}

// Parks the packet and restarts the slot's quiet time from the arrival stamp, not the current
// time. The return value means routed here, not that a stream ended.
int CDmx::Deliver(int slot, CDatBuf* buf) {
    Slot& s = m_slots[static_cast<size_t>(slot)];
    m_nLastUsed = slot;
    m_nCurrent = slot;
    s.pPending = buf;
    s.llLastTime = buf->m_llSysTime;
    return PARSER_INPUT_EOS;
}

unsigned CDmx::GetParserFlags() {
    return CParserBase::GetParserFlags() | PARSER_FLAG_SELF_PUSH | PARSER_FLAG_PASS_BLOCK;
}

int CDmx::ProcessInput(int pin, CDatBuf* buf) {
    if (pin != 0) return QT_E_INVALID_ARG;
    const int rc = Route(buf);
    // On any other result, markers raised by a purge inside Route stay flagged and go out with a
    // later push.
    if (rc == PARSER_INPUT_EOS) PushOutputs();
    return rc;
}

void CDmx::PushOutputs() {
    if (m_pNotify == nullptr) return;
    for (int i = 0; i < static_cast<int>(m_slots.size()); ++i) {
        Slot& s = m_slots[static_cast<size_t>(i)];
        if (!s.bRestart && !s.pPending) continue;  // ProcessOutput would give nothing
        if (!s.bRestart) {
            // The packet goes on in the buffer it came in: this node changes none of its fields, and
            // the source lets go of it once pushed. A fresh header with a copy of them (what
            // ProcessOutput gives) cost one more buffer from the pool per packet.
            CRefPtr<CDatBuf> packet = std::move(s.pPending);
            m_pNotify->NotifyBuffer(i, packet);
            continue;
        }
        int rc = 0;
        // A restarting slot takes up to two buffers: the first turn makes the marker, and
        // QT_S_MORE_ITEMS brings a second turn for the waiting packet. If no buffer can be had,
        // the slot keeps its state for the next push.
        do {
            CDatBuf* raw = nullptr;
            if (m_pNotify->GetOutputBuffer(i, &raw) != 0 || raw == nullptr) break;
            CRefPtr<CDatBuf> out;
            out.Attach(raw);
            rc = ProcessOutput(i, out);
            if (rc >= 0 && rc != QT_S_NEED_INPUT) m_pNotify->NotifyBuffer(i, out);
        } while (rc == QT_S_MORE_ITEMS);
    }
}

int CDmx::Route(CDatBuf* buf) {
    if (buf == nullptr) {
        // A null buffer is a pass without a packet: quiet slots are retired by the clock, and the
        // result lets their markers be pushed at once.
        PurgeChannels(static_cast<int64_t>(static_cast<uint32_t>(xc_time_of_day_ms())) * 10000);
        return PARSER_INPUT_EOS;
    }
    const std::span<uint8_t> p = buf->Payload();
    zoft_fmt_desc d;
    if (p.empty() || zoft_fmt_decode(p.data(), static_cast<int>(p.size()), &d) != 0)
        return PARSER_INPUT_NO_PUSH;
    const bool eos = d.kind == FMT_KIND_CMD && d.cmd == FMT_CMD_EOS;
    if (eos) {
        buf->m_nFlags |= DBF_EOS;
        ZoftLogPrintf(2, __FILE__, __LINE__, "EOS packet, Ts: %u, Sn: %u. \n.", d.ts, d.seq);
    }
    const uint64_t uid = (buf->m_nFlags & DBF_UID_VALID)
                             ? (static_cast<uint64_t>(buf->m_nUidHi) << 32 | buf->m_nUidLo)
                             : d.sid;
    CZOFTEngineStat* const stat = m_pStat;
    if (eos)
        stat->setRecvStopped(uid, d.ts);
    else
        stat->resumeRecv(uid, d.ts);
    // Has to come before the search: a sender returning after too long a silence then finds its
    // slot retired, not active, and its decoders restart.
    PurgeChannels(buf->m_llSysTime);

    const int n = static_cast<int>(m_slots.size());
    int firstLeft = -1, firstFree = -1, oldest = -1;
    for (int k = 0; k < n; ++k) {
        // Starting at the last used slot finds a sender that keeps talking on the first step. With
        // 6 slots and m_nLastUsed at 4 the order is 4, 5, 0, 1, 2, 3.
        const int i = (m_nLastUsed + k) % n;
        Slot& s = m_slots[static_cast<size_t>(i)];
        if (s.nState == SLOT_ACTIVE && s.llUid == uid) {
            m_nLastUsed = i;
            if (eos) {
                // The end-of-stream packet is not delivered; it only shortens the quiet time,
                // still counted from the sender's last delivered packet. A target jitter of 300 ms
                // gives 4500; 4800 ms or more gives 0, which leaves the full 5000 ms.
                s.nDelayEOS = std::max(0, 4800 - stat->getTargetJitterMs(uid));
                ZoftLogPrintf(2, __FILE__, __LINE__, "%s, %d", "SetDelayResetEOSTime", s.nDelayEOS);
                m_nCurrent = -1;
                return PARSER_INPUT_EOS;
            }
            return Deliver(i, buf);
        }
        if (s.nState == SLOT_LEFT && firstLeft < 0) firstLeft = i;
        if (s.nState == SLOT_FREE && firstFree < 0) firstFree = i;
        if (s.nState == SLOT_ACTIVE &&
            (oldest < 0 || s.llLastTime < m_slots[static_cast<size_t>(oldest)].llLastTime))
            oldest = i;
    }
    if (eos) {
        m_nCurrent = -1;
        return PARSER_INPUT_NO_PUSH;
    }
    // bRestart is not touched: start or retirement has set it already, and the marker may have
    // gone out since.
    auto take = [&](int i) {
        Slot& s = m_slots[static_cast<size_t>(i)];
        s.nState = SLOT_ACTIVE;
        s.llUid = uid;
        s.nDelayEOS = 0;
        NotifyChannelChanged(i, uid, true);
        return Deliver(i, buf);
    };
    // Only the first retired slot met is compared with the sender. Otherwise free slots go first,
    // which leaves retired slots to their former senders for as long as possible.
    if (firstLeft >= 0 && m_slots[static_cast<size_t>(firstLeft)].llUid == uid) return take(firstLeft);
    if (firstFree >= 0) return take(firstFree);
    if (firstLeft >= 0) return take(firstLeft);
    // Reached only when there are no slots at all, as otherwise each would be free, retired or
    // active.
    if (oldest < 0) {
        m_nCurrent = -1;
        return PARSER_INPUT_EOS;
    }
    Slot& o = m_slots[static_cast<size_t>(oldest)];
    // The packet is consumed without output, and the new sender has to try again with a later one.
    if (buf->m_llSysTime - o.llLastTime < kTakeover100n) {
        m_nCurrent = -1;
        return PARSER_INPUT_EOS;
    }
    // The leave must be reported while o.llUid still names the old sender. This slot never went
    // through a purge, so bRestart has to be set here.
    NotifyChannelChanged(oldest, o.llUid, false);
    NotifyChannelChanged(oldest, uid, true);
    o.nState = SLOT_ACTIVE;
    o.llUid = uid;
    o.bRestart = true;
    return Deliver(oldest, buf);
}

int CDmx::ProcessOutput(int channel, CDatBuf* out) {
    if (channel < 0 || channel >= static_cast<int>(m_slots.size()) || out == nullptr) return QT_E_INVALID_ARG;
    Slot& s = m_slots[static_cast<size_t>(channel)];
    if (s.bRestart) {
        // The restart marker is a buffer of its own (the packets go on in their own blocks).
        if (m_pNotify != nullptr && m_pNotify->AttachOutputBlock(channel, out) != 0) return kNoOutput;
        s.bRestart = false;
        out->m_nFlags = DBF_EOS;
        out->m_nLength = 0;
        return s.pPending ? QT_S_MORE_ITEMS : QT_S_NO_MORE_ITEM;
    }
    if (!s.pPending) return kNoOutput;
    s.pPending->CopyTo(out);
    s.pPending = nullptr;
    return QT_S_NO_MORE_ITEM;
}

}  // namespace TE
