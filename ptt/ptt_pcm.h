#pragma once
// PCM helpers of voice messages over 16-bit signed samples in the machine's byte order: peak level
// and gain by index. The gain table holds doubles and is separate from the engine's own volume table.

#include <array>
#include <cstdint>

namespace vyx::ptt {

// Gain factors by gain index 0..200: 0 is silence, 1..100 rise by 0.3 dB to 1 (0 dB), 101..200 by
// 0.12 dB to +12 dB; rounded to six decimal places.
extern const std::array<double, 201> Myvolumes;

// The largest absolute sample value (0..32768) of byteCount bytes; 0 for null or fewer than 2 bytes.
int32_t VYX_PTT_calcLevel(const void* pcm, int byteCount);

// Scales the samples in place by the factor of gainIndex (clamped to 0..200; 100 leaves them
// untouched; above 150 the factor is halved and raised by 1), clamping to 16 bits. sampleRate and
// channels do not affect the result.
void VYX_PTT_applyGain(void* pcm, int byteCount, int gainIndex, int sampleRate, int channels);

}  // namespace vyx::ptt
