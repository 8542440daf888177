#include "app/demo/demo_sdk.h"

#include <type_traits>

namespace vyx::demo {
namespace {

// The audio-control, effect and voice-message classes gain their operations step by step; an
// operation the linked public classes do not offer answers "not implemented" (1006) here.
constexpr long kNotImplemented = 1006;

template <class T, class F>
long Call(T* object, F&& call) {
    if constexpr (std::is_invocable_v<F, T&>) {
        return object ? static_cast<long>(call(*object)) : kNotImplemented;
    } else {
        return kNotImplemented;
    }
}

template <class R, class T, class F>
R Get(T* object, F&& call, R otherwise) {
    if constexpr (std::is_invocable_v<F, T&>) {
        return object ? static_cast<R>(call(*object)) : otherwise;
    } else {
        return otherwise;
    }
}

IZRPContext& Context() {
    return *IZRPContext::GetInstance();
}
IZRPAudioCtrl* Audio() {
    return Context().GetAudioCtrl();
}
IZRPAudioEffectCtrl* Effect() {
    return Context().GetAudioEffectCtrl();
}
IZRPPTT* Ptt() {
    return Context().GetPTT();
}

}  // namespace

void DemoSdk::Poll() {
    Context().Poll();
}
std::string DemoSdk::GetSDKVersion() {
    return Context().GetSDKVersion();
}
long DemoSdk::SetTestEnv(bool on) {
    return Context().SetTestEnv(on);
}
long DemoSdk::SetRecvMixStreamCount(int count) {
    return Context().SetRecvMixStreamCount(count);
}
void DemoSdk::SetAppVersion(const std::string& version) {
    Context().SetAppVersion(version);
}
long DemoSdk::InitEngine(const std::string& appId, const std::string& openId) {
    return Context().InitEngine(appId, openId);
}
long DemoSdk::EnterRoom(const std::string& roomId, int roomType, const std::vector<uint8_t>& ticket) {
    return Context().EnterRoom(roomId, roomType, ticket);
}
long DemoSdk::ExitRoom() {
    return Context().ExitRoom();
}
long DemoSdk::Uninit() {
    return Context().Uninit();
}
long DemoSdk::Pause() {
    return Context().Pause();
}
long DemoSdk::Resume() {
    return Context().Resume();
}

long DemoSdk::ChangeRoomType(int roomType) {
    return Context().GetRoom()->ChangeRoomType(roomType);
}
long DemoSdk::StartRoomSharing(const std::string& roomId, const std::string& openId) {
    return Context().GetRoom()->StartRoomSharing(roomId, openId, {});
}
long DemoSdk::StopRoomSharing() {
    return Context().GetRoom()->StopRoomSharing();
}
long DemoSdk::SwitchRoom(const std::string& roomId, const std::vector<uint8_t>& ticket) {
    return Context().GetRoom()->SwitchRoom(roomId, ticket);
}
std::string DemoSdk::GetQualityTips() {
    return Context().GetRoom()->GetQualityTips();
}

long DemoSdk::EnableAudioCaptureDevice(bool on) {
    return Call(Audio(), [&](auto& a) -> decltype(a.EnableAudioCaptureDevice(on)) {
        return a.EnableAudioCaptureDevice(on);
    });
}
long DemoSdk::EnableAudioPlayDevice(bool on) {
    return Call(Audio(), [&](auto& a) -> decltype(a.EnableAudioPlayDevice(on)) {
        return a.EnableAudioPlayDevice(on);
    });
}
long DemoSdk::EnableAudioSend(bool on) {
    return Call(Audio(), [&](auto& a) -> decltype(a.EnableAudioSend(on)) { return a.EnableAudioSend(on); });
}
long DemoSdk::EnableAudioRecv(bool on) {
    return Call(Audio(), [&](auto& a) -> decltype(a.EnableAudioRecv(on)) { return a.EnableAudioRecv(on); });
}
long DemoSdk::EnableLoopBack(bool on) {
    return Call(Audio(), [&](auto& a) -> decltype(a.EnableLoopBack(on)) { return a.EnableLoopBack(on); });
}
long DemoSdk::SetAudioMixCount(int count) {
    return Call(Audio(),
                [&](auto& a) -> decltype(a.SetAudioMixCount(count)) { return a.SetAudioMixCount(count); });
}
long DemoSdk::TrackingVolume(float intervalSeconds) {
    return Call(Audio(), [&](auto& a) -> decltype(a.TrackingVolume(intervalSeconds)) {
        return a.TrackingVolume(intervalSeconds);
    });
}
long DemoSdk::StopTrackingVolume() {
    Audio()->StopTrackingVolume();
    return 0;
}
bool DemoSdk::IsAudioRecvEnabled() {
    return Get(
        Audio(), [](auto& a) -> decltype(a.IsAudioRecvEnabled()) { return a.IsAudioRecvEnabled(); }, false);
}
bool DemoSdk::IsAudioPlayDeviceEnabled() {
    return Get(
        Audio(),
        [](auto& a) -> decltype(a.IsAudioPlayDeviceEnabled()) { return a.IsAudioPlayDeviceEnabled(); },
        false);
}

bool DemoSdk::IsAccompanyPlayEnd() {
    return Get(
        Effect(), [](auto& e) -> decltype(e.IsAccompanyPlayEnd()) { return e.IsAccompanyPlayEnd(); }, true);
}
long DemoSdk::StopAccompany(int ducker) {
    return Call(Effect(),
                [&](auto& e) -> decltype(e.StopAccompany(ducker)) { return e.StopAccompany(ducker); });
}
long DemoSdk::SetAccompanyKey(int key) {
    return Call(Effect(),
                [&](auto& e) -> decltype(e.SetAccompanyKey(key)) { return e.SetAccompanyKey(key); });
}
long DemoSdk::StartAccompany(const std::string& path, bool loopBack, int loopCount) {
    return Call(Effect(), [&](auto& e) -> decltype(e.StartAccompany(path, loopBack, loopCount)) {
        return e.StartAccompany(path, loopBack, loopCount);
    });
}

std::vector<uint8_t> DemoSdk::GenAuthBuffer(uint32_t appId, const std::string& roomId,
                                            const std::string& openId, const std::string& key) {
    return KEVAuthBuffer::GenAuthBuffer(appId, roomId, openId, key);
}

long DemoSdk::ApplyPTTAuthbuffer(const std::vector<uint8_t>& ticket) {
    return Call(Ptt(), [&](auto& p) -> decltype(p.ApplyPTTAuthbuffer(ticket)) {
        return p.ApplyPTTAuthbuffer(ticket);
    });
}
long DemoSdk::StartRecording(const std::string& path) {
    return Call(Ptt(), [&](auto& p) -> decltype(p.StartRecording(path)) { return p.StartRecording(path); });
}
long DemoSdk::StopRecording() {
    return Call(Ptt(), [](auto& p) -> decltype(p.StopRecording()) { return p.StopRecording(); });
}
long DemoSdk::CancelRecording() {
    return Call(Ptt(), [](auto& p) -> decltype(p.CancelRecording()) { return p.CancelRecording(); });
}
long DemoSdk::PauseRecording() {
    return Call(Ptt(), [](auto& p) -> decltype(p.PauseRecording()) { return p.PauseRecording(); });
}
long DemoSdk::ResumeRecording() {
    return Call(Ptt(), [](auto& p) -> decltype(p.ResumeRecording()) { return p.ResumeRecording(); });
}
long DemoSdk::UploadRecordedFile(const std::string& path) {
    return Call(Ptt(),
                [&](auto& p) -> decltype(p.UploadRecordedFile(path)) { return p.UploadRecordedFile(path); });
}
long DemoSdk::DownloadRecordedFile(const std::string& fileId, const std::string& path) {
    return Call(Ptt(), [&](auto& p) -> decltype(p.DownloadRecordedFile(fileId, path)) {
        return p.DownloadRecordedFile(fileId, path);
    });
}
long DemoSdk::PlayRecordedFile(const std::string& path) {
    return Call(Ptt(),
                [&](auto& p) -> decltype(p.PlayRecordedFile(path)) { return p.PlayRecordedFile(path); });
}
long DemoSdk::PlayRecordedFile(const std::string& path, int voiceType) {
    return Call(Ptt(), [&](auto& p) -> decltype(p.PlayRecordedFile(path, voiceType)) {
        return p.PlayRecordedFile(path, voiceType);
    });
}
long DemoSdk::SpeechToText(const std::string& fileId) {
    return Call(Ptt(), [&](auto& p) -> decltype(p.SpeechToText(fileId)) { return p.SpeechToText(fileId); });
}
long DemoSdk::StartRecordingWithStreamingRecognition(const std::string& path, const std::string& language) {
    return Call(Ptt(), [&](auto& p) -> decltype(p.StartRecordingWithStreamingRecognition(path, language)) {
        return p.StartRecordingWithStreamingRecognition(path, language);
    });
}
long DemoSdk::GetVoiceFileDuration(const std::string& path) {
    return Call(Ptt(), [&](auto& p) -> decltype(p.GetVoiceFileDuration(path)) {
        return p.GetVoiceFileDuration(path);
    });
}
int DemoSdk::GetMicLevel() {
    return Get(
        Ptt(), [](auto& p) -> decltype(p.GetMicLevel()) { return p.GetMicLevel(); }, 0);
}
int DemoSdk::GetMicVolume() {
    return Get(
        Ptt(), [](auto& p) -> decltype(p.GetMicVolume()) { return p.GetMicVolume(); }, 0);
}
int DemoSdk::GetSpeakerLevel() {
    return Get(
        Ptt(), [](auto& p) -> decltype(p.GetSpeakerLevel()) { return p.GetSpeakerLevel(); }, 0);
}
int DemoSdk::GetSpeakerVolume() {
    return Get(
        Ptt(), [](auto& p) -> decltype(p.GetSpeakerVolume()) { return p.GetSpeakerVolume(); }, 0);
}
long DemoSdk::SetMicVolume(int volume) {
    return Call(Ptt(), [&](auto& p) -> decltype(p.SetMicVolume(volume)) { return p.SetMicVolume(volume); });
}
long DemoSdk::SetSpeakerVolume(int volume) {
    return Call(Ptt(),
                [&](auto& p) -> decltype(p.SetSpeakerVolume(volume)) { return p.SetSpeakerVolume(volume); });
}

}  // namespace vyx::demo
