/*
 * Runs one room on top of a session it holds weakly: it opens the session, asks it to enter,
 * changes the role, exits, and moves the connection to another server. Requests go out with
 * adapter objects, and the answers return through them to the room, which turns them into numeric
 * codes for the delegate. EnterRoom leads to RoomRequest_OnCallback, which reports the completion
 * or first starts a role change whose answer finishes the enter. m_lock covers the delegate and
 * the pending callbacks; they are copied or moved out under it and called after it is released,
 * because std::mutex is not recursive. Destroy drops the delegate, and from then on completions
 * and events reach nobody.
 */
#include "sdk/av_room_multi_impl.h"

#include <cstdlib>
#include <ctime>
#include <vector>

#include "report/av_node_wrapper.h"
#include "report/net_traffic_statistics.h"
#include "room/protocol/ability_option.h"
#include "room/protocol/cs_cmd_data.h"
#include "room/session/avg_env_param.h"
#include "room/session/i_avg_audio_logic.h"
#include "room/transport/room_svr_info.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/error_base.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"
#include "runtime/sdk/version_help.h"
#include "runtime/sdk/av_context_parameters.h"
#include "sdk/av_room_context.h"
#include "sdk/av_room_members_context_host.h"

namespace korvane::av {

namespace {

constexpr const char* kTag = "VYX";

// Node paths and steps the room marks.
constexpr int kPathEnter = 10000;
constexpr int kPathExit = 40000;

// Unsigned 32-bit seconds since 1970 hold until the year 2106; the value is stored as the enter
// and exit time.
uint32_t NowSeconds() {
    return static_cast<uint32_t>(std::time(nullptr));
}

// Change-ability answers to the room.
class AbilityAdapter : public IAVGChangeAVAbilityCallback {
public:
    // The adapter holds the room weakly, so an answer that arrives after the room is gone is
    // dropped in OnCallback. While the answer is handled, the scoped pointer there keeps the room
    // alive.
    explicit AbilityAdapter(AVRoomMultiImpl* host) : m_host(host->GetWeakPtr<AVRoomMultiImpl>()) {}
    void OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply) override {
        AVScopePtr<AVRoomMultiImpl> host;
        if (m_host.GetScopePtr(host)) host->ChangeAbility_OnCallback(result, reply);
    }

private:
    AVWeakPtr<AVRoomMultiImpl> m_host;
};

// The completion of a role change the room started itself.
class RoleChangeAdapter : public AVCallback {
public:
    explicit RoleChangeAdapter(AVRoomMultiImpl* host) : m_host(host->GetWeakPtr<AVRoomMultiImpl>()) {}
    // This can run before ChangeRoleByRoomType returns, because that method completes its callback
    // directly when the change is refused or cannot be sent.
    void OnComplete(int code, const std::string& text) override {
        AVScopePtr<AVRoomMultiImpl> host;
        if (m_host.GetScopePtr(host)) host->RoleChange_OnComplete(code, text);
    }

private:
    AVWeakPtr<AVRoomMultiImpl> m_host;
};

// Answers of the enter command sent again in redirect mode.
class RedirectAdapter : public multi::app::EnterRoomCallback {
public:
    explicit RedirectAdapter(AVRoomMultiImpl* host) : m_host(host->GetWeakPtr<AVRoomMultiImpl>()) {}
    void OnSuccess(int result, tag_bi_buf* key, multi::app::RoomServerInfo* servers,
                   unsigned count) override {
        AVScopePtr<AVRoomMultiImpl> host;
        if (m_host.GetScopePtr(host)) host->RedirectRoom_OnSuccess(result, key, servers, count);
    }
    void OnError(int code, const std::string& info) override {
        AVScopePtr<AVRoomMultiImpl> host;
        if (m_host.GetScopePtr(host)) host->RedirectRoom_OnError(code, info);
    }

private:
    AVWeakPtr<AVRoomMultiImpl> m_host;
};

// An ability option with its defaults and the client version.
AVScopePtr<tagAVGAbilityOption> NewAbilityOption() {
    AVScopePtr<tagAVGAbilityOption> option;
    option.Attach(new tagAVGAbilityOption);
    option->limitGeneral.strClientVersion = VersionHelp::GetVersionText().c_str();
    return option;
}

// The reply's error text for the log.
std::string ErrText(const tagCsCmdDataReply* reply) {
    // Builds the string from pointer and length, so the text needs no terminating zero. A null
    // reply or null data gives an empty string, which lets callers log without checking first.
    return reply && reply->strErrMsg.data ? std::string(reply->strErrMsg.data, reply->strErrMsg.len)
                                          : std::string();
}

// Converts the enter command's entries to the session's type. The braces fill tagRoomSvrInfo by
// position (address, port, TCP flag), so the order of its fields matters here. The isOc mark is
// not carried over, so filtering on it has to happen before this step.
std::vector<tagRoomSvrInfo> ToRoomServers(const std::vector<multi::app::RoomServerInfo>& list) {
    std::vector<tagRoomSvrInfo> out;
    out.reserve(list.size());
    for (const auto& s : list) out.push_back({s.ip, s.port, s.isTcp});
    return out;
}

}  // namespace

