// The room's controls over whose audio reaches whom: the server audio route with its resync, the
// local black list, room sharing, range audio and the audio logic's two events.
#include "cloud/open_id_manager.h"
#include "room/protocol/cs_cmd_data.h"
#include "room/protocol/report_control_records.h"
#include "room/session/i_avg_audio_logic.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"
#include "runtime/sdk/av_context_info.h"
#include "sdk/av_room_multi_impl.h"

namespace korvane::av {

namespace {

constexpr const char* kTag = "VYX";
constexpr int kRoomEventRoute = 403;
constexpr int kRoomEventSharingStart = 401;
constexpr int kRoomEventSharingStop = 402;

// Command replies handed to one room operation while the room lives.
template <class Iface>
class RoomReplyAdapter : public Iface {
public:
    using Fn = void (AVRoomMultiImpl::*)(EAVGCALLBACK_RESULT, tagCsCmdDataReply*);
    // Keeps only a weak reference to the room. The room stores its adapters in its own members, so
    // a strong reference here would form a cycle and neither side would be released.
    RoomReplyAdapter(AVRoomMultiImpl* host, Fn fn) : m_host(host->GetWeakPtr<AVRoomMultiImpl>()), m_fn(fn) {}
    void OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply) override {
        AVScopePtr<AVRoomMultiImpl> host;
        // A reply that arrives after the room is gone, or while it is not inited, is dropped here
        // without reaching the handler. The handlers can therefore use the room's members without
        // checking for this themselves.
        if (m_host.GetScopePtr(host) && host->IsInited()) (host.get()->*m_fn)(result, reply);
    }

private:
    AVWeakPtr<AVRoomMultiImpl> m_host;
    Fn m_fn;
};

// Whole-room value, per-member mode and list of one direction of a route request.
void FillDirection(int type, const std::vector<std::string>& ids, uint32_t& all, uint32_t& mode,
                   std::list<tagAudioUserInfo>& out, const char* what) {
    // Cleared first, so the whole-room branch below leaves an empty list.
    out.clear();
    // Types 3 and 4 work on the listed members and travel as modes 1 and 2, with the whole-room
    // value at 0. Other types travel as the whole-room value itself and their ids are ignored.
    // Type 3 with "1001" and "1002" gives all 0, mode 1 and two entries flagged 1; type 1 gives
    // all 1, mode 0 and no entries.
    if (type == 3 || type == 4) {
        all = 0;
        mode = static_cast<uint32_t>(type - 2);
        for (const std::string& id : ids) {
            out.push_back({OpenIdManager::ToTinyId(id), mode});
            VYX_LOGI(kTag, "audio route %s : %s = %u", what, id.c_str(), mode);
        }
    } else {
        all = static_cast<uint32_t>(type);
        mode = 0;
    }
}

}  // namespace

// Stores the wanted route as pending and sends it. A return of 0 means only that the request was
// taken up: the outcome comes later through OnAudioRouteEvent, even when the room logic is missing
// or refuses the command. Other return values mean that nothing was stored or sent, and no event
// follows.
int AVRoomMultiImpl::SetServerAudioRoute(int sendType, std::vector<std::string> sendList, int recvType,
                                         std::vector<std::string> recvList, int subEvent) {
    // While an accompanier is set, only the two chorus sub events may change the route, so an
    // ordinary request cannot overwrite the one the chorus relies on.
    if (subEvent != kRouteSubChorusStart && subEvent != kRouteSubChorusEnd &&
        !m_chorus.accompanierOpenId.empty())
        return 1002;
    // A missing room logic passes this check; SetServerAudioRouteInner then reports it as event
    // code 1202.
    if (AVScopePtr<IAVGRoomLogic> logic = RoomLogic(); logic && logic->GetAccType() == 1) return 10003;
    {
        // The test and the setting of requesting share one lock, so of two concurrent callers just
        // one gets through and the other receives 1003. The block ends before the send because
        // SetServerAudioRouteInner takes the same non-recursive mutex.
        std::lock_guard<std::mutex> guard(m_routeLock);
        if (m_route.requesting) {
            VYX_LOGI(kTag, "audio route is requesting");
            return 1003;
        }
        m_route.requesting = true;
        // With resync off, the reply to this request is reported as an event instead of being
        // handled silently.
        m_route.resync = false;
        m_route.pendingSend = sendType;
        m_route.pendingRecv = recvType;
        m_route.pendingSendList.swap(sendList);
        m_route.pendingRecvList.swap(recvList);
    }
    SetServerAudioRouteInner(subEvent);
    return 0;
}

