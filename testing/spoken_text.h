#pragma once
// Speech synthesised by espeak-ng (a Debian package the tests install), as 16-bit PCM.
#include <cstdint>
#include <string>
#include <vector>

namespace vyx::testing {

// `text` spoken by espeak-ng with `voice` (e.g. "en-us+f2") at `wordsPerMinute`, resampled to
// `rate` Hz. Empty when espeak-ng cannot be run or the text holds a single quote.
std::vector<int16_t> SpokenText(const std::string& text, const std::string& voice, int rate,
                                int wordsPerMinute = 160);

// Mono 16-bit samples of a RIFF WAV image and its rate; empty for anything else.
std::vector<int16_t> ParseWav(const std::vector<uint8_t>& bytes, int* rate);

// Windowed-sinc resampling of 16-bit samples between two rates (cut-off just below the
// lower Nyquist frequency).
std::vector<int16_t> ResampleSinc(const std::vector<int16_t>& in, int fromRate, int toRate);

}  // namespace vyx::testing
