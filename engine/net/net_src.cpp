/*
 * Takes packets in from network callers, copies each into a buffer obtained through m_pNotify,
 * stamps it and queues it. A separate thread hands the queued buffers one at a time to the rest of
 * the graph. End-of-stream packets built locally go through the same queue, so they keep their
 * place behind packets received earlier. m_oRecvLock orders the receiving calls against start and
 * stop: packets arriving before AfterStartParser or after BeforeStopParser are dropped.
 */
#include "engine/net/net_src.h"

#include <algorithm>
#include <cstring>

#include "engine/nodes/qt_node_pins.h"
#include "engine/observer/data_observer.h"
#include "engine/os/log_element.h"
#include "engine/os/tick_count.h"
#include "engine/os/zoft_log.h"
#include "engine/packet/zoft_fmt.h"
#include "engine/stat/engine_stat.h"
#include "platform/settings/settings.h"

namespace TE {

// Static, so all sources draw from one numbering. Relaxed order is enough because only the
// uniqueness of the number matters.
std::atomic<uint32_t> CNetSrc::g_nNetSrcRecvNo{0};

namespace {

// Equals -1 as an int. Returned when no buffer could be had or an end-of-stream packet could not
// be encoded; deliberate drops return 0 instead.
constexpr int kNoBuffer = static_cast<int>(0xFFFFFFFFu);

// Milliseconds to 100 ns units: 1500 ms gives 15000000. The value is widened to 64 bits before
// multiplying, so the product cannot overflow.
int64_t Now100n() {
    return static_cast<int64_t>(static_cast<uint32_t>(xc_time_of_day_ms())) * 10000;
}

}  // namespace

bool CNetSrc::IsPaused() {
    return CZOFTDataObserver::IsEnginePausedNow();
}

CNetSrc::CNetSrc()
    : CPushSrcParserBase("NetSrc"),
      m_pStat(CZOFTEngineStat::GetEngineStatInstance()),
      m_bAcceptNoUid(vyx::settings::AcceptStreamIdSenders()) {
    SetThreadName("NetSrc");
    m_pDump = std::make_unique<CNetDump>("zoft_net_src.config", "NetSrcDump");
    // From here on a non-null m_pDump means that dumping is on, which is all the other methods
    // test.
    if (!m_pDump->On()) m_pDump.reset();
}

CNetSrc::~CNetSrc() {
    // The thread uses the queue and the semaphore, so it must have ended before these members are
    // destroyed.
    BeforeStopParser();
    if (CZOFTEngineStat::HasInstance()) CZOFTEngineStat::GetEngineStatInstance()->SetNetSrcNode(nullptr);
}

int CNetSrc::GetOutputCount(int* n) {
    if (n == nullptr) return QT_E_POINTER;
    *n = 1;
    return 0;
}

int CNetSrc::GetOutputType(int pin, int index, CParStrmType** out) {
    if (pin != 0) return QT_E_INVALID_ARG;
    return CreateQtPacketType(index, out);
}

int CNetSrc::SetOutputType(int pin, CParStrmType*) {
    return pin == 0 ? 0 : QT_E_INVALID_ARG;
}

int CNetSrc::GetOutputBufReq(int pin, ParBufReq_t* req) {
    if (pin != 0 || req == nullptr) return QT_E_INVALID_ARG;
    *req = ParBufReq_t{1, kBufferBytes, 0};
    return 0;
}

// Returns an empty reference, and records MODULE_NO_BUFFER, if there is no notify object, no
// buffer is handed out, or the buffer has no memory block. Callers must test the result.
CRefPtr<CDatBuf> CNetSrc::FreshBuffer() {
    CDatBuf* raw = nullptr;
    CRefPtr<CDatBuf> buf;
    if (m_pNotify != nullptr && m_pNotify->GetOutputBuffer(0, &raw) == 0 && raw != nullptr) buf.Attach(raw);
    if (!buf || !buf->m_pBlk) {
        m_nModuleFlags |= MODULE_NO_BUFFER;
        return {};
    }
    return buf;
}

void CNetSrc::Enqueue(CDatBuf* buf) {
    // Queued before the signal, so that the thread it wakes finds the packet.
    m_oQueue.QueueIn(buf);
    m_oSem.Signal();
}

// Packets without sender ids. With the setting off they are dropped, and the caller still gets 0.
int CNetSrc::Receive(const uint8_t* data, int length) {
    if (!m_bAcceptNoUid) return 0;
    return ReceiveImpl(Form::Plain, data, length, 0, 0, nullptr, 0, 0);
}

int CNetSrc::Receive(const uint8_t* data, int length, uint32_t idLow, uint32_t idHigh, int* playoutDelay,
                     uint32_t tick) {
    return ReceiveImpl(Form::WithId, data, length, idLow, idHigh, playoutDelay, tick, 0);
}

int CNetSrc::Receive(const uint8_t* data, int length, uint32_t idLow, uint32_t idHigh, int* playoutDelay,
                     uint32_t tick, uint32_t netSeq) {
    return ReceiveImpl(Form::WithSeq, data, length, idLow, idHigh, playoutDelay, tick, netSeq);
}

int CNetSrc::ReceiveImpl(Form form, const uint8_t* data, int length, uint32_t idLow, uint32_t idHigh,
                         int* playoutDelay, uint32_t tick, uint32_t netSeq) {
    std::lock_guard guard(m_oRecvLock);
    CZOFTEngineStat* const stat = m_pStat;
    // Plain packets skip this test, so they are taken in even while the engine is paused.
    if (form != Form::Plain && (!stat->IsNeedRecvNetStream() || IsPaused())) return 0;
    if (!m_bStarted) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "Not Started CNetSrc::Receive will throw data\n ");
        return 0;
    }
    const uint32_t enter = m_pDump ? static_cast<uint32_t>(xc_tick_count()) : 0;  // for the dump's log
    CRefPtr<CDatBuf> buf = FreshBuffer();
    if (!buf) return kNoBuffer;
    // A packet longer than the buffer is cut to it.
    const int n = std::clamp(data == nullptr ? 0 : length, 0, buf->m_pBlk->GetSize() - buf->m_nOffset);
    // Null data or a negative length gives n = 0, and an empty packet is still queued. With a
    // 1500-byte block and offset 100, a packet of 1450 bytes is cut to 1400.
    if (n > 0) std::memcpy(buf->m_pBlk->GetData() + buf->m_nOffset, data, static_cast<size_t>(n));
    buf->m_nLength = n;
    // One clock reading stamps the arrival in both units.
    const uint32_t arrivalMs = static_cast<uint32_t>(xc_time_of_day_ms());
    buf->m_llSysTime = static_cast<int64_t>(arrivalMs) * 10000;
    if (form == Form::Plain) {
        buf->m_nFlags = DBF_FROM_NET;
    } else {
        buf->m_nFlags = DBF_NET_ENTRY;
        buf->m_nStamp = tick;
        buf->m_nUidLo = idLow;
        buf->m_nUidHi = idHigh;
        if (form == Form::WithSeq) buf->m_nAux11 = netSeq;
    }
    buf->m_nRecvNo = static_cast<int32_t>(g_nNetSrcRecvNo.fetch_add(1, std::memory_order_relaxed));
    buf->m_llRecvTick = arrivalMs;

    if (m_bFirst) {
        m_bFirst = false;
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      form == Form::WithSeq ? "[Info][NetSrc] Receive Frist Packet\n"
                                            : "[NetSrc] Receive Frist Packet\n");
    }
    m_llLastPacketTime = buf->m_llSysTime;
    // Just under 4 s in 100 ns units. The clock runs in whole milliseconds, so 3999 ms (39990000)
    // does not log and 4000 ms (40000000) does.
    if (m_llLastPacketTime - m_llLastLogTime > 39999999) {
        // Counted by the thread as it takes packets off the queue, so packets still waiting there
        // are not included.
        const int64_t count = m_llRecvCnt.load();
        unsigned long total = static_cast<unsigned long>(count);
        unsigned long last = static_cast<unsigned long>(count - m_llLastLogCnt);
        LogElement line(LogElement::kMethod, __LINE__, this, GetParserName());
        line.add(&total, "countofReceive");
        line.add(&last, "last4SCyclerecvcount");
        line.print();
        m_llLastLogTime = m_llLastPacketTime;
        m_llLastLogCnt = count;
    }
    // Must come before Enqueue: once queued, the buffer may already be in the thread's hands.
    if (m_pDump) m_pDump->Write(buf, false);
    Enqueue(buf);
    // Written only when the packet was queued; on the earlier returns the caller's value stays as
    // it was. The halves join into one 64-bit id: high 1 and low 2 give 0x100000002.
    if (playoutDelay != nullptr)
        *playoutDelay = stat->getPlayoutDelayMs(static_cast<uint64_t>(idHigh) << 32 | idLow);
    if (m_pDump && form == Form::WithId)
        ZoftLogPrintf(2, __FILE__, __LINE__, "CNetSrc::Receive Exit %u ms\n",
                      static_cast<uint32_t>(xc_tick_count()) - enter);
    return 0;
}

