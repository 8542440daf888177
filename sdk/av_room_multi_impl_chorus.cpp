// Small data between members besides the audio: custom data on the audio packets, member-to-member
// JSON through the server, and the two-member chorus built on it.
#include <cinttypes>

#include "cloud/open_id_manager.h"
#include "room/protocol/cs_cmd_data.h"
#include "runtime/sdk/json_text.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"
#include "sdk/av_room_multi_impl.h"
#include "sdk/im_manager.h"

namespace korvane::av {

namespace {

constexpr const char* kTag = "VYX";
// Records that arrive with sub event 1 are consumed by this class and dispatched by their
// "eventID" field; the room's delegate does not see them.
constexpr int kRoomEventC2CData = 405;
constexpr int kRoomEventChorus = 406;
// Liveness: a peer silent for longer than this (ms) raises chorus event 1.
constexpr uint64_t kChorusSilenceMs = 4000;
// One tick both resends this side's status and checks for silence, so a silence is noticed at the
// first tick past the limit, not at the exact moment.
constexpr uint32_t kChorusTickMs = 1000;
// The last-receipt tick that marks a detected silence.
constexpr uint64_t kSilenceMark = 1;

// States of both roles share one numbering: 3 to 5 belong to the requester, 7 to 11 to the
// accompanier. The numbers travel to the other member as chorusStatus, and 9 and 11 are also
// raised as event numbers, so renumbering one breaks the exchange with peers that use the old
// value.
enum ChorusStatus {
    kIdle = 0,
    kRequested = 3,
    kStopping = 4,
    kRestoreFailed = 5,
    kInvited = 7,
    kAccompanying = 8,
    kLeftBeforeAccompanying = 9,
    kEndedByRequester = 10,
    kLeftWhileAccompanying = 11,
};

// Passes the server's answer to a member-to-member send back to the room. It holds the room
// weakly, because an answer can come after the room is gone or no longer inited; such an answer is
// dropped.
class C2CAdapter : public IAVGC2CDATACallback {
public:
    explicit C2CAdapter(AVRoomMultiImpl* host) : m_host(host->GetWeakPtr<AVRoomMultiImpl>()) {}
    void OnCallback(int eventId, EAVGCALLBACK_RESULT result, int retCode, const std::string& text) override {
        AVScopePtr<AVRoomMultiImpl> host;
        if (m_host.GetScopePtr(host) && host->IsInited())
            host->CAVGC2CDATACallback_OnCallback(eventId, result, retCode, text);
    }

private:
    AVWeakPtr<AVRoomMultiImpl> m_host;
};

}  // namespace

// Returns 1201 when there is no session; otherwise the session's own result is passed through.
int AVRoomMultiImpl::SendCustomData(const char* data, int len, int repeat) {
    AVScopePtr<IAVGSession> session;
    if (!GetSession(session)) return 1201;
    return session->SendCustomData(reinterpret_cast<const uint8_t*>(data), len, repeat);
}

int AVRoomMultiImpl::StopSendCustomData() {
    AVScopePtr<IAVGSession> session;
    if (!GetSession(session)) return 1201;
    return session->StopSendCustomData();
}

// Returns 0 once the request is accepted for sending, 1001 if it is refused and 1201 without room
// logic. The outcome at the server comes later through the adapter. One adapter is created per
// event id on first use and kept in m_c2cAdapters, so repeated sends, such as the chorus ticks,
// reuse it.
int AVRoomMultiImpl::SendC2CData(int eventId, int flag, const std::list<uint64_t>& receivers,
                                 const std::string& text) {
    AVScopePtr<IAVGRoomLogic> logic = RoomLogic();
    if (!logic) return 1201;
    AVScopePtr<IAVGC2CDATACallback>& adapter = m_c2cAdapters[eventId];
    if (!adapter) {
        adapter.Attach(new C2CAdapter(this));
        adapter->SetEventId(eventId);
    }
    std::list<uint64_t> to = receivers;
    return logic->SendC2Cdata(eventId, flag, to, text, adapter.get()) ? 0 : 1001;
}

// Only logs the outcome: nothing is retried here. A lost chorus status is made up for by the next
// tick's resend. Success needs both a delivered answer and a zero server code, so
// EAVGCALLBACK_SUCC with retCode 5 ends in the last failure branch.
void AVRoomMultiImpl::CAVGC2CDATACallback_OnCallback(int eventId, EAVGCALLBACK_RESULT result, int retCode,
                                                     const std::string& text) {
    VYX_LOGI(kTag,
             "CAVGC2CDATACallback_OnCallback result SenderID: %d EAVGCALLBACK_RESULT:%d DataReplyRet:%d "
             "resultString:%s",
             eventId, static_cast<int>(result), retCode, text.c_str());
    if (result == EAVGCALLBACK_SUCC && retCode == 0) {
        VYX_LOGI(kTag, "CAVGC2CDATACallback_OnCallback request succeed");
        return;
    }
    VYX_LOGE(kTag, "CAVGC2CDATACallback_OnCallback request failed");
    if (result == EAVGCALLBACK_TIMEOUT)
        VYX_LOGE(kTag, "CAVGC2CDATACallback_OnCallback request timeout");
    else if (result == EAVGCALLBACK_FAIL)
        VYX_LOGE(kTag, "CAVGC2CDATACallback_OnCallback request server's response is empty");
    else
        VYX_LOGE(kTag, "CAVGC2CDATACallback_OnCallback request eResult is OK but nRetCode is %d", retCode);
}

// Entry point for room events. Anything but a 405 with sub event 1 goes on to the delegate
// unchanged; those records are dispatched by "eventID", 0 to the chorus and 1 to room
// administration, and unknown ids are dropped.
void AVRoomMultiImpl::RoomLogic_OnRoomEvent(int event, int sub, void* data) {
    if (event != kRoomEventC2CData || sub != 1) {
        RaiseRoomEvent(event, sub, data);
        return;
    }
    if (!data) return;
    const VYX_C2CDATA& record = *static_cast<const VYX_C2CDATA*>(data);
    VYX_LOGI(kTag, "sub Type %d", sub);
    Json::Value json;
    // The object test must come before isMember, which jsoncpp allows only on an object or null; a
    // peer may send a bare array.
    if (!util::ParseJsonText(record.strData, json) || !json.isObject() || !json.isMember("eventID") ||
        !json["eventID"].isInt())
        return;
    switch (json["eventID"].asInt()) {
        case 0:
            HandleChorusC2CData(record, json);
            break;
        case 1:
            HandleRoomManagerData(record, json);
            break;
        default:
            break;
    }
}

// Without a registered manager the record is dropped.
void AVRoomMultiImpl::HandleRoomManagerData(const VYX_C2CDATA& record, const Json::Value& json) {
    if (IMManager* manager = IMManager::GetInstance()) manager->OnRecC2CMessage(record, json);
}

AVRoomMultiImpl::ChorusInfo AVRoomMultiImpl::GetChorusInfo() {
    return m_chorus;
}

bool AVRoomMultiImpl::IsChorusTimerOn() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_chorusTimerOn;
}

