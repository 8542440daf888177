/*
 * Connects the room-administration manager to the running SDK by passing its host calls to the
 * context helpers, the room proxy and the audio-control proxy. GetInstance builds the host, then
 * the manager on top of it with a policy read from the settings, and finally registers the manager
 * with IMManager. These are function-local statics, so the setup runs on the first call and later
 * calls return the same object.
 */
#include "api/im_manager_context_host.h"

#include "api/av_context_proxy.h"
#include "api/im_manager_impl.h"
#include "platform/settings/settings.h"
#include "room/session/avg_env_param.h"
#include "runtime/sdk/sdk_util.h"
#include "sdk/av_context_info_internal.h"

namespace korvane::av {
namespace {

AVAudioCtrlProxy& Audio() {
    return *AVContextProxy::CreateInstance()->GetAudioCtrl();
}

}  // namespace

std::string IMManagerContextHost::SelfIdentifier() {
    return AVContextInfoInternal::selfIdentifier();
}
uint64_t IMManagerContextHost::SelfUin() {
    return Util::AVGSDK::GetSelfUin();
}
bool IMManagerContextHost::IsRoomEntered() {
    return util::IsAVCoreRoomMultiEntered();
}
int IMManagerContextHost::SendC2CData(int kind, int flag, const std::list<uint64_t>& receivers,
                                      const std::string& text) {
    return AVContextProxy::CreateInstance()->GetRoom()->SendC2CData(kind, flag, receivers, text);
}
void IMManagerContextHost::RaiseEvent(int operateType, const Json::Value& message) {
    // OnRoomEvent takes a pointer to a value it may change, so it gets a copy and the caller's
    // message stays as it was. The copy dies when this method returns.
    Json::Value copy = message;
    AVContextProxy::CreateInstance()->OnRoomEvent(6000, operateType, &copy);
}
uint64_t IMManagerContextHost::NowMs() {
    return util::GetCurTimeTick();
}
int IMManagerContextHost::EnableAudioCaptureDevice(bool enable) {
    return Audio().EnableAudioCaptureDevice(enable);
}
int IMManagerContextHost::EnableAudioPlayDevice(bool enable) {
    return Audio().EnableAudioPlayDevice(enable);
}
int IMManagerContextHost::EnableAudioSend(bool enable) {
    return Audio().EnableAudioSend(enable);
}
int IMManagerContextHost::EnableAudioRecv(bool enable) {
    return Audio().EnableAudioRecv(enable);
}
bool IMManagerContextHost::IsAudioCaptureDeviceEnabled() {
    return Audio().IsAudioCaptureDeviceEnabled();
}
bool IMManagerContextHost::IsAudioPlayDeviceEnabled() {
    return Audio().IsAudioPlayDeviceEnabled();
}
bool IMManagerContextHost::IsAudioSendEnabled() {
    return Audio().IsAudioSendEnabled();
}
bool IMManagerContextHost::IsAudioRecvEnabled() {
    return Audio().IsAudioRecvEnabled();
}
bool IMManagerContextHost::IsUserOperationForbidden() {
    return Audio().getForbidOperator();
}
void IMManagerContextHost::SetUserOperationForbidden(bool forbid) {
    Audio().setForbidOperator(forbid);
}

IMManagerImpl* IMManagerImpl::GetInstance() {
    // Must stay ahead of the manager, which keeps a reference to it; statics are destroyed in
    // reverse order, so the manager goes first.
    static IMManagerContextHost host;
    // The policy is read from the settings once, while the manager is constructed; a later change
    // to the settings does not reach it through this code.
    static IMManagerImpl manager(host, [] {
        RoomAdminPolicy policy;
        policy.isAdministrator = vyx::settings::RoomAdmin();
        policy.executeFromAnyone = vyx::settings::RoomAdminOpen();
        for (const std::string& sender : vyx::settings::RoomAdminSenders())
            policy.administrators.insert(sender);
        return policy;
    }());
    // The comma expression makes the registration part of a static's initialisation, so it runs
    // once even when several threads make the first call together.
    static const bool registered = (IMManager::SetInstance(&manager), true);
    (void)registered;
    return &manager;
}

}  // namespace korvane::av