// Answers with the last route the server confirmed. A request still in flight, or one that failed,
// does not show here.
int AVRoomMultiImpl::GetServerAudioRoute(int& sendType, std::vector<std::string>& sendList, int& recvType,
                                         std::vector<std::string>& recvList) {
    std::lock_guard<std::mutex> guard(m_routeLock);
    sendType = m_route.committedSend;
    recvType = m_route.committedRecv;
    sendList = m_route.committedSendList;
    recvList = m_route.committedRecvList;
    return 0;
}

// Also true during a resync, which sets requesting to keep new routes out.
bool AVRoomMultiImpl::IsRouteRequesting() {
    std::lock_guard<std::mutex> guard(m_routeLock);
    return m_route.requesting;
}

bool AVRoomMultiImpl::IsRouteResyncing() {
    std::lock_guard<std::mutex> guard(m_routeLock);
    return m_route.resync;
}

// Sends the pending route, both for a new request and for a resend during a resync. If nothing can
// be sent, a new request ends at once with an event, while a resync keeps its flags and raises
// none, so that the next hello tries again.
void AVRoomMultiImpl::SetServerAudioRouteInner(int subEvent) {
    AVScopePtr<IAVGRoomLogic> logic = RoomLogic();
    if (!logic) {
        int last = 0;
        bool report = false;
        {
            std::lock_guard<std::mutex> guard(m_routeLock);
            last = m_route.lastSub;
            if (!m_route.resync) {
                m_route.requesting = false;
                report = true;
            }
        }
        VYX_LOGE(kTag, "audio route request failed room not exist");
        if (report) OnAudioRouteEvent(last, 1202, "room not exist");
        return;
    }
    // Created once and reused for later requests. It carries nothing about a single request; the
    // reply handler reads lastSub from m_route instead.
    if (!m_routeAdapter)
        m_routeAdapter.Attach(new RoomReplyAdapter<IAVGChangeAudioBlackListCallback>(
            this, &AVRoomMultiImpl::CAVGChangeAudioBlackListCallback_OnCallback));

    tagBlackListAction action;
    int previous = 0;
    {
        // The action is built from the pending route under the lock, but sent after the lock is
        // released. The reply handler locks the same mutex, so a reply delivered from inside
        // ChangeBlackList would deadlock if it were still held.
        std::lock_guard<std::mutex> guard(m_routeLock);
        AVContextInfo* info = AVContextInfo::Current();
        action.uint64_src_account = info ? info->selfTinyId() : 0;
        FillDirection(m_route.pendingRecv, m_route.pendingRecvList, action.uint32_opr_all, action.cover_flag,
                      action.recv_list, "recv_list");
        FillDirection(m_route.pendingSend, m_route.pendingSendList, action.uint32_send_all_flag,
                      action.uint32_send_flag, action.send_list, "send_list");
        previous = m_route.lastSub;
        // Set before the send because the reply handler uses it to tell which request was
        // answered, and the reply may come before ChangeBlackList returns. A refused send puts the
        // previous value back.
        m_route.lastSub = subEvent;
    }
    VYX_LOGI(kTag,
             "SetServerAudioRouteInner uint64_src_account %llu  cover_flag :%u  uint32_opr_all:%u recv_list "
             "size %zu",
             static_cast<unsigned long long>(action.uint64_src_account), action.cover_flag,
             action.uint32_opr_all, action.recv_list.size());
    VYX_LOGI(kTag,
             "SetServerAudioRouteInner uint32_send_flag :%u  uint32_send_all_flag:%u recv_list size %zu",
             action.uint32_send_flag, action.uint32_send_all_flag, action.send_list.size());
    // Once the command is accepted, requesting stays set and the reply handler has to end the
    // request.
    if (logic->ChangeBlackList(&action, m_routeAdapter.get())) {
        VYX_LOGI(kTag, "audio route request Send Success");
        return;
    }
    bool report = false;
    {
        std::lock_guard<std::mutex> guard(m_routeLock);
        m_route.lastSub = previous;
        // A refused resend during a resync leaves requesting and resync set, so ResendRouteOnHello
        // sends the route again.
        if (!m_route.resync) {
            m_route.requesting = false;
            report = true;
        }
    }
    VYX_LOGE(kTag, "RequestAudioBanAll return false");
    if (report) OnAudioRouteEvent(previous, subEvent == previous ? 1001 : 1002, "audio route is updating .");
}

