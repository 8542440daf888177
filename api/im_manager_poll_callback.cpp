/*
 * Takes room messages off the main-thread queue and settles each one as an answer or a request. An
 * answer raises an event only if the manager still holds its request as pending. A request passes
 * the sender, type, value and time stamp checks, is executed on the host with the member's own
 * lock lifted, is raised as an event, and is then answered through the manager. A refused request
 * is only logged, so its sender hears nothing back.
 */
#include "api/im_manager_poll_callback.h"

#include "api/im_manager_impl.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {
namespace {

constexpr const char* kTag = LogWriter::kTag;
constexpr int kStaleRequest = 7016;
// Bounds the index into ManangerTimeStamp's nine stamps, so a new operate type needs this, the
// enumeration and that array changed together.
constexpr int kLastOperateType = 8;

std::string ReadText(const Json::Value& object, const char* key) {
    std::string text;
    ReadJson(object, key, text);
    return text;
}

}  // namespace

// Posts even when already on the main thread, so handling never runs inside the caller. The
// closure holds its own copy because the caller's message may be gone by then; without a schedule
// the message is dropped.
void IMManagerPollCallBack::handleRoomOperator(const Json::Value& message) {
    AVScopePtr<AVMainThreadTaskSchedule> schedule;
    if (!AVMainThreadTaskSchedule::GetInstance(schedule)) return;
    schedule->PostTask(
        this, BindClosure(MakeClosure("tag_ac_IMManagerPollCallBackhandleRoomOperatorOnMainThread",
                                      [this, copy = message] { handleRoomOperatorOnMainThread(copy); })));
}

void IMManagerPollCallBack::CleanTimeoutCacheOnMainThread() {
    AVScopePtr<AVMainThreadTaskSchedule> schedule;
    if (!AVMainThreadTaskSchedule::GetInstance(schedule)) return;
    if (schedule->IsOnThread()) return m_manager.CheckTimeOutRookie();
    schedule->PushTask(this,
                       BindClosure(MakeClosure("tag_ac_IMManagerPollCallBackCleanTimeoutCacheOnMainThread",
                                               [this] { m_manager.CheckTimeOutRookie(); })));
}

void IMManagerPollCallBack::doCallBack(const Json::Value& message, int operateType) {
    m_manager.Host().RaiseEvent(operateType, message);
}

// The approver is consulted last, only for senders the settings do not already admit; with no
// approver set, such a sender is refused.
bool IMManagerPollCallBack::IsAllowedSender(const std::string& sender, int operateType) {
    const RoomAdminPolicy& policy = m_manager.Policy();
    if (policy.executeFromAnyone || policy.administrators.count(sender) != 0) return true;
    return policy.approver && policy.approver(sender, operateType);
}