// Builds an end-of-stream packet in a fresh buffer and queues it like a received one. There is no
// pause test here, so it gets through while the engine is paused.
int CNetSrc::QueueLocalEos(uint8_t flags, uint32_t streamId, uint32_t bufFlags, uint32_t idLow,
                           uint32_t idHigh) {
    std::lock_guard guard(m_oRecvLock);
    if (!m_bStarted) return 0;
    CRefPtr<CDatBuf> buf = FreshBuffer();
    if (!buf) return kNoBuffer;
    zoft_fmt_param p{};
    p.size = sizeof(p);
    p.flags = flags;
    p.kind = FMT_KIND_CMD;
    p.sid = streamId;
    int len = 0;
    if (zoft_fmt_enc_eos_v3(&p, buf->m_pBlk->GetData() + buf->m_nOffset,
                            buf->m_pBlk->GetSize() - buf->m_nOffset, &len) != 0)
        return kNoBuffer;
    buf->m_nLength = len;
    buf->m_llSysTime = Now100n();
    buf->m_nFlags = bufFlags;
    buf->m_nUidHi = idHigh;
    buf->m_nUidLo = idLow;
    buf->m_nRecvNo = static_cast<int32_t>(g_nNetSrcRecvNo.fetch_add(1, std::memory_order_relaxed));
    buf->m_llRecvTick = static_cast<uint32_t>(xc_time_of_day_ms());
    if (m_pDump) m_pDump->Write(buf, true);
    Enqueue(buf);
    return 0;
}