// Turns the transport result and the server's code into one event code and text, then decides
// under the lock whether the request is over. The pending route is not committed here but in
// OnAudioRouteEvent.
void AVRoomMultiImpl::CAVGChangeAudioBlackListCallback_OnCallback(EAVGCALLBACK_RESULT result,
                                                                  tagCsCmdDataReply* reply) {
    const int replyCode = reply ? static_cast<int>(reply->dwResult) : -1000;
    VYX_LOGI(kTag, "Audio Route Callback result : %d %d", static_cast<int>(result), replyCode);
    int code = 0;
    std::string text;
    // Success needs all three: a successful transport result, a reply, and a zero code in it. A
    // successful result without a reply falls through to 0x10000 with an empty text.
    const bool ok = result == EAVGCALLBACK_SUCC && reply && replyCode == 0;
    if (ok) {
        VYX_LOGI(kTag, "OnCallback Audio Route request succeed");
    } else {
        VYX_LOGE(kTag, "OnCallback Audio Route request failed");
        if (result == EAVGCALLBACK_TIMEOUT) {
            VYX_LOGE(kTag, "OnCallback Audio Route request timeout");
            // A timeout has its own code because the server may or may not have applied the route.
            code = 1005;
            text = "Audio Route request timeout,the Server audio route state is unknown";
        } else if (result == EAVGCALLBACK_FAIL) {
            VYX_LOGE(kTag, "OnCallback Audio Route request erver's response is empty");
            code = 10001;
            text = "Server's response is empty";
        } else if (result == EAVGCALLBACK_SUCC && reply) {
            VYX_LOGE(kTag, "OnCallback Audio Route request eResult is OK but nRetCode is %d", replyCode);
            code = 10001;
            text = util::FormatString("Server's response error code is %d", replyCode);
        } else {
            code = 0x10000;
        }
    }
    int sub = 0;
    bool report = false;
    {
        std::lock_guard<std::mutex> guard(m_routeLock);
        sub = m_route.lastSub;
        // Three outcomes. An ordinary request ends and is reported, whatever its code. A resync
        // that succeeded clears both flags silently, as its route was already pending. A resync
        // that failed changes nothing, so new requests still get 1003 and the next hello resends.
        if (!m_route.resync) {
            m_route.requesting = false;
            report = true;
        } else if (ok) {
            m_route.requesting = false;
            m_route.resync = false;
        }
    }
    if (report) OnAudioRouteEvent(sub, code, text);
}

// Finishes a request on the main thread: when PostToMain takes the work, this call ends and the
// posted one runs the rest. The text is captured by value, so it outlives the caller's string.
void AVRoomMultiImpl::OnAudioRouteEvent(int subEvent, int code, const std::string& text) {
    if (PostToMain("tag_ac_AVRoomMultiImplOnAudioRouteEvent",
                   [this, subEvent, code, text] { OnAudioRouteEvent(subEvent, code, text); }))
        return;
    VYX_LOGI(kTag, "OnAudioRouteEvent error_info: %s  errCode: %d", text.c_str(), code);
    // Chorus answers leave here, so this function neither commits their route nor raises event 403
    // for them.
    if (subEvent == kRouteSubChorusStart || subEvent == kRouteSubChorusEnd) {
        OnChorusRouteAnswer(subEvent, code);
        return;
    }
    // Only a confirmed route becomes the committed one. The lists are copied rather than swapped,
    // because a later resync sends the pending route again.
    if (code == 0) {
        std::lock_guard<std::mutex> guard(m_routeLock);
        m_route.committedSend = m_route.pendingSend;
        m_route.committedRecv = m_route.pendingRecv;
        m_route.committedSendList = m_route.pendingSendList;
        m_route.committedRecvList = m_route.pendingRecvList;
    }
    Json::Value data(Json::objectValue);
    data["error_info"] = text;
    data["ErrorCode"] = code;
    // The lock is already released here, so a delegate that asks for the route from inside this
    // event does not block on it.
    RaiseRoomEvent(kRoomEventRoute, subEvent, &data);
}

// Only marks the route for resending; the sending happens in ResendRouteOnHello. Setting
// requesting as well makes SetServerAudioRoute answer 1003 until the resync has succeeded.
void AVRoomMultiImpl::RoomLogic_OnNeedSyncAudioBanRequest() {
    if (PostToMain("tag_ac_AVRoomMultiImplRoomLogic_OnNeedSyncAudioBanRequest",
                   [this] { RoomLogic_OnNeedSyncAudioBanRequest(); }))
        return;
    VYX_LOGI(kTag, "RoomLogic_OnNeedSyncAudioBanRequest  reset retry count.");
    std::lock_guard<std::mutex> guard(m_routeLock);
    m_route.requesting = true;
    m_route.resync = true;
}

