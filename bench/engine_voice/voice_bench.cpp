// One 20 ms frame through two whole voice graphs: a tone frame captured by graph a, encoded and
// sent, handed as a packet to graph b, and one speaker buffer pulled from each graph. Heap
// allocations are counted on every thread of the process once the graphs are warm.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/alloc_counter.h"
#include "bench/engine_voice/bench_graph_endpoints.h"
#include "engine/nodes/null_audio_devices_test_util.h"
#include "engine/stat/engine_stat.h"
#include "engine/voice/aud_cap_factory.h"
#include "engine/voice/aud_rnd_factory.h"
#include "engine/voice/qt_topo.h"
#include "engine/voice/voice_test_doubles.h"

namespace {

using namespace TE;

using vyx::bench::kFrame;
using vyx::bench::LastPacket;
using vyx::bench::ToneCap;

std::unique_ptr<CAudCapBase> MakeToneCap() {
    return std::make_unique<ToneCap>();
}
std::unique_ptr<CAudCapBase> MakeCap() {
    return std::make_unique<TE::testing::CapDouble>();
}
std::unique_ptr<CAudRndBase> MakeRnd() {
    return std::make_unique<TE::testing::RndDouble>();
}

std::unique_ptr<CQTTopo> StartGraph(uint32_t id, CAudCapFactory::CreateFn cap, CNetworkSink* sink) {
    CAudCapFactory::Clear();
    CAudRndFactory::Clear();
    CAudCapFactory::Add(cap);
    CAudRndFactory::Add(&MakeRnd);
    auto g = std::make_unique<CQTTopo>();
    g->Init();
    g->SetNetworkSink(sink);
    g->SetUserID(id, 0);
    g->SetCodec(4129, false);
    g->EnableMic(true);
    g->EnableSpeaker(true);
    g->Start();
    return g;
}

void TwoGraphsOneFrame(benchmark::State& state) {
    CZOFTEngineStat::GetEngineStatInstance()->LoadDefaultConfig();
    LastPacket sinkA;
    LastPacket sinkB;
    auto a = StartGraph(1, &MakeToneCap, &sinkA);
    auto b = StartGraph(2, &MakeCap, &sinkB);
    auto* cap = static_cast<ToneCap*>(a->Cap());
    auto* rndA = static_cast<TE::testing::RndDouble*>(a->Rnd());
    auto* rndB = static_cast<TE::testing::RndDouble*>(b->Rnd());
    std::vector<uint8_t> speaker(kFrame * 4);
    std::vector<uint8_t> packet(2048);
    uint32_t seq = 0;
    int missed = 0;
    auto frame = [&] {
        const uint64_t seen = sinkA.Count();
        cap->Feed();
        rndA->Pull(speaker.data(), static_cast<int>(speaker.size()));
        unsigned tick = 0;
        const int len = sinkA.Next(seen, packet.data(), &tick);
        if (len > 0) {
            int delay = 0;
            b->ReceiveNetPacket(packet.data(), len, 1, 0, &delay, tick, seq++);
        } else {
            ++missed;
        }
        rndB->Pull(speaker.data(), static_cast<int>(speaker.size()));
        benchmark::DoNotOptimize(speaker.data());
    };
    // The FEC encoder keeps the last 500 sent packets for retransmission: its pools grow until then.
    for (int i = 0; i < 600; ++i) frame();
    missed = 0;
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) frame();
    vyx::bench::ReportAllocs(state, before);
    state.counters["frames_without_packet"] = missed;
    a->Stop();
    b->Stop();
}

BENCHMARK(TwoGraphsOneFrame)->Iterations(500)->UseRealTime();

}  // namespace
