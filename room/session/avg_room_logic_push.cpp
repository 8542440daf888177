// CAVGRoomLogic: server pushes, the transport parameters, custom data and C2C data.
#include <json/json.h>

#include <cstring>

#include "room/protocol/av_assert.h"
#include "room/session/avg_env_param.h"
#include "room/session/avg_room_logic.h"
#include "room/transport/udt_interfaces.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/main_thread_help.h"

namespace korvane::av {

namespace {
constexpr uint32_t kMaxCustomDataLen = 256;       // bytes of one custom message
constexpr uint32_t kCustomStaleCounterGap = 25;   // counter drop that marks a restarted sender
constexpr uint32_t kCustomStaleAcceptAfter = 11;  // stale packets before such a sender is believed
constexpr uint16_t kDefaultTimelineDelta = 1500;  // ms, without a pushed or configured value
// These ids go to the sink's OnRoomEvent and also tell the type behind its data pointer: a
// NUL-terminated JSON string for 404, a VYX_C2CDATA for 405. A sink has to cast by id.
constexpr int kEventCustomData = 404;
constexpr int kEventC2CData = 405;

// Two 16-bit halves packed into bytes: (value >> 16) << 8 | (value & 0xff).
uint16_t PackHalves(uint32_t value) {
    // 0x00050007 becomes 0x0507: the upper half moves into the high byte and the low byte stays.
    // Bits 24 to 31 fall off in the cast and bits 8 to 15 are masked away, so a half survives
    // whole only if it fits a byte.
    return static_cast<uint16_t>(((value >> 16) << 8) | (value & 0xFF));
}

std::string CompactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // Empty indentation makes jsoncpp write a single line without padding, and emitUTF8 leaves
    // non-ASCII text as it is instead of turning it into escapes.
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

// The content goes in as a string value, so its quotes are escaped and a text such as
// {"senderid":1} cannot replace the senderid member beside it. Empty content is the form
// resetCustomSeqCache uses to report that a sender's message has ended.
std::string CustomDataJson(const std::string& content, uint64_t sender) {
    Json::Value value(Json::objectValue);
    value["content"] = content;
    value["senderid"] = Json::UInt64(sender);  // the id the room server stamped on the packet
    return CompactJson(value);
}

uint32_t ReadU32(const uint8_t* p) {
    // Big-endian: bytes 00 00 01 02 give 258. The shifted bytes are widened to uint32_t first,
    // since a promoted int would overflow for a first byte of 0x80 or more. The caller must have
    // checked that four bytes are there.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// OnAudioCustomEvent and OnC2CDataEvent call the sink directly when this holds and queue a task
// otherwise.
bool OnMainThread() {
    return CurrentThreadId() == MainThreadHelp::GetInstance()->GetMainThreadId();
}
}  // namespace

// The protobuf push dispatch's view of the room logic.
class CAVGRoomLogic::PBPushTarget : public IScPBPushTarget {
public:
    // A plain pointer without a reference: the room logic keeps this object in m_pPBPushTarget,
    // and a counted pointer back would keep both alive for good.
    explicit PBPushTarget(CAVGRoomLogic* logic) : m_logic(logic) {}
    uint32_t GetRoomState() override { return m_logic->GetRoomState(); }
    bool IsRoomMember(uint64_t uin) override {
        tagAVGUserInfo* user = nullptr;
        // On success QueryUserInfo hands out a counted reference. A yes or no answer does not need
        // it, and it would leak without the Release.
        if (!m_logic->QueryUserInfo(uin, &user)) return false;
        user->Release();
        return true;
    }
    void OnRecvQosPush(tagAudioControl* audio, tagVideoControl* video, tagNetControl* net) override {
        if (AVScopePtr<IAVGRoomSink> sink = m_logic->Sink()) sink->OnRecvQosPush(m_logic, audio, video, net);
    }
    void OnReceiveUDTParamPb(tagNetControl* net) override { m_logic->OnReceiveUDTParamPb(net); }
    bool HasRoomSink() override { return static_cast<bool>(m_logic->Sink()); }
    void OnRecvIpRedirectScPush(const std::string& ip, uint32_t redirectType) override {
        if (AVScopePtr<IAVGRoomSink> sink = m_logic->Sink()) {
            sink->OnRecvIpRedirectScPush(m_logic, xp::strutf8(ip.c_str()), redirectType, 0);
        }
    }
    void OnC2CDataEvent(int value, int extra, VYX_C2CDATA& data) override {
        // The room logic passes itself as origin, so that OnC2CDataEvent can hold a reference to
        // it while the event waits for the main thread.
        m_logic->OnC2CDataEvent(m_logic, value, extra, data);
    }

private:
    CAVGRoomLogic* m_logic;
};

// Push sinks: forward to the room logic while it lives.
namespace {
template <class Host>
class MergePacketSink : public Sc0x23_0x24::IMergePacketSink {
public:
    // The room logic owns the handler and the handler holds this sink, so a counted pointer here
    // would close a cycle. OnNotify takes a real reference for the length of the call; once the
    // room logic is gone that fails and the notification is dropped.
    explicit MergePacketSink(Host* host) : m_host(host->template GetWeakPtr<Host>()) {}
    void OnNotify(const uint8_t* data, uint32_t len) override {
        AVScopePtr<Host> host;
        if (m_host.GetScopePtr(host)) host->MergePacket_OnNotify(data, len);
    }

private:
    AVWeakPtr<Host> m_host;
};
template <class Host>
class UserNetStateSink : public Sc0x2D_0x2E::IUserNetStateSink {
public:
    explicit UserNetStateSink(Host* host) : m_host(host->template GetWeakPtr<Host>()) {}
    void OnNotify(bi_array* states) override {
        AVScopePtr<Host> host;
        if (m_host.GetScopePtr(host)) host->UserNetState_OnNotify(states);
    }

private:
    AVWeakPtr<Host> m_host;
};
template <class Host>
class ServerKickOutSink : public Sc0x62_0x63::IServerKickOutSink {
public:
    explicit ServerKickOutSink(Host* host) : m_host(host->template GetWeakPtr<Host>()) {}
    void OnNotify(uint8_t clientType) override {
        AVScopePtr<Host> host;
        if (m_host.GetScopePtr(host)) host->ServerKickOut_OnNotify(clientType);
    }

private:
    AVWeakPtr<Host> m_host;
};

// The handler in slot, made on first use with the connection and its sink.
template <class Handler, class Sink, class Host>
Handler* HandlerFor(AVScopePtr<Handler>& slot, Host* host, IAVGCsProcessor* processor) {
    // The slots have no lock of their own: the callers run under m_pushLock, which keeps two
    // threads from creating a handler twice. The handler stays for later pushes because some need
    // state across calls, such as the parts of a merged packet.
    if (!slot) {
        slot = AVScopePtr<Handler>(ScopePtrNew);
        AVScopePtr<Sink> sink;
        sink.Attach(new Sink(host));
        slot->SetSink(sink.get());
    }
    // Set on each push and not just at creation, because the handler stays in its slot while the
    // room logic may have moved to another connection.
    slot->SetCsProcessor(processor);
    return slot.get();
}
}  // namespace

// Entry for binary pushes from the connection. The room state decides: requesting keeps the push,
// entered handles it after the kept ones, and any other state logs and ignores it.
void CAVGRoomLogic::CsSink_OnRecvScPush(tagScPushPacketRecv* push) {
    if (push == nullptr) {
        AVAssertFail();
        return;
    }
    // Held through the dispatch, so a push on one thread waits until another thread has finished
    // the kept ones and arrival order holds. The state is read under it too: otherwise
    // ApplyHeldPushes could empty the list between the check and HoldPush, and this push would be
    // left waiting. The mutex is recursive, so a handler that comes back here on the same thread
    // does not block itself.
    std::lock_guard<std::recursive_mutex> order(m_pushLock);
    const EAVGROOM_STATE state = GetRoomState();
    if (state == EAVGROOM_STATE_REQUESTING) {
        // The server pushes right behind the enter reply (the member's own join, the transport
        // choice), which reaches the room state a moment later on another thread: keep the push and
        // handle it once in.
        HoldPush({CScopePtr<tagScPushPacketRecv>(push), {}}, "sc push", push->wCmd, push->dwSeq);
        return;
    }
    if (state != EAVGROOM_STATE_ENTERED) {
        VYX_LOGI(LogWriter::kTag, "ignore sc push:0x%x room state:%d", push->wCmd, static_cast<int>(state));
        return;
    }
    ReplayHeldPushes();  // the room state has just turned: the kept ones come first
    DispatchScPush(push);
}

void CAVGRoomLogic::DispatchScPush(tagScPushPacketRecv* push) {
    AVScopePtr<ICoreCsProcessor> processor;
    AVScopePtr<CAVGUserInfoMgr> members;
    {
        // m_lock covers just the copying of the pointers. The references keep both objects alive
        // while the handlers run, and a handler may call methods of this class that take m_lock,
        // which would deadlock if it were still held.
        std::lock_guard<std::mutex> guard(m_lock);
        processor = m_pCsProcessor;
        members = m_pUserInfoMgr;
    }
    switch (push->wCmd) {
        case 0x19:
            if (members) members->RecvScPush(push);
            break;
        case 0x23:
            // This handler and the next two report through their sinks to MergePacket_OnNotify,
            // UserNetState_OnNotify and ServerKickOut_OnNotify. They are given the current
            // connection because pushes are acknowledged over it: 0x23 with 0x24, 0x62 with 0x63.
            HandlerFor<Sc0x23_0x24::CScPushHandler, MergePacketSink<CAVGRoomLogic>>(m_pMergeHandler, this,
                                                                                    processor.get())
                ->RecvScPush(push);
            break;
        case 0x2D:
            HandlerFor<Sc0x2D_0x2E::CScPushHandler, UserNetStateSink<CAVGRoomLogic>>(m_pNetStateHandler, this,
                                                                                     processor.get())
                ->RecvScPush(push);
            break;
        case 0x62:
            HandlerFor<Sc0x62_0x63::CScPushHandler, ServerKickOutSink<CAVGRoomLogic>>(m_pKickOutHandler, this,
                                                                                      processor.get())
                ->RecvScPush(push);
            break;
        case 0x7F:
            m_bSelfAudioSelected.store(true);  // reported with the next hello round; never acknowledged
            break;
        default:
            VYX_LOGI(LogWriter::kTag, "RecvScPush. subcmd=%d, u64uin=%s.", push->wCmd,
                     LogWriter::LogTrimUin(push->u64Uin).c_str());
            if (AVScopePtr<IAVGRoomSink> sink = Sink()) sink->OnRecvOtherScPush(this, push);
            break;
    }
}

// Unlike the binary path, this one still passes a push on when outside the room; the dispatch
// learns the state through PBPushTarget::GetRoomState. Both kinds share one held list, so protobuf
// and binary pushes are replayed in the order they came.
void CAVGRoomLogic::CsSink_OnRecvScPBPush(tagPBCmdPacket* push) {
    std::lock_guard<std::recursive_mutex> order(m_pushLock);
    if (push != nullptr && GetRoomState() == EAVGROOM_STATE_REQUESTING) {
        HoldPush({{}, CScopePtr<tagPBCmdPacket>(push)}, "sc pb push", push->dwCmd, push->dwSeq);
        return;
    }
    if (GetRoomState() == EAVGROOM_STATE_ENTERED) ReplayHeldPushes();
    DispatchPBPush(push);  // outside the room the dispatch logs and drops it
}

void CAVGRoomLogic::DispatchPBPush(tagPBCmdPacket* push) {
    AVScopePtr<ICoreCsProcessor> processor;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        processor = m_pCsProcessor;
    }
    // Made on first use and kept for later pushes. The callers hold m_pushLock, which guards the
    // creation.
    if (!m_pPBPushTarget) m_pPBPushTarget = std::make_shared<PBPushTarget>(this);
    DispatchScPBPush(push, *m_pPBPushTarget, processor.get());
}

// Runs under m_pushLock. When the list is full the new push is dropped and the earlier ones stay,
// so what is replayed later is an unbroken start of the sequence.
void CAVGRoomLogic::HoldPush(HeldPush held, const char* kind, uint32_t cmd, uint32_t seq) {
    if (m_heldPushes.size() >= kMaxHeldPushes) {
        VYX_LOGE(LogWriter::kTag, "%s:0x%x seq:%u dropped: %zu pushes already wait for the room", kind, cmd,
                 seq, m_heldPushes.size());
        return;
    }
    VYX_LOGI(LogWriter::kTag, "%s:0x%x seq:%u kept until the room is entered", kind, cmd, seq);
    m_heldPushes.push_back(std::move(held));
}

// Settles the kept pushes after the room state has changed. Any state but entered counts as a
// failed attempt and clears the list, so this must not be called while the room is still being
// requested.
void CAVGRoomLogic::ApplyHeldPushes() {
    std::lock_guard<std::recursive_mutex> order(m_pushLock);
    if (GetRoomState() == EAVGROOM_STATE_ENTERED) {
        ReplayHeldPushes();
    } else if (!m_heldPushes.empty()) {
        VYX_LOGI(LogWriter::kTag, "%zu kept sc pushes dropped: the room was not entered",
                 m_heldPushes.size());
        m_heldPushes.clear();
    }
}

void CAVGRoomLogic::ReplayHeldPushes() {
    while (!m_heldPushes.empty()) {
        // The list is taken out before anything is dispatched. A handler that leads back here then
        // finds it empty and cannot handle a push twice, and the loop over the local vector stays
        // valid if HoldPush appends meanwhile. The outer loop picks up whatever was added.
        std::vector<HeldPush> held = std::move(m_heldPushes);
        m_heldPushes.clear();
        for (HeldPush& h : held) {
            // The two entry methods fill either binary or pb, never both, so an empty binary means
            // that pb is set.
            if (h.binary) {
                VYX_LOGI(LogWriter::kTag, "sc push:0x%x seq:%u handled on entering", h.binary->wCmd,
                         h.binary->dwSeq);
                DispatchScPush(h.binary.get());
            } else {
                VYX_LOGI(LogWriter::kTag, "sc pb push:0x%x seq:%u handled on entering", h.pb->dwCmd,
                         h.pb->dwSeq);
                DispatchPBPush(h.pb.get());
            }
        }
    }
}

void CAVGRoomLogic::MergePacket_OnNotify(const uint8_t* data, uint32_t len) {
    if (ICoreCsProcessor* processor = GetCsProcessor()) processor->RecvMergedPacket(data, len);
}

void CAVGRoomLogic::UserNetState_OnNotify(bi_array* states) {
    if (AVScopePtr<IAVGRoomSink> sink = Sink()) sink->OnUserNetStateNotify(this, states);
}

// Without a sink nothing happens at all, and the decode gap stays as well. With one, the gap is
// cleared first, so a sink that reacts by leaving or entering again starts from the cleared state.
void CAVGRoomLogic::ServerKickOut_OnNotify(uint8_t clientType) {
    AVScopePtr<IAVGRoomSink> sink = Sink();
    if (!sink) return;
    m_pRoomInfo->ClearDecodeGap();
    VYX_LOGI(LogWriter::kTag, "CAVGRoomLogic::OnServerKickOutNotify(cClientType=%u)", clientType);
    sink->OnServerKickOut(this, clientType);
}

// Without a connection this returns before m_bUDTOn or the statistics change, so a switch made
// early leaves no trace here and has to be applied again once a connection exists.
void CAVGRoomLogic::SwitchUDT(bool on) {
    AVScopePtr<ICoreCsProcessor> processor;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        processor = m_pCsProcessor;
    }
    if (!processor) return;
    m_bUDTOn.store(on);
    {
        std::lock_guard<std::mutex> guard(m_statLock);
        // Bits 8 to 15 of this word hold the switch and the other bits are left alone: 0x00120003
        // becomes 0x00120103 when on and goes back to 0x00120003 when off.
        m_stat.dwValue[21] = (m_stat.dwValue[21] & ~0xFF00u) | (on ? 1u << 8 : 0u);
    }
    processor->CanStartUDT(on);
    processor->EnableUDTSend(on);
    // The version matters only when opening; closing leaves that setting of the connection
    // untouched.
    if (on) processor->EnableUDT_V2(GetUDTVersion() > 0);
}

