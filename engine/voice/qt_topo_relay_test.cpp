// Two whole voice graphs joined by the test media relay: what one graph's microphone hears comes
// out of the other graph's speaker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/device/audio_unit_capture.h"
#include "engine/device/audio_unit_render.h"
#include "engine/device/device_test_util.h"
#include "engine/observer/data_observer.h"
#include "engine/stat/engine_stat.h"
#include "engine/voice/aud_cap_factory.h"
#include "engine/voice/aud_rnd_factory.h"
#include "engine/voice/qt_topo.h"
#include "engine/voice/voice_test_doubles.h"
#include "platform/audio/virtual_backend.h"
#include "testing/media_relay.h"
#include "testing/tone_level.h"

namespace {

using namespace TE;
using TE::testing::CapDouble;
using TE::testing::RndDouble;
namespace audio = vyx::platform::audio;

constexpr int kRate = 48000;
constexpr int kFrame = kRate / 50;  // samples per channel in 20 ms
constexpr double kTone = 440.0;
// The second sender's tone: two senders of one tone could cancel in the mix whenever their jitter
// buffers put them half a period apart.
constexpr double kSecondTone = 660.0;

std::unique_ptr<CAudCapBase> MakeCap() {
    return std::make_unique<CapDouble>();
}
std::unique_ptr<CAudRndBase> MakeRnd() {
    return std::make_unique<RndDouble>();
}
std::unique_ptr<CAudCapBase> DeviceCap() {
    return std::unique_ptr<CAudCapBase>(CAudioUnitCapture::Create());
}
std::unique_ptr<CAudRndBase> DeviceRnd() {
    return std::unique_ptr<CAudRndBase>(CAudioUnitRender::Create());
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

// A started graph of member `id` whose device nodes come from the given creators.
struct Endpoint {
    Endpoint(uint32_t id, CAudCapFactory::CreateFn cap, CAudRndFactory::CreateFn rnd) {
        CAudCapFactory::Clear();
        CAudRndFactory::Clear();
        CAudCapFactory::Add(cap);
        CAudRndFactory::Add(rnd);
        graph = std::make_unique<CQTTopo>();
        EXPECT_EQ(graph->Init(), 0);
        graph->SetNetworkSink(&sink);
        graph->SetUserID(id, 0);
        graph->SetCodec(4129, false);
        graph->EnableMic(true);
        graph->EnableSpeaker(true);
        graph->Rnd()->SetDevVol(100);
        EXPECT_EQ(graph->Start(), 0);
    }
    ~Endpoint() {
        graph->Stop();
        graph->Uninit();
    }
    std::unique_ptr<CQTTopo> graph;
    SinkQueue sink;
};

// Sender a (member 1) to receiver b (member 2) through a relay with 30 ms delay. Every 20 ms
// step runs `step` (feeding a's microphone, pulling speakers) with the relay time in ms, then
// moves a's packets through the relay into b. `heard` returns true once the tone is out.
template <class Step, class Heard>
int RunUntilHeard(Endpoint& a, Endpoint& b, Step step, Heard heard) {
    vyx::testing::MediaRelay relay(7, {.delayMs = 30});
    relay.AddEndpoint(1, [](const vyx::testing::RelayPacket&) {});
    relay.AddEndpoint(2, [&](const vyx::testing::RelayPacket& p) {
        int delay = 0;
        b.graph->ReceiveNetPacket(p.data.data(), static_cast<int>(p.data.size()),
                                  static_cast<uint32_t>(p.senderId), static_cast<uint32_t>(p.senderId >> 32),
                                  &delay, p.tick, p.netSeq);
    });
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < 100; ++frame) {
        const int64_t nowMs = frame * 20;
        step(frame);
        for (auto& p : a.sink.Take()) relay.Send(1, p.data, p.tick, nowMs);
        relay.Advance(nowMs);
        if (heard()) return static_cast<int>(nowMs);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * (frame + 1)));
    }
    return -1;
}

// True when the last 100 ms of mono 48 kHz samples carry the tone well above another frequency.
bool ToneIn(const std::vector<int16_t>& heard) {
    return vyx::testing::ToneAtEnd(heard, kRate, kTone);
}

// A tone frame of a microphone (stereo, amplitude 8000) at frame number frame.
std::vector<int16_t> ToneFrame(int frame, double freqHz = kTone) {
    std::vector<int16_t> pcm(kFrame * 2);
    for (int i = 0; i < kFrame; ++i) {
        const double t = static_cast<double>(frame * kFrame + i) / kRate;
        pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * freqHz * t));
    }
    return pcm;
}

