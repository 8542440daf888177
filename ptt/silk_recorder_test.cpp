#include "ptt/silk_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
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
using testing::VoiceThread;

class Delegate : public SilkRecorderDelegate {
public:
    void onRecordError(int32_t code) override {
        std::lock_guard<std::mutex> guard(lock);
        errors.push_back(code);
        errorOnMain =
            MainThreadHelp::GetInstance()->GetMainThreadId() == static_cast<uint32_t>(pthread_self());
    }
    void onRecorderFinishi(signed char) override {
        std::lock_guard<std::mutex> guard(lock);
        ++finishes;
    }
    void onRecordTimeUpdate(float seconds) override {
        std::lock_guard<std::mutex> guard(lock);
        time += seconds;
    }
    void onReceiveRecordData(const uint8_t* data, int32_t length) override {
        std::lock_guard<std::mutex> guard(lock);
        frames.emplace_back(data, data + length);
        ++framesPerJob[VoiceThread::current];
    }
    size_t FrameCount() {
        std::lock_guard<std::mutex> guard(lock);
        return frames.size();
    }
    std::mutex lock;
    std::vector<int32_t> errors;
    bool errorOnMain = false;
    int finishes = 0;
    float time = 0;
    std::vector<testing::Bytes> frames;
    std::map<int, int> framesPerJob;
};

bool PollUntil(const std::function<bool()>& done, int seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        MainThreadHelp::GetInstance()->Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class SilkRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainThreadHelp::GetInstance()->InitTreadId();
        // 95 words a minute: the pace the fixture was measured with.
        const std::vector<int16_t> speech = vyx::testing::SpokenText("hello world", "en-us", 16000, 95);
        ASSERT_FALSE(speech.empty());
        ASSERT_TRUE(vyx::testing::WriteWav(dir_.File("mic.wav"), 16000, 1, speech));
        backend_ = audio::VirtualBackend::Create();
        // The microphone counts the samples it hands over, at the recorder's 16 kHz.
        audio::MicFeed mic = [file = audio::WavFileMic(dir_.File("mic.wav")), fed = micFed_](
                                 float* out, uint32_t frames, int channels, int rate) {
            file(out, frames, channels, rate);
            *fed += static_cast<uint64_t>(frames) * 16000 / static_cast<uint64_t>(rate);
        };
        backend_->AddDevice({.name = "Mic", .inputChannels = 1, .mic = std::move(mic)});
        audio::SetSharedAudioBackend(backend_);
    }
    void TearDown() override { audio::SetSharedAudioBackend(nullptr); }

    testing::ScratchDir dir_;
    std::shared_ptr<std::atomic<uint64_t>> micFed_ = std::make_shared<std::atomic<uint64_t>>(0);
    std::shared_ptr<audio::VirtualBackend> backend_;
    VoiceThread voice_;
    Delegate delegate_;
};

TEST_F(SilkRecorderTest, EachHalfSecondBufferGivesTwentyFiveFramesAtOnce) {
    SilkRecorder4Linux recorder(&delegate_, voice_.Poster());
    ASSERT_TRUE(recorder.startRecord());
    ASSERT_TRUE(PollUntil([&] { return delegate_.FrameCount() >= 75; }));
    EXPECT_GT(recorder.recordLevel.load(), 1000);
    recorder.stop();
    ASSERT_TRUE(PollUntil([&] {
        std::lock_guard<std::mutex> guard(delegate_.lock);
        return delegate_.finishes == 1;
    }));
    std::lock_guard<std::mutex> guard(delegate_.lock);
    // The stop's own job hands over what the last, partly filled buffer holds.
    ASSERT_FALSE(delegate_.framesPerJob.empty());
    const int stopJob = delegate_.framesPerJob.rbegin()->first;
    for (const auto& [job, count] : delegate_.framesPerJob) {
        if (job == stopJob)
            EXPECT_LE(count, 50) << "the stop's job: at most a posted buffer and the partial one";
        else
            EXPECT_EQ(count, 25) << "job " << job;
    }
    for (const testing::Bytes& frame : delegate_.frames) {
        ASSERT_GE(frame.size(), 3u);
        EXPECT_EQ(size_t(frame[0] | (frame[1] << 8)), frame.size() - 2);
    }
    EXPECT_NEAR(delegate_.time, 0.02f * delegate_.frames.size(), 0.01f);
    EXPECT_EQ(recorder.recordLevel.load(), 0) << "the level is reset at the stop";
    EXPECT_TRUE(delegate_.errors.empty());
}

