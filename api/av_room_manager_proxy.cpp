/*
 * Turns each administration call into one request to the shared IMManagerImpl. The public methods
 * differ only in the operation constant they choose; all go through Send, which checks the thread
 * and then returns the manager's answer unchanged.
 */
#include "api/av_room_manager_proxy.h"

#include "api/av_error_codes.h"
#include "api/im_manager_impl.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"

namespace korvane::av {
namespace {

// Every operation: the main thread only, then the manager's checks and the request.
int Send(int operateType, const char* receiver, bool value) {
    // The thread check comes first, so a null receiver off the main thread gives 1007 and not the
    // manager's 1004.
    if (!util::CheckOnMainThread()) return AV_ERR_NOT_ON_MAIN_THREAD;
    return IMManagerImpl::GetInstance()->Request(operateType, receiver, value);
}

}  // namespace

int AVRoomManagerProxy::EnableAudioCaptureDevice(bool enable, const char* receiver) {
    return Send(IMManagerImpl::kCaptureDevice, receiver, enable);
}
int AVRoomManagerProxy::EnableAudioPlayDevice(bool enable, const char* receiver) {
    return Send(IMManagerImpl::kPlayDevice, receiver, enable);
}
int AVRoomManagerProxy::EnableAudioSend(bool enable, const char* receiver) {
    return Send(IMManagerImpl::kAudioSend, receiver, enable);
}
int AVRoomManagerProxy::EnableAudioRecv(bool enable, const char* receiver) {
    return Send(IMManagerImpl::kAudioRecv, receiver, enable);
}
int AVRoomManagerProxy::EnableMic(bool enable, const char* receiver) {
    return Send(IMManagerImpl::kMic, receiver, enable);
}
int AVRoomManagerProxy::EnableSpeaker(bool enable, const char* receiver) {
    return Send(IMManagerImpl::kSpeaker, receiver, enable);
}
// A query has nothing to switch, so true merely fills the value parameter; the same holds for the
// speaker query.
int AVRoomManagerProxy::GetMicState(const char* receiver) {
    return Send(IMManagerImpl::kMicState, receiver, true);
}
int AVRoomManagerProxy::GetSpeakerState(const char* receiver) {
    return Send(IMManagerImpl::kSpeakerState, receiver, true);
}
// Locking and unlocking share one operation: forbid travels as the value.
int AVRoomManagerProxy::ForbidUserOperation(bool forbid, const char* receiver) {
    return Send(IMManagerImpl::kForbidUserOperation, receiver, forbid);
}

}  // namespace korvane::av
