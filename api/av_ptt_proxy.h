#pragma once
// The voice-message facade: the one object between the public voice-message class and the
// voice-message manager. It adds the started guard (1101 before the SDK starts), argument checks and
// clamps, the hop of recording and playback starts and stops onto the worker task, the recording
// counter and the play flag, the translation of the manager's codes into public ones, and the relay
// that hands every result to the application's callback on the main thread.
#include <atomic>
#include <cstdint>
#include <string>

namespace korvane::av {

class AVPTTProxy {
public:
    // Completions handed to the application (texts valid during the call).
    using RecordCallback = void (*)(int code, const char* filePath);
    using UploadCallback = void (*)(int code, const char* filePath, const char* fileId);
    using DownloadCallback = void (*)(int code, const char* filePath, const char* fileId);
    using PlayCallback = void (*)(int code, const char* filePath);
    using SpeechToTextCallback = void (*)(int code, const char* fileId, const char* text);
    using StreamingCallback = void (*)(int code, const char* filePath, const char* fileId, const char* text,
                                       bool finished);

    static AVPTTProxy& GetInstance();
    virtual ~AVPTTProxy() = default;

    // Marks the facade started (the context facade's start does, whatever the context answered).
    virtual void start();
    // Gains back to 100, playback stopped, recording cancelled, not started, identity and ticket
    // emptied; the ticket call's result.
    virtual int stop();
    bool IsStarted() const { return m_started.load(); }

    // The application's id and the player's open id; 1004 for a null one.
    virtual int SetAppInfo(const char* appId, const char* openId);
    virtual int SetAppInfo(const std::string& appId, const std::string& openId) {
        return SetAppInfo(appId.c_str(), openId.c_str());
    }
    // The voice service's ticket; 1004 for null data or a negative length.
    virtual int ApplyAuthBuffer(const char* data, int length);
    // The audio category playback uses (0 or 1; else 1004).
    virtual int SetAudioCategory(unsigned long category);
    int GetAudioCategory() const { return m_audioCategory.load(); }

    // Gains in percent (clamped to 0..200; main thread only) and levels (0..100).
    int SetRecordingGain(int gain);
    int SetPlayingGain(int gain);
    int GetRecordingGain();
    int GetPlayingGain();
    int GetRecordingLevel();
    int GetPlayingLevel();
    // Longest recording in ms (1000..180000, else 1004).
    int SetMaxMessageLength(int ms);
    // Shortest recording in ms (clamped to 0..180000).
    int SetMinRecordTime(int ms);
    // Silence that ends a streaming recognition, in s (clamped to 2..30).
    int SetStreamingRecTimeOut(int seconds);

    int StartRecording(const char* filePath, RecordCallback callback);
    int PauseRecording();
    int ResumeRecording();
    // 4104 when no recording was started (the stop is still passed on).
    int StopRecording();
    virtual int CancelRecording();
    int UploadRecordedFile(const char* filePath, UploadCallback callback);
    int DownloadRecordedFile(const char* fileId, const char* filePath, DownloadCallback callback);
    // Voice type 0..12, else 1004.
    int PlayRecordedFile(const char* filePath, int voiceType, PlayCallback callback);
    // 20485 when nothing plays (the stop is still passed on).
    virtual int StopPlayFile();
    int SpeechToText(const char* fileId, const char* language, const char* translateLanguage,
                     SpeechToTextCallback callback);
    int StartRecordingWithStreamingRecognition(const char* filePath, const char* language,
                                               const char* translateLanguage, StreamingCallback callback);
    // Bytes and ms of a voice file; 1101 before the start.
    int GetFileSize(const char* filePath);
    int GetVoiceFileDuration(const char* filePath);

    // Recording counter and play flag (also moved by the completions); recording while the counter
    // is above 0.
    void SetRecordingState(bool recording);
    void SetPlayState(bool playing) { m_playing.store(playing); }
    bool IsRecording() const { return m_recordingCount.load() > 0; }
    int RecordingCount() const { return m_recordingCount.load(); }
    bool IsPlaying() const { return m_playing.load(); }

protected:
    AVPTTProxy() = default;

private:
    std::atomic<bool> m_started{false};
    std::atomic<int> m_audioCategory{0};
    std::atomic<bool> m_playing{false};
    std::atomic<int> m_recordingCount{0};
};

}  // namespace korvane::av
