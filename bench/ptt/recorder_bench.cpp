// The recorder's work per captured half-second buffer (8000 samples): gain, level, suppression and
// encoding of 25 frames into the voice-file layout, with heap allocations per buffer once warm.
#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

#include "bench/alloc_counter.h"
#include "platform/audio/audio_backend.h"
#include "platform/audio/virtual_backend.h"
#include "ptt/silk_recorder.h"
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

}  // namespace
