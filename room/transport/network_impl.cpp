/*
 * Carries a room connection's commands, replies and pushes over a TCP or UDP channel, sending and
 * timing out commands on its own network task. A command gets a sequence number, waits in
 * m_pending under that number and its reply command, and is then encoded and queued. A reply, a
 * time-out, a failed send, a displacement or RemoveCsCmdCallback takes it out; taking it out under
 * m_pendingLock gives sole ownership, so its result is delivered at most once. Received bytes may
 * pass through the emulator first, then are decoded, checked for duplicates and matched to a
 * waiting command or given to the sink.
 */
#include "room/transport/network_impl.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cloud/report_margin_manager.h"
#include "report/av_node_wrapper.h"
#include "report/avg_quality_statistics.h"
#include "room/protocol/av_assert.h"
#include "room/transport/avg_inside_param_impl.h"
#include "room/transport/tcp_packet_length.h"
#include "room/transport/udt_runtime.h"
#include "room/transport/udt_tick_count.h"
#include "runtime/base/xp_rand.h"
#include "runtime/net/bi_tcp_channel.h"
#include "runtime/net/bi_udp_channel.h"
#include "runtime/net/xpnet.h"
#include "runtime/net/xpsocket.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/main_thread_help.h"

namespace korvane::av {

namespace {
constexpr const char* kTag = "CAVGCsProcessor";

// Commands and frames with a meaning for the connection.
constexpr uint16_t kCmdQuit = 0x11;
constexpr uint16_t kCmdEnter = 0x109;
// This reply opens a measured span in RecvCsPBCmdReply, which closes just before the callback runs
// on the main thread.
constexpr uint16_t kCmdEnterReply = 0x10A;
// A failed decode of this reply is not logged as an error in RecvCmdPacket; its callback still
// gets EAVGCALLBACK_FAIL.
constexpr uint16_t kCmdNoReplyLog = 0x16;
constexpr uint16_t kCmdStreamDown = 0x18;
// The first byte of a packet picks the decoder in RecvPacket: this one leads to RecvCmdPacket,
// kFramePB to RecvPBCmdPacket, and other values are refused.
constexpr uint8_t kFrameBinary = 0x02;
constexpr uint8_t kFramePB = 0x28;

// Commands that carry media transport packets (handled by the transport's media path).
bool IsMediaCmd(uint16_t cmd) {
    switch (cmd) {
        case 0x1A2:
        case 0x1A4:
        case 0x1A6:
        case 0x1A8:
        case 0x1AA:
        case 0x1F4:
        case 0x1F8:
        case 0xA2:
        case 0xA4:
        case 0xA6:
        case 0xA8:
        case 0xAA:
            return true;
        default:
            return false;
    }
}

// Runs fn on the quality statistics when they exist.
template <class F>
void WithQualityStatistics(F fn) {
    AVGQualityStatistics* statistics = nullptr;
    if (!AVGQualityStatistics::GetInstance(&statistics)) return;
    fn(statistics);
    statistics->Release();
}
}  // namespace

bool ICoreCsProcessor::CreateInstance(tagRoomInfo* room, const tagRoomSvrInfo* server, IAVGCsSink* sink,
                                      ICoreCsProcessor** out) {
    // A server address with a zero IP or port is refused here. A channel that cannot be created is
    // not: the object is still built with a null channel, and its Connect then returns false.
    if (!room || !server || !out || server->dwIP == 0 || server->wPort == 0) return AVAssertFail();
    CBIIChannel* channel = nullptr;
    if (server->bTCP) {
        CBIITCPChannel* tcp = nullptr;
        if (CBITCPChannel::CreateInstance(&channel, &tcp) && tcp) {
            // TCP delivers a plain byte stream, so the channel needs the length function and head
            // size to cut it into packets; UDP keeps datagram boundaries and needs neither.
            tcp->SetGetPacketLength(&TcpGetPacketLength1);
            tcp->SetHeadLength(kTcpRoomHeadLength);
        }
    } else {
        CBIUDPChannel::CreateInstance(&channel);
    }
    *out = new multi::room::NetworkImpl(room, server, sink, channel);
    // Gives up the creation reference; the connection holds the channel through m_channel.
    if (channel) channel->Release();
    return true;
}

namespace multi::room {

// These six are static, so connections share them and the values outlive the one that set them.
// They are atomic because they are read and written without a lock.
std::atomic<bool> NetworkImpl::s_isConnectSuccess{false};
std::atomic<bool> NetworkImpl::s_isTcpConnect{false};
// Eight bits wide, so the count wraps from 255 to 0; the same holds for the UDP count.
std::atomic<uint8_t> NetworkImpl::s_failedTcpConnectCnt{0};
std::atomic<uint8_t> NetworkImpl::s_failedUdpConnectCnt{0};
std::atomic<uint32_t> NetworkImpl::s_clientIp{0};
std::atomic<uint16_t> NetworkImpl::s_clientPort{0};

NetworkImpl::NetworkImpl(tagRoomInfo* room, const tagRoomSvrInfo* server, IAVGCsSink* sink,
                         CBIIChannel* channel)
    : CXPTimer(1, nullptr),
      m_sink(sink),
      m_channel(channel),
      m_adapter(new CBIIChannelSinkAdapter<NetworkImpl>),
      m_server(*server),
      m_mediaSeq(static_cast<uint32_t>(xp_rand())) {
    // The task starts first, because the timer is bound to it below and later calls decide by its
    // thread id whether to run directly or to post.
    m_task = new CXPTaskIO("sdk_task_network", 1, ethread_priority_normal);
    m_task->Start();
    VYX_LOGI(kTag, "THREAD. network task start. thread id = %u.", m_task->GetThreadId());
    IPacketCoder* coder = nullptr;
    if (IPacketCoder::CreateInstance(room, &coder)) m_coder.Attach(coder);
    SetLogFunction(&LogFunc);
    SetUDTTickCount(UDTTickCount::GetInstance());
    SetTimerTask(m_task);
    CAVGInsideParamImpl::GetInstance();
    // Each counter starts at a random multiple of 1000 from 0 to 255000: a random value of 513
    // leaves 1 after the modulo and gives 1000.
    for (uint32_t& counter : m_subTypeCounters) counter = (static_cast<uint32_t>(xp_rand()) % 256) * 1000;
    m_emulation = std::make_unique<CNetEmulationManage>();
    m_emulation->SetEmulationDelegate(this);
    // The adapter gets a weak pointer, so the channel's hold on the adapter does not keep the
    // connection alive. The target is set before the channel learns of the adapter, so no event
    // can reach an adapter without one.
    m_adapter->SetTarget(GetWeakPtr<NetworkImpl>());
    if (m_channel) m_channel->SetSink(m_adapter);
    ResetNodePath(20000);
    MarkNode(20000, 20000);
    VYX_LOGI(kTag, "CAVGCsProcessor construct...");
}

// After DestroyInternal most of these steps find nothing left to do, since the channel and the
// task are already gone; they matter when the object is destroyed another way.
NetworkImpl::~NetworkImpl() {
    KillTimer(0xFFFFFFFF);
    StopUDTSend();
    StopUDTRecv();
    if (m_emulation) m_emulation->SetEmulationDelegate(nullptr);
    {
        std::lock_guard<std::mutex> guard(m_sinkLock);
        m_sink.reset();
    }
    if (m_channel) {
        // A channel still present means that DestroyInternal did not run first.
        AVAssertFail();
        m_channel->SetSink(nullptr);
        m_channel.reset();
    }
    // Released only after the channel has been told to drop its sink.
    m_adapter->Release();
    if (m_task) {
        m_task->Stop();
        m_task->Release();
    }
    VYX_LOGI(kTag, "NetworkImpl::~NetworkImpl()");
    // Records still pending go without a callback.
    std::lock_guard<std::mutex> guard(m_pendingLock);
    m_pending.clear();
}

// Also false once DestroyInternal has cleared m_task, even on the task's own thread.
bool NetworkImpl::OnTask() const {
    return m_task && m_task->GetThreadId() == CurrentThreadId();
}

// On the task, fn has finished when this returns; from another thread it is only posted and runs
// later. Whatever fn uses must therefore stay alive until then, which is why callers capture
// counted pointers.
template <class F>
void NetworkImpl::RunOnTask(const char* name, F fn) {
    if (OnTask()) {
        fn();
        return;
    }
    CXPTaskBase::PushTask(m_task, BindClosure(MakeClosure(name, std::move(fn))));
}

// A nonzero result of PushTask counts as accepted, and the object then belongs to the posted
// closure.
void NetworkImpl::DeleteObject() {
    // Posted also from the task itself: the last reference may go inside one of the connection's own
    // calls there, which must unwind before the object goes.
    if (m_task && m_task->IsStarted() &&
        CXPTaskBase::PushTask(m_task, BindClosure(MakeClosure("tag_ac_NetworkImplDeleteObject",
                                                              [this] { DestroyInternal(); }))) != 0)
        return;
    // Reached with no started task or a refused post; the teardown then runs on the calling
    // thread.
    DestroyInternal();
}

// Sources of new work stop first (timer, UDT send and receive, emulator), then the sink and the
// channel are let go, and the task stops last. The object deletes itself at the end, so callers
// must not touch it afterwards.
void NetworkImpl::DestroyInternal() {
    KillTimer(0xFFFFFFFF);
    StopUDTSend();
    StopUDTRecv();
    if (m_emulation) m_emulation->SetEmulationDelegate(nullptr);
    {
        std::lock_guard<std::mutex> guard(m_sinkLock);
        // A callback in progress took its own counted copy from Sink(), so the sink outlives this
        // reset until that call returns.
        m_sink.reset();
    }
    if (m_channel) {
        m_channel->SetSink(nullptr);
        m_channel.reset();
    }
    // Clearing m_task here keeps the destructor from stopping and releasing the task a second
    // time.
    if (CXPTaskIO* task = std::exchange(m_task, nullptr)) {
        task->Stop();
        task->Release();
    }
    // No member may be used after this; the log line below needs only a constant.
    delete this;
    VYX_LOGI(kTag, "CAVGCsProcessor::DestroyInternal()");
}

// The result says only whether there is a channel to connect with. Whether the connection came up
// is reported later through Channel_OnConnect and the sink's state change.
bool NetworkImpl::Connect() {
    AsynConnect(this);
    return static_cast<bool>(m_channel);
}

void NetworkImpl::AsynConnect(AVObject* caller) {
    if (!OnTask()) {
        // Holds a reference to the connection until the posted closure has run; the raw this
        // captured beside it relies on that.
        AVScopePtr<AVObject> keep(caller);
        RunOnTask("tag_ac_NetworkImplAsynConnect", [this, keep] { AsynConnect(keep.get()); });
        return;
    }
    WithQualityStatistics([this](AVGQualityStatistics* statistics) {
        statistics->SetInterfaceAddr(m_server.dwIP, m_server.wPort);
        statistics->SetConnectKind(IsUDTSend() ? 3 : 1);
    });
    const xpnet_ipstr address = xpnet_iptostr(m_server.dwIP);
    VYX_LOGI(kTag, "*******************%s Channel Connect Start %s:%d", m_server.bTCP ? "TCP" : "UDP",
             address.c_str(), m_server.wPort);
    // Only a disconnected connection may start, so a second call while connecting or connected
    // ends here without touching the channel.
    if (m_state.load() != EAVGCS_STATE_DISCONNECTED || !m_channel) {
        AVAssertFail();
        return;
    }
    // Set before the channel is asked to connect, so a result reported from inside that call would
    // not be overwritten by the connecting state.
    SetCsState(EAVGCS_STATE_CONNECTING);
    m_channel->Connect(m_server.dwIP, m_server.wPort);
}

// Returns a counted copy, so the sink is called outside m_sinkLock and stays alive for the call
// even if teardown resets the member meanwhile. The result is null once teardown has begun.
AVScopePtr<IAVGCsSink> NetworkImpl::Sink() {
    std::lock_guard<std::mutex> guard(m_sinkLock);
    return m_sink;
}

// Returns the state before the call. Setting the current state again changes nothing and sends no
// notification.
uint32_t NetworkImpl::SetCsState(EAVGCS_STATE state) {
    const EAVGCS_STATE old = m_state.load();
    if (old == state) return old;
    VYX_LOGI(kTag, "Channel State Changed - OldState = %u, NewState = %u", old, state);
    // Not cleared here when the connection is lost, so it remembers an earlier success.
    if (state == EAVGCS_STATE_CONNECTED) m_wasConnected.store(true);
    if (old == EAVGCS_STATE_CONNECTED) {
        // Leaving the connected state waits for a media send in progress, which checked it.
        std::lock_guard<std::mutex> guard(m_mediaStateLock);
        m_state.store(state);
    } else {
        m_state.store(state);
    }
    // The sink is told after m_mediaStateLock is released, so its handler does not run inside that
    // lock.
    AVScopePtr<IAVGCsSink> sink = Sink();
    if (sink) sink->OnCsStateChanged(old, state);
    return old;
}

void NetworkImpl::Channel_OnConnect(bool success) {
    VYX_LOGI(kTag, "%s : CAVGCsProcessor::OnConnect(bSuccess=%d)", OnTask() ? "Work Thread" : "UI Thread",
             success);
    // Stored before SetCsState, whose notification may lead the sink to ask for these results.
    s_isConnectSuccess.store(success);
    s_isTcpConnect.store(m_server.bTCP != 0);
    if (success) {
        VYX_LOGI(kTag, "*******************Channel connected successfully.*******************");
        MarkNode(10000, 10902);
        SetCsState(EAVGCS_STATE_CONNECTED);
        RaiseRecvBuffer();
        return;
    }
    VYX_LOGI(kTag, "*******************Channel connected failed.*******************");
    if (m_server.bTCP)
        ++s_failedTcpConnectCnt;
    else
        ++s_failedUdpConnectCnt;
    if (m_channel) m_channel->ForceAllTimeOut(0);
    SetCsState(EAVGCS_STATE_DISCONNECTED);
}

// Changes only the state. Commands in m_pending are left for a time-out or RemoveCsCmdCallback,
// since RecvPacket refuses replies while disconnected.
void NetworkImpl::Channel_OnClose() {
    VYX_LOGI(kTag, "%s : CAVGCsProcessor::OnClose()", OnTask() ? "Work Thread" : "UI Thread");
    SetCsState(EAVGCS_STATE_DISCONNECTED);
}

// Called once connected, when the channel should have a socket; a negative handle means none and
// ends the call. Only a size at or below kRecvBufferLow is replaced, so a larger buffer set by the
// system is not reduced. A failure is logged and the connection carries on.
void NetworkImpl::RaiseRecvBuffer() {
    const int64_t socket = m_channel ? m_channel->NativeSocket() : -1;
    if (socket < 0) return;
    int size = 0;
    if (xpsocket_getrecvbufsize(socket, size) && size <= kRecvBufferLow &&
        !xpsocket_setrecvbufsize(socket, kRecvBufferSize))
        VYX_LOGE(kTag, "set recv buffer size failed");
}

uint16_t NetworkImpl::NextSendSeq() {
    std::lock_guard<std::mutex> guard(m_seqLock);
    return m_seqMgr.GetNextSendSeq(0);
}

// Asking also records the pair, so a later call for the same command and sequence answers true.
// RemoveCsCmdCallback and Channel_OnTimeOut use it for that effect alone and ignore the result.
bool NetworkImpl::IsDuplicate(uint32_t cmd, uint16_t seq) {
    std::lock_guard<std::mutex> guard(m_seqLock);
    return m_seqMgr.IsCmdSeqRecved(cmd, seq);
}

// This and the two methods below differ only in the packet type, which selects the encoder in
// AsynSendCsCmd and later the decoder for the reply.
bool NetworkImpl::SendCsCmd(tagCsCmdDataSend* send, std::unique_ptr<CBICmdCodec> codec, bool safe,
                            IAVGCsCmdCallback* callback) {
    return InternalSendCsCmd(ECSCMD_PACKET_BINARY, send, std::move(codec), safe, callback);
}

bool NetworkImpl::SendPBCsCmd(tagCsCmdDataSend* send, std::unique_ptr<CBICmdCodec> codec, bool safe,
                              IAVGCsCmdCallback* callback) {
    return InternalSendCsCmd(ECSCMD_PACKET_PB, send, std::move(codec), safe, callback);
}

bool NetworkImpl::SendUDTCsCmd(tagCsCmdDataSend* send, std::unique_ptr<CBICmdCodec> codec, bool safe,
                               IAVGCsCmdCallback* callback) {
    return InternalSendCsCmd(ECSCMD_PACKET_UDT, send, std::move(codec), safe, callback);
}

// True means accepted, not sent: encoding and queuing happen on the task, and a failure there
// reaches the callback as EAVGCALLBACK_TIMEOUT. With safe set the callback runs on the main
// thread, otherwise on the thread that delivers the result.
bool NetworkImpl::InternalSendCsCmd(ECSCMD_PACKET_TYPE type, tagCsCmdDataSend* send,
                                    std::unique_ptr<CBICmdCodec> codec, bool safe,
                                    IAVGCsCmdCallback* callback) {
    if (m_state.load() != EAVGCS_STATE_CONNECTED || !send) return AVAssertFail();
    auto info = std::make_unique<tagCsCmdPacketInfo>();
    info->send = send;
    info->codec = std::move(codec);
    info->safe = safe;
    info->type = type;
    info->callback = callback;
    AsynSendCsCmd(this, std::move(info));
    return true;
}

// On success id receives the channel's number for this send, which CancelSend and time-outs use
// later. Empty bytes or a missing channel give false.
bool NetworkImpl::QueueOnChannel(const CBIBuffer& bytes, uint32_t& id, uint32_t tries, uint32_t interval,
                                 uint8_t notify) {
    if (!m_channel || bytes.GetSize() == 0) return false;
    auto* copy = static_cast<uint8_t*>(std::malloc(bytes.GetSize()));
    if (!copy) return false;
    std::memcpy(copy, bytes.GetNativeBuf(), bytes.GetSize());
    // Once SendData accepts the copy, the channel owns it; only a refused copy is freed here.
    if (m_channel->SendData(copy, bytes.GetSize(), id, tries, interval, notify, nullptr)) return true;
    std::free(copy);
    return false;
}

void NetworkImpl::AsynSendCsCmd(AVObject* caller, std::unique_ptr<tagCsCmdPacketInfo> info) {
    if (!OnTask()) {
        AVScopePtr<AVObject> keep(caller);
        // A captured unique_ptr would make the closure impossible to copy; the shared holder
        // carries the command instead.
        auto holder = std::make_shared<std::unique_ptr<tagCsCmdPacketInfo>>(std::move(info));
        RunOnTask("tag_ac_NetworkImplAsynSendCsCmd",
                  [this, keep, holder] { AsynSendCsCmd(keep.get(), std::move(*holder)); });
        return;
    }
    if (!info) return;
    // Keeps the send data alive for the whole method, as the command may be taken out of m_pending
    // by another thread once it is there.
    const CScopePtr<tagCsCmdDataSend> send = info->send;
    const uint16_t seq = NextSendSeq();
    // The sequence fills the upper half and the reply command the lower: sequence 5 and reply
    // 0x10A give 0x0005010A. Replies are looked up by the same key.
    const uint32_t key = (uint32_t{seq} << 16) | send->wReplyCmd;
    // Ownership moves into the table below, so this pointer is used to read the command and, on
    // failure, to recognise it. AsynDeleteDataObject posts deletions to this task, so a removal
    // from another thread does not free it during this method.
    const tagCsCmdPacketInfo* const mine = info.get();
    std::unique_ptr<tagCsCmdPacketInfo> displaced;
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        // Entered before anything is queued, so a reply that comes back at once already finds its
        // command.
        std::unique_ptr<tagCsCmdPacketInfo>& slot = m_pending[key];
        displaced = std::move(slot);
        slot = std::move(info);
    }
    if (displaced) {
        // The same reply number 65536 sequences later: the older command can no longer be matched, so
        // it ends now instead of never.
        VYX_LOGE(kTag, "pending command key 0x%08X displaced", key);
        if (m_channel) m_channel->CancelSend(displaced->send->dwChannelSendId);
    }

