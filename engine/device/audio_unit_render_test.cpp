#include "engine/device/audio_unit_render.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/device/device_test_util.h"
#include "engine/graph/par_ctx.h"
#include "engine/nodes/node_test_util.h"

namespace audio = vyx::platform::audio;
using device_test::DeviceWorld;
using device_test::LogCollector;

namespace {

// Each pull hands out one 20 ms graph buffer (1920 bytes) filled with its pull number.
int g_nPulls = 0;
int g_nPullBytes = 1920;
int PullNumbered(int, TE::CDatBuf* buf) {
    ++g_nPulls;
    std::memset(buf->m_pBlk->GetData(), g_nPulls, static_cast<size_t>(g_nPullBytes));
    buf->m_nLength = g_nPullBytes;
    return 0;
}

struct Events : TE::CEngineEventSink {
    void HandleEngineEvent(unsigned id, unsigned, unsigned) override {
        std::lock_guard guard(lock);
        ids.push_back(id);
    }
    std::vector<unsigned> Ids() {
        std::lock_guard guard(lock);
        return ids;
    }
    std::mutex lock;
    std::vector<unsigned> ids;
};

struct PlayStarted : TE::has_slots {
    std::atomic<int> count{0};  // the render thread may report too
    void On() { ++count; }
};

class TestRender : public TE::CAudioUnitRender {
public:
    // One device callback with a block of `bytes` bytes; returns the block.
    std::vector<uint8_t> Callback(int bytes) {
        std::vector<uint8_t> block(static_cast<size_t>(bytes), 0xEE);
        ZoftAudioBufferList list{1, {{1, static_cast<uint32_t>(bytes), block.data()}}};
        uint32_t flags = 0;
        AUCallbackHandler(&flags, nullptr, 0, static_cast<uint32_t>(bytes / 2), &list, false);
        return block;
    }
};

// The node as the graph starts it in pull mode, with the callbacks driven by the test.
class AudioUnitRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_nPulls = 0;
        g_nPullBytes = 1920;
        m_notify.m_pull = &PullNumbered;
        m_ctx.SetNotify(&m_events);
        m_node.SetCtx(&m_ctx);
        m_node.SetParserNotify(&m_notify);
        m_node.m_sigPlayStarted.connect(&m_played, &PlayStarted::On);
        ASSERT_EQ(m_node.SetInputType(0, TE::testing::Pcm16(48000, 1)), 0);
        ASSERT_EQ(m_node.AfterStartParser(), 0);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (m_node.GetState() != TE::CAudRndBase::STARTED && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(m_node.GetState(), TE::CAudRndBase::STARTED);
    }
    void TearDown() override {
        m_node.BeforeStopParser();
        m_node.SetCtx(nullptr);
    }
    DeviceWorld m_world{audio::VirtualBackend::CreateWithDefaults()};
    Events m_events;
    TE::CParCtx m_ctx;
    TE::testing::RecordingNotify m_notify;
    PlayStarted m_played;
    TestRender m_node;
};

TEST_F(AudioUnitRenderTest, FiveSilentCallbacksThenReadyAndPulling) {
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(m_node.Callback(960), std::vector<uint8_t>(960, 0)) << i;
    }
    EXPECT_TRUE(m_events.Ids().empty());
    EXPECT_EQ(g_nPulls, 0);
    // The sixth reports render-ready and plays the first half of a 1920-byte pull.
    EXPECT_EQ(m_node.Callback(960), std::vector<uint8_t>(960, 1));
    EXPECT_EQ(m_events.Ids(), std::vector<unsigned>{TE::CAudioUnitRender::kEventRenderReady});
    EXPECT_GE(m_played.count, 1);  // system playback started (the render thread may say so too)
    EXPECT_EQ(m_node.GetBufSizetoPlayout(), 10);  // 960 bytes at 48000 Hz mono
    // The next block comes from what was kept, without pulling.
    EXPECT_EQ(m_node.Callback(960), std::vector<uint8_t>(960, 1));
    EXPECT_EQ(g_nPulls, 1);
    // A block larger than a pull takes several; the excess waits.
    const std::vector<uint8_t> big = m_node.Callback(2880);
    EXPECT_EQ(g_nPulls, 3);
    EXPECT_EQ(big[0], 2);
    EXPECT_EQ(big[2879], 3);
    EXPECT_EQ(m_node.GetBufSizetoPlayout(), 10);
    EXPECT_EQ(m_events.Ids().size(), 1u);
}