// Does nothing unless a resync is open. The sub event is copied out and the lock dropped first,
// since SetServerAudioRouteInner locks the same mutex. Each call sends again until a successful
// reply clears resync.
void AVRoomMultiImpl::ResendRouteOnHello() {
    int sub = 0;
    {
        std::lock_guard<std::mutex> guard(m_routeLock);
        if (!m_route.resync) return;
        sub = m_route.lastSub;
    }
    SetServerAudioRouteInner(sub);
}

// Puts both directions back to the whole-room value 2 with empty lists. The pending route and the
// request flags are left as they are.
void AVRoomMultiImpl::ResetCommittedRoute() {
    std::lock_guard<std::mutex> guard(m_routeLock);
    m_route.committedSend = 2;
    m_route.committedRecv = 2;
    m_route.committedSendList.clear();
    m_route.committedRecvList.clear();
}

namespace {

// Black-list change of one member: the room's checks, then fn(audio logic, tiny id).
template <class F>
int ChangeBlackList(AVScopePtr<IAVGAudioLogic> audio, const std::string& openId, F fn) {
    if (!util::IsAVCoreRoomMultiInit()) {
        VYX_LOGE(kTag, "ERROR. AV_ERR_ROOM_NOT_EXIST.");
        return 1201;
    }
    if (!audio) {
        VYX_LOGE(kTag, "ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL.");
        return 1201;
    }
    AVScopePtr<OpenIdManager> ids;
    // The manager is fetched only to make sure it exists; the conversion itself goes through the
    // static ToTinyId.
    if (!OpenIdManager::GetInstance(ids)) return 0x10000;
    fn(*audio, OpenIdManager::ToTinyId(openId));
    return 0;
}

}  // namespace

// Goes straight to the audio logic, with no server request and no event to wait for. A return of 0
// means the call was made.
int AVRoomMultiImpl::AddAudioBlackList(const std::string& openId) {
    return ChangeBlackList(AudioLogic(), openId,
                           [](IAVGAudioLogic& audio, uint64_t id) { audio.Blacklist_Add(id); });
}

int AVRoomMultiImpl::RemoveAudioBlackList(const std::string& openId) {
    return ChangeBlackList(AudioLogic(), openId,
                           [](IAVGAudioLogic& audio, uint64_t id) { audio.Blacklist_Remove(id); });
}

// Returns 0 once the command is sent; the server's answer follows as event 401 through
// RoomSharingReply.
int AVRoomMultiImpl::StartRoomSharing(const char* roomId, const char* openId, const char* ticket,
                                      int ticketLen) {
    AVScopePtr<IAVGRoomLogic> logic = RoomLogic();
    if (!logic) return 1201;
    AVScopePtr<OpenIdManager> ids;
    if (!OpenIdManager::GetInstance(ids)) {
        // Nothing can be sent without the id conversion: refused rather than reported as sent.
        VYX_LOGE(kTag, "StartRoomSharing: no open-id manager");
        return 0x10000;
    }
    if (!m_sharingStartAdapter)
        m_sharingStartAdapter.Attach(new RoomReplyAdapter<IAVGRoomSharingCallback>(
            this, &AVRoomMultiImpl::CGAVGRoomSharingStartCallback_OnCallback));
    const uint64_t tinyId = OpenIdManager::ToTinyId(openId ? openId : "");
    // The length is passed as 0 when the ticket is null or ticketLen is not positive, so a
    // negative length cannot turn into a huge unsigned one.
    const bool sent = logic->StartRoomSharing(
        roomId ? roomId : "", tinyId, reinterpret_cast<const uint8_t*>(ticket),
        ticket && ticketLen > 0 ? static_cast<uint32_t>(ticketLen) : 0, m_sharingStartAdapter.get());
    return sent ? 0 : 10001;
}

int AVRoomMultiImpl::StopRoomSharing() {
    AVScopePtr<IAVGRoomLogic> logic = RoomLogic();
    if (!logic) return 1201;
    // Separate from the start adapter, so that a stop reply is raised as event 402 and not as 401.
    if (!m_sharingStopAdapter)
        m_sharingStopAdapter.Attach(new RoomReplyAdapter<IAVGRoomSharingCallback>(
            this, &AVRoomMultiImpl::CGAVGRoomSharingStopCallback_OnCallback));
    return logic->StopRoomSharing(m_sharingStopAdapter.get()) ? 0 : 10001;
}

