// The file type rule on outside bytes: the first byte chooses how many of the next bytes name the
// file (judged by extension, and used as the scratch file's extension); the rest is its content.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/file/audio_file_coder.h"
#include "fuzz/engine_file/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t nameLen = std::min<size_t>(data[0], size - 1);
    const std::string name(reinterpret_cast<const char*>(data + 1), nameLen);
    GetAudioFileType(name.c_str(), 0);

    std::string ext;
    for (char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.') ext.push_back(c);
    }
    const std::string path = vyx::fuzz::ScratchPath("." + ext.substr(0, 16));
    if (vyx::fuzz::WriteScratch(path, data + 1 + nameLen, size - 1 - nameLen)) {
        const int type = GetAudioFileType(path.c_str(), 1);
        if (type < 0 || type > 5) __builtin_trap();
    }
    std::remove(path.c_str());
    return 0;
}