// Clears the whole record, including uuid, peer id and timestamp, but leaves the timer as it is.
// Callers that still need the peer's id for an event must copy it first.
void AVRoomMultiImpl::RestChorusStatus() {
    VYX_LOGI(kTag, "RestChorusStatus");
    m_chorus = ChorusInfo{};
}

// Creates the timer on first use and keeps it for later choruses. Turning it on while it runs
// stops and restarts it, so the next tick is a full period away. m_lock is held throughout and is
// not recursive, so code called from here must not take it.
void AVRoomMultiImpl::SetChorusTimer(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_chorusTimerOn = on;
    if (!on) {
        if (m_chorusTimer) m_chorusTimer->Stop();
        return;
    }
    if (!m_chorusTimer) {
        AVScopePtr<CAVTimerCallBackOnMainThread> onMain;
        onMain.Attach(new CAVTimerCallBackOnMainThread);
        onMain->SetSink(m_chorusTimerCallback.get());
        if (!CreateAVTimer(m_chorusTimer, onMain.get())) return;
    }
    m_chorusTimer->Stop();
    m_chorusTimer->Start(kChorusTickMs, false);
}

// Sends the current selfStatus and uuid, so callers must set the new status before calling and
// must not reset m_chorus until after it.
void AVRoomMultiImpl::SendChorusC2Cdata() {
    Json::Value message(Json::objectValue);
    message["chorusStatus"] = m_chorus.selfStatus;
    message["UUID"] = Json::UInt64(m_chorus.uuid);
    const std::string text = message.toStyledString();
    VYX_LOGI(kTag, "SendC2CData for chorus content:%s chorusID:%" PRIu64, text.c_str(), m_chorus.uuid);
    SendC2CData(0, 1, {OpenIdManager::ToTinyId(m_chorus.accompanierOpenId)}, text);
}