// Turns the pushed net control into a send and a receive block, keeps both as the server's choice
// and then applies them. They are kept because SetUDTParam applies the same choice again when the
// configuration changes. Fields cast to uint16_t keep only their low 16 bits.
void CAVGRoomLogic::OnReceiveUDTParamPb(tagNetControl* net) {
    if (net == nullptr) return;
    tagUDTSendParams send;
    send.wQueuePeriod = static_cast<uint16_t>(net->dwSendQ);
    send.wResendMin = static_cast<uint16_t>(net->dwMinResend);
    send.wResendMax = static_cast<uint16_t>(net->dwMaxResend);
    send.wRTTDelta = static_cast<uint16_t>(net->dwRTTDelta);
    send.wMaxResendCnt = static_cast<uint16_t>(net->dwMaxResendCnt);
    send.wTimerResendCnt = static_cast<uint16_t>(net->dwTimerResendCnt);
    send.cCongestion = net->dwCongestion != 0 ? 1 : 0;
    send.wCwndLossRate = static_cast<uint16_t>(net->dwCwndLossRate);
    // Scaled by 100 on the way, unlike dwCwndLossRate above: a pushed 5 becomes 500.
    send.wCwndLossRateAfterUDT = static_cast<uint16_t>(net->dwCwndLossRateAfterUDT * 100);
    send.wCwndDownFactor = static_cast<uint16_t>(net->dwCwndDownFactor);
    send.ullCwndUpTable = net->ullCwndUpTable;
    send.wCwndMin = static_cast<uint16_t>(net->dwCwndMin);
    send.wMinCwndMax = static_cast<uint16_t>(net->dwMinCwndMax);
    send.wRTOFactor = static_cast<uint16_t>(net->dwRTOFactor);
    send.wCongestionLen = static_cast<uint16_t>(net->dwCongestionLen);
    send.wUdtMode = static_cast<uint16_t>(net->dwMode);

    tagUDTRecvParams recv;
    recv.wTimelineDeltaMax = static_cast<uint16_t>(net->dwRecvQ);
    recv.wFirstReGetTime = static_cast<uint16_t>(net->dwReget1);
    recv.wRequestInterval = static_cast<uint16_t>(net->dwReget2);
    recv.wGetTimeout = static_cast<uint16_t>(net->dwGetTimeout);
    // Three sources in order: the pushed minimum delay, the configured delay, then 1500. A pushed
    // 300 gives 300; a pushed 0 with 800 configured gives 800; a pushed 0 with nothing, 0 or -1
    // configured gives 1500. The fallback serves wTimelineDelta alone: wMinDelay below keeps the
    // pushed 0.
    uint32_t timelineDelta = net->dwMinDelay;
    if (timelineDelta == 0) {
        // The configured value stands in for a missing one; -1 there means the role set none.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pUDTParam && m_pUDTParam->dwTimelineDelta != 0xFFFFFFFFu)
            timelineDelta = m_pUDTParam->dwTimelineDelta;
    }
    recv.wTimelineDelta = static_cast<uint16_t>(timelineDelta != 0 ? timelineDelta : kDefaultTimelineDelta);
    recv.wOutDelay = static_cast<uint16_t>(net->dwOutDelay);
    recv.wMinDelay = static_cast<uint16_t>(net->dwMinDelay);
    recv.wPushGopN = static_cast<uint16_t>(net->dwPushGopN);
    recv.wMaxResendCnt = static_cast<uint16_t>(net->dwRecvMaxResendCnt);
    recv.wResendScanTime = static_cast<uint16_t>(net->dwScanTime);
    recv.wResendTimeDelta = static_cast<uint16_t>(net->dwTimeDelta);
    recv.wMinLossOfResend = static_cast<uint16_t>(net->dwMinLossResend);
    recv.wResendCtrl = PackHalves(net->dwResendCtrl);
    recv.wTimelineChangeRange = static_cast<uint16_t>(net->dwChangeRange);
    recv.wTimelineChangeValue = static_cast<uint16_t>(net->dwChangeVal);
    recv.wBufExtBigDelta = static_cast<uint16_t>(net->dwExtBig);
    recv.wBufExtSmallDelta = static_cast<uint16_t>(net->dwExtSmall);
    recv.wBufJitterFactor = static_cast<uint16_t>(net->dwJittFactor);
    recv.dwBufExWaitFactor = net->dwExWaitFactor;
    recv.wBufStepFactor = PackHalves(net->dwStepFactor);
    recv.wResetTimelineValue = static_cast<uint16_t>(net->dwResetTlVal);
    recv.wNormalDelay = static_cast<uint16_t>(net->dwNormalDelay);
    recv.wMode = static_cast<uint16_t>(net->dwMode);

    VYX_LOGI(LogWriter::kTag,
             "qos_udt send: Enable %u sendq %u min_resend %u max_resend %u RTTDelta %u max_resend_cnt %u "
             "timer_resend_cnt %u bCongestion %d CwndLossRate %u CwndLossRateAfterUDT %d CwndDownFactor %u "
             "CwndUpTable 0x%llx CwndMin %u minCwndMax %u RTOFactor %d CongestinLen %u Mode %u",
             net->dwEnable, send.wQueuePeriod, send.wResendMin, send.wResendMax, send.wRTTDelta,
             send.wMaxResendCnt, send.wTimerResendCnt, send.cCongestion, send.wCwndLossRate,
             send.wCwndLossRateAfterUDT, send.wCwndDownFactor,
             static_cast<unsigned long long>(send.ullCwndUpTable), send.wCwndMin, send.wMinCwndMax,
             send.wRTOFactor, send.wCongestionLen, send.wUdtMode);
    VYX_LOGI(
        LogWriter::kTag,
        "qos_udt recv: Enable %u recvq %u reget1 %u reget2 %u get_timeout %u TimelineDelta %u OutDelay %u "
        "MinDelay %u PushGopN %u max_resend_cnt %d scan_time %d time_delta %d minLoss_resend %d resend_ctrl "
        "0x%x change_range %d change_val %d ext_big %d ext_small %d jitt_factor %d exWaitFactor 0x%x "
        "step_factor 0x%x reset_tl_val %d NormalDelay %u Mode %u",
        net->dwEnable, recv.wTimelineDeltaMax, recv.wFirstReGetTime, recv.wRequestInterval, recv.wGetTimeout,
        recv.wTimelineDelta, recv.wOutDelay, recv.wMinDelay, recv.wPushGopN, recv.wMaxResendCnt,
        recv.wResendScanTime, recv.wResendTimeDelta, recv.wMinLossOfResend, recv.wResendCtrl,
        recv.wTimelineChangeRange, recv.wTimelineChangeValue, recv.wBufExtBigDelta, recv.wBufExtSmallDelta,
        recv.wBufJitterFactor, recv.dwBufExWaitFactor, recv.wBufStepFactor, recv.wResetTimelineValue,
        recv.wNormalDelay, recv.wMode);
    {
        // The switch and both blocks change under one lock, so SetUDTParam cannot read a new
        // switch with old parameters. The lock must be released before ApplyServerUDT, which takes
        // m_lock itself.
        std::lock_guard<std::mutex> guard(m_lock);
        m_nServerUDT = net->dwEnable != 0 ? 1 : 0;
        m_serverUDTSend = send;
        m_serverUDTRecv = recv;
    }
    if (net->dwEnable != 0) {
        VYX_LOGI(LogWriter::kTag, "qos_udt enable, open udt...");
    } else {
        VYX_LOGI(LogWriter::kTag, "qos_udt enable, close udt...");
    }
    ApplyServerUDT(net->dwEnable != 0, send, recv);
}

