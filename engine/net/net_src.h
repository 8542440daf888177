#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/buffer/buf_queue.h"
#include "engine/graph/push_src_parser_base.h"
#include "engine/net/net_dump.h"
#include "engine/net/net_stat_node.h"
#include "engine/os/sys_semaphore.h"
#include "engine/os/sys_thread.h"

namespace TE {

class CZOFTEngineStat;

// The network source node ("NetSrc"), first node of the receive graph: the SDK's receive calls
// copy each packet into an engine buffer and queue it; the node's thread pushes the queued packets
// through the receive graph one by one, in the order received. Each queued packet signals the
// thread's semaphore once, and each wake-up takes one packet (or, after a wait that ran out, hands
// the graph an empty buffer so that the stages behind tidy up).
class CNetSrc : public CPushSrcParserBase, public CSysThread, public CNetStatNode {
public:
    static constexpr int MODULE_NO_BUFFER = 0x2;  // no engine buffer for a received packet
    static constexpr int kWaitMs = 8000;          // receive thread's longest wait
    // Bytes of each buffer the output pool gives: more than any datagram carries (65507), so a
    // packet is taken whole; anything longer would be cut to the buffer.
    static constexpr int kBufferBytes = 100000;
    // Numbers every buffer any network source queues. Sources of several engines receive at once,
    // each under its own lock only: the counter is atomic so that no two buffers share a number.
    static std::atomic<uint32_t> g_nNetSrcRecvNo;

    CNetSrc();
    ~CNetSrc() override;

    int GetOutputType(int pin, int index, CParStrmType** out) override;
    int SetOutputType(int pin, CParStrmType* type) override;  // any type
    int GetOutputBufReq(int pin, ParBufReq_t* req) override;  // 1 x kBufferBytes
    int GetOutputCount(int* n) override;

    // A packet without a transport sender id. Its own stream id would pick its channel, which any
    // sender can forge, so it is dropped (0) unless the VYX_ACCEPT_STREAM_ID_SENDERS setting is on.
    int Receive(const uint8_t* data, int length);
    // A packet of the sender (idLow, idHigh) with the sender's tick; *playoutDelay (when given)
    // gets the sender's playout delay in ms. 0, or 0xFFFFFFFF without an engine buffer.
    int Receive(const uint8_t* data, int length, uint32_t idLow, uint32_t idHigh, int* playoutDelay,
                uint32_t tick);
    // The same with the network sequence number kept in m_nAux11.
    int Receive(const uint8_t* data, int length, uint32_t idLow, uint32_t idHigh, int* playoutDelay,
                uint32_t tick, uint32_t netSeq);
    // Queues a locally built end-of-stream packet for the sender: 0, or 0xFFFFFFFF.
    int ReceiveEOS(uint32_t idLow, uint32_t idHigh);
    // Queues a locally built end-of-stream packet for a stream id: 0, or 0xFFFFFFFF.
    int ReceiveEOSStream(uint32_t streamId);

    int AfterStartParser() override;
    int BeforeStopParser() override;
    int SysThreadProc() override;

    // Whether packets with a sender id are dropped because the engine is paused (the observer's
    // pause flag, which the engine's pause sets and its resume clears).
    static bool IsPaused();
    // Overrides the setting for packets without a sender id.
    void SetAcceptStreamIdSenders(bool on) { m_bAcceptNoUid = on; }
    int GetModuleFlags() const { return m_nModuleFlags.load(); }
    int GetTimeoutCount() const { return m_nTimeouts.load(); }

    long GetTotalAudCnt() override { return static_cast<long>(m_llRecvCnt.load()); }

private:
    enum class Form { Plain, WithId, WithSeq };
    int ReceiveImpl(Form form, const uint8_t* data, int length, uint32_t idLow, uint32_t idHigh,
                    int* playoutDelay, uint32_t tick, uint32_t netSeq);
    int QueueLocalEos(uint8_t flags, uint32_t streamId, uint32_t bufFlags, uint32_t idLow, uint32_t idHigh);
    // Fresh output buffer, or null after setting the module flag.
    CRefPtr<CDatBuf> FreshBuffer();
    void Enqueue(CDatBuf* buf);

    // The engine's statistics record, looked up once: every packet reads it.
    CZOFTEngineStat* const m_pStat;
    std::mutex m_oRecvLock;
    CSafeBufDeque m_oQueue;
    CZOFTSysSemaphore m_oSem;
    std::atomic<bool> m_bStop{false};
    bool m_bStarted = false;
    bool m_bAcceptNoUid;
    bool m_bFirst = true;
    std::atomic<int> m_nModuleFlags{0};
    std::atomic<int64_t> m_llRecvCnt{0};
    std::atomic<int64_t> m_llLastLogCnt{0};
    int64_t m_llLastPacketTime = 0, m_llLastLogTime = 0;  // 100 ns
    std::atomic<int> m_nTimeouts{0};
    std::unique_ptr<CNetDump> m_pDump;
};

}  // namespace TE