AVScopePtr<tagAVGAbilityOption> AVRoomMultiImpl::EnterAbilityOption() {
    AVScopePtr<tagAVGAbilityOption> option = NewAbilityOption();
    option->dwFlags |= 0x1000;
    CNetTrafficStatistics* traffic = CNetTrafficStatistics::Instance();
    // Without a statistics instance the network type falls back to 0 and is still mapped, so cPeer
    // is set in either case.
    option->limitGeneral.cPeer = static_cast<uint8_t>(APType2PeerType(traffic ? traffic->GetApnType() : 0));
    VYX_LOGI(kTag, "ability->limitGeneral.cPeer = %d.", option->limitGeneral.cPeer);
    return option;
}

void AVCoreRoomMulti::CreateInstance(AVRoomMultiInfo* info, AVMultiAppLogic* appLogic, IAVGSession* session,
                                     IAVCoreRoomMultiDelegate* delegate, AVScopePtr<AVCoreRoomMulti>& out) {
    out.Attach(new AVRoomMultiImpl(info, appLogic, session, delegate));
}

// The member handling's view of its room: the room's delegate, session and self-selected flag.
class AVRoomMultiImpl::MembersHost : public AVRoomMembersContextHost {
public:
    // A raw pointer is enough because the room owns this object through m_membersHost and so
    // outlives it. A counted pointer back to the room would form a cycle and keep the room from
    // being destroyed.
    explicit MembersHost(AVRoomMultiImpl* room) : m_room(room) {}
    void OnEndpointsUpdateInfo(int eventId, const std::vector<std::string>& ids) override {
        if (AVScopePtr<IAVCoreRoomMultiDelegate> delegate = m_room->Delegate())
            delegate->OnEndpointsUpdateInfo(eventId, ids);
    }
    void ResetCustomSeqCache(uint64_t tinyId) override {
        AVScopePtr<IAVGSession> session;
        if (m_room->GetSession(session) && session) session->resetCustomSeqCache(tinyId);
    }
    bool IsSelfSelected() override { return m_room->IsSelfSelected(); }
    // Returns false and leaves the three outputs untouched when the session is gone, so callers
    // must test the result before reading them.
    bool GetUserNums(uint32_t& all, uint32_t& acc, uint32_t& proxy) override {
        AVScopePtr<IAVGSession> session;
        if (!m_room->GetSession(session) || !session) return false;
        all = session->GetallUserNum();
        acc = session->GetaccUserNum();
        proxy = session->GetproxyUserNum();
        return true;
    }

private:
    AVRoomMultiImpl* m_room;
};

