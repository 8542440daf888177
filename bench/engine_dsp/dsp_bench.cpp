// Per-frame cost of the FFT sizes the engine uses and of the capture resampler path.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/dsp/kft.h"
#include "engine/dsp/real_fft.h"
#include "engine/dsp/resample.h"

namespace {

void BM_RealFftForwardInverse(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    VYX_ZOFT_RealFFT_memory mem{};
    VYX_ZOFT_RealFFT_Init(&mem, n);
    std::vector<float> a(n), b(n);
    for (int i = 0; i < n; ++i) a[i] = std::sin(0.1f * i) * 1000.0f;
    for (auto _ : state) {
        VYX_ZOFT_RealFFT_Run(&mem, a.data(), b.data(), n);
        VYX_ZOFT_InverseRealFFT_Run(&mem, b.data(), b.data(), n);
        benchmark::DoNotOptimize(b.data());
    }
}
// 128 and 256: echo control and noise suppression at 8/16 kHz; 512 and 1024 at higher rates.
BENCHMARK(BM_RealFftForwardInverse)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Arg(1024);

void BM_KftForwardInverse(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    zoft_kft_setup* s = zoft_kft_open(n);
    std::vector<double> x(n), bins(2 * (n / 2 + 1)), y(n);
    for (int i = 0; i < n; ++i) x[i] = std::sin(0.1 * i);
    for (auto _ : state) {
        zoft_kft(s, x.data(), bins.data());
        zoft_ikft(s, bins.data(), y.data());
        benchmark::DoNotOptimize(y.data());
    }
    zoft_kft_close(s);
}
// The spatializer's block lengths: 10 and 20 ms at 48 kHz, and 1024.
BENCHMARK(BM_KftForwardInverse)->Arg(480)->Arg(960)->Arg(1024);

// 48 kHz stereo 20 ms frames to 16 kHz mono: down-mix, then resample the mono channel.
void BM_Resample48kStereoTo16kMono(benchmark::State& state) {
    auto m = std::make_unique<VYX_Resample_memory>();
    m->inRate = 48000;
    m->outRate = 16000;
    m->channels = 1;
    m->method = static_cast<int>(state.range(0));
    m->order = 8;
    VYX_ResampleCalcu_API(m.get());
    std::vector<int16_t> stereo(1920), mono(960), out(2 * 960);
    for (int i = 0; i < 960; ++i)
        stereo[2 * i] = stereo[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(0.05 * i));
    for (auto _ : state) {
        for (int i = 0; i < 960; ++i) mono[i] = static_cast<int16_t>((stereo[2 * i] + stereo[2 * i + 1]) / 2);
        int n = 0;
        VYX_ResampleRun_API(m.get(), mono.data(), 960, out.data(), &n);
        benchmark::DoNotOptimize(out.data());
    }
}
// Method 0 (band-limited), 1 (filter then linear), 5 (linear only).
BENCHMARK(BM_Resample48kStereoTo16kMono)->Arg(0)->Arg(1)->Arg(5);

// The same frames resampled as stereo (both channels kept).
void BM_Resample48kStereoTo16kStereo(benchmark::State& state) {
    auto m = std::make_unique<VYX_Resample_memory>();
    m->inRate = 48000;
    m->outRate = 16000;
    m->channels = 2;
    m->method = 1;
    m->order = 8;
    VYX_ResampleCalcu_API(m.get());
    std::vector<int16_t> stereo(1920), out(2 * 1920);
    for (int i = 0; i < 1920; ++i) stereo[i] = static_cast<int16_t>(8000 * std::sin(0.05 * i));
    for (auto _ : state) {
        int n = 0;
        VYX_ResampleRun_API(m.get(), stereo.data(), 1920, out.data(), &n);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Resample48kStereoTo16kStereo);

}  // namespace
