// The application's Poll through the public context while results wait in the main-thread queue:
// draining 1, 100 and 1000 queued room results (member events delivered to the application's
// delegate as event 4), with the allocations that costs per Poll.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "api/av_context_proxy.h"
#include "bench/alloc_counter.h"
#include "runtime/sdk/log_writer.h"
#include "vyx/i_zrp_context.h"

namespace {

class CountingDelegate : public IZRPDelegate {
public:
    void OnEvent(int, const Json::Value&) override { ++events; }
    long events = 0;
};

void BM_PollDrainingQueuedResults(benchmark::State& state) {
    LogWriter::GetInstance()->SetLogLevel(LOG_LEVEL_NONE, LOG_LEVEL_NONE);
    IZRPContext* context = IZRPContext::GetInstance();
    CountingDelegate app;
    context->setZRPDelegate(&app);
    context->EnterRoom("bench", 1, std::vector<uint8_t>{1});  // installs the room delegate
    context->Poll();
    korvane::av::AVContextProxy* facade = korvane::av::AVContextProxy::CreateInstance();
    const int queued = static_cast<int>(state.range(0));
    const std::vector<std::string> ids{"100"};
    long pollAllocs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Results raised off the main thread wait in its queue until the next Poll.
        std::thread([&] {
            for (int i = 0; i < queued; ++i) facade->OnEndpointsUpdateInfo(1, ids);
        }).join();
        state.ResumeTiming();
        const long before = vyx::bench::AllocCount();
        context->Poll();
        pollAllocs += vyx::bench::AllocCount() - before;
    }
    // Only the Poll's own allocations (queuing them above allocates too).
    state.counters["allocs_per_cycle"] =
        static_cast<double>(pollAllocs) / static_cast<double>(state.iterations());
    state.counters["events"] = static_cast<double>(app.events) / static_cast<double>(state.iterations());
    context->setZRPDelegate(nullptr);
}
BENCHMARK(BM_PollDrainingQueuedResults)->Arg(1)->Arg(100)->Arg(1000);

}  // namespace