// Raises a chorus event on the main thread. If PostToMain takes the call, the lambda repeats it
// there with its own copies of the strings, so the caller may reset m_chorus at once. The
// Json::Value handed to the delegate is a local and is valid only during the call.
void AVRoomMultiImpl::OnChorusEvent(int event, int code, const std::string& text,
                                    const std::string& accompanier) {
    if (PostToMain("tag_ac_AVRoomMultiImplOnChorusEvent",
                   [this, event, code, text, accompanier] { OnChorusEvent(event, code, text, accompanier); }))
        return;
    VYX_LOGI(kTag, "OnChorusEvent error_info: %s  errCode: %d AccompanierOpenid:%s ", text.c_str(), code,
             accompanier.empty() ? "Empty" : accompanier.c_str());
    Json::Value data(Json::objectValue);
    data["error_info"] = text;
    data["ErrorCode"] = code;
    data["Accompanier_Openid"] = accompanier;
    RaiseRoomEvent(kRoomEventChorus, event, &data);
}

// Starts as requester. Nothing is sent to the accompanier yet: the audio route is requested first,
// and OnChorusRouteAnswer sends the invitation once the server has accepted it. A second start
// while requesting gives 1001, and a start in another non-idle state gives 720001.
int AVRoomMultiImpl::StartChorus(const std::string& openId) {
    if (m_chorus.selfStatus == kRequested && !m_chorus.accompanierOpenId.empty()) {
        VYX_LOGE(kTag, "StartChorus AV_ERR_REPETITIVE_OPERATION");
        return 1001;
    }
    if (m_chorus.selfStatus != kIdle) {
        VYX_LOGE(kTag, "StartChorus AV_ERR_CHORUS_WRONG_STATUS");
        return 720001;
    }
    RestChorusStatus();
    SetChorusTimer(false);
    m_chorus.accompanierOpenId = openId;
    m_chorus.accompanierId = OpenIdManager::ToTinyId(openId);
    // The start tick names this chorus: both sides put it in their messages, which lets leftovers
    // of an earlier chorus be told apart.
    m_chorus.uuid = util::GetCurTimeTick();
    // Must be set before the route request, since OnChorusRouteAnswer ignores a start answer in
    // any other state.
    m_chorus.selfStatus = kRequested;
    SetServerAudioRoute(4, {openId}, 2, {}, kRouteSubChorusStart);
    VYX_LOGI(kTag, "StartChorus With OpenID :%s UUID:%" PRIu64, openId.c_str(), m_chorus.uuid);
    return 0;
}

// On the invited side accompanierOpenId holds the requester, so openId must be the member who
// invited. Returns 720000 for another member and 720001 when no invitation is open, for example
// after it was already accepted.
int AVRoomMultiImpl::CheckAcceptChorus(const std::string& openId) {
    if (openId != m_chorus.accompanierOpenId) return 720000;
    return m_chorus.selfStatus == kInvited ? 0 : 720001;
}

int AVRoomMultiImpl::StartChorusVocalAccompaniment(const std::string& openId) {
    VYX_LOGI(kTag, "StartChorusVocalAccompaniment :%s", openId.c_str());
    if (int check = CheckAcceptChorus(openId); check != 0) {
        VYX_LOGE(kTag, "ERROR. CheckAcceptChorus Failed.");
        return check;
    }
    m_chorus.selfStatus = kAccompanying;
    SendChorusC2Cdata();
    // -1 means resend on each tick without end; 0 or more is a countdown of remaining resends.
    m_chorus.repeat = -1;
    // Silence is counted from the acceptance. An invitation may have waited longer than 4000 ms,
    // and the first tick would then report the requester as silent.
    m_chorus.lastRecvTick = util::GetCurTimeTick();
    SetChorusTimer(true);
    return 0;
}

