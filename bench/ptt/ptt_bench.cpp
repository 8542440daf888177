// Voice-message recording path: noise suppression and encoding per 20 ms frame, and the gain and
// level helpers per 100 ms buffer; each reports its heap allocations per iteration (0 when warm).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/alloc_counter.h"
#include "ptt/jx_silk_codec.h"
#include "ptt/jx_silk_file.h"
#include "ptt/ptt_pcm.h"
#include "ptt/ptt_voice_change.h"
#include "ptt/silk_playback_source.h"
#include "testing/signals.h"

namespace {

// Measures the encoding, level and playback steps of voice messages on synthetic 16 kHz mono
// speech. Setup comes first and the allocation count is read just before the timed loop, so
// preparing codecs, signals and files stays out of the figures. The encoder hands its payloads to
// a callback, which here only adds up their sizes; the playback benchmark uses the same callback
// to write a temporary voice file, then reads it back through the playback source.
void BM_SuppressAndEncodeFrame(benchmark::State& state) {
    vyx::ptt::JXSilkCodec codec;
    codec.silkSampleRate = 16000;
    codec.silkBitRate = 15000;
    codec.silkSamplesPerFrame = 320;
    codec.encodeEnableNsx = state.range(0) != 0;
    codec.setEncodeParam();
    const std::vector<int16_t> speech = vyx::testing::SpeechLike(16000, 16000 * 4);
    const auto* bytes = reinterpret_cast<const uint8_t*>(speech.data());
    const size_t frames = speech.size() / 320;
    size_t payloadBytes = 0;
    auto sink = [&](std::span<const uint8_t> payload, int64_t, int) { payloadBytes += payload.size(); };
    // Offsets are in bytes: a frame of 320 samples takes 640. The four seconds hold 64000 / 320 =
    // 200 frames, so the modulo returns to the first frame after index 199.
    for (size_t i = 0; i < 50; ++i) codec.encode({bytes + (i % frames) * 640, 640}, 320, sink);  // warm up
    const long before = vyx::bench::AllocCount();
    size_t i = 0;
    for (auto _ : state) {
        codec.encode({bytes + (i++ % frames) * 640, 640}, 320, sink);
    }
    vyx::bench::ReportAllocs(state, before);
    // The sink also counted the 50 warm-up payloads, so they belong in the divisor too.
    state.counters["bytes_per_frame"] = static_cast<double>(payloadBytes) / static_cast<double>(i + 50);
}
BENCHMARK(BM_SuppressAndEncodeFrame)->Arg(1)->Arg(0)->ArgName("nsx");

void BM_GainAndLevel100Ms(benchmark::State& state) {
    std::vector<int16_t> pcm = vyx::testing::SpeechLike(16000, 1600);
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) {
        // 1600 samples make 100 ms at 16 kHz; both helpers take the length in bytes, 3200.
        vyx::ptt::VYX_PTT_applyGain(pcm.data(), static_cast<int>(pcm.size() * 2),
                                    static_cast<int>(state.range(0)), 16000, 1);
        benchmark::DoNotOptimize(vyx::ptt::VYX_PTT_calcLevel(pcm.data(), static_cast<int>(pcm.size() * 2)));
    }
    vyx::bench::ReportAllocs(state, before);
}
BENCHMARK(BM_GainAndLevel100Ms)->Arg(99)->Arg(101)->ArgName("gain");

}  // namespace

namespace {

// Playback: one 100 ms buffer filled from a voice file of speech (read, decode, voice change of the
// given type, gain, level). "realtime_x" is seconds of audio filled per second of work.
void BM_FillPlaybackBuffer100Ms(benchmark::State& state) {
    const std::string path = "/tmp/vyx-ptt-bench-fill-" + std::to_string(getpid()) + ".silk";
    {
        vyx::ptt::JXSilkFile file(path, vyx::ptt::JXSilkFile::kWrite);
        file.openFile();
        file.writeSilkHeader();
        vyx::ptt::JXSilkCodec codec;
        codec.silkSampleRate = 16000;
        codec.silkBitRate = 15000;
        codec.silkSamplesPerFrame = 320;
        codec.setEncodeParam();
        const std::vector<int16_t> speech = vyx::testing::SpeechLike(16000, 16000 * 20);
        codec.encode({reinterpret_cast<const uint8_t*>(speech.data()), speech.size() * 2}, 0,
                     [&](std::span<const uint8_t> payload, int64_t, int) { file.writeFrame(payload); });
        // The file must be complete and closed before the source opens the same path.
        file.closeFile();
    }
    vyx::ptt::setVoiceType(static_cast<int>(state.range(0)), 16000, 1);
    vyx::ptt::SilkPlaybackSource source;
    source.Open(path);
    long reopenAllocs = 0;
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) {
        // An empty result marks the end of the recording, so the source is reopened with the clock
        // stopped.
        if (source.Fill(3200, 120).empty()) {
            state.PauseTiming();
            const long at = vyx::bench::AllocCount();
            source.Open(path);
            reopenAllocs += vyx::bench::AllocCount() - at;
            state.ResumeTiming();
        }
    }
    // Raising the baseline by the reopening allocations cancels them: with 40 of them, a count
    // going from 100 to 140 reports zero.
    vyx::bench::ReportAllocs(state, before + reopenAllocs);
    // Each fill asks for 3200 bytes, 0.1 s of audio.
    state.counters["realtime_x"] =
        benchmark::Counter(0.1 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    std::remove(path.c_str());
}
BENCHMARK(BM_FillPlaybackBuffer100Ms)->DenseRange(0, 12)->ArgName("type");

}  // namespace
