#include "api/av_audio_ctrl_proxy.h"

#include "api/av_error_codes.h"

namespace korvane::av {

int AVAudioCtrlProxy::PauseAudio() {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::ResumeAudio() {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::GetMicVolume() {
    return 0;
}
int AVAudioCtrlProxy::SetMicVolume(unsigned int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::GetMicDynamicVolume() {
    return 0;
}
int AVAudioCtrlProxy::GetSpeakerVolume() {
    return 0;
}
int AVAudioCtrlProxy::SetSpeakerVolume(unsigned int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::GetSpeakerDynamicVolume() {
    return 0;
}
int AVAudioCtrlProxy::SetSpeakerVolumeByOpenID(const char*, int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::GetSpeakerVolumeByOpenID(const char*) {
    return 0;
}
int AVAudioCtrlProxy::SetMicDeviceVolume(unsigned int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::GetMicDeviceVolume() {
    return 0;
}
int AVAudioCtrlProxy::SetSpeakerDeviceVolume(unsigned int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::GetSpeakerDeviceVolume() {
    return 0;
}
int AVAudioCtrlProxy::EnableAudioCaptureDevice(bool) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::EnableAudioPlayDevice(bool) {
    return AV_ERR_NOT_IMPLEMENTED;
}
bool AVAudioCtrlProxy::IsAudioCaptureDeviceEnabled() {
    return false;
}
bool AVAudioCtrlProxy::IsAudioPlayDeviceEnabled() {
    return false;
}
int AVAudioCtrlProxy::EnableAudioSend(bool) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::EnableAudioRecv(bool) {
    return AV_ERR_NOT_IMPLEMENTED;
}
bool AVAudioCtrlProxy::IsAudioSendEnabled() {
    return false;
}
bool AVAudioCtrlProxy::IsAudioRecvEnabled() {
    return false;
}
int AVAudioCtrlProxy::EnableLoopBack(bool) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::SetAccompanyKey(int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::StartRecordForHardwareDelayTest(AVAccompanyCompleteCallbackSafe*) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::StopRecordForHardwareDelayTest() {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::SetHardWareDelay(int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
void AVAudioCtrlProxy::SetHardWareDelay() {}
int AVAudioCtrlProxy::GetHardWareDelay() {
    return 0;
}
int AVAudioCtrlProxy::StartPreviewDelayTest(AVAccompanyCompleteCallbackSafe*) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::StopPreviewDelayTest() {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::StartAccompany(const char*, bool, int, int, unsigned int,
                                     AVAccompanyCompleteCallbackSafe*) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::StopAccompany(int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::PauseAccompany() {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::ResumeAccompany() {
    return AV_ERR_NOT_IMPLEMENTED;
}
bool AVAudioCtrlProxy::IsAccompanyPlayEnd() {
    return false;
}
int AVAudioCtrlProxy::EnableAccompanyPlay(bool) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::EnableAccompanyLoopBack(bool) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::SetAccompanyVolume(int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::GetAccompanyVolume() {
    return 0;
}
int AVAudioCtrlProxy::GetAccompanyFileTotalTimeByMs() {
    return 0;
}
int AVAudioCtrlProxy::GetAccompanyFileCurrentPlayedTimeByMs() {
    return 0;
}
int AVAudioCtrlProxy::GetAccompanyFileTotalTimeByMs(const char*) {
    return 0;
}
int AVAudioCtrlProxy::GetAccompanyFileCurrentPlayedTimeByMs(const char*) {
    return 0;
}
int AVAudioCtrlProxy::SetAccompanyFileCurrentPlayedTimeByMs(unsigned int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::GetEffectsVolume() {
    return 0;
}
int AVAudioCtrlProxy::SetEffectsVolume(int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::GetEffectVolume(int) {
    return 0;
}
int AVAudioCtrlProxy::SetEffectVolume(int, int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::PlayEffect(int, const char*, bool, double, double, int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::PauseEffect(int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::PauseAllEffects() {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::ResumeEffect(int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::ResumeAllEffects() {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::StopEffect(int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::StopAllEffects() {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::StartRecord(const char*, int, int, bool, bool, bool) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::StopRecord() {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::PauseRecord() {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::ResumeRecord() {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::EnableRecordLocalMic(bool) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::EnableRecordAccompany(bool) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::EnableRecordRemote(bool) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::InitSpatializer(const char*) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::EnableSpatializer(bool, bool) {
    return AV_ERR_NOT_IMPLEMENTED;
}
bool AVAudioCtrlProxy::IsEnableSpatializer() {
    return false;
}
int AVAudioCtrlProxy::EnableAudioDispatcher(bool) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::SetAudioMixCount(int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::StartRealTimeASR(AVASRChannel*) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::StopRealTimeASR() {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::SetAudioDataCallback(AUDIO_DATA_TYPE, VYXAudioDataCallback, void*) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::SetAudioDataFormat(AUDIO_DATA_TYPE, AudioFrameDesc) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::GetAudioDataFormat(AUDIO_DATA_TYPE, AudioFrameDesc&) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::SetAudioDataVolume(AUDIO_DATA_TYPE, float) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::GetAudioDataVolume(AUDIO_DATA_TYPE, float*) {
    return 0;
}
int AVAudioCtrlProxy::SetAudioDataDBVolume(AUDIO_DATA_TYPE, int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::GetAudioDataDBVolume(AUDIO_DATA_TYPE, int*) {
    return 0;
}
int AVAudioCtrlProxy::SetVoiceType(int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::SetKaraokeType(int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::SetKaraokeType(_tag_IZRP_VOICE_TYPE_EQUALIZER*, _tag_IZRP_VOICE_TYPE_REVERB*) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::GetDynamicVolumeById(const char*) {
    return 0;
}

}  // namespace korvane::av