AVRoomMultiImpl::AVRoomMultiImpl(AVRoomMultiInfo* info, AVMultiAppLogic* appLogic, IAVGSession* session,
                                 IAVCoreRoomMultiDelegate* delegate)
    : m_delegate(delegate), m_info(info) {
    // Only weak references to the session and the application logic are kept, so this room does
    // not extend their lives. Each later use has to go through GetScopePtr and handle failure.
    if (session) m_session = session->GetWeakPtr<IAVGSession>();
    if (appLogic) m_appLogic = appLogic->GetWeakPtr<AVMultiAppLogic>();
    m_inited = true;
    VYX_LOGI(kTag, "AVRoomMultiImpl::AVRoomMultiImpl");
    m_membersHost = std::make_unique<MembersHost>(this);
    // AVRoomMembers is built from *m_membersHost and m_identity, so the host must exist first. The
    // header declares m_members after both, which means it is destroyed before them; keep that
    // order.
    m_members = std::make_unique<AVRoomMembers>(*m_membersHost, m_identity);

    // The adapters are created once and reused for every request. RoomRequest_OnCallback compares
    // the incoming pointer with m_requestAdapter, so replacing the adapter while a request is in
    // flight would make its answer be ignored.
    m_requestAdapter.Attach(new CAVGRoomRequestCallback<AVRoomMultiImpl>(this));
    m_dcTimerCallback.Attach(new CAVTimerCallBack<AVRoomMultiImpl>);
    m_dcTimerCallback->SetAdapterHost(this);
    m_tipsTimerCallback.Attach(new CAVTimerCallBack<AVRoomMultiImpl>);
    m_tipsTimerCallback->SetAdapterHost(this);
    m_retryTimerCallback.Attach(new CAVTimerCallBack<AVRoomMultiImpl>);
    m_retryTimerCallback->SetAdapterHost(this);
    m_sinkAdapter.Attach(new CAVGSessionSinkAdapter<AVRoomMultiImpl>);
    m_sinkAdapter->SetAdapterHost(this);
    m_abilityAdapter.Attach(new AbilityAdapter(this));
    m_roleChangeAdapter.Attach(new RoleChangeAdapter(this));
    m_redirectAdapter.Attach(new RedirectAdapter(this));
    m_chorusTimerCallback.Attach(new CAVTimerCallBack<AVRoomMultiImpl>);
    m_chorusTimerCallback->SetAdapterHost(this);

    // The sink is registered before session->Open() below, so events raised while the session
    // opens already find it.
    if (AVRoomContext* context = AVRoomContext::Current()) context->AddSessionSink(m_sinkAdapter.get());
    if (session) {
        // Room type 1 is used when there is no room info, whereas GetRoomType() answers 0 in that
        // case.
        session->SetRoomType(m_info ? m_info->GetRoomType() : 1);
        if (AVContextParameters* params = AVContextParameters::Current()) {
            // atoi gives 0 for empty or non-numeric text, so a missing parameter leaves the
            // session's own stream count alone. "4" sets 4, while "0" and "abc" both change
            // nothing. The speaker stream type and the audience audio category follow the same
            // rule.
            if (int n = std::atoi(params->GetParameterStorage("RecvMixStreamCount").c_str()); n != 0)
                session->SetRecvMixStreamCount(n);
            if (int n = std::atoi(params->GetParameterStorage("SetSpeakerStreamType").c_str()); n != 0)
                session->SetSpeakerStreamType(n);
            // Unlike its neighbours this value is passed on even when it is 0, so an absent
            // parameter explicitly sets mode 0.
            session->SetWWisePluginMode(std::atoi(params->GetParameterStorage("wwise.enable").c_str()));
            if (int n = std::atoi(params->GetParameter("AudienceAudioCategory").c_str()); n != 0)
                session->SetDefaultAudienceAudioCategory(n);
        }
        // Open comes last so that the room type and the parameters above are in place before the
        // session starts.
        session->Open();
    }
}

// Destroy does not stop the timers; they are stopped here. Each pointer is tested because a timer
// is created only when it is first needed.
AVRoomMultiImpl::~AVRoomMultiImpl() {
    m_inited = false;
    VYX_LOGI(kTag, "AVRoomMultiImpl::~AVRoomMultiImpl");
    if (m_dcTimer) m_dcTimer->Stop();
    if (m_tipsTimer) m_tipsTimer->Stop();
    if (m_chorusTimer) m_chorusTimer->Stop();
    if (m_retryTimer) m_retryTimer->Stop();
}

bool AVRoomMultiImpl::GetSession(AVScopePtr<IAVGSession>& out) {
    return m_session.GetScopePtr(out);
}

// GetRoomLogic hands out a raw pointer together with a reference, and Attach takes that reference
// over so that the scoped pointer releases it. The result is null when the session is null, the
// getter fails or it yields no object, so callers test only the returned pointer.
AVScopePtr<IAVGRoomLogic> AVRoomMultiImpl::RoomLogicOf(IAVGSession* session) {
    AVScopePtr<IAVGRoomLogic> logic;
    IAVGRoomLogic* raw = nullptr;
    if (session && session->GetRoomLogic(&raw) && raw) logic.Attach(raw);
    return logic;
}

AVScopePtr<IAVGAudioLogic> AVRoomMultiImpl::AudioLogicOf(IAVGSession* session) {
    AVScopePtr<IAVGAudioLogic> audio;
    IAVGAudioLogic* raw = nullptr;
    if (session && session->GetAudioLogic(&raw) && raw) audio.Attach(raw);
    return audio;
}

AVScopePtr<IAVGRoomLogic> AVRoomMultiImpl::RoomLogic() {
    AVScopePtr<IAVGSession> session;
    return GetSession(session) ? RoomLogicOf(session.get()) : AVScopePtr<IAVGRoomLogic>();
}

AVScopePtr<IAVGAudioLogic> AVRoomMultiImpl::AudioLogic() {
    AVScopePtr<IAVGSession> session;
    return GetSession(session) ? AudioLogicOf(session.get()) : AVScopePtr<IAVGAudioLogic>();
}

