// Changes the room survives without an exit: the server's IP redirect, a switch to another room id,
// and a change of room type applied as a role.
#include "room/protocol/cs_cmd_data.h"
#include "room/session/i_avg_audio_logic.h"
#include "room/transport/room_svr_info.h"
#include "runtime/sdk/error_base.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"
#include "sdk/av_room_context.h"
#include "sdk/av_room_multi_impl.h"

namespace korvane::av {

namespace {

constexpr const char* kTag = "VYX";
// The sub code of this event carries the outcome of a switch: 0 for the one that completed, a
// non-zero code for a failure, with a text as the data.
constexpr int kRoomEventSwitch = 1002;
// The longest switch ticket the room keeps (bytes).
constexpr int kMaxTicketLen = 511;

// Brings the app logic's answer to a switch request back to the room. The room is held weakly, so
// a late answer does not keep it alive, and one that arrives after the room is gone or no longer
// inited is dropped.
class SwitchAdapter : public multi::app::EnterRoomCallback {
public:
    explicit SwitchAdapter(AVRoomMultiImpl* host) : m_host(host->GetWeakPtr<AVRoomMultiImpl>()) {}
    void OnSuccess(int result, tag_bi_buf* key, multi::app::RoomServerInfo* servers,
                   unsigned count) override {
        // The strong reference lasts for the whole call, so the room cannot be released while it
        // handles the answer.
        AVScopePtr<AVRoomMultiImpl> host;
        if (m_host.GetScopePtr(host) && host->IsInited())
            host->SwitchRoomRedirect_OnSuccess(result, key, servers, count);
    }
    void OnError(int code, const std::string& text) override {
        AVScopePtr<AVRoomMultiImpl> host;
        if (m_host.GetScopePtr(host) && host->IsInited()) host->SwitchRoomRedirect_OnError(code, text);
    }

private:
    AVWeakPtr<AVRoomMultiImpl> m_host;
};

// Does for the room type answer what SwitchAdapter does for the switch: the answer is forwarded
// only while the room exists and is inited.
class RoomTypeAdapter : public IAVGChangeRoomTypeCallback {
public:
    explicit RoomTypeAdapter(AVRoomMultiImpl* host) : m_host(host->GetWeakPtr<AVRoomMultiImpl>()) {}
    void OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply) override {
        AVScopePtr<AVRoomMultiImpl> host;
        if (m_host.GetScopePtr(host) && host->IsInited())
            host->ChangeRoomTypeCallback_OnCallback(result, reply);
    }

private:
    AVWeakPtr<AVRoomMultiImpl> m_host;
};

}  // namespace

// Returns a copy made under m_lock, so the caller may keep it. Do not call it with m_lock held:
// the mutex is not recursive.
std::string AVRoomMultiImpl::PendingSwitchRoomId() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_switchRoomId;
}

int AVRoomMultiImpl::GetRoleType() {
    AVScopePtr<IAVGSession> session;
    return GetSession(session) ? session->GetLornRoleType() : 0;
}

// Only records the switch; the request goes out later, from RoomLogic_OnRoomSwitchStart. Each
// refusal returns 1002 and leaves the recorded switch as it was.
int AVRoomMultiImpl::SwitchRoom(const char* roomId, const char* ticket, int ticketLen, bool audioSend) {
    const std::string target = roomId ? roomId : "";
    if (target == m_info->GetRelationId()) {
        VYX_LOGE(kTag, "Switch Room return AV_ERR_EXCLUSIVE_OPERATION. new roomID == current roomID");
        return 1002;
    }
    // With nothing pending the stored id is empty, so an empty or null room id is refused here
    // too.
    if (target == PendingSwitchRoomId()) {
        VYX_LOGE(kTag,
                 "Switch Room return AV_ERR_EXCLUSIVE_OPERATION. new roomID == switchRoomNewRelationID_");
        return 1002;
    }
    // Lengths 1 to 511 pass. The length is explicit, so the ticket needs no terminating zero.
    if (!ticket || ticketLen < 1 || ticketLen > kMaxTicketLen) {
        VYX_LOGE(kTag, "Switch Room return AV_ERR_EXCLUSIVE_OPERATION. ticket length %d", ticketLen);
        return 1002;
    }
    // Asked last because it acts on the session: a bad target or ticket must not make it quit the
    // room. Without a session the step is skipped and the switch is still recorded.
    AVScopePtr<IAVGSession> session;
    if (GetSession(session) && !session->QuitRoomBeforeRoomSwitch()) {
        VYX_LOGE(
            kTag,
            "Switch Room return AV_ERR_EXCLUSIVE_OPERATION. session QuitRoomBeforeRoomSwitch return false");
        return 1002;
    }
    // Id, ticket and audio flag change under one lock, so the switch start reads a matching set.
    std::lock_guard<std::mutex> guard(m_lock);
    m_switchRoomId = target;
    m_switchTicket.assign(ticket, static_cast<size_t>(ticketLen));
    m_switchAudio = audioSend;
    return 0;
}

// Forgets the switch and lets the session take received data again. Both outcomes end here; until
// then a second SwitchRoom to the same id is refused.
void AVRoomMultiImpl::ClearPendingSwitch(const char* why) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_switchRoomId.clear();
        m_switchTicket.clear();
    }
    // Runs after the lock is released, so the session is not called with m_lock held.
    AVScopePtr<IAVGSession> session;
    if (GetSession(session)) {
        session->ResetInterceptReceiveDataState();
        VYX_LOGI(kTag, "Room Switch ResetInterceptReceiveDataState (%s)", why);
    }
}

void AVRoomMultiImpl::MarkSwitchFailed(int code, const std::string& text) {
    // A failure never reads as success: sub 0 is kept for the switch that completed.
    std::string copy = text;
    // The event goes out before the pending switch is cleared. The text is passed from a local
    // copy because the event takes a mutable pointer.
    RaiseRoomEvent(kRoomEventSwitch, code == 0 ? 0x10000 : code, const_cast<char*>(copy.c_str()));
    ClearPendingSwitch("failed");
}

// Second step of a switch: sends the recorded id and ticket to the app logic. When PostToMain
// returns true the call has been handed on and runs again through the lambda, so this pass must
// stop.
void AVRoomMultiImpl::RoomLogic_OnRoomSwitchStart() {
    if (PostToMain("tag_ac_AVRoomMultiImplRoomLogic_OnRoomSwitchStart",
                   [this] { RoomLogic_OnRoomSwitchStart(); }))
        return;
    AVScopePtr<AVMultiAppLogic> appLogic;
    if (!m_appLogic.GetScopePtr(appLogic)) {
        VYX_LOGE(kTag, "Room Switch failed.  multiApplogic == null");
        MarkSwitchFailed(-1, "multi app logic is null");
        return;
    }
    // Created on the first switch and reused by later ones, as it holds nothing but the weak room
    // pointer.
    if (!m_switchAdapter) m_switchAdapter.Attach(new SwitchAdapter(this));
    // Copied out so that SwitchRoom below runs without m_lock; an answer given from inside that
    // call may need the lock in ClearPendingSwitch.
    std::string ticket, roomId;
    bool audio = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ticket = m_switchTicket;
        roomId = m_switchRoomId;
        audio = m_switchAudio;
    }
    tag_bi_buf buffer(reinterpret_cast<const uint8_t*>(ticket.data()), static_cast<int>(ticket.size()));
    appLogic->SwitchRoom(buffer, roomId, audio, m_switchAdapter.get());
}

void AVRoomMultiImpl::SwitchRoomRedirect_OnError(int code, const std::string& text) {
    VYX_LOGE(kTag, "ERROR. 0x01 switch_room_redirect failed %d, %s", code, text.c_str());
    MarkSwitchFailed(code, text);
}

