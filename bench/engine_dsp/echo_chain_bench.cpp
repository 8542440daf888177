// The capture chain of echo cancellation, noise suppression and gain control per 10 ms frame at
// 16000 Hz, beside a widely used open-source audio processing module on the same frames. Each
// benchmark first runs 12 s of a generated echo path (far-end speech through a room, 40 ms late,
// with near-end noise) and reports the echo return loss enhancement over its second half. The
// full chains suppress residual echo during far-end talk, so their figure mostly shows the
// suppressor; the echo-only pair compares the cancellers themselves.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "bench/alloc_counter.h"
#include "bench/engine_dsp/webrtc_apm_chain.h"
#include "engine/dsp/aecmaec.h"
#include "engine/dsp/agc.h"
#include "testing/echo_path.h"

namespace {

using vyx::bench::WebRtcChain;

constexpr int kRate = 16000;
constexpr int kFrame = kRate / 50;  // 20 ms, the unit's call size
constexpr int kSeconds = 12;

const vyx::testing::EchoScene& Scene() {
    static const vyx::testing::EchoScene scene = vyx::testing::MakeEchoScene(kRate, kSeconds);
    return scene;
}

// Energy ratio (dB) of microphone to output over the second half.
struct Erle {
    double in = 0.0, out = 0.0;
    void Add(const int16_t* mic, const int16_t* out_, int n) {
        for (int i = 0; i < n; ++i) {
            in += static_cast<double>(mic[i]) * mic[i];
            out += static_cast<double>(out_[i]) * out_[i];
        }
    }
    double Db() const { return 10.0 * std::log10(in / std::max(out, 1.0)); }
};

struct OurChain {
    AecmaecState* unit = nullptr;
    std::unique_ptr<VYX_AGC_memory> agc = std::make_unique<VYX_AGC_memory>();
    int frame = kFrame;
    // quality and delayMode as Aecmaec_Init takes them (a call runs 1 and 1).
    explicit OurChain(int rate = kRate, int quality = 0, int delayMode = 0) : frame(rate / 50) {
        int32_t err = 0;
        unit = Aecmaec_Creat(&err, 0);
        Aecmaec_Init(unit, rate, rate, rate, quality, delayMode);
        VYX_AGCReset_API(agc.get());
        agc->channels = 1;
        agc->rate = rate;
        agc->maxGainDb = 0.0f;
        agc->minGainDb = -20.0f;
        agc->boostSign = agc->boostLow = agc->boostHigh = agc->boostStep = -1.0f;
        agc->flags = 0x001;
        agc->mode = 10;  // digital gain word, dynamics on the samples
        VYX_AGCCalcu_API(agc.get());
    }
    ~OurChain() { Aecmaec_Free(unit); }
    // One 20 ms frame.
    void Run(const int16_t* far, const int16_t* mic, int16_t* out) {
        Aecmaec_BufferFarend(unit, far, frame);
        int32_t n = 0, flag = 0;
        Aecmaec_Process(unit, mic, frame, out, &n, &flag, 1, 1);
        VYX_AGC_frameinfo info{};
        info.externalNoise = 12345.0f;
        info.referenceLevel = -100.0f;
        VYX_AGC_report report{};
        VYX_AGCRun_API(agc.get(), out, frame, out, &info, &report);
    }
};

// The echo canceller core alone (no suppressor, no gain control), four 80-sample frames.
struct OurCanceller {
    AecmaecState* unit = nullptr;
    OurCanceller() {
        int32_t err = 0;
        unit = Aecmaec_Creat(&err, 0);
        Aecmaec_Init(unit, kRate, kRate, kRate, 0, 0);
        unit->filter->startup = 0;
    }
    ~OurCanceller() { Aecmaec_Free(unit); }
    void Run(const int16_t* far, const int16_t* mic, int16_t* out) {
        int16_t echo[80], aligned[80];
        for (int k = 0; k < kFrame; k += 80)
            Aecmaec_ProcessFrame(unit, far + k, nullptr, mic + k, nullptr, out + k, echo, aligned);
    }
};

// Runs chain over the scene's 20 ms frames of frame samples once to let it converge (the echo return
// loss enhancement measured from frame erleFrom on), then frame after frame in the timed loop.
template <class Chain>
void RunChain(benchmark::State& state, Chain& chain, const vyx::testing::EchoScene& e, size_t frame,
              size_t erleFrom) {
    Erle erle;
    std::vector<int16_t> out(frame);
    const size_t frames = e.far.size() / frame;
    for (size_t f = 0; f < frames; ++f) {
        chain.Run(&e.far[f * frame], &e.mic[f * frame], out.data());
        if (f >= erleFrom) erle.Add(&e.mic[f * frame], out.data(), frame);
    }
    size_t f = 0;
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) {
        chain.Run(&e.far[f * frame], &e.mic[f * frame], out.data());
        benchmark::DoNotOptimize(out.data());
        f = (f + 1) % frames;
    }
    vyx::bench::ReportAllocs(state, before);
    state.counters["erle_db"] = erle.Db();
    // Seconds per 10 ms frame (two per iteration).
    state.counters["per_10ms_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 2,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class Chain>
void BM_Chain(benchmark::State& state) {
    const vyx::testing::EchoScene& e = Scene();
    Chain chain;
    RunChain(state, chain, e, kFrame, e.far.size() / kFrame / 2);
}

BENCHMARK_TEMPLATE(BM_Chain, OurChain)->Name("EchoNoiseGain/ours");
BENCHMARK_TEMPLATE(BM_Chain, WebRtcChain<true>)->Name("EchoNoiseGain/webrtc_audio_processing");
BENCHMARK_TEMPLATE(BM_Chain, OurCanceller)->Name("EchoOnly/ours");
BENCHMARK_TEMPLATE(BM_Chain, WebRtcChain<false>)->Name("EchoOnly/webrtc_audio_processing");

// CPU time of the calling thread, in microseconds.
double ThreadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// The chain at a call's capture rate (16, 32 or 48 kHz) configured as the echo node configures it in
// a call (band split above 16 kHz, fingerprint alignment), beside the audio processing module at
// the same rate: 24 s of the far end alone through the room; the echo return loss enhancement of
// each over the last 8 s (after convergence), then the CPU time per 10 ms frame of each, measured
// in alternating blocks of 2 s of frames (the minimum of five blocks per side), and their ratio.
void BM_ChainAtRateBesideApm(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const size_t frame = static_cast<size_t>(rate / 50);
    const vyx::testing::EchoScene e = vyx::testing::MakeEchoScene(rate, 24);
    const size_t frames = e.far.size() / frame;
    OurChain ours(rate, 1, 1);
    WebRtcChain<true> apm(rate);
    Erle oursErle, apmErle;
    std::vector<int16_t> out(frame);
    for (size_t f = 0; f < frames; ++f) {
        ours.Run(&e.far[f * frame], &e.mic[f * frame], out.data());
        if (f >= frames * 2 / 3) oursErle.Add(&e.mic[f * frame], out.data(), static_cast<int>(frame));
        apm.Run(&e.far[f * frame], &e.mic[f * frame], out.data());
        if (f >= frames * 2 / 3) apmErle.Add(&e.mic[f * frame], out.data(), static_cast<int>(frame));
    }
    constexpr size_t kBlock = 100;  // 20 ms frames
    double oursUs = 1e18, apmUs = 1e18;
    size_t f = 0;
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            const size_t first = f;
            double t = ThreadCpuUs();
            for (size_t i = 0; i < kBlock; ++i, f = (f + 1) % frames) {
                ours.Run(&e.far[f * frame], &e.mic[f * frame], out.data());
                benchmark::DoNotOptimize(out.data());
            }
            oursUs = std::min(oursUs, (ThreadCpuUs() - t) / (2 * kBlock));
            f = first;
            t = ThreadCpuUs();
            for (size_t i = 0; i < kBlock; ++i, f = (f + 1) % frames) {
                apm.Run(&e.far[f * frame], &e.mic[f * frame], out.data());
                benchmark::DoNotOptimize(out.data());
            }
            apmUs = std::min(apmUs, (ThreadCpuUs() - t) / (2 * kBlock));
        }
    }
    vyx::bench::ReportAllocs(state, before);
    state.counters["erle_db"] = oursErle.Db();
    state.counters["apm_erle_db"] = apmErle.Db();
    state.counters["us_per_10ms"] = oursUs;
    state.counters["apm_us_per_10ms"] = apmUs;
    state.counters["ratio_to_apm"] = oursUs / apmUs;
}
BENCHMARK(BM_ChainAtRateBesideApm)
    ->Name("EchoNoiseGain/beside_apm_at_rate")
    ->Arg(16000)
    ->Arg(32000)
    ->Arg(48000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
