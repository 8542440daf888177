#include "engine/net/net_sink.h"

#include <algorithm>
#include <cstring>

#include "engine/arq/arq_notify.h"
#include "engine/nodes/qt_node_pins.h"
#include "engine/observer/data_observer.h"
#include "engine/os/log_element.h"
#include "engine/os/tick_count.h"
#include "engine/os/zoft_log.h"
#include "engine/packet/zoft_fmt.h"
#include "engine/stat/engine_stat.h"

namespace TE {

namespace {

constexpr int kRefused = static_cast<int>(0xFFFFFFFFu);

uint32_t NowMs() {
    return static_cast<uint32_t>(xc_time_of_day_ms());
}

bool IsEosBuffer(const CDatBuf* buf) {
    return (buf->m_nFlags & DBF_EOS) != 0;
}

}  // namespace

CNetSink::CNetSink() : CRndBase("NetSink") {
    SetThreadName("NetSink");
    m_pSendDump = std::make_unique<CNetDump>("zoft_net_sink.config", "NetSinkDump");
    if (m_pSendDump->On())
        m_pInputDump = std::make_unique<CNetDump>("zoft_net_sink.config", "NetSinkDump_Input");
    else
        m_pSendDump.reset();
}

CNetSink::~CNetSink() {
    StopParser();
    if (CZOFTEngineStat::HasInstance()) CZOFTEngineStat::GetEngineStatInstance()->SetNetSinkNode(nullptr);
}

int CNetSink::GetInputType(int pin, int index, CParStrmType** out) {
    if (pin != 0) return QT_E_INVALID_ARG;
    return CreateQtPacketType(index, out);
}

int CNetSink::SetInputType(int pin, CParStrmType* type) {
    if (pin != 0) return QT_E_INVALID_ARG;
    if (type == nullptr || type->GetCat() == STRM_CAT_NONE) return 0;
    return (type->GetCat() == STRM_CAT_MUX && type->GetType() == STRM_TYPE_QT) ? 0 : kRefused;
}

int CNetSink::GetInputBufReq(int pin, ParBufReq_t* req) {
    if (pin != 0 || req == nullptr) return QT_E_INVALID_ARG;
    *req = ParBufReq_t{1, 1275, 0};
    return 0;
}

int CNetSink::GetInputStrmId(int pin, CParStrmId* id) {
    if (pin != 0 || id == nullptr) return QT_E_INVALID_ARG;
    *id = m_oStrmId;
    return 0;
}

int CNetSink::SetInputStrmId(int pin, CParStrmId* id) {
    if (pin != 0 || id == nullptr) return QT_E_INVALID_ARG;
    m_oStrmId = *id;
    return 0;
}

int CNetSink::ProcessInput(int, CDatBuf* buf) {
    if (buf == nullptr) {
        m_nModuleFlags |= MODULE_NO_BUFFER;
        return 0;
    }
    if (m_pInputDump) m_pInputDump->Write(buf, false);
    const uint32_t now = NowMs();
    if (m_nLastInputTime != 0 && now - m_nLastInputTime > 160)
        ZoftLogPrintf(1, __FILE__, __LINE__, "Netsink Processin AudioPacket deleta %u\n",
                      now - m_nLastInputTime);
    m_nLastInputTime = now;
    // Packets are taken off the queue only under the send lock: with it held and the queue empty,
    // no earlier packet is still to go, and this one is sent here instead of waking the thread.
    // Stopped (or not yet started), packets wait in the queue for the thread, as they always did.
    std::unique_lock send(m_oSendLock, std::try_to_lock);
    if (send.owns_lock() && !m_bStop.load() && m_oQueue.Empty()) {
        SendOne(buf);
        ++m_nCallerSends;
    } else {
        if (send.owns_lock()) send.unlock();
        m_oQueue.QueueIn(buf);
        m_oSem.Signal();
    }
    if (IsEosBuffer(buf)) {
        m_nMaxDepth = 0;
    } else {
        const uint32_t decayed = static_cast<uint32_t>(m_nMaxDepth.load() * 0.97);
        m_nMaxDepth = std::max(static_cast<uint32_t>(m_oQueue.GetCount()), decayed);
    }
    return PARSER_INPUT_NO_PUSH;
}

int CNetSink::StartParser() {
    CZOFTEngineStat::GetEngineStatInstance()->SetNetSinkNode(this);
    {
        // The counts start anew before any input call may send: from the moment m_bStop is cleared.
        std::lock_guard send(m_oSendLock);
        m_llSendCnt = 0;
        m_llLastLogCnt = 0;
    }
    m_bStop = false;
    ZoftLogPrintf(1, __FILE__, __LINE__,
                  "[Warning] TimeCriticalPriority -- Setting time critical priority is not supported.\n");
    SysThread_Create(nullptr, nullptr);
    m_nMaxDepth = 0;
    return 0;
}

int CNetSink::StopParser() {
    m_bStop = true;
    m_oSem.Signal();
    SysThread_WaitForExit();
    // A packet the input call is sending itself goes out first, as the thread's does.
    std::lock_guard send(m_oSendLock);
    m_oQueue.Clear();
    m_nMaxDepth = 0;
    return 0;
}

int CNetSink::SysThreadProc() {
    // When this thread is woken, the capture thread queued a packet a few microseconds before it
    // finishes its frame and sleeps. As a batch thread this one waits for that instead of taking the
    // capture thread's core at once, which would leave the capture thread's last steps to run later
    // with cold caches and cost two more context switches a frame. Sending still starts as soon as the
    // core is free, and the thread's CPU share is unchanged.
    if (SysThread_SetBatchPolicy() != 0)
        ZoftLogPrintf(1, __FILE__, __LINE__, "[Warning] NetSink -- batch scheduling not available.\n");
    m_oSem.Acquire();
    while (!m_bStop.load()) {
        {
            // Waits for a packet the input call is sending itself: it came before those queued.
            std::lock_guard send(m_oSendLock);
            CDatBuf* raw = nullptr;
            while (m_oQueue.QueueOut(&raw) == 0 && raw != nullptr) {
                CRefPtr<CDatBuf> buf;
                buf.Attach(raw);
                SendOne(buf);
            }
        }
        m_oSem.Acquire();
    }
    ZoftLogPrintf(2, __FILE__, __LINE__, "CNetSink End of sendpacket,send packets = %ld\n",
                  static_cast<long>(m_llSendCnt.load()));
    return 0;
}

void CNetSink::SendOne(CDatBuf* buf) {
    // While the engine is paused, packets are dropped uncounted.
    if (CZOFTDataObserver::IsEnginePausedNow()) return;
    const uint32_t now = NowMs();
    if (m_llSendCnt.load() == 0) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "CNetSink Send First Packet\n");
        m_nLastLogTime = now;
    }
    const int64_t count = ++m_llSendCnt;
    CNetworkSink* sink = m_pNetSink.load();
    if (sink == nullptr) return;
    const std::span<uint8_t> p = buf->Payload();
    const int timestamp = static_cast<int>(static_cast<uint32_t>(buf->m_llTS));
    if (m_nLastSendTime != 0 && now - m_nLastSendTime > 160)
        ZoftLogPrintf(1, __FILE__, __LINE__, "large SendAudioPacket deleta %u\n", now - m_nLastSendTime);
    m_nLastSendTime = now;
    const unsigned tick = buf->m_nStamp != 0 ? buf->m_nStamp : static_cast<unsigned>(xc_tick_count());
    m_nLastTick = tick;
    if (m_pSendDump) m_pSendDump->Write(buf, false);
    if (now >= m_nLastLogTime + 4000) {
        m_llLast4SCnt = count - m_llLastLogCnt;
        unsigned long sent = static_cast<unsigned long>(count);
        unsigned long last = static_cast<unsigned long>(m_llLast4SCnt);
        LogElement line(LogElement::kMethod, __LINE__, this, GetParserName());
        line.add(&sent, "sendPacketCnt");
        line.add(&last, "last4SRoutePacketCnt");
        line.print();
        m_nLastLogTime = now;
        m_llLastLogCnt = count;
    }
    if (IsEosBuffer(buf) && count <= 6) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "Ignore First 6 packet include EOS Packet, sendPacketCnt: %d\n",
                      static_cast<int>(count));
        return;
    }
    if (m_pSendDump)
        ZoftLogPrintf(2, __FILE__, __LINE__, "CNetSink::SendNetPacket Exit %u ms\n", NowMs() - now);
    sink->SendNetPacket(p.data(), static_cast<int>(p.size()), timestamp, tick);
}

