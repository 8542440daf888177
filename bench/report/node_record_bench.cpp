// Node records: the cost of one mark with its log line, and of a path's end node, which computes the
// durations and writes the three print lines. The log writer writes to a file in a temporary folder,
// as it does in the SDK.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench/alloc_counter.h"
#include "bench/report/bench_log_folder.h"
#include "report/av_node_record.h"
#include "runtime/sdk/log_writer.h"

namespace {

using korvane::av::AVNodeRecordImpl;


// One accepted mark: the gate, the step line and the store.
void BM_RecordNodeInfo(benchmark::State& state) {
    vyx::bench::ReportLogFolder();
    AVNodeRecordImpl record;
    uint64_t t = 1700000000000ull;
    long before = vyx::bench::AllocCount();
    for (auto _ : state) {
        state.PauseTiming();
        record.ResetNodeInfo(1000);
        record.RecordNodeInfo(1000, 1000, 0, t);
        state.ResumeTiming();
        record.RecordNodeInfo(1000, 1100, 0, t + 10);
    }
    vyx::bench::ReportAllocs(state, before);
}
BENCHMARK(BM_RecordNodeInfo);

// The enter-room end node: the step line, the durations and the Time, TimeConsuming and RetCode lines.
void BM_PathEndWithPrint(benchmark::State& state) {
    vyx::bench::ReportLogFolder();
    AVNodeRecordImpl record;
    uint64_t t = 1700000000000ull;
    long before = vyx::bench::AllocCount();
    for (auto _ : state) {
        state.PauseTiming();
        record.ResetNodeInfo(10000);
        record.RecordNodeInfo(10000, 10000, 0, t);
        state.ResumeTiming();
        record.RecordNodeInfo(10000, 19999, 0, t + 500);
    }
    vyx::bench::ReportAllocs(state, before);
}
BENCHMARK(BM_PathEndWithPrint);

}  // namespace
