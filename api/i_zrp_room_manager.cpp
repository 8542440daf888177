/*
 * Forwards room-administration requests to the AVRoomManagerProxy obtained from the context proxy,
 * passing the receiver as a C string and returning the proxy's code unchanged. Setting the
 * approver takes another path: it writes straight into the policy held by the IMManagerImpl
 * singleton.
 */
#include "vyx/i_zrp_room_manager.h"

#include "api/av_context_proxy.h"
#include "api/im_manager_impl.h"

using korvane::av::AVContextProxy;
using korvane::av::AVRoomManagerProxy;

namespace {

AVRoomManagerProxy* Facade() {
    return AVContextProxy::CreateInstance()->GetRoomManager();
}

}  // namespace

int IZRPRoomManager::EnableMic(bool enable, const std::string& receiver) {
    return Facade()->EnableMic(enable, receiver.c_str());
}
int IZRPRoomManager::EnableSpeaker(bool enable, const std::string& receiver) {
    return Facade()->EnableSpeaker(enable, receiver.c_str());
}
int IZRPRoomManager::EnableAudioCaptureDevice(bool enable, const std::string& receiver) {
    return Facade()->EnableAudioCaptureDevice(enable, receiver.c_str());
}
int IZRPRoomManager::EnableAudioPlayDevice(bool enable, const std::string& receiver) {
    return Facade()->EnableAudioPlayDevice(enable, receiver.c_str());
}
int IZRPRoomManager::EnableAudioSend(bool enable, const std::string& receiver) {
    return Facade()->EnableAudioSend(enable, receiver.c_str());
}
int IZRPRoomManager::EnableAudioRecv(bool enable, const std::string& receiver) {
    return Facade()->EnableAudioRecv(enable, receiver.c_str());
}
int IZRPRoomManager::ForbidUserOperation(bool forbid, const std::string& receiver) {
    return Facade()->ForbidUserOperation(forbid, receiver.c_str());
}
int IZRPRoomManager::GetMicState(const std::string& receiver) {
    return Facade()->GetMicState(receiver.c_str());
}
int IZRPRoomManager::GetSpeakerState(const std::string& receiver) {
    return Facade()->GetSpeakerState(receiver.c_str());
}

// Replaces the approver and leaves the rest of the policy as it was; an empty function removes the
// earlier one. If the manager does not exist yet, GetInstance creates it here, which reads the
// settings and registers it.
void IZRPRoomManager::SetAdministrationApprover(std::function<bool(const std::string&, int)> approver) {
    korvane::av::IMManagerImpl::GetInstance()->Policy().approver = std::move(approver);
}
