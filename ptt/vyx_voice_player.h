#pragma once
// The voice output: plays 16-bit mono audio at 16000 Hz through an output unit of the audio layer,
// fed from three 3200-byte buffers (100 ms each) that are filled on the voice thread. The unit's
// audio thread plays the filled buffers in order and hands each one back to the voice thread as soon
// as it has played, where the delegate fills it again. The audio thread never allocates or locks
// beyond waking the voice thread.
//
// Everything but the audio callback runs on the voice thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio/audio_unit.h"
#include "ptt/voice_thread_helper.h"

namespace vyx::ptt {

// How the output obtains audio and reports.
class IJXVoicePlayerDelegate {
public:
    // The next piece of audio, at most byteCount bytes of 16-bit samples (valid until the next call);
    // empty once there is nothing more to play.
    virtual std::span<const int16_t> getAudioData(uint32_t byteCount) = 0;
    // The output has started.
    virtual void onPlayBegin() = 0;
    // The output has stopped (at once, or after its queued buffers played).
    virtual void onPlayEnd() = 0;
    virtual ~IJXVoicePlayerDelegate() = default;
};

class VYXVoicePlayer : public std::enable_shared_from_this<VYXVoicePlayer> {
public:
    enum State : int32_t { kStopped = 0, kPaused = 1, kPlaying = 2 };
    static constexpr int kBufferCount = 3;
    static constexpr uint32_t kBufferBytes = 3200;  // 100 ms at 16000 Hz
    static constexpr int kOutputRate = 16000;       // Hz, mono

    // Stopped, no unit; sampleRate (Hz) only expresses the play position in seconds. Must live in a
    // shared_ptr (work posted to the voice thread holds it weakly).
    explicit VYXVoicePlayer(double sampleRate);
    // Disposes of a running output without reporting its end.
    ~VYXVoicePlayer();
    VYXVoicePlayer(const VYXVoicePlayer&) = delete;
    VYXVoicePlayer& operator=(const VYXVoicePlayer&) = delete;

    // 0 playing; 1 without a delegate; 2 the unit or its buffers failed; 3 the unit failed to start.
    // A failure stops the output without reporting an end (the caller reports its own).
    int32_t play();
    // 0 when paused (also when it was already); -1 when stopped; -2 when the unit refuses.
    int32_t pause();
    // 0 when playing again; -1 when not paused or when the unit refuses.
    int32_t continuePlay();
    // Stops at once and reports the end (nothing when already stopped).
    void stop();
    // Stops once the buffers already queued have played.
    void stopWithDelay();
    // Volume 0..1 applied to the output.
    void setVolume(float volume);
    // Seconds played: samples handed to the unit / sample rate; 0 without a unit.
    double getCurrentTime() const;
    bool playing() const { return m_nState != kStopped; }
    void setDelegate(IJXVoicePlayerDelegate* delegate) { m_pDelegate = delegate; }
    State state() const { return static_cast<State>(m_nState.load()); }
    double sampleRate() const { return m_dSampleRate; }  // Hz, as constructed

private:
    // One buffer: samples, the number filled, and who holds it.
    struct Buffer {
        std::array<int16_t, kBufferBytes / 2> pcm{};
        uint32_t samples = 0;
    };
    // A ring of buffer indices passed from one thread to one other thread.
    struct IndexRing {
        std::array<std::atomic<int>, 4> slots{};
        std::atomic<uint32_t> head{0}, tail{0};
        void Push(int index);
        bool Pop(int& index);
        void Clear();
    };

    // Fills buffer index from the delegate and queues it; false when no data came.
    bool FillBuffer(int index);
    // The audio callback: plays queued buffers, silence when none is queued.
    int Render(float* out, uint32_t frames);
    // On the voice thread: refill the buffers that have played; end once draining is done.
    void OnBuffersReturned();
    // Stops and disposes of the unit and the buffers; reports the end when report is set.
    void StopInternal(bool report);

    double m_dSampleRate;
    std::atomic<int32_t> m_nState{kStopped};
    IJXVoicePlayerDelegate* m_pDelegate = nullptr;
    std::shared_ptr<VoiceThreadHelper> m_pThread;
    std::unique_ptr<platform::audio::AudioUnit> m_pUnit;
    std::vector<Buffer> m_buffers;
    IndexRing m_queued;    // voice thread -> audio thread
    IndexRing m_returned;  // audio thread -> voice thread
    std::atomic<int> m_nQueuedCount{0};
    bool m_bDraining = false;  // stopWithDelay asked
    int m_nCurrent = -1;       // audio thread: the buffer playing
    uint32_t m_nPosition = 0;  // audio thread: samples of it played
    std::atomic<uint64_t> m_nPlayedSamples{0};
    std::atomic<float> m_fVolume{1.0f};
    VoiceThreadHelper::Source m_source;
};

}  // namespace vyx::ptt
