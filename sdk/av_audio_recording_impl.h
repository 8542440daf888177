#pragma once
// AVAudioRecordingImpl: the karaoke recorder. It records the user's voice while the room runs, either
// alone (type 0: the voice sent to the room, encoded straight into the destination) or against an
// accompaniment (type 1: the accompaniment is played to the user while the voice is captured raw into
// "recording.pcm" beside the destination, to be previewed, shifted and mixed with the accompaniment
// later). It taps the engine's audio-data points through the current session's audio logic and does
// its file work on a task of its own, "audio_recording". One per process.
//
// States: 0 idle, 1 recording, 2 paused, 3 stopped (type 0 draining), 4 recorded, 5 previewing,
// 6 preview paused, 7 mixing down. Results: 0, 1002 wrong state or type, 1004 invalid argument,
// 1201 no audio logic, 7010 the accompaniment's raw file cannot be made, 7011 an audio file cannot be
// opened, 7014 the coder cannot be used at all, 0x10000 a failed seek, and the audio logic's codes.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/file/audio_coder.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/ring_buffer.h"
#include "runtime/task/asyn_call.h"
#include "runtime/task/xp_task_base.h"

struct KaraokeHandle;

namespace korvane::av {

class CXPTaskBase;
class IAVGAudioLogic;

enum AUDIO_RECORDING_TYPE { AUDIO_RECORDING_VOICE = 0, AUDIO_RECORDING_KARAOKE = 1 };
enum StopResion { STOP_RESION_NORMAL = 0, STOP_RESION_ABORT = 1 };

class IAudioRecordingDelegate {
public:
    virtual ~IAudioRecordingDelegate() = default;
    // The recording ended: the destination (empty for type 1, whose file comes from the mix-down) and
    // the recorded length (ms).
    virtual void OnRecordCompleted(int result, const std::string& filePath, int durationMs) = 0;
    virtual void OnPreviewCompleted(int result) = 0;
    virtual void OnMixFileCompleted(int result, const std::string& filePath, const std::string& micFilePath,
                                    int durationMs) = 0;
};

class AVAudioRecordingImpl : public CAsynCall {
public:
    enum State {
        kIdle = 0,
        kRecording = 1,
        kPaused = 2,
        kStopped = 3,
        kRecorded = 4,
        kPreviewing = 5,
        kPreviewPaused = 6,
        kProcessing = 7,
    };
    // Engine data points: the voice sent (type 0), the voice after processing (type 1), the audio
    // mixed into playback.
    static constexpr int kPointSend = 2;
    static constexpr int kPointVoiceDispose = 6;
    static constexpr int kPointMixToPlay = 13;
    static constexpr int kSeekFailed = 0x10000;

    // The process's recorder (made on first use).
    static AVAudioRecordingImpl* CreateInstance();
    static void DestroyInstance();

    AVAudioRecordingImpl();
    ~AVAudioRecordingImpl();

    int StartRecording(int type, const std::string& dstFile, const std::string& accMixFile,
                       const std::string& accPlayFile, IAudioRecordingDelegate* delegate);
    int StopRecording(int reason);
    int PauseRecording();
    int ResumeRecording();
    int SetAccompanyFile(const std::string& path);
    int GetAccompanyTotalTimeByMs();
    int GetRecordTimeByMs();
    int SetRecordTimeByMs(int timePlay, int timeRecord);
    int GetRecordingFileDurationByMs();
    int GetCapPlayDelay();
    // Ends the recording and its task (also from the task's own last turn).
    int DestroyRecordingTask();

    // Preview and mix-down of a type-1 recording.
    int SetRecordingKaraokeType(int type);
    int StartPreview();
    int StopPreview();
    int PausePreview();
    int ResumePreview();
    int SetPreviewTimeByMs(int ms);
    int GetPreviewTimeByMs();
    int SetMixWeights(float voice, float accompaniment);
    int AdjustAudioTimeByMs(int ms);
    int MixRecordingFile(bool needMicData);
    int CancelMixRecordingFile();
    int CleanTask();

    int GetRecordState() const { return m_recordState.load(); }
    int GetAdjustTimeByMs() const { return m_adjustMs.load(); }
    // Captured blocks not written because the voice file was busy, since the process started.
    uint64_t GetLockMisses() const { return m_lockMisses.load(); }

    // The engine's audio-data callback (usr->user is the recorder).
    static int s_AudioDataCbForRecording(int point, char* data, int* length,
                                         CZOFTDataInterface::audio_param* format,
                                         CZOFTDataInterface::usr_data* usr);
    int AudioDataCbForRecording(int point, char* data, int* length, CZOFTDataInterface::audio_param* format);
    // Mixes one block of ms of voice and accompaniment at the preview position into out (capacity
    // bytes); the bytes produced, 0 at the end, -1 on failure.
    int GetMixData(uint8_t* out, int capacity, int ms);
    // The task's turns (also callable directly).
    void DecodeAccompany4Play();
    void DecodeAccompany();
    void EncodeAudioData();
    // The mix-down (worker thread; posts itself there from elsewhere).
    void AsynProcessAudio(bool needMicData);