// Requester's stop. It only starts the ending: the route is restored when the accompanier confirms
// or the resends run out, and the state is reset when the route answer succeeds.
int AVRoomMultiImpl::StopChorus() {
    if (m_chorus.accompanierOpenId.empty()) {
        VYX_LOGE(kTag, "StopChorus AV_ERR_HAS_IN_THE_STATE");
        return 1003;
    }
    switch (m_chorus.selfStatus) {
        case kRequested:
            m_chorus.selfStatus = kStopping;
            // With the timer running, the status goes out now and on the next two ticks; the third
            // tick finds 0 and restores the route.
            m_chorus.repeat = 2;
            VYX_LOGI(kTag, "StopChorus SendChorusC2Cdata ");
            SendChorusC2Cdata();
            return 0;
        // The chorus is over but the server refused the old route, so calling StopChorus again
        // retries just that step.
        case kRestoreFailed:
            VYX_LOGI(kTag, "StopChorus setAudiroute self:%d peer:%d", m_chorus.selfStatus,
                     m_chorus.peerStatus);
            RestoreChorusRoute();
            return 0;
        case kStopping:
            VYX_LOGE(kTag, "StopChorus AV_ERR_REPETITIVE_OPERATION");
            return 1001;
        default:
            VYX_LOGE(kTag, "StopChorus AV_ERR_CHORUS_WRONG_STATUS self:%d peer:%d", m_chorus.selfStatus,
                     m_chorus.peerStatus);
            return 720001;
    }
}

// Accompanier's leave, allowed before or after accepting. The leaving status is repeated until the
// requester answers with kStopping or the countdown ends; either way the state is then reset and
// event 9 or 11 raised.
int AVRoomMultiImpl::StopChorusVocalAccompaniment() {
    switch (m_chorus.selfStatus) {
        case kIdle:
            VYX_LOGE(kTag, "StopChorusVocalAccompaniment AV_ERR_HAS_IN_THE_STATE");
            return 1003;
        case kLeftWhileAccompanying:
            VYX_LOGE(kTag, "StopChorusVocalAccompaniment AV_ERR_REPETITIVE_OPERATION");
            return 1001;
        case kInvited:
        case kAccompanying:
        case kEndedByRequester:
            VYX_LOGI(kTag, "StopChorusVocalAccompaniment %d", m_chorus.selfStatus);
            if (m_chorus.selfStatus == kAccompanying) {
                m_chorus.selfStatus = kLeftWhileAccompanying;
                m_chorus.repeat = 2;
            } else {
                m_chorus.selfStatus = kLeftBeforeAccompanying;
                m_chorus.repeat = 1;
                // Before acceptance no timer has been started, and without one the countdown would
                // never finish. The accompanying branch already has it running.
                SetChorusTimer(true);
            }
            SendChorusC2Cdata();
            return 0;
        default:
            VYX_LOGE(kTag, "StopChorusVocalAccompaniment AV_ERR_CHORUS_WRONG_STATUS");
            return 720001;
    }
}

// Asks the server for the route stored in the room, which the chorus route did not overwrite.
// m_routeLock is released before SetServerAudioRoute is called.
void AVRoomMultiImpl::RestoreChorusRoute() {
    int sendType = 2, recvType = 2;
    std::vector<std::string> sendList, recvList;
    GetServerAudioRoute(sendType, sendList, recvType, recvList);
    {
        // A chorus route request replaces whatever the chorus had in flight.
        std::lock_guard<std::mutex> guard(m_routeLock);
        if (!m_route.resync) m_route.requesting = false;
    }
    SetServerAudioRoute(sendType, std::move(sendList), recvType, std::move(recvList), kRouteSubChorusEnd);
}

// Continues the chorus after the server answers a route request: a start answer leads to the
// invitation or a reset, an end answer finishes the chorus or leaves it open to a retry.
void AVRoomMultiImpl::OnChorusRouteAnswer(int subEvent, int code) {
    if (subEvent == kRouteSubChorusStart) {
        VYX_LOGI(kTag, "ROOM_AV_SUB_EVENT_AUDIO_ROUTE_SEND_CHORUS_START errCode:%d", code);
        if (m_chorus.selfStatus != kRequested) return;
        if (code != 0) {
            const std::string accompanier = m_chorus.accompanierOpenId;
            RestChorusStatus();
            OnChorusEvent(3, 10001, "set audioroute failed", accompanier);
            return;
        }
        SendChorusC2Cdata();
        m_chorus.repeat = -1;
        m_chorus.lastRecvTick = util::GetCurTimeTick();
        SetChorusTimer(true);
        return;
    }
    VYX_LOGI(kTag, "ROOM_AV_SUB_EVENT_AUDIO_ROUTE_SEND_CHORUS_END errCode:%d Peer_ChorusC2CStatus:%d", code,
             m_chorus.peerStatus);
    // The peer's last status tells how the chorus ended: 9 if it left before accompanying, 12 if
    // it left during it, otherwise 6 for the requester's own stop. It has to be read before the
    // reset.
    const int event = m_chorus.peerStatus == kLeftBeforeAccompanying  ? 9
                      : m_chorus.peerStatus == kLeftWhileAccompanying ? 12
                                                                      : 6;
    const std::string accompanier = m_chorus.accompanierOpenId;
    if (code == 0) {
        RestChorusStatus();
        OnChorusEvent(event, 0, "", accompanier);
    } else {
        // The rest of the record is kept, so that StopChorus can try again and the event can still
        // name the accompanier.
        m_chorus.selfStatus = kRestoreFailed;
        OnChorusEvent(event, 10001, "recever audioRoute failed", accompanier);
    }
}