// Returns a counted copy, so the caller can use the delegate after the lock is released, even if
// Destroy drops the room's own reference meanwhile.
AVScopePtr<IAVCoreRoomMultiDelegate> AVRoomMultiImpl::Delegate() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_delegate;
}

// Asks the global connection state, not the flag that RoomRequest_OnCallback stores in m_info.
bool AVRoomMultiImpl::IsConnected() {
    return util::IsAVCoreRoomMultiConnected();
}

// Ends the room's contact with its surroundings: session events first, then the delegate, then the
// members. A second call finds m_inited false, logs and returns.
void AVRoomMultiImpl::Destroy() {
    VYX_LOGI(kTag, "Uninit Start.");
    if (!m_inited) {
        VYX_LOGE(kTag, "AV_ERR_ROOM_NOT_INITED.");
        return;
    }
    if (AVRoomContext* context = AVRoomContext::Current()) context->RemoveSessionSink(m_sinkAdapter.get());
    // The delegate is moved into this local so that its last reference, if this is the last, is
    // released when the function returns and not under m_lock. A delegate destructor that called
    // back into the room would otherwise deadlock.
    AVScopePtr<IAVCoreRoomMultiDelegate> dropped;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        dropped = std::move(m_delegate);
    }
    m_members->Clear();
    m_inited = false;
    VYX_LOGI(kTag, "Uninit End.");
}

uint32_t AVRoomMultiImpl::GetRoomId() {
    return m_info ? m_info->GetRoomId() : 0;
}

int AVRoomMultiImpl::GetEndpointCount() {
    return m_members->GetEndpointCount();
}

int AVRoomMultiImpl::GetRoomType() {
    return m_info ? m_info->GetRoomType() : 0;
}

void AVRoomMultiImpl::ReportEnterComplete(int code, const std::string& text) {
    if (AVScopePtr<IAVCoreRoomMultiDelegate> delegate = Delegate())
        delegate->OnEnterRoomComplete(code, text);
    else
        VYX_LOGE(kTag, "room_multi_delegate_ is NULL");
}

void AVRoomMultiImpl::RaiseRoomEvent(int event, int sub, void* data) {
    if (AVScopePtr<IAVCoreRoomMultiDelegate> delegate = Delegate()) delegate->OnRoomEvent(event, sub, data);
}

// Sends the enter request when the session is neither quitting, entered nor already requesting.
// Nothing is returned: each refusal here, and a request that cannot be sent, is reported through
// OnEnterRoomComplete before this method returns, while an accepted request is answered later in
// RoomRequest_OnCallback.
void AVRoomMultiImpl::EnterRoom() {
    VYX_LOGI(kTag, "AVRoomMultiImpl EnterRoom. ");
    if (!m_inited) {
        VYX_LOGE(kTag, "ERROR. EnterRoom failed. AV_ERR_UNKNOWN. IS_ROOM_MULTI_INITED == false.");
        ReportEnterComplete(1201, AV_ERR_ROOM_NOT_EXIST_INFO);
        return;
    }
    AVScopePtr<IAVGSession> session;
    if (!GetSession(session)) {
        ReportEnterComplete(1201, AV_ERR_ROOM_NOT_EXIST_INFO);
        return;
    }
    if (AVScopePtr<IAVGRoomLogic> logic = RoomLogicOf(session.get())) {
        switch (logic->GetRoomState()) {
            case EAVGROOM_STATE_QUITTING:
                VYX_LOGE(kTag, "ERROR. EnterRoom failed. AV_ERR_EXCLUSIVE_OPERATION.");
                ReportEnterComplete(1002, AV_ERR_EXCLUSIVE_OPERATION_INFO);
                return;
            case EAVGROOM_STATE_ENTERED:
                VYX_LOGE(kTag, "ERROR. EnterRoom failed. AV_ERR_HAS_IN_THE_STATE.");
                ReportEnterComplete(1003, AV_ERR_HAS_IN_THE_STATE_INFO);
                return;
            case EAVGROOM_STATE_REQUESTING:
                VYX_LOGE(kTag, "ERROR. EnterRoom failed. AV_ERR_REPETITIVE_OPERATION.");
                ReportEnterComplete(1001, AV_ERR_INFO_REPETITIVE_OPERATION);
                return;
            // Other states, and a session without room logic, go on to send the request.
            default:
                break;
        }
    }
    m_info->SetEnterRoomTime(NowSeconds());
    MarkNode(kPathEnter, 10900, 0);

    AVScopePtr<tagAVGAbilityOption> option = EnterAbilityOption();
    std::vector<tagRoomSvrInfo> servers = ToRoomServers(m_info->GetServerInfoList());
    // The key is kept in a local because Request receives a raw pointer into it; a temporary would
    // be gone before the call. The length is passed separately, so the key may contain zero bytes.
    const std::string key = m_info->GetRoomKey();
    const bool sent =
        session->Request(0, servers.data(), static_cast<uint32_t>(servers.size()), option.get(),
                         reinterpret_cast<const uint8_t*>(key.data()), static_cast<uint32_t>(key.size()),
                         m_requestAdapter.get(), m_info->GetRoomType());
    if (!sent) ReportEnterComplete(10005, "send request failed");
}