// Switches first and hands over the parameters only when opening. The blocks come by value because
// SetUDTParams gets their addresses: it works on copies, and m_lock need not be held during the
// call.
void CAVGRoomLogic::ApplyServerUDT(bool on, tagUDTSendParams send, tagUDTRecvParams recv) {
    SwitchUDT(on);
    if (!on) return;
    AVScopePtr<ICoreCsProcessor> processor;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        processor = m_pCsProcessor;
    }
    if (processor) processor->SetUDTParams(&send, &recv);
}

// Stores the configured parameters and brings the connection in line with them or with the
// server's choice. Null changes nothing and counts as success. m_lock is taken in short blocks
// because SwitchUDT and ApplyServerUDT lock it again.
bool CAVGRoomLogic::SetUDTParam(const tagSpeciUDTParam* params) {
    if (params == nullptr) return true;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_pUDTParam) m_pUDTParam = std::make_unique<tagSpeciUDTParam>();
        *m_pUDTParam = *params;
    }
    // The configured switch is the member's wish, sent with its abilities; once the room server has
    // answered with its own choice that choice holds, also on later connections (re-applying the
    // configuration when the abilities change must not shut a transport the server opened).
    int server = -1;
    tagUDTSendParams send;
    tagUDTRecvParams recv;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        server = m_nServerUDT;
        send = m_serverUDTSend;
        recv = m_serverUDTRecv;
    }
    // A negative value means the server has not chosen yet. With a stored choice of 1 and a
    // configured flag of 0, the transport is opened again with the server's parameters and the
    // flag shows up only in the log.
    if (server >= 0) {
        VYX_LOGI(LogWriter::kTag, "qos_udt webconfig flag %d kept, the server's choice holds: %s udt",
                 static_cast<int>(params->dwFlag), server != 0 ? "open" : "close");
        ApplyServerUDT(server != 0, send, recv);
    } else if (static_cast<int32_t>(params->dwFlag) <= 0) {
        // Reached for a flag of 0 and also for 0xFFFFFFFF, which is -1 as a signed value. Only a
        // positive flag opens the transport.
        VYX_LOGI(LogWriter::kTag, "qos_udt webconfig enable , close udt...");
        SwitchUDT(false);
    } else {
        VYX_LOGI(LogWriter::kTag, "qos_udt webconfig enable , open udt...");
        SwitchUDT(true);
    }
    return true;
}

