// The WAVE reader on outside bytes: header, every block, a seek, and the same file converted to
// 48000 Hz stereo.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz/engine_file/fuzz_file.h"
#include "platform/audiofile/audio_file.h"
#include "platform/audiofile/wav_source.h"

using vyx::platform::audiofile::AudioFile;
using vyx::platform::audiofile::SourceBlock;
using vyx::platform::audiofile::WavSource;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> copy(data, data + size);
    if (auto wav = WavSource::Open(fmemopen(copy.data(), copy.size(), "rb"))) {
        SourceBlock block;
        for (int i = 0; i < 256 && wav->Next(block) > 0; ++i) {
            if (block.frames <= 0 || block.channels != wav->Channels()) __builtin_trap();
        }
        wav->Seek(wav->TotalFrames() / 2);
        wav->Next(block);
    }
    // Other files go to the demuxers, which are not ours to fuzz.
    const bool wave =
        size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0;
    const std::string path = vyx::fuzz::ScratchPath(".wav");
    if (wave && vyx::fuzz::WriteScratch(path, data, size)) {
        AudioFile f;
        if (f.Open(path.c_str(), 48000) == 0) {
            std::vector<int16_t> pcm(2 * 960);
            for (int i = 0; i < 64 && f.Read(pcm.data(), 960) > 0; ++i) {
            }
        }
    }
    std::remove(path.c_str());
    return 0;
}
