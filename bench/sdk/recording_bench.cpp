// The karaoke recorder's real-time paths (the engine's capture and playback callbacks, the preview's
// block mixer) and the mix-down's speed. Counters: worst call and 99th percentile in µs against the
// 20 ms block, allocations per call, and the mix-down's real-time factor.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/alloc_counter.h"
#include "engine/file/audio_file_coder.h"
#include "runtime/sdk/av_core_context.h"
#include "runtime/sdk/av_task_schedule.h"
#include "runtime/sdk/sdk_util.h"
#include "sdk/audio_logic_double_test_util.h"
#include "sdk/av_audio_recording_impl.h"

namespace {

using namespace korvane::av;
using Format = CZOFTDataInterface::audio_param;
constexpr Format kStereo48k{48000, 2, 16};
// 48000 Hz / 50 is 960 frames, times 2 channels, times 2 bytes per sample, gives 3840 bytes. An
// int16_t buffer for one block therefore holds kBlock / 2 = 1920 samples.
constexpr int kBlock = 3840;  // 20 ms of kStereo48k

// Answers yes for both devices, so code that asks this logic before it handles a block sees
// capture and playback as enabled.
class Logic : public testing::AudioLogicDouble {
public:
    bool IsRecDeviceEnabled() override { return true; }
    bool IsPlayDeviceEnabled() override { return true; }
};

class Context : public AVCoreContextQuery {
public:
    int GetState() override { return 2; }
    int GetRoomState() override { return 2; }
    bool IsCurrentRoomInited() override { return true; }
    bool IsRoomLogicConnected() override { return true; }
    // The caller gets a reference of its own: AddRef runs before the raw pointer goes out, so the
    // caller's release leaves the one held by logic intact.
    bool GetAudioLogic(IAVGAudioLogic** out) override {
        logic->AddRef();
        *out = logic.get();
        return true;
    }
    AVScopePtr<Logic> logic{ScopePtrNew};
};

// Listens for the mix-down only. The flag is set under the lock and then signalled, so the waiter
// in BM_MixDown cannot miss a completion that falls between its check of mixed and its sleep.
struct Done : IAudioRecordingDelegate {
    void OnRecordCompleted(int, const std::string&, int) override {}
    void OnPreviewCompleted(int) override {}
    void OnMixFileCompleted(int, const std::string&, const std::string&, int) override {
        std::lock_guard<std::mutex> guard(lock);
        mixed = true;
        cv.notify_all();
    }
    std::mutex lock;
    std::condition_variable cv;
    bool mixed = false;
};

// A recorder with ms of karaoke recorded (48 kHz stereo) against an Ogg accompaniment of 2 × ms.
struct Fixture {
    // The order matters: the context is set and the worker schedule started before StartRecording,
    // and the accompaniment is written and closed before the recorder is given its path.
    explicit Fixture(int ms) {
        char pattern[] = "/tmp/vyx-recording-bench-XXXXXX";
        dir = std::string(mkdtemp(pattern)) + "/";
        util::SetAVCoreContext(&context);
        AVScopePtr<AVWorkerThreadTaskSchedule> schedule;
        if (AVWorkerThreadTaskSchedule::GetInstance(schedule)) schedule->StartTask();
        AudioCoder::CAudioEncoder* encoder = nullptr;
        CreateEncoder(2, &encoder);
        encoder->OpenFile((dir + "acc.ogg").c_str());
        encoder->SetAudioFormat(kStereo48k);
        // 48 frames per ms times 2 channels is 96 samples per ms; the factor 2 makes the song
        // twice as long as ms. Fixture(8000) gives 1,536,000 samples, which is 16 s.
        std::vector<int16_t> pcm(static_cast<size_t>(96 * 2 * ms));
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(6000 * std::sin(i * 0.03));
        encoder->Encode(reinterpret_cast<const char*>(pcm.data()), static_cast<int>(pcm.size() * 2));
        encoder->CloseFile();
        DestroyEncoder(encoder);
        recorder.StartRecording(1, dir + "out.ogg", dir + "acc.ogg", dir + "acc.ogg", &done);
        // These decode steps run during setup, before a benchmark enters its loop, so their cost
        // stays out of the timings.
        for (int i = 0; i < 400; ++i) recorder.DecodeAccompany();
        voice.assign(kBlock / 2, 1200);
        play.assign(kBlock / 2, 0);
    }
    // Ends the recording task before the context is withdrawn and before the directory with its
    // files is deleted.
    ~Fixture() {
        recorder.DestroyRecordingTask();
        util::SetAVCoreContext(nullptr);
        std::filesystem::remove_all(dir);
    }
    // Calls the recorder's static callback directly, with the recorder passed through usr. The
    // callback takes length and format by pointer, so both are fresh locals: a change made to them
    // cannot carry over into the next block.
    int Capture() {
        int length = kBlock;
        Format f = kStereo48k;
        CZOFTDataInterface::usr_data usr{&recorder, 0, 0};
        return AVAudioRecordingImpl::s_AudioDataCbForRecording(6, reinterpret_cast<char*>(voice.data()),
                                                               &length, &f, &usr);
    }
    int Play() {
        int length = kBlock;
        Format f = kStereo48k;
        CZOFTDataInterface::usr_data usr{&recorder, 0, 0};
        return AVAudioRecordingImpl::s_AudioDataCbForRecording(13, reinterpret_cast<char*>(play.data()),
                                                               &length, &f, &usr);
    }
    // Records without waiting in real time: 4000 ms is 200 cycles of decode, capture and playback.
    // A length that is no multiple of 20 rounds up, so 50 ms gives three blocks. The time
    // adjustment runs only after the recording has stopped.
    void Record(int ms) {
        for (int t = 0; t < ms; t += 20) {
            recorder.DecodeAccompany4Play();
            Capture();
            Play();
        }
        recorder.StopRecording(0);
        recorder.AdjustAudioTimeByMs(0);
    }

