#include "ptt/silk_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "platform/audio/audio_backend.h"
#include "platform/audio/virtual_backend.h"
#include "ptt/ptt_test_util.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/main_thread_help.h"
#include "testing/signals.h"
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
        std::chrono::milliseconds hold{0};
        {
            std::lock_guard<std::mutex> guard(lock);
            frames.emplace_back(data, data + length);
            ++framesPerJob[VoiceThread::current];
            if (frames.size() == holdAtFrame) hold = holdFor;
        }
        // The voice thread held up as a busy machine holds it, while this buffer is out.
        std::this_thread::sleep_for(hold);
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
    size_t holdAtFrame = 0;  // the frame whose handling holds the voice thread up, 0 for none
    std::chrono::milliseconds holdFor{0};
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
        // The microphone counts the samples it hands over, at the recorder's 16 kHz, and keeps them.
        audio::MicFeed mic = [file = audio::WavFileMic(dir_.File("mic.wav")), fed = micFed_,
                              given = micGiven_](float* out, uint32_t frames, int channels, int rate) {
            file(out, frames, channels, rate);
            *fed += static_cast<uint64_t>(frames) * 16000 / static_cast<uint64_t>(rate);
            std::lock_guard<std::mutex> guard(given->lock);
            given->rate = rate;
            for (uint32_t i = 0; i < frames; ++i)
                given->samples.push_back(static_cast<int16_t>(std::lrint(out[i * channels] * 32767.0f)));
        };
        backend_->AddDevice({.name = "Mic", .inputChannels = 1, .mic = std::move(mic)});
        audio::SetSharedAudioBackend(backend_);
    }
    void TearDown() override { audio::SetSharedAudioBackend(nullptr); }

    testing::ScratchDir dir_;
    std::shared_ptr<std::atomic<uint64_t>> micFed_ = std::make_shared<std::atomic<uint64_t>>(0);
    struct MicGiven {
        std::mutex lock;
        int rate = 0;  // Hz
        std::vector<int16_t> samples;
    };
    std::shared_ptr<MicGiven> micGiven_ = std::make_shared<MicGiven>();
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

