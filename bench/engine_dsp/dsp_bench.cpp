// Per-frame cost of the FFT sizes the engine uses, of the capture resampler path, and of a few
// per-block steps of the echo chain.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/dsp/agc.h"
#include "engine/dsp/generator.h"
#include "engine/dsp/kft.h"
#include "engine/dsp/pitch_ncc.h"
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

// A resampler from inRate to outRate Hz over the given channels, with its method and filter order.
std::unique_ptr<VYX_Resample_memory> MakeResampler(int inRate, int outRate, int channels, int method,
                                                   int order) {
    auto m = std::make_unique<VYX_Resample_memory>();
    m->inRate = inRate;
    m->outRate = outRate;
    m->channels = channels;
    m->method = method;
    m->order = order;
    VYX_ResampleCalcu_API(m.get());
    return m;
}

// 48 kHz stereo 20 ms frames to 16 kHz mono: down-mix, then resample the mono channel.
void BM_Resample48kStereoTo16kMono(benchmark::State& state) {
    auto m = MakeResampler(48000, 16000, 1, static_cast<int>(state.range(0)), 8);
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
    auto m = MakeResampler(48000, 16000, 2, 1, 8);
    std::vector<int16_t> stereo(1920), out(2 * 1920);
    for (int i = 0; i < 1920; ++i) stereo[i] = static_cast<int16_t>(8000 * std::sin(0.05 * i));
    for (auto _ : state) {
        int n = 0;
        VYX_ResampleRun_API(m.get(), stereo.data(), 1920, out.data(), &n);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Resample48kStereoTo16kStereo);

// Voiced-like 48 kHz test frames: a 150 Hz pulse train with harmonics and some noise.
std::vector<int16_t> VoicedFrames(int frames) {
    std::vector<int16_t> x(960 * frames);
    uint32_t seed = 1;
    for (size_t i = 0; i < x.size(); ++i) {
        double v = 0.0;
        for (int h = 1; h <= 8; ++h) v += std::sin(2 * M_PI * 150.0 * h * i / 48000.0) / h;
        seed = seed * 1664525u + 1013904223u;
        v = 4000.0 * v + static_cast<int>(seed >> 24) - 128;
        x[i] = static_cast<int16_t>(v);
    }
    return x;
}

// The gain control's narrow-band copy for its pitch detector: 48 kHz to 8 kHz, 12th order.
void BM_Resample48kTo8kPitchPath(benchmark::State& state) {
    auto m = MakeResampler(48000, 8000, 1, 0, 12);
    const std::vector<int16_t> x = VoicedFrames(50);
    std::vector<int16_t> out(960);
    size_t f = 0;
    for (auto _ : state) {
        int n = 0;
        VYX_ResampleRun_API(m.get(), x.data() + 960 * (f++ % 50), 960, out.data(), &n);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Resample48kTo8kPitchPath);

// The pitch detector on one voiced 160-sample block at 8 kHz.
void BM_PitchNcc(benchmark::State& state) {
    auto p = std::make_unique<PitchNccState>();
    VYX_PitchNccSetup(p.get(), 30.0f, 1.0f);
    VYX_FilterReset_API(&p->filter1);
    VYX_FilterReset_API(&p->filter2);
    p->enabled = 1;
    const std::vector<int16_t> x = VoicedFrames(1);
    std::vector<int16_t> narrow(160);
    for (int i = 0; i < 160; ++i) narrow[i] = x[6 * i];
    for (auto _ : state) {
        int lag = 0;
        float level = 0.0f;
        VYX_pitch_NCCRun_API(p.get(), narrow.data(), &lag, &level);
        benchmark::DoNotOptimize(lag);
    }
}
BENCHMARK(BM_PitchNcc);

// One 20 ms 48 kHz mono frame through the gain control: mode 0 (the capture node's: analysis
// and speech decision only) and -5 (analog decisions).
void BM_GainControlFrame48k(benchmark::State& state) {
    auto a = std::make_unique<VYX_AGC_memory>();
    VYX_AGCReset_API(a.get());
    a->channels = 1;
    a->rate = 48000;
    a->maxGainDb = 29.0f;
    a->minGainDb = 0.0f;
    a->startGainDb = 6.0f;
    a->boostSign = a->boostLow = a->boostHigh = a->boostStep = -1.0f;
    a->flags = kAgcAnalog;
    a->mode = static_cast<int>(state.range(0));
    a->bypass = 0;
    VYX_AGCCalcu_API(a.get());
    const std::vector<int16_t> x = VoicedFrames(50);
    std::vector<int16_t> frame(960);
    VYX_AGC_frameinfo info{};
    info.externalNoise = 12345.0f;
    VYX_AGC_report report{};
    size_t f = 0;
    for (auto _ : state) {
        std::copy_n(x.data() + 960 * (f++ % 50), 960, frame.data());
        VYX_AGCRun_API(a.get(), frame.data(), 960, frame.data(), &info, &report);
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_GainControlFrame48k)->Arg(0)->Arg(-5);

// A 20 ms 16 kHz frame of the echo canceller's far end dithered as its delay finder does it:
// uniform noise at -85 dB added block by block (argument: samples per block).
void BM_DitherFrame16k(benchmark::State& state) {
    VYX_Generator_memory g{};
    g.seed = 13579;
    g.channels = 1;
    g.kind = 1;
    g.level = -85.0f;
    g.rate = 16000;
    VYX_GeneratorCalcu_API(&g);
    const std::vector<int16_t> x = VoicedFrames(1);
    std::vector<int16_t> out(320);
    const int block = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i + block <= 320; i += block)
            VYX_GeneratorRun_API(&g, x.data() + i, block, out.data() + i);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_DitherFrame16k)->Arg(64)->Arg(320);

}  // namespace