// Turns the answer into three values: enterCode for the application, nodeCode for the report mark,
// and text. A refusal always gives the application 10005, while the code mapped from the server's
// reply goes only into the mark. For example, success with dwResult 7 closes the session with 3
// and reports 10005 with the mapped text.
void AVRoomMultiImpl::RoomRequest_OnCallback(IAVGRoomRequestCallback* callback, EAVGCALLBACK_RESULT result,
                                             tagCsCmdDataReply* reply, uint32_t roomId, bool /*newRoom*/,
                                             uint32_t /*roomIdHigh*/, int roomType) {
    VYX_LOGI(kTag, "RoomRequest_OnCallback");
    if (callback != m_requestAdapter.get()) return;

    VYX_LOGI(kTag, "OnRoomRequestCallback  0x109 callback dwRoomType=%d", roomType);
    // An answer that arrives while the room is exiting, or after it has ended, is dropped without
    // a completion, so a late success cannot revive the room.
    if (AVRoomContext* context = AVRoomContext::Current()) {
        const int state = context->GetRoomState();
        if (state == AVRoomMulti::STATE_EXITING) {
            VYX_LOGI(kTag, "OnRoomRequestCallback  0x109 callback exiting room return");
            return;
        }
        if (state == AVRoomMulti::STATE_NONE) return;
    }

    const std::string relationId = m_info->GetRelationId();
    const bool hasReply = reply != nullptr;
    const int replyCode = hasReply ? static_cast<int>(reply->dwResult) : 0;
    std::string text;
    int enterCode = 0;
    int nodeCode = 0;

    // Maps a reply's code into the text and the node code.
    auto mapReply = [&](int defaultNode) {
        nodeCode = defaultNode;
        AVScopePtr<ErrorBase> errors;
        if (!ErrorBase::GetInstance(errors)) return;
        const std::string message = reply->strErrMsg.len > 0 && reply->strErrMsg.data
                                        ? std::string(reply->strErrMsg.data, reply->strErrMsg.len)
                                        : std::string(AV_ERR_INFO_UNKNOWN);
        errors->ToAVErrorwithStrImpl(static_cast<InterMuLtiCsReturnCode>(replyCode), "(0x109_0x10A)", message,
                                     text);
        nodeCode = errors->ToAVErrorImpl(static_cast<InterMuLtiCsReturnCode>(replyCode));
    };

    // A success without any reply counts as entered; only a reply with a nonzero dwResult turns it
    // into a refusal.
    if (result == EAVGCALLBACK_SUCC && (!hasReply || replyCode == 0)) {
        m_info->SetIsConnected(true);
        m_info->SetConnectErrorCode(0);
        VYX_LOGI(kTag, "OnRequestCallback: OK! relation_id = %s, eResult = %d, room_id = %u",
                 relationId.c_str(), static_cast<int>(result), roomId);
        AVScopePtr<IAVGSession> session;
        if (!GetSession(session)) return;
        m_info->SetRoomId(roomId);
        if (AVScopePtr<IAVGAudioLogic> audio = AudioLogicOf(session.get()))
            audio->SetCheckTimer(kCheckTimerMs, kCheckTimerCount);
        if (AVScopePtr<IAVGRoomLogic> logic = RoomLogicOf(session.get()))
            logic->SetFetchAllUserInfoTimer(kFetchAllUserMs, kFetchAllUserCount);
    } else if (result == EAVGCALLBACK_SUCC) {
        m_info->SetIsConnected(false);
        m_info->SetConnectErrorCode(3);
        VYX_LOGE(kTag,
                 "OnRequestCallback: ERROR! relation_id = %s, eResult = %d, nRetCode = %d, strRetMsg = %s",
                 relationId.c_str(), 0, replyCode, ErrText(reply).c_str());
        mapReply(0);
        enterCode = 10005;
    } else if (result == EAVGCALLBACK_FAIL) {
        m_info->SetIsConnected(false);
        m_info->SetConnectErrorCode(3);
        VYX_LOGE(kTag, "OnRequestCallback: ERROR! EAVGCALLBACK_FAIL.");
        if (!hasReply) {
            text = AV_ERR_SERVER_CONNECT_ROOM_FAIL_INFO;
            nodeCode = 10005;
        } else {
            if (replyCode != 0)
                VYX_LOGE(
                    kTag,
                    "OnRequestCallback: ERROR! relation_id = %s, eResult = %d, nRetCode = %d, strRetMsg = %s",
                    relationId.c_str(), -1, replyCode, ErrText(reply).c_str());
            mapReply(10005);
        }
        // The application gets 10005 whether or not the failure carried a reply; only the text and
        // the node code differ.
        enterCode = 10005;
    } else {
        m_info->SetIsConnected(false);
        m_info->SetConnectErrorCode(4);
        VYX_LOGE(kTag, "OnRequestCallback: ERROR! AV_ERR_TIMEOUT.");
        text = "request timeout";
        enterCode = 1005;
        nodeCode = 1005;
    }

    MarkNode(kPathEnter, 11000, nodeCode);

    if (enterCode != 0) {
        AVScopePtr<IAVGSession> session;
        // The session is closed before the failure is reported, so a delegate that retries from
        // its callback does so after the close. A timeout closes with 2, other failures with 3.
        if (GetSession(session)) session->Close(enterCode == 1005 ? 2 : 3, nullptr);
        ReportEnterComplete(enterCode, text);
        return;
    }

    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The timer is created once, so a later enter on the same room does not start a second
        // one. The inner object passes the ticks on to m_tipsTimerCallback on the main thread.
        if (!m_tipsTimer) {
            AVScopePtr<CAVTimerCallBackOnMainThread> onMain;
            onMain.Attach(new CAVTimerCallBackOnMainThread);
            onMain->SetSink(m_tipsTimerCallback.get());
            if (CreateAVTimer(m_tipsTimer, onMain.get())) m_tipsTimer->Start(kQualityTipsIntervalMs, false);
        }
    }
    // The server may put the user in a room type other than the requested one. If type 1 was
    // requested and 2 comes back, the info is set to 2, a role change for 2 starts, and the enter
    // completion waits for its outcome. A type of 0 is treated as no change.
    if (roomType != 0 && roomType != m_info->GetRoomType()) {
        VYX_LOGI(kTag, "OnRoomRequestCallback ChangeRoleByRoomType, dwRoomType=%d", roomType);
        // Must be set before ChangeRoleByRoomType, which can complete the adapter before it
        // returns; the flag would then come too late to mark the enter as waiting.
        m_deferredEnter = true;
        m_info->SetRoomType(roomType);
        ChangeRoleByRoomType(roomType, m_roleChangeAdapter.get());
        return;
    }
    ReportEnterComplete(0, std::string());
}

