#include "ptt/ptt_audio_device_linux.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "platform/audio/audio_backend.h"
#include "platform/audio/virtual_backend.h"
#include "ptt/av_ptt_audio_engine.h"
#include "ptt/ptt_test_util.h"
#include "runtime/sdk/main_thread_help.h"
#include "testing/spoken_text.h"
#include "testing/wav_file.h"

namespace vyx::ptt {
namespace {

namespace audio = platform::audio;
using korvane::av::MainThreadHelp;

class Channel : public CAudioDataChannel {
public:
    int32_t OnCaptureData(EAudioDataType type, const uint8_t* data, uint32_t length) override {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(type, kAudioDataEncodedFrame);
        file.insert(file.end(), data, data + length);
        ++frames;
        return 0;
    }
    void OnCaptureDataOK(int32_t code, bool) override {
        std::lock_guard<std::mutex> guard(lock);
        captureEnds.push_back(code);
    }
    void OnPlayDataOK(bool first, bool second, int32_t code) override {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_FALSE(first);
        EXPECT_TRUE(second);
        playEnds.push_back(code);
    }
    template <typename F>
    auto Read(F f) {
        std::lock_guard<std::mutex> guard(lock);
        return f();
    }
    std::mutex lock;
    testing::Bytes file = {'#', '!', 'S', 'I', 'L', 'K', '_', 'V', '3'};
    int frames = 0;
    std::vector<int32_t> captureEnds, playEnds;
};

bool PollUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        MainThreadHelp::GetInstance()->Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(PttAudioDeviceLinuxTest, RecordsFromTheMicrophoneAndPlaysTheFileBack) {
    MainThreadHelp::GetInstance()->InitTreadId();
    testing::ScratchDir dir;
    const std::vector<int16_t> speech = vyx::testing::SpokenText("hello world", "en-us", 16000, 130);
    ASSERT_TRUE(vyx::testing::WriteWav(dir.File("mic.wav"), 16000, 1, speech));
    auto backend = audio::VirtualBackend::Create();
    backend->AddDevice({.name = "Mic", .inputChannels = 1, .mic = audio::WavFileMic(dir.File("mic.wav"))});
    const uint32_t speaker = backend->AddDevice({.name = "Speaker", .outputChannels = 1});
    audio::SetSharedAudioBackend(backend);
    InstallPttAudioDeviceLinux();

    Channel channel;
    AudioPTTInfo info;
    info.channel = &channel;
    IPTTAudioDevice* capture = IPTTAudioDevice::Create();
    ASSERT_NE(dynamic_cast<PTTAudioDeviceLinux*>(capture), nullptr);
    EXPECT_EQ(capture->Init(kStreamModeCapture, &info), 0);
    EXPECT_EQ(capture->SetInGain(100), 0);
    EXPECT_EQ(capture->StartRecording(), 0);
    ASSERT_TRUE(PollUntil([&] { return channel.Read([&] { return channel.frames >= 50; }); }));
    int32_t peak = -1;
    EXPECT_EQ(capture->GetDynamicInVol(&peak), 0);
    EXPECT_GT(peak, 0);
    EXPECT_EQ(capture->StopRecording(), 0);
    ASSERT_TRUE(PollUntil([&] { return channel.Read([&] { return !channel.captureEnds.empty(); }); }));
    EXPECT_EQ(channel.Read([&] { return channel.captureEnds; }), std::vector<int32_t>{0});
    capture->GetDynamicInVol(&peak);
    EXPECT_EQ(peak, 0);
    IPTTAudioDevice::Destroy(capture);

    testing::WriteBytes(dir.File("rec.silk"), channel.Read([&] { return channel.file; }));
    IPTTAudioDevice* playback = IPTTAudioDevice::Create();
    EXPECT_EQ(playback->Init(kStreamModePlayback, &info), 0);
    EXPECT_EQ(playback->StartPlayback(dir.File("rec.silk"), 0, 0), 0);
    ASSERT_TRUE(PollUntil([&] { return channel.Read([&] { return !channel.playEnds.empty(); }); }));
    EXPECT_EQ(channel.Read([&] { return channel.playEnds; }), std::vector<int32_t>{0});
    // The speaker heard the recording.
    const std::vector<float> played = backend->TakePlayed(speaker);
    float loudest = 0;
    for (float v : played) loudest = std::max(loudest, std::abs(v));
    EXPECT_GT(loudest, 0.05f);
    IPTTAudioDevice::Destroy(playback);

    SetPttAudioDeviceFactory({});
    audio::SetSharedAudioBackend(nullptr);
}

// Counts the engine's reports: none may come once the engine is being destroyed.
class RefusingSink : public SilkAudioManagerEvent {
public:
    void OnRecordComplete(int32_t, bool, const std::string&) override { ++reports; }
    void OnPlayComplete(bool, bool, const std::string&) override { ++reports; }
    void OnCaptureMaxTime(bool, const std::string&, int32_t) override { ++reports; }
    void OnCaptureData(const uint8_t*, uint32_t) override {}
    std::atomic<int> reports{0};
};

// The client stops (stops the recording and destroys its voice-message engine, or only destroys it)
// while a message records, at any moment from before the capture starts to well into the recording:
// the capture's end, reported by the recorder on its own thread, and the engine's teardown close
// the file once between them, and nothing is written after.
TEST(PttAudioDeviceLinuxTest, DestroyingTheEngineWhileAMessageRecordsEndsItOnce) {
    MainThreadHelp::GetInstance()->InitTreadId();
    testing::ScratchDir dir;
    const std::vector<int16_t> speech = vyx::testing::SpokenText("one two three", "en-us", 16000, 130);
    ASSERT_TRUE(vyx::testing::WriteWav(dir.File("mic.wav"), 16000, 1, speech));
    auto backend = audio::VirtualBackend::Create();
    backend->AddDevice({.name = "Mic", .inputChannels = 1, .mic = audio::WavFileMic(dir.File("mic.wav"))});
    audio::SetSharedAudioBackend(backend);
    InstallPttAudioDeviceLinux();

    std::mt19937 rng(76);
    std::uniform_int_distribution<int> stopAfterMs(0, 400);
    for (int run = 0; run < 30; ++run) {
        SCOPED_TRACE(run);
        RefusingSink sink;
        const std::string path = dir.File("message-" + std::to_string(run) + ".silk");
        auto engine = std::make_unique<AVPTTAudioEngine>();
        engine->Init(&sink);
        ASSERT_EQ(engine->RecordToFile(path, 60000), 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(stopAfterMs(rng));
        while (std::chrono::steady_clock::now() < until) {
            MainThreadHelp::GetInstance()->Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The client's stop: the recording is stopped (its end runs on the voice thread) and the
        // engine destroyed at once, or destroyed while it records.
        if (run % 3 != 2) engine->StopRecord(run % 3 == 1);
        engine.reset();
        // What the recorder still posts finds the engine gone.
        for (int i = 0; i < 10; ++i) {
            MainThreadHelp::GetInstance()->Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Only a stop that was not a cancel may report its end, and only before the engine went.
        EXPECT_LE(sink.reports.load(), run % 3 == 0 ? 1 : 0);
        // The file holds the header and whole frames written before the stop.
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) EXPECT_GE(std::filesystem::file_size(path, ec), 9u);
    }
    SetPttAudioDeviceFactory({});
    audio::SetSharedAudioBackend(nullptr);
}

}  // namespace
}  // namespace vyx::ptt