TEST(VoiceGraphRelay, ToneOnOneMicrophoneReachesTheOtherSpeaker) {
    CZOFTEngineStat::GetEngineStatInstance()->LoadDefaultConfig();
    {
        Endpoint a(1, &MakeCap, &MakeRnd);
        Endpoint b(2, &MakeCap, &MakeRnd);
        auto* mic = static_cast<CapDouble*>(a.graph->Cap());
        std::vector<int16_t> heard;  // left channel of b's speaker
        std::vector<uint8_t> scratch(kFrame * 4);
        // After the tone is heard, 20 more steps each run one speech-break pass over b's channels.
        int heardMs = -1;
        int ticks = 0;
        int frames = 0;
        RunUntilHeard(
            a, b,
            [&](int frame) {
                frames = frame;
                mic->Feed(ToneFrame(frame));
                static_cast<RndDouble*>(a.graph->Rnd())
                    ->Pull(scratch.data(), static_cast<int>(scratch.size()));
                const int got = static_cast<RndDouble*>(b.graph->Rnd())
                                    ->Pull(scratch.data(), static_cast<int>(scratch.size()));
                const auto* s = reinterpret_cast<const int16_t*>(scratch.data());
                for (int i = 0; i < kFrame; ++i) heard.push_back(got > 0 ? s[2 * i] : 0);
            },
            [&] {
                if (heardMs < 0 && ToneIn(heard)) heardMs = frames * 20;
                if (heardMs < 0) return false;
                b.graph->SpeechBreakTick();
                return ++ticks >= CSpeechBreakDetector::kWindowTicks;
            });
        // The demultiplexer gave the sender (member 1) the first decoding channel.
        EXPECT_EQ(b.graph->Channel(0).m_pJitter->CurrentSender(), 1u);
        EXPECT_GE(heardMs, 0) << "the tone never came out of the second graph";
        EXPECT_LE(heardMs, 1500);
        // The window closed with sender 1: its output peaks near the tone's amplitude (8000) and a
        // clean network gives no breaks.
        SpeechBreakResult_t results[32];
        int n = 32;
        ASSERT_EQ(b.graph->GetSpeechBreakInfo_Multi(results, &n), 0);
        ASSERT_GE(n, 1);
        EXPECT_EQ(results[0].nUidLo, 1u);
        EXPECT_GT(results[0].nMeanPeak, 3000);
        EXPECT_EQ(results[0].nBreakRatio, 0);
        EXPECT_GT(results[0].nInternalFs, 0u);
    }
    CAudCapFactory::Clear();
    CAudRndFactory::Clear();
}

