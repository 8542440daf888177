#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/buffer/buf_queue.h"
#include "engine/graph/rnd_base.h"
#include "engine/net/net_dump.h"
#include "engine/net/net_stat_node.h"
#include "engine/net/network_sink.h"
#include "engine/os/sys_semaphore.h"
#include "engine/os/sys_thread.h"

namespace TE {

// The network sink node ("NetSink"), last node of the send graph: hands every finished packet to the
// installed network sink. When the send thread is idle (nothing queued, no send under way) the input
// call sends its packet itself, on the calling (capture) thread, before it returns: the capture
// thread's one packet a frame cost a kernel wake-up of the send thread every frame, more than the
// send. Otherwise the packet is queued and the send thread sends the queued packets one by one, so
// packets always go out in the order they came and never two at once. Retransmission requests and
// answers (from the receive and playout paths) are always queued, ahead of the others, and sent by
// the thread. The first six packets sent never include an end-of-stream packet.
class CNetSink : public CRndBase, public CSysThread, public CNetStatNode {
public:
    static constexpr int MODULE_NO_BUFFER = 0x2;  // an input call without a buffer arrived

    CNetSink();
    ~CNetSink() override;

    int GetInputType(int pin, int index, CParStrmType** out) override;
    // Accepts no type or exactly the packet type; 0xFFFFFFFF otherwise.
    int SetInputType(int pin, CParStrmType* type) override;
    int GetInputBufReq(int pin, ParBufReq_t* req) override;  // 1 x 1275 bytes
    int GetInputStrmId(int pin, CParStrmId* id) override;
    int SetInputStrmId(int pin, CParStrmId* id) override;
    // Sends the packet, or queues it for the send thread when that thread is busy or packets are
    // queued: 6.
    int ProcessInput(int pin, CDatBuf* buf) override;
    // Registers with the engine statistics and starts the send thread: 0.
    int StartParser() override;
    // Stops the send thread, waits for a send of the input call, and empties the queue: 0.
    int StopParser() override;
    int SysThreadProc() override;

    // Builds a retransmission request (kind 13) or answer (kind 14) around payload (length bytes)
    // and puts it at the front of the queue.
    void SendArqRequest(int length, unsigned char* payload, unsigned);
    void SendArqRequestAck(int length, unsigned char* payload, unsigned);
    int RequestFEC(int, int, int, int) { return 0; }

    // The SDK's sink (null: packets are counted and dropped).
    void SetNetworkSink(CNetworkSink* sink) { m_pNetSink.store(sink); }
    // Decaying maximum of the queue depth, packets.
    uint32_t GetMaxQueueDepth() const { return m_nMaxDepth.load(); }
    int GetModuleFlags() const { return m_nModuleFlags.load(); }
    // Packets the input calls sent themselves, without the send thread.
    uint64_t GetCallerSends() const { return m_nCallerSends.load(); }

    long GetTotalAudCnt() override { return static_cast<long>(m_llSendCnt.load()); }

private:
    void SendOne(CDatBuf* buf);
    void QueueArq(int length, const unsigned char* payload, bool ack);

    std::atomic<CNetworkSink*> m_pNetSink{nullptr};
    // Held by whoever sends: the thread while it empties the queue, or an input call sending its own
    // packet (taken only if free, and only with the queue empty).
    std::mutex m_oSendLock;
    CSafeBufDeque m_oQueue;
    CZOFTSysSemaphore m_oSem;
    std::atomic<bool> m_bStop{true};  // until the first start
    CParStrmId m_oStrmId{{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}};
    std::atomic<uint32_t> m_nMaxDepth{0};
    std::atomic<int64_t> m_llSendCnt{0};
    std::atomic<uint64_t> m_nCallerSends{0};
    int64_t m_llLastLogCnt = 0;
    int64_t m_llLast4SCnt = 0;                                               // "last4SRoutePacketCnt"
    uint32_t m_nLastLogTime = 0, m_nLastSendTime = 0, m_nLastInputTime = 0;  // ms
    uint32_t m_nLastTick = 0;
    std::atomic<int> m_nModuleFlags{0};
    std::unique_ptr<CNetDump> m_pSendDump, m_pInputDump;
};

}  // namespace TE
