// WebSocket framing throughput: masking a payload into a frame and reading a server frame back, at
// payload sizes across the three length forms (bytes per second reported by the library).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/alloc_counter.h"
#include "ptt/websocket.h"

namespace {

void BM_MakeFrame(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    std::vector<unsigned char> data(static_cast<size_t>(size), 0x5A);
    std::vector<unsigned char> out(static_cast<size_t>(size) + 50);
    korvane::av::WebSocket ws;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ws.makeFrame(korvane::av::WS_BINARY_FRAME, data.data(), size, out.data(),
                                              static_cast<int>(out.size())));
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_GetFrame(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    korvane::av::WebSocket ws;
    // A masked frame, so the reader unmasks in place on every pass (as it does for client frames).
    std::vector<unsigned char> data(static_cast<size_t>(size), 0x5A);
    std::vector<unsigned char> frame(static_cast<size_t>(size) + 50);
    const int length = ws.makeFrame(korvane::av::WS_BINARY_FRAME, data.data(), size, frame.data(),
                                    static_cast<int>(frame.size()));
    std::string payload;
    payload.reserve(static_cast<size_t>(size));
    int header = 0;
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ws.getFrame(frame.data(), length, payload, header));
    }
    state.counters["allocs/iter"] =
        static_cast<double>(vyx::bench::AllocCount() - before) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * size);
}

BENCHMARK(BM_MakeFrame)->Arg(125)->Arg(126)->Arg(2048)->Arg(65535)->Arg(65536);
BENCHMARK(BM_GetFrame)->Arg(125)->Arg(126)->Arg(2048)->Arg(65535)->Arg(65536);

}  // namespace