void AVRoomMultiImpl::SwitchRoomRedirect_OnSuccess(int result, tag_bi_buf* key,
                                                   multi::app::RoomServerInfo* servers, unsigned count) {
    // Tested before the list, since a refusing answer may carry none: result 33 with a null list
    // reports 33, not the empty list error.
    if (result != 0) {
        VYX_LOGE(kTag, "ERROR. 0x01 redirect_room failed errCode=%d", result);
        MarkSwitchFailed(result, "switch room redirect callback error");
        return;
    }
    if (count == 0 || !servers) {
        VYX_LOGE(kTag, "ERROR. 0x01 switch_room_redirect.int_server_list.size == 0.");
        // The 0 passed here reaches the listener as 0x10000, that is 65536.
        MarkSwitchFailed(0, "ERROR. 0x01 switch_room_redirect.int_server_list.size == 0");
        return;
    }
    VYX_LOGI(kTag, "0x01 redirect_room success");
    // The list and the key must be stored first: SwitchRoomInternal takes no arguments and reads
    // both back from m_info, also when it runs later as a posted task.
    m_info->SetServerInfoList(servers, count);
    m_info->SetRoomKey(key);
    SwitchRoomInternal();
}

// Third step: hands the new servers and key to the session. Acceptance is not yet success; the
// outcome arrives in RoomLogic_OnRoomSwitchStatus.
void AVRoomMultiImpl::SwitchRoomInternal() {
    if (PostToMain("tag_ac_AVRoomMultiImplSwitchRoomInternal", [this] { SwitchRoomInternal(); })) return;
    AVScopePtr<IAVGSession> session;
    if (!GetSession(session)) {
        MarkSwitchFailed(1201, AV_ERR_ROOM_NOT_EXIST_INFO);
        return;
    }
    // The transport of the last connection decides which entries are tried.
    tagRoomSvrInfo current;
    bool haveCurrent = false;
    if (AVScopePtr<IAVGRoomLogic> logic = RoomLogicOf(session.get()))
        haveCurrent = logic->GetServerInfo(&current);
    std::vector<tagRoomSvrInfo> servers;
    // With a current UDP connection and entries 1 UDP, 2 TCP, 3 UDP, 4 TCP, entries 1 and 3
    // remain. When the current server is unknown the whole list is used.
    for (const auto& s : m_info->GetServerInfoList())
        if (!haveCurrent || (s.isTcp ? 1 : 0) == (current.bTCP ? 1 : 0))
            servers.push_back({s.ip, s.port, s.isTcp});
    AVScopePtr<tagAVGAbilityOption> option = EnterAbilityOption();
    const std::string key = m_info->GetRoomKey();
    if (!session->RoomSwitch(0, servers.data(), static_cast<uint32_t>(servers.size()), option.get(),
                             reinterpret_cast<const uint8_t*>(key.data()), static_cast<uint32_t>(key.size())))
        MarkSwitchFailed(1, "session room switch return error");
}

// Last step of a switch. Up to here m_info still describes the old room apart from its server list
// and key, so a failure leaves the room id and relation id untouched.
void AVRoomMultiImpl::RoomLogic_OnRoomSwitchStatus(int error, uint32_t roomId, int roomType) {
    if (PostToMain("tag_ac_AVRoomMultiImplRoomLogic_OnRoomSwitchStatus", [this, error, roomId, roomType] {
            RoomLogic_OnRoomSwitchStatus(error, roomId, roomType);
        }))
        return;
    VYX_LOGI(kTag, "Room Switch Status err[%d]", error);
    if (error != 0) {
        VYX_LOGE(kTag, "Room Switch failed");
        MarkSwitchFailed(error, "on room switch status callback error");
        return;
    }
    // Taken before ClearPendingSwitch empties them at the end.
    std::string target, ticket;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        target = m_switchRoomId;
        ticket = m_switchTicket;
    }
    // m_info is updated before ApplyRoomType, which reads the type from it, and before the events,
    // so a listener that queries the room sees the new one.
    m_info->SetRoomId(roomId);
    m_info->SetRelationId(target);
    m_info->SetAuthBuffer(ticket);
    m_info->SetRoomType(roomType);
    if (AVRoomContext* context = AVRoomContext::Current()) context->OnRoomSwitched(target, ticket);
    ApplyRoomType(true);
    char empty[1] = {0};
    RaiseRoomEvent(kRoomEventSwitch, 0, empty);
    int type = m_info->GetRoomType();
    RaiseRoomEvent(kRoomEventRoomType, 1, &type);
    // The audio route agreed for the old room is not carried into the new one.
    ResetCommittedRoute();
    VYX_LOGI(kTag, "Room Switch success");
    ClearPendingSwitch("done");
}

