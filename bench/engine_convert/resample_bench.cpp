// One 20 ms frame through the engine's polyphase resampler as a receive channel converts it
// (16 kHz to 48 kHz, mono and stereo; 48 kHz to 16 kHz), with the unconsumed tail carried in
// front of the next frame, next to the speexdsp resampler (quality 5) on the same frames. And one
// 20 ms frame through the PCM format converter as the mixer converts each sender of a call (16 kHz
// to 48 kHz) and as a 48 kHz stage feeds a 16 kHz one, next to soxr on the same frames.
#include <benchmark/benchmark.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <cstring>
#include <vector>

#include "bench/alloc_counter.h"
#include "engine/convert/pcm_format_convert.h"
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

// The format converter, mono, inRate to outRate, 20 ms a call.
void Converter(benchmark::State& state, int inRate, int outRate) {
    TE::CPCMFormatConvert conv;
    conv.SetFormat(inRate, 1, outRate, 1);
    const std::vector<int16_t> speech = vyx::testing::SpeechLike(inRate, static_cast<size_t>(inRate));
    std::vector<int16_t> out(static_cast<size_t>(outRate / 50 + 16));
    size_t t = 0;
    auto run = [&] {
        const int bytes =
            conv.Process(reinterpret_cast<const uint8_t*>(speech.data() + t), inRate / 50 * 2,
                         reinterpret_cast<uint8_t*>(out.data()), static_cast<int>(out.size() * 2));
        benchmark::DoNotOptimize(bytes);
        t = (t + static_cast<size_t>(inRate / 50)) % speech.size();
    };
    for (int i = 0; i < 5; ++i) run();
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) run();
    vyx::bench::ReportAllocs(state, before);
}

// soxr at a quality recipe (SOXR_MQ as the whole-engine anchors use, or SOXR_HQ), same frames.
void Soxr(benchmark::State& state, int inRate, int outRate, unsigned long recipe) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t q = soxr_quality_spec(recipe, 0);
    soxr_t r = soxr_create(inRate, outRate, 1, nullptr, &io, &q, nullptr);
    const std::vector<int16_t> speech = vyx::testing::SpeechLike(inRate, static_cast<size_t>(inRate));
    std::vector<int16_t> out(static_cast<size_t>(outRate / 50 + 16));
    size_t t = 0;
    auto run = [&] {
        size_t done = 0;
        soxr_process(r, speech.data() + t, static_cast<size_t>(inRate / 50), nullptr, out.data(), out.size(),
                     &done);
        benchmark::DoNotOptimize(done);
        t = (t + static_cast<size_t>(inRate / 50)) % speech.size();
    };
    for (int i = 0; i < 5; ++i) run();
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) run();
    vyx::bench::ReportAllocs(state, before);
    soxr_delete(r);
}

BENCHMARK_CAPTURE(Converter, mono_16k_to_48k, 16000, 48000);
BENCHMARK_CAPTURE(Converter, mono_48k_to_16k, 48000, 16000);
BENCHMARK_CAPTURE(Soxr, mq_16k_to_48k, 16000, 48000, SOXR_MQ);
BENCHMARK_CAPTURE(Soxr, mq_48k_to_16k, 48000, 16000, SOXR_MQ);
BENCHMARK_CAPTURE(Soxr, hq_16k_to_48k, 16000, 48000, SOXR_HQ);
BENCHMARK_CAPTURE(Soxr, hq_48k_to_16k, 48000, 16000, SOXR_HQ);
BENCHMARK_CAPTURE(Poly, mono_16k_to_48k, 1, 16000, 48000);
BENCHMARK_CAPTURE(Poly, stereo_16k_to_48k, 2, 16000, 48000);
BENCHMARK_CAPTURE(Poly, mono_48k_to_16k, 1, 48000, 16000);
BENCHMARK_CAPTURE(Speex, mono_16k_to_48k, 1, 16000, 48000);
BENCHMARK_CAPTURE(Speex, stereo_16k_to_48k, 2, 16000, 48000);

}  // namespace
