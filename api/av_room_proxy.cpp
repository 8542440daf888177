#include "api/av_room_proxy.h"

#include "api/av_context_proxy.h"
#include "api/av_error_codes.h"
#include "runtime/sdk/av_callback_on_main_thread.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"
#include "sdk/av_core_context.h"
#include "sdk/av_core_room_multi.h"
#include "sdk/room_util.h"

namespace korvane::av {
namespace {

constexpr const char* kTag = LogWriter::kTag;
constexpr size_t kMaxRouteIds = 10;

// The current room with one reference, kept only when somebody else holds it too.
AVScopePtr<AVCoreRoomMulti> TakeRoom() {
    AVScopePtr<AVCoreRoomMulti> room;
    AVCoreRoomMulti* current = util::GetAVCoreRoomMulti();
    if (!current) return room;
    AVScopePtr<AVCoreRoomMulti> held(current);
    if (held->GetRefCount() >= 2) room = held;
    return room;
}

// False (and the assertion line) off the main thread.
bool OnMainThread() {
    if (util::IsOnMainThreadNow()) return true;
    VYX_LOGE(kTag, "AV_ASSERT_MESSAGE %s", "ERROR. AV_ERR_NOT_ON_MAIN_THREAD.");
    return false;
}

// The checks of a room operation without arguments of its own: main thread, then the room.
int CheckMainAndRoom() {
    if (!OnMainThread()) return AV_ERR_NOT_ON_MAIN_THREAD;
    return TakeRoom() ? AV_OK : AV_ERR_ROOM_NOT_EXIST;
}

// What a forward to an operation the room object does not offer yet answers after the checks.
int ForwardMissing(int checked) {
    return checked != AV_OK ? checked : AV_ERR_NOT_IMPLEMENTED;
}

}  // namespace

uint32_t AVRoomProxy::GetRoomId() {
    AVScopePtr<AVCoreRoomMulti> room = TakeRoom();
    return room ? room->GetRoomId() : 0;
}

int AVRoomProxy::GetEndpointCount() {
    AVScopePtr<AVCoreRoomMulti> room = TakeRoom();
    return room ? room->GetEndpointCount() : 0;
}

std::string AVRoomProxy::GetQualityTips() {
    AVScopePtr<AVCoreRoomMulti> room = TakeRoom();
    return room ? room->GetQualityTips() : std::string();
}

int AVRoomProxy::GetRoomType() {
    AVScopePtr<AVCoreRoomMulti> room = TakeRoom();
    return room ? room->GetRoomType() : 0;
}

int AVRoomProxy::ChangeRoomType(int roomType, AVCallback* completion) {
    VYX_LOG(0, kTag, "[API]type=%d, callback=0x%p", roomType, static_cast<void*>(completion));
    if (!OnMainThread()) return AV_ERR_NOT_ON_MAIN_THREAD;
    AVScopePtr<AVCallbackSafeOnMainThread> wrapper(ScopePtrNew);
    if (completion) {
        AVScopePtr<AVCallback> held(completion);
        if (held->GetRefCount() >= 2) wrapper->SetSink(completion);
    }
    wrapper->SetDeferred(true);
    if (AVScopePtr<AVCoreRoomMulti> room = TakeRoom()) {
        // The room object takes no room-type change yet: the completion tells so at a later Poll.
        wrapper->OnComplete(AV_ERR_NOT_IMPLEMENTED, "room type change not available");
    } else {
        VYX_LOGE(kTag, "[API]AV_ERR_ROOM_NOT_EXIST");
        wrapper->OnComplete(AV_ERR_ROOM_NOT_EXIST, "room not exist");
    }
    wrapper->SetDeferred(false);
    return AV_OK;
}

int AVRoomProxy::AddAudioBlackList(std::string openId) {
    VYX_LOG(0, kTag, "[API]openid=%s", openId.c_str());
    if (!TakeRoom()) {
        AVCoreContext* context = AVContextProxy::GetContext();
        const int ret =
            context && context->GetState() != 0 ? AV_ERR_ROOM_NOT_EXIST : AV_ERR_CONTEXT_NOT_START;
        VYX_LOGE(kTag, "[API]ret=%d", ret);
        return ret;
    }
    return AV_ERR_NOT_IMPLEMENTED;
}

int AVRoomProxy::RemoveAudioBlackList(std::string openId) {
    VYX_LOG(0, kTag, "[API]openid=%s", openId.c_str());
    return TakeRoom() ? AV_ERR_NOT_IMPLEMENTED : AV_ERR_ROOM_NOT_EXIST;
}

int AVRoomProxy::AddSameTeamSpatializer(std::string openId) {
    if (openId.empty()) {
        VYX_LOGE(kTag, "AddSameTeamSpatializer, openID size is 0");
        return AV_ERR_INVALID_ARGUMENT;
    }
    if (!TakeRoom()) {
        VYX_LOGE(kTag, "AddSameTeamSpatializer,AV_ERR_ROOM_NOT_EXIST");
        return AV_ERR_ROOM_NOT_EXIST;
    }
    VYX_LOGE(kTag, "AddSameTeamSpatializer,openID: %s", openId.c_str());
    return AV_ERR_NOT_IMPLEMENTED;
}

int AVRoomProxy::RemoveSameTeamSpatializer(std::string openId) {
    if (openId.empty()) return AV_ERR_INVALID_ARGUMENT;
    if (!TakeRoom()) {
        VYX_LOGE(kTag, "RemoveSameTeamSpatializer,AV_ERR_ROOM_NOT_EXIST");
        return AV_ERR_ROOM_NOT_EXIST;
    }
    VYX_LOGE(kTag, "RemoveSameTeamSpatializer");
    return AV_ERR_NOT_IMPLEMENTED;
}

int AVRoomProxy::GetEndpointList(std::list<std::string>&) {
    return TakeRoom() ? AV_ERR_NOT_IMPLEMENTED : AV_ERR_ROOM_NOT_EXIST;
}

int AVRoomProxy::SendCustomData(const uint8_t*, int, int) {
    VYX_LOG(0, kTag, "[API]");
    return ForwardMissing(CheckMainAndRoom());
}

int AVRoomProxy::StopSendCustomData() {
    VYX_LOG(0, kTag, "[API]");
    return ForwardMissing(CheckMainAndRoom());
}

int AVRoomProxy::SendC2CData(int kind, int flag, const std::list<uint64_t>& receivers,
                             const std::string& data) {
    (void)kind;
    VYX_LOG(0, kTag, "[API]");
    if (!OnMainThread()) return AV_ERR_NOT_ON_MAIN_THREAD;
    VYX_LOGE(kTag, "send flag %d, recverList size:%d, messageSize:%d", flag,
             static_cast<int>(receivers.size()), static_cast<int>(data.size()));
    if (flag == 1 && receivers.empty()) return AV_ERR_INVALID_ARGUMENT;
    if (flag != 1 && flag != 2 && data.empty()) return AV_ERR_INVALID_ARGUMENT;
    for (uint64_t id : receivers) VYX_LOGE(kTag, "recevierID :%llu", static_cast<unsigned long long>(id));
    return ForwardMissing(TakeRoom() ? AV_OK : AV_ERR_ROOM_NOT_EXIST);
}

int AVRoomProxy::UpdateAudioRecvRange(int) {
    return ForwardMissing(CheckMainAndRoom());
}

int AVRoomProxy::UpdateSelfPosition(const int*, const float*, const float*, const float*) {
    return ForwardMissing(CheckMainAndRoom());
}

int AVRoomProxy::StartRoomSharing(const char* roomId, const char* openId, const uint8_t*, int length) {
    VYX_LOG(0, kTag, "[API]roomID=%s, targetOpenID=%s, buffLen=%d", roomId ? roomId : "",
            openId ? openId : "", length);
    return ForwardMissing(CheckMainAndRoom());
}

int AVRoomProxy::StopRoomSharing() {
    VYX_LOG(0, kTag, "[API]");
    return ForwardMissing(CheckMainAndRoom());
}

int AVRoomProxy::SetServerAudioRoute(int sendType, const std::list<std::string>& sendList, int recvType,
                                     const std::list<std::string>& recvList) {
    VYX_LOG(0, kTag, "[API]");
    if (!OnMainThread()) return AV_ERR_NOT_ON_MAIN_THREAD;
    AVScopePtr<AVCoreRoomMulti> room = TakeRoom();
    if (sendType < 1 || sendType > 4) {
        VYX_LOGE(kTag, "Sendtype is Out of range value :%d", sendType);
        return AV_ERR_INVALID_ARGUMENT;
    }
    if (recvType < 1 || recvType > 4) {
        VYX_LOGE(kTag, "Recvtype is Out of range value :%d", recvType);
        return AV_ERR_INVALID_ARGUMENT;
    }
    if ((sendType == 3 || sendType == 4) && (sendList.empty() || sendList.size() > kMaxRouteIds)) {
        VYX_LOGE(kTag, "open ID for Send is Empty SendType :%d", sendType);
        return AV_ERR_INVALID_ARGUMENT;
    }
    if ((recvType == 3 || recvType == 4) && (recvList.empty() || recvList.size() > kMaxRouteIds)) {
        VYX_LOGE(kTag, "open ID for Recv is Empty Recvtype :%d", recvType);
        return AV_ERR_INVALID_ARGUMENT;
    }
    return ForwardMissing(room ? AV_OK : AV_ERR_ROOM_NOT_EXIST);
}

int AVRoomProxy::GetServerAudioRoute(int&, std::list<std::string>&, int&, std::list<std::string>&) {
    return ForwardMissing(CheckMainAndRoom());
}

int AVRoomProxy::SwitchRoom(const char* roomId, const uint8_t* ticket, int) {
    VYX_LOG(0, kTag, "[API]");
    if (!roomId || !ticket) return AV_ERR_INVALID_ARGUMENT;
    return ForwardMissing(CheckMainAndRoom());
}

int AVRoomProxy::StartChorus(const char* openId) {
    VYX_LOG(0, kTag, "[API]");
    if (!openId || !*openId) return AV_ERR_INVALID_ARGUMENT;
    return ForwardMissing(CheckMainAndRoom());
}

int AVRoomProxy::StopChorus() {
    VYX_LOG(0, kTag, "[API]");
    return ForwardMissing(CheckMainAndRoom());
}

int AVRoomProxy::StartChorusVocalAccompaniment(const char* openId) {
    VYX_LOG(0, kTag, "[API]");
    if (!openId || !*openId) return AV_ERR_INVALID_ARGUMENT;
    VYX_LOGE(kTag, "StartChorusVocalAccompaniment: %s", openId);
    return ForwardMissing(CheckMainAndRoom());
}

int AVRoomProxy::StopChorusVocalAccompainement() {
    VYX_LOGE(kTag, "StopChorusVocalAccompainement");
    return ForwardMissing(CheckMainAndRoom());
}

}  // namespace korvane::av
