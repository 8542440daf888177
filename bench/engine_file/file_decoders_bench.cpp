// The file decoders per 20 ms frame (3840 bytes of 48000 Hz stereo). The C allocator is replaced in
// this binary so that the libraries' own allocations count too; each benchmark reports
// allocs_per_frame over its timed loop (rewinding at the end of the file is left out).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/file/audio_file_coder.h"
#include "engine/os/zoft_log.h"
#include "testing/signals.h"
#include "testing/wav_file.h"

extern "C" {
// Times decoding to 20 ms frames and counts the heap allocations it makes. Each benchmark writes a
// temporary audio file and passes its path to DecodeFrames, which opens a decoder, asks for one
// full frame per iteration, goes back to the start after a short read and deletes the file at the
// end. The C allocation functions defined here add to one process-wide counter and forward to
// glibc's __libc_ entry points. DecodeFrames reads that counter just before and after a Decode
// call, so the difference is what the call allocated.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
// Constant-initialised, so it is valid even for allocations made before main. Relaxed order is
// enough, since only the total matters and no other data is published through it.
std::atomic<long> g_allocs{0};
}

extern "C" {
void* malloc(size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
// Counts as one allocation whether the block grows in place or moves.
void* realloc(void* p, size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
// Frees are not counted. The pointer must come from the __libc_ family, which holds because the
// allocating functions here all forward to it.
void free(void* p) {
    __libc_free(p);
}
int posix_memalign(void** out, size_t align, size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    void* p = __libc_memalign(align, n);
    // Failure is reported by the return value, with errno and the caller's pointer left for the
    // caller to judge.
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
void* aligned_alloc(size_t align, size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(align, n);
}
void* memalign(size_t align, size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(align, n);
}
}

namespace {

// The process id keeps runs in parallel apart: process 1234 with ".ogg" gets vyx_bench_1234.ogg.
std::string TempPath(const char* name) {
    return (std::filesystem::temp_directory_path() / ("vyx_bench_" + std::to_string(::getpid()) + name))
        .string();
}

std::vector<int16_t> Stereo(int rate, size_t frames) {
    std::vector<int16_t> out;
    // Each mono sample goes in twice, as left and right, so 48000 frames become 96000 values.
    for (int16_t s : vyx::testing::SpeechLike(rate, frames)) out.insert(out.end(), {s, s});
    return out;
}

// Writes 10 s of speech-like stereo through the encoder of `type` (1 MP3, 2 Ogg).
void WriteEncoded(unsigned type, const std::string& path, int rate) {
    AudioCoder::CAudioEncoder* e = nullptr;
    CreateEncoder(type, &e);
    e->OpenFile(path.c_str());
    e->SetAudioFormat({rate, 2, 16});
    const auto pcm = Stereo(rate, 10 * static_cast<size_t>(rate));
    // The length is in bytes: at 48000 Hz, 480000 frames of two 2-byte samples make 1920000, well
    // within an int.
    e->Encode(reinterpret_cast<const char*>(pcm.data()), static_cast<int>(pcm.size() * 2));
    e->CloseFile();
    DestroyEncoder(e);
}

void Quiet(int, const char*, const char*) {}

void DecodeFrames(benchmark::State& state, const std::string& path, int type) {
    TE::CZOFTExtLog::SetLogMethodEx(&Quiet);
    AudioCoder::CAudioDecoder* d = nullptr;
    CreateDecoder(type, &d);
    if (d->OpenFile(path.c_str(), 0) != 0) {
        state.SkipWithError("cannot open the file");
        DestroyDecoder(d);
        return;
    }
    std::vector<char> frame(3840);
    // Allocations are counted once the decoder is warm: not in the frames just after a rewind,
    // which rebuild the decoding state.
    constexpr int kWarmUpFrames = 5;
    long allocs = 0;
    int64_t counted = 0;
    // Starting at the limit means the first frame is counted at once (6 > 5). Only a rewind, which
    // sets this to 0, makes the next five frames go uncounted.
    int sinceRewind = kWarmUpFrames;
    for (auto _ : state) {
        const long before = g_allocs.load(std::memory_order_relaxed);
        const int n = d->Decode(frame.data(), static_cast<int>(frame.size()));
        if (++sinceRewind > kWarmUpFrames) {
            allocs += g_allocs.load(std::memory_order_relaxed) - before;
            ++counted;
        }
        benchmark::DoNotOptimize(frame.data());
        // A short read is taken as the end of the file. The rewind runs with the timer paused, but
        // the short frame itself stays in the timing.
        if (n < static_cast<int>(frame.size())) {
            state.PauseTiming();
            d->SeekTo(0);
            sinceRewind = 0;
            state.ResumeTiming();
        }
    }
    // Divides by the counted frames, not by the iterations, because frames after a rewind are left
    // out.
    state.counters["allocs_per_frame"] = counted ? static_cast<double>(allocs) / counted : 0.0;
    DestroyDecoder(d);
    std::filesystem::remove(path);
}

void BM_OggDecoder(benchmark::State& state) {
    const std::string path = TempPath(".ogg");
    WriteEncoded(2, path, 48000);
    DecodeFrames(state, path, 2);
}
BENCHMARK(BM_OggDecoder);

void BM_SystemDecoderWave44100Mono(benchmark::State& state) {
    const std::string path = TempPath(".wav");
    // 441000 mono samples at 44100 Hz last 10 s.
    vyx::testing::WriteWav(path, 44100, 1, vyx::testing::SpeechLike(44100, 441000));
    DecodeFrames(state, path, 4);
}
BENCHMARK(BM_SystemDecoderWave44100Mono);

void BM_SystemDecoderMp3(benchmark::State& state) {
    const std::string path = TempPath(".mp3");
    WriteEncoded(1, path, 44100);
    DecodeFrames(state, path, 1);
}
BENCHMARK(BM_SystemDecoderMp3);

}  // namespace