// Allows one change with a callback at a time: the stored callback marks it as running, and it is
// cleared by the answer, a failed send or a redirect. The callback may be null, in which case no
// outcome is delivered.
void AVRoomMultiImpl::ChangeRoleByRoomType(int roomType, AVCallback* callback) {
    VYX_LOGI(kTag, "nRoomType %d", roomType);
    AVScopePtr<AVCallback> held(callback);
    if (!IsConnected()) {
        if (held) held->OnComplete(1201, AV_ERR_ROOM_NOT_EXIST_INFO);
        return;
    }
    bool pending = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        pending = static_cast<bool>(m_roleChangeCallback);
    }
    if (pending) {
        if (held) held->OnComplete(1001, AV_ERR_INFO_REPETITIVE_OPERATION);
        return;
    }
    // The abilities for the new room type are filled into the context before the request is built
    // and sent.
    if (AVRoomContext* context = AVRoomContext::Current()) context->FillAVAbility(roomType);
    AVScopePtr<tagAVGAbilityOption> option = NewAbilityOption();
    bool sent = false;
    AVScopePtr<IAVGSession> session;
    if (GetSession(session)) {
        if (AVScopePtr<IAVGRoomLogic> logic = RoomLogicOf(session.get())) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // Stored before the request goes out, because the answer may come before
                // ChangeAVAbility returns and would otherwise find no callback to complete.
                m_roleChangeCallback = held;
            }
            sent = logic->ChangeAVAbility(option.get(), roomType, m_abilityAdapter.get());
        }
    }
    if (!sent) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Compares pointers so that a callback stored by another change in the meantime is not
            // thrown away.
            if (m_roleChangeCallback.get() == held.get()) m_roleChangeCallback.reset();
        }
        if (held) held->OnComplete(0x10000, AV_ERR_INFO_UNKNOWN);
    }
}