TEST_F(SilkRecorderTest, TheStopHandsOverTheAudioSinceTheLastFullBuffer) {
    // Stopped once the microphone has said a quarter second more than the first half-second buffer:
    // about 37 frames, not 25. The microphone's own count times the stop, not the wall clock, whose
    // pace a loaded machine's audio thread does not keep.
    SilkRecorder4Linux recorder(&delegate_, voice_.Poster());
    ASSERT_TRUE(recorder.startRecord());
    ASSERT_TRUE(PollUntil([&] { return delegate_.FrameCount() >= 25; }));
    ASSERT_TRUE(PollUntil([&] { return micFed_->load() >= 8000u + 4000u; }));
    const uint64_t fedAtStop = micFed_->load();
    recorder.stop();
    ASSERT_TRUE(PollUntil([&] {
        std::lock_guard<std::mutex> guard(delegate_.lock);
        return delegate_.finishes == 1;
    }));
    const uint64_t fedInAll = micFed_->load();
    const uint64_t frames = delegate_.FrameCount();
    EXPECT_GT(frames, 25u + 10u) << "the quarter second after the first buffer was cut off";
    // Every whole 20 ms frame the microphone gave before the stop was asked for is handed over
    // (one frame of slack for the feed reading ahead of the unit)...
    EXPECT_GE(frames * 320 + 2 * 320, fedAtStop) << "audio before the stop was lost";
    // ...and nothing more than the microphone gave in all.
    EXPECT_LE(frames * 320, fedInAll) << "more than the capture ran";
    EXPECT_EQ(recorder.recordLevel.load(), 0) << "the level is reset at the stop";
}

TEST_F(SilkRecorderTest, GainZeroStillGivesFramesOfSilence) {
    SilkRecorder4Linux recorder(&delegate_, voice_.Poster());
    recorder.recordGain = 0;
    recorder.startRecord();
    ASSERT_TRUE(PollUntil([&] { return delegate_.FrameCount() >= 25; }));
    EXPECT_EQ(recorder.recordLevel.load(), 0);
    recorder.stop();
    ASSERT_TRUE(PollUntil([&] {
        std::lock_guard<std::mutex> guard(delegate_.lock);
        return delegate_.finishes == 1;
    }));
}

TEST_F(SilkRecorderTest, SecondStartIsRefusedOnTheMainThreadAndIdleStopReportsNothing) {
    SilkRecorder4Linux recorder(&delegate_, voice_.Poster());
    recorder.stop();
    EXPECT_EQ(recorder.PauseRecording(), kRecorderNotRecording);
    EXPECT_EQ(recorder.ResumeRecording(), kRecorderNotRecording);
    recorder.startRecord();
    recorder.startRecord();
    ASSERT_TRUE(PollUntil([&] {
        std::lock_guard<std::mutex> guard(delegate_.lock);
        return !delegate_.errors.empty();
    }));
    {
        std::lock_guard<std::mutex> guard(delegate_.lock);
        EXPECT_EQ(delegate_.errors, std::vector<int32_t>{kRecorderBusy});
        EXPECT_TRUE(delegate_.errorOnMain);
        EXPECT_EQ(delegate_.finishes, 0);
    }
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_EQ(recorder.ResumeRecording(), kRecorderWrongState);
    EXPECT_EQ(recorder.PauseRecording(), 0);
    EXPECT_EQ(recorder.PauseRecording(), kRecorderWrongState);
    EXPECT_EQ(recorder.ResumeRecording(), 0);
    recorder.stop();
    recorder.stop();
    ASSERT_TRUE(PollUntil([&] { return !recorder.isRecording(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> guard(delegate_.lock);
    EXPECT_EQ(delegate_.finishes, 1);
}

TEST_F(SilkRecorderTest, WithoutAMicrophoneTheStartFails) {
    backend_ = audio::VirtualBackend::Create();
    audio::SetSharedAudioBackend(backend_);
    SilkRecorder4Linux recorder(&delegate_, voice_.Poster());
    recorder.startRecord();
    ASSERT_TRUE(PollUntil([&] {
        std::lock_guard<std::mutex> guard(delegate_.lock);
        return !delegate_.errors.empty();
    }));
    std::lock_guard<std::mutex> guard(delegate_.lock);
    EXPECT_EQ(delegate_.errors, std::vector<int32_t>{kRecorderStartFailed});
    EXPECT_FALSE(recorder.isRecording());
}

}  // namespace
}  // namespace vyx::ptt