// Runs the chorus state machine on a peer's message. All checks come before lastRecvTick is
// touched, so a rejected message does not count as a sign of life.
void AVRoomMultiImpl::HandleChorusC2CData(const VYX_C2CDATA& record, const Json::Value& json) {
    if (record.strData.empty()) {
        VYX_LOGE(kTag, "message's length is %zu", record.strData.size());
        return;
    }
    const Json::Value& status = json["chorusStatus"];
    if (!status.isInt() || status.asInt() == 0) {
        VYX_LOGE(kTag, "chorusStatus is not a int");
        return;
    }
    // Equal stamps pass. After a status change stamped 10, a message stamped 9 is dropped and one
    // stamped 10 is accepted.
    if (record.u64SvrTimestamp < m_chorus.timestamp) {
        VYX_LOGE(kTag, "Accompanier_status_update_timestamp :%" PRIu64 ",server_timestamp :%" PRIu64,
                 m_chorus.timestamp, record.u64SvrTimestamp);
        return;
    }
    const Json::Value& uuidValue = json["UUID"];
    if (!uuidValue.isUInt64()) {
        VYX_LOGE(kTag, "UUID is not a int");
        return;
    }
    const uint64_t uuid = uuidValue.asUInt64();
    // While idle, any uuid is let through, because an invitation brings a new one.
    if (m_chorus.selfStatus != kIdle && uuid != m_chorus.uuid) {
        VYX_LOGE(kTag, "UUID %" PRIu64 "  from UUID:%" PRIu64, m_chorus.uuid, uuid);
        return;
    }
    if (m_chorus.accompanierId != 0 && record.u64SrcUin != m_chorus.accompanierId) {
        VYX_LOGE(kTag, "AccompanierOpeniduint64 :%" PRIu64 ",from uid :%" PRIu64, m_chorus.accompanierId,
                 record.u64SrcUin);
        return;
    }
    const int m = status.asInt();
    // Has to run before lastRecvTick is overwritten and before the same-status return, because the
    // message that ends a silence is usually a plain repeat.
    if (m_chorus.lastRecvTick == kSilenceMark &&
        (m_chorus.selfStatus == kRequested || m_chorus.selfStatus == kAccompanying))
        OnChorusEvent(2, 0, "", m_chorus.accompanierOpenId);
    m_chorus.lastRecvTick = util::GetCurTimeTick();
    // Repeats arrive on each tick of the peer and only refresh lastRecvTick; acting on them would
    // raise the same event again.
    if (m == m_chorus.peerStatus) {
        VYX_LOGI(kTag, "Peer_ChorusC2CStatus is sampe :%d-%d", m, m_chorus.peerStatus);
        return;
    }
    VYX_LOGI(kTag, "HandleChorus peerChorusStatus:%d selfStatus:%d", m, m_chorus.selfStatus);
    const int peer = m_chorus.peerStatus;
    switch (m_chorus.selfStatus) {
        case kIdle:
            // Only an invitation starts anything here; late statuses of a finished chorus are
            // ignored. The sender's number, written in decimal, becomes the peer's open id.
            if (m == kRequested && peer == kIdle) {
                m_chorus.accompanierOpenId =
                    util::FormatString("%llu", static_cast<unsigned long long>(record.u64SrcUin));
                m_chorus.accompanierId = record.u64SrcUin;
                m_chorus.timestamp = record.u64SvrTimestamp;
                m_chorus.selfStatus = kInvited;
                m_chorus.peerStatus = kRequested;
                m_chorus.uuid = uuid;
                OnChorusEvent(7, 0, "", m_chorus.accompanierOpenId);
            }
            break;
        case kRequested:
            if (m == kAccompanying && peer == kIdle) {
                m_chorus.peerStatus = m;
                m_chorus.timestamp = record.u64SvrTimestamp;
                OnChorusEvent(3, 0, "", m_chorus.accompanierOpenId);
            } else if (m == kLeftBeforeAccompanying || m == kLeftWhileAccompanying) {
                // The accompanier left. Its status is stored first because the route answer picks
                // event 9 or 12 from it, and the single kStopping sent below lets the accompanier
                // finish without waiting out its countdown.
                m_chorus.peerStatus = m;
                m_chorus.timestamp = record.u64SvrTimestamp;
                m_chorus.selfStatus = kStopping;
                SetChorusTimer(false);
                SendChorusC2Cdata();
                RestoreChorusRoute();
            }
            break;
        case kStopping:
            // An invited peer confirms with 10. An accompanying peer resets without answering, so
            // in that case the requester's countdown runs to its end.
            if (m == kEndedByRequester || m == kLeftWhileAccompanying) {
                m_chorus.peerStatus = m;
                m_chorus.timestamp = record.u64SvrTimestamp;
                SetChorusTimer(false);
                RestoreChorusRoute();
            }
            break;
        case kInvited:
            if (m == kStopping && peer == kRequested) {
                SetChorusTimer(false);
                m_chorus.selfStatus = kEndedByRequester;
                // The confirmation must leave before the reset, which clears the status, uuid and
                // receiver it is built from.
                SendChorusC2Cdata();
                const std::string accompanier = m_chorus.accompanierOpenId;
                OnChorusEvent(10, 0, "", accompanier);
                RestChorusStatus();
            }
            break;
        case kAccompanying:
            if (peer == kRequested && (m == kStopping || m == kLeftBeforeAccompanying)) {
                m_chorus.peerStatus = m;
                m_chorus.timestamp = record.u64SvrTimestamp;
                SetChorusTimer(false);
                const std::string accompanier = m_chorus.accompanierOpenId;
                OnChorusEvent(10, 0, "", accompanier);
                RestChorusStatus();
            }
            break;
        case kLeftBeforeAccompanying:
        case kLeftWhileAccompanying:
            // The requester has confirmed the leave. The event number equals the own status, 9 or
            // 11, the same one the timer would raise; stopping the timer and resetting keeps it
            // from being raised twice.
            if (m == kStopping && peer == kRequested) {
                const int old = m_chorus.selfStatus;
                const std::string accompanier = m_chorus.accompanierOpenId;
                SetChorusTimer(false);
                RestChorusStatus();
                OnChorusEvent(old, 0, "", accompanier);
            }
            break;
        default:
            break;
    }
}

