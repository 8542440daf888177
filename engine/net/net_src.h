#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/buffer/buf_queue.h"
#include "engine/graph/push_src_parser_base.h"
#include "engine/net/net_dump.h"
#include "engine/net/net_stat_node.h"
#include "engine/nodes/pull_start_listener.h"
#include "engine/os/sys_semaphore.h"
#include "engine/os/sys_thread.h"

namespace TE {

class CZOFTEngineStat;

// The network source node ("NetSrc"), first node of the receive graph: the SDK's receive calls
// copy each packet into an engine buffer. When the node's thread is idle (nothing queued, no push
// under way) the receive call pushes its packet through the receive graph itself, on the calling
// thread, before it returns: a call's packets come one at a time, a few milliseconds apart, and
// handing each to a sleeping thread cost a kernel wake-up per packet, more than the graph's work on
// it. Otherwise the packet is queued behind the others and the thread pushes the queued packets one
// by one, so packets always go through in the order they were received and never two at once. A
// receive call wakes the thread only when no wake-up is pending since the thread last looked at the
// queue: a burst of packets (the senders of one frame read together) costs the calling network
// thread one wake-up, not one system call per packet while the thread is still waking.
// While the speaker's frames are pulled, a receive call does less still: it stamps its packet and
// queues it, and the frame's pull pushes every packet queued since the last one (PushReceived),
// each sender's packets in the order they came. Each packet's receive work (demultiplexer,
// retransmission tracking, FEC decoder, jitter buffer) otherwise ran on its own whenever it came,
// between the capture and the pull work, and found its data gone from the cache every time. The
// stages count from the packet's arrival stamp, not from when they run. Once no pull has come for
// kPullLapseMs the receive calls go back to pushing packets themselves or waking the thread.
class CNetSrc : public CPushSrcParserBase, public CSysThread, public CNetStatNode, public CPullStartListener {
public:
    static constexpr int MODULE_NO_BUFFER = 0x2;  // no engine buffer for a received packet
    static constexpr int kWaitMs = 8000;          // receive thread's longest wait
    static constexpr int kBurstBuffers = 12;      // packet buffers the output pool starts with
    // Bytes of the largest packet taken: the receive stages keep a packet whole in areas of this
    // size (the FEC decoder's rows), and the room stack hands on nothing larger. Larger packets are
    // dropped and counted (GetOversizeDrops), never cut short.
    static constexpr int kMaxPacketBytes = 2048;
    static constexpr int kPullLapseMs = 60;       // pulls further apart than this no longer push packets
    // Numbers every buffer any network source queues. Sources of several engines receive at once,
    // each under its own lock only: the counter is atomic so that no two buffers share a number.
    static std::atomic<uint32_t> g_nNetSrcRecvNo;

    CNetSrc();
    ~CNetSrc() override;

    int GetOutputType(int pin, int index, CParStrmType** out) override;
    int SetOutputType(int pin, CParStrmType* type) override;  // any type
    int GetOutputBufReq(int pin, ParBufReq_t* req) override;  // kBurstBuffers x kMaxPacketBytes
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

    // Pushes every queued packet through the receive graph on the calling thread, as the thread
    // would, and has the receive calls queue their packets for the next call from here on. Never
    // waits: while another thread pushes (which takes everything queued) it returns at once.
    void PushReceived();
    // The speaker's frame pull starting: PushReceived.
    void OnPullStart() override { PushReceived(); }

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
    // Packets dropped for being longer than kMaxPacketBytes (or than the buffer the pool gave).
    uint32_t GetOversizeDrops() const { return m_nOversizeDrops.load(std::memory_order_relaxed); }

    long GetTotalAudCnt() override { return static_cast<long>(m_llRecvCnt.load()); }

private:
    enum class Form { Plain, WithId, WithSeq };
    int ReceiveImpl(Form form, const uint8_t* data, int length, uint32_t idLow, uint32_t idHigh,
                    int* playoutDelay, uint32_t tick, uint32_t netSeq);
    int QueueLocalEos(uint8_t flags, uint32_t streamId, uint32_t bufFlags, uint32_t idLow, uint32_t idHigh);
    // The thread's wait for queued packets: false when signalled; true when kWaitMs went by without
    // a packet, queued or pushed by a receive call.
    bool WaitForPackets();
    // Whether a pull came within kPullLapseMs of a packet arriving at arrivalMs (wall clock, ms).
    bool PullsPush(uint32_t arrivalMs) const;
    // Counts and logs a dropped packet of length bytes; 0, as for other packets not taken.
    int DropOversize(int length);
    // Fresh output buffer, or null after setting the module flag.
    CRefPtr<CDatBuf> FreshBuffer();
    void Enqueue(CDatBuf* buf);

    // The engine's statistics record, looked up once: every packet reads it.
    CZOFTEngineStat* const m_pStat;
    std::mutex m_oRecvLock;
    // Held by whoever pushes packets into the graph: the thread while it empties the queue, or a
    // receive call pushing its own packet (taken only if free, and only with the queue empty).
    std::mutex m_oPushLock;
    CSafeBufDeque m_oQueue;
    // Packets the receive calls pushed themselves, and the arrival (wall clock, ms) of the last: the
    // thread's wait for packets runs on from the last one instead of timing out.
    std::atomic<uint64_t> m_nCallerPushes{0};
    std::atomic<int64_t> m_llLastCallerPushMs{0};
    CZOFTSysSemaphore m_oSem;
    // Set by the call that signals m_oSem, cleared by the thread before it empties the queue.
    std::atomic<bool> m_bWakePending{false};
    // The wall clock (ms, low 32 bits) at the last PushReceived, once there was one.
    std::atomic<uint32_t> m_nLastPullMs{0};
    std::atomic<bool> m_bPulled{false};
    std::atomic<bool> m_bStop{false};
    bool m_bStarted = false;
    bool m_bAcceptNoUid;
    bool m_bFirst = true;
    std::atomic<int> m_nModuleFlags{0};
    std::atomic<int64_t> m_llRecvCnt{0};
    std::atomic<int64_t> m_llLastLogCnt{0};
    int64_t m_llLastPacketTime = 0, m_llLastLogTime = 0;  // 100 ns
    std::atomic<int> m_nTimeouts{0};
    std::atomic<uint32_t> m_nOversizeDrops{0};
    std::unique_ptr<CNetDump> m_pDump;
};

}  // namespace TE
