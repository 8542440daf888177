#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/buffer/buf_queue.h"
#include "engine/graph/rnd_base.h"
#include "engine/net/net_dump.h"
#include "engine/net/net_stat_node.h"
#include "engine/net/network_sink.h"
#include "engine/os/sys_semaphore.h"
#include "engine/os/sys_thread.h"

namespace TE {

// The network sink node ("NetSink"), last node of the send graph: queues every finished packet and
// hands it to the installed network sink on a send thread of its own. Retransmission requests and
// answers jump the queue. The first six packets sent never include an end-of-stream packet.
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
    // Queues the packet: 6.
    int ProcessInput(int pin, CDatBuf* buf) override;
    // Registers with the engine statistics and starts the send thread: 0.
    int StartParser() override;
    // Stops the send thread and empties the queue: 0.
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

    long GetTotalAudCnt() override { return static_cast<long>(m_llSendCnt.load()); }

private:
    void SendOne(CDatBuf* buf);
    void QueueArq(int length, const unsigned char* payload, bool ack);

    std::atomic<CNetworkSink*> m_pNetSink{nullptr};
    CSafeBufDeque m_oQueue;
    CZOFTSysSemaphore m_oSem;
    std::atomic<bool> m_bStop{false};
    CParStrmId m_oStrmId{{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}};
    std::atomic<uint32_t> m_nMaxDepth{0};
    std::atomic<int64_t> m_llSendCnt{0};
    int64_t m_llLastLogCnt = 0;
    int64_t m_llLast4SCnt = 0;                                               // "last4SRoutePacketCnt"
    uint32_t m_nLastLogTime = 0, m_nLastSendTime = 0, m_nLastInputTime = 0;  // ms
    uint32_t m_nLastTick = 0;
    std::atomic<int> m_nModuleFlags{0};
    std::unique_ptr<CNetDump> m_pSendDump, m_pInputDump;
};

}  // namespace TE
