#pragma once
// NetworkImpl: the room-server connection. It owns one command channel (TCP or UDP by the server
// entry) and its own I/O task "sdk_task_network", on which socket events, command sends, replies,
// time-outs and tear-down run. Commands are numbered with one 16-bit sequence, wait in a table keyed
// (sequence << 16) | expected reply, and end in exactly one result: 0 with the decoded reply, -1 when
// the reply did not decode, -2 on time-out or when the command could not be sent. Received frames pass
// a duplicate filter (the last 100 command and sequence pairs); frames matching no pending command are
// pushes for the room logic.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "room/protocol/packet_coder.h"
#include "room/transport/channel_sink_adapter.h"
#include "room/transport/core_cs_processor.h"
#include "runtime/bin/bi_cs_seq_mgr.h"
#include "runtime/net/bi_channel.h"
#include "runtime/task/asyn_call.h"
#include "runtime/task/xp_task_io.h"

namespace korvane::av::multi::room {

// One client command in flight, owned by the connection until its result is delivered.
struct tagCsCmdPacketInfo {
    CScopePtr<tagCsCmdDataSend> send;
    std::unique_ptr<CBICmdCodec> codec;
    bool safe = false;  // deliver the result on the main thread
    ECSCMD_PACKET_TYPE type = ECSCMD_PACKET_BINARY;
    AVScopePtr<IAVGCsCmdCallback> callback;
};

class NetworkImpl : public ICoreCsProcessor, public CAsynCall {
public:
    // Sizes of the socket's receive buffer: raised to kRecvBufferSize when kRecvBufferLow or less (bytes).
    static constexpr int kRecvBufferLow = 0x7FFFF;
    static constexpr int kRecvBufferSize = 0x80000;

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
    // Without a transport sender the packet goes out as a stream frame 0x17, one try.
    bool SendStream(const uint8_t* data, uint32_t len, CTLVCodec* extension, uint32_t value,
                    uint8_t subType) override;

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

    AVScopePtr<IPacketCoder> m_coder;
    CXPTaskIO* m_task = nullptr;
    std::mutex m_sinkLock;
    AVScopePtr<IAVGCsSink> m_sink;
    AVScopePtr<CBIIChannel> m_channel;
    CBIIChannelSinkAdapter<NetworkImpl>* m_adapter = nullptr;
    std::atomic<EAVGCS_STATE> m_state{EAVGCS_STATE_DISCONNECTED};
    std::atomic<bool> m_udtV2{true};  // commands inside transport heads use version 2
    tagRoomSvrInfo m_server;
    std::atomic<uint32_t> m_mediaSeq;  // media sequence, random start
    std::mutex m_seqLock;
    CBICSSeqMgr m_seqMgr;
    std::mutex m_pendingLock;
    std::map<uint32_t, std::unique_ptr<tagCsCmdPacketInfo>> m_pending;

    static std::atomic<bool> s_isConnectSuccess;
    static std::atomic<bool> s_isTcpConnect;
    static std::atomic<uint8_t> s_failedTcpConnectCnt;
    static std::atomic<uint8_t> s_failedUdpConnectCnt;
    static std::atomic<uint32_t> s_clientIp;
    static std::atomic<uint16_t> s_clientPort;
};

}  // namespace korvane::av::multi::room
