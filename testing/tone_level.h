#pragma once
// Level of one sinusoid inside a block of 16-bit PCM, for measuring filter responses.
#include <cstdint>
#include <span>

namespace vyx::testing {

// Amplitude (16-bit units) of the component at `freqHz` in `pcm` sampled at `rate` Hz, found by
// correlating with a Hann-windowed sine and cosine; other components far from it barely count.
double ToneAmplitude(std::span<const int16_t> pcm, int rate, double freqHz);

// The median of ToneAmplitude over consecutive blocks of blockSamples: the level of a tone that
// went through a real-time path, unmoved by a few blocks lost to an underrun.
double MedianToneAmplitude(std::span<const int16_t> pcm, int rate, double freqHz, size_t blockSamples);

}  // namespace vyx::testing
