// Two whole voice graphs joined by the test media relay: what one graph's microphone hears comes
// out of the other graph's speaker.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/stat/engine_stat.h"
#include "engine/voice/aud_cap_factory.h"
#include "engine/voice/aud_rnd_factory.h"
#include "engine/voice/qt_topo.h"
#include "engine/voice/voice_test_doubles.h"
#include "testing/media_relay.h"
#include "testing/tone_level.h"

namespace {

using namespace TE;
using TE::testing::CapDouble;
using TE::testing::RndDouble;

std::unique_ptr<CAudCapBase> MakeCap() {
    return std::make_unique<CapDouble>();
}
std::unique_ptr<CAudRndBase> MakeRnd() {
    return std::make_unique<RndDouble>();
}

// Collects what a graph's network sink sends, for the test thread to hand to the relay.
class SinkQueue : public CNetworkSink {
public:
    int SendNetPacket(unsigned char* data, int length, int, unsigned tick) override {
        std::lock_guard guard(m_lock);
        m_packets.push_back({std::vector<uint8_t>(data, data + length), tick});
        return 0;
    }
    int SendEOS(int) override { return 0; }
    struct Packet {
        std::vector<uint8_t> data;
        unsigned tick;
    };
    std::vector<Packet> Take() {
        std::lock_guard guard(m_lock);
        return std::exchange(m_packets, {});
    }

private:
    std::mutex m_lock;
    std::vector<Packet> m_packets;
};

struct Endpoint {
    explicit Endpoint(uint32_t id) {
        EXPECT_EQ(graph.Init(), 0);
        graph.SetNetworkSink(&sink);
        graph.SetUserID(id, 0);
        graph.SetCodec(4129, false);
        graph.EnableMic(true);
        graph.EnableSpeaker(true);
        graph.Rnd()->SetDevVol(100);
        EXPECT_EQ(graph.Start(), 0);
    }
    ~Endpoint() {
        graph.Stop();
        graph.Uninit();
    }
    CapDouble* Cap() { return static_cast<CapDouble*>(graph.Cap()); }
    RndDouble* Rnd() { return static_cast<RndDouble*>(graph.Rnd()); }
    CQTTopo graph;
    SinkQueue sink;
};

TEST(VoiceGraphRelay, ToneOnOneMicrophoneReachesTheOtherSpeaker) {
    CZOFTEngineStat::GetEngineStatInstance()->LoadDefaultConfig();
    CAudCapFactory::Clear();
    CAudRndFactory::Clear();
    CAudCapFactory::Add(&MakeCap);
    CAudRndFactory::Add(&MakeRnd);
    {
        Endpoint a(1);
        Endpoint b(2);
        vyx::testing::MediaRelay relay(7, {.delayMs = 30});
        relay.AddEndpoint(1, [](const vyx::testing::RelayPacket&) {});
        relay.AddEndpoint(2, [&](const vyx::testing::RelayPacket& p) {
            int delay = 0;
            b.graph.ReceiveNetPacket(p.data.data(), static_cast<int>(p.data.size()),
                                     static_cast<uint32_t>(p.senderId),
                                     static_cast<uint32_t>(p.senderId >> 32), &delay, p.tick, p.netSeq);
        });

        constexpr int kRate = 48000;
        constexpr int kFrame = kRate / 50;  // samples per channel in 20 ms
        constexpr double kTone = 440.0;
        std::vector<int16_t> heard;  // mono: left channel of b's speaker
        std::vector<uint8_t> scratch(kFrame * 4);
        int firstHeardMs = -1;
        const auto start = std::chrono::steady_clock::now();
        for (int frame = 0; frame < 100 && firstHeardMs < 0; ++frame) {
            std::vector<int16_t> mic(kFrame * 2);
            for (int i = 0; i < kFrame; ++i) {
                const double t = static_cast<double>(frame * kFrame + i) / kRate;
                mic[2 * i] = mic[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * kTone * t));
            }
            a.Cap()->Feed(std::move(mic));
            a.Rnd()->Pull(scratch.data(), static_cast<int>(scratch.size()));
            const int64_t nowMs = frame * 20;
            for (auto& p : a.sink.Take()) relay.Send(1, p.data, p.tick, nowMs);
            relay.Advance(nowMs);
            const int got = b.Rnd()->Pull(scratch.data(), static_cast<int>(scratch.size()));
            const auto* s = reinterpret_cast<const int16_t*>(scratch.data());
            for (int i = 0; i < kFrame; ++i) heard.push_back(got > 0 ? s[2 * i] : 0);
            // The last 100 ms carry the tone, well above any other frequency.
            if (heard.size() >= 5 * kFrame) {
                std::span<const int16_t> last(heard.data() + heard.size() - 5 * kFrame, 5 * kFrame);
                const double tone = vyx::testing::ToneAmplitude(last, kRate, kTone);
                const double off = vyx::testing::ToneAmplitude(last, kRate, kTone * 2.5);
                if (tone > 1000 && tone > 10 * off) firstHeardMs = static_cast<int>(nowMs);
            }
            std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * (frame + 1)));
        }
        // The demultiplexer gave the sender (member 1) the first decoding channel.
        EXPECT_EQ(b.graph.Channel(0).m_pJitter->CurrentSender(), 1u);
        EXPECT_GE(firstHeardMs, 0) << "the tone never came out of the second graph";
        EXPECT_LE(firstHeardMs, 1500);
    }
    CAudCapFactory::Clear();
    CAudRndFactory::Clear();
}

}  // namespace
