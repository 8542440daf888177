#pragma once
// NetworkImpl: the room-server connection. It owns one command channel (TCP or UDP by the server
// entry) and its own I/O task "sdk_task_network", on which socket events, command sends, replies,
// time-outs and tear-down run. Commands are numbered with one 16-bit sequence, wait in a table keyed
// (sequence << 16) | expected reply, and end in exactly one result: 0 with the decoded reply, -1 when
// the reply did not decode, -2 on time-out or when the command could not be sent. Received frames pass
// a duplicate filter (the last 100 command and sequence pairs); frames matching no pending command are
// pushes for the room logic.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "room/protocol/packet_coder.h"
#include "room/protocol/udt_codec_base_v2.h"
#include "room/transport/channel_sink_adapter.h"
#include "room/transport/core_cs_processor.h"
#include "room/transport/net_emulation_manage.h"
#include "room/transport/udt_recv_records.h"
#include "runtime/bin/bi_cs_seq_mgr.h"
#include "runtime/net/bi_channel.h"
#include "runtime/task/asyn_call.h"
#include "runtime/task/xp_task_io.h"
#include "runtime/task/xp_timer.h"

namespace korvane::av {
struct UDTDataOutBody;
}

namespace korvane::av::multi::room {

// One client command in flight, owned by the connection until its result is delivered.
struct tagCsCmdPacketInfo {
    CScopePtr<tagCsCmdDataSend> send;
    std::unique_ptr<CBICmdCodec> codec;
    bool safe = false;  // deliver the result on the main thread
    ECSCMD_PACKET_TYPE type = ECSCMD_PACKET_BINARY;
    AVScopePtr<IAVGCsCmdCallback> callback;
};

class NetworkImpl : public ICoreCsProcessor,
                    public CAsynCall,
                    public IUDTSendEventCallBack,
                    public IUDTRecvEventCallBack,
                    public INetEmulationDelegate,
                    public CXPTimer {
public:
    // Sub types with a send counter of their own (0 … kSubTypeCount − 1).
    static constexpr size_t kSubTypeCount = 201;

    // Sizes of the socket's receive buffer: raised to kRecvBufferSize when kRecvBufferLow or less (bytes).
    static constexpr int kRecvBufferLow = 0x7FFFF;
    static constexpr int kRecvBufferSize = 0x80000;
    // Outgoing media still unsent this long after it was made is dropped (ms): on a connection that
    // cannot keep up (TCP on a narrow or lossy link) it would arrive too late to be played, and hold
    // up what follows.
    static constexpr uint32_t kMediaMaxAgeMs = 200;

    // Takes references to sink and channel (either may be null), starts the task, creates the coder.
    NetworkImpl(tagRoomInfo* room, const tagRoomSvrInfo* server, IAVGCsSink* sink, CBIIChannel* channel);
    ~NetworkImpl() override;

    // The last reference is gone: the connection is torn down and deleted on its task.
    void DeleteObject() override;

    bool Connect() override;
    EAVGCS_STATE GetCsState() override { return m_state.load(); }
    bool SendCsCmd(tagCsCmdDataSend* send, std::unique_ptr<CBICmdCodec> codec, bool safe,
                   IAVGCsCmdCallback* callback) override;
    bool SendPBCsCmd(tagCsCmdDataSend* send, std::unique_ptr<CBICmdCodec> codec, bool safe,
                     IAVGCsCmdCallback* callback) override;
    bool SendUDTCsCmd(tagCsCmdDataSend* send, std::unique_ptr<CBICmdCodec> codec, bool safe,
                      IAVGCsCmdCallback* callback) override;
    bool RemoveCsCmdCallback(IAVGCsCmdCallback* callback) override;
    bool ReplyScPush(tagScPushPacketRecv* push, tagScPushDataReply* ack, CBICmdCodec* codec) override;
    bool ReplyScPBPush(tagPBCmdPacket* push, tagScPushDataReply* ack, CBICmdCodec* codec) override;
    bool RecvMergedPacket(const uint8_t* data, uint32_t len) override;
    // One media packet: a transport packet (version 1 or 2) through the sender while the transport is
    // allowed and a sender exists, else a stream frame 0x17; one try, through the emulator when active.
    bool SendStream(const uint8_t* data, uint32_t len, CTLVCodec* extension, uint32_t value,
                    uint8_t subType) override;

    // Transport control.
    bool CanStartUDT(bool allow) override;
    void EnableUDTSend(bool on) override;
    void SetRTT(uint32_t rtt) override;
    void SetUDTParams(tagUDTSendParams* send, tagUDTRecvParams* recv) override;
    bool IsUDTSend() override;
    bool IsUDTRecv() override;
    void CalcUDTSendLoss(tagUDTLossRate& rate) override;
    void CalcUDTRecvLoss(tagUDTLossRate& rate, bool unused) override;
    void EnableUDT_V2(bool on) override;
    void ClearUDTRecvChn(uint64_t uin, uint32_t type) override;
    void SetUDTRoomState(EAVGROOM_STATE state) override;
    void GetUDTRecvDownLossInfo(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) override;
    bool GetUdtRecvInfo(tagRecvInfo& info) override;
    uint32_t GetUdtRecvChnInfo(tagRecvChnStatInfo* infos, uint32_t count) override;
    // The smoothed round-trip time, ms.
    uint32_t GetSmoothedRTT() const { return m_dwSmoothRTT.load(); }

    // Sender callbacks: a finished packet to the network (the buffer is ours to free), host timers.
    bool UDTSendDataToNet(uint8_t* buf, unsigned len) override;
    bool UDTSetTimer(unsigned intervalMs, unsigned id) override;
    bool UDTKillTimer(unsigned id) override;
    // The sender's timers, on the task.
    void OnTimer(unsigned int id) override;

    // Receiver callbacks.
    void OnUDTRecvOutData(IUDTRawData* packet, int* result) override;
    void UdtRecvHandleEvent(uint16_t kind, uint8_t* items, unsigned count, unsigned, unsigned v2) override;
    int UdtParsePacketHeadInfo(IUDTRawData* packet, tagUdtPacketHeadInfo& info) override;
    void OnUDTRecvNoPacket(uint64_t, uint8_t) override {}

    // Emulator exits: to the channel, to the receive dispatch.
    void SendDataEx(std::vector<uint8_t> data) override;
    void RecvDataEx(std::vector<uint8_t> data) override;

    // Channel events, passed on by the sink adapter (on the task).
    void Channel_OnConnect(bool success);
    void Channel_OnRecv(const uint8_t* data, int len);
    void Channel_OnTimeOut(uint32_t cookie, int reason);
    void Channel_OnClose();

    // The client's own address as the server reported it (also copied into the quality statistics).
    static void SetClientConnInfo(uint32_t ip, uint16_t port);
    static void GetClientConnInfo(uint32_t& ip, uint16_t& port);
    // Clears the four connect-result values.
    static void ResetConnRes();
    static void GetConnRes(bool& connected, bool& tcp, uint8_t& failedTcp, uint8_t& failedUdp);

private:
    bool OnTask() const;
    // Runs fn on the task: at once when called there, else posted as a hop named name.
    template <class F>
    void RunOnTask(const char* name, F fn);

    void AsynConnect(AVObject* caller);
    bool InternalSendCsCmd(ECSCMD_PACKET_TYPE type, tagCsCmdDataSend* send,
                           std::unique_ptr<CBICmdCodec> codec, bool safe, IAVGCsCmdCallback* callback);
    void AsynSendCsCmd(AVObject* caller, std::unique_ptr<tagCsCmdPacketInfo> info);
    void AsynDeleteDataObject(std::unique_ptr<tagCsCmdPacketInfo> info);
    // The sink with a reference, taken under the sink lock (null once torn down).
    AVScopePtr<IAVGCsSink> Sink();
    // Stores the new state; reports a change to the sink.
    uint32_t SetCsState(EAVGCS_STATE state);

    bool RecvPacket(const uint8_t* data, uint32_t len);
    bool RecvCmdPacket(const uint8_t* data, uint32_t len);
    bool RecvPBCmdPacket(const uint8_t* data, uint32_t len);
    // A stream frame 0x18 from the room: to the sink's OnRecvStream.
    bool RecvStreamPacket(const uint8_t* data, uint32_t len);
    bool RecvCsCmdReply(tagCsCmdPacketInfo* info, const uint8_t* data, uint32_t len);
    bool RecvCsPBCmdReply(tagCsCmdPacketInfo* info, tagPBCmdPacket* packet);
    // Removes and returns the pending record of key, or null.
    std::unique_ptr<tagCsCmdPacketInfo> TakePending(uint32_t key);
    // Whether the (command, sequence) pair was among the last 100 seen (else it is remembered).
    bool IsDuplicate(uint32_t cmd, uint16_t seq);
    uint16_t NextSendSeq();

    // Hands result to the record's callback, at once or on the main thread by its safe flag.
    void Deliver(tagCsCmdPacketInfo& info, EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply);
    void SendCsCmd_SafeCallback(AVObject* caller, IAVGCsCmdCallback* callback, EAVGCALLBACK_RESULT result,
                                tagCsCmdDataSend* send, tagCsCmdDataReply* reply);
    // Queues encoded bytes on the channel (copied); the channel's packet id in id.
    bool QueueOnChannel(const CBIBuffer& bytes, uint32_t& id, uint32_t tries, uint32_t interval,
                        uint8_t notify);
    void RaiseRecvBuffer();
    // Tear-down on the task, then deletion.
    void DestroyInternal();

    // Media half.
    void AsynStartUDTSend();
    void StopUDTSend();
    void StartUDTRecv();
    void StopUDTRecv();
    // A received transport packet of version 1 / 2 (on the task).
    bool OnUDTRecvHandle(uint16_t type, const uint8_t* data, uint32_t len);
    bool OnUDTRecvHandle_V2(uint16_t type, const uint8_t* data, uint32_t len);
    void DeliverUDTMedia(UDTCodecBaseDecode_V2* record, bool v2, uint32_t streamSeq);
    // An acknowledgement of sent media, for the sender when there is one.
    void RecvUDTAck(const UDTDataOutBody& ack);
    // Encoded outgoing media to the emulator or the channel (one try).
    bool SendMediaBytes(const uint8_t* data, uint32_t len);
    uint32_t NextMediaSeq() { return m_mediaSeq.fetch_add(1); }

    AVScopePtr<IPacketCoder> m_coder;
    CXPTaskIO* m_task = nullptr;
    std::mutex m_sinkLock;
    AVScopePtr<IAVGCsSink> m_sink;
    AVScopePtr<CBIIChannel> m_channel;
    CBIIChannelSinkAdapter<NetworkImpl>* m_adapter = nullptr;
    std::atomic<EAVGCS_STATE> m_state{EAVGCS_STATE_DISCONNECTED};
    // Held by a media send from its state check until the packet is handed on, and by a change out of
    // the connected state: a send that found the connection connected completes before it ends.
    std::mutex m_mediaStateLock;
    // Set once the connection has been connected: a media send that then finds it not connected met
    // its end (the caller saw it connected) and is dropped without the failure line.
    std::atomic<bool> m_wasConnected{false};
    std::atomic<bool> m_udtV2{true};  // commands inside transport heads use version 2
    tagRoomSvrInfo m_server;
    std::atomic<uint32_t> m_mediaSeq;  // media sequence, random start
    std::mutex m_seqLock;
    CBICSSeqMgr m_seqMgr;
    std::mutex m_pendingLock;
    std::map<uint32_t, std::unique_ptr<tagCsCmdPacketInfo>> m_pending;

    // Transport sender and receiver, each under its own lock (held for every use).
    std::mutex m_sendLock;
    IUDTSend* m_pUDTSend = nullptr;
    std::mutex m_recvLock;
    IUDTRecv* m_pUDTRecv = nullptr;
    std::atomic<bool> m_bCanStartUDT{false};
    std::atomic<uint32_t> m_dwSmoothRTT{0};  // ms
    // Last parameters given; the pending bits say they have not reached an existing side yet.
    tagUDTSendParams m_sendParams;  // under m_sendLock
    tagUDTRecvParams m_recvParams;  // under m_recvLock
    bool m_sendParamsPending = false;
    bool m_recvParamsPending = false;
    std::atomic<uint32_t> m_enRoomState{0};
    // Touched only by SendStream.
    std::array<uint32_t, kSubTypeCount> m_subTypeCounters{};
    uint32_t m_bufferFullCount = 0;
    uint64_t m_lastBufferFullLog = 0;  // ms
    std::unique_ptr<CNetEmulationManage> m_emulation;

    static std::atomic<bool> s_isConnectSuccess;
    static std::atomic<bool> s_isTcpConnect;
    static std::atomic<uint8_t> s_failedTcpConnectCnt;
    static std::atomic<uint8_t> s_failedUdpConnectCnt;
    static std::atomic<uint32_t> s_clientIp;
    static std::atomic<uint16_t> s_clientPort;
};

}  // namespace korvane::av::multi::room
