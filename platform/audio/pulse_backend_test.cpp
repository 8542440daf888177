#include "platform/audio/pulse_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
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

    // A unit that records from the default input (the loop source, which hears the sink) and makes
    // no sound.
    std::unique_ptr<AudioUnit> Recorder() {
        auto recorder = m_pBackend->CreateUnit(UnitKind::kOutput);
        EXPECT_EQ(recorder->EnableIO(Direction::kOutput, false), kOk);
        EXPECT_EQ(recorder->EnableIO(Direction::kInput, true), kOk);
        return recorder;
    }

    vyx::testing::PulseDaemon m_daemon;
    std::shared_ptr<PulseBackend> m_pBackend;
};

// Everything a recorder unit hands on, appended in order.
struct Recording {
    explicit Recording(AudioUnit& recorder) {
        recorder.SetInputCallback([this, &recorder](uint32_t frames) {
            if (recorder.Render(block.data(), frames) != kOk) return -1;
            std::lock_guard guard(lock);
            got.insert(got.end(), block.begin(), block.begin() + frames);
            delivered.emplace_back(std::chrono::steady_clock::now(), got.size());
            cv.notify_all();
            return 0;
        });
    }
    std::mutex lock;
    std::condition_variable cv;
    std::vector<float> got;
    // When each block was handed on, and the samples recorded by then.
    std::vector<std::pair<std::chrono::steady_clock::time_point, size_t>> delivered;
    std::vector<float> block = std::vector<float>(96000);
};

// The sound server's capture streams carry the microphone as it is: the engine cancels echo itself.
TEST_F(PulseBackendTest, LeavesEchoControlToTheEngine) {
    EXPECT_FALSE(m_pBackend->HasSystemEchoControl());
}