// One tick of the chorus. Zero is tested before the countdown, so repeat 2 gives two ticks that
// send (2 to 1, 1 to 0) and a third that ends the chorus.
void AVRoomMultiImpl::OnChorusTimerOnMainThread() {
    if (m_chorus.repeat == 0) {
        SetChorusTimer(false);
        VYX_LOGI(kTag, "KillTimer self_status :%d", m_chorus.selfStatus);
        const std::string accompanier = m_chorus.accompanierOpenId;
        switch (m_chorus.selfStatus) {
            case kLeftWhileAccompanying:
                RestChorusStatus();
                OnChorusEvent(11, 0, "", accompanier);
                break;
            case kLeftBeforeAccompanying:
                RestChorusStatus();
                OnChorusEvent(9, 0, "", accompanier);
                break;
            case kStopping:
                // No reset here: the route answer still needs the peer's status and id.
                RestoreChorusRoute();
                break;
            default:
                break;
        }
        return;
    }
    if (m_chorus.repeat > 0) --m_chorus.repeat;
    const int self = m_chorus.selfStatus;
    // Values 0 (nothing received) and 1 (silence already reported) are excluded by the test for 2,
    // so each silence raises one event. A side that is already ending does not report silence.
    if (self != kStopping && self != kLeftBeforeAccompanying && self != kLeftWhileAccompanying &&
        m_chorus.lastRecvTick >= 2 && util::GetCurTimeTick() - m_chorus.lastRecvTick > kChorusSilenceMs) {
        m_chorus.lastRecvTick = kSilenceMark;
        VYX_LOGI(kTag, "CHORUS_C2C_STATUS_HAS_NO_CMD_PACK self:%d, peer:%d", self, m_chorus.peerStatus);
        OnChorusEvent(1, 0, "", m_chorus.accompanierOpenId);
    }
    // Sending goes on during a silence, so a peer that comes back still learns this side's status.
    if (!m_chorus.accompanierOpenId.empty()) SendChorusC2Cdata();
}

}  // namespace korvane::av
