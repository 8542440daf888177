// The room logic's media paths: one outgoing audio packet with accompaniment times, repeated custom
// data and 3D voice on (a position packet every 260 ms of packet time), and one incoming audio packet
// with its transport extension from 1, 8 or 32 senders in turn. Each reports heap allocations per
// packet: operator new and, separately, every C-heap block (malloc, calloc, realloc).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <vector>

#include "bench/alloc_counter.h"
#include "room/protocol/stream_packet_codec.h"
#include "room/session/avg_audio_logic.h"
#include "room/session/avg_audio_logic_test_util.h"
#include "room/session/avg_env_param.h"
#include "room/session/avg_room_logic.h"
#include "room/session/null_room_sink_test_util.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/sdk/sdk_util.h"
#include "runtime/sdk/xp_task_manager.h"

// The runtime's buffers take their memory with malloc, which the operator-new counter does not see:
// this binary also counts malloc, calloc and realloc (operator new included, as it uses malloc).
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
namespace {
std::atomic<long> g_mallocs{0};
}
extern "C" void* malloc(size_t n) {
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) {
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) {
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}

namespace korvane::av {
namespace {

// Sets "mallocs_per_cycle": C-heap blocks taken since before, per timed iteration.
void ReportMallocs(benchmark::State& state, long before) {
    state.counters["mallocs_per_cycle"] =
        static_cast<double>(g_mallocs.load() - before) / static_cast<double>(state.iterations());
}

using vyx::bench::AllocCount;
using vyx::bench::ReportAllocs;

class BenchRoomLogic : public CAVGRoomLogic {
public:
    uint64_t now = 1000000;
    AVScopePtr<testing::CountingCs> cs;

protected:
    uint64_t NowMs() override { return now; }
    bool NewCsProcessor(tagRoomInfo*, const tagRoomSvrInfo*, IAVGCsSink*, ICoreCsProcessor** out) override {
        cs = AVScopePtr<testing::CountingCs>(ScopePtrNew);
        cs->AddRef();
        *out = cs.get();
        return true;
    }
};

class TimesAudioLogic : public CAVGAudioLogic {
public:
    uint32_t GetAccompanyFileTotalTimeByMs() override { return 180000; }
    uint32_t GetAccompanyFileCurrentPlayedTimeByMs() override { return 4200; }
    using CAVGAudioLogic::GetAccompanyFileCurrentPlayedTimeByMs;
    using CAVGAudioLogic::GetAccompanyFileTotalTimeByMs;
};

struct Rig {
    CXPTaskShared task{XPTaskManager::kDefaultTask};
    testing::AudioLogicContext context{AVScopePtr<TimesAudioLogic>(ScopePtrNew).get()};
    AVScopePtr<testing::NullRoomSink> sink{ScopePtrNew};
    AVScopePtr<BenchRoomLogic> logic{ScopePtrNew};
    Rig() {
        MainThreadHelp::GetInstance()->InitTreadId();
        AVGAPI_SetSDKEnv(1, 100, 0, 0);
        tagRoomSvrInfo server;
        server.dwIP = 0x0100007F;
        server.wPort = 1;
        const uint8_t sig[] = {1};
        logic->Create(5, &server, 1, sig, 1, nullptr, sink.get());
        logic->CreateCsProcessor(false, nullptr);
        logic->SetRoomState(EAVGROOM_STATE_ENTERED);
        logic->SetTeamId(3);
        logic->GameReportCallback_OnCallback(EAVGCALLBACK_SUCC, nullptr, 10, 20, 30, 100);
    }
};

Rig& TheRig() {
    static Rig* rig = new Rig;
    return *rig;
}

void BM_SendStreamCustomData3D(benchmark::State& state) {
    Rig& rig = TheRig();
    rig.logic->Enable3DVoice(true);
    const uint8_t text[] = "{\"score\":12}";
    rig.logic->SendCustomData(text, sizeof text - 1, -1);
    uint8_t head[6] = {0, 0, 0, 1, 1, 1};
    std::vector<uint8_t> data(60, 0x33);
    rig.logic->SendStream(head, 6, data.data(), 60, 1, 1);
    const long before = AllocCount();
    const long mallocsBefore = g_mallocs.load();
    const long packetsBefore = rig.logic->cs->packets;
    for (auto _ : state) {
        rig.logic->now += 20;
        benchmark::DoNotOptimize(rig.logic->SendStream(head, 6, data.data(), 60, 1, 1));
    }
    ReportAllocs(state, before);
    ReportMallocs(state, mallocsBefore);
    state.counters["packets_per_call"] =
        static_cast<double>(rig.logic->cs->packets - packetsBefore) / static_cast<double>(state.iterations());
    rig.logic->StopSendCustomData();
}
BENCHMARK(BM_SendStreamCustomData3D);

void BM_CsSinkOnRecvStream(benchmark::State& state) {
    Rig& rig = TheRig();
    const int senders = static_cast<int>(state.range(0));
    // An audio packet with the sender's accompaniment times in its transport extension.
    const uint8_t ext[] = {0, 1, 0, 8, 0, 0, 0x0B, 0xB8, 0, 0, 0, 100};
    std::vector<CScopePtr<tagStreamPacket>> packets;
    for (int i = 0; i < senders; ++i) {
        auto p = MakeRecord<tagStreamPacket>();
        p->u64Uin = 1000 + static_cast<uint64_t>(i);
        std::vector<uint8_t> data(66, 0x44);
        data[4] = 1;
        p->data.assign(data.data(), 66);
        p->ext.assign(ext, sizeof ext);
        p->wLen = 96;
        packets.push_back(p);
    }
    int result = 0;
    uint32_t seq = 1;
    for (auto& p : packets) {
        p->dwSeq = seq++;
        rig.logic->CsSink_OnRecvStream(p.get(), false, &result, seq);
    }
    const long before = AllocCount();
    const long mallocsBefore = g_mallocs.load();
    size_t next = 0;
    for (auto _ : state) {
        tagStreamPacket* p = packets[next].get();
        next = next + 1 == packets.size() ? 0 : next + 1;
        p->dwSeq = seq++;
        rig.logic->CsSink_OnRecvStream(p, false, &result, seq);
    }
    ReportAllocs(state, before);
    ReportMallocs(state, mallocsBefore);
}
BENCHMARK(BM_CsSinkOnRecvStream)->Arg(1)->Arg(8)->Arg(32);

}  // namespace
}  // namespace korvane::av
