#pragma once
// Test signals and measurements on 16-bit PCM.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vyx::testing {

// A sine of `freqHz` at `rate` Hz, `samples` long, peak `amplitude` (16-bit units).
std::vector<int16_t> Tone(int rate, double freqHz, size_t samples, double amplitude = 10000.0);

// A speech-like signal: a glottal pulse train (pitch gliding 100..220 Hz) shaped by
// moving formants with a syllable envelope and short pauses; repeatable for a seed.
std::vector<int16_t> SpeechLike(int rate, size_t samples, uint32_t seed = 1);

// A voice that never pauses: twenty harmonics of a pitch gliding between 120 and 200 Hz, its
// loudness swaying three times a second between 0.4 and 1 of its peak.
std::vector<int16_t> SwayingVoice(int rate, size_t samples);

// Signal-to-noise ratio in dB of `decoded` against `reference`, after shifting
// `decoded` back by `delay` samples; compares the overlapping part only.
double SnrDb(std::span<const int16_t> reference, std::span<const int16_t> decoded, size_t delay = 0);

// The delay in samples (0..maxLag) at which `decoded` best matches `reference`.
size_t FindDelay(std::span<const int16_t> reference, std::span<const int16_t> decoded, size_t maxLag);

// Root-mean-square level of a block, in 16-bit units.
double Rms(std::span<const int16_t> pcm);

}  // namespace vyx::testing
