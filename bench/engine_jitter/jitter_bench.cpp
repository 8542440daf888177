// Jitter channel: one speech-like stream through the test media relay with 60 ms jitter and 5 %
// loss, 20 s per iteration; reports the share of concealed audio, the mean buffered delay and the
// heap allocations per render pull. The peak detector alone with a held retransmission level (every
// packet then counts as a peak) reports its allocations per packet.
#include <benchmark/benchmark.h>

#include "bench/alloc_counter.h"
#include "engine/jitter/delay_peak_detector.h"
#include "tools/jitter_relay/jitter_relay_run.h"

namespace {

void BM_JitterThroughRelay(benchmark::State& state) {
    vyx::testing::RelayConditions conditions;
    conditions.loss = 0.05;
    conditions.jitterMs = 60;
    conditions.delayMs = 30;
    TE::JitterRelayResult r;
    for (auto _ : state) r = TE::RunJitterThroughRelay(20, conditions, 42);
    state.counters["concealed_share"] = r.concealedShare;
    state.counters["mean_buffer_ms"] = r.meanBufferMs;
    state.counters["mean_target_ms"] = r.meanTargetMs;
    state.counters["pulls"] = r.pulls;
}
BENCHMARK(BM_JitterThroughRelay)->Unit(benchmark::kMillisecond);

uint32_t g_peakMs = 0;
uint32_t PeakTick() {
    return g_peakMs;
}

void BM_PeakDetectorWithHeldLevel(benchmark::State& state) {
    ZoftJBM::DelayPeakDetector detector(PeakTick);
    detector.SetPacketAudioLength(20);
    detector.m_nHeldLevelMs = 400;  // a retransmission delay of 400 ms
    detector.m_bHeldLevel = true;
    auto packet = [&] {
        g_peakMs += 20;
        detector.IncrementCounter(20);
        benchmark::DoNotOptimize(detector.Update(1, 2));
    };
    for (int i = 0; i < 1000; ++i) packet();
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) packet();
    vyx::bench::ReportAllocs(state, before);
    state.counters["peaks_kept"] = static_cast<double>(detector.peaks().size());
}
BENCHMARK(BM_PeakDetectorWithHeldLevel);

}  // namespace

#include <vector>

#include "engine/codec/codec_ids.h"
#include "engine/jitter/jitter.h"
#include "engine/stat/engine_stat.h"

namespace {

using namespace TE;

uint32_t g_benchMs = 1000;
uint32_t BenchTick() {
    return g_benchMs;
}

// One 8 kHz packet in, one 20 ms frame out, per iteration: the steady state of a channel. Counts the
// heap allocations of the intake and the render pull once warm.
void BM_SteadyIntakeAndPull(benchmark::State& state) {
    CZOFTEngineStat::GetEngineStatInstance()->m_bRouteChangeRecvNetStream = true;
    CJitter jitter(BenchTick);
    jitter.StartParser();
    CParStrmType* rawType = nullptr;
    CParStrmType::CreateAudio(&rawType, CODEC_ID_PCM, 8000, 1, 16, 200000, 0);
    CRefPtr<CParStrmType> type;
    type.Attach(rawType);
    std::vector<CRefPtr<CDatBuf>> ring(64);
    for (auto& buf : ring) {
        buf = MakeRefObj<CDatBuf>();
        CRefPtr<CDatBlk> blk = MakeRefObj<CDatBlk>();
        blk->Alloc(320);
        buf->m_pBlk = blk;
        buf->m_nLength = 320;
        buf->m_pStrmType = type;
        buf->m_nUidLo = 5;
    }
    CRefPtr<CDatBuf> out = MakeRefObj<CDatBuf>();
    CRefPtr<CDatBlk> outBlk = MakeRefObj<CDatBlk>();
    outBlk->Alloc(3840);
    out->m_pBlk = outBlk;
    uint32_t seq = 0;
    auto step = [&] {
        CDatBuf* buf = ring[seq % ring.size()];
        ++seq;
        buf->m_nPktSeq = static_cast<uint16_t>(seq);
        buf->m_llAux9 = static_cast<uint64_t>(seq) * 160;
        buf->m_nFlags = DBF_NET_ENTRY;
        buf->m_nAux2 = 1;
        jitter.ProcessInput(0, buf);
        g_benchMs += 20;
        jitter.ProcessOutput(0, out);
    };
    for (int i = 0; i < 600; ++i) step();  // warm: format, buffers, first reports
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) step();
    vyx::bench::ReportAllocs(state, before);
    jitter.StopParser();
}
BENCHMARK(BM_SteadyIntakeAndPull);

}  // namespace