    std::string dir;
    Context context;
    Done done;
    // Declared after context and done, so it is destroyed before them; StartRecording was given a
    // pointer to done.
    AVAudioRecordingImpl recorder;
    std::vector<int16_t> voice, play;
};

// Sorts us in place. With 2000 samples the percentile index is 2000 * 99 / 100 = 1980, and the
// integer division keeps it below size(). An empty vector returns early, because back() on it is
// undefined.
void ReportTimes(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["worst_us"] = us.back();
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["budget_us"] = 20000;
}

// One capture and one playback callback per 20 ms block (the task's decoding outside the timing).
void BM_RecorderCallbacks(benchmark::State& state) {
    Fixture fx(60000);
    std::vector<double> us;
    // Reserved up front so that push_back does not reallocate during the run; once the capacity is
    // used up, further samples are dropped.
    us.reserve(1 << 20);
    long allocs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fx.recorder.DecodeAccompany4Play();
        // Read after the decode step, so that step's allocations stay out and only the capture and
        // playback pair is counted.
        const long before = vyx::bench::AllocCount();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(fx.Capture());
        benchmark::DoNotOptimize(fx.Play());
        const auto t1 = std::chrono::steady_clock::now();
        allocs += vyx::bench::AllocCount() - before;
        if (us.size() < us.capacity())
            us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    state.counters["allocs_per_cycle"] =
        static_cast<double>(allocs) / static_cast<double>(state.iterations());
    ReportTimes(state, us);
}
// 2000 cycles of 20 ms are 40 s of audio, which stays within the fixture's 60 s.
BENCHMARK(BM_RecorderCallbacks)->Iterations(2000);

// The same with a seek every 5 ms on another thread holding the voice file: the capture side only
// tries the lock, so it never waits; the blocks it skips are counted.
void BM_RecorderCallbacksDuringSeeks(benchmark::State& state) {
    Fixture fx(60000);
    std::atomic<bool> stop{false};
    std::thread seeker([&] {
        while (!stop.load()) {
            // Seeks to the position it has just read, which takes the seek path without moving the
            // recording far.
            fx.recorder.SetRecordTimeByMs(fx.recorder.GetRecordTimeByMs(), fx.recorder.GetRecordTimeByMs());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::vector<double> us;
    us.reserve(1 << 20);
    const uint64_t missesBefore = fx.recorder.GetLockMisses();
    for (auto _ : state) {
        state.PauseTiming();
        fx.recorder.DecodeAccompany4Play();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(fx.Capture());
        benchmark::DoNotOptimize(fx.Play());
        const auto t1 = std::chrono::steady_clock::now();
        if (us.size() < us.capacity())
            us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    stop = true;
    // The seeker uses fx and stop, so it has to end before they are destroyed. Joining first also
    // means that no seek runs while the lock misses are read.
    seeker.join();
    state.counters["lock_misses"] = static_cast<double>(fx.recorder.GetLockMisses() - missesBefore);
    ReportTimes(state, us);
}
BENCHMARK(BM_RecorderCallbacksDuringSeeks)->Iterations(2000);

// CPU of the whole process over one second of an idle karaoke recording: the recording task polls its
// queue with no idle sleep. cpu_share is in cores.
void BM_RecordingTaskIdleCpu(benchmark::State& state) {
    Fixture fx(4000);
    for (auto _ : state) {
        // RUSAGE_SELF covers all threads of the process. This thread only sleeps in between, so
        // the difference comes from the background work.
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        getrusage(RUSAGE_SELF, &after);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                           seconds(before.ru_stime);
        // User plus system time over the measured wall time, as the sleep can last longer than a
        // second: 0.5 s of CPU in 1.0 s gives 0.5.
        state.counters["cpu_share"] = cpu / wall;
    }
}
BENCHMARK(BM_RecordingTaskIdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

// The preview's block mixer over a 4 s recording, position wrapping at the end.
void BM_GetMixData(benchmark::State& state) {
    Fixture fx(8000);
    fx.Record(4000);
    fx.recorder.SetRecordingKaraokeType(static_cast<int>(state.range(0)));
    fx.recorder.StartPreview();
    std::vector<uint8_t> out(kBlock);
    std::vector<double> us;
    us.reserve(1 << 20);
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const int n = fx.recorder.GetMixData(out.data(), kBlock, 20);
        const auto t1 = std::chrono::steady_clock::now();
        // At the end of the recording the position goes back to 0, so later iterations still mix
        // audio: 2000 blocks are 40 s over a 4 s recording. The rewind comes after t1 and stays
        // out of the percentiles.
        if (n <= 0) fx.recorder.SetPreviewTimeByMs(0);
        if (us.size() < us.capacity())
            us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    vyx::bench::ReportAllocs(state, before);
    ReportTimes(state, us);
}
BENCHMARK(BM_GetMixData)->Arg(0)->Arg(3)->Iterations(2000);

// The mix-down of a 4 s recording (song and voice alone); rtf = audio time / wall time.
void BM_MixDown(benchmark::State& state) {
    Fixture fx(8000);
    fx.Record(4000);
    for (auto _ : state) {
        // Cleared before the mix starts; otherwise the wait below would return at once on the
        // previous iteration's flag.
        fx.done.mixed = false;
        const auto t0 = std::chrono::steady_clock::now();
        fx.recorder.MixRecordingFile(true);
        std::unique_lock<std::mutex> guard(fx.done.lock);
        // The predicate is checked before sleeping, so a mix that finished before this point is
        // not waited for.
        fx.done.cv.wait_for(guard, std::chrono::seconds(30), [&] { return fx.done.mixed; });
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        // A 4 s recording mixed in 200 ms gives 4000 / 200 = 20.
        state.counters["rtf"] = 4000.0 / ms;
    }
}
BENCHMARK(BM_MixDown)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