// Moving the callback out under the lock makes it complete at most once and frees the slot, so the
// callback may start another change itself. If a redirect has already taken it, this answer has no
// one to tell. A timeout gives 1005; a failure or a nonzero dwResult gives 10001; success without
// a reply counts as success.
void AVRoomMultiImpl::ChangeAbility_OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply) {
    AVScopePtr<AVCallback> pending;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        pending = std::move(m_roleChangeCallback);
    }
    int code = 0;
    std::string text;
    if (result == EAVGCALLBACK_TIMEOUT) {
        code = 1005;
        text = AV_ERR_TIMEOUT_INFO;
    } else if (result != EAVGCALLBACK_SUCC || (reply && reply->dwResult != 0)) {
        code = 10001;
        text = AV_ERR_SERVER_FAIL_INFO;
    }
    if (pending) pending->OnComplete(code, text);
}

void AVRoomMultiImpl::RoleChange_OnComplete(int code, const std::string& text) {
    VYX_LOGI(kTag, "role change for the room type complete, ret = %d", code);
    ChangeAuthority_By_RoomTypeChanged_OnCompelete(code, text);
}

// Closes the session and reports the end before returning 0. Only a missing session (1201) or a
// quit already under way (1001) stops it; the requesting and idle states are logged and the exit
// goes on. Reason 10003, for example, stores exit result 2, closes with 2 and reaches the delegate
// as OnRoomDisconnect with 10001.
int AVRoomMultiImpl::ExitRoom(int reason) {
    VYX_LOGI(kTag, "ExitRoom. reason = %d.", reason);
    AVScopePtr<IAVGSession> session;
    if (!GetSession(session)) return 1201;
    AVScopePtr<IAVGRoomLogic> logic = RoomLogicOf(session.get());
    const EAVGROOM_STATE state = logic ? logic->GetRoomState() : EAVGROOM_STATE_NONE;
    if (state == EAVGROOM_STATE_QUITTING) {
        VYX_LOGE(kTag, "ERROR. ExitRoom failed. AV_ERR_REPEATED_OPERATION.");
        return 1001;
    }
    if (state == EAVGROOM_STATE_REQUESTING)
        VYX_LOGE(kTag, "ERROR. ExitRoom failed. AV_ERR_EXCLUSIVE_OPERATION.");
    else if (state == EAVGROOM_STATE_NONE)
        VYX_LOGE(kTag, "ERROR. ExitRoom failed. state = EAVGROOM_NONE.");

    MarkNode(kPathExit, 40100, 0);
    // Must be set before ExitRoomInternal, which reads it to choose between the two delegate
    // calls.
    m_exitReason = reason;
    const bool lost = reason == 1005 || reason == 10003 || reason == 10007;
    m_info->SetExitResult(reason == 1005 ? 1 : (reason == 10003 || reason == 10007) ? 2 : 0);
    m_info->SetExitRoomTime(NowSeconds());
    session->Close(lost ? 2 : 0, nullptr);

    // Reasons without a branch below keep their own number and the unknown-error text. For reason
    // 0 neither value reaches the delegate, since OnExitRoomComplete takes no arguments.
    int code = reason;
    std::string text = AV_ERR_INFO_UNKNOWN;
    if (reason == 1005) {
        text = AV_ERR_TIMEOUT_INFO;
    } else if (reason == 10007) {
        text = AV_ERR_SERVER_ROOM_DISSOLVED_INFO;
    } else if (reason == 10003) {
        code = 10001;
        text = AV_ERR_SERVER_FAIL_INFO;
    }
    ExitRoomInternal(code, text);
    return 0;
}

void AVRoomMultiImpl::ExitRoomInternal(int code, const std::string& text) {
    // An enter still waiting for its role change ends here, before the exit is reported.
    m_deferredEnter = false;
    VYX_LOGI(kTag, "ExitRoomInternal. reason = %d.", code);
    MarkNode(kPathExit, 40200, 0);
    AVScopePtr<IAVCoreRoomMultiDelegate> delegate = Delegate();
    if (!delegate) return;
    // The choice depends on the stored reason, not on code: ExitRoom translates 10003 to 10001, so
    // code is not the reason the exit began with.
    if (m_exitReason == 0)
        delegate->OnExitRoomComplete();
    else
        delegate->OnRoomDisconnect(code, text);
}

