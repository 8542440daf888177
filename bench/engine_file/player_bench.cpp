// The accompaniment player's decode thread per 20 ms frame of 48000 Hz stereo: the play path is
// drained as fast as the thread refills it, so the time per frame is the thread's decoding, scaling,
// optional key shift (+3 semitones) and ring pushes. Ogg, WAV and MP3 files of 10 s, looping.
// Reports allocations per frame of the whole process once warm (allocs_per_cycle).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/alloc_counter.h"
#include "engine/file/audio_file_accompany.h"
#include "engine/file/audio_file_coder.h"
#include "engine/os/zoft_log.h"
#include "testing/signals.h"
#include "testing/wav_file.h"

namespace {

// Measures how fast the accompaniment player can deliver audio from a file. Play writes a test
// file in the format given by its extension, starts the player on it, pulls some frames to get
// past the start-up, then times further pulls. The player fills its output on a thread of its own,
// so a pull retries until a play frame is there and then takes a send frame too. The player is
// stopped before its file is removed.
constexpr int kRate = 48000;

std::vector<int16_t> Stereo() {
    std::vector<int16_t> out;
    for (int16_t s : vyx::testing::SpeechLike(kRate, kRate * 10)) out.insert(out.end(), {s, s});
    return out;
}

// The extension picks the writer: ".wav" is written directly, ".mp3" goes through encoder type 1,
// and anything else through type 2.
std::string MakeFile(const char* ext) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("vyx_player_bench_" + std::to_string(::getpid()) + ext))
            .string();
    const auto pcm = Stereo();
    if (std::string(ext) == ".wav") {
        vyx::testing::WriteWav(path, kRate, 2, pcm);
        return path;
    }
    AudioCoder::CAudioEncoder* e = nullptr;
    CreateEncoder(std::string(ext) == ".mp3" ? 1 : 2, &e);
    e->OpenFile(path.c_str());
    e->SetAudioFormat({kRate, 2, 16});
    e->Encode(reinterpret_cast<const char*>(pcm.data()), static_cast<int>(pcm.size() * 2));
    e->CloseFile();
    DestroyEncoder(e);
    return path;
}

void Quiet(int, const char*, const char*) {}

void Play(benchmark::State& state, const char* ext, bool keyShift) {
    TE::CZOFTExtLog::SetLogMethodEx(&Quiet);
    const std::string path = MakeFile(ext);
    TE::CAudioFileAccompany player(0, nullptr);
    if (keyShift) player.SetChangeKey(3);
    if (player.StartAccompany(path.c_str(), false, -1, 0, 0, 1.0, 0) != 0) {
        state.SkipWithError("cannot start");
        return;
    }
    std::vector<char> frame(3840);
    auto pull = [&] {
        for (;;) {
            // Length and format are set afresh on each try because the player gets pointers to
            // them and may change them.
            int len = 3840;
            CZOFTDataInterface::audio_param fmt{kRate, 2, 16};
            // Zero means a frame was delivered. Otherwise the processor is yielded so that the
            // decode thread can catch up.
            if (player.ReadOneFrameMixToPlay(frame.data(), &len, &fmt) == 0) break;
            std::this_thread::yield();
        }
        // Takes the send side's frame as well, so both outputs are drained at the same pace. Its
        // result does not affect the loop.
        int len = 3840;
        CZOFTDataInterface::audio_param fmt{kRate, 2, 16};
        player.ReadOneFrameMixToSend(frame.data(), &len, &fmt);
        benchmark::DoNotOptimize(frame.data());
    };
    // 50 pulls are one second of audio; the allocation count is read only after them, which keeps
    // start-up allocations out of the result.
    for (int i = 0; i < 50; ++i) pull();
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) pull();
    vyx::bench::ReportAllocs(state, before);
    player.StopAccompany(0);
    std::filesystem::remove(path);
}

void BM_PlayerOgg(benchmark::State& s) {
    Play(s, ".ogg", false);
}
void BM_PlayerOggKeyShift(benchmark::State& s) {
    Play(s, ".ogg", true);
}
void BM_PlayerWav(benchmark::State& s) {
    Play(s, ".wav", false);
}
void BM_PlayerWavKeyShift(benchmark::State& s) {
    Play(s, ".wav", true);
}
void BM_PlayerMp3(benchmark::State& s) {
    Play(s, ".mp3", false);
}
void BM_PlayerMp3KeyShift(benchmark::State& s) {
    Play(s, ".mp3", true);
}
// Wall time is used because the work is done on the player's thread, which the benchmark thread's
// CPU time would not include.
BENCHMARK(BM_PlayerOgg)->UseRealTime();
BENCHMARK(BM_PlayerOggKeyShift)->UseRealTime();
BENCHMARK(BM_PlayerWav)->UseRealTime();
BENCHMARK(BM_PlayerWavKeyShift)->UseRealTime();
BENCHMARK(BM_PlayerMp3)->UseRealTime();
BENCHMARK(BM_PlayerMp3KeyShift)->UseRealTime();

}  // namespace
