// Noise suppression per 10 ms frame: our suppressor (classic and with the neural model) and the
// speexdsp preprocessor on the same frames of generated speech in white noise (0 and 5 dB SNR). Each
// benchmark also reports the signal-to-noise ratio gained on that signal (snr_gain_db) and the heap
// allocations per frame once warm (allocs_per_cycle; the suppressor's record and model come from
// calloc at creation only).
#include <benchmark/benchmark.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "bench/alloc_counter.h"
#include "engine/dsp/noise_suppressor.h"
#include "engine/dsp/rnn_ns.h"
#include "testing/band_filter.h"
#include "testing/signals.h"

namespace {

constexpr int kRate = 16000;
constexpr size_t kSeconds = 8;

struct Signal {
    std::vector<int16_t> clean, noisy;
};

// Speech-like signal plus white noise at the given SNR (dB).
Signal Make(double snrDb) {
    Signal s;
    s.clean = vyx::testing::SpeechLike(kRate, kRate * kSeconds, 21);
    const double rms = vyx::testing::Rms(s.clean) * std::pow(10.0, -snrDb / 20.0);
    uint32_t seed = 77;
    s.noisy.resize(s.clean.size());
    for (size_t i = 0; i < s.clean.size(); ++i) {
        double sum = 0;
        for (int k = 0; k < 4; ++k) {
            seed = seed * 1664525u + 1013904223u;
            sum += (seed >> 8) / 16777216.0 - 0.5;
        }
        s.noisy[i] =
            static_cast<int16_t>(std::clamp(s.clean[i] + sum * rms * std::sqrt(3.0), -32768.0, 32767.0));
    }
    return s;
}

// SNR gained by `out` over the noisy input, both against the clean speech, after the first second,
// in the speech band (above 150 Hz: our suppressor removes everything below 100 Hz on purpose).
double SnrGain(const Signal& s, const std::vector<int16_t>& out) {
    const size_t delay = vyx::testing::FindDelay(s.clean, out, 1200);
    const auto clean = vyx::testing::HighPassed(s.clean, kRate, 150.0);
    const auto noisy = vyx::testing::HighPassed(s.noisy, kRate, 150.0);
    const auto processed = vyx::testing::HighPassed(out, kRate, 150.0);
    double eIn = 0, eOut = 0;
    for (size_t i = kRate; i + delay < out.size(); ++i) {
        const double a = noisy[i] - clean[i], b = processed[i + delay] - clean[i];
        eIn += a * a;
        eOut += b * b;
    }
    return 10 * std::log10(eIn / eOut);
}

// Runs `process` over the signal in frames of `frame` samples, timing 10 ms worth per iteration.
template <typename Fn>
void RunFrames(benchmark::State& state, const Signal& s, int frame, Fn process) {
    std::vector<int16_t> out(s.noisy.size());
    for (size_t i = 0; i + frame <= s.noisy.size(); i += frame)
        process(&s.noisy[i], &out[i]);  // warm-up and quality
    state.counters["snr_gain_db"] = SnrGain(s, out);
    size_t pos = 0;
    long frames = 0;
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) {
        process(&s.noisy[pos], &out[pos]);
        benchmark::DoNotOptimize(out.data());
        pos += frame;
        if (pos + frame > s.noisy.size()) pos = 0;
        ++frames;
    }
    vyx::bench::ReportAllocs(state, before);  // one cycle is one frame
    // Time per 10 ms of audio, whatever the frame length.
    state.counters["s_per_10ms"] =
        benchmark::Counter(static_cast<double>(frames * frame / (kRate / 100)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SuppressorPer10ms(benchmark::State& state) {
    const int ms = static_cast<int>(state.range(0));
    const int neural = static_cast<int>(state.range(1));
    const Signal s = Make(static_cast<double>(state.range(2)));
    void* ns = nullptr;
    VYX_ZOFT_Ns_Create(&ns);
    VYX_ZOFT_Ns_Init(ns, kRate, ms);
    auto* st = static_cast<VYX_ZOFT_Ns_memory*>(ns);
    if (neural != 0) {
        st->model = RnnNsCreate();
        st->neuralMode = neural;
    }
    const int N = st->frameLen;
    RunFrames(state, s, N, [&](const int16_t* in, int16_t* out) { VYX_ZOFT_Ns_Process(ns, in, out, N); });
    VYX_ZOFT_Ns_Free(ns);
}
// Args: frame ms, neural mode, input SNR (dB).
BENCHMARK(BM_SuppressorPer10ms)
    ->Args({10, 0, 0})
    ->Args({20, 0, 0})
    ->Args({20, 1, 0})
    ->Args({10, 0, 5})
    ->Args({20, 0, 5})
    ->Args({20, 1, 5});

void BM_SpeexPreprocessPer10ms(benchmark::State& state) {
    const Signal s = Make(static_cast<double>(state.range(0)));
    const int N = kRate / 100;
    SpeexPreprocessState* pp = speex_preprocess_state_init(N, kRate);
    int on = 1;
    speex_preprocess_ctl(pp, SPEEX_PREPROCESS_SET_DENOISE, &on);
    std::vector<int16_t> buf(N);
    RunFrames(state, s, N, [&](const int16_t* in, int16_t* out) {
        std::copy(in, in + N, buf.data());
        speex_preprocess_run(pp, buf.data());
        std::copy(buf.begin(), buf.end(), out);
    });
    speex_preprocess_state_destroy(pp);
}
// Arg: input SNR (dB).
BENCHMARK(BM_SpeexPreprocessPer10ms)->Arg(0)->Arg(5);

}  // namespace
