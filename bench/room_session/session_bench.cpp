// The AV session's media path on the engine double: one outgoing packet from the engine's network
// sink through the session and the proxy to the room logic (also while an address redirect sends
// through a second room logic), and one incoming packet through the session to the engine for 1, 8
// and 32 senders, also while another thread holds the engine lock most of the time (the bridge then
// drops what it cannot hand over at once). Each reports heap allocations per packet; the receive
// benchmarks report the 99th percentile (ns) and the share of packets the bridge dropped.
#include <benchmark/benchmark.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/alloc_counter.h"
#include "room/protocol/stream_packet_codec.h"
#include "room/session/av_session_test_util.h"
#include "room/session/avg_env_param.h"
#include "room/session/avg_session.h"
#include "room/session/fake_zoft_engine_test_util.h"
#include "room/session/multi_media_engine.h"
#include "room/session/zoft_singleton_helper.h"

namespace korvane::av {
namespace {

using vyx::bench::AllocCount;
using vyx::bench::ReportAllocs;

class NullSessionSink : public IAVGSessionSink {
public:
    void RoomLogic_OnStateChanged(uint32_t, uint32_t) override {}
    void RoomLogic_OnUserDelete(bi_array*) override {}
    void RoomLogic_OnUserInfoUpdate(bi_array*) override {}
    void RoomLogic_OnUserJoin(bi_array*) override {}
    void RoomLogic_OnUserPosChanged(bi_array*) override {}
    void RoomLogic_OnHelloBegin(uint32_t*, uint16_t*, uint16_t*) override {}
    void RoomLogic_OnServerRefused(uint16_t, int) override {}
    void RoomLogic_OnConnectBreakup() override {}
    void RoomLogic_OnConnectResume() override {}
    void RoomLogic_OnServerKickOut(uint8_t) override {}
    void RoomLogic_OnSelfAudioBeSelected(bool) override {}
    void RoomLogic_OnRoomEvent(int, int, void*) override {}
    void RoomLogic_OnRoomTypeChanged(int, int) override {}
    void RoomLogic_OnRoomUserUpdate(uint32_t, uint32_t, uint32_t) override {}
    void RoomLogic_OnAudioStreamsNumUpdate() override {}
    void RoomLogic_OnIpRedirect(const xp::strutf8&, uint32_t, uint32_t) override {}
    void RoomLogic_OnIpRedirectStatus(int, int) override {}
    void RoomLogic_OnRoomSwitchStart() override {}
    void RoomLogic_OnRoomSwitchStatus(int, uint32_t, int) override {}
    void RoomLogic_OnNeedSyncAudioBanRequest() override {}
    void AudioLogic_OnDeviceStart(const std::string&, int) override {}
    void AudioLogic_OnDeviceStop(const std::string&, int) override {}
    void AudioLogic_OnUserSwitch(const std::vector<uint64_t>&, const std::vector<uint64_t>&,
                                 const std::vector<uint64_t>&, const std::vector<uint64_t>&) override {}
    void AudioLogic_OnDetectAudioDataIssue(uint32_t) override {}
};

class BenchSession : public CAVGSession {
public:
    AVScopePtr<testing::TestProxy> proxy;

protected:
    AVScopePtr<CAVGRoomLogicProxy> NewRoomLogicProxy() override {
        proxy = AVScopePtr<testing::TestProxy>(ScopePtrNew);
        proxy->keepStreams = false;  // the connection doubles send nothing anywhere
        return AVScopePtr<CAVGRoomLogicProxy>(proxy.get());
    }
};

// One opened session in an entered room (connection doubles), its bridge initialised on the double.
struct Rig {
    testing::FakeZoftEngine engine;
    AVScopePtr<NullSessionSink> sink{ScopePtrNew};
    AVScopePtr<BenchSession> session{ScopePtrNew};
    CMultiMediaEngine* bridge = nullptr;
    TE::CNetworkSink* net = nullptr;
    Rig() {
        MainThreadHelp::GetInstance()->InitTreadId();
        AVGAPI_SetSDKEnv(1, 100, 0, 0);
        engine.record = false;
        testing::FakeZoftFactory::Install(&engine);
        session->Create(sink.get());
        session->Open();
        IMultiMediaEngine* b = nullptr;
        session->GetCoreMediaEngine(&b);
        bridge = static_cast<CMultiMediaEngine*>(b);
        bridge->Release();
        bridge->InitAudEngine();
        net = engine.network;
        tagRoomSvrInfo server;
        server.dwIP = htonl(0x7F000001u);
        server.wPort = 9001;
        server.bTCP = 1;
        const uint8_t sig[] = {1};
        CScopePtr<tagAVGAbilityOption> option = MakeRecord<tagAVGAbilityOption>();
        session->Request(5, &server, 1, option.get(), sig, 1, nullptr, 1);
        testing::EnterThroughFirstConnection(session->proxy->Made(0).get(), 1234);
    }
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

void BM_SessionSendPath(benchmark::State& state) {
    Rig& rig = TheRig();
    const bool redirecting = state.range(0) != 0;
    if (redirecting && !rig.session->IsRoomRedirecting()) {
        tagRoomSvrInfo server;
        server.dwIP = htonl(0x7F000001u);
        server.wPort = 9002;
        server.bTCP = 1;
        const uint8_t sig[] = {1};
        CScopePtr<tagAVGAbilityOption> option = MakeRecord<tagAVGAbilityOption>();
        // The redirect logic enters the same room through its own connection double. Its enter
        // outcome is left waiting in the main-thread queue (another thread is made the main thread
        // and nothing polls), so both room logics stay entered and both send every packet.
        std::thread([] { MainThreadHelp::GetInstance()->InitTreadId(); }).join();
        rig.session->AVRoomIPRedirect(5, &server, 1, option.get(), sig, 1);
        AVScopePtr<testing::TestRoomLogic> redirect = rig.session->proxy->Made(1);
        if (!redirect || !testing::EnterThroughFirstConnection(redirect.get(), 1234))
            state.SkipWithError("the redirect logic did not enter");
    }
    std::vector<uint8_t> packet(60, 0x22);
    rig.net->SendNetPacket(packet.data(), static_cast<int>(packet.size()), 0, 1);
    const long before = AllocCount();
    uint32_t stamp = 1;
    for (auto _ : state) {
        rig.net->SendNetPacket(packet.data(), static_cast<int>(packet.size()), 0, stamp);
        stamp += 20;
    }
    ReportAllocs(state, before);
}
BENCHMARK(BM_SessionSendPath)->Arg(0)->Arg(1)->ArgName("redirecting");

void BM_SessionReceivePath(benchmark::State& state) {
    Rig& rig = TheRig();
    const auto senders = static_cast<uint64_t>(state.range(0));
    const bool contended = state.range(1) != 0;
    std::vector<CScopePtr<tagStreamPacket>> packets;
    for (uint64_t s = 0; s < senders; ++s) {
        CScopePtr<tagStreamPacket> p = MakeRecord<tagStreamPacket>();
        std::vector<uint8_t> bytes(66, 0x44);
        const uint32_t stamp = 1000;
        std::memcpy(bytes.data(), &stamp, 4);
        bytes[4] = 1;
        bytes[5] = 1;
        p->data = tag_bi_buf(bytes.data(), static_cast<int>(bytes.size()));
        p->u64Uin = 1000 + s;
        packets.push_back(p);
    }
    // The worker holding the engine lock for 900 us of every millisecond.
    std::atomic<bool> stop{false};
    std::thread worker;
    if (contended) {
        worker = std::thread([&stop] {
            ZoftSingletonHelper* helper = ZoftSingletonHelper::GetInstance();
            while (!stop) {
                helper->lockEnginelock();
                std::this_thread::sleep_for(std::chrono::microseconds(900));
                helper->unlockEnginelock();
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    }
    std::vector<int64_t> times;
    times.reserve(1 << 20);
    const uint32_t dropsBefore = rig.bridge->BusyDrops();
    uint64_t calls = 0;
    const long before = AllocCount();
    size_t next = 0;
    for (auto _ : state) {
        tagStreamPacket* p = packets[next].get();
        next = (next + 1) % packets.size();
        p->dwSeq++;
        int result = 0;
        const auto t0 = std::chrono::steady_clock::now();
        rig.session->RoomLogic_OnRecvStream(nullptr, p, &result, 0);
        const auto t1 = std::chrono::steady_clock::now();
        if (times.size() < times.capacity()) times.push_back((t1 - t0).count());
        ++calls;
    }
    ReportAllocs(state, before);
    stop = true;
    if (worker.joinable()) worker.join();
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        state.counters["p99_ns"] = static_cast<double>(times[times.size() * 99 / 100]);
    }
    state.counters["drop_rate"] = calls ? double(rig.bridge->BusyDrops() - dropsBefore) / double(calls) : 0.0;
}
BENCHMARK(BM_SessionReceivePath)->ArgsProduct({{1, 8, 32}, {0, 1}})->ArgNames({"senders", "contended"});

}  // namespace
}  // namespace korvane::av