    bool queued = false;
    // The state is checked again because the connection may have closed between the accepted call
    // and this run on the task.
    if (m_state.load() == EAVGCS_STATE_CONNECTED && m_channel && m_coder) {
        CBIBuffer bytes;
        bool encoded = false;
        switch (mine->type) {
            case ECSCMD_PACKET_BINARY:
                encoded = m_coder->EncodeCsCmdPacket(seq, send.get(), mine->codec.get(), bytes);
                break;
            case ECSCMD_PACKET_PB:
                encoded = m_coder->EncodePBCsCmdPacket(seq, send.get(), mine->codec.get(), bytes);
                break;
            case ECSCMD_PACKET_UDT:
                encoded = m_udtV2.load()
                              ? m_coder->EncodeUDTCsCmdPacket_V2(seq, send.get(), mine->codec.get(), bytes)
                              : m_coder->EncodeUDTCsCmdPacket(seq, send.get(), mine->codec.get(), bytes);
                break;
        }
        if (!encoded) {
            AVAssertFail();
        } else {
            if (send->wSendCmd == kCmdQuit) MarkNode(40000, 40101);
            if (send->wSendCmd == kCmdEnter) MarkNode(10000, 10903);
            uint32_t id = 0;
            if (QueueOnChannel(bytes, id, send->dwTryCount, send->dwInterval, 1)) {
                // Channel_OnTimeOut compares this id under the same lock. A time-out raised on
                // another thread is posted to the task, so it looks only after the id is stored.
                std::lock_guard<std::mutex> guard(m_pendingLock);
                send->dwChannelSendId = id;
                queued = true;
            }
        }
    }
    if (!queued) {
        std::unique_ptr<tagCsCmdPacketInfo> failed;
        {
            std::lock_guard<std::mutex> guard(m_pendingLock);
            auto it = m_pending.find(key);
            // RemoveCsCmdCallback may have taken the command meanwhile; then nothing is found and
            // its callback is not called.
            if (it != m_pending.end() && it->second.get() == mine) {
                failed = std::move(it->second);
                m_pending.erase(it);
            }
        }
        // Called with m_pendingLock released: a callback may send or remove commands, which takes
        // that lock, and a std::mutex cannot be locked twice by one thread.
        if (failed) Deliver(*failed, EAVGCALLBACK_TIMEOUT, nullptr);
    }
    if (displaced) Deliver(*displaced, EAVGCALLBACK_TIMEOUT, nullptr);
}

// Off the task the deletion is posted, so AsynSendCsCmd, if it is working on this command right
// now, can finish reading it first.
void NetworkImpl::AsynDeleteDataObject(std::unique_ptr<tagCsCmdPacketInfo> info) {
    if (OnTask() || !m_task) return;  // deleted here
    auto holder = std::make_shared<std::unique_ptr<tagCsCmdPacketInfo>>(std::move(info));
    CXPTaskBase::PushTask(m_task, BindClosure(MakeClosure("tag_ac_NetworkImplAsynDeleteDataObject",
                                                          [holder] { holder->reset(); })));
}

// Drops every waiting command of this callback without calling it. Matches are collected under the
// lock and cancelled after it is released, so the channel is not called with m_pendingLock held.
// The result is true even when nothing matched.
bool NetworkImpl::RemoveCsCmdCallback(IAVGCsCmdCallback* callback) {
    if (!callback) return AVAssertFail();
    std::vector<std::pair<uint32_t, std::unique_ptr<tagCsCmdPacketInfo>>> removed;
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (it->second->callback.get() == callback) {
                removed.emplace_back(it->first, std::move(it->second));
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& [key, info] : removed) {
        if (m_channel) m_channel->CancelSend(info->send->dwChannelSendId);
        // A reply the server still sends is a duplicate now, as after a time-out: it matches no
        // command, and read as a push its result code would pass for the room it is addressed to.
        IsDuplicate(info->send->wReplyCmd, static_cast<uint16_t>(key >> 16));
        AsynDeleteDataObject(std::move(info));
    }
    return true;
}

// The caller must have taken the command out of m_pending first. A command without a callback ends
// silently. In the direct case reply is lent for the call only, as the caller releases it
// afterwards.
void NetworkImpl::Deliver(tagCsCmdPacketInfo& info, EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply) {
    if (!info.callback) return;
    if (!info.safe) {
        info.callback->OnCallback(result, info.send.get(), reply);
        return;
    }
    SendCsCmd_SafeCallback(this, info.callback.get(), result, info.send.get(), reply);
}

void NetworkImpl::SendCsCmd_SafeCallback(AVObject* caller, IAVGCsCmdCallback* callback,
                                         EAVGCALLBACK_RESULT result, tagCsCmdDataSend* send,
                                         tagCsCmdDataReply* reply) {
    if (!callback) return;
    // On the main thread the callback runs now; from elsewhere the same method is posted there and
    // takes this branch on its second run, so the marks and statistics are recorded once.
    if (CurrentThreadId() == MainThreadHelp::GetInstance()->GetMainThreadId()) {
        if (send && send->wReplyCmd == kCmdEnterReply) ReportMarginManager::GetInstance().Mark109End();
        if (reply && reply->dwResult != 0) {
            WithQualityStatistics([reply](AVGQualityStatistics* s) { s->SetLastCmdResult(reply->dwResult); });
        }
        callback->OnCallback(result, send, reply);
        return;
    }
    AVScopePtr<AVObject> keep(caller);
    // The callback, the send data and the reply are each held until the main thread gets to them,
    // because the caller drops its own references as soon as this returns. The command has already
    // left m_pending, so RemoveCsCmdCallback no longer finds it.
    AVScopePtr<IAVGCsCmdCallback> target(callback);
    CScopePtr<tagCsCmdDataSend> heldSend(send);
    CScopePtr<tagCsCmdDataReply> heldReply(reply);
    MainThreadHelp::GetInstance()->PushTask(BindClosure(MakeClosure(
        "tag_ac_NetworkImplSendCsCmd_SafeCallback", [this, keep, target, result, heldSend, heldReply] {
            SendCsCmd_SafeCallback(keep.get(), target.get(), result, heldSend.get(), heldReply.get());
        })));
}

void NetworkImpl::Channel_OnRecv(const uint8_t* data, int len) {
    if (len <= 0) return;
    if (m_emulation && m_emulation->IsUseInjury(1)) {
        // The emulator needs bytes it can keep, since it may hold the packet long after the
        // channel's buffer is gone. Packets it lets through come back by way of the delegate,
        // which is this object.
        m_emulation->RecvStream(std::vector<uint8_t>(data, data + len));
        return;
    }
    RecvPacket(data, static_cast<uint32_t>(len));
}

// Goes straight to RecvPacket and so skips the emulator.
bool NetworkImpl::RecvMergedPacket(const uint8_t* data, uint32_t len) {
    return RecvPacket(data, len);
}

bool NetworkImpl::RecvPacket(const uint8_t* data, uint32_t len) {
    // Also turns away packets that arrive, or that the emulator lets out, after the connection has
    // left the connected state.
    if (m_state.load() != EAVGCS_STATE_CONNECTED || !data || len == 0) return AVAssertFail();
    if (data[0] == kFramePB) return RecvPBCmdPacket(data, len);
    if (data[0] == kFrameBinary) return RecvCmdPacket(data, len);
    return AVAssertFail();
}

// Finding and removing happen under one lock, so of two threads after the same command only one
// gets it. The caller owns the result; null means that nobody waits for this key.
std::unique_ptr<tagCsCmdPacketInfo> NetworkImpl::TakePending(uint32_t key) {
    std::lock_guard<std::mutex> guard(m_pendingLock);
    auto it = m_pending.find(key);
    if (it == m_pending.end()) return nullptr;
    std::unique_ptr<tagCsCmdPacketInfo> info = std::move(it->second);
    m_pending.erase(it);
    return info;
}

// The order of the tests matters: stream and media packets leave before IsDuplicate, which would
// record them, and what matches no waiting command is taken as a push from the server.
bool NetworkImpl::RecvCmdPacket(const uint8_t* data, uint32_t len) {
    uint16_t cmd = 0;
    uint32_t seq = 0;
    if (!m_coder || !m_coder->DecodeCmdPacketSubCmd(data, len, cmd, seq)) return AVAssertFail();
    if (cmd == kCmdStreamDown) return RecvStreamPacket(data, len);
    if (IsMediaCmd(cmd))
        return cmd >= 0x100 ? OnUDTRecvHandle_V2(cmd, data, len) : OnUDTRecvHandle(cmd, data, len);
    // A repeat is dropped but counts as handled, so the result is true.
    if (IsDuplicate(cmd, static_cast<uint16_t>(seq))) return true;
    // The shift keeps only the low 16 bits of seq, matching the 16-bit number given when sending:
    // 0x10005 and 0x0005 give the same key.
    const uint32_t key = (seq << 16) + cmd;
    if (std::unique_ptr<tagCsCmdPacketInfo> info = TakePending(key)) {
        if (info->send->wSendCmd == kCmdQuit) MarkNode(40000, 40102);
        if (!RecvCsCmdReply(info.get(), data, len) && cmd != kCmdNoReplyLog)
            VYX_LOGE(kTag, "RecvCsCmdReply Fail, SubCmdReply=0x%.2X", cmd);
        return true;
    }
    tagScPushPacketRecv* push = nullptr;
    if (!m_coder->DecodeScPushPacket(data, len, &push)) {
        // The decoder may have set the packet even when it fails, so it is released on this path
        // too.
        if (push) push->Release();
        return false;
    }
    AVScopePtr<IAVGCsSink> sink = Sink();
    if (sink) sink->OnRecvScPush(push);
    push->Release();
    return true;
}

bool NetworkImpl::RecvStreamPacket(const uint8_t* data, uint32_t len) {
    tagStreamPacket* packet = nullptr;
    if (!m_coder->DecodeStreamPacket(data, len, &packet)) {
        if (packet) packet->Release();
        // The coder's line says why, at the level the reason deserves.
        VYX_LOGI(kTag, "RecvStream Fail");
        return false;
    }
    // The sink is optional: without one the packet is released and still counts as received.
    if (AVScopePtr<IAVGCsSink> sink = Sink()) sink->OnRecvStream(packet, false, nullptr, 0);
    packet->Release();
    return true;
}

bool NetworkImpl::RecvCsCmdReply(tagCsCmdPacketInfo* info, const uint8_t* data, uint32_t len) {
    if (!m_channel || !info || !m_coder) return AVAssertFail();
    // Cancelled before decoding, so the channel stops working on a command that has its answer,
    // even if that answer turns out to be unreadable and the callback gets EAVGCALLBACK_FAIL.
    m_channel->CancelSend(info->send->dwChannelSendId);
    tagCsCmdDataReply* reply = nullptr;
    bool ok = false;
    if (info->type == ECSCMD_PACKET_UDT) {
        ok = m_udtV2.load()
                 ? m_coder->DecodeUDTCsCmdPacket_V2(data, len, info->codec.get(), info->send.get(), &reply)
                 : m_coder->DecodeUDTCsCmdPacket(data, len, info->codec.get(), info->send.get(), &reply);
    } else {
        // A PB command answered in a binary frame is flagged but still decoded as binary, so its
        // callback gets a result.
        if (info->type == ECSCMD_PACKET_PB) AVAssertFail();
        ok = m_coder->DecodeCsCmdPacket(data, len, info->codec.get(), info->send.get(), &reply);
    }
    Deliver(*info, ok ? EAVGCALLBACK_SUCC : EAVGCALLBACK_FAIL, reply);
    if (reply) reply->Release();
    return ok;
}

bool NetworkImpl::RecvPBCmdPacket(const uint8_t* data, uint32_t len) {
    tagPBCmdPacket* packet = nullptr;
    if (!m_coder || !m_coder->DecodePBCmdPacket(data, len, &packet)) {
        if (packet) packet->Release();
        return AVAssertFail();
    }
    CScopePtr<tagPBCmdPacket> held;
    // Attach takes over the decoder's reference without adding one, so each return below releases
    // the packet.
    held.Attach(packet);
    if (IsDuplicate(packet->dwCmd, static_cast<uint16_t>(packet->dwSeq))) return true;
    const uint32_t key = (packet->dwSeq << 16) | packet->dwCmd;
    // A matched command is answered and goes no further; only an unmatched packet reaches the sink
    // as a push. The result is true in both cases, even when the reply does not decode.
    if (std::unique_ptr<tagCsCmdPacketInfo> info = TakePending(key)) {
        if (info->send->wSendCmd == kCmdEnter) MarkNode(10000, 10904);
        RecvCsPBCmdReply(info.get(), packet);
        return true;
    }
    AVScopePtr<IAVGCsSink> sink = Sink();
    if (sink) sink->OnRecvScPBPush(packet);
    return true;
}

bool NetworkImpl::RecvCsPBCmdReply(tagCsCmdPacketInfo* info, tagPBCmdPacket* packet) {
    if (!m_channel || !info || !m_coder) return AVAssertFail();
    m_channel->CancelSend(info->send->dwChannelSendId);
    // Marked before decoding, so the span includes the decoding and the wait for the main thread.
    if (info->send->wReplyCmd == kCmdEnterReply) ReportMarginManager::GetInstance().Mark109Begin();
    tagCsCmdDataReply* reply = nullptr;
    const bool ok = m_coder->DecodePBCsCmdPacket(packet, info->codec.get(), info->send.get(), &reply);
    Deliver(*info, ok ? EAVGCALLBACK_SUCC : EAVGCALLBACK_FAIL, reply);
    if (reply) reply->Release();
    return ok;
}

void NetworkImpl::Channel_OnTimeOut(uint32_t cookie, int reason) {
    // A channel may find a command's tries used up while another thread queues on it (the media
    // thread sending a packet, with its own locks held): the command's callback takes the room's
    // locks, so it runs on the task, like every other result, never inside that send.
    if (!OnTask()) {
        // Keeps the connection alive until the posted call has run.
        AVScopePtr<AVObject> keep(this);
        RunOnTask("tag_ac_NetworkImplOnTimeOut",
                  [this, keep, cookie, reason] { Channel_OnTimeOut(cookie, reason); });
        return;
    }
    VYX_LOGI(kTag, "Work Thread : CAVGCsProcessor::OnTimeOut() Cookie[%u] Reason[%d]", cookie, reason);
    std::unique_ptr<tagCsCmdPacketInfo> info;
    uint32_t key = 0;
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        // The table is keyed by sequence and reply command, while the channel knows only its own
        // send id, so this has to search the entries one by one.
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            if (it->second->send->dwChannelSendId == cookie) {
                key = it->first;
                info = std::move(it->second);
                m_pending.erase(it);
                break;
            }
        }
    }
    if (!info) {
        AVAssertFail();
        return;
    }
    // A reply that still comes is now a duplicate.
    IsDuplicate(info->send->wReplyCmd, static_cast<uint16_t>(key >> 16));
    // Runs after the lock is released, like the other deliveries, so the callback may send again.
    Deliver(*info, EAVGCALLBACK_TIMEOUT, nullptr);
}

