#include "platform/audio/virtual_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audiofile/audio_file.h"
#include "testing/own_data_dir.h"
#include "testing/signals.h"
#include "testing/tone_level.h"
#include "testing/wav_file.h"

namespace vyx::platform::audio {
namespace {

using Event = std::pair<DeviceEvent, uint32_t>;

std::vector<int16_t> ToPcm(const std::vector<float>& f) {
    std::vector<int16_t> pcm(f.size());
    for (size_t i = 0; i < f.size(); ++i) pcm[i] = static_cast<int16_t>(std::lrint(f[i] * 32767.0f));
    return pcm;
}

// A one-channel headset whose microphone gives a steady quarter level and counts the frames it fed;
// its speaker writes to `path`.
template <typename Counter>
VirtualDeviceSpec SteadyHeadset(const std::string& path, Counter& fed, bool wallClock) {
    return {.name = "Headset",
            .inputChannels = 1,
            .outputChannels = 1,
            .mic = [&fed](float* out, uint32_t frames, int, int) {
                std::fill(out, out + frames, 0.25f);
                fed += frames;
            },
            .speakerWav = path,
            .wallClock = wallClock};
}

// Runs a started unit until `frames` input frames arrived; returns them.
std::vector<float> Capture(AudioUnit& unit, uint32_t frames) {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<float> got;
    std::vector<float> block(48000);
    unit.SetInputCallback([&](uint32_t n) {
        EXPECT_EQ(unit.Render(block.data(), n + 1), kErrBadArgument);
        EXPECT_EQ(unit.Render(block.data(), n), kOk);
        std::lock_guard guard(lock);
        got.insert(got.end(), block.begin(), block.begin() + n);
        cv.notify_all();
        return 0;
    });
    EXPECT_EQ(unit.Initialize(), kOk);
    EXPECT_EQ(unit.Start(), kOk);
    {
        std::unique_lock guard(lock);
        EXPECT_TRUE(cv.wait_for(guard, std::chrono::seconds(5), [&] { return got.size() >= frames; }));
    }
    unit.Stop();
    std::lock_guard guard(lock);
    return got;
}

// Which side handles echo: the sound server leaves it to the engine; virtual microphones never hear
// the speakers unless a tool gives them an echo path, and then the engine has to cancel it.
TEST(VirtualBackendTest, EchoIsTheEnginesOnlyWhenTheFeedsCarryAnEchoPath) {
    auto backend = VirtualBackend::CreateWithDefaults();
    EXPECT_TRUE(backend->HasSystemEchoControl());
    backend->SetEchoPath(true);
    EXPECT_FALSE(backend->HasSystemEchoControl());
    backend->SetEchoPath(false);
    EXPECT_TRUE(backend->HasSystemEchoControl());
}

// The devices' own echo path: the microphone hears what the speaker played exactly the delay
// earlier at the gain, sample for sample, also when the unit's thread stalls for a quarter of a
// second and then catches up (as on a loaded machine); the microphone's file holds what it heard.
TEST(VirtualBackendTest, AnEchoPathKeepsItsDelayAndGainWhenTheUnitRunsLate) {
    for (const int rate : {16000, 48000}) {
        SCOPED_TRACE(rate);
        const std::string wav = vyx::testing::OwnTestFile("echo-mic.wav");
        auto backend = VirtualBackend::Create();
        constexpr int kDelayMs = 30;
        backend->SetAcousticEcho(kDelayMs, -6.0);
        EXPECT_FALSE(backend->HasSystemEchoControl());
        backend->AddDevice({.name = "Mic", .inputChannels = 1, .micWav = wav});
        backend->AddDevice({.name = "Speaker", .outputChannels = 1});
        auto unit = backend->CreateUnit(UnitKind::kVoiceProcessing);
        ASSERT_EQ(unit->SetStreamFormat(Direction::kOutput, {rate, 1}), kOk);
        ASSERT_EQ(unit->SetStreamFormat(Direction::kInput, {rate, 1}), kOk);
        // The speaker plays a known sequence; the render callback stalls once, 100 ms in.
        auto played = [](long j) { return static_cast<float>((j * 7919) % 2001 - 1000) / 4000.0f; };
        long rendered = 0;
        unit->SetRenderCallback([&](float* out, uint32_t frames) {
            if (rendered == rate / 10) std::this_thread::sleep_for(std::chrono::milliseconds(250));
            for (uint32_t i = 0; i < frames; ++i) out[i] = played(rendered++);
            return 0;
        });
        const std::vector<float> heard = Capture(*unit, static_cast<uint32_t>(rate) * 6 / 10);
        // The block read at a tick is the period before it, the block played the period after it.
        const long lag = rate / 100 + static_cast<long>(rate) * kDelayMs / 1000;
        const float gain = static_cast<float>(std::pow(10.0, -6.0 / 20));
        double worst = 0;
        for (size_t c = 0; c < heard.size(); ++c) {
            const float expected = static_cast<long>(c) >= lag ? gain * played(static_cast<long>(c) - lag) : 0.0f;
            worst = std::max(worst, static_cast<double>(std::abs(heard[c] - expected)));
        }
        EXPECT_LT(worst, 1e-5);
        vyx::platform::audiofile::AudioFile file;
        ASSERT_EQ(file.Open(wav.c_str(), rate), 0);
        EXPECT_EQ(file.FileFormat().sampleRate, rate);
        const auto count = static_cast<int>(heard.size());
        std::vector<int16_t> stereo(static_cast<size_t>(count) * 2);
        ASSERT_EQ(file.Read(stereo.data(), count), count);
        for (int c = 0; c < count; c += 97) EXPECT_NEAR(stereo[2 * c], heard[c] * 32767.0f, 2.0) << c;
    }
}

TEST(VirtualBackendTest, AddRemoveAndDefaultChangesReachListenersInOrder) {
    auto backend = VirtualBackend::Create();
    std::vector<Event> events;
    const int token = backend->AddListener([&](DeviceEvent e, uint32_t id) { events.emplace_back(e, id); });

    const uint32_t speaker = backend->AddDevice({.name = "Speaker", .outputChannels = 2});
    const uint32_t headset = backend->AddDevice({.name = "Headset", .inputChannels = 1, .outputChannels = 2});
    EXPECT_EQ(events, (std::vector<Event>{{DeviceEvent::kDeviceList, 0},
                                          {DeviceEvent::kDefaultOutput, speaker},
                                          {DeviceEvent::kDeviceList, 0},
                                          {DeviceEvent::kDefaultInput, headset}}));
    events.clear();

    EXPECT_EQ(backend->SetDefaultDevice(Direction::kOutput, headset), kOk);
    EXPECT_EQ(backend->SetDefaultDevice(Direction::kInput, speaker), kErrBadDevice);  // no microphone
    EXPECT_EQ(backend->SetDataSource(headset, DataSource::kHeadphones), kOk);
    EXPECT_EQ(backend->RemoveDevice(headset), kOk);
    EXPECT_EQ(backend->RemoveDevice(headset), kErrBadDevice);
    EXPECT_EQ(events, (std::vector<Event>{{DeviceEvent::kDefaultOutput, headset},
                                          {DeviceEvent::kDataSource, headset},
                                          {DeviceEvent::kDeviceList, 0},
                                          {DeviceEvent::kDefaultOutput, speaker},
                                          {DeviceEvent::kDefaultInput, 0}}));

    DeviceInfo info;
    EXPECT_EQ(backend->GetDevice(headset, &info), kErrBadDevice);
    ASSERT_EQ(backend->Devices().size(), 1u);
    uint32_t id = 9;
    EXPECT_EQ(backend->DefaultDevice(Direction::kInput, &id), kErrNoDevice);

    events.clear();
    EXPECT_EQ(backend->RemoveListener(token), kOk);
    EXPECT_EQ(backend->RemoveListener(token), kErrBadArgument);
    backend->AddDevice({.name = "Late", .inputChannels = 1});
    EXPECT_TRUE(events.empty());
}

TEST(VirtualBackendTest, ToneMicrophoneArrivesThroughTheVoiceUnitInRealTime) {
    auto backend = VirtualBackend::Create();
    backend->AddDevice({.name = "Mic", .inputChannels = 1, .mic = ToneMic(1000.0, 0.25)});
    backend->AddDevice({.name = "Speaker", .outputChannels = 1});
    auto unit = backend->CreateUnit(UnitKind::kVoiceProcessing);
    EXPECT_TRUE(unit->IsIOEnabled(Direction::kInput));
    const auto start = std::chrono::steady_clock::now();
    const std::vector<float> got = Capture(*unit, 4800);
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_GE(spent, std::chrono::milliseconds(90));  // clocked, not as fast as possible
    const std::vector<int16_t> pcm = ToPcm(got);
    EXPECT_NEAR(vyx::testing::ToneAmplitude(pcm, 48000, 1000.0), 0.25 * 32767, 300);
}

TEST(VirtualBackendTest, WavMicrophoneIsMixedToMonoAndLoops) {
    const std::string path = vyx::testing::OwnTestFile("mic.wav");
    // 100 ms of a 500 Hz tone in stereo at 16 kHz; the unit asks for 48 kHz mono.
    std::vector<int16_t> stereo;
    for (int16_t s : vyx::testing::Tone(16000, 500.0, 1600, 8000.0)) stereo.insert(stereo.end(), {s, s});
    ASSERT_TRUE(vyx::testing::WriteWav(path, 16000, 2, stereo));
    auto backend = VirtualBackend::Create();
    backend->AddDevice({.name = "File", .inputChannels = 1, .mic = WavFileMic(path)});
    auto unit = backend->CreateUnit(UnitKind::kOutput);
    EXPECT_EQ(unit->EnableIO(Direction::kOutput, false), kOk);
    EXPECT_EQ(unit->EnableIO(Direction::kInput, true), kOk);
    const std::vector<int16_t> pcm = ToPcm(Capture(*unit, 14400));  // 300 ms: the file plays three times
    ASSERT_GE(pcm.size(), 14400u);
    const std::span<const int16_t> third(pcm.data() + 9600, 4800);
    EXPECT_NEAR(vyx::testing::ToneAmplitude(third, 48000, 500.0), 8000.0, 400);
}

// An input-only unit at a format of its own that keeps everything it captures.
class Listener {
public:
    Listener(VirtualBackend& backend, StreamFormat format) : m_unit(backend.CreateUnit(UnitKind::kOutput)) {
        EXPECT_EQ(m_unit->EnableIO(Direction::kOutput, false), kOk);
        EXPECT_EQ(m_unit->EnableIO(Direction::kInput, true), kOk);
        EXPECT_EQ(m_unit->SetStreamFormat(Direction::kInput, format), kOk);
        m_block.resize(static_cast<size_t>(format.rate) * format.channels);
        m_unit->SetInputCallback([this, channels = format.channels](uint32_t n) {
            EXPECT_EQ(m_unit->Render(m_block.data(), n), kOk);
            std::lock_guard guard(m_lock);
            m_got.insert(m_got.end(), m_block.begin(), m_block.begin() + static_cast<size_t>(n) * channels);
            m_cv.notify_all();
            return 0;
        });
        EXPECT_EQ(m_unit->Initialize(), kOk);
    }
    void Start() { EXPECT_EQ(m_unit->Start(), kOk); }
    void Stop() { m_unit->Stop(); }
    // Waits (5 s at most) until more than `samples` samples arrived; what arrived so far.
    std::vector<float> WaitFor(size_t samples) {
        std::unique_lock guard(m_lock);
        EXPECT_TRUE(m_cv.wait_for(guard, std::chrono::seconds(5), [&] { return m_got.size() > samples; }));
        return m_got;
    }

private:
    std::unique_ptr<AudioUnit> m_unit;
    std::vector<float> m_block;
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<float> m_got;
};

// A feed whose every frame says which frame of the feed it is (n / 2^20), so a test sees where in the
// feed's sound each captured sample comes from.
MicFeed CountingMic() {
    auto next = std::make_shared<uint32_t>(0);
    return [next](float* out, uint32_t frames, int channels, int) {
        for (uint32_t i = 0; i < frames; ++i, ++*next)
            for (int c = 0; c < channels; ++c) out[i * channels + c] = static_cast<float>(*next) / (1 << 20);
    };
}
long FeedFrame(float v) {
    return std::lround(static_cast<double>(v) * (1 << 20));
}

// A microphone hears one sound however many units read it: a second unit, of another rate or
// channel count, gets the same stretch of the feed while the first one's audio goes on without a
// jump, also once the second has stopped.
TEST(VirtualBackendTest, UnitsReadingOneMicrophoneAtOnceGetTheSameSound) {
    const struct {
        StreamFormat second;
        long step;  // feed frames per frame of the second unit
    } cases[] = {{{16000, 1}, 3}, {{48000, 2}, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second.rate);
        auto backend = VirtualBackend::Create();
        backend->AddDevice({.name = "Mic", .inputChannels = 1, .mic = CountingMic()});
        Listener first(*backend, {48000, 1});
        first.Start();
        const size_t before = first.WaitFor(4800).size();
        Listener second(*backend, c.second);
        second.Start();
        const std::vector<float> heard = second.WaitFor(static_cast<size_t>(c.second.rate) / 5 * c.second.channels);
        second.Stop();
        const size_t during = first.WaitFor(0).size();
        const std::vector<float> all = first.WaitFor(during + 4800);
        first.Stop();
        ASSERT_GT(all.size(), before);

        // The first unit's audio is the feed frame after frame: nothing was taken from it.
        for (size_t i = 1; i < all.size(); ++i) ASSERT_EQ(FeedFrame(all[i]) - FeedFrame(all[i - 1]), 1) << i;
        // The second unit's audio is a stretch of the same sound, at its own rate and channels; it
        // began at the sound's present, which the first unit heard too.
        const size_t ch = static_cast<size_t>(c.second.channels);
        for (size_t i = 0; i < heard.size(); i += ch) {
            for (size_t k = 1; k < ch; ++k) ASSERT_EQ(heard[i + k], heard[i]) << i;
            if (i > 0) ASSERT_EQ(FeedFrame(heard[i]) - FeedFrame(heard[i - ch]), c.step) << i;
        }
        EXPECT_GE(FeedFrame(heard.front()), FeedFrame(all[before - 1]));
        EXPECT_LE(FeedFrame(heard.back()), FeedFrame(all.back()));
    }
}

// A unit of another rate that reads the file microphone after one has stopped goes on from where
// the file was, not from its start.
TEST(VirtualBackendTest, WavMicrophoneAtAnotherRateGoesOnWhereItWas) {
    const std::string path = vyx::testing::OwnTestFile("silence-then-tone.wav");
    // 200 ms of silence, then 800 ms of a 500 Hz tone, at 16 kHz.
    std::vector<int16_t> pcm(3200, 0);
    const std::vector<int16_t> tone = vyx::testing::Tone(16000, 500.0, 12800, 8000.0);
    pcm.insert(pcm.end(), tone.begin(), tone.end());
    ASSERT_TRUE(vyx::testing::WriteWav(path, 16000, 1, pcm));
    auto backend = VirtualBackend::Create();
    backend->AddDevice({.name = "File", .inputChannels = 1, .mic = WavFileMic(path)});
    {
        Listener first(*backend, {48000, 1});
        first.Start();
        first.WaitFor(14400);  // 300 ms: into the tone
        first.Stop();
    }
    Listener second(*backend, {16000, 1});
    second.Start();
    const std::vector<int16_t> heard = ToPcm(second.WaitFor(1600));
    second.Stop();
    EXPECT_NEAR(vyx::testing::ToneAmplitude(std::span<const int16_t>(heard.data(), 1600), 16000, 500.0), 8000.0,
                400);
}

TEST(VirtualBackendTest, SpeakerKeepsWhatTheRenderCallbackPlayed) {
    auto backend = VirtualBackend::Create();
    const uint32_t speaker =
        backend->AddDevice({.name = "Speaker", .outputChannels = 2, .speakerKeepFrames = 960});
    auto unit = backend->CreateUnit(UnitKind::kOutput);
    ASSERT_EQ(unit->SetStreamFormat(Direction::kOutput, {48000, 2}), kOk);
    std::atomic<int> calls{0};
    unit->SetRenderCallback([&](float* out, uint32_t frames) {
        for (uint32_t i = 0; i < frames * 2; ++i) out[i] = i % 2 ? -0.5f : 0.5f;
        ++calls;
        return 0;
    });
    ASSERT_EQ(unit->Initialize(), kOk);
    EXPECT_EQ(unit->EnableIO(Direction::kInput, true), kErrState);
    EXPECT_EQ(unit->SetStreamFormat(Direction::kOutput, {48000, 1}), kErrState);
    ASSERT_EQ(unit->Start(), kOk);
    while (calls < 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    unit->Stop();
    const std::vector<float> played = backend->TakePlayed(speaker);
    ASSERT_EQ(played.size(), 960u * 2);  // only the newest 960 frames are kept
    EXPECT_FLOAT_EQ(played[0], 0.5f);
    EXPECT_FLOAT_EQ(played[1], -0.5f);
    EXPECT_TRUE(backend->TakePlayed(speaker).empty());
}

TEST(VirtualBackendTest, SpeakerWavFileHoldsWhatWasPlayed) {
    const std::string path = vyx::testing::OwnTestFile("speaker.wav");
    auto backend = VirtualBackend::Create();
    backend->AddDevice({.name = "File", .outputChannels = 1, .speakerWav = path});
    auto unit = backend->CreateUnit(UnitKind::kOutput);
    ASSERT_EQ(unit->SetStreamFormat(Direction::kOutput, {16000, 1}), kOk);
    auto mic = ToneMic(440.0, 0.5);
    std::atomic<uint32_t> rendered{0};
    unit->SetRenderCallback([&](float* out, uint32_t frames) {
        mic(out, frames, 1, 16000);
        rendered += frames;
        return 0;
    });
    ASSERT_EQ(unit->Initialize(), kOk);
    ASSERT_EQ(unit->Start(), kOk);
    while (rendered < 3200) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    unit->Stop();
    // Read back while the device still holds the file open: the header is already complete.
    vyx::platform::audiofile::AudioFile file;
    ASSERT_EQ(file.Open(path.c_str(), 16000), 0);
    EXPECT_EQ(file.FileFormat().sampleRate, 16000);
    EXPECT_EQ(file.FileFormat().channels, 1);
    EXPECT_EQ(file.TotalFrames(), static_cast<int64_t>(rendered.load()));
    std::vector<int16_t> stereo(3200 * 2);
    ASSERT_EQ(file.Read(stereo.data(), 3200), 3200);
    std::vector<int16_t> left;
    for (size_t i = 0; i < stereo.size(); i += 2) left.push_back(stereo[i]);
    EXPECT_NEAR(vyx::testing::ToneAmplitude(left, 16000, 440.0), 0.5 * 32768, 300);
}

// A device on the wall clock, stopped for a while by its unit: the microphone's feed passes over
// what it would have said meanwhile and the speaker's file holds the pause as silence, so both stay
// lined up with the wall clock; a plain device simply goes on where it stopped.
TEST(VirtualBackendTest, AWallClockDeviceKeepsTimeWhileItsUnitIsStopped) {
    for (const bool wallClock : {false, true}) {
        SCOPED_TRACE(wallClock);
        const std::string path = vyx::testing::OwnTestFile("wall-" + std::to_string(wallClock) + ".wav");
        auto backend = VirtualBackend::Create();
        std::atomic<uint64_t> fed{0};  // frames the feed gave, taken or passed over
        backend->AddDevice(SteadyHeadset(path, fed, wallClock));
        auto unit = backend->CreateUnit(UnitKind::kVoiceProcessing);
        ASSERT_EQ(unit->SetStreamFormat(Direction::kOutput, {16000, 1}), kOk);
        ASSERT_EQ(unit->SetStreamFormat(Direction::kInput, {16000, 1}), kOk);
        std::atomic<uint64_t> rendered{0}, captured{0};
        unit->SetRenderCallback([&](float* out, uint32_t frames) {
            std::fill(out, out + frames, 0.5f);
            rendered += frames;
            return 0;
        });
        unit->SetInputCallback([&](uint32_t frames) {
            captured += frames;
            return 0;
        });
        ASSERT_EQ(unit->Initialize(), kOk);
        auto runUntil = [&](uint64_t frames) {
            ASSERT_EQ(unit->Start(), kOk);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (captured < frames && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            unit->Stop();
        };
        runUntil(1600);
        const auto stopped = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double pausedS =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
        runUntil(captured + 1600);

        vyx::platform::audiofile::AudioFile file;
        ASSERT_EQ(file.Open(path.c_str(), 16000), 0);
        const double passedS = static_cast<double>(fed - captured) / 16000;
        const double silentS = static_cast<double>(file.TotalFrames() - static_cast<int64_t>(rendered)) / 16000;
        if (!wallClock) {
            EXPECT_EQ(passedS, 0.0);
            EXPECT_EQ(silentS, 0.0);
            continue;
        }
        // The pause as the devices saw it lies between the pause measured here and a few blocks more.
        EXPECT_GT(passedS, pausedS - 0.015);
        EXPECT_LT(passedS, pausedS + 0.2);
        EXPECT_GT(silentS, pausedS - 0.015);
        EXPECT_LT(silentS, pausedS + 0.2);
        // The silence lies where the pause was: after the first run's audio, before the second's.
        std::vector<int16_t> stereo(static_cast<size_t>(file.TotalFrames()) * 2);
        ASSERT_EQ(file.Read(stereo.data(), static_cast<int>(file.TotalFrames())), file.TotalFrames());
        EXPECT_NE(stereo.front(), 0);
        EXPECT_NE(stereo.back(), 0);
        size_t zeros = 0;
        for (size_t i = 0; i < stereo.size(); i += 2) zeros += stereo[i] == 0;
        EXPECT_EQ(static_cast<double>(zeros) / 16000, silentS);
    }
}

// The times are the units' clock ticks, not when their threads got to run: a unit's thread that runs
// late (here 10 s behind, as it catches up) and a restart leave the speaker's file and the
// microphone's feed where the ticks put them, and the devices tell when their first frame was
// played or heard on that clock, so frame i of either was i / rate later.
TEST(VirtualBackendTest, AWallClockDeviceKeepsToItsUnitsTicksHoweverLateTheyRun) {
    using namespace std::chrono_literals;
    const std::string path = vyx::testing::OwnTestFile("ticks.wav");
    auto backend = VirtualBackend::Create();
    uint64_t fed = 0;
    const uint32_t id = backend->AddDevice(SteadyHeadset(path, fed, true));
    EXPECT_EQ(backend->RecordingStart(id, Direction::kOutput), std::chrono::steady_clock::time_point{});
    EXPECT_EQ(backend->RecordingStart(id, Direction::kInput), std::chrono::steady_clock::time_point{});
    const auto t0 = std::chrono::steady_clock::now() - 10s;
    std::vector<float> block(160, 0.5f);
    int readerA = 0, readerB = 0;
    // Two runs of five 10 ms blocks, the second starting 1 s after the first: a speaker block's
    // tick is its start, a microphone block's its end.
    for (int k = 0; k < 5; ++k) {
        backend->Play(id, block.data(), 160, 1, 16000, t0 + k * 10ms);
        backend->ReadMic(id, &readerA, block.data(), 160, 1, 16000, t0 + (k + 1) * 10ms);
    }
    backend->EndMicRead(id, &readerA);
    backend->UnitStarted(id, Direction::kOutput);
    for (int k = 0; k < 5; ++k) {
        backend->Play(id, block.data(), 160, 1, 16000, t0 + 1s + k * 10ms);
        backend->ReadMic(id, &readerB, block.data(), 160, 1, 16000, t0 + 1s + (k + 1) * 10ms);
    }
    EXPECT_EQ(backend->RecordingStart(id, Direction::kOutput), t0);
    EXPECT_EQ(backend->RecordingStart(id, Direction::kInput), t0);
    vyx::platform::audiofile::AudioFile file;
    ASSERT_EQ(file.Open(path.c_str(), 16000), 0);
    EXPECT_EQ(file.TotalFrames(), 16000 + 5 * 160);  // the second run's last block ends at 1.05 s
    EXPECT_EQ(fed, 16000u + 5 * 160);
}

TEST(VirtualBackendTest, UnitsRefuseMissingDevicesAndBadFormats) {
    auto backend = VirtualBackend::Create();
    const uint32_t mic = backend->AddDevice({.name = "Mic", .inputChannels = 1});
    auto unit = backend->CreateUnit(UnitKind::kVoiceProcessing);
    EXPECT_EQ(unit->SetCurrentDevice(Direction::kOutput, mic), kErrBadDevice);  // input only
    EXPECT_EQ(unit->SetCurrentDevice(Direction::kInput, 77), kErrBadDevice);
    EXPECT_EQ(unit->SetStreamFormat(Direction::kInput, {4000, 1}), kErrBadArgument);
    EXPECT_EQ(unit->SetStreamFormat(Direction::kInput, {48000, 0}), kErrBadArgument);
    EXPECT_EQ(unit->Start(), kErrState);
    // The output side is on the default, of which there is none yet: it waits for one.
    EXPECT_EQ(unit->Initialize(), kOk);
    EXPECT_EQ(unit->CurrentDevice(Direction::kOutput), 0u);
    EXPECT_EQ(unit->CurrentDevice(Direction::kInput), mic);
    const uint32_t speaker = backend->AddDevice({.name = "Speaker", .outputChannels = 1});
    EXPECT_EQ(unit->CurrentDevice(Direction::kOutput), speaker);
    EXPECT_EQ(unit->DeviceChanges(Direction::kOutput), 1u);

    // A device asked for by id that is gone refuses the initialisation.
    auto chosen = backend->CreateUnit(UnitKind::kVoiceProcessing);
    EXPECT_EQ(chosen->EnableIO(Direction::kOutput, false), kOk);
    const uint32_t mic2 = backend->AddDevice({.name = "Mic2", .inputChannels = 1});
    EXPECT_EQ(chosen->SetCurrentDevice(Direction::kInput, mic2), kOk);
    backend->RemoveDevice(mic2);
    EXPECT_EQ(chosen->Initialize(), kErrBadDevice);
}

}  // namespace
}  // namespace vyx::platform::audio
