/*
 * Reports room callbacks to the application as numbered events on the context: an enter result as
 * 1, exit 2, disconnect 3, member changes 4, and room events under the number MapRoomEventToPublic
 * picks. Exit and disconnect both pass through BeforeRoomEnd first, so its clean-up is requested
 * before the application hears of the end. Device state changes are swallowed.
 */
#include "api/room_delegate_imp.h"

#include "api/av_context_proxy.h"
#include "api/room_event_mapping.h"
#include "vyx/i_zrp_audio_ctrl.h"
#include "vyx/i_zrp_context.h"

namespace korvane::av {

void RoomDelegateImp::OnEnterRoomComplete(int32_t code, const std::string& text) {
    m_context->eventNotifyResult(1, code, text);
}

void RoomDelegateImp::BeforeRoomEnd() {
    // The flag is static, so shared by all delegates; clearing it here keeps a later room end from
    // forcing the speaker again.
    if (s_defaultToSpeaker) {
        s_defaultToSpeaker = false;
        AVContextProxy::CreateInstance()->SetParameter("DefaultToSpeaker_Force", "1");
    }
    if (IZRPAudioCtrl* audio = m_context->GetAudioCtrl()) audio->StopTrackingVolume();
}

void RoomDelegateImp::OnExitRoomComplete() {
    BeforeRoomEnd();
    m_context->eventNotifyResult(2, 0, "");
}

void RoomDelegateImp::OnRoomDisconnect(int32_t code, const std::string& text) {
    BeforeRoomEnd();
    m_context->eventNotifyResult(3, code, text);
}

void RoomDelegateImp::OnEndpointsUpdateInfo(int32_t eventId, std::vector<std::string> ids) {
    Json::Value data(Json::objectValue);
    data["event_id"] = eventId;
    data["user_list"] = Json::Value(Json::arrayValue);
    for (const std::string& id : ids) data["user_list"].append(id);
    m_context->eventNotifyMsg(4, data);
}

void RoomDelegateImp::OnDeviceStateChangedEvent(int32_t, std::string, bool) {}

void RoomDelegateImp::OnRoomEvent(int32_t event, int32_t sub, void* data) {
    // An event without a public form, such as 405, maps to nothing and is dropped.
    if (auto e = MapRoomEventToPublic(event, sub, data)) m_context->eventNotifyMsg(e->type, e->data);
}

void RoomDelegateImp::OnDisableAudioIssue() {
    Json::Value data(Json::objectValue);
    data["result"] = 65536;
    m_context->eventNotifyMsg(22, data);
}

}  // namespace korvane::av