void CNetSink::QueueArq(int length, const unsigned char* payload, bool ack) {
    if (length < 0 || (length > 0 && payload == nullptr) || (ack && length < 4)) return;
    CDatBuf* raw = nullptr;
    if (m_pNotify == nullptr || m_pNotify->GetInputBuffer(0, &raw) != 0 || raw == nullptr) return;
    CRefPtr<CDatBuf> buf;
    buf.Attach(raw);
    if (!buf->m_pBlk || buf->m_pBlk->GetSize() <= 0) return;
    uint32_t first = 0;
    if (ack) std::memcpy(&first, payload, sizeof(first));
    zoft_fmt_param p{};
    p.size = sizeof(p);
    p.flags = 0x0E;
    p.kind = ack ? FMT_KIND_ARQ : FMT_KIND_ARQ_REQ;
    p.seq = ack ? static_cast<uint16_t>(first) : 0;
    p.ts = arq_gettickcount();
    zoft_fmt_enc_ctx ctx;
    zoft_fmt_enc_begin_v3(&p, buf->m_pBlk->GetData(), buf->m_pBlk->GetSize(), &ctx);
    zoft_fmt_enc_payload_v3(&ctx, payload, length);
    int len = 0;
    if (zoft_fmt_enc_end_v3(&ctx, &len) != 0 || len <= 0) return;
    buf->m_nOffset = 0;
    buf->m_nLength = len;
    if (ack) {
        buf->m_nFlags = DBF_SELF_BUILT;
        buf->m_llTS = first;
    }
    m_oQueue.QueueInFront(buf);
    m_oSem.Signal();
}

void CNetSink::SendArqRequest(int length, unsigned char* payload, unsigned) {
    QueueArq(length, payload, false);
}

void CNetSink::SendArqRequestAck(int length, unsigned char* payload, unsigned) {
    QueueArq(length, payload, true);
}

}  // namespace TE
