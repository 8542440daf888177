// The voice changer per 20 ms frame of 48000 Hz stereo speech-like sound: the key shift the
// accompaniment player uses (kind 2222, +3 semitones), the automatic pitch target (kind 4) and the
// three-pass slow-down (kind 11). Reports allocations per frame once warm (allocs_per_cycle).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/alloc_counter.h"
#include "engine/dsp/voice_changer.h"
#include "testing/signals.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = kRate / 50 * 2;  // samples of one frame, both channels

void RunKind(benchmark::State& state, int kind) {
    std::vector<int16_t> stereo;
    for (int16_t s : vyx::testing::SpeechLike(kRate, kRate * 4)) stereo.insert(stereo.end(), {s, s});
    void* vc = nullptr;
    VYX_libVoiceChangerCreate_API(&vc);
    VYX_libVoiceChangerReset_API(vc);
    auto* m = static_cast<VYX_vc_channel_memory*>(vc);
    if (kind == kVyxVcKindKeyShift) {
        m->rate = kRate, m->channels = 2, m->kind = kind, m->environment = -1;
        m->stage.semitones = 3.0f;
        VYX_VoiceChangerCaulc_API(m);
    } else {
        VYX_libVoiceChangerCalcu_API(vc, kRate, 2, kind, -1);
    }
    std::vector<int16_t> in(kBlock), out(kBlock * 8);
    size_t pos = 0;
    auto step = [&] {
        std::copy(stereo.begin() + static_cast<long>(pos), stereo.begin() + static_cast<long>(pos + kBlock),
                  in.begin());
        pos = pos + 2 * kBlock > stereo.size() ? 0 : pos + kBlock;
        int count = 0;
        VYX_libVoiceChangerRun_API(vc, in.data(), kBlock, out.data(), static_cast<int>(out.size()), &count);
        benchmark::DoNotOptimize(out.data());
    };
    for (int i = 0; i < 100; ++i) step();  // warm
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) step();
    vyx::bench::ReportAllocs(state, before);
    VYX_libVoiceChangerFree_API(vc);
}

void BM_VoiceChangerKeyShift(benchmark::State& state) {
    RunKind(state, kVyxVcKindKeyShift);
}
void BM_VoiceChangerAutoPitch(benchmark::State& state) {
    RunKind(state, 4);
}
void BM_VoiceChangerSlowCascade(benchmark::State& state) {
    RunKind(state, 11);
}
BENCHMARK(BM_VoiceChangerKeyShift);
BENCHMARK(BM_VoiceChangerAutoPitch);
BENCHMARK(BM_VoiceChangerSlowCascade);

}  // namespace