// Pushes the type held in m_info to the context, the session and the audio scene. The context is
// updated even without a session; needRoomLogic also makes a missing room logic stop the rest.
void AVRoomMultiImpl::ApplyRoomType(bool needRoomLogic) {
    const int roomType = m_info->GetRoomType();
    if (AVRoomContext* context = AVRoomContext::Current()) context->FillAVAbility(roomType);
    AVScopePtr<IAVGSession> session;
    if (!GetSession(session)) return;
    if (needRoomLogic && !RoomLogicOf(session.get())) return;
    // Set before the audio category is read back from the session for the scene.
    session->SetRoomType(roomType);
    if (AVScopePtr<IAVGAudioLogic> audio = AudioLogicOf(session.get()))
        audio->AsyncSetScene(session->GetAudioCategory());
}

void AVRoomMultiImpl::RoomLogic_OnIpRedirect(const xp::strutf8& ticket, uint32_t type, uint32_t /*value*/) {
    // The posted task outlives the caller's reference, so it captures its own copy, with the size
    // kept explicit.
    const std::string copy(ticket.c_str(), ticket.size());
    if (PostToMain("tag_ac_AVRoomMultiImplRoomLogic_OnIpRedirect", [this, copy, type] {
            RoomLogic_OnIpRedirect(xp::strutf8(copy.c_str(), static_cast<uint32_t>(copy.size())), type, 0);
        }))
        return;
    // The ticket is a credential: only the redirect type is written down.
    VYX_LOGI(kTag, "IpRedirect push uRedirectType = %u", type);
    AVScopePtr<AVMultiAppLogic> appLogic;
    if (!m_appLogic.GetScopePtr(appLogic)) return;
    tag_bi_buf buffer(reinterpret_cast<const uint8_t*>(copy.data()), static_cast<int>(copy.size()));
    appLogic->Redirect(buffer, m_redirectAdapter.get());
}

// Result of a redirect. Success ends the breakup and raises the resume event even if the
// connection was not broken.
void AVRoomMultiImpl::RoomLogic_OnIpRedirectStatus(int error, int status) {
    if (PostToMain("tag_ac_AVRoomMultiImplRoomLogic_OnIpRedirectStatus",
                   [this, error, status] { RoomLogic_OnIpRedirectStatus(error, status); }))
        return;
    VYX_LOGI(kTag, "IpRedirect Status err[%d] status[%d]", error, status);
    if (error != 0) {
        VYX_LOGE(kTag, "Room Redirect IpRedirect failed");
        // A redirect that could not mend a broken connection is tried again a little later; the
        // retry gives the room up once the connection has been broken for too long.
        if (IsConnectionBroken()) ArmRedirectRetry(kRedirectRetryMs);
        return;
    }
    // Zero means not broken, so a later breakup starts its own give-up time.
    m_brokenSinceMs = 0;
    RaiseRoomEvent(kRoomEventResume, 0, nullptr);
    VYX_LOGI(kTag, "Room Redirect IpRedirect success");
    m_needRedirect = false;
}

