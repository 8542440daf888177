// The audio-control facade's karaoke-recorder operations: thread check, "[API]" line, forward to the
// process's recorder.
#include "api/av_audio_ctrl_proxy.h"
#include "api/av_error_codes.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"
#include "sdk/av_audio_recording_impl.h"

namespace korvane::av {
namespace {

// Same tag as the log writer's own, so each line logged below carries it.
constexpr const char* kTag = LogWriter::kTag;
// SetRecordingKaraokeType accepts 0 to 8 inclusive: 8 is forwarded, while 9 and -1 are refused
// here.
constexpr int kMaxKaraokeType = 8;

// Looked up afresh at each call, so the facade keeps no recorder pointer of its own. The result is
// dereferenced unchecked, which makes a non-null instance a precondition.
AVAudioRecordingImpl& Recorder() {
    return *AVAudioRecordingImpl::CreateInstance();
}

// A null path reads as an empty one, both for the %s conversions, where a null pointer is
// undefined, and for the recorder's arguments.
const char* Text(const char* text) {
    return text ? text : "";
}

}  // namespace

int AVAudioCtrlProxy::StartRecording(AUDIO_RECORDING_TYPE type, const char* dst, const char* accMix,
                                     const char* accPlay, RecordCompleteCallback callback) {
    // Logged ahead of the thread check, so a refused call also leaves its line with the arguments
    // it was given.
    VYX_LOG(0, kTag, "[API]type=%d, dst=%s, accmix=%s, accplay=%s, callback = %p", static_cast<int>(type),
            Text(dst), Text(accMix), Text(accPlay), reinterpret_cast<void*>(callback));
    if (!util::CheckOnMainThread()) return AV_ERR_NOT_ON_MAIN_THREAD;
    // Stored after the thread check, because the delegate's pointer is a plain member used on the
    // main thread; an off-thread call leaves the earlier callback in place. It is stored before
    // the recorder answers, so a start the recorder refuses has still replaced it.
    m_recordingDelegate.SetRecordCallback(callback);
    // The recorder is given the address of a member, so this facade has to outlive any use the
    // recorder makes of it.
    return Recorder().StartRecording(type, Text(dst), Text(accMix), Text(accPlay), &m_recordingDelegate);
}

int AVAudioCtrlProxy::StopRecording() {
    VYX_LOG(0, kTag, "[API]");
    // The conditional looks up the recorder on the main thread only; elsewhere the error is
    // returned without touching it.
    return util::CheckOnMainThread() ? Recorder().StopRecording(STOP_RESION_NORMAL)
                                     : AV_ERR_NOT_ON_MAIN_THREAD;
}
int AVAudioCtrlProxy::PauseRecording() {
    VYX_LOG(0, kTag, "[API]");
    return util::CheckOnMainThread() ? Recorder().PauseRecording() : AV_ERR_NOT_ON_MAIN_THREAD;
}
int AVAudioCtrlProxy::ResumeRecording() {
    VYX_LOG(0, kTag, "[API]");
    return util::CheckOnMainThread() ? Recorder().ResumeRecording() : AV_ERR_NOT_ON_MAIN_THREAD;
}
int AVAudioCtrlProxy::SetAccompanyFile(const char* accPlay) {
    VYX_LOG(0, kTag, "[API]accplay=%s", Text(accPlay));
    return util::CheckOnMainThread() ? Recorder().SetAccompanyFile(Text(accPlay)) : AV_ERR_NOT_ON_MAIN_THREAD;
}
int AVAudioCtrlProxy::SetRecordingTimeByMs(int timePlay, int timeRecord) {
    VYX_LOG(0, kTag, "[API]timePlay=%d, timeRecord=%d", timePlay, timeRecord);
    // Neither time is range-checked here; negative or oversized values reach the recorder
    // unchanged.
    return util::CheckOnMainThread() ? Recorder().SetRecordTimeByMs(timePlay, timeRecord)
                                     : AV_ERR_NOT_ON_MAIN_THREAD;
}
int AVAudioCtrlProxy::SetRecordingKaraokeType(int type) {
    VYX_LOG(0, kTag, "[API]type=%d", type);
    if (!util::CheckOnMainThread()) return AV_ERR_NOT_ON_MAIN_THREAD;
    // Checked after the thread, so a type of 9 gives the thread error on another thread and the
    // argument error on the main one.
    if (type < 0 || type > kMaxKaraokeType) return AV_ERR_INVALID_ARGUMENT;
    return Recorder().SetRecordingKaraokeType(type);
}
int AVAudioCtrlProxy::StartPreview(PreviewCompleteCallback callback) {
    VYX_LOG(0, kTag, "[API]callback=0x%p", reinterpret_cast<void*>(callback));
    if (!util::CheckOnMainThread()) return AV_ERR_NOT_ON_MAIN_THREAD;
    // As with StartRecording, a refused preview has already replaced the callback.
    m_recordingDelegate.SetPreviewCallback(callback);
    return Recorder().StartPreview();
}
int AVAudioCtrlProxy::StopPreview() {
    VYX_LOG(0, kTag, "[API]");
    return util::CheckOnMainThread() ? Recorder().StopPreview() : AV_ERR_NOT_ON_MAIN_THREAD;
}
int AVAudioCtrlProxy::PausePreview() {
    VYX_LOG(0, kTag, "[API]");
    return util::CheckOnMainThread() ? Recorder().PausePreview() : AV_ERR_NOT_ON_MAIN_THREAD;
}
int AVAudioCtrlProxy::ResumePreview() {
    VYX_LOG(0, kTag, "[API]");
    return util::CheckOnMainThread() ? Recorder().ResumePreview() : AV_ERR_NOT_ON_MAIN_THREAD;
}
int AVAudioCtrlProxy::SetPreviewTimeByMs(int ms) {
    VYX_LOG(0, kTag, "[API]time=%d", ms);
    // A negative time is forwarded as it is; the recorder's answer is the result.
    return util::CheckOnMainThread() ? Recorder().SetPreviewTimeByMs(ms) : AV_ERR_NOT_ON_MAIN_THREAD;
}
int AVAudioCtrlProxy::SetMixWeights(float micWeight, float accWeight) {
    VYX_LOG(0, kTag, "[API]mic=%f, acc=%f", micWeight, accWeight);
    return util::CheckOnMainThread() ? Recorder().SetMixWeights(micWeight, accWeight)
                                     : AV_ERR_NOT_ON_MAIN_THREAD;
}
int AVAudioCtrlProxy::AdjustAudioTimeByMs(int ms) {
    VYX_LOG(0, kTag, "[API]time=%d", ms);
    return util::CheckOnMainThread() ? Recorder().AdjustAudioTimeByMs(ms) : AV_ERR_NOT_ON_MAIN_THREAD;
}
int AVAudioCtrlProxy::MixRecordingFile(bool needMicData, MixCompleteCallback callback) {
    VYX_LOG(0, kTag, "[API]needMicData=%d, callback=0x%p", needMicData ? 1 : 0,
            reinterpret_cast<void*>(callback));
    if (!util::CheckOnMainThread()) return AV_ERR_NOT_ON_MAIN_THREAD;
    m_recordingDelegate.SetMixCallback(callback);
    // No delegate is passed here or in StartPreview; StartRecording is the one call in this group
    // that hands it over.
    return Recorder().MixRecordingFile(needMicData);
}
int AVAudioCtrlProxy::CancelMixRecordingFile() {
    VYX_LOG(0, kTag, "[API]");
    return util::CheckOnMainThread() ? Recorder().CancelMixRecordingFile() : AV_ERR_NOT_ON_MAIN_THREAD;
}
int AVAudioCtrlProxy::CleanTask() {
    VYX_LOG(0, kTag, "[API]");
    return util::CheckOnMainThread() ? Recorder().CleanTask() : AV_ERR_NOT_ON_MAIN_THREAD;
}
// This getter and the three after it skip both the thread check and the log line, so they answer
// on any thread and a caller may ask for them often without filling the log.
int AVAudioCtrlProxy::GetAccompanyTotalTimeByMs() {
    return Recorder().GetAccompanyTotalTimeByMs();
}
int AVAudioCtrlProxy::GetRecordTimeByMs() {
    return Recorder().GetRecordTimeByMs();
}
int AVAudioCtrlProxy::GetRecordingFileDurationByMs() {
    return Recorder().GetRecordingFileDurationByMs();
}
int AVAudioCtrlProxy::GetPreviewTimeByMs() {
    return Recorder().GetPreviewTimeByMs();
}

}  // namespace korvane::av