// Works on a copy and writes it back only if something was removed. Three entries with one OC
// entry leave two and set m_needRedirect; without OC entries neither the list nor the flag
// changes. If all entries are OC, the stored list becomes empty.
void AVRoomMultiImpl::RemoveOCInterfaceFromList() {
    std::vector<multi::app::RoomServerInfo> list = m_info->GetServerInfoList();
    const size_t before = list.size();
    std::erase_if(list, [](const multi::app::RoomServerInfo& s) { return s.isOc != 0; });
    if (list.size() == before) return;
    VYX_LOGI(kTag, "EnsureDC RemoveOCInt Success May Cause 0x1");
    m_needRedirect = true;
    m_info->SetServerInfoList(list.data(), static_cast<unsigned>(list.size()));
}

void AVRoomMultiImpl::AVRoomIPRedirectInternal(bool sameTransport) {
    // PostToMain returns true off the main thread, where the same call has been queued, or dropped
    // if there is no scheduler. On the main thread it returns false and the work continues here,
    // so the code below runs only there.
    if (PostToMain("tag_ac_AVRoomMultiImplAVRoomIPRedirectInternal",
                   [this, sameTransport] { AVRoomIPRedirectInternal(sameTransport); }))
        return;
    AVScopePtr<IAVGSession> session;
    if (!GetSession(session)) return;
    if (session->IsRoomRedirecting()) {
        // One redirect at a time: its outcome (OnIpRedirectStatus) decides what comes next.
        VYX_LOGI(kTag, "Room Redirect already under way");
        return;
    }
    std::vector<multi::app::RoomServerInfo> list = m_info->GetServerInfoList();
    if (sameTransport) {
        tagRoomSvrInfo current;
        if (AVScopePtr<IAVGRoomLogic> logic = RoomLogicOf(session.get())) logic->GetServerInfo(&current);
        // Both sides are reduced to 0 or 1 before comparing, so any nonzero isTcp counts as TCP.
        // On a TCP connection, a list of TCP, non-TCP, TCP keeps the first and third entries.
        const uint8_t tcp = current.bTCP ? 1 : 0;
        std::erase_if(list, [tcp](const multi::app::RoomServerInfo& s) { return (s.isTcp ? 1 : 0) != tcp; });
    }
    std::vector<tagRoomSvrInfo> servers = ToRoomServers(list);
    AVScopePtr<tagAVGAbilityOption> option = NewAbilityOption();
    const std::string key = m_info->GetRoomKey();
    const bool redirected = session->AVRoomIPRedirect(
        m_info->GetRoomId(), servers.data(), static_cast<uint32_t>(servers.size()), option.get(),
        reinterpret_cast<const uint8_t*>(key.data()), static_cast<uint32_t>(key.size()));
    // Both callbacks are taken in one locked step and completed after it, since completing one may
    // start a new change that needs m_lock. An ability answer that arrives later then finds no
    // callback.
    AVScopePtr<AVCallback> roleChange, roomType;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        roleChange = std::move(m_roleChangeCallback);
        roomType = std::move(m_roomTypeCallback);
    }
    // The redirect replaces both pending changes: their callers are told, and a deferred enter ends.
    if (roleChange) roleChange->OnComplete(1002, "room redirected");
    if (roomType) roomType->OnComplete(1002, "room redirected");
    if (redirected) RaiseRoomEvent(kRoomEventRedirect, 0, nullptr);
}

// An answer delivered as a success can still carry a refusal in result or an empty server list.
// Both return early and leave m_needRedirect as it was, so connection keeping can still see that a
// redirect is needed.
void AVRoomMultiImpl::RedirectRoom_OnSuccess(int result, tag_bi_buf* key, multi::app::RoomServerInfo* servers,
                                             unsigned count) {
    if (result != 0) {
        VYX_LOGE(kTag, "ERROR. 0x01 redirect_room failed errCode=%d", result);
        return;
    }
    if (count == 0 || !servers) {
        VYX_LOGE(kTag, "ERROR. 0x01 redirect_room.int_server_list.size == 0.");
        return;
    }
    VYX_LOGI(kTag, "0x01 redirect_room success");
    // The list and the key must be stored first, because AVRoomIPRedirectInternal takes no
    // arguments for them and reads both from m_info. It then runs with false, so the new servers
    // are used whatever their transport.
    m_info->SetServerInfoList(servers, count);
    m_info->SetRoomKey(key);
    m_needRedirect = false;
    AVRoomIPRedirectInternal(false);
}

// A failure is only logged: the connection, the server list and m_needRedirect stay unchanged, and
// the delegate is not told.
void AVRoomMultiImpl::RedirectRoom_OnError(int code, const std::string& text) {
    VYX_LOGE(kTag, "ERROR. 0x01 redirect_room failed %d, %s", code, text.c_str());
}

}  // namespace korvane::av