// The daemon's null sink is the default output and its loop source (a source of its own over the
// sink's monitor) the default input; the monitor itself is no input. Once the loop goes, the server
// falls back to the monitor as its default source, and there is no input at all.
TEST_F(PulseBackendTest, NullSinkIsTheOutputAndNoMonitorIsEverAnInput) {
    uint32_t out = 0, in = 0;
    ASSERT_EQ(m_pBackend->DefaultDevice(Direction::kOutput, &out), kOk);
    ASSERT_EQ(m_pBackend->DefaultDevice(Direction::kInput, &in), kOk);
    EXPECT_NE(out, in);
    DeviceInfo sink, loop;
    ASSERT_EQ(m_pBackend->GetDevice(out, &sink), kOk);
    ASSERT_EQ(m_pBackend->GetDevice(in, &loop), kOk);
    EXPECT_EQ(sink.outputChannels, 1);
    EXPECT_EQ(sink.inputChannels, 0);
    EXPECT_EQ(loop.inputChannels, 1);
    EXPECT_EQ(loop.outputChannels, 0);
    EXPECT_EQ(m_pBackend->ServerName(Direction::kOutput, out), "vyx_sink");
    EXPECT_EQ(m_pBackend->ServerName(Direction::kInput, in), "vyx_loop");
    EXPECT_EQ(m_pBackend->ServerName(Direction::kInput, out), "");
    EXPECT_EQ(FindDevice("vyx_sink.monitor", Direction::kInput), 0u);
    EXPECT_EQ(m_pBackend->Devices().size(), 2u);
    EXPECT_EQ(m_pBackend->GetDevice(9999, &sink), kErrBadDevice);

    ASSERT_EQ(m_daemon.Control({"unload-module", "module-remap-source"}), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (m_pBackend->Devices().size() != 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(m_pBackend->Devices().size(), 1u);
    EXPECT_EQ(m_pBackend->DefaultDevice(Direction::kInput, &in), kErrNoDevice);
    EXPECT_EQ(m_pBackend->DefaultDevice(Direction::kOutput, &out), kOk);
}

TEST_F(PulseBackendTest, ToneRenderedToTheSinkComesBackFromItsMonitor) {
    auto player = m_pBackend->CreateUnit(UnitKind::kOutput);
    auto recorder = Recorder();
    double phase = 0;
    player->SetRenderCallback([&](float* out, uint32_t frames) {
        for (uint32_t i = 0; i < frames; ++i) {
            out[i] = static_cast<float>(0.3 * std::sin(phase));
            phase += 2 * std::numbers::pi * 1000.0 / 48000;
        }
        return 0;
    });
    Recording recording(*recorder);
    auto& lock = recording.lock;
    auto& cv = recording.cv;
    auto& got = recording.got;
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

// A playback started on an idle sink is asked for its first block at once, wherever the sink's own
// timeline stood: on the daemon's sink, idle since it was made, and on it just after the last stream
// left (as when a device change restarts a call's units), when a null sink renders its next two
// seconds ahead for no one. Before the sink was restarted, the first block was asked for 0.7 to 0.8 s
// and 1.7 to 1.8 s after the start.
TEST_F(PulseBackendTest, APlaybackStartedOnAnIdleSinkIsAskedForItsFirstBlockAtOnce) {
    using Clock = std::chrono::steady_clock;
    // Starts a unit on the default sink, plays half a second and ends; ms from Start to its first
    // render callback (-1: none within 5 s).
    auto firstBlockMs = [&] {
        auto player = m_pBackend->CreateUnit(UnitKind::kOutput);
        std::mutex lock;
        std::condition_variable cv;
        std::optional<Clock::time_point> first;
        player->SetRenderCallback([&](float* out, uint32_t frames) {
            std::fill(out, out + frames, 0.0f);
            std::lock_guard guard(lock);
            if (!first) first = Clock::now();
            cv.notify_all();
            return 0;
        });
        EXPECT_EQ(player->Initialize(), kOk);
        const auto start = Clock::now();
        EXPECT_EQ(player->Start(), kOk);
        std::unique_lock guard(lock);
        const bool came = cv.wait_for(guard, std::chrono::seconds(5), [&] { return first.has_value(); });
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        player->Uninitialize();
        return came ? std::chrono::duration<double, std::milli>(*first - start).count() : -1.0;
    };
    for (const char* sink : {"idle since it was made", "its last stream just left"}) {
        const double ms = firstBlockMs();
        std::printf("first block asked %.1f ms after the start on a sink %s\n", ms, sink);
        EXPECT_GE(ms, 0) << sink;
        EXPECT_LT(ms, 250) << sink;
        // The sink renders ahead once its last stream has gone.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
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

// A render callback held up 40 ms every 300 ms (the render thread of a busy machine) makes the
// playback run dry, and the sink plays a gap of silence each time, while the stream's latency is its
// first 20 ms; every underflow asks for more, so after the first few hold-ups the stream holds enough
// to ride them out: in the last two seconds of six no gap is heard that the stream could have
// bridged. Growing the buffer the server reported back instead (which is only the stream's part of
// the latency) left a gap at every hold-up, three a second throughout; stopping at 80 ms left the
// stream a hold-up's worth and no more, so that beside busy loops a hold-up a few milliseconds late
// still left a gap.
// A loaded machine also keeps the render thread away on its own: beside six to eight busy loops on two
// cores it was away 66 to 190 ms at times, longer than a call's latency affords. A gap is the machine's
// when it falls in a time the render thread was away (from one render callback's return to the next)
// for longer than the stream held, the median of the output latencies the unit reported over those two
// seconds, and than a hold-up with one more request period (60 ms): those are left out, and no other
// gap may be heard. A hold-up with its request period (50 ms) is always the stream's to bridge, so
// the rule excuses no gap of a stream that did not grow. When a gap falls is told from the recording:
// the null sink runs on the system clock, so sample n of its monitor was taken from the sink n samples
// after the time the earliest delivery puts sample 0 at. Pinned to two cores beside six busy loops
// (thread-sanitizer build), a stream stopping at 80 ms failed this in 2 runs of 12 and the growing one
// in none (two gaps left out, after 72 and 109 ms away); with no load both passed 10 of 10.
TEST_F(PulseBackendTest, APlaybackThatRanDryAsksForMoreLatencyUntilHoldUpsLeaveNoGap) {
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::duration<double, std::milli>;
    constexpr int kRate = 48000;
    // The render thread is away for a hold-up and the request period before it (ms); a gap after an
    // absence no longer than that and one more request period is always the stream's to bridge.
    constexpr double kRequest = 10, kHoldUpAway = 40 + kRequest;
    auto player = m_pBackend->CreateUnit(UnitKind::kOutput);
    auto recorder = Recorder();
    double phase = 0;
    Clock::time_point nextHoldUp{};
    std::vector<Clock::time_point> rendered;  // when each render callback returned
    std::vector<size_t> heldUp;               // the callbacks that were held up
    Recording recording(*recorder);
    auto& lock = recording.lock;
    auto& got = recording.got;
    player->SetRenderCallback([&](float* out, uint32_t frames) {
        const auto now = Clock::now();
        bool held = false;
        if (nextHoldUp == Clock::time_point{}) nextHoldUp = now + std::chrono::milliseconds(300);
        if (now >= nextHoldUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            nextHoldUp = Clock::now() + std::chrono::milliseconds(300);
            held = true;
        }
        for (uint32_t i = 0; i < frames; ++i) {
            out[i] = static_cast<float>(0.3 * std::sin(phase));
            phase += 2 * std::numbers::pi * 1000.0 / kRate;
        }
        std::lock_guard guard(lock);
        if (held) heldUp.push_back(rendered.size());
        rendered.push_back(Clock::now());
        return 0;
    });
    ASSERT_EQ(player->Initialize(), kOk);
    ASSERT_EQ(recorder->Initialize(), kOk);
    ASSERT_EQ(recorder->Start(), kOk);
    ASSERT_EQ(player->Start(), kOk);
    // Six seconds from the tone's arrival (a loaded machine can put the stream's start off).
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    std::vector<std::pair<Clock::time_point, double>> latencies;  // as the unit reported it (ms)
    size_t first = 0;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        latencies.emplace_back(Clock::now(), Ms(player->Latency(Direction::kOutput)).count());
        std::lock_guard guard(lock);
        const auto loud = std::find_if(got.begin(), got.end(), [](float v) { return std::abs(v) > 0.05f; });
        first = static_cast<size_t>(loud - got.begin());
        if ((loud != got.end() && got.size() - first >= 6u * kRate) || Clock::now() > deadline) break;
    }
    recorder->Stop();
    player->Stop();
    std::lock_guard guard(lock);
    ASSERT_GE(got.size(), first + 6u * kRate) << "the tone did not play for six seconds";
    ASSERT_FALSE(recording.delivered.empty());
    // When recorded sample n was taken from the sink.
    Clock::time_point zero = Clock::time_point::max();
    for (const auto& [at, size] : recording.delivered)
        zero = std::min(zero, at - std::chrono::microseconds(static_cast<int64_t>(size) * 1000000 / kRate));
    const auto sampleTime = [&](size_t n) {
        return zero + std::chrono::microseconds(static_cast<int64_t>(n) * 1000000 / kRate);
    };
    const auto lastFrom = sampleTime(first + 4u * kRate), lastTo = sampleTime(first + 6u * kRate);
    // The stream's latency over the last two seconds, the median of what the unit reported (none if it
    // reported nothing then), and how long the render thread was away at a hold-up, the median.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    std::vector<double> reported, holdUpsAway;
    for (const auto& [at, ms] : latencies)
        if (at >= lastFrom && at <= lastTo) reported.push_back(ms);
    for (size_t k : heldUp)
        if (k > 0 && rendered[k] >= lastFrom && rendered[k] <= lastTo)
            holdUpsAway.push_back(Ms(rendered[k] - rendered[k - 1]).count());
    const double held = median(reported), holdUpAway = median(holdUpsAway);
    // The longest time the render thread was away around a gap that began with sample n: from a
    // callback's return at or before the gap to the next return, which may hand the gap's block a
    // little after the sink took it.
    const auto awayAt = [&](size_t n) {
        const auto t = sampleTime(n);
        double longest = 0;
        for (size_t k = 1; k < rendered.size(); ++k)
            if (rendered[k - 1] <= t && t <= rendered[k] + std::chrono::milliseconds(15))
                longest = std::max(longest, Ms(rendered[k] - rendered[k - 1]).count());
        return longest;
    };
    // Gaps: runs of 1 ms blocks (a period of the tone) below a tenth of its level, counted per second,
    // and in the last two seconds those the stream could have bridged.
    constexpr size_t kBlock = kRate / 1000;
    std::vector<int> gaps(6, 0);
    int bridgeable = 0;
    bool inGap = false;
    for (size_t at = first; at + kBlock <= first + 6u * kRate; at += kBlock) {
        double sum = 0;
        for (size_t i = at; i < at + kBlock; ++i) sum += double(got[i]) * got[i];
        const bool silent = std::sqrt(sum / kBlock) < 0.02;
        if (silent && !inGap) {
            const size_t second = (at - first) / kRate;
            ++gaps[second];
            if (second >= 4) {
                const double away = awayAt(at);
                std::printf("gap at %.3f s, the render thread away %.1f ms\n", double(at - first) / kRate, away);
                if (away <= std::max(held, kHoldUpAway + kRequest)) ++bridgeable;
            }
        }
        inGap = silent;
    }
    std::printf("gaps in each second of the tone: %d %d %d %d %d %d; the stream held %.1f ms, the render "
                "thread was away %.1f ms at a hold-up\n",
                gaps[0], gaps[1], gaps[2], gaps[3], gaps[4], gaps[5], held, holdUpAway);
    EXPECT_EQ(bridgeable, 0) << "gaps the stream could have bridged in the last two seconds, of "
                             << gaps[4] + gaps[5] << " in all (the rest in times the render thread was away longer)";
}

// A click rendered to the sink comes back from its monitor after the latency the two units report:
// from the render callback that hands it to the input callback of the block that holds it, less where
// it lies in each block, the way takes the player's output latency plus the recorder's input latency.
// Each click has a level of its own, so that a click the server passes over (a late render on a loaded
// machine) pairs no other; each is held against the latency read nearest its arrival, and the median
// of 20 is taken, so that a callback held up on a loaded machine does not count.
TEST_F(PulseBackendTest, AClicksWayThroughTheSinkTakesTheReportedLatencies) {
    using Clock = std::chrono::steady_clock;
    constexpr int kRate = 48000;
    constexpr int kClickEvery = kRate / 4;  // frames
    constexpr int kClickFrames = kRate / 500;
    constexpr int kLevels = 20;
    constexpr int kClicks = 20;
    const auto level = [](int k) { return 0.3f + 0.025f * static_cast<float>(k % kLevels); };
    const auto frameTime = [](int64_t frames) { return std::chrono::microseconds(frames * 1000000 / kRate); };
    auto player = m_pBackend->CreateUnit(UnitKind::kOutput);
    auto recorder = Recorder();
    std::mutex lock;
    std::vector<Clock::time_point> rendered(kLevels);        // the last click of each level, when handed on
    std::vector<std::pair<Clock::time_point, double>> ways;  // each click heard: when, and its way (ms)
    int64_t position = 0;                                    // frames rendered so far
    player->SetRenderCallback([&](float* out, uint32_t frames) {
        const auto now = Clock::now();
        for (uint32_t i = 0; i < frames; ++i, ++position) {
            const int64_t into = position % kClickEvery - kClickEvery / 2;
            if (into < 0 || into >= kClickFrames) continue;
            const int k = static_cast<int>(position / kClickEvery);
            out[i] = level(k);
            std::lock_guard guard(lock);
            // The block is handed at once: its sample i is i frames into what the stream gets now.
            if (into == 0) rendered[k % kLevels] = now + frameTime(i);
        }
        return 0;
    });
    std::vector<float> block(96000);
    int64_t onsetLeft = -1;  // frames to the middle of the click being heard
    Clock::time_point onset;
    recorder->SetInputCallback([&](uint32_t frames) {
        const auto now = Clock::now();
        if (recorder->Render(block.data(), frames) != kOk) return -1;
        for (uint32_t i = 0; i < frames; ++i) {
            if (onsetLeft < 0 && block[i] > 0.15f) {
                // The block's last sample is heard as it is handed on (beyond the input latency).
                onset = now - frameTime(frames - 1 - i);
                onsetLeft = kClickFrames / 2;
            }
            if (onsetLeft >= 0 && onsetLeft-- == 0) {
                const int k = static_cast<int>(std::lround((block[i] - 0.3f) / 0.025f));
                std::lock_guard guard(lock);
                if (k >= 0 && k < kLevels && rendered[k] != Clock::time_point{})
                    ways.emplace_back(onset,
                                      std::chrono::duration<double, std::milli>(onset - rendered[k]).count());
            }
            if (onsetLeft < 0 && block[i] > 0.15f) onsetLeft = -1;
        }
        return 0;
    });
    ASSERT_EQ(player->Initialize(), kOk);
    ASSERT_EQ(recorder->Initialize(), kOk);
    ASSERT_EQ(recorder->Start(), kOk);
    ASSERT_EQ(player->Start(), kOk);
    std::vector<std::pair<Clock::time_point, double>> reported;  // when, and the latencies (ms)
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto latency = player->Latency(Direction::kOutput) + recorder->Latency(Direction::kInput);
        reported.emplace_back(Clock::now(), std::chrono::duration<double, std::milli>(latency).count());
        std::lock_guard guard(lock);
        if (ways.size() >= kClicks || Clock::now() > deadline) break;
    }
    recorder->Stop();
    player->Stop();
    EXPECT_EQ(player->Latency(Direction::kOutput).count(), 0) << "a stopped unit reports none";
    std::lock_guard guard(lock);
    ASSERT_GE(ways.size(), static_cast<size_t>(kClicks));
    std::vector<double> measured, latencies, differences;
    for (const auto& [heardAt, way] : ways) {
        const Clock::time_point when = heardAt;
        const auto nearest =
            std::min_element(reported.begin(), reported.end(), [&](const auto& x, const auto& y) {
                return std::abs((x.first - when).count()) < std::abs((y.first - when).count());
            });
        measured.push_back(way);
        latencies.push_back(nearest->second);
        differences.push_back(way - nearest->second);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf(
        "a click's way through the sink %.1f ms, reported latency %.1f ms, difference %.1f ms (medians of "
        "%zu)\n",
        median(measured), median(latencies), median(differences), ways.size());
    EXPECT_GT(median(latencies), 5.0);
    EXPECT_NEAR(median(differences), 0.0, 10.0);
}

}  // namespace
}  // namespace vyx::platform::audio
