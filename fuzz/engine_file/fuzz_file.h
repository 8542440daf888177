#pragma once
// A scratch file per fuzzing process, rewritten with each input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace vyx::fuzz {

inline std::string ScratchPath(const std::string& suffix) {
    return "/tmp/vyx_fuzz_" + std::to_string(::getpid()) + suffix;
}

inline bool WriteScratch(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace vyx::fuzz
