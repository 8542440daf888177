// Node reporter and media quality store: the hello save of a room part (built, serialised and written to
// the backup file, every 2000 ms while in a room) with 1, 8 and 50 remote members of four receive
// channels; and the store's setters per call from several threads at once (the network-sink, receive
// and timer threads feed it together).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench/alloc_counter.h"
#include "bench/report/bench_log_folder.h"
#include "report/av_node_report.h"
#include "report/av_node_wrapper.h"
#include "report/av_quality_report.h"
#include "runtime/sdk/log_writer.h"

namespace {

using korvane::av::AVNodeReport;
using korvane::av::AVNodeWrapper;
using korvane::av::AVQualityReport;


// Fills the store as a room with members remote members sending on all four channels does.
void FillRoom(AVQualityReport& store, int members) {
    store.ResetAll();
    store.ResetQualityInfo();
    store.SetUserState(AVQualityReport::kOwnAudioOn, true);
    store.SetSendValue(korvane::av::emUDTSendTotalSpeed, 300);
    for (uint32_t type = 0; type < 9; ++type) store.SetSendValue(type, 10 + type);
    for (int m = 0; m < members; ++m) {
        const uint64_t tinyId = 144115188075855872ull + static_cast<uint64_t>(m);
        for (uint32_t channel = 0; channel < 4; ++channel) {
            for (uint32_t type = 0; type < 12; ++type)
                store.SetRecvReportValue(tinyId, channel, type, 100 + type);
            for (uint32_t type = 0; type < 4; ++type) store.SetEnterReportValue(tinyId, channel, type, 5);
        }
    }
}

void BM_HelloSaveRoomPart(benchmark::State& state) {
    AVScopePtr<AVNodeReport> reporter;
    AVNodeReport::CreateInstance(reporter);
    reporter->Init(nullptr, vyx::bench::ReportLogFolder().dir);
    AVNodeWrapper* wrapper = nullptr;
    AVNodeWrapper::GetInstance(&wrapper);
    wrapper->SetNodeInternal(2, 1, 1);
    wrapper->SetNodeInternal(0, 10000, 10000, 0);
    FillRoom(*AVQualityReport::GetInstance(), static_cast<int>(state.range(0)));
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) benchmark::DoNotOptimize(reporter->Save(1, true));
    vyx::bench::ReportAllocs(state, before);
    wrapper->SetNodeInternal(2, 1, 0);
    wrapper->Release();
}
BENCHMARK(BM_HelloSaveRoomPart)->Arg(1)->Arg(8)->Arg(50)->Unit(benchmark::kMicrosecond);

// One receive figure and one send figure per iteration on every thread.
void BM_StoreSettersUnderContention(benchmark::State& state) {
    AVQualityReport* store = AVQualityReport::GetInstance();
    if (state.thread_index() == 0) FillRoom(*store, 8);
    const uint64_t tinyId = 144115188075855872ull + static_cast<uint64_t>(state.thread_index() % 8);
    uint32_t n = 0;
    for (auto _ : state) {
        store->SetRecvReportValue(tinyId, n % 4, korvane::av::emRecvTotalPkg, n);
        store->SetSendValue(korvane::av::emUDTSendAvgRtt, n);
        store->AddAudioSample(48000, 0);
        ++n;
    }
    state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_StoreSettersUnderContention)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace
