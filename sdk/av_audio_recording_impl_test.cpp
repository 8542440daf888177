/*
 * Drives one recorder through its public calls and the engine callback, checking result codes,
 * states, file sizes and completions. A stub audio logic, reached through a stub core context,
 * stands in for the session, so the tests themselves act as the engine: Capture hands in 20 ms
 * voice blocks and Play asks for playback blocks. Decoding turns are either called directly on the
 * test thread or left to the recording task. Completions may arrive on other threads, so the
 * delegate stores them under a lock and the tests wait on it where needed. Each fixture test works
 * in its own temporary directory.
 */
#include "sdk/av_audio_recording_impl.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/file/audio_file_coder.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/av_core_context.h"
#include "runtime/sdk/av_task_schedule.h"
#include "runtime/sdk/sdk_util.h"
#include "runtime/task/xp_task_base.h"
#include "sdk/audio_logic_double_test_util.h"

namespace korvane::av {
namespace {

using Format = CZOFTDataInterface::audio_param;
// The format the captured voice must have here, because the accompaniments are written at 16 kHz
// mono unless a test asks for another rate.
constexpr Format kMono16k{16000, 1, 16};
// 16000 samples/s × 1 channel × 2 bytes × 20 ms / 1000 = 640 bytes, or 320 samples.
constexpr int kBlock = 640;  // 20 ms of kMono16k

// The session's audio logic as the recorder sees it: devices on, registrations recorded.
class RecordingAudioLogic : public testing::AudioLogicDouble {
public:
    bool IsRecDeviceEnabled() override { return true; }
    bool IsPlayDeviceEnabled() override { return true; }
    // Only notes the point and accepts it. No audio thread stands behind this double, so a
    // callback runs only when a test makes the call.
    int RegAudioDataCb(int type, AudioDataCallback, void*, int) override {
        std::lock_guard<std::mutex> guard(lock);
        registered.push_back(type);
        return 0;
    }
    int UnregAudioDataCb(int type, AudioDataCallback, int) override {
        std::lock_guard<std::mutex> guard(lock);
        unregistered.push_back(type);
        return 0;
    }
    int SetAudioDataFormat(int, AudioDataFormat*) override { return 0; }
    int GetCapPlayDelay() override { return delay; }
    std::mutex lock;
    std::vector<int> registered, unregistered;
    // Milliseconds between capture and playback as reported to the recorder; a test sets it before
    // starting the recording.
    int delay = 0;
};

// Reports a connected session in an initialised room, so whether a start gets an audio logic
// depends only on the logic pointer below. A test empties that pointer to take the audio logic
// away.
class Context : public AVCoreContextQuery {
public:
    int GetState() override { return 2; }
    int GetRoomState() override { return 2; }
    bool IsCurrentRoomInited() override { return true; }
    bool IsRoomLogicConnected() override { return true; }
    bool GetAudioLogic(IAVGAudioLogic** out) override {
        if (!logic) return false;
        // The caller receives a counted reference of its own through the raw out pointer, separate
        // from the one the context keeps.
        logic->AddRef();
        *out = logic.get();
        return true;
    }
    AVScopePtr<RecordingAudioLogic> logic{ScopePtrNew};
};

// Keeps the arguments of each completion in arrival order. Record and mix completions wake a
// waiter because they can come from the recording task or the worker thread; previews are ended by
// the test's own Play call, so nothing waits for them.
struct Delegate : IAudioRecordingDelegate {
    void OnRecordCompleted(int result, const std::string& path, int ms) override {
        std::lock_guard<std::mutex> guard(lock);
        records.push_back({result, path, ms});
        changed.notify_all();
    }
    void OnPreviewCompleted(int result) override {
        std::lock_guard<std::mutex> guard(lock);
        previews.push_back(result);
    }
    void OnMixFileCompleted(int result, const std::string& path, const std::string& mic, int ms) override {
        std::lock_guard<std::mutex> guard(lock);
        mixes.push_back({result, path, mic, ms});
        changed.notify_all();
    }
    bool WaitRecord() {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate looks at the stored list, so a completion that came before the wait began
        // still counts. After ten seconds the result is false and the test fails instead of
        // hanging.
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return !records.empty(); });
    }
    bool WaitMix() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return !mixes.empty(); });
    }
    struct Record {
        int result;
        std::string path;
        int ms;
    };
    struct Mix {
        int result;
        std::string path, mic;
        int ms;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Record> records;
    std::vector<int> previews;
    std::vector<Mix> mixes;
};

