#pragma once
// The voice-message audio engine: records a voice file from the encoded frames of a capture device
// (header "#!SILK_V3", then the frames as the device hands them), enforces the minimum and maximum
// recording times, plays voice files through a playback device, and reports every end to its sink.
// One lock serialises the recording file and the flags between the caller's thread and the voice
// thread; the sink is called outside it except for the streaming frames, so a cancel stops them at
// once.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "ptt/ptt_audio_device.h"

namespace vyx::ptt {

// 0 records to the file only; 1 also hands every written frame to the sink.
enum RecordModel : int32_t { kRecordModelFile = 0, kRecordModelStreaming = 1 };

// Result codes of the engine.
inline constexpr int32_t kPttOk = 0;
inline constexpr int32_t kPttErrAlreadyInState = 1003;    // pause while paused, resume while not
inline constexpr int32_t kPttErrEmptyRecordPath = 4097;   // empty recording path
inline constexpr int32_t kPttErrNoDevice = 4098;          // no device, or capture did not start
inline constexpr int32_t kPttErrRecording = 4099;         // a recording runs already
inline constexpr int32_t kPttErrCreateFile = 4101;        // the recording file cannot be created
inline constexpr int32_t kPttErrTooShort = 4103;          // shorter than the minimum
inline constexpr int32_t kPttErrNotRecording = 4104;      // no recording runs
inline constexpr int32_t kPttErrPlayRefused = 20481;      // the playback device refused the file
inline constexpr int32_t kPttErrEmptyPlayPath = 20483;    // empty playback path
inline constexpr int32_t kPttErrPlayFileMissing = 20484;  // the file to play does not exist

// The engine's reports to its owner.
class SilkAudioManagerEvent {
public:
    // The recording has ended; code 0 is success.
    virtual void OnRecordComplete(int32_t code, bool flag, const std::string& path) = 0;
    // The playback has ended.
    virtual void OnPlayComplete(bool first, bool second, const std::string& path) = 0;
    // The maximum recording time has been reached (reported for every frame until the stop).
    virtual void OnCaptureMaxTime(bool reached, const std::string& path, int32_t recordedMs) = 0;
    // One encoded frame of a streaming recording (16-bit length and payload).
    virtual void OnCaptureData(const uint8_t* data, uint32_t length) = 0;
    virtual ~SilkAudioManagerEvent() = default;
};

class AVPTTAudioEngine : public CAudioDataChannel {
public:
    // Gains 100, minimum 1000 ms, no devices, no sink.
    AVPTTAudioEngine() = default;
    // Closes an open recording file and destroys both devices.
    ~AVPTTAudioEngine() override;
    AVPTTAudioEngine(const AVPTTAudioEngine&) = delete;
    AVPTTAudioEngine& operator=(const AVPTTAudioEngine&) = delete;

    // Stores the sink; 0.
    int32_t Init(SilkAudioManagerEvent* sink);
    // Forgets the sink; 1.
    int32_t Destroy();

    // Starts recording to path for at most maxMs (whole seconds count); 0, 4097, 4098, 4099, 4101.
    int32_t RecordToFile(const std::string& path, int32_t maxMs, RecordModel model = kRecordModelFile);
    // 4104 without a recording; else 0 and the end comes later through OnRecordComplete (none when
    // cancelled: the file is deleted).
    int32_t StopRecord(bool cancel);
    // 4104 without a recording, 1003 when already paused / not paused, else 0.
    int32_t PauseRecording();
    int32_t ResumeRecording();
    // Minimum recording time in ms; 0.
    int32_t SetMinRecordTime(int32_t ms);
    // True from a successful RecordToFile until the device reports the end.
    bool IsRecording();

    // Plays a voice file; 0 or the device's answer, 20483, 20484, 4098, 20481.
    int32_t StartPlayback(const std::string& path, int32_t audioCategory, int32_t voiceType);
    // Stops a playback (the end comes through OnPlayComplete); 0.
    int32_t StopPlayback();

    // Level 0..100 of the last captured / played buffer; 0 without a device.
    int32_t GetRecordingLevel();
    int32_t GetPlayingLevel();
    // Gain index (0..200) stored and passed to the device when one exists; 0.
    int32_t SetRecordingGain(int32_t gain);
    int32_t SetPlayingGain(int32_t gain);
    int32_t GetRecordingGain();
    int32_t GetPlayingGain();

    // Duration in ms (20 ms per complete frame); 0 when the file cannot be measured.
    int32_t GetVoiceFileDuration(const std::string& path);
    // Size in bytes; 0 when the file cannot be opened.
    uint32_t GetVoiceFileSize(const std::string& path);

    // CAudioDataChannel.
    int32_t OnCaptureData(EAudioDataType type, const uint8_t* data, uint32_t length) override;
    void OnCaptureDataOK(int32_t code, bool flag) override;
    void OnPlayDataOK(bool first, bool second, int32_t code) override;

private:
    static int32_t LevelOf(int32_t peak);

    std::mutex m_lock;  // the recording file, the flags, the path and the devices
    std::FILE* m_pRecordFile = nullptr;
    std::string m_strRecordPath;
    int32_t m_nMaxRecordSeconds = 0;
    int32_t m_nRecordedMs = 0;
    bool m_bCancel = false;
    bool m_bTooShort = true;
    std::string m_strPlayPath;
    RecordModel m_eRecordModel = kRecordModelFile;
    int32_t m_nRecordGain = 100;
    int32_t m_nPlayGain = 100;
    bool m_bPaused = false;
    SilkAudioManagerEvent* m_pSink = nullptr;
    int32_t m_nMinRecordMs = 1000;
    IPTTAudioDevice* m_pCapEng = nullptr;
    IPTTAudioDevice* m_pPlayEng = nullptr;
    bool m_bPlaying = false;
};

}  // namespace vyx::ptt
