#include "api/av_audio_ctrl_proxy.h"

#include "api/av_error_codes.h"

namespace korvane::av {

int AVAudioCtrlProxy::PauseAudio() {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::ResumeAudio() {
    return AV_ERR_NOT_IMPLEMENTED;
}
void AVAudioCtrlProxy::SetHardWareDelay() {}
int AVAudioCtrlProxy::StartRealTimeASR(AVASRChannel*) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::StopRealTimeASR() {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::StopAllEffects() {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVAudioCtrlProxy::StopAccompany(int) {
    return AV_ERR_NOT_IMPLEMENTED;
}

}  // namespace korvane::av