// Takes the message by value because Execute may write the state it found into it before it is
// raised.
void IMManagerPollCallBack::handleRoomOperatorOnMainThread(Json::Value message) {
    bool isAck = false;
    // Without a boolean flag the message is neither request nor answer, and is dropped before any
    // logging.
    if (!ReadJson(message, "isACK", isAck)) return;
    uint64_t timeStamp = 0;
    const bool hasTimeStamp = ReadJson(message, "TimeStamp", timeStamp);
    int type = -1;
    const bool hasType = ReadJson(message, "OperateType", type);
    bool value = false;
    const bool hasValue = ReadJson(message, "OperateValue", value);
    const std::string sender = ReadText(message, "SenderID");
    const std::string uuid = ReadText(message, "UUID");
    VYX_LOGI(kTag, "RoomManager Operator type:%d", type);
    VYX_LOGI(kTag, "RoomManager Operator value:%s", hasValue ? (value ? "true" : "false") : "none");
    VYX_LOGI(kTag, "RoomManager Operator senderID:%s ", sender.c_str());
    VYX_LOGI(kTag, "RoomManager Operator receiverID:%s ", ReadText(message, "ReceiverID").c_str());
    VYX_LOGI(kTag, "RoomManager Operator opTimeStamp:%llu ", static_cast<unsigned long long>(timeStamp));
    VYX_LOGI(kTag, "RoomManager Operator isACK:%s ", isAck ? "true" : "false");

    if (isAck) {
        // The check also forgets the request, so a second answer with the same UUID raises
        // nothing.
        if (m_manager.CheckRookieStatus(uuid))
            doCallBack(message, type);
        else
            VYX_LOGI(kTag, "message UUID: %s is time out do not run callback", uuid.c_str());
        return;
    }

    // A request: only from an administrator of this member, of a known type, well formed and newer
    // than the sender's last request of that type.
    if (!IsAllowedSender(sender, type)) {
        VYX_LOGE(kTag, "Operatortype:%d From %s is refused: the sender is not an administrator", type,
                 sender.c_str());
        return;
    }
    // Must precede the stamp lookup, which uses type as an array index.
    if (!hasType || type < 0 || type > kLastOperateType || !hasTimeStamp) {
        VYX_LOGE(kTag, "Operatortype:%d From %s is Failed because the type or time stamp is invalid", type,
                 sender.c_str());
        return;
    }
    int refusal = 0;
    auto found = m_stamps.find(sender);
    if (!hasValue)
        refusal = 1004;
    else if (found != m_stamps.end() && found->second.stamps[type] >= timeStamp)
        refusal = kStaleRequest;
    m_stamps[sender].stamps[type] = timeStamp;
    if (refusal != 0) {
        VYX_LOGE(kTag, "Operatortype:%d From %s is Failed because OperateValue is Not a bool (refusal %d)",
                 type, sender.c_str(), refusal);
        return;
    }

    IMManagerHost& host = m_manager.Host();
    const bool forbidden = host.IsUserOperationForbidden();
    // The host refuses switching while the lock is on, so it is lifted for the administrator's
    // request. Afterwards the earlier state returns, unless the request was itself about the lock,
    // in which case its value becomes the new state.
    host.SetUserOperationForbidden(false);
    Execute(type, message);
    host.SetUserOperationForbidden(type == IMManagerImpl::kForbidUserOperation ? value : forbidden);
    doCallBack(message, type);
    bool answered = value;
    // Read again because Execute replaces the value for the two state reports; the request's own
    // UUID lets the asker match the answer.
    ReadJson(message, "OperateValue", answered);
    m_manager.sendRoomOperatorBOOL(type, sender, answered, uuid, true, 0);
}

// Capture, sending and microphone can only be switched off from afar: a request to switch them on
// does nothing here, yet is still raised and answered. Playback, receiving and speaker follow the
// value both ways.
void IMManagerPollCallBack::Execute(int type, Json::Value& message) {
    IMManagerHost& host = m_manager.Host();
    bool value = false;
    ReadJson(message, "OperateValue", value);
    switch (type) {
        case IMManagerImpl::kCaptureDevice:
            if (!value) host.EnableAudioCaptureDevice(false);
            break;
        case IMManagerImpl::kPlayDevice:
            host.EnableAudioPlayDevice(value);
            break;
        case IMManagerImpl::kAudioSend:
            if (!value) host.EnableAudioSend(false);
            break;
        case IMManagerImpl::kAudioRecv:
            host.EnableAudioRecv(value);
            break;
        case IMManagerImpl::kMic:
            if (!value) {
                host.EnableAudioCaptureDevice(false);
                host.EnableAudioSend(false);
            }
            break;
        case IMManagerImpl::kSpeaker:
            host.EnableAudioPlayDevice(value);
            host.EnableAudioRecv(value);
            break;
        case IMManagerImpl::kMicState:
            // On only if both the device and sending are on; with capture on and sending off the
            // report is false.
            message["OperateValue"] = host.IsAudioSendEnabled() && host.IsAudioCaptureDeviceEnabled();
            break;
        case IMManagerImpl::kSpeakerState:
            message["OperateValue"] = host.IsAudioRecvEnabled() && host.IsAudioPlayDeviceEnabled();
            break;
        case IMManagerImpl::kForbidUserOperation:
            break;  // the forbid flag is set by the caller
        default:
            break;
    }
}

}  // namespace korvane::av
