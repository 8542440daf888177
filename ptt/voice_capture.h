#pragma once
// CVoiceRecorder4Linux: capture of the default input at 16000 Hz mono 16-bit through the platform
// audio layer, handed over in buffers of the cache time (0.5 s of 16000 bytes each) on the voice
// thread. The audio thread only converts into a free buffer and posts it; a buffer comes back once
// the voice thread has handled it. There are enough buffers for the voice thread to be held up
// kLateBound (2 s) without losing audio: six of 0.5 s, two of them for the buffer being handled when
// the hold-up began and the one being filled. Audio arriving while every buffer is out is dropped,
// counted (getDroppedTime) and logged on the voice thread once it runs again.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace vyx::platform::audio {
class AudioUnit;
}

namespace vyx::ptt {

// Runs a job on the voice thread, in the order posted.
using PttVoicePoster = std::function<void(std::function<void()>)>;

class CVoiceRecorder4Linux {
public:
    static constexpr int kSampleRate = 16000;  // Hz
    static constexpr float kLateBound = 2.0f;  // s the voice thread may be held up without loss
    // One filled buffer of 16-bit samples, on the voice thread.
    using DataCallback = std::function<void(std::span<const int16_t> samples)>;

    explicit CVoiceRecorder4Linux(PttVoicePoster voiceThread);
    // Stops the capture; buffers still posted reach nobody.
    ~CVoiceRecorder4Linux();
    CVoiceRecorder4Linux(const CVoiceRecorder4Linux&) = delete;
    CVoiceRecorder4Linux& operator=(const CVoiceRecorder4Linux&) = delete;

    // Seconds of audio per buffer (above 2 taken as 2); only before startRecord.
    void setRecorderCacheTime(float seconds);
    // Seconds of audio delivered since startRecord.
    float getRecordTime() const;
    // Seconds of captured audio dropped since startRecord because every buffer was out.
    float getDroppedTime() const;
    void setRecordCallback(DataCallback callback);
    // Called by stopRecord once the capture has ended.
    void setRecordStopCallback(std::function<void()> callback);
    void SetReadyCallback(std::function<void()> callback);
    // 0 when capturing, 1 without a data callback, 2 when the input cannot be opened or started.
    int startRecord();
    // Ends the capture (on the voice thread): the audio captured so far that has not reached the data
    // callback yet (posted buffers, then the filled part of the current one) goes to it, then the
    // stop callback is called.
    void stopRecord();
    // Pauses and restarts the input; false without a running input or when it refuses.
    bool PauseRecording();
    bool ResumeRecording();

private:
    struct Shared;
    // Sets the ended flag: no buffer reaches the data callback from then on.
    void End();
    // Input stopped: lets go of the buffers once the jobs posted for them have run.
    void Release();
    // Voice thread, input stopped: hands the audio not delivered yet to the data callback.
    void Flush();
    // Voice thread: logs the audio dropped since the last report, if any.
    static void ReportDropped(Shared& s);
    // Audio thread: the ready input of `frames` frames.
    int OnInput(uint32_t frames);

    PttVoicePoster m_voiceThread;
    float m_cacheTime = 0.5f;  // s
    DataCallback m_data;
    std::function<void()> m_stop;
    std::function<void()> m_ready;
    std::unique_ptr<platform::audio::AudioUnit> m_unit;
    std::shared_ptr<Shared> m_shared;  // buffers and the ended flag, read by posted jobs
    std::vector<float> m_scratch;      // audio thread: one callback's input
};

}  // namespace vyx::ptt
