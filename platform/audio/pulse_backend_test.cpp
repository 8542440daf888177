#include "platform/audio/pulse_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <vector>

#include "testing/pulse_daemon.h"
#include "testing/tone_level.h"

namespace vyx::platform::audio {
namespace {

class PulseBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_daemon.Started()) GTEST_SKIP() << "no private sound server: " << m_daemon.Error();
        m_pBackend = PulseBackend::Connect();
        ASSERT_NE(m_pBackend, nullptr) << "the private sound server did not answer";
    }
    uint32_t FindDevice(const std::string& serverName, Direction dir) {
        for (const DeviceInfo& d : m_pBackend->Devices()) {
            if (m_pBackend->ServerName(dir, d.id) == serverName) return d.id;
        }
        return 0;
    }

    vyx::testing::PulseDaemon m_daemon;
    std::shared_ptr<PulseBackend> m_pBackend;
};

// The sound server's capture streams carry the microphone as it is: the engine cancels echo itself.
TEST_F(PulseBackendTest, LeavesEchoControlToTheEngine) {
    EXPECT_FALSE(m_pBackend->HasSystemEchoControl());
}

TEST_F(PulseBackendTest, NullSinkIsAnOutputAndItsMonitorAnInputAndBothAreDefault) {
    uint32_t out = 0, in = 0;
    ASSERT_EQ(m_pBackend->DefaultDevice(Direction::kOutput, &out), kOk);
    ASSERT_EQ(m_pBackend->DefaultDevice(Direction::kInput, &in), kOk);
    EXPECT_NE(out, in);
    DeviceInfo sink, monitor;
    ASSERT_EQ(m_pBackend->GetDevice(out, &sink), kOk);
    ASSERT_EQ(m_pBackend->GetDevice(in, &monitor), kOk);
    EXPECT_EQ(sink.outputChannels, 1);
    EXPECT_EQ(sink.inputChannels, 0);
    EXPECT_EQ(monitor.inputChannels, 1);
    EXPECT_EQ(monitor.outputChannels, 0);
    EXPECT_EQ(m_pBackend->ServerName(Direction::kOutput, out), "vyx_sink");
    EXPECT_EQ(m_pBackend->ServerName(Direction::kInput, in), "vyx_sink.monitor");
    EXPECT_EQ(m_pBackend->ServerName(Direction::kInput, out), "");
    EXPECT_EQ(m_pBackend->GetDevice(9999, &sink), kErrBadDevice);
}

TEST_F(PulseBackendTest, ToneRenderedToTheSinkComesBackFromItsMonitor) {
    auto player = m_pBackend->CreateUnit(UnitKind::kOutput);
    auto recorder = m_pBackend->CreateUnit(UnitKind::kOutput);
    ASSERT_EQ(recorder->EnableIO(Direction::kOutput, false), kOk);
    ASSERT_EQ(recorder->EnableIO(Direction::kInput, true), kOk);
    double phase = 0;
    player->SetRenderCallback([&](float* out, uint32_t frames) {
        for (uint32_t i = 0; i < frames; ++i) {
            out[i] = static_cast<float>(0.3 * std::sin(phase));
            phase += 2 * std::numbers::pi * 1000.0 / 48000;
        }
        return 0;
    });
    std::mutex lock;
    std::condition_variable cv;
    std::vector<float> got;
    std::vector<float> block(96000);
    recorder->SetInputCallback([&](uint32_t frames) {
        if (recorder->Render(block.data(), frames) != kOk) return -1;
        std::lock_guard guard(lock);
        got.insert(got.end(), block.begin(), block.begin() + frames);
        cv.notify_all();
        return 0;
    });
    ASSERT_EQ(player->Initialize(), kOk);
    ASSERT_EQ(recorder->Initialize(), kOk);
    ASSERT_EQ(player->Start(), kOk);
    ASSERT_EQ(recorder->Start(), kOk);
    {
        // The monitor records silence until the player's stream is running, which a loaded machine
        // can put off by more than a second: a second of recording is awaited from the tone's arrival.
        std::unique_lock guard(lock);
        ASSERT_TRUE(cv.wait_for(guard, std::chrono::seconds(15),
                                [&] {
                                    const auto first = std::find_if(
                                        got.begin(), got.end(), [](float v) { return std::abs(v) > 0.05f; });
                                    return first != got.end() && got.end() - first >= 48000;
                                }))
            << got.size() << " samples recorded";
    }
    recorder->Stop();
    player->Stop();
    std::lock_guard guard(lock);
    // The last half second, well after the tone's arrival.
    std::vector<int16_t> pcm;
    for (size_t i = got.size() - 24000; i < got.size(); ++i)
        pcm.push_back(static_cast<int16_t>(got[i] * 32767));
    // Per 20 ms block, so that a block lost to an underrun on a loaded machine does not count.
    EXPECT_NEAR(vyx::testing::MedianToneAmplitude(pcm, 48000, 1000.0, 960), 0.3 * 32767, 0.05 * 32767);
}

TEST_F(PulseBackendTest, NewSinkAndDefaultChangeReachTheListener) {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<std::pair<DeviceEvent, uint32_t>> events;
    const int token = m_pBackend->AddListener([&](DeviceEvent e, uint32_t id) {
        std::lock_guard guard(lock);
        events.emplace_back(e, id);
        cv.notify_all();
    });
    // The server goes on telling of its changes after the checks below: the listener, which holds the
    // locals above, goes before they do (removing it waits for a call in progress).
    struct Remove {
        PulseBackend& backend;
        int token;
        ~Remove() { backend.RemoveListener(token); }
    } remove{*m_pBackend, token};
    auto waitFor = [&](DeviceEvent e) {
        std::unique_lock guard(lock);
        return cv.wait_for(guard, std::chrono::seconds(5), [&] {
            for (const auto& ev : events)
                if (ev.first == e) return true;
            return false;
        });
    };
    ASSERT_EQ(m_daemon.Control({"load-module", "module-null-sink", "sink_name=second"}), 0);
    ASSERT_TRUE(waitFor(DeviceEvent::kDeviceList));
    const uint32_t second = FindDevice("second", Direction::kOutput);
    ASSERT_NE(second, 0u);
    ASSERT_EQ(m_daemon.Control({"set-default-sink", "second"}), 0);
    ASSERT_TRUE(waitFor(DeviceEvent::kDefaultOutput));
    uint32_t out = 0;
    EXPECT_EQ(m_pBackend->DefaultDevice(Direction::kOutput, &out), kOk);
    EXPECT_EQ(out, second);
    std::lock_guard guard(lock);
    for (const auto& [e, id] : events) {
        if (e == DeviceEvent::kDefaultOutput) {
            EXPECT_EQ(id, second);
        }
    }
}

}  // namespace
}  // namespace vyx::platform::audio
