#pragma once
// Writes RIFF/WAVE test files.
#include <cstdint>
#include <span>
#include <string>

namespace vyx::testing {

// Writes interleaved 16-bit `samples` as a WAVE file of `channels` at `rate` Hz, stored as
// integer PCM of `bits` (8, 16, 24 or 32) or, with `asFloat`, as 32-bit float; false on failure.
bool WriteWav(const std::string& path, int rate, int channels, std::span<const int16_t> samples,
              int bits = 16, bool asFloat = false);

}  // namespace vyx::testing