void AVRoomMultiImpl::RoomSharingReply(int event, EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply) {
    int code = 0;
    // The transport result is judged before the reply: a failed result gives 10001 even if a reply
    // came with it.
    if (result == EAVGCALLBACK_FAIL)
        code = 10001;
    else if (result == EAVGCALLBACK_TIMEOUT)
        code = 1005;
    else if (!reply)
        code = 10001;
    else {
        code = static_cast<int>(reply->dwResult);
        // Negative server codes are moved above 700000, so -3 becomes 700003, while 12 stays 12
        // and 0 still means success.
        if (code < 0) code = 700000 - code;
    }
    if (event == kRoomEventSharingStart) {
        if (reply)
            VYX_LOGI(kTag, "CGAVGRoomSharingStartCallback_OnCallback eResult=%d, nCode=%d, msg=%s",
                     static_cast<int>(result), static_cast<int>(reply->dwResult),
                     reply->strErrMsg.data ? std::string(reply->strErrMsg.data, reply->strErrMsg.len).c_str()
                                           : "");
        else
            VYX_LOGI(kTag, "CGAVGRoomSharingStartCallback_OnCallback eResult=%d", static_cast<int>(result));
    }
    RaiseRoomEvent(event, 0, &code);
}

void AVRoomMultiImpl::CGAVGRoomSharingStartCallback_OnCallback(EAVGCALLBACK_RESULT result,
                                                               tagCsCmdDataReply* reply) {
    RoomSharingReply(kRoomEventSharingStart, result, reply);
}

void AVRoomMultiImpl::CGAVGRoomSharingStopCallback_OnCallback(EAVGCALLBACK_RESULT result,
                                                              tagCsCmdDataReply* reply) {
    RoomSharingReply(kRoomEventSharingStop, result, reply);
}

// Without a room logic the switch is dropped silently, as there is no return value to report it.
void AVRoomMultiImpl::EnableTeam3DVoice(bool on) {
    if (AVScopePtr<IAVGRoomLogic> logic = RoomLogic()) logic->EnableTeam3DVoice(on);
}

int AVRoomMultiImpl::UpdateAudioRecvRange(int range) {
    AVScopePtr<IAVGRoomLogic> logic = RoomLogic();
    if (!logic) return 1201;
    logic->UpdateAudioRecvRange(range);
    return 0;
}

int AVRoomMultiImpl::UpdateSelfPosition(int position[3], float forward[3], float right[3], float up[3]) {
    AVScopePtr<IAVGRoomLogic> logic = RoomLogic();
    if (!logic) return 1201;
    logic->UpdateSelfPosition(position, forward, right, up);
    return 0;
}

int AVRoomMultiImpl::AddSameTeamSpatializer(const std::string& openId) {
    AVScopePtr<IAVGRoomLogic> logic = RoomLogic();
    if (!logic) {
        VYX_LOGE(kTag, "AddSameTeamSpatializer error info :%s", "room not exist");
        return 1201;
    }
    // The room logic's own result is handed back, so callers can see values other than 0 and 1201.
    return logic->AddSameTeamSpatializer(openId.c_str());
}

int AVRoomMultiImpl::RemoveSameTeamSpatializer(const std::string& openId) {
    AVScopePtr<IAVGRoomLogic> logic = RoomLogic();
    if (!logic) {
        VYX_LOGE(kTag, "RemoveSameTeamSpatializer error info :%s", "room not exist");
        return 1201;
    }
    return logic->RemoveSameTeamSpatializer(openId.c_str());
}

// Moves to the main thread first, then tells the delegate about type 0 alone; other types are only
// logged.
void AVRoomMultiImpl::AudioLogic_OnDetectAudioDataIssue(uint32_t issueType) {
    if (PostToMain("tag_ac_AVRoomMultiImplAudioLogic_OnDetectAudioDataIssue",
                   [this, issueType] { AudioLogic_OnDetectAudioDataIssue(issueType); }))
        return;
    VYX_LOGI(kTag, "AudioLogic_OnDetectAudioDataIssue issueType = %u", issueType);
    if (issueType != 0) return;
    if (AVScopePtr<IAVCoreRoomMultiDelegate> delegate = Delegate()) delegate->OnDisableAudioIssue();
}

}  // namespace korvane::av