// Copies the configured parameters, not the server's, into the ability option. A null option, or a
// call before SetUDTParam has stored anything, returns false and leaves the option as it was. An
// existing pUDTParam is overwritten in place.
bool CAVGRoomLogic::FillUDTLimit(tagAVGAbilityOption* option) {
    if (option == nullptr) return false;
    tagSpeciUDTParam kept;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_pUDTParam) return false;
        kept = *m_pUDTParam;
    }
    kept.dwSwitch = 1;  // the validity word
    if (!option->limitSpeci.pUDTParam) option->limitSpeci.pUDTParam = std::make_unique<tagSpeciUDTParam>();
    *option->limitSpeci.pUDTParam = kept;
    VYX_LOGI(
        LogWriter::kTag,
        "FillUDTSpeciLimit Sendq:%d MinResend:%d MaxResend:%d Rtt:%d Reget1:%d Reget2:%d Timeout:%d Recvq:%d "
        "Flag:%d ResendCnt:%d TimerResendCnt:%d",
        kept.dwSendq, kept.dwMinResend, kept.dwMaxResend, kept.dwRtt, kept.dwReget1, kept.dwReget2,
        kept.dwTimeout, kept.dwRecvq, kept.dwFlag, kept.dwResendCnt, kept.dwTimerResendCnt);
    return true;
}

