// The bridge's real-time paths on the engine double: one outgoing packet through the network sink,
// one incoming packet through the receive path, the meters per call, the room score per tick and
// one statistics refresh with the score.
// Each reports heap allocations per iteration (0 once warm).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/alloc_counter.h"
#include "room/session/audio_quality.h"
#include "room/session/audio_quality_counters.h"
#include "room/session/bit_rate_stat.h"
#include "room/session/cqos.h"
#include "room/session/ctransport_qos.h"
#include "room/session/fake_zoft_engine_test_util.h"
#include "room/session/multi_media_engine.h"

namespace korvane::av {
namespace {

using vyx::bench::AllocCount;
using vyx::bench::ReportAllocs;

// The send, receive and statistics benchmarks share one CMultiMediaEngine on a fake engine, built
// on first use by TheRig, so state set by one is still there for the next. Outgoing packets enter
// at the fake engine's network sink, incoming ones at ReceiveNetData, and the bridge's callbacks
// end in a sink that does almost nothing. The meter and score benchmarks use local objects
// instead. Where a path needs warming, one untimed call comes before the allocation counter is
// read.
class NullSink : public IMediaEngineSink {
public:
    // Marks the packet as sent at once, so the send benchmark carries no transport cost.
    void OnMESendStreamData(uint8_t*, uint32_t, uint8_t*, uint32_t, uint32_t, uint8_t* sent) override {
        *sent = 1;
    }
    void OnMEEvent(uint32_t, uint32_t, uint32_t, uint64_t) override {}
    void OnMEArqRequest(uint64_t, uint32_t, uint32_t*, uint32_t) override {}
    void OnAsyResumeZOFT() override {}
};

struct Rig {
    testing::FakeZoftEngine engine;
    CMultiMediaEngine* bridge = nullptr;
    NullSink* sink = new NullSink;
    Rig() {
        // Recording is off so that the double's own bookkeeping does not add to the measured cost.
        engine.record = false;
        // Installed before the bridge is made, so that an engine requested through the factory
        // during construction or InitAudEngine is this double.
        testing::FakeZoftFactory::Install(&engine);
        bridge = new CMultiMediaEngine("bench");
        bridge->SetMediaEngineSink(sink);
        bridge->InitAudEngine();
    }
};

// The function-local static is built on the first call, and later calls return the same instance.
Rig& TheRig() {
    static Rig rig;
    return rig;
}

void BM_SendNetPacket(benchmark::State& state) {
    Rig& rig = TheRig();
    // Read only after TheRig has returned, because the rig's constructor initialises the audio
    // engine.
    TE::CNetworkSink* net = rig.engine.network;
    std::vector<uint8_t> packet(static_cast<size_t>(state.range(0)), 0x11);
    net->SendNetPacket(packet.data(), static_cast<int>(packet.size()), 0, 1);
    const long before = AllocCount();
    unsigned tick = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            net->SendNetPacket(packet.data(), static_cast<int>(packet.size()), 0, ++tick));
    ReportAllocs(state, before);
}
BENCHMARK(BM_SendNetPacket)->Arg(60)->Arg(2048);

void BM_ReceiveNetData(benchmark::State& state) {
    Rig& rig = TheRig();
    // Six leading bytes and 60 bytes of filler; the loop rewrites the first four with the time
    // stamp.
    std::vector<uint8_t> packet(66, 0x22);
    packet[4] = 1;
    packet[5] = 1;
    int result = 0;
    uint32_t seq = 1;
    rig.bridge->ReceiveNetData(0, 5, seq, packet.data(), 66, &result, 0);
    const long before = AllocCount();
    for (auto _ : state) {
        // Taken before seq is advanced, so the first timed packet has stamp 20 and sequence 2, the
        // next stamp 40 and sequence 3.
        const uint32_t stamp = seq * 20;
        std::memcpy(packet.data(), &stamp, 4);
        benchmark::DoNotOptimize(rig.bridge->ReceiveNetData(0, 5, ++seq, packet.data(), 66, &result, 0));
    }
    ReportAllocs(state, before);
}
BENCHMARK(BM_ReceiveNetData);

void BM_Meters(benchmark::State& state) {
    BitRateStat meter(400, 0.9765625f);
    CQOS qos;
    CTransportQos transport(0);
    uint64_t now = 1000;
    uint32_t seq = 0;
    const long before = AllocCount();
    for (auto _ : state) {
        now += 20;
        ++seq;
        meter.Update(100, now);
        benchmark::DoNotOptimize(meter.Rate(now));
        qos.CalQosParam(seq, static_cast<uint32_t>(now), now);
        // This meter gets the sequence cut to 16 bits, so 65535 is followed by 0, while
        // CalQosParam above gets the full 32-bit value.
        transport.UpdateStatistics(seq & 0xFFFF, static_cast<uint32_t>(now), now);
    }
    ReportAllocs(state, before);
}
BENCHMARK(BM_Meters);

// One statistics tick's scoring for a room of eight members.
void BM_RoomScorePerTick(benchmark::State& state) {
    AudioQualityCounters counters;
    uint32_t weights[8];
    uint32_t qualities[8];
    uint8_t flags[8];
    const long before = AllocCount();
    int tick = 0;
    for (auto _ : state) {
        ++tick;
        for (int i = 0; i < 8; ++i) {
            flags[i] = 0;
            // Weights alternate 1, 2, 1, 2 over the members.
            weights[i] = 1 + (i & 1);
            // The tick shifts one input per member, so the scores are not computed from constant
            // data: for i = 5 at tick 1 it is (1 + 5) % 4 = 2, at tick 2 it is 3. The i % 3 input
            // stays fixed for a member.
            qualities[i] =
                GetAvgAudioQuality(kAudioCodecOpus, 16000, i, 12000.0f + i * 1000, 0,
                                   static_cast<float>((tick + i) % 4), static_cast<float>(i % 3), flags[i]);
        }
        bool valid = false;
        const uint32_t v = GetMultiAudioQuality(8, weights, qualities, valid);
        // The flag starts false on every tick, and a score is counted only if the call above set
        // it.
        if (valid) counters.Count(v, GetMultiQualityLow(flags, 8, 0));
        uint64_t a = 0, b = 0, c = 0;
        counters.GetAudioQuality(a, b, c);
        benchmark::DoNotOptimize(a + b + c);
    }
    ReportAllocs(state, before);
}
BENCHMARK(BM_RoomScorePerTick);

// One statistics refresh for a room of eight members, as the session asks each tick: the engine's
// receive reports, jitter and retransmission entries joined per member, and the room score from
// their speech breaks.
void BM_GetAudioStatWithScore(benchmark::State& state) {
    Rig& rig = TheRig();
    // The same id m goes into all four report lists, since it is what joins a member's entries.
    for (uint32_t m = 1; m <= 8; ++m) {
        rig.engine.rrEntries.push_back({m, 0, 30, 2000, 3, 120, 150, 9});
        rig.engine.jitterEntries.push_back({m, 0, 20, 60, 60, 11, 12, 13, 14});
        // Value-initialised, so the fields not set below are zero.
        TE::ArqReport_t arq{};
        arq.common.ulUidLo = arq.special.ulUidLo = m;
        rig.engine.arqEntries.push_back(arq);
        // The first field packs two small numbers: m = 5 gives 1 << 16 | 2 << 8 = 0x10200. The
        // second alternates between 2 for odd ids and 1 for even ones.
        rig.engine.breakEntries.push_back(
            {(m % 4) << 16 | (m % 3) << 8, static_cast<int32_t>(1 + (m & 1)), m, 0, 12000 + m * 1000, 16000});
    }
    tagMEAudParam param;
    param.codecType = kAudioCodecOpus;
    rig.bridge->SetAudParam(param);
    tagMEAudioStatDef stat;
    // An untimed first refresh, so that one-time allocations stay out of the count.
    rig.bridge->GetAudioStat(&stat, true);
    const long before = AllocCount();
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.bridge->GetAudioStat(&stat, true));
        // The refresh delivers its figures through the pointer, so the structure is kept alive as
        // well as the return value.
        benchmark::DoNotOptimize(stat);
    }
    ReportAllocs(state, before);
}
BENCHMARK(BM_GetAudioStatWithScore);

}  // namespace
}  // namespace korvane::av