TEST_F(AudioUnitRenderTest, AGapOfAHundredMillisecondsEndsTheSettlingAtOnce) {
    m_node.Callback(960);
    m_node.Callback(960);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(m_node.Callback(960), std::vector<uint8_t>(960, 1));
    EXPECT_EQ(m_events.Ids().size(), 1u);
}

TEST_F(AudioUnitRenderTest, EmptyPullLeavesTheRestOfTheBlockAndAStoppedNodeFailsThePull) {
    for (int i = 0; i < 5; ++i) m_node.Callback(960);
    g_nPullBytes = 0;
    std::vector<uint8_t> block(960, 0x55);
    EXPECT_EQ(m_node.GetDataToPlay(block.data(), 960), -1);
    EXPECT_EQ(block, std::vector<uint8_t>(960, 0x55));
    EXPECT_EQ(m_node.GetBufSizetoPlayout(), 0);
    m_node.BeforeStopParser();
    g_nPullBytes = 1920;
    EXPECT_EQ(m_node.GetDataToPlay(block.data(), 960), -1);
    int written = 0;
    EXPECT_EQ(m_node.WriteToDevice(block.data(), 960, &written), 0);
    EXPECT_EQ(written, 960);
}

TEST(AudioUnitFirstPlayoutTest, ReportComesOnTheFifthCallbackOrTheFirstWithAHeadset) {
    for (const bool headset : {false, true}) {
        DeviceWorld world(audio::VirtualBackend::CreateWithDefaults());
        LogCollector log;
        TE::CZOFTEngineStat::GetEngineStatInstance()->m_nOutRoute = headset ? 3 : 2;
        AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
        ASSERT_EQ(unit->InitAudioUnit(), 0);
        ASSERT_EQ(unit->StartPlayout(), 0);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (log.Count("xxx Recv First") == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        unit->StopPlayout();
        EXPECT_EQ(
            log.Count(headset ? "xxx Recv First 1 Playout callback" : "xxx Recv First 5 Playout callback"), 1)
            << (headset ? "headset" : "speaker");
        TE::CZOFTEngineStat::GetEngineStatInstance()->m_nOutRoute = 2;
    }
}

}  // namespace

namespace {

// The render node writes no device information, whichever device it plays to: the room's
// reselection of the device in use then asks for the default again and does not hold the unit to the
// device of the moment.
TEST(AudioUnitRenderDeviceInfo, WritesNothingWhicheverDeviceItPlaysTo) {
    auto backend = audio::VirtualBackend::Create();
    backend->AddDevice({.name = "Desk speaker", .outputChannels = 2});
    const uint32_t phones = backend->AddDevice({.name = "Headphones", .outputChannels = 2});
    DeviceWorld world(backend);
    TE::CAudioUnitRender* node = TE::CAudioUnitRender::Create();
    ASSERT_NE(node, nullptr);
    for (uint32_t chosen : {0u, phones}) {
        GetSharedAudioUnitGenericInstance()->SetPlaybackAudioDeviceID(chosen);
        char name[512] = "unchanged", id[512] = "unchanged";
        EXPECT_EQ(node->GetCurrentDeviceInfo(name, sizeof name, id, sizeof id), 0);
        EXPECT_STREQ(name, "unchanged");
        EXPECT_STREQ(id, "unchanged");
    }
    GetSharedAudioUnitGenericInstance()->SetPlaybackAudioDeviceID(0);
    delete node;
}

}  // namespace
