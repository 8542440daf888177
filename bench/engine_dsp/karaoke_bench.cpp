// The karaoke chain per 20 ms stereo frame at 48000 Hz (1920 interleaved samples), for each
// karaoke type, with the heap allocations per frame (allocs_per_cycle) and the real-time factor
// (seconds of audio processed per second of CPU).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/alloc_counter.h"
#include "engine/dsp/karaoke.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 1920;  // 20 ms of interleaved stereo

void BM_KaraokeChainStereoFrame(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    KaraokeHandle* h = nullptr;
    libWrapKaraokeCreate(&h);
    libWrapKaraokeParser(h, kRate, 2, type, kFrame);
    // One second of a voice-like two-tone signal, cycled frame by frame.
    std::vector<short> voice(kRate * 2);
    for (int i = 0; i < kRate; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double env = 0.5 + 0.5 * std::sin(2 * 3.14159265 * 3 * t);
        const auto s = static_cast<short>(
            9000 * env * (std::sin(2 * 3.14159265 * 220 * t) + 0.3 * std::sin(2 * 3.14159265 * 1760 * t)));
        voice[2 * i] = s;
        voice[2 * i + 1] = static_cast<short>(s / 2);
    }
    std::vector<short> frame(kFrame);
    size_t pos = 0;
    auto next = [&] {
        std::copy_n(voice.begin() + static_cast<long>(pos), kFrame, frame.begin());
        pos = (pos + kFrame) % voice.size();
        benchmark::DoNotOptimize(libWrapKaraokeProc(h, frame.data(), frame.data(), kFrame));
    };
    for (int i = 0; i < 50; ++i) next();  // warm
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) next();
    vyx::bench::ReportAllocs(state, before);
    // Seconds of audio per second of CPU.
    state.counters["realtime_factor"] =
        benchmark::Counter(0.02 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    libWrapKaraokeFree(h);
}
BENCHMARK(BM_KaraokeChainStereoFrame)->DenseRange(0, 9);

}  // namespace