    // Bytes of ms of format (channels × ms × rate × bytes per sample / 1000); 0 for a format without
    // rate, channels or bits.
    static int BlockBytes(const CZOFTDataInterface::audio_param& format, int ms);
    // Ms of bytes of format (truncated); 0 for a format without rate, channels or bits.
    static int BytesToMs(const CZOFTDataInterface::audio_param& format, int64_t bytes);

private:
    // Result codes (see the top of this file) and the engine's block length (ms).
    static constexpr int kErrState = 1002;
    static constexpr int kErrArgument = 1004;
    static constexpr int kErrNoRoom = 1201;
    static constexpr int kBlockMs = 20;

    // The directory part of path: up to and including its last "/" or "\", else empty.
    static std::string DirOf(const std::string& path);
    // The destruction itself, under m_destroyLock.
    int DestroyRecordingTaskLocked();
    // Releases the task that stopped itself at the end of its recording, once its thread has ended.
    void ReleaseRetiredTask();

    // Runs turn on the recording task every intervalMs while this recorder lives.
    template <void (AVAudioRecordingImpl::*Turn)()>
    void PushPeriodic(int intervalMs) {
        CXPTaskBase::PushDelayTask(
            m_task,
            BindRepeating(MakeClosure("tag_ac_AVAudioRecordingImplTurn", [this] { (this->*Turn)(); })),
            static_cast<uint32_t>(intervalMs), etask_mode_periodic);
    }

    struct Format {
        std::atomic<int> rate{0}, channels{0}, bits{0};
        CZOFTDataInterface::audio_param Get() const { return {rate.load(), channels.load(), bits.load()}; }
        void Set(const CZOFTDataInterface::audio_param& f) {
            rate = f.sampleRate;
            channels = f.channels;
            bits = f.bits;
        }
        bool Known() const { return BlockBytes(Get(), 20) > 0; }
    };

    int CreateRecordingTask(int type, const std::string& dst, const std::string& accMix,
                            const std::string& accPlay, IAudioRecordingDelegate* delegate);
    int OpenDecoderFile(AudioCoder::CAudioDecoder*& decoder, const std::string& path);
    int OpenEncoderFile(AudioCoder::CAudioEncoder*& encoder, const std::string& path);
    bool GetAudioLogic(IAVGAudioLogic** out);
    void UnregisterCallbacks();
    int HandleVoice(int point, char* data, int length, const CZOFTDataInterface::audio_param& format);
    int HandlePlayback(char* data, int* length, CZOFTDataInterface::audio_param* format);
    int HandlePreview(char* data, int* length, CZOFTDataInterface::audio_param* format);
    void CountRateLine();
    int SeekLocked(int timePlay, int timeRecord);
    // The mix-down's body; its result.
    int ProcessAudio(bool needMicData, std::string& micPath);

    std::atomic<IAudioRecordingDelegate*> m_delegate{nullptr};
    std::atomic<int> m_recordState{kIdle};
    std::mutex m_voiceLock;
    FILE* m_voiceFile = nullptr;
    std::mutex m_accDecodeLock;
    FILE* m_accWrite = nullptr;
    AudioCoder::CAudioDecoder* m_mixDecoder = nullptr;
    std::mutex m_accReadLock;
    FILE* m_accRead = nullptr;
    std::mutex m_encoderLock;
    AudioCoder::CAudioEncoder* m_encoder = nullptr;
    std::mutex m_playLock;
    AudioCoder::CAudioDecoder* m_playDecoder = nullptr;
    std::atomic<bool> m_playEnded{false};
    std::atomic<int> m_delayMs{0};
    std::atomic<int> m_adjustMs{-1};
    std::atomic<int64_t> m_recordedBytes{0};  // voice kept (written) so far, in the mix format
    std::atomic<int> m_playedMs{0};
    std::atomic<int> m_accDurationMs{0};
    std::atomic<int> m_recordType{0};
    std::mutex m_pathLock;
    // One destruction at a time: the main thread's and the task's own at the end of a voice recording.
    std::recursive_mutex m_destroyLock;
    std::string m_dstPath, m_accMixPath, m_accPlayPath;
    Format m_mixFormat, m_playFormat;
    CRingBuffer m_voiceRing{40960};
    CRingBuffer m_playRing{40960};
    std::atomic<bool> m_firstRecordLogged{false}, m_firstPlayLogged{false};
    CXPTaskBase* m_task = nullptr;
    CXPTaskBase* m_retiredTask = nullptr;  // stopped from its own thread, released later
    std::atomic<int> m_karaokeType{0};
    std::atomic<int> m_previewMs{0};
    std::mutex m_weightLock;
    float m_weights[2] = {1.0f, 1.0f};
    std::mutex m_mixerLock;  // the mixer and effect handles
    void* m_mixer = nullptr;
    KaraokeHandle* m_karaoke = nullptr;
    std::vector<uint8_t> m_voiceBlock, m_accBlock;  // GetMixData's buffers (under m_mixerLock)
    std::atomic<uint64_t> m_lockMisses{0};
    std::atomic<uint64_t> m_rateCalls{0};
    std::atomic<uint64_t> m_rateLineMs{0};
};

}  // namespace korvane::av
