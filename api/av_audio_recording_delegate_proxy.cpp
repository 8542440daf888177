/*
 * Delivers the recorder's completions to the application's C callbacks on the main thread. Each
 * handler passes StayOnMainThread a closure that repeats the same call; when that returns false
 * the call has been queued and the handler leaves. The repeated call passes the check, logs and
 * runs the stored callback.
 */
#include "api/av_audio_recording_delegate_proxy.h"

#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {

void AVAudioRecordingDelegateProxy::OnRecordCompleted(int code, const std::string& filePath, int durationMs) {
    // The closure copies filePath, because the reference may be gone by the time the queued call
    // runs.
    if (!StayOnMainThread("tag_ac_AVAudioCtrlProxyOnRecordCompleted", [this, code, filePath, durationMs] {
            OnRecordCompleted(code, filePath, durationMs);
        }))
        return;
    VYX_LOG(0, LogWriter::kTag, "[API]OnRecordCompleted, code=%d,duration=%d", code, durationMs);
    // The pointer is read at delivery, so a callback set since the completion was queued is the
    // one called. Without one the completion ends at the log line.
    if (m_record) m_record(code, filePath.c_str(), durationMs);
}

void AVAudioRecordingDelegateProxy::OnPreviewCompleted(int code) {
    if (!StayOnMainThread("tag_ac_AVAudioCtrlProxyOnPreviewCompleted",
                          [this, code] { OnPreviewCompleted(code); }))
        return;
    VYX_LOG(0, LogWriter::kTag, "[API]OnPreviewCompleted, code=%d", code);
    if (m_preview) m_preview(code);
}

void AVAudioRecordingDelegateProxy::OnMixFileCompleted(int code, const std::string& filePath,
                                                       const std::string& micFilePath, int durationMs) {
    if (!StayOnMainThread("tag_ac_AVAudioCtrlProxyOnMixFileCompleted",
                          [this, code, filePath, micFilePath, durationMs] {
                              OnMixFileCompleted(code, filePath, micFilePath, durationMs);
                          }))
        return;
    VYX_LOG(0, LogWriter::kTag, "[API]OnMixFileCompleted, code=%d,duration=%d", code, durationMs);
    // Both text pointers last only for the call; the application must copy what it wants to keep.
    if (m_mix) m_mix(code, filePath.c_str(), micFilePath.c_str(), durationMs);
}

}  // namespace korvane::av