// A mono Ogg file of ms (16 kHz unless said): a tone, or silence.
void WriteOgg(const std::string& path, int ms, bool tone, int rate = 16000) {
    AudioCoder::CAudioEncoder* encoder = nullptr;
    // The assertions here leave only this helper, not the test that called it, and they require it
    // to return void.
    ASSERT_EQ(CreateEncoder(2, &encoder), 0);
    ASSERT_EQ(encoder->OpenFile(path.c_str()), 0);
    encoder->SetAudioFormat(Format{rate, 1, 16});
    // The division comes first, so the rate should be a multiple of 1000: 16000 / 1000 × 200 ms
    // gives 3200 samples, while 44100 would be counted as 44 samples per ms.
    std::vector<int16_t> pcm(static_cast<size_t>(rate / 1000 * ms));
    // Without a tone the loop body never runs and the zero-filled samples stay as silence.
    for (size_t i = 0; tone && i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(8000 * std::sin(i * 0.2));
    encoder->Encode(reinterpret_cast<const char*>(pcm.data()), static_cast<int>(pcm.size() * 2));
    encoder->CloseFile();
    DestroyEncoder(encoder);
}

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vyx-recording-test-XXXXXX";
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a string literal.
        dir = mkdtemp(pattern);
        dir += "/";
        util::SetAVCoreContext(&context);
        // The SDK's worker thread, which runs the mix-downs.
        AVScopePtr<AVWorkerThreadTaskSchedule> schedule;
        ASSERT_TRUE(AVWorkerThreadTaskSchedule::GetInstance(schedule));
        schedule->StartTask();
    }
    void TearDown() override {
        // The task goes first, while the audio logic can still be reached for unregistering and
        // before the files it may hold open are removed.
        recorder.DestroyRecordingTask();
        util::SetAVCoreContext(nullptr);
        std::filesystem::remove_all(dir);
    }
    // Starts a karaoke recording over an accompaniment of ms (tone or silence) and decodes it.
    void StartKaraoke(int ms, bool tone = true, int rate = 16000) {
        WriteOgg(dir + "acc.ogg", ms, tone, rate);
        ASSERT_EQ(recorder.StartRecording(1, dir + "out.ogg", dir + "acc.ogg", dir + "acc.ogg", &delegate),
                  0);
        // Runs the raw decoding turns here, so that a test need not wait for the recording task to
        // get through the accompaniment.
        for (int i = 0; i < 40; ++i) recorder.DecodeAccompany();
    }
    int Play(std::vector<int16_t>& block) {
        // The block starts as ones, so samples the recorder leaves untouched do not look like
        // silence. Its 4096 bytes hold 20 ms even at the offered 48 kHz stereo (3840 bytes);
        // length and format go by pointer, so the recorder can change both.
        block.assign(2048, 1);
        int length = static_cast<int>(block.size() * 2);
        Format f{48000, 2, 16};
        CZOFTDataInterface::usr_data usr{&recorder, 0, 0};
        // 0 means the engine goes on asking; -1 means the accompaniment or the preview is over.
        return AVAudioRecordingImpl::s_AudioDataCbForRecording(13, reinterpret_cast<char*>(block.data()),
                                                               &length, &f, &usr);
    }
    // Hands in one 20 ms block of a constant sample value at the processed-voice point, the one a
    // type 1 recording listens to.
    int Capture(int16_t value = 1000) {
        std::vector<int16_t> block(kBlock / 2, value);
        int length = kBlock;
        Format f = kMono16k;
        CZOFTDataInterface::usr_data usr{&recorder, 0, 0};
        return AVAudioRecordingImpl::s_AudioDataCbForRecording(6, reinterpret_cast<char*>(block.data()),
                                                               &length, &f, &usr);
    }
    // The size comes from the file system, so exact checks after a Capture hold only if the
    // recorder has pushed the block out of its stdio buffer.
    uintmax_t VoiceBytes() { return std::filesystem::file_size(dir + "recording.pcm"); }

    std::string dir;
    Context context;
    Delegate delegate;
    // Declared last and so destroyed first, while the delegate and context it points to still
    // exist.
    AVAudioRecordingImpl recorder;
};

