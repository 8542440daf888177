#include "ptt/ptt_audio_device_linux.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/audio/audio_backend.h"
#include "platform/audio/virtual_backend.h"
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

}  // namespace
}  // namespace vyx::ptt