// Names the sender by the ids in the buffer's fields; the stream id inside the packet stays 0.
int CNetSrc::ReceiveEOS(uint32_t idLow, uint32_t idHigh) {
    return QueueLocalEos(0x40, 0, DBF_FROM_NET | DBF_UID_VALID | DBF_RECV_UID, idLow, idHigh);
}

// The reverse case: the stream id is written into the packet, and the buffer's ids are 0.
int CNetSrc::ReceiveEOSStream(uint32_t streamId) {
    return QueueLocalEos(0x41, streamId, DBF_FROM_NET, 0, 0);
}

int CNetSrc::AfterStartParser() {
    int rc = 0;
    {
        std::lock_guard guard(m_oRecvLock);
        // Cleared before the thread is created, or its loop could see the old stop and end at
        // once.
        m_bStop = false;
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      "[Warning] TimeCriticalPriority -- Setting time critical priority is not supported.\n");
        rc = SysThread_Create(nullptr, nullptr);
        m_bStarted = true;
    }
    m_pStat->SetNetSrcNode(this);
    return rc;
}

// The lock is held throughout, so no packet can slip in between emptying the queue and clearing
// m_bStarted. The thread, including whatever NotifyBuffer runs on it, must therefore never take
// m_oRecvLock, or the wait for its exit would not end.
int CNetSrc::BeforeStopParser() {
    std::lock_guard guard(m_oRecvLock);
    // Set before the signal, so the woken thread sees it and leaves its loop.
    m_bStop = true;
    m_oSem.Signal();
    SysThread_WaitForExit();
    m_oQueue.Clear();
    m_bStarted = false;
    return 0;
}

int CNetSrc::SysThreadProc() {
    m_llLastLogCnt = 0;
    bool timedOut = m_oSem.Acquire(kWaitMs) != 0;
    while (!m_bStop.load()) {
        if (timedOut) {
            ZoftLogPrintf(2, __FILE__, __LINE__, "[CNetSrc] Waiting data timeout.\n");
            ++m_nTimeouts;
        }
        // One packet a wake-up; a wake-up that finds none (a wait that ran out, or a signal whose
        // packet a stop emptied away) hands the graph an empty buffer, on which the demultiplexer
        // lets go of senders gone quiet.
        CDatBuf* raw = nullptr;
        CRefPtr<CDatBuf> buf;
        if (m_oQueue.QueueOut(&raw) == 0 && raw != nullptr) {
            buf.Attach(raw);
            ++m_llRecvCnt;
        }
        if (m_pNotify != nullptr) m_pNotify->NotifyBuffer(0, buf);
        // Lets go of the buffer before the wait; otherwise it would be held until the next
        // wake-up.
        buf = nullptr;
        // The loop tests m_bStop straight after this wait, so a stop delivers nothing more and
        // BeforeStopParser discards what is still queued.
        timedOut = m_oSem.Acquire(kWaitMs) != 0;
    }
    if (m_nTimeouts.load() > 0)
        ZoftLogPrintf(2, __FILE__, __LINE__, "[CNetSrc] Count of timeout -- %d.\n", m_nTimeouts.load());
    ZoftLogPrintf(2, __FILE__, __LINE__, "[CNetSrc] End of Recevie,Revevie %ld packets\n",
                  static_cast<long>(m_llRecvCnt.load()));
    return 0;
}

}  // namespace TE
