#pragma once
// SilkRecorder4Linux: the voice-message recorder. It captures the default input at 16000 Hz
// (CVoiceRecorder4Linux), applies the recording gain, measures the peak level, encodes 20 ms
// frames with noise suppression and hands every frame, already in the voice-file layout (a 16-bit
// little-endian length, then the payload), to its delegate. Start and stop run on the voice
// thread; a failed start is reported on the SDK's main-thread queue. The recorder has no time
// limit: the audio engine above it decides when to stop.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "ptt/jx_silk_codec.h"
#include "ptt/voice_capture.h"

namespace vyx::ptt {

// Result codes of the recorder.
enum PttRecorderCode : int {
    kRecorderSetupFailed = 4098,   // the capture or the encoder cannot be set up
    kRecorderBusy = 4099,          // a start while recording
    kRecorderStartFailed = 4100,   // the input cannot be opened or started
    kRecorderWrongState = 1003,    // pause while paused, resume while not paused
    kRecorderNotRecording = 4104,  // pause or resume without a recording
    kRecorderRefused = 65536,      // the input refuses to pause or resume
};

class SilkRecorderDelegate {
public:
    virtual ~SilkRecorderDelegate() = default;
    // The recording failed to start (on the main thread).
    virtual void onRecordError(int32_t code) = 0;
    // The recording has ended (on the voice thread).
    virtual void onRecorderFinishi(signed char timedOut) = 0;
    // Another piece of audio was encoded (0.02 s per frame).
    virtual void onRecordTimeUpdate(float seconds) = 0;
    // One encoded frame in the voice-file layout: length bytes, valid during the call.
    virtual void onReceiveRecordData(const uint8_t* data, int32_t length) = 0;
};

class SilkRecorder4Linux {
public:
    // delegate: not owned, called until the recorder is destroyed; voiceThread runs start and stop.
    SilkRecorder4Linux(SilkRecorderDelegate* delegate, PttVoicePoster voiceThread);
    ~SilkRecorder4Linux();
    SilkRecorder4Linux(const SilkRecorder4Linux&) = delete;
    SilkRecorder4Linux& operator=(const SilkRecorder4Linux&) = delete;

    // Queues the start on the voice thread; true at once.
    bool startRecord();
    // Queues the stop on the voice thread; nothing is reported when no recording runs.
    void stop();
    // 0, or 4104 without a recording, 1003 when paused already / not paused, 65536 when refused.
    int PauseRecording();
    int ResumeRecording();
    // Switches the encoder's noise suppression for the next recording.
    void setAgcAndNsxEnable(bool on) { m_nsx = on; }
    bool isRecording() const { return m_isRecording.load(); }

    // Handles one captured buffer (on the voice thread): gain, level, encoding, frames out.
    void onRecordData(std::span<const int16_t> samples);

    uint32_t silkSampleRate = 16000;       // Hz
    uint32_t silkBitRate = 15000;          // bit/s
    std::atomic<int32_t> recordGain{100};  // gain index, 100 = unchanged
    std::atomic<int32_t> recordLevel{0};   // peak of the last buffer after the gain, 0..32768

private:
    void StartOnVoiceThread();
    void StopOnVoiceThread();
    void onRecordStop();
    void ReportError(int32_t code);

    SilkRecorderDelegate* m_delegate;
    PttVoicePoster m_voiceThread;
    // Shared with queued jobs: cleared at destruction under the lock that every voice-thread job
    // holds, so destruction waits for a running job and later jobs do nothing.
    struct Life {
        std::recursive_mutex lock;
        bool alive = true;
    };
    std::shared_ptr<Life> m_life;
    std::atomic<bool> m_isRecording{false};
    std::atomic<bool> m_isPaused{false};
    bool m_isTimeOut = false;
    bool m_nsx = true;
    std::unique_ptr<CVoiceRecorder4Linux> m_recorder;  // while a recording runs
    std::unique_ptr<JXSilkCodec> m_codec;              // while a recording runs
    std::vector<int16_t> m_gained;                     // one buffer after the gain
    std::vector<uint8_t> m_frame;                      // one frame in the file layout
};

}  // namespace vyx::ptt
