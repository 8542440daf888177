#include "engine/device/audio_unit_render.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engine/device/device_test_util.h"

namespace audio = vyx::platform::audio;
using device_test::DeviceWorld;
using device_test::LogCollector;

namespace {

// A render node whose graph hands out buffers of `pullBytes` bytes, each filled with its pull number.
class TestRender : public TE::CAudioUnitRender {
public:
    int PullInput(std::vector<uint8_t>* out) override {
        ++pulls;
        if (pullBytes == 0) return 0;  // an empty buffer
        out->assign(static_cast<size_t>(pullBytes), static_cast<uint8_t>(pulls));
        return 0;
    }
    void NotifyEngineEvent(int event) override { events.push_back(event); }

    // One device callback with a block of `bytes` bytes; returns the block.
    std::vector<uint8_t> Callback(int bytes) {
        std::vector<uint8_t> block(static_cast<size_t>(bytes), 0xEE);
        ZoftAudioBufferList list{1, {{1, static_cast<uint32_t>(bytes), block.data()}}};
        uint32_t flags = 0;
        AUCallbackHandler(&flags, nullptr, 0, static_cast<uint32_t>(bytes / 2), &list, false);
        return block;
    }

    int pullBytes = 1920;
    int pulls = 0;
    std::vector<int> events;
};

struct PlayStarted : TE::has_slots {
    int count = 0;
    void On() { ++count; }
};

class AudioUnitRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_node.m_sigSystemPlayStarted.connect(&m_played, &PlayStarted::On);
        ASSERT_EQ(m_node.InitDevice(), 0);
        ASSERT_EQ(m_node.StartDevice(), 0);
    }
    void TearDown() override {
        m_node.StopDevice();
        m_node.UninitDevice();
    }
    DeviceWorld m_world{audio::VirtualBackend::CreateWithDefaults()};
    PlayStarted m_played;
    TestRender m_node;
};

TEST_F(AudioUnitRenderTest, FiveSilentCallbacksThenReadyAndPulling) {
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(m_node.Callback(960), std::vector<uint8_t>(960, 0)) << i;
    }
    EXPECT_TRUE(m_node.events.empty());
    EXPECT_EQ(m_node.pulls, 0);
    // The sixth reports render-ready and plays the first half of a 1920-byte pull.
    EXPECT_EQ(m_node.Callback(960), std::vector<uint8_t>(960, 1));
    EXPECT_EQ(m_node.events, std::vector<int>{TE::CAudioUnitRender::kEventRenderReady});
    EXPECT_EQ(m_played.count, 1);
    EXPECT_EQ(m_node.GetBufSizetoPlayout(), 10);  // 960 bytes at 48000 Hz mono
    // The next block comes from the remainder without pulling.
    EXPECT_EQ(m_node.Callback(960), std::vector<uint8_t>(960, 1));
    EXPECT_EQ(m_node.pulls, 1);
    // A block larger than a pull takes several; the excess waits.
    const std::vector<uint8_t> big = m_node.Callback(2880);
    EXPECT_EQ(m_node.pulls, 3);
    EXPECT_EQ(big[0], 2);
    EXPECT_EQ(big[2879], 3);
    EXPECT_EQ(m_node.GetBufSizetoPlayout(), 10);
    EXPECT_EQ(m_node.events.size(), 1u);
    EXPECT_EQ(m_played.count, 1);
}

TEST_F(AudioUnitRenderTest, AGapOfAHundredMillisecondsEndsTheSettlingAtOnce) {
    m_node.Callback(960);
    m_node.Callback(960);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(m_node.Callback(960), std::vector<uint8_t>(960, 1));
    EXPECT_EQ(m_node.events.size(), 1u);
}

TEST_F(AudioUnitRenderTest, EmptyPullLeavesTheRestOfTheBlockAndAStoppedNodeFailsThePull) {
    for (int i = 0; i < 5; ++i) m_node.Callback(960);
    m_node.pullBytes = 0;
    std::vector<uint8_t> block(960, 0x55);
    EXPECT_EQ(m_node.GetDataToPlay(block.data(), 960), -1);
    EXPECT_EQ(block, std::vector<uint8_t>(960, 0x55));
    EXPECT_EQ(m_node.GetBufSizetoPlayout(), 0);
    m_node.StopDevice();
    m_node.pullBytes = 1920;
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