bool NetworkImpl::ReplyScPush(tagScPushPacketRecv* push, tagScPushDataReply* ack, CBICmdCodec* codec) {
    if (m_state.load() != EAVGCS_STATE_CONNECTED || !m_coder) return AVAssertFail();
    CBIBuffer bytes;
    if (!m_coder->EncodeScPushPacket(push, ack, codec, bytes)) return AVAssertFail();
    uint32_t id = 0;
    // One try with no interval, and no entry in m_pending: an acknowledgement expects no reply, so
    // its id is not kept.
    return QueueOnChannel(bytes, id, 1, 0, 0);
}

// Works as ReplyScPush does, with the PB encoder for a push that arrived in a PB frame.
bool NetworkImpl::ReplyScPBPush(tagPBCmdPacket* push, tagScPushDataReply* ack, CBICmdCodec* codec) {
    if (m_state.load() != EAVGCS_STATE_CONNECTED || !m_coder) return AVAssertFail();
    CBIBuffer bytes;
    if (!m_coder->EncodePBScPushPacket(push, ack, codec, bytes)) return AVAssertFail();
    uint32_t id = 0;
    return QueueOnChannel(bytes, id, 1, 0, 0);
}

// The statics serve later readers even when no statistics object exists to take the address.
void NetworkImpl::SetClientConnInfo(uint32_t ip, uint16_t port) {
    s_clientIp.store(ip);
    s_clientPort.store(port);
    WithQualityStatistics([ip, port](AVGQualityStatistics* s) { s->SetClientConnInfo(ip, port); });
}

void NetworkImpl::GetClientConnInfo(uint32_t& ip, uint16_t& port) {
    ip = s_clientIp.load();
    port = s_clientPort.load();
}

// Clears the connection results only; the client address and port stay.
void NetworkImpl::ResetConnRes() {
    s_isConnectSuccess.store(false);
    s_isTcpConnect.store(false);
    s_failedTcpConnectCnt.store(0);
    s_failedUdpConnectCnt.store(0);
}

// The failure counts add up over connections until ResetConnRes, while the two flags describe the
// latest result reported.
void NetworkImpl::GetConnRes(bool& connected, bool& tcp, uint8_t& failedTcp, uint8_t& failedUdp) {
    connected = s_isConnectSuccess.load();
    tcp = s_isTcpConnect.load();
    failedTcp = s_failedTcpConnectCnt.load();
    failedUdp = s_failedUdpConnectCnt.load();
}

}  // namespace multi::room
}  // namespace korvane::av
