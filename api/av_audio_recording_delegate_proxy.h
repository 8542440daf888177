#pragma once
// The karaoke recorder's delegate on the audio-control facade's side: keeps the application's three C
// callbacks and calls them on the main thread only, at once when a completion arrives there and at
// the next Poll otherwise.
#include "runtime/sdk/av_thread_object.h"
#include "sdk/av_audio_recording_impl.h"

namespace korvane::av {

using RecordCompleteCallback = void (*)(int code, const char* filePath, int durationMs);
using PreviewCompleteCallback = void (*)(int code);
using MixCompleteCallback = void (*)(int code, const char* filePath, const char* micFilePath, int durationMs);

class AVAudioRecordingDelegateProxy : public IAudioRecordingDelegate, public AVMainThreadObject {
public:
    // Each replaces its callback (main thread only); they are never cleared.
    void SetRecordCallback(RecordCompleteCallback callback) { m_record = callback; }
    void SetPreviewCallback(PreviewCompleteCallback callback) { m_preview = callback; }
    void SetMixCallback(MixCompleteCallback callback) { m_mix = callback; }
    RecordCompleteCallback RecordCallback() const { return m_record; }

    void OnRecordCompleted(int code, const std::string& filePath, int durationMs) override;
    void OnPreviewCompleted(int code) override;
    void OnMixFileCompleted(int code, const std::string& filePath, const std::string& micFilePath,
                            int durationMs) override;

private:
    RecordCompleteCallback m_record = nullptr;
    PreviewCompleteCallback m_preview = nullptr;
    MixCompleteCallback m_mix = nullptr;
};

}  // namespace korvane::av
