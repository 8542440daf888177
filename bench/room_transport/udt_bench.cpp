// The reliable-UDP transport: the receiver's cost per packet in steady state (intake plus its share
// of a receive round), the sender's cost per packet (store, send pass, acknowledgement), and a whole
// lossy, jittery link (20 % loss and 50 ms jitter on every hop) with its delivery figures.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/alloc_counter.h"
#include "room/transport/avg_udt_recv.h"
#include "room/transport/avg_udt_send.h"
#include "room/transport/udt_link_sim.h"
#include "room/transport/udt_test_host.h"

namespace {

using namespace udt_test;

// One audio packet of 20 ms arrives and the receiver runs the rounds of those 20 ms.
void BM_ReceivePacket(benchmark::State& state) {
    ManualTick tick;
    TickScope scope(&tick);
    FakeRecvHost host;
    CAVGUdtRecv recv(&host);
    recv.UDTSetRecvParams(UsualRecvParams(5));
    recv.SetRoomState(3);
    recv.StartManual();
    tagUdtPacketHeadInfo head;
    head.cMediaType = 1;
    head.cPkgCount = 1;
    // The packets come from a pool the size of 10 s of audio: the receiver gives each back long before
    // it is used again (its delay is 1 s), so the loop itself allocates nothing.
    std::vector<TestRecvData*> pool;
    for (int i = 0; i < 500; ++i) pool.push_back(new TestRecvData(0, head));
    uint32_t seq = 0;
    auto step = [&] {
        ++seq;
        head.dwDataTimeStamp = 10000 + seq * 20;
        TestRecvData* data = pool[seq % pool.size()];
        data->head = head;
        recv.UDTReceiveNetData(seq, 1, seq, static_cast<uint16_t>(head.dwDataTimeStamp), kUdtSubAudio, data,
                               172);
        for (int i = 0; i < 2; ++i) {
            tick.now += 10;
            recv.RunRound();
        }
        if (host.released.size() > 1024) host.released.clear();
    };
    for (int i = 0; i < 500; ++i) step();  // warm: the timeline runs and packets leave
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) step();
    vyx::bench::ReportAllocs(state, before);
    state.SetItemsProcessed(state.iterations());
    recv.Stop();
    for (TestRecvData* data : pool) data->Release();
}
BENCHMARK(BM_ReceivePacket);

// One packet stored, sent by a pass and acknowledged.
void BM_SendPacket(benchmark::State& state) {
    ManualTick tick;
    TickScope scope(&tick);
    FakeSendHost host;
    host.keepSent = false;
    CAVGUdtSend send(&host);
    tagUDTSendParams p;
    p.cCongestion = 1;
    send.UDTSetSendParams(p);
    send.Start();
    TestRawData* raw = new TestRawData(PacketBytes(0, 160));
    uint32_t seq = 0;
    auto step = [&] {
        ++seq;
        send.UDTSaveRawData(raw, raw->GetSize(), seq, kUdtSubAudio);
        tick.now += 20;
        send.OnSenderAvailable(1);
        send.UDTRecvACK(&seq, 1);
    };
    for (int i = 0; i < 500; ++i) step();  // warm: the window and the queues reach their size
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) step();
    vyx::bench::ReportAllocs(state, before);
    state.counters["sent_per_packet"] =
        static_cast<double>(host.sentCount) / static_cast<double>(state.iterations() + 500);
    state.SetItemsProcessed(state.iterations());
    raw->Release();
}
BENCHMARK(BM_SendPacket);

// 1000 packets (20 s of audio) through the lossy link; counters give the delivery figures.
void BM_LossyLink(benchmark::State& state) {
    LinkSimFigures figures;
    for (auto _ : state) {
        LinkSimConfig config;
        LinkSim sim(config);
        figures = sim.Run();
    }
    state.counters["delivered_pct"] = 100.0 * figures.delivered / figures.sent;
    state.counters["counted_lost"] = figures.countedLost;
    state.counters["sender_resends"] = figures.senderResends;
    state.counters["loss_requests"] = figures.lossRequests;
    state.counters["mean_delay_ms"] = figures.meanDelayMs;
    state.counters["max_delay_ms"] = figures.maxDelayMs;
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_LossyLink)->Unit(benchmark::kMillisecond);

}  // namespace
