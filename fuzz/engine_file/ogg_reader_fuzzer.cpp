// The Ogg reader on outside files: open, decode, seek, decode again. The first two bytes choose the
// seek target; the whole input is the file.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/file/ogg_file_decoder.h"
#include "fuzz/engine_file/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::string path = vyx::fuzz::ScratchPath(".ogg");
    if (!vyx::fuzz::WriteScratch(path, data, size)) return 0;
    {
        TE::COggFileDecoder d;
        if (d.OpenFile(path.c_str(), 0) == 0) {
            std::vector<int16_t> pcm(2 * 960 * 8);
            const int bytes = static_cast<int>(pcm.size() * 2);
            for (int i = 0; i < 64 && d.Decode(pcm.data(), bytes) > 0; ++i) {
            }
            d.SeekTo((data[0] << 8 | data[1]) * 8);
            for (int i = 0; i < 64 && d.Decode(pcm.data(), bytes) > 0; ++i) {
            }
            d.seekToFrameOffset(0);
            d.Decode(pcm.data(), bytes);
        }
        d.CloseFile();
    }
    std::remove(path.c_str());
    return 0;
}