// The engine's pause and resume around a running call: while paused the sender's network sink
// sends nothing and the receiver's network source takes no packet with a sender id; after the
// resume (the observer's pause flag cleared, as the engine's start does) the tone goes through the
// encoder, the network sink, the receiver's network source and decoder to its speaker again.
TEST(VoiceGraphRelay, ToneIsHeardAgainAfterAPauseAndAResume) {
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    stat->LoadDefaultConfig();
    CZOFTDataObserver* observer = CZOFTDataObserver::CreateInstance();
    {
        Endpoint a(1, &MakeCap, &MakeRnd);
        Endpoint b(2, &MakeCap, &MakeRnd);
        auto* mic = static_cast<CapDouble*>(a.graph->Cap());
        std::vector<int16_t> heard;
        std::vector<uint8_t> scratch(kFrame * 4);
        int frameNo = 0;
        auto step = [&](int) {
            mic->Feed(ToneFrame(frameNo++));
            static_cast<RndDouble*>(a.graph->Rnd())->Pull(scratch.data(), static_cast<int>(scratch.size()));
            const int got = static_cast<RndDouble*>(b.graph->Rnd())
                                ->Pull(scratch.data(), static_cast<int>(scratch.size()));
            const auto* s = reinterpret_cast<const int16_t*>(scratch.data());
            for (int i = 0; i < kFrame; ++i) heard.push_back(got > 0 ? s[2 * i] : 0);
        };
        ASSERT_GE(RunUntilHeard(a, b, step, [&] { return ToneIn(heard); }), 0) << "no tone before the pause";

        stat->m_eEngineState = E_START;
        ASSERT_EQ(a.graph->_PauseEngine(), 0);
        ASSERT_TRUE(observer->IsEnginePaused());
        // What was queued before the pause may still leave; after a moment the sink is silent.
        for (int i = 0; i < 10; ++i) step(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        a.sink.Take();
        const long receivedBefore = b.graph->NetSrc()->GetTotalAudCnt();
        for (int i = 0; i < 25; ++i) {
            step(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(a.sink.Take().empty()) << "the network sink sent while paused";
        const std::vector<uint8_t> packet = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
        int delay = 0;
        EXPECT_EQ(
            b.graph->ReceiveNetPacket(packet.data(), static_cast<int>(packet.size()), 1, 0, &delay, 1, 1), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(b.graph->NetSrc()->GetTotalAudCnt(), receivedBefore)
            << "the network source took a packet while paused";

        // Resume as the engine's start does: the observer's flag alone is cleared.
        observer->SetEnginePause(false);
        stat->OnReportEngineRunState(E_RESUME);
        heard.clear();
        const int ms = RunUntilHeard(a, b, step, [&] { return ToneIn(heard); });
        EXPECT_GE(ms, 0) << "the tone never came back after the resume";
        EXPECT_GT(b.graph->NetSrc()->GetTotalAudCnt(), receivedBefore);
        EXPECT_EQ(b.graph->Channel(0).m_pJitter->CurrentSender(), 1u);
    }
    CZOFTDataObserver::DestroyInstance();
    CAudCapFactory::Clear();
    CAudRndFactory::Clear();
}

// Two senders (members 1 and 3, each its own tone) mixed by the receiver while another thread changes member
// volumes, switches the spatializer, places the senders and gives it a new resource file: the receiver keeps
// playing both tones, the last volumes hold, and (under the thread checker) nothing races.
TEST(VoiceGraphRelay, VolumesAndSpatializerChangeWhileTwoStreamsAreMixed) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vyx-spatial-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Impulse responses with one tap per ear, two strengths.
    auto resource = [&](const char* name, double tap) {
        std::vector<double> taps(static_cast<size_t>(CSpatializer::kResourceBytes / 8), 0.0);
        for (int e = 0; e < CSpatializer::kEntries; ++e)
            taps[static_cast<size_t>(e * 2 * CSpatializer::kTaps)] =
                taps[static_cast<size_t>(e * 2 * CSpatializer::kTaps + CSpatializer::kTaps)] = tap;
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(taps.data()), static_cast<std::streamsize>(taps.size() * 8));
        return path;
    };
    const std::string first = resource("first.bin", 0.5), second = resource("second.bin", 0.8);
    CZOFTEngineStat::GetEngineStatInstance()->LoadDefaultConfig();
    {
        Endpoint a(1, &MakeCap, &MakeRnd);
        Endpoint c(3, &MakeCap, &MakeRnd);
        Endpoint b(2, &MakeCap, &MakeRnd);
        ASSERT_EQ(b.graph->SetSpatializerResourcePath(first.c_str(), static_cast<int>(first.size())), 0);
        vyx::testing::MediaRelay relay(7, {.delayMs = 30});
        relay.AddEndpoint(1, [](const vyx::testing::RelayPacket&) {});
        relay.AddEndpoint(3, [](const vyx::testing::RelayPacket&) {});
        relay.AddEndpoint(2, [&](const vyx::testing::RelayPacket& p) {
            int delay = 0;
            b.graph->ReceiveNetPacket(p.data.data(), static_cast<int>(p.data.size()),
                                      static_cast<uint32_t>(p.senderId),
                                      static_cast<uint32_t>(p.senderId >> 32), &delay, p.tick, p.netSeq);
        });
        std::atomic<bool> done{false};
        std::atomic<int> rounds{0};
        std::thread controls([&] {
            for (int i = 0; !done; ++i) {
                b.graph->SetSpeakerVolumeByOpenID(1, 50 + i % 50);
                b.graph->SetSpeakerVolumeByOpenID(1000 + static_cast<uint64_t>(i % 300), i % 150);
                EXPECT_EQ(b.graph->SetSpeakerVolumeByOpenID(3, 100), 0);
                b.graph->EnableSpatializer(i % 3 != 0);
                b.graph->UpdateSpatializer(1, 0, static_cast<float>(i * 7 % 360), 0.0f, 60.0f);
                EXPECT_NE(b.graph->UpdateSpatializer(3, 0, std::nanf(""), 0.0f, 60.0f), 0)
                    << "a position not a number";
                if (i % 10 == 0) {
                    const std::string& path = i % 20 == 0 ? second : first;
                    EXPECT_EQ(
                        b.graph->SetSpatializerResourcePath(path.c_str(), static_cast<int>(path.size())), 0);
                }
                ++rounds;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        auto* micA = static_cast<CapDouble*>(a.graph->Cap());
        auto* micC = static_cast<CapDouble*>(c.graph->Cap());
        std::vector<int16_t> heard;
        std::vector<uint8_t> scratch(kFrame * 4);
        const auto start = std::chrono::steady_clock::now();
        for (int frame = 0; frame < 100; ++frame) {
            micA->Feed(ToneFrame(frame));
            micC->Feed(ToneFrame(frame, kSecondTone));
            for (Endpoint* e : {&a, &c})
                static_cast<RndDouble*>(e->graph->Rnd())
                    ->Pull(scratch.data(), static_cast<int>(scratch.size()));
            const int got = static_cast<RndDouble*>(b.graph->Rnd())
                                ->Pull(scratch.data(), static_cast<int>(scratch.size()));
            const auto* s = reinterpret_cast<const int16_t*>(scratch.data());
            for (int i = 0; i < kFrame; ++i) heard.push_back(got > 0 ? s[2 * i] : 0);
            const int64_t nowMs = frame * 20;
            for (auto& p : a.sink.Take()) relay.Send(1, p.data, p.tick, nowMs);
            for (auto& p : c.sink.Take()) relay.Send(3, p.data, p.tick, nowMs);
            relay.Advance(nowMs);
            std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * (frame + 1)));
        }
        done = true;
        controls.join();
        EXPECT_GT(rounds.load(), 10);
        // Both senders took a decoding channel and the mix played the tone.
        std::vector<uint64_t> senders;
        for (int ch = 0; ch < b.graph->GetChannelCount(); ++ch)
            if (const uint64_t id = b.graph->Channel(ch).m_pJitter->CurrentSender()) senders.push_back(id);
        std::sort(senders.begin(), senders.end());
        EXPECT_EQ(senders, (std::vector<uint64_t>{1, 3}));
        // Each tone's level in the last half second, by the median over 20 ms blocks: a receiver whose
        // calls run late stretches and conceals, which breaks a tone's phase between blocks. The
        // controls leave the second sender at full volume and the first at half to full, each through
        // the spatializer's weaker or stronger taps or none, and a new taps file every ten rounds
        // (each voice's rendering carries on through it). The second read 7295-11499 and the first
        // 3266-6122, in optimised and checked builds, quiet or beside busy loops. Each bar is about
        // half the lowest of these; a sender that is not played reads near 0, and one whose
        // rendering restarts silent at every new file read 318-490 in an optimised build.
        ASSERT_GE(heard.size(), 25u * kFrame);
        const std::span<const int16_t> end = std::span<const int16_t>(heard).last(25 * kFrame);
        const double first = vyx::testing::MedianToneAmplitude(end, kRate, kTone, kFrame),
                     second = vyx::testing::MedianToneAmplitude(end, kRate, kSecondTone, kFrame);
        std::printf("median tone levels: first sender %.0f, second %.0f; %d rounds of controls\n", first, second,
                    rounds.load());
        EXPECT_GT(first, 1600) << "the first sender";
        EXPECT_GT(second, 3600) << "the second sender";
        EXPECT_EQ(b.graph->GetSpeakerVolumeByOpenID(3), 100);
        EXPECT_EQ(b.graph->GetSpeakerVolumeByOpenID(1000), 0);
        EXPECT_EQ(b.graph->GetSpeakerVolumeByOpenID(999), 100) << "never set";
    }
    std::filesystem::remove_all(dir);
    CAudCapFactory::Clear();
    CAudRndFactory::Clear();
}

// The same on the virtual devices: the first graph records the virtual microphone through the
// device unit, the second plays through it to the virtual speaker. The unit has one capture and
// one playout client, so the other two device nodes are doubles.
TEST(VoiceGraphRelay, ToneOnAVirtualMicrophoneComesOutOfTheOtherGraphsVirtualSpeaker) {
    auto backend = audio::VirtualBackend::Create();
    backend->AddDevice({.name = "Mic", .inputChannels = 1, .mic = audio::ToneMic(kTone, 0.25)});
    const uint32_t speaker = backend->AddDevice({.name = "Speaker", .outputChannels = 1});
    device_test::DeviceWorld world(backend);
    CZOFTEngineStat::GetEngineStatInstance()->LoadDefaultConfig();
    {
        Endpoint a(1, &DeviceCap, &MakeRnd);
        Endpoint b(2, &MakeCap, &DeviceRnd);
        std::vector<int16_t> heard;
        std::vector<uint8_t> scratch(kFrame * 4);
        const int ms = RunUntilHeard(
            a, b,
            [&](int) {
                static_cast<RndDouble*>(a.graph->Rnd())
                    ->Pull(scratch.data(), static_cast<int>(scratch.size()));
                for (float v : backend->TakePlayed(speaker))
                    heard.push_back(static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)));
            },
            [&] { return ToneIn(heard); });
        EXPECT_GE(ms, 0) << "the tone never came out of the virtual speaker";
        EXPECT_LE(ms, 1500);
    }
    CAudCapFactory::Clear();
    CAudRndFactory::Clear();
}

}  // namespace
