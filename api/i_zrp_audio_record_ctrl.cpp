/*
 * Drives the recorder, its preview and the mixing of recorded files through the audio part of the
 * process facade. Calls return the facade's code at once; recording, preview and mixing end later
 * in one of three plain callbacks, which pack their values into JSON and raise event 30, 31 or 32
 * on the context singleton. No state is kept here, so the order of start, pause, resume and stop
 * is judged by the facade.
 */
#include "vyx/i_zrp_audio_record_ctrl.h"

#include <json/value.h>

#include "api/av_audio_ctrl_proxy.h"
#include "api/av_context_proxy.h"
#include "vyx/i_zrp_context.h"

using korvane::av::AUDIO_RECORDING_TYPE;
using korvane::av::AVAudioCtrlProxy;
using korvane::av::AVContextProxy;

namespace {

AVAudioCtrlProxy* Facade() {
    return AVContextProxy::CreateInstance()->GetAudioCtrl();
}

// Json::Value must not be built from a null char pointer, so a missing path becomes an empty
// string and the field is still present in the event.
const char* Text(const char* text) {
    return text ? text : "";
}

// The recorder's completions, called by the facade on the main thread only; each becomes one event
// of the application's delegate.
void OnRecordCompleted(int result, const char* filePath, int durationMs) {
    Json::Value data(Json::objectValue);
    data["result"] = result;
    data["filepath"] = Text(filePath);
    data["duration"] = durationMs;
    // The callback is a plain function without a user pointer, so it has to find the context
    // through its singleton.
    IZRPContext::GetInstance()->eventNotifyMsg(30, data);
}

// A preview writes no file, so its event carries the result alone.
void OnPreviewCompleted(int result) {
    Json::Value data(Json::objectValue);
    data["result"] = result;
    IZRPContext::GetInstance()->eventNotifyMsg(31, data);
}

// Adds the separate microphone file to what the record event carries; either path may be null and
// is then sent as an empty string.
void OnMixCompleted(int result, const char* filePath, const char* micFilePath, int durationMs) {
    Json::Value data(Json::objectValue);
    data["result"] = result;
    data["filepath"] = Text(filePath);
    data["mic_filepath"] = Text(micFilePath);
    data["duration"] = durationMs;
    IZRPContext::GetInstance()->eventNotifyMsg(32, data);
}

}  // namespace

// Created on first use and never deleted, so the pointer stays valid until the process ends. The
// language makes the first call safe against a second thread.
IZRPAudioRecordCtrl* IZRPAudioRecordCtrl::GetInstance() {
    static IZRPAudioRecordCtrl* instance = new IZRPAudioRecordCtrl;
    return instance;
}

int IZRPAudioRecordCtrl::StartRecord(int type, const std::string& dstFile, const std::string& accMixFile,
                                     const std::string& accPlayFile) {
    // type is cast without a range check here, so judging an unknown value is left to the facade.
    return Facade()->StartRecording(static_cast<AUDIO_RECORDING_TYPE>(type), dstFile.c_str(),
                                    accMixFile.c_str(), accPlayFile.c_str(), &OnRecordCompleted);
}
int IZRPAudioRecordCtrl::StopRecord() {
    return Facade()->StopRecording();
}
int IZRPAudioRecordCtrl::PauseRecord() {
    return Facade()->PauseRecording();
}
int IZRPAudioRecordCtrl::ResumeRecord() {
    return Facade()->ResumeRecording();
}
int IZRPAudioRecordCtrl::SetAccompanyFile(const std::string& path) {
    return Facade()->SetAccompanyFile(path.c_str());
}
int IZRPAudioRecordCtrl::GetAccompanyTotalTimeByMs() {
    return Facade()->GetAccompanyTotalTimeByMs();
}
int IZRPAudioRecordCtrl::GetRecordTimeByMs() {
    return Facade()->GetRecordTimeByMs();
}
int IZRPAudioRecordCtrl::SetRecordTimeByMs(int playTimeMs, int recordTimeMs) {
    return Facade()->SetRecordingTimeByMs(playTimeMs, recordTimeMs);
}
int IZRPAudioRecordCtrl::SetRecordKaraokeType(int type) {
    return Facade()->SetRecordingKaraokeType(type);
}
int IZRPAudioRecordCtrl::GetRecordFileDurationByMs() {
    return Facade()->GetRecordingFileDurationByMs();
}
int IZRPAudioRecordCtrl::StartPreview() {
    return Facade()->StartPreview(&OnPreviewCompleted);
}
int IZRPAudioRecordCtrl::StopPreview() {
    return Facade()->StopPreview();
}
int IZRPAudioRecordCtrl::PausePreview() {
    return Facade()->PausePreview();
}
int IZRPAudioRecordCtrl::ResumePreview() {
    return Facade()->ResumePreview();
}
int IZRPAudioRecordCtrl::SetPreviewTimeByMs(int ms) {
    return Facade()->SetPreviewTimeByMs(ms);
}
int IZRPAudioRecordCtrl::GetPreviewTimeByMs() {
    return Facade()->GetPreviewTimeByMs();
}
int IZRPAudioRecordCtrl::SetMixWeights(float micWeight, float accWeight) {
    return Facade()->SetMixWeights(micWeight, accWeight);
}
int IZRPAudioRecordCtrl::AdjustAudioTimeByMs(int ms) {
    return Facade()->AdjustAudioTimeByMs(ms);
}
int IZRPAudioRecordCtrl::MixRecordFile(bool needMicData) {
    return Facade()->MixRecordingFile(needMicData, &OnMixCompleted);
}
int IZRPAudioRecordCtrl::CancelMixRecordFile() {
    return Facade()->CancelMixRecordingFile();
}
