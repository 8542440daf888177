/*
 * Forwards each demo call to the SDK object responsible for it and hands the result back. DemoSdk
 * holds no state: the context, and the room, audio, effect or voice-message object behind it, is
 * looked up again for every call. Calls therefore take effect in the order the caller makes them,
 * and any order the SDK needs, such as InitEngine before EnterRoom, is the caller's to keep.
 * Tickets are the exception to the lookup, since KEVAuthBuffer builds them without the context.
 */
#include "app/demo/demo_sdk.h"

namespace vyx::demo {
namespace {

// Dereferences the instance at once, so GetInstance has to yield an object whenever a DemoSdk call
// is made.
IZRPContext& Context() {
    return *IZRPContext::GetInstance();
}
// Asked for on every call, so no control pointer is held across Uninit and a later InitEngine.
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
// The application id goes in as text here but as a number in GenAuthBuffer;
// DemoMainLogic::AppIdNumber does the conversion.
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
// The SDK's third parameter gets a default value from the empty braces, so callers of DemoSdk have
// no influence on it.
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
    return Audio()->EnableAudioCaptureDevice(on);
}
// The result must come back unchanged: DemoMainLogic::EnableSpeaker compares it with
// kErrRoomNotExist to decide whether to remember the wish.
long DemoSdk::EnableAudioPlayDevice(bool on) {
    return Audio()->EnableAudioPlayDevice(on);
}
long DemoSdk::EnableAudioSend(bool on) {
    return Audio()->EnableAudioSend(on);
}
long DemoSdk::EnableAudioRecv(bool on) {
    return Audio()->EnableAudioRecv(on);
}
long DemoSdk::EnableLoopBack(bool on) {
    return Audio()->EnableLoopBack(on);
}
long DemoSdk::SetAudioMixCount(int count) {
    return Audio()->SetAudioMixCount(count);
}
long DemoSdk::TrackingVolume(float intervalSeconds) {
    return Audio()->TrackingVolume(intervalSeconds);
}
// The 0 is fixed and not taken from the SDK, so it tells the caller nothing about whether tracking
// was running.
long DemoSdk::StopTrackingVolume() {
    Audio()->StopTrackingVolume();
    return 0;
}
bool DemoSdk::IsAudioRecvEnabled() {
    return Audio()->IsAudioRecvEnabled();
}
bool DemoSdk::IsAudioPlayDeviceEnabled() {
    return Audio()->IsAudioPlayDeviceEnabled();
}

bool DemoSdk::IsAccompanyPlayEnd() {
    return Effect()->IsAccompanyPlayEnd();
}
long DemoSdk::StopAccompany(int ducker) {
    return Effect()->StopAccompany(ducker);
}
long DemoSdk::SetAccompanyKey(int key) {
    return Effect()->SetAccompanyKey(key);
}
long DemoSdk::StartAccompany(const std::string& path, bool loopBack, int loopCount) {
    return Effect()->StartAccompany(path, loopBack, loopCount);
}

// Room id, open id and key are all strings, so the compiler does not notice swapped arguments. The
// order here has to match KEVAuthBuffer's.
std::vector<uint8_t> DemoSdk::GenAuthBuffer(uint32_t appId, const std::string& roomId,
                                            const std::string& openId, const std::string& key) {
    return KEVAuthBuffer::GenAuthBuffer(appId, roomId, openId, key);
}

// DemoMainLogic::pttBtnClick takes 0 as accepted and only then lets the voice-message window open,
// so this call comes before the recording calls made from there.
long DemoSdk::ApplyPTTAuthbuffer(const std::vector<uint8_t>& ticket) {
    return Ptt()->ApplyPTTAuthbuffer(ticket);
}
long DemoSdk::StartRecording(const std::string& path) {
    return Ptt()->StartRecording(path);
}
long DemoSdk::StopRecording() {
    return Ptt()->StopRecording();
}
long DemoSdk::CancelRecording() {
    return Ptt()->CancelRecording();
}
long DemoSdk::PauseRecording() {
    return Ptt()->PauseRecording();
}
long DemoSdk::ResumeRecording() {
    return Ptt()->ResumeRecording();
}
long DemoSdk::UploadRecordedFile(const std::string& path) {
    return Ptt()->UploadRecordedFile(path);
}
// The file id comes first and the local path second; both are strings, so a swap would still
// compile.
long DemoSdk::DownloadRecordedFile(const std::string& fileId, const std::string& path) {
    return Ptt()->DownloadRecordedFile(fileId, path);
}
long DemoSdk::PlayRecordedFile(const std::string& path) {
    return Ptt()->PlayRecordedFile(path);
}
// Calls the SDK's own overload with a voice type; the version above passes none instead of
// choosing a default.
long DemoSdk::PlayRecordedFile(const std::string& path, int voiceType) {
    return Ptt()->PlayRecordedFile(path, voiceType);
}
long DemoSdk::SpeechToText(const std::string& fileId) {
    return Ptt()->SpeechToText(fileId);
}
long DemoSdk::StartRecordingWithStreamingRecognition(const std::string& path, const std::string& language) {
    return Ptt()->StartRecordingWithStreamingRecognition(path, language);
}
long DemoSdk::GetVoiceFileDuration(const std::string& path) {
    return Ptt()->GetVoiceFileDuration(path);
}
// The microphone and speaker levels and volumes below are read and set through the voice-message
// object, not through the audio control.
int DemoSdk::GetMicLevel() {
    return Ptt()->GetMicLevel();
}
int DemoSdk::GetMicVolume() {
    return Ptt()->GetMicVolume();
}
int DemoSdk::GetSpeakerLevel() {
    return Ptt()->GetSpeakerLevel();
}
int DemoSdk::GetSpeakerVolume() {
    return Ptt()->GetSpeakerVolume();
}
long DemoSdk::SetMicVolume(int volume) {
    return Ptt()->SetMicVolume(volume);
}
long DemoSdk::SetSpeakerVolume(int volume) {
    return Ptt()->SetSpeakerVolume(volume);
}

}  // namespace vyx::demo
