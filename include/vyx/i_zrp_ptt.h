#pragma once
// Voice messages: recording (event 5001), upload (5002), download (5003), playback (5004), speech to
// text (5005) and recording with streaming recognition (5007 while running, 5006 at the end). Works
// between IZRPContext::InitEngine and Uninit; call it on the thread that calls IZRPContext::Poll,
// where the events arrive too. Results are 0 or an SDK or voice-message error code.
#include <cstdint>
#include <string>
#include <vector>

class IZRPContext;

class IZRPPTT {
public:
    explicit IZRPPTT(IZRPContext* context) : m_context(context) {}
    IZRPPTT(const IZRPPTT&) = delete;
    IZRPPTT& operator=(const IZRPPTT&) = delete;

    // Recording and playback levels (0..100) and gains (percent).
    int GetMicLevel();
    long SetMicVolume(int volume);
    int GetMicVolume();
    int GetSpeakerLevel();
    long SetSpeakerVolume(int volume);
    int GetSpeakerVolume();
    // The ticket (KEVAuthBuffer) for the voice service.
    long ApplyPTTAuthbuffer(const std::vector<uint8_t>& authBuffer);
    // Longest recording in ms.
    long SetMaxMessageLength(int ms);

    int StartRecording(const std::string& filePath);
    int PauseRecording();
    int ResumeRecording();
    long StopRecording();
    long CancelRecording();
    int UploadRecordedFile(const std::string& filePath);
    int DownloadRecordedFile(const std::string& fileId, const std::string& filePath);
    // Plays a recorded file, with a voice type of IZRP_VOICE_TYPE (0..12).
    int PlayRecordedFile(const std::string& filePath);
    int PlayRecordedFile(const std::string& filePath, int voiceType);
    int StopPlayFile();
    // Converts an uploaded file to text, in a language tag ("cmn-Hans-CN" without one), optionally
    // translated.
    int SpeechToText(const std::string& fileId);
    int SpeechToText(const std::string& fileId, const std::string& language);
    int SpeechToText(const std::string& fileId, const std::string& language,
                     const std::string& translateLanguage);
    // Records and recognises while recording.
    int StartRecordingWithStreamingRecognition(const std::string& filePath);
    int StartRecordingWithStreamingRecognition(const std::string& filePath, const std::string& language);
    int StartRecordingWithStreamingRecognition(const std::string& filePath, const std::string& language,
                                               const std::string& translateLanguage);
    // Size in bytes and duration in ms of a voice file.
    int GetFileSize(const std::string& filePath);
    int GetVoiceFileDuration(const std::string& filePath);

private:
    [[maybe_unused]] IZRPContext* m_context;
};