// The version is stored even without a connection. With one, V2 follows at once: 0 turns it off
// and any other version turns it on.
void CAVGRoomLogic::SetUDTVersion(uint32_t version) {
    m_dwUDTVersion.store(version);
    if (ICoreCsProcessor* processor = GetCsProcessor()) processor->EnableUDT_V2(version > 0);
}

void CAVGRoomLogic::ClearUDTRecvChnParam(uint64_t member, uint32_t channel) {
    AVScopePtr<ICoreCsProcessor> processor;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        processor = m_pCsProcessor;
    }
    if (processor) processor->ClearUDTRecvChn(member, channel);
}

// The reference taken under the lock keeps the connection alive while the reply is sent. Replying
// without a connection is treated as a caller's mistake and asserts, while ClearUDTRecvChnParam
// quietly does nothing in that case.
bool CAVGRoomLogic::ReplyScPush(tagScPushPacketRecv* push, tagScPushDataReply* reply) {
    AVScopePtr<ICoreCsProcessor> processor;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        processor = m_pCsProcessor;
    }
    if (!processor) return AVAssertFail();
    return processor->ReplyScPush(push, reply, nullptr);
}

bool CAVGRoomLogic::IsEnableUDT() {
    ICoreCsProcessor* processor = GetCsProcessor();
    // One open direction is enough to count as enabled.
    return processor != nullptr && (processor->IsUDTSend() || processor->IsUDTRecv());
}