TEST_F(RecorderTest, StartRefusalsLeaveTheStateAlone) {
    WriteOgg(dir + "acc.ogg", 200, true);
    EXPECT_EQ(recorder.StartRecording(1, dir + "out.xyz", dir + "acc.ogg", dir + "acc.ogg", &delegate), 1004);
    EXPECT_EQ(recorder.StartRecording(5, dir + "out.ogg", dir + "acc.ogg", dir + "acc.ogg", &delegate), 1004);
    EXPECT_EQ(recorder.StartRecording(0, dir + "out.wav", "", "", &delegate), 1004) << "no encoder for WAVE";
    EXPECT_EQ(recorder.StartRecording(1, dir + "out.ogg", dir + "missing.ogg", dir + "acc.ogg", &delegate),
              7011);
    EXPECT_EQ(recorder.GetRecordState(), 0);
    ASSERT_EQ(recorder.StartRecording(1, dir + "out.ogg", dir + "acc.ogg", dir + "acc.ogg", &delegate), 0);
    EXPECT_EQ(recorder.GetRecordState(), 1);
    EXPECT_EQ(recorder.StartRecording(1, dir + "out.ogg", dir + "acc.ogg", dir + "acc.ogg", &delegate), 1002);
    EXPECT_EQ(recorder.GetAccompanyTotalTimeByMs(), 200);
    {
        std::lock_guard<std::mutex> guard(context.logic->lock);
        // The list was not cleared since the fixture was built, so this exact match also shows
        // that none of the refused starts registered anything.
        EXPECT_EQ(context.logic->registered, (std::vector<int>{13, 6}));
        // Forgets earlier calls, so that the checks below see only what the destruction
        // unregisters.
        context.logic->unregistered.clear();
    }
    recorder.DestroyRecordingTask();
    {
        std::lock_guard<std::mutex> guard(context.logic->lock);
        std::vector<int> unregistered = context.logic->unregistered;
        EXPECT_NE(std::find(unregistered.begin(), unregistered.end(), 6), unregistered.end());
        EXPECT_NE(std::find(unregistered.begin(), unregistered.end(), 13), unregistered.end())
            << "unregistered before the task goes";
    }
    context.logic = AVScopePtr<RecordingAudioLogic>();
    EXPECT_EQ(recorder.StartRecording(1, dir + "out.ogg", dir + "acc.ogg", dir + "acc.ogg", &delegate), 1201);
}

TEST_F(RecorderTest, TheCaptureToPlaybackDelayDropsTheFirstCapturedBlocks) {
    // 120 ms is six blocks of 20 ms, the number the loop below captures and plays.
    context.logic->delay = 120;
    StartKaraoke(1000);
    recorder.DecodeAccompany4Play();
    std::vector<int16_t> played;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Capture(), 0);
        EXPECT_EQ(Play(played), 0);
    }
    EXPECT_EQ(VoiceBytes(), 0u) << "all blocks captured during the delay are dropped";
    // The record time has moved by 6 × 20 ms although no voice was written: it follows the
    // playback, not the size of the voice file.
    EXPECT_EQ(recorder.GetRecordTimeByMs(), 120);
    EXPECT_EQ(Capture(), 0);
    EXPECT_EQ(VoiceBytes(), static_cast<uintmax_t>(kBlock));
    // Blocks in another format are not the voice wanted.
    std::vector<int16_t> stereo(1764, 0);
    int length = 3528;
    Format f{44100, 2, 16};
    CZOFTDataInterface::usr_data usr{&recorder, 0, 0};
    AVAudioRecordingImpl::s_AudioDataCbForRecording(6, reinterpret_cast<char*>(stereo.data()), &length, &f,
                                                    &usr);
    EXPECT_EQ(VoiceBytes(), static_cast<uintmax_t>(kBlock));
    EXPECT_EQ(AVAudioRecordingImpl::s_AudioDataCbForRecording(6, reinterpret_cast<char*>(stereo.data()),
                                                              &length, &f, nullptr),
              -1);
}

TEST_F(RecorderTest, TheEndOfThePlayedAccompanimentStopsTheRecording) {
    StartKaraoke(100);
    std::vector<int16_t> played;
    int result = 0;
    int blocks = 0;
    for (; blocks < 50 && result == 0; ++blocks) {
        recorder.DecodeAccompany4Play();
        Capture();
        result = Play(played);
    }
    EXPECT_EQ(result, -1) << "the engine learns the accompaniment is over";
    EXPECT_EQ(recorder.GetRecordState(), 4);
    // There is no wait here: the completion must already have been delivered when the callback
    // returns -1.
    ASSERT_EQ(delegate.records.size(), 1u);
    EXPECT_EQ(delegate.records[0].result, 0);
    EXPECT_EQ(delegate.records[0].path, "");
    EXPECT_EQ(delegate.records[0].ms, recorder.GetRecordingFileDurationByMs());
    // The loop also counts the block whose Play returned -1, since its voice was captured just
    // before. If that were the sixth, the length would be 6 × 20 - 1 = 119 ms.
    EXPECT_EQ(recorder.GetRecordingFileDurationByMs(), blocks * 20 - 1) << "the adjustment starts at -1";
}