// Normalised cross-correlation of b against a, b shifted back by lag samples, over the overlap.
double Correlation(std::span<const int16_t> a, std::span<const int16_t> b, size_t lag) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size() && i + lag < b.size(); ++i) {
        ab += double(a[i]) * b[i + lag];
        aa += double(a[i]) * a[i];
        bb += double(b[i + lag]) * b[i + lag];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

TEST_F(SilkRecorderTest, AVoiceThreadHeldUpMidMessageLosesNothingTheMicrophoneGave) {
    // The voice thread is held up 1.5 s while it handles the second buffer (frame 30 of the message):
    // the capture keeps what the microphone gives meanwhile and hands it over once the thread runs.
    delegate_.holdAtFrame = 30;
    delegate_.holdFor = std::chrono::milliseconds(1500);
    SilkRecorder4Linux recorder(&delegate_, voice_.Poster());
    ASSERT_TRUE(recorder.startRecord());
    ASSERT_TRUE(PollUntil([&] { return delegate_.FrameCount() > 30; }));
    ASSERT_TRUE(PollUntil([&] { return micFed_->load() >= 16000u * 4; }));
    recorder.stop();
    ASSERT_TRUE(PollUntil([&] {
        std::lock_guard<std::mutex> guard(delegate_.lock);
        return delegate_.finishes == 1;
    }));
    std::vector<int16_t> given;
    {
        std::lock_guard<std::mutex> guard(micGiven_->lock);
        ASSERT_EQ(micGiven_->rate, 16000);
        given = micGiven_->samples;
    }
    JXSilkCodec decoder;
    decoder.silkSampleRate = 16000;
    ASSERT_TRUE(decoder.setDecodeParam());
    std::vector<int16_t> message;
    {
        std::lock_guard<std::mutex> guard(delegate_.lock);
        for (const testing::Bytes& frame : delegate_.frames) {
            ASSERT_GE(frame.size(), 3u);
            const std::optional<std::vector<int16_t>> pcm =
                decoder.decode(std::span(frame).subspan(2), false);
            ASSERT_TRUE(pcm.has_value());
            message.insert(message.end(), pcm->begin(), pcm->end());
        }
    }
    // The message is as long as what the microphone gave, within one 20 ms frame (the part of a
    // frame left at the stop is not encoded)...
    EXPECT_NEAR(double(message.size()), double(given.size()), 320.0)
        << "message " << message.size() << " samples, microphone " << given.size();
    // ...and it is the microphone's audio throughout: a lost buffer would shift all that follows.
    const size_t lag = vyx::testing::FindDelay(std::span(given).first(16000), message, 800);
    const size_t half = given.size() / 2;
    const double before = Correlation(std::span(given).first(half), message, lag);
    const double after = Correlation(std::span(given).subspan(half),
                                     std::span(message).subspan(std::min(half, message.size())), lag);
    std::printf(
        "message %zu samples, microphone %zu; correlation %.3f before and %.3f after the middle (lag %zu)\n",
        message.size(), given.size(), before, after, lag);
    EXPECT_GT(before, 0.6);
    EXPECT_GT(after, 0.6) << "the half after the hold-up";
}

// The SDK's log written to dir for one case; the writer's directory and file are put back after it.
class LogInto {
public:
    explicit LogInto(const std::string& dir)
        : m_writer(*LogWriter::GetInstance()),
          m_dir(m_writer.GetLogFileDir()),
          m_open(m_writer.IsFileOpen()) {
        m_writer.SetLogPath(dir.c_str());
        m_writer.EnableWriteLog(true);
    }
    ~LogInto() {
        m_writer.EnableWriteLog(m_open);
        m_writer.SetLogPath(m_dir.c_str());
    }
    std::string Text() const {
        std::ifstream in(m_writer.GetLogFilePath(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    LogWriter& m_writer;
    std::string m_dir;
    bool m_open;
};

TEST_F(SilkRecorderTest, AVoiceThreadHeldUpBeyondTheBoundCountsWhatTheCaptureDropped) {
    // Held up 3.5 s, a second and a half past the bound: the capture drops what finds every buffer out
    // and says how much, in its figure and in the log; what was dropped and what was delivered add up
    // to what the microphone gave.
    const LogInto log(dir_.File("log"));
    std::atomic<int> buffers{0};
    CVoiceRecorder4Linux capture(voice_.Poster());
    capture.setRecordCallback([&](std::span<const int16_t>) {
        if (++buffers == 2) std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    });
    ASSERT_EQ(capture.startRecord(), 0);
    ASSERT_TRUE(PollUntil([&] { return buffers.load() > 2; }));
    ASSERT_TRUE(PollUntil([&] { return buffers.load() > 8; }));
    std::promise<void> stopped;
    voice_.Poster()([&] {
        capture.stopRecord();
        stopped.set_value();
    });
    stopped.get_future().wait();
    const double dropped = capture.getDroppedTime(), delivered = capture.getRecordTime();
    const double given = static_cast<double>(micFed_->load()) / 16000.0;
    std::printf("held up 3.5 s: %.3f s dropped, %.3f s delivered, %.3f s from the microphone\n", dropped,
                delivered, given);
    // The bound is 2 s; six 0.5 s buffers hold 2.5 s beside the one being handled.
    EXPECT_GT(dropped, 0.5);
    EXPECT_LT(dropped, 1.5);
    EXPECT_NEAR(dropped + delivered, given, 0.02);
    // The log tells the loss once the voice thread runs again: the ms of each of its lines add up to
    // the figure (each line rounds down by under a ms).
    const std::string text = log.Text();
    const std::string marker = "voice thread late: ";
    double loggedMs = 0;
    int lines = 0;
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1), ++lines)
        loggedMs += std::atof(text.c_str() + at + marker.size());
    EXPECT_GE(lines, 1) << text;
    EXPECT_NEAR(loggedMs, 1000 * dropped, lines + 0.5) << text;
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