// Queues one message; nothing is sent here. TakeCustomDataForPacket hands it out once per packet
// until the repeat count runs out, and -1 repeats it until StopSendCustomData. Returns 0 when
// queued, 1004 for bad arguments and 1002 while an earlier message is still pending.
int CAVGRoomLogic::SendCustomData(const uint8_t* data, uint32_t len, int repeatCount) {
    if (data == nullptr || len == 0) {
        VYX_LOGE(LogWriter::kTag, "data is invalid");
        return 1004;
    }
    if (repeatCount == 0 || repeatCount < -1) {
        VYX_LOGE(LogWriter::kTag, "repeatCout is invalid");
        return 1004;
    }
    if (len > kMaxCustomDataLen) {
        VYX_LOGE(LogWriter::kTag, "data size is beyond max");
        return 1004;
    }
    std::lock_guard<std::mutex> guard(m_sendLock);
    if (m_nCustomRepeat != 0) return 1002;
    m_bufCustomData.clear();
    // The content is not NUL-terminated: print exactly its length.
    VYX_LOGI(LogWriter::kTag, "set SendCustomData success size: %d ,repeatCout: %d,content :%.*s",
             static_cast<int>(len), repeatCount, static_cast<int>(len), reinterpret_cast<const char*>(data));
    // A new number per message lets receivers tell a new message from a repeat, even with the same
    // text. After UINT32_MAX comes 1, because the receiving side uses sequence 0 for "no message".
    m_dwCustomSeq = m_dwCustomSeq == UINT32_MAX ? 1 : m_dwCustomSeq + 1;
    const uint32_t seq = m_dwCustomSeq;
    // The header is six bytes, big-endian, in the layout RecvCustomData reads: sequence 5 with
    // three bytes of content gives 00 00 00 05 00 03. The length needs two bytes because the
    // maximum of 256 is 01 00.
    m_bufCustomData = {static_cast<uint8_t>(seq >> 24), static_cast<uint8_t>(seq >> 16),
                       static_cast<uint8_t>(seq >> 8),  static_cast<uint8_t>(seq),
                       static_cast<uint8_t>(len >> 8),  static_cast<uint8_t>(len)};
    m_bufCustomData.insert(m_bufCustomData.end(), data, data + len);
    m_nCustomRepeat = repeatCount;
    return 0;
}

