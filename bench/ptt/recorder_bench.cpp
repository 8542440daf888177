// The recorder's work per captured half-second buffer (8000 samples): gain, level, suppression and
// encoding of 25 frames into the voice-file layout, with heap allocations per buffer once warm; and
// the capture's audio thread, which fills the buffers and posts each full one to the shared voice
// thread, with its own heap allocations once warm (it must make none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/alloc_counter.h"
#include "bench/thread_alloc_counter.h"
#include "platform/audio/audio_backend.h"
#include "platform/audio/virtual_backend.h"
#include "ptt/silk_recorder.h"
#include "ptt/voice_capture.h"
#include "ptt/voice_thread_helper.h"
#include "testing/signals.h"

namespace {

class CountingDelegate : public vyx::ptt::SilkRecorderDelegate {
public:
    void onRecordError(int32_t) override {}
    void onRecorderFinishi(signed char) override {}
    void onRecordTimeUpdate(float) override {}
    void onReceiveRecordData(const uint8_t*, int32_t length) override { bytes += length; }
    long bytes = 0;
};

void BM_RecorderHalfSecondBuffer(benchmark::State& state) {
    CountingDelegate delegate;
    // The start runs inline on a silent virtual microphone; the captured buffers' jobs are dropped,
    // so only the buffers handed in below are handled.
    vyx::platform::audio::SetSharedAudioBackend(vyx::platform::audio::VirtualBackend::CreateWithDefaults());
    std::atomic<bool> inlineJobs{true};
    vyx::ptt::SilkRecorder4Linux recorder(&delegate, [&](std::function<void()> job) {
        if (inlineJobs) job();
    });
    recorder.recordGain = static_cast<int32_t>(state.range(0));
    recorder.startRecord();
    inlineJobs = false;
    if (!recorder.isRecording()) {
        state.SkipWithError("the recorder did not start");
        return;
    }
    const std::vector<int16_t> speech = vyx::testing::SpeechLike(16000, 16000 * 4);
    const size_t buffers = speech.size() / 8000;
    size_t i = 0;
    for (int w = 0; w < 4; ++w) recorder.onRecordData({speech.data() + (i++ % buffers) * 8000, 8000});
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) recorder.onRecordData({speech.data() + (i++ % buffers) * 8000, 8000});
    state.counters["allocs/buffer"] =
        static_cast<double>(vyx::bench::AllocCount() - before) / static_cast<double>(state.iterations());
    state.counters["realtime_x"] =
        benchmark::Counter(0.5 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RecorderHalfSecondBuffer)->Arg(100)->Arg(150)->Unit(benchmark::kMicrosecond);

// Four seconds of capture in quarter-second buffers on a virtual microphone, posted to the shared
// voice thread as the SDK does: "audio_thread_allocs" counts the heap allocations the audio thread
// made after its first second (the microphone's feed runs on that thread and reads its count).
void BM_CaptureAudioThread(benchmark::State& state) {
    std::atomic<long> threadAllocs{-1};
    auto backend = vyx::platform::audio::VirtualBackend::Create();
    backend->AddDevice({.name = "Mic",
                        .inputChannels = 1,
                        .mic = [tone = vyx::platform::audio::ToneMic(300, 0.3), &threadAllocs](
                                   float* out, uint32_t frames, int channels, int rate) {
                            tone(out, frames, channels, rate);
                            threadAllocs = vyx::bench::ThreadHeapAllocs();
                        }});
    vyx::platform::audio::SetSharedAudioBackend(backend);
    std::atomic<long> buffers{0};
    for (auto _ : state) {
        vyx::ptt::CVoiceRecorder4Linux capture(
            [](std::function<void()> job) { vyx::ptt::VoiceThreadHelper::thread()->Post(std::move(job)); });
        capture.setRecorderCacheTime(0.25f);
        capture.setRecordCallback([&](std::span<const int16_t>) { ++buffers; });
        if (capture.startRecord() != 0) {
            state.SkipWithError("the capture did not start");
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long warm = threadAllocs;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        state.counters["audio_thread_allocs"] = static_cast<double>(threadAllocs - warm);
        capture.PauseRecording();
    }
    state.counters["buffers"] = static_cast<double>(buffers);
    vyx::platform::audio::SetSharedAudioBackend(nullptr);
}

BENCHMARK(BM_CaptureAudioThread)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