// The recording task does its work on every turn, not only on the first: it keeps decoding an
// accompaniment longer than the playback buffer, and it keeps encoding a voice recording until the stop.
TEST_F(RecorderTest, TheRecordingTaskWorksOnEveryTurn) {
    WriteOgg(dir + "acc.ogg", 1500, true);
    // Started without the fixture's helper, so no decoding turn runs on the test thread; only the
    // task can keep the playback supplied.
    ASSERT_EQ(recorder.StartRecording(1, dir + "out.ogg", dir + "acc.ogg", dir + "acc.ogg", &delegate), 0);
    std::vector<int16_t> played;
    int result = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (result == 0 && std::chrono::steady_clock::now() < deadline) {
        Capture();
        result = Play(played);
        // Plays faster than real time but leaves the task room to run between blocks. The 1500 ms
        // take about 75 blocks, and the deadline ends the loop if playback stalls.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(result, -1) << "the whole accompaniment was played";
    ASSERT_EQ(delegate.records.size(), 1u);
    EXPECT_GE(delegate.records[0].ms, 1400);

    // A voice recording: 20 ms blocks of the sent voice, at the pace the engine hands them over (a faster
    // feed would outrun the voice ring's 0.23 s on a loaded machine), encoded by the task until the stop
    // completes it.
    delegate.records.clear();
    ASSERT_EQ(recorder.StartRecording(0, dir + "voice.ogg", "", "", &delegate), 0);
    // 20 ms at 44.1 kHz stereo: 44100 × 2 × 20 / 1000 = 1764 samples, or 3528 bytes.
    std::vector<int16_t> block(1764, 3000);
    CZOFTDataInterface::usr_data usr{&recorder, 0, 0};
    for (int i = 0; i < 50; ++i) {
        int length = 3528;
        Format f{44100, 2, 16};
        AVAudioRecordingImpl::s_AudioDataCbForRecording(2, reinterpret_cast<char*>(block.data()), &length, &f,
                                                        &usr);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(recorder.StopRecording(0), 0);
    ASSERT_TRUE(delegate.WaitRecord()) << "the encoding turn after the stop completes the recording";
    EXPECT_EQ(delegate.records[0].result, 0);
    EXPECT_EQ(delegate.records[0].path, dir + "voice.ogg");
    // 50 blocks × 20 ms. The exact value means no block was lost, the ones still queued at the
    // stop included, and that the -1 ms adjustment plays no part in a voice recording.
    EXPECT_EQ(delegate.records[0].ms, 1000);
    EXPECT_GT(std::filesystem::file_size(dir + "voice.ogg"), 100u);
}

TEST_F(RecorderTest, SeeksAreCheckedAgainstTheAccompaniment) {
    StartKaraoke(4000);
    // 5000 ms lies past the end of the 4000 ms accompaniment, and a negative time is refused as
    // well; neither refusal disturbs the running recording.
    EXPECT_EQ(recorder.SetRecordTimeByMs(5000, 4990), 1004);
    EXPECT_EQ(recorder.SetRecordTimeByMs(-1, 0), 1004);
    EXPECT_EQ(recorder.GetRecordState(), 1);
    // The decoder lands on a page at or before the target; the voice follows the real position and is
    // padded with silence up to it.
    EXPECT_EQ(recorder.SetRecordTimeByMs(3000, 2500), 0);
    EXPECT_EQ(recorder.GetRecordState(), 1);
    const int real = recorder.GetRecordTimeByMs();
    EXPECT_LE(real, 3000);
    // The 500 ms between the two requested times is kept, and the result is cut to whole 10 ms and
    // never below 0. A real position of 2987 gives 2480 ms, which at 32 bytes per ms is 79360
    // bytes.
    const int recorded = std::max(0, (real - 500) / 10 * 10);
    EXPECT_EQ(VoiceBytes(), static_cast<uintmax_t>(32 * recorded));
    EXPECT_EQ(recorder.SetAccompanyFile(dir + "acc.ogg"), 0) << "the same path changes nothing";
}

TEST_F(RecorderTest, PreviewShiftsTheVoiceAgainstTheAccompaniment) {
    StartKaraoke(1000, false);  // a silent accompaniment: what is heard is the voice
    recorder.DecodeAccompany4Play();
    std::vector<int16_t> played;
    for (int i = 0; i < 20; ++i) {
        Capture(3000);
        Play(played);
    }
    EXPECT_EQ(recorder.AdjustAudioTimeByMs(0), 1002) << "only once recorded";
    ASSERT_EQ(recorder.StopRecording(0), 0);
    ASSERT_EQ(recorder.GetRecordState(), 4);
    // Adjustments are cut to 10 ms steps towards zero, so -25 becomes -20 and not -30. The last
    // entry matters beyond this loop: its 100 ms stay in force for the preview below.
    const struct { int in, stored; } adjustments[] = {{25, 20}, {-25, -20}, {9, 0}, {100, 100}};
    for (const auto& a : adjustments) {
        EXPECT_EQ(recorder.AdjustAudioTimeByMs(a.in), 0);
        EXPECT_EQ(recorder.GetAdjustTimeByMs(), a.stored) << a.in;
    }
    EXPECT_EQ(recorder.SetPreviewTimeByMs(0), 1002);
    ASSERT_EQ(recorder.StartPreview(), 0);
    EXPECT_EQ(recorder.SetPreviewTimeByMs(-1), 1004);
    EXPECT_EQ(recorder.SetPreviewTimeByMs(1234), 0);
    EXPECT_EQ(recorder.GetPreviewTimeByMs(), 1230);
    // Back to the start, so that the blocks counted next begin at the shifted voice's lead-in.
    ASSERT_EQ(recorder.SetPreviewTimeByMs(0), 0);

    std::vector<int> loud;
    for (int i = 0; i < 8; ++i) {
        std::vector<int16_t> out;
        ASSERT_EQ(Play(out), 0);
        int peak = 0;
        // Looks only at the first 320 samples, one 20 ms block at 16 kHz mono; the rest of the
        // buffer may still hold its fill value.
        for (int k = 0; k < kBlock / 2; ++k) peak = std::max(peak, std::abs(static_cast<int>(out[k])));
        loud.push_back(peak > 100);
    }
    EXPECT_EQ(loud, (std::vector<int>{0, 0, 0, 0, 0, 1, 1, 1})) << "100 ms of silence before the voice";
    ASSERT_EQ(recorder.PausePreview(), 0);
    ASSERT_EQ(recorder.ResumePreview(), 0);
    // The voice (400 ms, shifted by 100) runs out: the engine gets -1 once and the preview ends.
    std::vector<int16_t> out;
    int result = 0;
    // 400 + 100 ms make about 25 blocks, 8 of them already played. The accompaniment lasts 1000
    // ms, so it is the end of the voice that ends the preview; the limit of 100 only bounds the
    // loop.
    for (int i = 0; i < 100 && result == 0; ++i) result = Play(out);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(recorder.GetRecordState(), 4);
    EXPECT_EQ(delegate.previews, (std::vector<int>{0}));
    EXPECT_EQ(recorder.SetRecordingKaraokeType(3), 0);
}

// Runs the mix-down and returns what oggdec makes of path (an empty text when it fails).
std::string OggInfo(const std::string& path) {
    // The text is the size in bytes of the decoded WAVE file, so one comparison checks both that a
    // separate decoder accepts the file and that its length is right. It needs the oggdec program
    // on the path.
    const std::string wav = path + ".wav";
    const std::string command = "oggdec -Q -o '" + wav + "' '" + path + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    return std::to_string(std::filesystem::file_size(wav));
}

TEST_F(RecorderTest, MixDownWritesTheSongAndTheVoiceAlone) {
    StartKaraoke(1000, true);
    recorder.DecodeAccompany4Play();
    std::vector<int16_t> played;
    for (int i = 0; i < 25; ++i) {
        Capture(2000);
        Play(played);
    }
    ASSERT_EQ(recorder.StopRecording(0), 0);
    // Replaces the initial -1 ms, so the 25 captured blocks give a mix of exactly 500 ms and not
    // 499.
    ASSERT_EQ(recorder.AdjustAudioTimeByMs(0), 0);
    EXPECT_EQ(recorder.SetMixWeights(1.5f, 0.5f), 0);
    // Asking for the microphone data makes the mix-down write a second file, the voice alone,
    // beside the destination.
    ASSERT_EQ(recorder.MixRecordingFile(true), 0);
    ASSERT_TRUE(delegate.WaitMix());
    EXPECT_EQ(recorder.GetRecordState(), 4);
    const auto mix = delegate.mixes[0];
    EXPECT_EQ(mix.result, 0);
    EXPECT_EQ(mix.path, dir + "out.ogg");
    EXPECT_EQ(mix.mic, dir + "micdata.ogg");
    EXPECT_EQ(mix.ms, 500);
    // 500 ms of 16 kHz mono as WAVE: 16000 bytes of samples and a 44-byte header.
    EXPECT_EQ(OggInfo(mix.path), "16044");
    EXPECT_EQ(OggInfo(mix.mic), "16044");
}

// The block mixer works up to 48 kHz: over an accompaniment at 96 kHz no block can be mixed, and
// the mix-down reports that instead of passing an empty file off as done.
TEST_F(RecorderTest, AMixDownWhoseBlocksCannotBeMixedReportsTheFailure) {
    StartKaraoke(1000, true, 96000);
    ASSERT_EQ(recorder.StopRecording(0), 0);
    ASSERT_EQ(recorder.MixRecordingFile(false), 0);
    ASSERT_TRUE(delegate.WaitMix());
    EXPECT_EQ(delegate.mixes[0].result, AVAudioRecordingImpl::kSeekFailed);
    // A failed mix-down returns to the recorded state, just as a finished one does.
    EXPECT_EQ(recorder.GetRecordState(), 4);
}

TEST_F(RecorderTest, ACancelledMixDownSendsNoCompletion) {
    StartKaraoke(1000, true);
    recorder.DecodeAccompany4Play();
    std::vector<int16_t> played;
    for (int i = 0; i < 25; ++i) {
        Capture(2000);
        Play(played);
    }
    ASSERT_EQ(recorder.StopRecording(0), 0);
    // Hold the worker task until the cancel is in.
    std::promise<void> gate;
    // A shared future can be copied along with the closure that holds it, which a plain one
    // cannot.
    std::shared_future<void> open = gate.get_future().share();
    AVScopePtr<AVWorkerThreadTaskSchedule> schedule;
    AVScopePtr<CXPTaskBase> worker;
    ASSERT_TRUE(AVWorkerThreadTaskSchedule::GetInstance(schedule) && schedule->GetWorkTask(worker));
    CAsynCall token;
    CXPTaskBase::PushTask(worker.get(), token.BindClosure(MakeClosure("hold", [open] { open.wait(); })));
    ASSERT_EQ(recorder.MixRecordingFile(false), 0);
    // The state changes in the call itself, before the worker gets to the job, so a cancel is
    // accepted while the mix-down is still queued.
    EXPECT_EQ(recorder.GetRecordState(), 7);
    EXPECT_EQ(recorder.CancelMixRecordingFile(), 0);
    gate.set_value();
    // The worker runs in order: once a later call ran, the mix-down has ended.
    std::promise<void> done;
    // The closure refers to a local promise, which therefore has to outlive it; the wait below
    // covers that once the closure has run.
    CXPTaskBase::PushTask(worker.get(),
                          token.BindClosure(MakeClosure("after", [&done] { done.set_value(); })));
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    {
        std::lock_guard<std::mutex> guard(delegate.lock);
        EXPECT_TRUE(delegate.mixes.empty());
    }
    EXPECT_EQ(recorder.GetRecordState(), 4);
}

// Checks both conversions on one table: 44100 × 2 × 2 × 20 / 1000 = 3528 bytes. Zero or negative
// values, 12-bit samples and a product too large for 64 bits must all give 0, not a wrapped or
// negative size.
TEST(RecorderBlockTest, OddFormatsGiveNoBlocks) {
    const struct {
        Format f;
        int ms, bytes;
    } cases[] = {
        {{16000, 1, 16}, 20, 640}, {{44100, 2, 16}, 20, 3528}, {{0, 2, 16}, 20, 0},
        {{44100, 0, 16}, 20, 0},   {{44100, 2, 0}, 20, 0},     {{INT32_MAX, INT32_MAX, 64}, 20, 0},
        {{48000, 2, 12}, 20, 0},   {{48000, 2, 16}, -20, 0},   {{-1, 2, 16}, 20, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AVAudioRecordingImpl::BlockBytes(c.f, c.ms), c.bytes);
        // Turns the expected bytes back into time: 640 bytes give 20 ms again. For the refused
        // formats the input is 0 bytes, so 0 ms is expected.
        EXPECT_EQ(AVAudioRecordingImpl::BytesToMs(c.f, c.bytes), c.bytes ? c.ms : 0);
    }
}

}  // namespace
}  // namespace korvane::av