// Ends a pending message early, which is the way to stop one queued with -1. Returns 1003 when
// nothing is pending, also when a counted message has already run out.
int CAVGRoomLogic::StopSendCustomData() {
    std::lock_guard<std::mutex> guard(m_sendLock);
    if (m_nCustomRepeat == 0) return 1003;
    m_bufCustomData.clear();
    m_nCustomRepeat = 0;
    return 0;
}

bool CAVGRoomLogic::TakeCustomDataForPacket(CBIBuffer& out) {
    std::lock_guard<std::mutex> guard(m_sendLock);
    if (m_nCustomRepeat == 0 || m_bufCustomData.empty()) return false;
    out.CopyFrom(m_bufCustomData.data(), static_cast<uint32_t>(m_bufCustomData.size()));
    // A negative count is never reduced. With a count of 3 the third call brings it to 0 and
    // clears the buffer, after which SendCustomData accepts a new message.
    if (m_nCustomRepeat > 0 && --m_nCustomRepeat == 0) m_bufCustomData.clear();
    return true;
}

// Variant for a caller with its own buffer. A message that does not fit returns false without
// using up a repeat or touching len, so a later packet with more room can still carry it.
bool CAVGRoomLogic::TakeCustomDataForPacket(uint8_t* out, uint32_t capacity, uint32_t& len) {
    std::lock_guard<std::mutex> guard(m_sendLock);
    if (m_nCustomRepeat == 0 || m_bufCustomData.empty() || out == nullptr ||
        m_bufCustomData.size() > capacity)
        return false;
    len = static_cast<uint32_t>(m_bufCustomData.size());
    std::memcpy(out, m_bufCustomData.data(), len);
    if (m_nCustomRepeat > 0 && --m_nCustomRepeat == 0) m_bufCustomData.clear();
    return true;
}

// Carries the pending message, its repeat count and the received sequences over from another room
// logic. With the sequences, a message already reported there is recognised here as a repeat.
// Passing the object itself must return early, since the same mutex would otherwise be locked
// twice.
void CAVGRoomLogic::UpdateCustomData(CAVGRoomLogic* other) {
    if (other == nullptr || other == this) return;
    {
        // scoped_lock takes both mutexes with deadlock avoidance, so two room logics updating from
        // each other at the same time cannot block each other.
        std::scoped_lock locks(other->m_sendLock, m_sendLock);
        m_bufCustomData.insert(m_bufCustomData.end(), other->m_bufCustomData.begin(),
                               other->m_bufCustomData.end());
        m_nCustomRepeat = other->m_nCustomRepeat;
    }
    std::scoped_lock locks(other->m_recvLock, m_recvLock);
    m_mapCustomSeq = other->m_mapCustomSeq;
}

// Handles the items of one packet. The counter orders the sender's packets, while the sequence
// inside an item names the message. A new message raises event 404 once, its repeats are
// swallowed, and a newer packet without a recognised item ends the message with an event of empty
// content.
void CAVGRoomLogic::RecvCustomData(uint64_t sender, uint32_t counter,
                                   const std::vector<std::pair<const uint8_t*, uint32_t>>& items) {
    const uint64_t self = Util::AVGSDK::GetSelfUin();
    if (sender == self) return;
    bool handled = false;  // an item accepted or recognised as a repeat in this packet
    for (const auto& [data, len] : items) {
        std::string json;
        {
            std::lock_guard<std::mutex> guard(m_recvLock);
            if (data == nullptr || len < 6) {
                VYX_LOGE(LogWriter::kTag, "get UUID or size failed");
                break;
            }
            const uint32_t seq = ReadU32(data);
            const uint32_t size = (uint32_t{data[4]} << 8) | data[5];
            const uint64_t now = Util::GetCurTimeTick();
            auto it = m_mapCustomSeq.find(sender);
            if (it != m_mapCustomSeq.end()) {
                CustomDataSeqInfoStruct& entry = it->second;
                // A repeat refreshes the recorded counter, so later comparisons are made against
                // the last packet that carried this message.
                if (entry.dwSeq == seq) entry.dwCounter = counter;
                entry.u64Tick = now;
                // With 1000 recorded, a different message at counter 1 is stale, as 1000 > 1 + 25.
                // Ten such items in a row are skipped; the eleventh brings dwStale to 11 and is
                // accepted as coming from a restarted sender. A small drop, such as 1000 to 990,
                // sets the count back to 0 and is skipped as a late packet.
                entry.dwStale = entry.dwCounter > counter + kCustomStaleCounterGap ? entry.dwStale + 1 : 0;
                if (entry.dwSeq == seq ||
                    (entry.dwCounter >= counter && entry.dwStale < kCustomStaleAcceptAfter)) {
                    handled = true;
                    continue;
                }
            }
            // The claimed length must fit into what follows the header: 7 bytes in all with a
            // length of 50 fails, as 1 < 50. The subtraction cannot wrap because len is at least 6
            // here. Checking before recording means a cut item is not remembered as seen.
            if (len - 6 < size) {
                VYX_LOGE(LogWriter::kTag, "get RawBuf failed");
                break;
            }
            m_mapCustomSeq[sender] = {seq, counter, 0, now};
            handled = true;
            json = CustomDataJson(std::string(reinterpret_cast<const char*>(data + 6), size), sender);
            VYX_LOGI(LogWriter::kTag, "recv custom SenderSeq = %d data %s", static_cast<int>(counter),
                     json.c_str());
        }
        // Called after m_recvLock is released: on the main thread this runs the sink at once, and
        // a sink that came back into the custom-data methods would block on the lock.
        OnAudioCustomEvent(this, 0, json);
    }
    if (handled) return;
    bool stopped = false;
    {
        std::lock_guard<std::mutex> guard(m_recvLock);
        auto it = m_mapCustomSeq.find(sender);
        // The message has ended only if one is recorded and this packet is newer: with 12
        // recorded, packet 13 ends it and a delayed packet 11 does not. The lock is dropped before
        // resetCustomSeqCache, which takes it again.
        stopped = it != m_mapCustomSeq.end() && it->second.dwSeq != 0 && it->second.dwCounter < counter;
    }
    if (stopped) resetCustomSeqCache(sender);
}

