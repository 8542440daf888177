// A room bridge over the real engine, created through the engine library's factory, on virtual audio
// devices: its own voice comes back through the receive path and out of the speaker, and the
// statistics read the engine's state and its report of the member heard.
#include "room/session/zoft_engine_factory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/device/device_test_util.h"
#include "engine/facade/zoft_factory.h"
#include "platform/audio/virtual_backend.h"
#include "room/session/multi_media_engine.h"
#include "room/session/zoft_singleton_helper.h"
#include "testing/tone_level.h"

namespace korvane::av {
namespace {

namespace audio = vyx::platform::audio;
using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr double kTone = 440.0;
constexpr uint64_t kMember = 0x0000000500000002ull;

// The session's side, called on the engine's threads: keeps the outgoing packets with their heads
// and the events; a resume request restarts the engine as the session's worker would.
class SessionSink : public IMediaEngineSink {
public:
    CMultiMediaEngine* bridge = nullptr;

    void OnMESendStreamData(uint8_t* head, uint32_t headLen, uint8_t* data, uint32_t len, uint32_t,
                            uint8_t* sent) override {
        std::vector<uint8_t> packet(head, head + headLen);
        packet.insert(packet.end(), data, data + len);
        std::lock_guard guard(m_lock);
        m_packets.push_back(std::move(packet));
        *sent = 1;
    }
    void OnMEEvent(uint32_t, uint32_t event, uint32_t, uint64_t) override {
        std::lock_guard guard(m_lock);
        m_events.push_back(event);
        m_changed.notify_all();
    }
    void OnMEArqRequest(uint64_t, uint32_t, uint32_t*, uint32_t) override {}
    void OnAsyResumeZOFT() override {
        if (bridge) bridge->StartEngineInternal();
    }

    std::vector<std::vector<uint8_t>> Take() {
        std::lock_guard guard(m_lock);
        return std::exchange(m_packets, {});
    }
    bool WaitForEvent(uint32_t event, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] {
            return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
        });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::vector<uint8_t>> m_packets;
    std::vector<uint32_t> m_events;
};

TEST(RoomEngineTest, BridgeOverTheRealEngineHearsItsOwnVoiceAndReportsTheMember) {
    const auto previous = audio::SharedAudioBackend();
    auto backend = audio::VirtualBackend::Create();
    backend->AddDevice({.name = "Mic", .inputChannels = 1, .mic = audio::ToneMic(kTone, 0.25)});
    const uint32_t speaker = backend->AddDevice({.name = "Speaker", .outputChannels = 1});
    TE::CZOFTEngineStat::GetEngineStatInstance()->LoadDefaultConfig();
    {
        device_test::DeviceWorld world(backend);
        InstallZoftEngineFactory();
        IMultiMediaEngine* created = nullptr;
        ASSERT_TRUE(CreateMultiMediaEngine("room", &created, 0, 12, 0, false));
        auto* bridge = static_cast<CMultiMediaEngine*>(created);
        ASSERT_NE(bridge->GetZoftInstance(), nullptr) << "the factory made no engine";
        SessionSink sink;
        sink.bridge = bridge;
        bridge->SetMediaEngineSink(&sink);
        bridge->SetUserID(1);
        ASSERT_TRUE(bridge->InitAudEngine());
        EXPECT_EQ(bridge->EnableSend(true), 0u);
        EXPECT_EQ(bridge->EnableMixPlayout(true), 0u);
        EXPECT_EQ(bridge->EnableRecv(true), 0u);
        bridge->StartEngine();  // the sink restarts the engine at once
        ASSERT_TRUE(sink.WaitForEvent(kMEEventEngineReady, 10s)) << "capture and playout never got ready";

        // Every 20 ms the bridge's own packets come back as the member's stream, heads included.
        std::vector<int16_t> heard;
        uint32_t seq = 0;
        bool toneHeard = false;
        bool memberReported = false;
        tagMEAudioStatDef stat;
        const auto start = std::chrono::steady_clock::now();
        for (int step = 1; step <= 750 && !(toneHeard && memberReported); ++step) {
            std::this_thread::sleep_until(start + step * 20ms);
            for (auto& p : sink.Take()) {
                int result = 0;
                EXPECT_EQ(bridge->ReceiveNetData(0, kMember, ++seq, p.data(), static_cast<uint32_t>(p.size()),
                                                 &result, 0),
                          1);
            }
            for (float v : backend->TakePlayed(speaker))
                heard.push_back(static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)));
            toneHeard = toneHeard || vyx::testing::ToneAtEnd(heard, kRate, kTone);
            if (step % 10 == 0) {
                ASSERT_TRUE(bridge->GetAudioStat(&stat, true));
                // The engine reports a member once its jitter buffer has run a report period (4 s).
                for (uint32_t i = 0; i < stat.reportCount; ++i) {
                    const MEReportDef& r = stat.reports[i];
                    if (r.MemberId() == kMember && r.nTgtJitterMs > 0) memberReported = true;
                }
            }
        }
        EXPECT_TRUE(toneHeard) << "the tone never came out of the virtual speaker";
        EXPECT_TRUE(memberReported) << "the engine never reported the member it plays";
        EXPECT_GT(seq, 20u);
        // The record is packed: its fields are read by value.
        EXPECT_GT(uint32_t{stat.recvBitRate}, 0u);
        EXPECT_GT(uint32_t{stat.uploadBitRate}, 0u);
        EXPECT_EQ(stat.engineSwitch & 3u, 3u) << "microphone and speaker on";
        EXPECT_EQ(uint32_t{stat.enginePaused}, 0u);

        bridge->UnInitAudEngine();
        bridge->SetMediaEngineSink(nullptr);
        bridge->Release();
        EXPECT_EQ(ZoftSingletonHelper::GetInstance()->GetCZOFTInstance(), nullptr);
        EXPECT_EQ(TE::gzoftinstance, nullptr) << "the last user released the engine";
    }
    audio::SetSharedAudioBackend(previous);
    GetSharedAudioUnitGenericInstance()->ClearAllState();
}

}  // namespace
}  // namespace korvane::av
