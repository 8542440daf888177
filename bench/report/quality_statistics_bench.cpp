// Quality statistics: one sample added to an accumulator, one value counted in a histogram, one
// histogram packed into report bytes, and a whole end-of-room report built, serialised and handed to
// the signalling channel.
#include <benchmark/benchmark.h>

#include "bench/alloc_counter.h"
#include "report/avg_quality_statistics.h"
#include "report/recording_im_channel_test_util.h"
#include "report/vjx_detail_stat.h"
#include "report/vjx_sample_stat.h"

namespace {

using namespace korvane::av;

// Each benchmark finishes its setup, reads the allocation counter right before the timed loop and
// passes that reading to ReportAllocs after it, so setup allocations stay out of the figure. The
// first three work on one local accumulator or histogram. The last goes through
// AVGQualityStatistics with a recording channel placed in the global IMChannel::_channel for the
// run. Results go to DoNotOptimize so the compiler cannot drop the work that made them.
void BM_AddSample(benchmark::State& state) {
    CVjxSampleStat stat(1);
    long before = vyx::bench::AllocCount();
    for (auto _ : state) stat.AddSample(160);
    benchmark::DoNotOptimize(stat.GetSampleValue());
    vyx::bench::ReportAllocs(state, before);
}
BENCHMARK(BM_AddSample);

void BM_DetailAdd(benchmark::State& state) {
    CVjxDetailStat stat;
    // The first argument equals the number of bounds after it, so the two must change together.
    stat.SetInterval(8, 0u, 10u, 30u, 50u, 100u, 150u, 32767u, 0xFFFFFFFFu);
    unsigned value = 0;
    long before = vyx::bench::AllocCount();
    // The values cycle through 0 to 199, so bounds on both sides of 150 are exercised; unsigned
    // wrap-around of the counter is well defined.
    for (auto _ : state) stat.Add(value++ % 200);
    benchmark::DoNotOptimize(stat.SampleAverage());
    vyx::bench::ReportAllocs(state, before);
}
BENCHMARK(BM_DetailAdd);

void BM_CopyResult(benchmark::State& state) {
    CVjxDetailStat stat;
    stat.SetInterval(8, 0u, 10u, 30u, 50u, 100u, 150u, 32767u, 0xFFFFFFFFu);
    // Steps of 37 reach 999 * 37 = 36963; from v = 886 (32782) on, the values pass the 32767
    // bound.
    for (unsigned v = 0; v < 1000; ++v) stat.Add(v * 37 % 40000);
    unsigned out[2] = {};
    long before = vyx::bench::AllocCount();
    for (auto _ : state) {
        stat.CopyResult(out, 2, 255, 0);
        benchmark::DoNotOptimize(out);
    }
    vyx::bench::ReportAllocs(state, before);
}
BENCHMARK(BM_CopyResult);

// A report with every histogram filled and a few client addresses.
void BM_DoReport(benchmark::State& state) {
    AVScopePtr<testing::RecordingIMChannel> channel;
    channel.Attach(new testing::RecordingIMChannel);
    // The global keeps a plain pointer while the local scope pointer holds the reference, so the
    // channel must outlive its use here.
    IMChannel::_channel = channel.get();
    AVGQualityStatistics* created = nullptr;
    AVGQualityStatistics::CreateInstance(&created);
    AVScopePtr<AVGQualityStatistics> stats;
    stats.Attach(created);
    stats->WithContent([](AVGReportContent::tagAVGAllReportContent& c) {
        c.basicInfo.sIdentifier = "alice";
        for (uint32_t v = 0; v < 8; ++v) c.basicInfo.dwClientIP.insert(0x0A000000u + v);
        for (uint32_t v = 0; v < 100; ++v) {
            c.intServerDelay.AddValue(v * 20);
            c.roomMemberCount.AddValue(v);
            c.audioQuality.audioLinkDelay.AddValue(v * 10);
            c.audioQuality.audioJitter.AddValue(v * 4);
            c.audioVideoQuality.audioVideoSendLossPackMode.AddValue(v * 25);
        }
        c.audioQuality.audioSendBitRate.CopyShares(0x40404040u, 0x3F000000u);
        c.connectInfo.dwRoomStatCount = 10;
    });
    long before = vyx::bench::AllocCount();
    for (auto _ : state) {
        stats->DoReport();
        // Emptying the recorded messages keeps them from piling up; the pause stops only the
        // clock, while the allocation reading spans the whole loop.
        state.PauseTiming();
        channel->sent.clear();
        state.ResumeTiming();
    }
    vyx::bench::ReportAllocs(state, before);
    // Cleared before the local channel is released, so the global does not dangle.
    IMChannel::_channel = nullptr;
}
BENCHMARK(BM_DoReport);

}  // namespace
