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

// True when the last 100 ms of pcm carry the tone at freqHz clearly (above 1000) and well above
// (ten times) the level at 2.5 times that frequency: a played-back tone has come through.
bool ToneAtEnd(std::span<const int16_t> pcm, int rate, double freqHz);

}  // namespace vyx::testing