// Asks the server for another room type; the answer comes through RoomTypeAdapter. The checks do
// not return early: a later one overwrites the code of an earlier one, and a single exit reports
// it.
void AVRoomMultiImpl::ChangeRoomType(unsigned roomType, AVCallback* callback) {
    VYX_LOGI(kTag, "roomType =%u", roomType);
    AVScopePtr<AVCallback> held(callback);
    int code = 0;
    std::string text;
    if (!util::IsOnMainThreadNow()) {
        code = 1007;
        text = "not on the main thread";
    }
    if (!IsConnected()) {
        code = 1201;
        text = AV_ERR_ROOM_NOT_EXIST_INFO;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_roomTypeCallback) {
            code = 1001;
            text = AV_ERR_INFO_REPETITIVE_OPERATION;
        }
    }
    AVScopePtr<IAVGSession> session;
    if (!GetSession(session)) {
        code = 1201;
        text = AV_ERR_ROOM_NOT_EXIST_INFO;
    }
    if (code != 0) {
        if (held)
            held->OnComplete(code, text);
        else
            VYX_LOGE(kTag, "callback is NULL");
        return;
    }
    {
        // Stored before the request is sent, so that an answer can find it; while it is set,
        // another change gets 1001.
        std::lock_guard<std::mutex> guard(m_lock);
        m_roomTypeCallback = held;
    }
    // Stays 0 when there is no context or the role has no such entry.
    int udtFlag = 0;
    if (AVRoomContext* context = AVRoomContext::Current()) {
        const std::map<std::string, int> role = context->GetRoleInfoByRoomType(static_cast<int>(roomType));
        if (auto it = role.find("udt_flag"); it != role.end()) udtFlag = it->second;
    }
    if (!m_roomTypeAdapter) m_roomTypeAdapter.Attach(new RoomTypeAdapter(this));
    AVScopePtr<IAVGRoomLogic> logic = RoomLogicOf(session.get());
    if (logic && logic->ChangeRoomType(static_cast<int>(roomType), udtFlag, m_roomTypeAdapter.get())) return;
    {
        // Frees the slot only if it still holds this callback. OnComplete is called after the lock
        // is released, so it may start another change.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_roomTypeCallback.get() == held.get()) m_roomTypeCallback.reset();
    }
    if (held)
        held->OnComplete(0x10000, AV_ERR_INFO_UNKNOWN);
    else
        VYX_LOGE(kTag, "callback is NULL");
}

void AVRoomMultiImpl::ChangeRoomTypeCallback_OnCallback(EAVGCALLBACK_RESULT result,
                                                        tagCsCmdDataReply* /*reply*/) {
    int code = 0;
    std::string text;
    if (result == EAVGCALLBACK_FAIL) {
        code = 10001;
        text = "server response error";
    } else if (result == EAVGCALLBACK_TIMEOUT) {
        code = 1005;
        text = "waiting timeout, please check your network";
    }
    // Moved out under the lock, which frees the slot before the callback runs. Success leaves code
    // 0 and an empty text.
    AVScopePtr<AVCallback> pending;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        pending = std::move(m_roomTypeCallback);
    }
    if (pending) pending->OnComplete(code, text);
}

// End of a role change. It applies the type where allowed and completes an enter that was waiting
// for the change.
void AVRoomMultiImpl::ChangeAuthority_By_RoomTypeChanged_OnCompelete(int result, const std::string& text) {
    AVScopePtr<IAVGSession> session;
    bool oc = false, redirecting = false;
    if (GetSession(session)) {
        if (AVScopePtr<IAVGRoomLogic> logic = RoomLogicOf(session.get())) oc = logic->GetAccType() == 1;
        redirecting = session->IsRoomRedirecting();
    }
    VYX_LOGI(kTag,
             "ChangeAuthority_By_RoomTypeChanged_OnCompelete result = %d, error_info = %s, currentOC = %d "
             "roomRedirecting = %d",
             result, text.c_str(), oc ? 1 : 0, redirecting ? 1 : 0);
    // A failed change still applies the type when the access type is 1 and no redirect is running.
    if (result == 0 || (oc && !redirecting)) ApplyRoomType(false);
    int type = m_info->GetRoomType();
    // The exchange lets one role change complete the enter, once, with 0 whatever the result. Sub
    // code 1 then marks the type taken on entering, and 3 a change made inside the room.
    if (m_deferredEnter.exchange(false)) {
        ReportEnterComplete(0, std::string());
        RaiseRoomEvent(kRoomEventRoomType, 1, &type);
    } else {
        VYX_LOGI(kTag, "OnRoomEvent Complete");
        RaiseRoomEvent(kRoomEventRoomType, 3, &type);
    }
}

}  // namespace korvane::av
