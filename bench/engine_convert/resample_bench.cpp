// One 20 ms frame through the engine's polyphase resampler as a receive channel converts it
// (16 kHz to 48 kHz, mono and stereo; 48 kHz to 16 kHz), with the unconsumed tail carried in
// front of the next frame, next to the speexdsp resampler (quality 5) on the same frames.
#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <cstring>
#include <vector>

#include "bench/alloc_counter.h"
#include "engine/convert/resample_poly.h"
#include "testing/signals.h"

namespace {

void Poly(benchmark::State& state, int channels, int inRate, int outRate) {
    TE::resample_state s;
    TE::resample_init(&s, channels, inRate, outRate);
    const int frameIn = inRate / 50;
    const std::vector<int16_t> tone = vyx::testing::Tone(inRate, 440.0, static_cast<size_t>(frameIn * 50));
    std::vector<int16_t> in(static_cast<size_t>((TE::RESAMPLE_TAPS + frameIn) * channels), 0);
    std::vector<int16_t> out(static_cast<size_t>(outRate / 50 * channels * 2));
    int held = (TE::RESAMPLE_TAPS - 1) * channels;  // samples kept from the previous frame
    size_t t = 0;
    auto run = [&] {
        for (int i = 0; i < frameIn; ++i)
            for (int c = 0; c < channels; ++c)
                in[static_cast<size_t>(held + i * channels + c)] =
                    tone[(t + static_cast<size_t>(i)) % tone.size()];
        t += static_cast<size_t>(frameIn);
        const int total = held + frameIn * channels;
        int unconsumed = 0;
        const int bytes =
            TE::resample_process(&s, reinterpret_cast<const uint8_t*>(in.data()), total * 2, &unconsumed,
                                 reinterpret_cast<uint8_t*>(out.data()), static_cast<int>(out.size() * 2));
        benchmark::DoNotOptimize(bytes);
        held = unconsumed / 2;
        std::memmove(in.data(), in.data() + (total - held), static_cast<size_t>(held) * 2);
    };
    for (int i = 0; i < 5; ++i) run();
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) run();
    vyx::bench::ReportAllocs(state, before);
}

void Speex(benchmark::State& state, int channels, int inRate, int outRate) {
    int err = 0;
    SpeexResamplerState* r =
        speex_resampler_init(static_cast<spx_uint32_t>(channels), static_cast<spx_uint32_t>(inRate),
                             static_cast<spx_uint32_t>(outRate), 5, &err);
    const int frameIn = inRate / 50;
    const std::vector<int16_t> tone =
        vyx::testing::Tone(inRate, 440.0, static_cast<size_t>(frameIn * channels));
    std::vector<int16_t> out(static_cast<size_t>(outRate / 50 * channels * 2));
    for (auto _ : state) {
        spx_uint32_t inLen = static_cast<spx_uint32_t>(frameIn);
        spx_uint32_t outLen = static_cast<spx_uint32_t>(out.size() / static_cast<size_t>(channels));
        speex_resampler_process_interleaved_int(r, tone.data(), &inLen, out.data(), &outLen);
        benchmark::DoNotOptimize(out.data());
    }
    speex_resampler_destroy(r);
}

BENCHMARK_CAPTURE(Poly, mono_16k_to_48k, 1, 16000, 48000);
BENCHMARK_CAPTURE(Poly, stereo_16k_to_48k, 2, 16000, 48000);
BENCHMARK_CAPTURE(Poly, mono_48k_to_16k, 1, 48000, 16000);
BENCHMARK_CAPTURE(Speex, mono_16k_to_48k, 1, 16000, 48000);
BENCHMARK_CAPTURE(Speex, stereo_16k_to_48k, 2, 16000, 48000);

}  // namespace
