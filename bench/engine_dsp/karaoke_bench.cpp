// The karaoke chain per 20 ms stereo frame at 48000 Hz (1920 interleaved samples), for each
// karaoke type. operator new is replaced in this binary to count heap allocations; each
// benchmark reports allocs_per_frame over its timed loop and the real-time factor (audio
// time processed per unit of CPU time).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/dsp/karaoke.h"

namespace {
std::atomic<long> g_allocs{0};
}

// Kept out of line so the compiler pairs each replaced operator with its own counterpart.
__attribute__((noinline)) void* operator new(std::size_t size) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new[](std::size_t size) {
    return ::operator new(size);
}
__attribute__((noinline)) void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
__attribute__((noinline)) void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept {
    return ::operator new(size, t);
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete[](void* p) noexcept {
    ::operator delete(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
    ::operator delete(p);
}
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept {
    ::operator delete(p);
}
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept {
    ::operator delete(p);
}
__attribute__((noinline)) void operator delete[](void* p, const std::nothrow_t&) noexcept {
    ::operator delete(p);
}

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
    const long before = g_allocs.load();
    for (auto _ : state) next();
    state.counters["allocs_per_frame"] =
        static_cast<double>(g_allocs.load() - before) / static_cast<double>(state.iterations());
    // Seconds of audio per second of CPU.
    state.counters["realtime_factor"] =
        benchmark::Counter(0.02 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    libWrapKaraokeFree(h);
}
BENCHMARK(BM_KaraokeChainStereoFrame)->DenseRange(0, 9);

}  // namespace
