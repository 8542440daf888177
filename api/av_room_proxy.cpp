/*
 * Forwards room operations to whichever room the core context has at the moment of the call.
 * TakeRoom fetches that room with a reference that lasts for the call, Impl narrows it to the
 * concrete room object, and OnRoom joins both with the main-thread check for the simple
 * operations. Methods that need another order of checks, or the audio control as well, spell the
 * steps out. The order decides which code a caller sees when several things are wrong at once, and
 * the tests rely on it.
 */
#include "api/av_room_proxy.h"

#include <algorithm>
#include <vector>

#include "api/av_context_proxy.h"
#include "api/av_error_codes.h"
#include "runtime/sdk/av_callback_on_main_thread.h"
#include "runtime/sdk/error_base.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"
#include "sdk/av_core_audio_ctrl.h"
#include "sdk/av_core_context.h"
#include "sdk/av_core_room_multi.h"
#include "sdk/av_room_multi_impl.h"
#include "sdk/room_util.h"

namespace korvane::av {
namespace {

constexpr const char* kTag = LogWriter::kTag;
// Upper limit for each id list of a server audio route: 10 ids pass, 11 are refused.
constexpr size_t kMaxRouteIds = 10;

// The current room with one reference, kept only when somebody else holds it too.
AVScopePtr<AVCoreRoomMulti> TakeRoom() {
    AVScopePtr<AVCoreRoomMulti> room;
    AVCoreRoomMulti* current = util::GetAVCoreRoomMulti();
    if (!current) return room;
    AVScopePtr<AVCoreRoomMulti> held(current);
    // held adds one reference itself, so a count of 1 means that nobody else owns the room any
    // more. The result then stays null, and callers treat the room as gone.
    if (held->GetRefCount() >= 2) room = held;
    return room;
}

// False (and the assertion line) off the main thread.
// The room object behind the room interface (the only kind the context makes).
AVRoomMultiImpl* Impl(const AVScopePtr<AVCoreRoomMulti>& room) {
    // Null for a missing room and also for a room of another class, which is why callers test impl
    // even after they have tested room.
    return room ? dynamic_cast<AVRoomMultiImpl*>(room.get()) : nullptr;
}

// Main thread and room checked, then op on the room object; 1201 without one.
template <class F>
int OnRoom(F op) {
    if (!util::CheckOnMainThread()) return AV_ERR_NOT_ON_MAIN_THREAD;
    // This local reference keeps the room alive while op runs. op runs before OnRoom returns, so
    // the lambdas below may capture the caller's locals by reference.
    AVScopePtr<AVCoreRoomMulti> room = TakeRoom();
    AVRoomMultiImpl* impl = Impl(room);
    return impl ? op(*impl) : AV_ERR_ROOM_NOT_EXIST;
}

// The context's audio control with one reference (null without one).
AVScopePtr<AVCoreAudioCtrl> TakeAudioCtrl() {
    AVScopePtr<AVCoreAudioCtrl> ctrl;
    // Either the context or its audio control may be missing; both cases end in a null result.
    AVCoreContext* context = AVContextProxy::GetContext();
    if (AVCoreAudioCtrl* current = context ? context->GetAVCoreAudioCtrl() : nullptr) ctrl = current;
    return ctrl;
}

std::vector<std::string> ToVector(const std::list<std::string>& list) {
    return {list.begin(), list.end()};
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

// Gives an empty string without a room.
std::string AVRoomProxy::GetQualityTips() {
    AVScopePtr<AVCoreRoomMulti> room = TakeRoom();
    return room ? room->GetQualityTips() : std::string();
}

// Gives 0 without a room, so 0 cannot be told apart from a room that reports type 0.
int AVRoomProxy::GetRoomType() {
    AVScopePtr<AVCoreRoomMulti> room = TakeRoom();
    return room ? room->GetRoomType() : 0;
}

// Without a room out is not touched, so its content counts only when the answer is true.
bool AVRoomProxy::GetQualityParam(RoomStatParam* out) {
    AVScopePtr<AVCoreRoomMulti> room = TakeRoom();
    AVRoomMultiImpl* impl = Impl(room);
    return impl && impl->GetQualityParam(out);
}

bool AVRoomProxy::GetStatisticsParam(StatisticsParam& out) {
    AVScopePtr<AVCoreRoomMulti> room = TakeRoom();
    AVRoomMultiImpl* impl = Impl(room);
    return impl && impl->GetStatisticsParam(out);
}

// The return value tells only whether the request was taken: 1007 off the main thread, otherwise
// AV_OK even without a room. The real outcome, including 1201, goes to completion through the
// wrapper.
int AVRoomProxy::ChangeRoomType(int roomType, AVCallback* completion) {
    VYX_LOG(0, kTag, "[API]type=%d, callback=0x%p", roomType, static_cast<void*>(completion));
    // Leaves before the wrapper exists, so completion is not called at all after a 1007.
    if (!util::CheckOnMainThread()) return AV_ERR_NOT_ON_MAIN_THREAD;
    AVScopePtr<AVCallbackSafeOnMainThread> wrapper(ScopePtrNew);
    if (completion) {
        AVScopePtr<AVCallback> held(completion);
        // The same ownership test as in TakeRoom: held counts as one, so 2 means the caller still
        // owns the callback. Otherwise the wrapper gets no sink.
        if (held->GetRefCount() >= 2) wrapper->SetSink(completion);
    }
    // Has to be set before the room is asked, because an outcome may come while this call is still
    // running and must wait for a later Poll. It is cleared below once that risk is over.
    wrapper->SetDeferred(true);
    AVScopePtr<AVCoreRoomMulti> room = TakeRoom();
    if (AVRoomMultiImpl* impl = Impl(room)) {
        impl->ChangeRoomType(static_cast<unsigned>(roomType), wrapper.get());
    } else {
        VYX_LOGE(kTag, "[API]AV_ERR_ROOM_NOT_EXIST");
        // Takes the same deferred path as a real outcome, so callers handle a missing room in
        // their callback and not in a second place.
        wrapper->OnComplete(AV_ERR_ROOM_NOT_EXIST, AV_ERR_ROOM_NOT_EXIST_INFO);
    }
    wrapper->SetDeferred(false);
    return AV_OK;
}

int AVRoomProxy::AddAudioBlackList(std::string openId) {
    VYX_LOG(0, kTag, "[API]openid=%s", openId.c_str());
    AVScopePtr<AVCoreRoomMulti> room = TakeRoom();
    if (!room) {
        AVCoreContext* context = AVContextProxy::GetContext();
        // Without a room the code depends on the context: 1201 when its state is not 0, 1101 when
        // the state is 0 or there is no context.
        const int ret =
            context && context->GetState() != 0 ? AV_ERR_ROOM_NOT_EXIST : AV_ERR_CONTEXT_NOT_START;
        VYX_LOGE(kTag, "[API]ret=%d", ret);
        return ret;
    }
    AVRoomMultiImpl* impl = Impl(room);
    return impl ? impl->AddAudioBlackList(openId) : AV_ERR_ROOM_NOT_EXIST;
}

// Unlike adding, this answers 1201 for every missing room, also when the context has not been
// started.
int AVRoomProxy::RemoveAudioBlackList(std::string openId) {
    VYX_LOG(0, kTag, "[API]openid=%s", openId.c_str());
    AVScopePtr<AVCoreRoomMulti> room = TakeRoom();
    AVRoomMultiImpl* impl = Impl(room);
    return impl ? impl->RemoveAudioBlackList(openId) : AV_ERR_ROOM_NOT_EXIST;
}

// The id is checked before the room, so an empty one gives 1004 even outside a room. There is no
// main-thread check here.
int AVRoomProxy::AddSameTeamSpatializer(std::string openId) {
    if (openId.empty()) {
        VYX_LOGE(kTag, "AddSameTeamSpatializer, openID size is 0");
        return AV_ERR_INVALID_ARGUMENT;
    }
    AVScopePtr<AVCoreRoomMulti> room = TakeRoom();
    if (!room) {
        VYX_LOGE(kTag, "AddSameTeamSpatializer,AV_ERR_ROOM_NOT_EXIST");
        return AV_ERR_ROOM_NOT_EXIST;
    }
    VYX_LOGI(kTag, "AddSameTeamSpatializer,openID: %s", openId.c_str());
    AVRoomMultiImpl* impl = Impl(room);
    return impl ? impl->AddSameTeamSpatializer(openId) : AV_ERR_ROOM_NOT_EXIST;
}

int AVRoomProxy::RemoveSameTeamSpatializer(std::string openId) {
    if (openId.empty()) return AV_ERR_INVALID_ARGUMENT;
    AVScopePtr<AVCoreRoomMulti> room = TakeRoom();
    if (!room) {
        VYX_LOGE(kTag, "RemoveSameTeamSpatializer,AV_ERR_ROOM_NOT_EXIST");
        return AV_ERR_ROOM_NOT_EXIST;
    }
    VYX_LOGI(kTag, "RemoveSameTeamSpatializer");
    AVRoomMultiImpl* impl = Impl(room);
    return impl ? impl->RemoveSameTeamSpatializer(openId) : AV_ERR_ROOM_NOT_EXIST;
}

// The list is filled only by the room's member table; with 1201 it keeps what the caller had in
// it.
int AVRoomProxy::GetEndpointList(std::list<std::string>& openIds) {
    AVScopePtr<AVCoreRoomMulti> room = TakeRoom();
    AVRoomMultiImpl* impl = Impl(room);
    return impl ? impl->Members().GetEndpointList(openIds) : AV_ERR_ROOM_NOT_EXIST;
}

// The room reference taken here ends with the call and none is taken on the member, so the caller
// must not store the pointer.
AVEndpoint* AVRoomProxy::GetEndpointById(const std::string& openId) {
    AVScopePtr<AVCoreRoomMulti> room = TakeRoom();
    AVRoomMultiImpl* impl = Impl(room);
    return impl ? impl->Members().GetEndpointById(openId) : nullptr;
}

int AVRoomProxy::SendCustomData(const uint8_t* data, int length, int repeatCount) {
    VYX_LOG(0, kTag, "[API]");
    return OnRoom([&](AVRoomMultiImpl& r) {
        return r.SendCustomData(reinterpret_cast<const char*>(data), length, repeatCount);
    });
}

int AVRoomProxy::StopSendCustomData() {
    VYX_LOG(0, kTag, "[API]");
    return OnRoom([](AVRoomMultiImpl& r) { return r.StopSendCustomData(); });
}

int AVRoomProxy::SendC2CData(int kind, int flag, const std::list<uint64_t>& receivers,
                             const std::string& data) {
    (void)kind;
    VYX_LOG(0, kTag, "[API]");
    // Thread, then arguments, then room: flag 1 without receivers gives 1007 off the main thread
    // and 1004 on it.
    if (!util::CheckOnMainThread()) return AV_ERR_NOT_ON_MAIN_THREAD;
    VYX_LOGI(kTag, "send flag %d, recverList size:%d, messageSize:%d", flag,
             static_cast<int>(receivers.size()), static_cast<int>(data.size()));
    if (flag == 1 && receivers.empty()) return AV_ERR_INVALID_ARGUMENT;
    // Only flags other than 1 and 2 need data. Flag 3 with an empty string gives 1004, while flag
    // 2 with an empty string goes on to the room.
    if (flag != 1 && flag != 2 && data.empty()) return AV_ERR_INVALID_ARGUMENT;
    for (uint64_t id : receivers) VYX_LOGI(kTag, "recevierID :%llu", static_cast<unsigned long long>(id));
    AVScopePtr<AVCoreRoomMulti> room = TakeRoom();
    AVRoomMultiImpl* impl = Impl(room);
    return impl ? impl->SendC2CData(kind, flag, receivers, data) : AV_ERR_ROOM_NOT_EXIST;
}

int AVRoomProxy::UpdateAudioRecvRange(int range) {
    return OnRoom([range](AVRoomMultiImpl& r) { return r.UpdateAudioRecvRange(range); });
}

int AVRoomProxy::UpdateSelfPosition(const int* position, const float* forward, const float* rightward,
                                    const float* upward) {
    // Each null argument is replaced on its own: the position by the origin, the directions by the
    // three unit axes. A pointer that is not null must lead to three values.
    int p[3] = {0, 0, 0};
    float f[3] = {1, 0, 0}, r[3] = {0, 1, 0}, u[3] = {0, 0, 1};
    if (position) std::copy(position, position + 3, p);
    if (forward) std::copy(forward, forward + 3, f);
    if (rightward) std::copy(rightward, rightward + 3, r);
    if (upward) std::copy(upward, upward + 3, u);
    return OnRoom([&](AVRoomMultiImpl& room) { return room.UpdateSelfPosition(p, f, r, u); });
}

int AVRoomProxy::StartRoomSharing(const char* roomId, const char* openId, const uint8_t* ticket, int length) {
    // The empty strings stand in for null only in the log, where %s needs a real string; the room
    // gets the pointers as they came.
    VYX_LOG(0, kTag, "[API]roomID=%s, targetOpenID=%s, buffLen=%d", roomId ? roomId : "",
            openId ? openId : "", length);
    return OnRoom([&](AVRoomMultiImpl& r) {
        return r.StartRoomSharing(roomId, openId, reinterpret_cast<const char*>(ticket), length);
    });
}

int AVRoomProxy::StopRoomSharing() {
    VYX_LOG(0, kTag, "[API]");
    return OnRoom([](AVRoomMultiImpl& r) { return r.StopRoomSharing(); });
}

int AVRoomProxy::SetServerAudioRoute(int sendType, const std::list<std::string>& sendList, int recvType,
                                     const std::list<std::string>& recvList) {
    VYX_LOG(0, kTag, "[API]");
    if (!util::CheckOnMainThread()) return AV_ERR_NOT_ON_MAIN_THREAD;
    // The room is fetched here but looked at last, so a bad route gives 1004 even outside a room.
    // A send type of 0 with no room gives 1004, not 1201.
    AVScopePtr<AVCoreRoomMulti> room = TakeRoom();
    if (sendType < 1 || sendType > 4) {
        VYX_LOGE(kTag, "Sendtype is Out of range value :%d", sendType);
        return AV_ERR_INVALID_ARGUMENT;
    }
    if (recvType < 1 || recvType > 4) {
        VYX_LOGE(kTag, "Recvtype is Out of range value :%d", recvType);
        return AV_ERR_INVALID_ARGUMENT;
    }
    // Only types 3 and 4 use the id list, which must then hold 1 to 10 ids. Type 3 with 11 ids is
    // refused, while type 2 passes with a list of any length. The receiving side below follows the
    // same rule.
    if ((sendType == 3 || sendType == 4) && (sendList.empty() || sendList.size() > kMaxRouteIds)) {
        VYX_LOGE(kTag, "open ID for Send is Empty SendType :%d", sendType);
        return AV_ERR_INVALID_ARGUMENT;
    }
    if ((recvType == 3 || recvType == 4) && (recvList.empty() || recvList.size() > kMaxRouteIds)) {
        VYX_LOGE(kTag, "open ID for Recv is Empty Recvtype :%d", recvType);
        return AV_ERR_INVALID_ARGUMENT;
    }
    AVRoomMultiImpl* impl = Impl(room);
    return impl ? impl->SetServerAudioRoute(sendType, ToVector(sendList), recvType, ToVector(recvList), 0)
                : AV_ERR_ROOM_NOT_EXIST;
}

int AVRoomProxy::GetServerAudioRoute(int& sendType, std::list<std::string>& sendList, int& recvType,
                                     std::list<std::string>& recvList) {
    return OnRoom([&](AVRoomMultiImpl& r) {
        // The room fills vectors while the facade offers lists, so the result is copied over. The
        // lists are replaced whatever the room answers, but stay as they were when OnRoom refuses,
        // since this lambda then does not run.
        std::vector<std::string> sends, recvs;
        const int ret = r.GetServerAudioRoute(sendType, sends, recvType, recvs);
        sendList.assign(sends.begin(), sends.end());
        recvList.assign(recvs.begin(), recvs.end());
        return ret;
    });
}

int AVRoomProxy::SwitchRoom(const char* roomId, const uint8_t* ticket, int length) {
    VYX_LOG(0, kTag, "[API]");
    // Comes before the thread check, so a null room id or ticket gives 1004 on any thread.
    if (!roomId || !ticket) return AV_ERR_INVALID_ARGUMENT;
    if (!util::CheckOnMainThread()) return AV_ERR_NOT_ON_MAIN_THREAD;
    AVScopePtr<AVCoreRoomMulti> room = TakeRoom();
    AVRoomMultiImpl* impl = Impl(room);
    AVScopePtr<AVCoreAudioCtrl> audio = TakeAudioCtrl();
    // The local reference counts as one, so fewer than 2 means nobody else holds the audio
    // control. That is answered like a missing room.
    if (!impl || !audio || audio->GetRefCount() < 2) return AV_ERR_ROOM_NOT_EXIST;
    // The room is also told whether audio sending is on at this moment.
    return impl->SwitchRoom(roomId, reinterpret_cast<const char*>(ticket), length,
                            audio->IsAudioSendEnabled());
}

int AVRoomProxy::StartChorus(const char* openId) {
    VYX_LOG(0, kTag, "[API]");
    // The null test must stand first, since the second test reads the first character. Both come
    // before the thread check in OnRoom.
    if (!openId || !*openId) return AV_ERR_INVALID_ARGUMENT;
    return OnRoom([openId](AVRoomMultiImpl& r) { return r.StartChorus(openId); });
}

int AVRoomProxy::StopChorus() {
    VYX_LOG(0, kTag, "[API]");
    return OnRoom([](AVRoomMultiImpl& r) { return r.StopChorus(); });
}

int AVRoomProxy::StartChorusVocalAccompaniment(const char* openId) {
    VYX_LOG(0, kTag, "[API]");
    if (!openId || !*openId) return AV_ERR_INVALID_ARGUMENT;
    VYX_LOGI(kTag, "StartChorusVocalAccompaniment: %s", openId);
    if (!util::CheckOnMainThread()) return AV_ERR_NOT_ON_MAIN_THREAD;
    AVScopePtr<AVCoreAudioCtrl> audio = TakeAudioCtrl();
    AVScopePtr<AVCoreRoomMulti> room = TakeRoom();
    AVRoomMultiImpl* impl = Impl(room);
    if (!audio || !impl) return AV_ERR_ROOM_NOT_EXIST;
    // The room is asked before anything is started, so a refusal leaves the audio control
    // untouched and its code goes back to the caller.
    int ret = impl->CheckAcceptChorus(openId);
    if (ret != 0) {
        VYX_LOGE(kTag, "AV_ASSERT_MESSAGE %s", "ERROR. CheckAcceptChorus Failed.");
        return ret;
    }
    // The audio side starts before the room is told. When it fails, the call ends here and the
    // room does not hear of the accompaniment.
    ret = audio->StartChorusVocalAccompaniment(openId);
    if (ret != 0) {
        VYX_LOGE(kTag, "AV_ASSERT_MESSAGE %s", "ERROR. StartChorusVocalAccompaniment Failed.");
        return ret;
    }
    return impl->StartChorusVocalAccompaniment(openId);
}

int AVRoomProxy::StopChorusVocalAccompainement() {
    VYX_LOGI(kTag, "StopChorusVocalAccompainement");
    if (!util::CheckOnMainThread()) return AV_ERR_NOT_ON_MAIN_THREAD;
    AVScopePtr<AVCoreAudioCtrl> audio = TakeAudioCtrl();
    AVScopePtr<AVCoreRoomMulti> room = TakeRoom();
    AVRoomMultiImpl* impl = Impl(room);
    if (!audio || !impl) return AV_ERR_ROOM_NOT_EXIST;
    // Audio first and then the room, the same order as at the start; the caller gets the room's
    // answer.
    audio->StopChorusVocalAccompaniment();
    return impl->StopChorusVocalAccompaniment();
}

}  // namespace korvane::av
