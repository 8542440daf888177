// The real engine (facade over the voice graph) created through the exported factory functions and
// run on virtual audio devices.
#include "engine/facade/zoft_instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "engine/device/device_test_util.h"
#include "engine/facade/zoft_factory.h"
#include "engine/net/network_sink.h"
#include "platform/audio/virtual_backend.h"
#include "testing/tone_level.h"

namespace TE {
namespace {

namespace audio = vyx::platform::audio;
using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr double kTone = 440.0;

// Events arrive on the engine's device threads; the test thread waits for them.
class WaitingNotify : public CSpeechNotify {
public:
    int SpeechNotify(uint32_t code, uint32_t a, uint32_t b) override {
        std::lock_guard guard(m_lock);
        m_events.push_back({code, a, b});
        m_changed.notify_all();
        return 0;
    }
    int Count(uint32_t code) {
        std::lock_guard guard(m_lock);
        return static_cast<int>(
            std::count_if(m_events.begin(), m_events.end(), [&](const auto& e) { return e[0] == code; }));
    }
    bool WaitFor(uint32_t code, int count, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] {
            return std::count_if(m_events.begin(), m_events.end(),
                                 [&](const auto& e) { return e[0] == code; }) >= count;
        });
    }
    bool Has(uint32_t code, uint32_t a, uint32_t b) {
        std::lock_guard guard(m_lock);
        return std::any_of(m_events.begin(), m_events.end(),
                           [&](const auto& e) { return e[0] == code && e[1] == a && e[2] == b; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::array<uint32_t, 3>> m_events;
};

// Keeps what the engine sends for the test thread.
class PacketQueue : public CNetworkSink {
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

// True when the last 100 ms of the speaker carry the tone well above another frequency.
bool ToneIn(const std::vector<int16_t>& heard) {
    constexpr size_t kWindow = kRate / 10;
    if (heard.size() < kWindow) return false;
    std::span<const int16_t> last(heard.data() + heard.size() - kWindow, kWindow);
    const double tone = vyx::testing::ToneAmplitude(last, kRate, kTone);
    return tone > 1000 && tone > 10 * vyx::testing::ToneAmplitude(last, kRate, kTone * 2.5);
}

// The engine's own packets are handed back to it as member 2's stream every 20 ms until the tone
// comes out of the virtual speaker; returns the ms it took, or -1 after 1.5 s.
int LoopBackUntilHeard(CSpeechEngine* qt, PacketQueue& sent, audio::VirtualBackend& backend,
                       uint32_t speaker) {
    std::vector<int16_t> heard;
    uint32_t seq = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int step = 1; step <= 75; ++step) {
        std::this_thread::sleep_until(start + step * 20ms);
        for (auto& p : sent.Take()) {
            int delay = 0;
            qt->ReceiveNetPacket(p.data.data(), static_cast<int>(p.data.size()), 2, 0, &delay, p.tick, seq++);
        }
        for (float v : backend.TakePlayed(speaker))
            heard.push_back(static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)));
        if (ToneIn(heard)) return step * 20;
    }
    return -1;
}

TEST(ZoftInstanceTest, RealEngineOnVirtualDevicesHearsItsOwnStreamStopsAndStartsAgain) {
    const auto previous = audio::SharedAudioBackend();
    auto backend = audio::VirtualBackend::Create();
    backend->AddDevice({.name = "Mic", .inputChannels = 1, .mic = audio::ToneMic(kTone, 0.25)});
    const uint32_t speaker = backend->AddDevice({.name = "Speaker", .outputChannels = 1});
    CZOFTEngineStat::GetEngineStatInstance()->LoadDefaultConfig();
    {
        device_test::DeviceWorld world(backend);
        EXPECT_EQ(ZOFT_WinDLL_CreateInstanceConfigStr(nullptr, 9), nullptr);
        CZOFTInstance* instance = ZOFT_WinDLL_CreateInstanceConfigStr(nullptr, 0);
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(ZOFT_WinDLL_CreateInstanceConfigStr("NotMixWithOthers", 0), instance) << "one engine";
        EXPECT_EQ(_g_instance_ref.load(), 2);
        EXPECT_EQ(ZOFT_WinDLL_DestroyInstance(instance), 0);
        EXPECT_EQ(gzoftinstance, instance) << "the second user keeps it";

        void* out = nullptr;
        ASSERT_EQ(instance->GetInterface("zoft_qt", &out), 0);
        auto* qt = static_cast<CSpeechEngine*>(out);
        ASSERT_NE(qt, nullptr);
        WaitingNotify notify;
        PacketQueue sent;
        EXPECT_EQ(qt->SetNotify(&notify), 0);
        EXPECT_EQ(qt->SetNetworkSink(&sent), 0);
        EXPECT_EQ(qt->SetUserID(1, 0), 0);
        EXPECT_EQ(qt->EnableMic(true), 0);
        EXPECT_EQ(qt->EnableSpeaker(true), 0);

        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            ASSERT_EQ(qt->StartEngine(), 0);
            ASSERT_TRUE(notify.WaitFor(6, round, 2s)) << "capture and playout never both got ready";
            EXPECT_EQ(notify.Count(6), round) << "one ready notification per start";
            const int ms = LoopBackUntilHeard(qt, sent, *backend, speaker);
            EXPECT_GE(ms, 0) << "the tone never came out of the virtual speaker";
            EXPECT_EQ(qt->StopEngine(), 0);
            sent.Take();
        }
        EXPECT_TRUE(notify.Has(1, 2, 1)) << "member 2's stream was announced as speaking";
        EXPECT_EQ(ZOFT_WinDLL_DestroyInstance(instance), 0);
        EXPECT_EQ(gzoftinstance, nullptr);
        EXPECT_EQ(_g_instance_ref.load(), 0);
    }
    audio::SetSharedAudioBackend(previous);
    GetSharedAudioUnitGenericInstance()->ClearAllState();
}

}  // namespace
}  // namespace TE
