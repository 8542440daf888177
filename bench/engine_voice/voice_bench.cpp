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
#include "engine/nodes/null_audio_devices_test_util.h"
#include "engine/stat/engine_stat.h"
#include "engine/voice/aud_cap_factory.h"
#include "engine/voice/aud_rnd_factory.h"
#include "engine/voice/qt_topo.h"
#include "engine/voice/voice_test_doubles.h"

namespace {

using namespace TE;

constexpr int kFrame = 960;  // samples per channel in 20 ms at 48 kHz

// A capture device handing out one prepared 48 kHz stereo tone frame per wake-up.
class ToneCap : public TE::testing::NullCapDevice {
public:
    ToneCap() : NullCapDevice("cap") {
        for (int i = 0; i < kFrame * 50; ++i) {
            const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / 48000.0));
            m_tone.push_back(v);
            m_tone.push_back(v);
        }
    }
    ~ToneCap() override { BeforeStopParser(); }
    int FillBuffer(uint8_t* dst, int bytes, uint32_t*, int* delay, uint64_t&) override {
        if (!m_bReady.exchange(false) || bytes != kFrame * 4) return 0;
        std::memcpy(dst, m_tone.data() + m_nPos, static_cast<size_t>(bytes));
        m_nPos = (m_nPos + kFrame * 2) % m_tone.size();
        *delay = 0;
        return bytes;
    }
    // Hands one frame to the capture thread, after it took the previous one.
    void Feed() {
        while (m_bReady.load()) std::this_thread::yield();
        m_bReady = true;
        ActiveEvent();
    }

private:
    std::vector<int16_t> m_tone;
    std::atomic<bool> m_bReady{false};
    size_t m_nPos = 0;
};

// Keeps the last packet a graph sent, without allocating.
class LastPacket : public CNetworkSink {
public:
    int SendNetPacket(unsigned char* data, int length, int, unsigned tick) override {
        std::lock_guard guard(m_lock);
        m_nLength = std::min(length, static_cast<int>(sizeof(m_data)));
        std::memcpy(m_data, data, static_cast<size_t>(m_nLength));
        m_nTick = tick;
        ++m_nCount;
        return 0;
    }
    int SendEOS(int) override { return 0; }
    // Waits (at most 200 ms) for a packet after `seen` and copies it out: its length, or 0.
    int Next(uint64_t seen, uint8_t* out, unsigned* tick) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard guard(m_lock);
                if (m_nCount > seen) {
                    std::memcpy(out, m_data, static_cast<size_t>(m_nLength));
                    *tick = m_nTick;
                    return m_nLength;
                }
            }
            std::this_thread::yield();
        }
        return 0;
    }
    uint64_t Count() {
        std::lock_guard guard(m_lock);
        return m_nCount;
    }

private:
    std::mutex m_lock;
    uint8_t m_data[2048] = {};
    int m_nLength = 0;
    unsigned m_nTick = 0;
    uint64_t m_nCount = 0;
};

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