// Forgets the member's message and reports its end if one was recorded. The entry stays in the map
// with zeroes, so further packets without an item find sequence 0 and raise nothing more. The zero
// counter also lets the next message in at any counter above 0.
void CAVGRoomLogic::resetCustomSeqCache(uint64_t member) {
    bool hadMessage = false;
    {
        std::lock_guard<std::mutex> guard(m_recvLock);
        auto it = m_mapCustomSeq.find(member);
        if (it == m_mapCustomSeq.end()) return;
        hadMessage = it->second.dwSeq != 0;
        if (it->second.dwSeq != 0 || it->second.dwCounter != 0) it->second = CustomDataSeqInfoStruct{};
        VYX_LOGI(LogWriter::kTag, "user:%s delete,resetCustomSeqCache",
                 LogWriter::LogTrimUin(member).c_str());
    }
    if (hadMessage) OnAudioCustomEvent(this, 0, CustomDataJson("", member));
}

bool CAVGRoomLogic::SendC2Cdata(int eventId, int flag, std::list<uint64_t>& members, const std::string& text,
                                IAVGC2CDATACallback* callback) {
    if (callback) callback->SetEventId(eventId);
    AVScopePtr<Cs0x199_0x200::CCsCmdJob> job;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // There is one job per event id, reused for later sends. Its connection is set again each
        // time, as the job may date from an earlier one. The local reference lets the sending run
        // after m_lock is released.
        AVScopePtr<Cs0x199_0x200::CCsCmdJob>& slot = m_mapC2CJobs[eventId];
        if (!slot) slot = AVScopePtr<Cs0x199_0x200::CCsCmdJob>(ScopePtrNew);
        slot->SetCsProcessor(m_pCsProcessor.get());
        job = slot;
    }
    Json::Value value;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::unique_ptr<Json::CharReader> parser(reader.newCharReader());
    // Only an object can take the eventID member, so other valid JSON such as [1] or 12 is wrapped
    // like plain text: "plain text" with event 7 becomes {"eventID":7,"message":"plain text"}.
    if (!parser->parse(text.data(), text.data() + text.size(), &value, &errors) || !value.isObject()) {
        value = Json::Value(Json::objectValue);
        value["message"] = text;
    }
    // Written last, so an eventID already present in the caller's text is overwritten.
    value["eventID"] = eventId;
    return job->SendC2Cdata(flag, members, CompactJson(value), callback);
}

void CAVGRoomLogic::OnAudioCustomEvent(AVObject* origin, int value, const std::string& text) {
    if (OnMainThread()) {
        if (AVScopePtr<IAVGRoomSink> sink = Sink()) {
            // The sink gets a pointer into text that is valid only during the call; a sink that
            // needs the JSON longer must copy it.
            sink->OnRoomEvent(this, kEventCustomData, value, const_cast<char*>(text.c_str()));
        }
        return;
    }
    // The callers here pass the room logic itself as origin, so keep holds the object behind the
    // captured this until the task has run. The text is captured by value because the caller's
    // string may be gone by then. On the main thread the task enters this method again and takes
    // the direct branch.
    AVScopePtr<AVObject> keep(origin);
    MainThreadHelp::GetInstance()->PushTask(
        BindClosure(MakeClosure("tag_ac_CAVGRoomLogicOnAudioCustomEvent",
                                [this, keep, value, text] { OnAudioCustomEvent(keep.get(), value, text); })));
}

void CAVGRoomLogic::OnC2CDataEvent(AVObject* origin, int value, int extra, const VYX_C2CDATA& data) {
    if (OnMainThread()) {
        // The sink gets a non-const pointer, so it is given a copy and cannot change the caller's
        // data.
        VYX_C2CDATA copy = data;
        if (AVScopePtr<IAVGRoomSink> sink = Sink()) sink->OnRoomEvent(this, kEventC2CData, value, &copy);
        return;
    }
    // Works as in OnAudioCustomEvent: the reference keeps the room logic alive and the closure
    // owns its copy of the data until the main thread runs it.
    AVScopePtr<AVObject> keep(origin);
    MainThreadHelp::GetInstance()->PushTask(
        BindClosure(MakeClosure("tag_ac_CAVGRoomLogicOnC2CDataEvent", [this, keep, value, extra, data] {
            OnC2CDataEvent(keep.get(), value, extra, data);
        })));
}

}  // namespace korvane::av
